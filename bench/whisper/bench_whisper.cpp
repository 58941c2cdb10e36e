// Recognizer benchmark. For each model shape: generates a random-weight model of that shape,
// then measures in the same process
//   - encoder efficiency: FLOP/s of one encoder window / cblas_sgemm FLOP/s on a product of
//     the encoder's shape (its MLP up-projection), same threads;
//   - decoder cost per token / time to stream the weights one token step reads from memory
//     (and, for information, against the weights plus the window's cross-attention keys and
//     values, which a step reads as well);
//   - real-time factor of the whole transcription of the audio;
//   - peak resident memory against the model file size.
#include <BenchTargets.h>
#include <RandomModel.h>
#include <ResidentMemory.h>
#include <kavrin/audio/AudioDecoder.h>
#include <kavrin/whisper/Whisper.h>

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kavrin::whisper;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Best wall time and best process CPU time of `runs` calls. On a shared machine the wall time
// depends on what else runs; the CPU time shows the work itself.
struct Timing {
    double wall = 1e30;
    double cpu = 1e30;
};

template<class F>
Timing bestOf(int runs, F&& f)
{
    Timing best;
    for (int i = 0; i < runs; ++i) {
        const double cpuStart = cpuNow();
        const auto start = Clock::now();
        f();
        best.wall = std::min(best.wall, seconds(start, Clock::now()));
        best.cpu = std::min(best.cpu, cpuNow() - cpuStart);
    }
    return best;
}

template<class F>
double medianOf(int runs, F&& f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(seconds(start, Clock::now()));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double bytesPerWeight(RandomModelType type)
{
    switch (type) {
    case RandomModelType::f32: return 4.0;
    case RandomModelType::f16: return 2.0;
    case RandomModelType::q8_0: return 34.0 / 32.0;
    case RandomModelType::q5_0: return 22.0 / 32.0;
    }
    return 4.0;
}

// FLOP/s of C = A·Bᵀ with A m×k and B n×k (the layout of a linear layer), wall and CPU.
Timing sgemmFlops(int m, int n, int k)
{
    std::vector<float> a(std::size_t(m) * k), b(std::size_t(k) * n), c(std::size_t(m) * n);
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = float(i % 17) * 0.01f;
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = float(i % 13) * 0.01f;
    const auto run = [&] {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
    };
    run();
    const Timing t = bestOf(3, run);
    const double flops = 2.0 * m * n * k;
    return {flops / t.wall, flops / t.cpu};
}

// Time for `threads` threads to read `bytes` once, from a buffer far larger than the caches.
double streamSeconds(std::size_t bytes, int threads)
{
    const std::size_t count = bytes / sizeof(float);
    std::vector<float> buffer(count, 1.0f);
    std::vector<float> other(count, 2.0f); // read in turn, so neither is in the cache
    std::atomic<double> sink{0};
    const auto read = [&](const std::vector<float>& data) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const std::size_t begin = count * t / threads, end = count * (t + 1) / threads;
                float s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
                std::size_t i = begin;
                for (; i + 8 <= end; i += 8) {
                    s0 += data[i];
                    s1 += data[i + 1];
                    s2 += data[i + 2];
                    s3 += data[i + 3];
                    s4 += data[i + 4];
                    s5 += data[i + 5];
                    s6 += data[i + 6];
                    s7 += data[i + 7];
                }
                for (; i < end; ++i)
                    s0 += data[i];
                sink = sink + double(s0 + s1 + s2 + s3 + s4 + s5 + s6 + s7);
            });
        }
        for (auto& w : workers)
            w.join();
    };
    // The best of many passes: a baseline slowed by the machine's other load would flatter
    // the decoder's ratio.
    double best = 1e30;
    for (int i = 0; i < 16; ++i) {
        const auto& data = i % 2 ? other : buffer;
        const auto start = Clock::now();
        read(data);
        best = std::min(best, seconds(start, Clock::now()));
    }
    return best;
}

// Relative Frobenius distance |a - b| / |b|.
double relativeError(const std::vector<float>& a, const std::vector<float>& b)
{
    double diff = 0, norm = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        diff += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
        norm += double(b[i]) * b[i];
    }
    return norm > 0 ? std::sqrt(diff / norm) : std::sqrt(diff);
}

std::vector<int> tokensOf(const Result& result)
{
    std::vector<int> out;
    for (const auto& segment : result.segments)
        out.insert(out.end(), segment.tokens.begin(), segment.tokens.end());
    return out;
}

// Levenshtein distance between two token sequences: insertions, deletions and substitutions.
std::size_t editDistance(const std::vector<int>& a, const std::vector<int>& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t(0));
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

struct Case {
    std::string preset;
    RandomModelType type;
    std::string typeName;
};

