#pragma once
// Writes Whisper models with random weights in the single-file ggml format: the layout the
// engine reads (header, mel filters, vocabulary, tensors), the dimensions of a chosen model.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::whisper {

struct RandomModelShape {
    int nVocab = 51865;
    int nAudioCtx = 1500;
    int nAudioState = 384;
    int nAudioHead = 6;
    int nAudioLayer = 4;
    int nTextCtx = 448;
    int nTextState = 384;
    int nTextHead = 6;
    int nTextLayer = 4;
    int nMels = 80;
};

// Storage of the weight matrices. Biases, norms and positional embeddings stay f32 and the
// convolution kernels f16 in the quantized files, as the published conversions do.
enum class RandomModelType { f32, f16, q8_0, q5_0 };

// "tiny", "base", "small", "medium", "large-v3", "large-v3-turbo"; nullopt for other names.
std::optional<RandomModelShape> randomModelPreset(std::string_view name);
std::vector<std::string> randomModelPresetNames();
std::optional<RandomModelType> randomModelTypeFromName(std::string_view name);

// Writes the model to `path` (through a temporary file renamed into place). The same seed
// gives the same file. Throws std::runtime_error on write failure or an impossible shape.
void writeRandomModel(const std::string& path, const RandomModelShape& shape, RandomModelType type, std::uint64_t seed = 1);

} // namespace kavrin::whisper
