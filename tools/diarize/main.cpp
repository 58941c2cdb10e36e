// Prints who spoke when in a WAV file, one span per line ("start end label", seconds).
//   kavrin-diarize [--model DIR] [--speakers N | --min-speakers N --max-speakers N] [--threshold T] [--merge R]
//                  [--window S] [--hop S] [--rttm REFERENCE] file.wav
// --speakers gives the exact count of voices, --min-speakers and --max-speakers bound it;
// without them the count is found.

#include <kavrin/der/Der.h>
#include <kavrin/diarizer/Diarizer.h>
#include <kavrin/diarizer/Wav.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

using namespace kavrin::diarization;

// The model the application downloads (in its models folder, as the README places it), else
// the one among the build's test data.
static std::string defaultModelDirectory()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const std::string base = data && *data   ? std::string(data)
                             : home && *home ? std::string(home) + "/.local/share"
                                             : std::string();
    const std::string downloaded = base + "/Kavrin/models/diarizer/callhome_diarization_xvector";
    std::error_code error;
    if (!base.empty() && std::filesystem::is_directory(downloaded, error))
        return downloaded;
    return KAVRIN_DEFAULT_XVECTOR_DIR;
}

int main(int argc, char** argv)
{
    std::string model = defaultModelDirectory();
    std::string wav, rttm;
    DiarizerConfig config;
    const auto usage = [&] {
        std::fprintf(stderr,
                     "usage: %s [--model DIR] [--speakers N | --min-speakers N --max-speakers N] [--threshold T] "
                     "[--merge R] [--window S] [--hop S] [--rttm REFERENCE] file.wav\n",
                     argv[0]);
        return 2;
    };
    // A count is a whole number of voices from 1 on; anything else is refused, not guessed.
    const auto count = [](const char* text, int& out) {
        char* end = nullptr;
        const long v = std::strtol(text, &end, 10);
        if (end == text || *end != '\0' || v < 1 || v > 64)
            return false;
        out = static_cast<int>(v);
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--model" && i + 1 < argc)
            model = argv[++i];
        else if (a == "--speakers" && i + 1 < argc) {
            if (!count(argv[++i], config.minSpeakers))
                return usage();
            config.maxSpeakers = config.minSpeakers;
        } else if (a == "--min-speakers" && i + 1 < argc) {
            if (!count(argv[++i], config.minSpeakers))
                return usage();
        } else if (a == "--max-speakers" && i + 1 < argc) {
            if (!count(argv[++i], config.maxSpeakers))
                return usage();
        } else if (a == "--threshold" && i + 1 < argc)
            config.clusterThreshold = std::atof(argv[++i]);
        else if (a == "--merge" && i + 1 < argc)
            config.mergeRatio = std::atof(argv[++i]);
        else if (a == "--window" && i + 1 < argc)
            config.windowSeconds = std::atof(argv[++i]);
        else if (a == "--hop" && i + 1 < argc)
            config.clusterHopSeconds = std::atof(argv[++i]);
        else if (a == "--rttm" && i + 1 < argc)
            rttm = argv[++i];
        else if (!a.empty() && a[0] != '-' && wav.empty())
            wav = a;
        else {
            return usage();
        }
    }
    if (wav.empty() || (config.maxSpeakers > 0 && config.minSpeakers > config.maxSpeakers)) {
        return usage();
    }
    try {
        const Diarizer diarizer(ModelFiles::inDirectory(model), config);
        const std::vector<float> samples = readWav16kMono(wav);
        DiarizationStats stats;
        const std::vector<Span> spans = diarizer.diarize(samples, &stats);
        for (const Span& s : spans)
            std::printf("%8.3f %8.3f %s\n", s.start, s.end, s.label.c_str());
        std::fprintf(stderr, "%d speakers, %d windows clustered, %.2f s of audio in %.3f s\n", stats.speakers,
                     stats.clusteredWindows, samples.size() / 16000.0,
                     stats.featureSeconds + stats.networkSeconds + stats.clusterSeconds);
        // Under about 0.05 the speaker count is doubtful.
        if (stats.separation.alternativeSpeakers > 0)
            std::fprintf(stderr, "speaker separation margin %.2f (%d speakers had it gone the other way)%s\n",
                         stats.separation.margin, stats.separation.alternativeSpeakers,
                         stats.separation.margin < 0.05 ? ": speaker labels doubtful" : "");
        else
            std::fprintf(stderr, "speaker separation margin %.2f (no second voice)\n", stats.separation.margin);
        if (!rttm.empty()) {
            std::vector<Turn> hyp;
            for (const Span& s : spans)
                hyp.push_back({s.label, s.start, s.end});
            const DerResult r = scoreDiarization(readRttm(rttm), hyp);
            std::fprintf(stderr, "DER %.2f%% (missed %.2f s, false alarm %.2f s, confusion %.2f s of %.2f s)\n",
                         100 * r.der(), r.missed, r.falseAlarm, r.confusion, r.scored);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