void runCase(const Case& c, const std::string& modelsDir, const std::vector<float>& samples, int threads, bool fallback,
             kavrin::bench::Targets& targets)
{
    const RandomModelShape shape = *randomModelPreset(c.preset);
    const std::string path = modelsDir + "/random-" + c.preset + "-" + c.typeName + ".bin";
    if (!std::filesystem::exists(path)) {
        std::printf("generating %s ...\n", path.c_str());
        std::fflush(stdout);
        writeRandomModel(path, shape, c.type, 1);
    }
    const double fileBytes = double(std::filesystem::file_size(path));
    const double s = shape.nAudioState, t = shape.nAudioCtx, T2 = 2.0 * shape.nAudioCtx;

    // Baselines first, their memory released before the model's peak is measured.
    const Timing blasBefore = sgemmFlops(shape.nAudioCtx, 4 * shape.nAudioState, shape.nAudioState);
    const double st = shape.nTextState;
    const double stepWeights = (shape.nTextLayer * 14.0 * st * st + double(shape.nVocab) * st) * bytesPerWeight(c.type);
    const double streamBefore = streamSeconds(std::size_t(stepWeights), threads);
    // What a step also reads: the cross-attention keys and values of the window (f32 for an
    // f32 model, f16 otherwise), every layer.
    const double crossBytes = 2.0 * shape.nTextLayer * shape.nAudioCtx * st * (c.type == RandomModelType::f32 ? 4 : 2);

    kavrin::bench::resetPeakResident();
    const auto loadStart = Clock::now();
    Transcriber transcriber(Model::load(path), threads);
    const double load = seconds(loadStart, Clock::now());

    const LogMel mel = transcriber.logMel(samples);
    const double encoderFlops = 2.0 * shape.nMels * 3 * s * T2 + 2.0 * 3 * s * s * t
                                + shape.nAudioLayer * (24.0 * t * s * s + 4.0 * t * t * s);
    // Large shapes take long per window: time one run (the transcription repeats it anyway).
    std::vector<float> encoded;
    const Timing encode = bestOf(encoderFlops > 1e12 ? 1 : 3, [&] { encoded = transcriber.encode(mel, 0); });
    // The decoder steps before the second sgemm baseline: OpenBLAS's own threads keep spinning
    // for a while after a multi-threaded call, and on two cores a step timed right after one
    // took up to 1.8 times as long (the recognizer runs OpenBLAS at one thread: it never meets them).
    const int sot = transcriber.model().tokens().sot;
    const std::vector<int> one{sot};
    transcriber.decodeLogits(one);
    const double step = medianOf(15, [&] { transcriber.decodeLogits(one); });
    const double stepCpu = bestOf(5, [&] { transcriber.decodeLogits(one); }).cpu;

    // The baseline again right after the encoder (and the steps), the better of the two, so a
    // change in the machine's load between the two measurements does not favour the encoder.
    const Timing blasAfter = sgemmFlops(shape.nAudioCtx, 4 * shape.nAudioState, shape.nAudioState);
    const Timing blas{std::max(blasBefore.wall, blasAfter.wall), std::max(blasBefore.cpu, blasAfter.cpu)};

    TranscribeParams params;
    params.language = "auto";
    if (!fallback)
        params.temperatureIncrement = 0.0f;
    const auto runStart = Clock::now();
    const Result result = transcriber.transcribe(samples, params);
    const double run = seconds(runStart, Clock::now());
    std::size_t tokens = 0;
    for (const auto& segment : result.segments)
        tokens += segment.tokens.size();
    const double peak = kavrin::bench::peakResidentBytes();
    const double audio = samples.size() / double(kSampleRate);
    // The streaming baselines again, after the peak was read (their buffers would count), the
    // faster of the two measurements: the stricter one for the decoder.
    const double stream = std::min(streamBefore, streamSeconds(std::size_t(stepWeights), threads));
    const double streamWithCross = streamSeconds(std::size_t(stepWeights + crossBytes), threads);

    // Quantised models: the integer products against the weights expanded to f32, on the same
    // model: the encoder's output and the whole greedy transcription.
    const bool quantised = c.type == RandomModelType::q8_0 || c.type == RandomModelType::q5_0;
    double encoderError = 0, tokenChange = 0;
    std::size_t tokenEdits = 0, tokensF32 = 0;
    if (quantised) {
        transcriber.setIntegerProducts(false);
        encoderError = relativeError(encoded, transcriber.encode(mel, 0));
        const std::vector<int> f32Tokens = tokensOf(transcriber.transcribe(samples, params));
        transcriber.setIntegerProducts(true);
        tokensF32 = f32Tokens.size();
        tokenEdits = editDistance(tokensOf(result), f32Tokens);
        tokenChange = double(tokenEdits) / double(std::max<std::size_t>(1, tokensF32));
    }

    std::printf("\n== %s (%s), %.0f MB file, %d threads\n", c.preset.c_str(), c.typeName.c_str(), fileBytes / 1e6, threads);
    std::printf("load                        %8.2f s\n", load);
    std::printf("kernels                     %8s\n", std::string(instructionSet()).c_str());
    std::printf("encoder window              %8.3f s   %7.1f GFLOP/s   (%.1f GFLOP per CPU-second)\n", encode.wall,
                encoderFlops / encode.wall / 1e9, encoderFlops / encode.cpu / 1e9);
    std::printf("cblas_sgemm %4dx%4dx%4d    %17.1f GFLOP/s   (%.1f GFLOP per CPU-second)\n", shape.nAudioCtx,
                4 * shape.nAudioState, shape.nAudioState, blas.wall / 1e9, blas.cpu / 1e9);
    std::printf("  encoder / sgemm           %8.2f      (per CPU-second %.2f)\n", encoderFlops / encode.wall / blas.wall,
                encoderFlops / encode.cpu / blas.cpu);
    std::printf("decoder step (1 token)      %8.2f ms  (best %.2f ms of CPU time)\n", step * 1e3, stepCpu * 1e3);
    std::printf("stream %6.1f MB of weights  %8.2f ms  (%.1f GB/s)\n", stepWeights / 1e6, stream * 1e3,
                stepWeights / stream / 1e9);
    std::printf("  decoder step / stream     %8.2f\n", step / stream);
    std::printf("stream %6.1f MB (+ cross K/V) %7.2f ms  step / that %.2f\n", (stepWeights + crossBytes) / 1e6,
                streamWithCross * 1e3, step / streamWithCross);
    std::printf("transcription %.2f s audio  %8.2f s   language %s, %zu segments, %zu tokens%s\n", audio, run,
                result.language.c_str(), result.segments.size(), tokens, fallback ? "" : ", no fallback");
    std::printf("  real-time factor          %8.3f\n", run / audio);
    std::printf("peak RSS                    %8.0f MB\n", peak / 1e6);
    std::printf("  peak / (2.2 x file + 300 MB) %5.2f\n", peak / (2.2 * fileBytes + 300e6));
    if (quantised) {
        std::printf("integer against f32 products (same model)\n");
        std::printf("  encoder output |int - f32| / |f32|  %.4f %%\n", encoderError * 100);
        std::printf("  transcript tokens changed   %zu of %zu (%.2f %%, edit distance)\n", tokenEdits, tokensF32,
                    tokenChange * 100);
    }
    const std::string name = c.preset + " " + c.typeName + ", ";
    // Quantised models multiply in integers: on 8-bit activation blocks they should beat fp32
    // sgemm twice with AVX-512 VNNI, by a fifth with AVX2's maddubs.
    const std::string set(instructionSet());
    const double encoderTarget = !quantised ? 0.6 : set == "avx512" ? 2.0 : set == "avx2" ? 1.2 : 0.6;
    targets.atLeast(name + "encoder / sgemm", encoderFlops / encode.wall / blas.wall, encoderTarget);
    if (quantised) {
        targets.atMost(name + "encoder output relative error (int / f32)", encoderError, 0.01);
        targets.atMost(name + "transcript tokens changed (int / f32)", tokenChange, 0.02);
    }
    // The model the application downloads: an hour of interview in under half an hour.
    if (c.preset == "large-v3-turbo" && quantised && set != "plain")
        targets.atMost(name + "real-time factor", run / audio, 0.45);
    targets.atMost(name + "decoder step / stream", step / stream, 2);
    targets.atMost(name + "peak / (2.2 x file + 300 MB)", peak / (2.2 * fileBytes + 300e6), 1);
}

