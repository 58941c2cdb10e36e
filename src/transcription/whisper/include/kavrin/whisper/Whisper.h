#pragma once
// Our Whisper inference engine: loads a model in the single-file ggml format and turns
// 16 kHz mono float samples into timed segments and words. Plain C++20, no Qt.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::whisper {

inline constexpr int kSampleRate = 16000;
inline constexpr int kHopLength = 160;                            // samples per mel frame (10 ms)
inline constexpr int kWindowFrames = 3000;                        // mel frames per 30 s window
inline constexpr int kWindowSamples = kWindowFrames * kHopLength; // samples per window

// Any failure to read a model file. what() names the file and what is wrong with it.
class ModelError : public std::runtime_error {
public:
    ModelError(const std::string& path, const std::string& problem);
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

struct HyperParameters {
    int nVocab = 0;
    int nAudioCtx = 0;
    int nAudioState = 0;
    int nAudioHead = 0;
    int nAudioLayer = 0;
    int nTextCtx = 0;
    int nTextState = 0;
    int nTextHead = 0;
    int nTextLayer = 0;
    int nMels = 0;
    int ftype = 0; // file type as stored (0 f32, 1 f16, 7 q8_0, 8 q5_0, ...)
    bool operator==(const HyperParameters&) const = default;
};

// Special token ids, derived from the vocabulary size as the published models do.
struct SpecialTokens {
    int eot = 0;
    int sot = 0;
    int translate = 0;
    int transcribe = 0;
    int startOfLm = 0;
    int startOfPrev = 0;
    int noSpeech = 0;
    int noTimestamps = 0;
    int timestampBegin = 0; // 0.00 s; timestampBegin + k is k * 0.02 s
    int languageCount = 0;  // language tokens are sot + 1 .. sot + languageCount
    int language(int languageId) const { return sot + 1 + languageId; }
    bool operator==(const SpecialTokens&) const = default;
};

// Storage type of a tensor in the file.
enum class TensorType : int { f32 = 0, f16 = 1, q5_0 = 6, q8_0 = 8 };

class Model {
public:
    // Reads the whole model. Throws ModelError (naming `path`) for a missing, truncated,
    // corrupt or foreign file, and for tensor types the engine does not read.
    static std::shared_ptr<const Model> load(const std::string& path);
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    const std::string& path() const;
    std::uint64_t fileSize() const;
    const HyperParameters& hparams() const;
    const SpecialTokens& tokens() const;
    bool isMultilingual() const;
    // The type of most of the weight matrices (what the file was converted to).
    TensorType weightType() const;
    // Raw bytes of a token; special tokens (>= eot) give an empty view.
    std::string_view tokenBytes(int id) const;
    // n_mels x 201 filter bank, row-major.
    std::span<const float> melFilters() const;

