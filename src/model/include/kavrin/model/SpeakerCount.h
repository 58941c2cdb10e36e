#pragma once
// How many people the researcher says speak in a recording: what the diarizer may find.
// Plain C++ (no Qt), so the diarizer and its interface use the same value as the store.

#include <algorithm>

namespace kavrin {

struct SpeakerCount {
    // 0 leaves that side open; both 0: the diarizer finds the count itself.
    int minimum = 0;
    int maximum = 0;

    static constexpr int largest = 64; // more voices than any recording holds

    static constexpr SpeakerCount automatic() { return {}; }
    static constexpr SpeakerCount exactly(int n) { return SpeakerCount{n, n}.normalized(); }
    static constexpr SpeakerCount between(int lo, int hi) { return SpeakerCount{lo, hi}.normalized(); }

    constexpr bool isAutomatic() const { return minimum == 0 && maximum == 0; }
    constexpr bool isExact() const { return minimum > 0 && minimum == maximum; }

    // Within 0..largest, and a maximum never below the minimum (a file or a caller may hold
    // anything).
    constexpr SpeakerCount normalized() const
    {
        SpeakerCount c{std::clamp(minimum, 0, largest), std::clamp(maximum, 0, largest)};
        if (c.maximum > 0 && c.minimum > c.maximum)
            c.maximum = c.minimum;
        return c;
    }

    constexpr bool operator==(const SpeakerCount&) const = default;
};

} // namespace kavrin
