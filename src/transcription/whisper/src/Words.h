#pragma once
// Word timings of a window's segments from the decoder's cross-attention: the attention of
// the upper decoder layers is normalised, median-filtered and aligned to the audio frames
// with dynamic time warping; each text token starts where the path first reaches its row.

#include "Engine.h"

#include <span>
#include <string>
#include <vector>

namespace kavrin::whisper {

// Monotonic alignment of rows (tokens) to columns (frames) minimising the summed cost of
// cost[rows][cols]; returns the path as (row, col) pairs from (0, 0) to (rows-1, cols-1).
std::vector<std::pair<int, int>> dtwPath(const std::vector<float>& cost, int rows, int cols);

// Start frame of each row: where the path first enters it. `rows` entries.
std::vector<int> rowStarts(const std::vector<std::pair<int, int>>& path, int rows);

struct TimedToken {
    std::string bytes;
    float start = 0; // seconds
    float end = 0;
    float probability = 0;
};

// Groups timed tokens into words: a token starting with a space (or, for languages written
// without spaces, every token) opens a new word.
std::vector<Word> groupWords(const std::vector<TimedToken>& tokens, bool splitEveryToken);

// Fills the words of `segments` (all from the window at `seek`, which covers `nFrames`
// mel frames of audio).
void addWordTimings(Transcriber::State& state, const Model& model, const std::vector<int>& promptInit,
                    std::span<Segment> segments, int seek, int nFrames, int languageId);

} // namespace kavrin::whisper