    struct Impl;
    const Impl& impl() const { return *m_impl; }

private:
    explicit Model(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Language table of the published models: id 0 "en", 1 "zh", 2 "de", ... 99 "yue".
int languageCount();
std::string_view languageCode(int languageId); // empty for an unknown id
int languageIdOf(std::string_view code);       // -1 for an unknown code

// Options of one transcription run.
struct TranscribeParams {
    std::string language = "auto"; // a code ("en", "de", ...) or "auto" to detect it
    bool translate = false;
    float temperature = 0.0f;
    float temperatureIncrement = 0.2f; // 0: no fallback
    int temperatureFallbackCount = 5;  // at most this many retries at higher temperature
    int topK = 5;                      // sampling at temperature > 0 draws among the k best
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    bool noTimestamps = false;
    bool wordTimestamps = true;
    float maxInitialTimestamp = 1.0f; // seconds; <= 0: no limit
    bool suppressBlank = true;
    int maxPreviousTokens = 223; // previous-text prompt; 0: no conditioning on earlier windows
    std::uint32_t seed = 0;      // of the sampler at temperature > 0
};

struct Word {
    std::string text; // bytes as produced, with the leading space
    float start = 0;  // seconds
    float end = 0;
    float probability = 0;
};

struct Segment {
    int t0 = 0; // centiseconds from the start of the audio
    int t1 = 0;
    float start = 0; // seconds (t0 / 100)
    float end = 0;
    std::string text;                      // bytes of the text tokens, special tokens skipped
    std::vector<int> tokens;               // token ids as decoded, timestamps included
    std::vector<float> tokenProbabilities; // of each token when it was chosen
    std::vector<Word> words;               // when word timestamps are on
    float avgLogProb = 0;                  // of the window that produced the segment
    float noSpeechProb = 0;
    float temperature = 0; // the temperature that produced it
    float compressionRatio = 0;
};

struct Result {
    std::string language; // code of the language used (detected for "auto")
    int languageId = -1;
    std::vector<Segment> segments;
    bool stopped = false; // the progress callback asked to stop; segments so far are kept
};

// Called after each decoded window and more often during long windows, with the completed
// fraction. Returning false stops the run as soon as possible.
using ProgressCallback = std::function<bool(double fraction)>;

// Log-mel spectrogram of a whole recording, normalised with the recording's global maximum.
// transcribe() computes the same values one window at a time instead of holding all of them.
struct LogMel {
    int nMels = 0;
    int nLen = 0;            // columns, including the 30 s of padding
    int nLenOrg = 0;         // columns that hold audio (the end of audio for the window loop)
    std::vector<float> data; // [nMels][nLen]
    // Columns seek .. seek + 2999 as [nMels][3000] (zeros past the end).
    std::vector<float> window(int seek) const;
};

struct LanguageProbabilities {
    int detectedId = -1;
    std::vector<float> probabilities; // indexed by language id
};

// Decoding results the fallback rules look at (also exposed for tests).
struct DecodeQuality {
    double avgLogProb = 0;
    double compressionRatio = 0;
    double firstTokenLogProb = 0;
    double noSpeechProb = 0;
    bool failed = false; // the decoder gave up (repetition loop, non-monotonic timestamps)
};
// Whether a decode at a non-final temperature must be retried at the next temperature.
bool needsFallback(const DecodeQuality& q, const TranscribeParams& p);
// Whether a window is treated as silence (its text dropped).
bool isNoSpeech(const DecodeQuality& q, const TranscribeParams& p);
// gzip-style compression ratio of the text (length / zlib-compressed length).
double compressionRatio(std::string_view text);

// The most capable instruction set the numeric kernels may use: "avx512", "avx2" or "plain"
// (benchmarks compare them; the processor's own limit still applies). False for another name.
bool limitInstructionSet(std::string_view name);
// The set in use, by the same names.
std::string_view instructionSet();

// One transcription context: working buffers, key/value caches and progress of one run at
// a time. Several contexts may share one model across threads.
class Transcriber {
public:
    // threads <= 0: the machine's cores.
    explicit Transcriber(std::shared_ptr<const Model> model, int threads = 0);
    ~Transcriber();
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    const Model& model() const;

    Result transcribe(std::span<const float> samples, const TranscribeParams& params, const ProgressCallback& onProgress = {});
    // Completed fraction of the current or last run; safe to read from any thread.
    double progress() const;

    // Lower stages, for tests and benchmarks.
    LogMel logMel(std::span<const float> samples);
    // Encoder output for the window at `seek` as [nAudioCtx][nAudioState]; also prepares the
    // cross-attention keys and values the decoder uses.
    std::vector<float> encode(const LogMel& mel, int seek);
    // Logits of the last position after feeding `prompt` at positions 0.. with an empty cache,
    // against the last encoded window.
    std::vector<float> decodeLogits(std::span<const int> prompt);
    // Encodes the window at `seek` and compares the language tokens after [sot].
    LanguageProbabilities detectLanguage(const LogMel& mel, int seek = 0);
    // Products of many rows with q8_0/q5_0 weights (the encoder's) in integer arithmetic on
    // 8-bit activation blocks (the default), or with the weights expanded to f32 (to compare).
    void setIntegerProducts(bool on);

    struct State;

private:
    std::shared_ptr<const Model> m_model;
    std::unique_ptr<State> m_state;
    std::atomic<double> m_progress{0.0};
};

} // namespace kavrin::whisper
