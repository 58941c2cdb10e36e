#pragma once

#include <kavrin/data/KavrinDatabase.h>

namespace kavrin {

// Fills a project with a ready-made transcribed interview (two speakers, seven segments),
// three codes and five assignments, in one transaction: all of it or nothing. Seeding twice
// adds a second copy. Writes no media file and leaves the project row alone.
class SampleProjectSeeder {
public:
    SampleProjectSeeder() = default;
    void seed(const KavrinDatabase& database) const;
};

} // namespace kavrin
