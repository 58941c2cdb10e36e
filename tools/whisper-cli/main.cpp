// whisper-cli: transcribes an audio file with a Whisper model file and prints the segments
// with their word times, or everything as JSON (--json) for comparison with reference output.
#include <kavrin/audio/AudioDecoder.h>
#include <kavrin/model/CancellationError.h>
#include <kavrin/whisper/Whisper.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

using namespace kavrin::whisper;

// Named as it was called: the build's whisper-cli is installed as kavrin-transcribe.
int usage(const char* argv0)
{
    const std::string_view path = argv0 ? argv0 : "whisper-cli";
    const std::string name(path.substr(path.find_last_of('/') + 1));
    std::fprintf(stderr, "usage: %s -m MODEL [-l LANG|auto] [--no-fallback] [-t THREADS] [--json] AUDIO\n", name.c_str());
    std::fputs("  -m, --model PATH      model file in the ggml format\n"
               "  -l, --language CODE   language code (en, de, ...) or auto to detect it (default auto)\n"
               "      --no-fallback     keep the first decode of each window (no temperature fallback)\n"
               "      --no-words        no word timestamps\n"
               "  -t, --threads N       worker threads (default: all cores)\n"
               "      --json            print the language and every segment as JSON\n",
               stderr);
    return 2;
}

std::string clock(float seconds)
{
    const long ms = std::lround(seconds * 1000.0f);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld.%03ld", ms / 60000, (ms / 1000) % 60, ms % 1000);
    return text;
}

// Printable ASCII as is, every other byte as \xNN (the bytes of a token need not be UTF-8).
std::string escapedText(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

std::string hexText(std::string_view bytes)
{
    std::string out;
    char hex[4];
    for (unsigned char c : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", c);
        out += hex;
    }
    return out;
}

void printJson(const Result& result)
{
    std::printf("{\n  \"language\": \"%s\",\n  \"language_id\": %d,\n  \"segments\": [", result.language.c_str(),
                result.languageId);
    for (std::size_t i = 0; i < result.segments.size(); ++i) {
        const Segment& s = result.segments[i];
        std::printf("%s\n    {\"t0\": %d, \"t1\": %d, \"start\": %.2f, \"end\": %.2f, \"temperature\": %.1f,\n"
                    "     \"text\": \"%s\",\n     \"text_hex\": \"%s\",\n     \"token_ids\": [",
                    i ? "," : "", s.t0, s.t1, s.start, s.end, s.temperature, escapedText(s.text).c_str(),
                    hexText(s.text).c_str());
        for (std::size_t t = 0; t < s.tokens.size(); ++t)
            std::printf("%s%d", t ? ", " : "", s.tokens[t]);
        std::printf("],\n     \"words\": [");
        for (std::size_t w = 0; w < s.words.size(); ++w)
            std::printf("%s{\"text\": \"%s\", \"start\": %.2f, \"end\": %.2f, \"probability\": %.4f}", w ? ", " : "",
                        escapedText(s.words[w].text).c_str(), s.words[w].start, s.words[w].end, s.words[w].probability);
        std::printf("]}");
    }
    std::printf("\n  ]\n}\n");
}

void printText(const Result& result)
{
    std::printf("language: %s\n", result.language.c_str());
    for (const Segment& s : result.segments) {
        std::printf("[%s --> %s] %s\n", clock(s.start).c_str(), clock(s.end).c_str(), s.text.c_str());
        for (const Word& w : s.words)
            std::printf("    %s  %s  %s\n", clock(w.start).c_str(), clock(w.end).c_str(), w.text.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string modelPath;
    std::string audioPath;
    TranscribeParams params;
    params.language = "auto";
    int threads = 0;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if ((arg == "-m" || arg == "--model") && hasValue)
            modelPath = argv[++i];
        else if ((arg == "-l" || arg == "--language") && hasValue)
            params.language = argv[++i];
        else if ((arg == "-t" || arg == "--threads") && hasValue)
            threads = std::atoi(argv[++i]);
        else if (arg == "--no-fallback")
            params.temperatureIncrement = 0.0f;
        else if (arg == "--no-words")
            params.wordTimestamps = false;
        else if (arg == "--json")
            json = true;
        else if (arg == "-h" || arg == "--help")
            return usage(argv[0]);
        else if (!arg.empty() && arg[0] != '-' && audioPath.empty())
            audioPath = arg;
        else
            return usage(argv[0]);
    }
    if (modelPath.empty() || audioPath.empty())
        return usage(argv[0]);
    if (params.language != "auto" && languageIdOf(params.language) < 0) {
        std::fprintf(stderr, "Unknown language \"%s\".\n", params.language.c_str());
        return 2;
    }

    try {
        const std::vector<float> samples = kavrin::audio::decodeAudioFile(QString::fromStdString(audioPath));
        const auto loadStart = std::chrono::steady_clock::now();
        Transcriber transcriber(Model::load(modelPath), threads);
        const auto runStart = std::chrono::steady_clock::now();
        const Result result = transcriber.transcribe(samples, params);
        const auto runEnd = std::chrono::steady_clock::now();
        if (json)
            printJson(result);
        else
            printText(result);
        const double seconds = std::chrono::duration<double>(runEnd - runStart).count();
        std::fprintf(stderr, "load %.2f s, transcription %.2f s for %.2f s of audio (real-time factor %.3f)\n",
                     std::chrono::duration<double>(runStart - loadStart).count(), seconds,
                     samples.size() / double(kSampleRate), seconds / (samples.size() / double(kSampleRate)));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
