#pragma once
// Word timings of a window's segments from the decoder's cross-attention.

#include "Engine.h"

#include <span>
#include <vector>

namespace kavrin::whisper {

// Fills the words of `segments` (all from the window at `seek`, which covers `nFrames`
// mel frames of audio). `prompt` is the prompt the window was decoded with.
void addWordTimings(Transcriber::State& state, const Model& model, const std::vector<int>& prompt,
                    std::span<Segment> segments, int seek, int nFrames);

} // namespace kavrin::whisper
