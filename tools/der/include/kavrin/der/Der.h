#pragma once
// Diarization error rate: missed speech + false alarm + speaker confusion over the scored
// reference speech time, with the optimal one-to-one mapping of hypothesis labels to
// reference speakers and a no-score collar around every reference boundary.

#include <map>
#include <string>
#include <vector>

namespace kavrin::diarization {

struct Turn {
    std::string speaker;
    double start = 0; // seconds
    double end = 0;
};

struct DerResult {
    double scored = 0; // reference speech seconds outside the collars
    double missed = 0;
    double falseAlarm = 0;
    double confusion = 0;
    int referenceSpeakers = 0;
    int hypothesisSpeakers = 0;
    std::map<std::string, std::string> mapping; // hypothesis label -> reference speaker
    double der() const { return scored > 0 ? (missed + falseAlarm + confusion) / scored : 0.0; }
};

DerResult scoreDiarization(const std::vector<Turn>& reference, const std::vector<Turn>& hypothesis, double collar = 0.25);

// "SPEAKER <file> 1 <onset> <duration> <NA> <NA> <speaker> <NA> <NA>" lines. Throws
// std::runtime_error on an unreadable file or line.
std::vector<Turn> readRttm(const std::string& path);

} // namespace kavrin::diarization
