#pragma once
// Model downloads are staged in hidden folders beside their final place and renamed into it
// when complete. A crash or a killed process leaves such a folder behind, often holding
// hundreds of megabytes of a partial model; the next download clears them away.

#include <QString>

#include <chrono>

namespace kavrin {

// Removes every folder in `parentFolder` whose name starts with `namePrefix` and in which
// nothing has changed for `idleFor` (a download in progress, even in another process, keeps
// touching its file, and gives up after a minute without data). Returns how many were removed.
int removeAbandonedStagingFolders(const QString& parentFolder, const QString& namePrefix,
                                  std::chrono::seconds idleFor = std::chrono::minutes(10));

} // namespace kavrin