int usage()
{
    std::fputs("usage: bench_whisper --models DIR --audio FILE [--shape PRESET:TYPE]... [--threads N] [--fallback]\n"
               "                     [--kernels avx512|avx2|plain]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string modelsDir, audioPath;
    std::vector<Case> cases;
    int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    bool fallback = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--models" && hasValue) {
            modelsDir = argv[++i];
        } else if (arg == "--audio" && hasValue) {
            audioPath = argv[++i];
        } else if (arg == "--threads" && hasValue) {
            threads = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--kernels" && hasValue) {
            if (!limitInstructionSet(argv[++i]))
                return usage();
        } else if (arg == "--fallback") {
            fallback = true;
        } else if (arg == "--shape" && hasValue) {
            const std::string value = argv[++i];
            const auto colon = value.find(':');
            const std::string preset = value.substr(0, colon);
            const std::string type = colon == std::string::npos ? "f16" : value.substr(colon + 1);
            const auto parsedType = randomModelTypeFromName(type);
            if (!randomModelPreset(preset) || !parsedType)
                return usage();
            cases.push_back({preset, *parsedType, type});
        } else {
            return usage();
        }
    }
    if (modelsDir.empty() || audioPath.empty() || cases.empty())
        return usage();
    try {
        std::filesystem::create_directories(modelsDir);
        openblas_set_num_threads(threads);
        const std::vector<float> samples = kavrin::audio::decodeAudioFile(QString::fromStdString(audioPath));
        kavrin::bench::Targets targets;
        for (const Case& c : cases)
            runCase(c, modelsDir, samples, threads, fallback, targets);
        std::printf("\n");
        return targets.finish();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
