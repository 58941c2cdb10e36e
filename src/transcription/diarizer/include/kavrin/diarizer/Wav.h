#pragma once
#include <string>
#include <vector>

namespace kavrin::diarization {

struct WavAudio {
    int sampleRate = 0;
    std::vector<float> samples; // mono (channels averaged), in [-1, 1]
};

// Reads a RIFF/WAVE file with 16-bit, 24-bit, 32-bit PCM or 32-bit float samples.
// Throws AudioError.
WavAudio readWav(const std::string& path);

// 16 kHz mono from a WAV file of any rate and channel count.
std::vector<float> readWav16kMono(const std::string& path);

} // namespace kavrin::diarization
