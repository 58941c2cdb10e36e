#pragma once
// The speech recognizer as the transcription engine uses it. Plain C++ (no Qt), so the
// recognizer library implements it without depending on the application's types.

#include <kavrin/transcription/ModelProvider.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavrin::transcription {

struct RecognizedWord {
    std::string text; // as produced, with its leading space
    float start = 0;  // seconds
    float end = 0;
};

struct RecognizedSegment {
    float start = 0; // seconds
    float end = 0;
    std::string text;
    std::optional<std::vector<RecognizedWord>> words;
};

struct RecognitionResult {
    std::vector<RecognizedSegment> segments;
    std::string language; // detected or forced language code, "en"
};

enum class RecognitionTask { transcribe, translate };

// The decoding options of one run. Defaults are the values the engine passes on every run.
struct DecodingOptions {
    bool verbose = false;
    RecognitionTask task = RecognitionTask::transcribe;
    std::optional<std::string> language; // none: detect
    bool detectLanguage = true;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    std::optional<int> sampleLength; // none: the model's maximum token context
    int topK = 5;
    bool usePrefillPrompt = true;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = false;
    bool wordTimestamps = true;
    std::optional<float> maxInitialTimestamp;
    std::optional<float> maxWindowSeek;
    std::vector<float> clipTimestamps;
    float windowClipTime = 1.0f;
    bool suppressBlank = false;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
};

// Called as decoding proceeds (after each window at least); returning false asks the
// recognizer to stop as soon as it can.
using RecognitionProgressCallback = std::function<bool()>;

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // samples: 16 kHz mono float. Throws std::exception on failure.
    virtual std::vector<RecognitionResult> transcribe(const std::vector<float>& samples, const DecodingOptions& options,
                                                      const RecognitionProgressCallback& onProgress) = 0;
    // Completed fraction (0 to 1) of the running transcription; safe to read from any thread.
    virtual double progressFraction() const = 0;
};

// The recognizer's model on disk (ModelProvider) and recognizers made from it.
class SpeechRecognizerProvider : public ModelProvider {
public:
    // Loads the model found in `modelFolder`. Throws on a missing or corrupt model.
    virtual std::unique_ptr<SpeechRecognizer> create(const std::string& modelFolder) = 0;
};

} // namespace kavrin::transcription
