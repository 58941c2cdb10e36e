#pragma once

#include "ModelImpl.h"
#include "ThreadPool.h"

#include <span>

namespace kavrin::whisper {

// Log-mel spectrogram of the whole recording plus 30 s of silence, normalised with the
// global maximum (so every window of a recording shares one scale).
LogMel computeLogMel(const Model::Impl& model, ThreadPool& pool, std::span<const float> samples);

} // namespace kavrin::whisper
