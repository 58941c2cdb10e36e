#pragma once
// Resident memory of this process (Linux): now, and the high-water mark since the last reset.

#include <cstdlib>
#include <fstream>
#include <string>

namespace kavrin::bench {

// A field of /proc/self/status ("VmRSS:", "VmHWM:") in bytes.
inline double statusBytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix(key);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atof(line.c_str() + prefix.size()) * 1024.0;
    return 0;
}

inline double residentBytes() { return statusBytes("VmRSS:"); }

// Peak resident set since the last reset, in bytes.
inline double peakResidentBytes() { return statusBytes("VmHWM:"); }

// Sets the peak back to the current resident set.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace kavrin::bench
