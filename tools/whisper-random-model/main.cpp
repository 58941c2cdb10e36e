// whisper-random-model: writes a random-weight Whisper model in the ggml file format.
#include "RandomModel.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: whisper-random-model --preset NAME [--type f32|f16|q8_0|q5_0] [--seed N] OUTPUT\n"
                         "       whisper-random-model --dims VOCAB,ACTX,ASTATE,AHEAD,ALAYER,TCTX,TSTATE,THEAD,TLAYER,MELS"
                         " [...] OUTPUT\npresets:");
    for (const auto& name : kavrin::whisper::randomModelPresetNames())
        std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace kavrin::whisper;
    std::optional<RandomModelShape> shape;
    RandomModelType type = RandomModelType::f16;
    std::uint64_t seed = 1;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--preset" && hasValue) {
            shape = randomModelPreset(argv[++i]);
            if (!shape)
                return usage();
        } else if (arg == "--dims" && hasValue) {
            RandomModelShape s;
            if (std::sscanf(argv[++i], "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", &s.nVocab, &s.nAudioCtx, &s.nAudioState,
                            &s.nAudioHead, &s.nAudioLayer, &s.nTextCtx, &s.nTextState, &s.nTextHead, &s.nTextLayer, &s.nMels)
                != 10)
                return usage();
            shape = s;
        } else if (arg == "--type" && hasValue) {
            const auto parsed = randomModelTypeFromName(argv[++i]);
            if (!parsed)
                return usage();
            type = *parsed;
        } else if (arg == "--seed" && hasValue) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
            output = arg;
        } else {
            return usage();
        }
    }
    if (!shape || output.empty())
        return usage();
    try {
        writeRandomModel(output, *shape, type, seed);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
