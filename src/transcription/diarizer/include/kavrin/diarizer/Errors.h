#pragma once
#include <stdexcept>
#include <string>

namespace kavrin::diarization {

// A model file that is missing, truncated or not in the expected format.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An audio file that cannot be read.
class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kavrin::diarization
