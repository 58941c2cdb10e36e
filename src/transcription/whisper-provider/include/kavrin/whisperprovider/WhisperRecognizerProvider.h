#pragma once
// Our Whisper engine as the transcription engine's speech recognizer: finds or downloads the
// model of a variant below the models folder and creates recognizers from it.

#include <kavrin/transcription/SpeechRecognizer.h>

#include <string>

namespace kavrin::transcription {

class WhisperRecognizerProvider : public SpeechRecognizerProvider {
public:
    // The published large-v3-turbo conversion in the ggml format, quantized to q5_0 (a third
    // of the f16 file's size).
    static constexpr const char* kDefaultSourceUrl =
        "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin";
    // The hub repository of that file; variant folders live below models/<repository>/.
    static constexpr const char* kDefaultRepository = "ggerganov/whisper.cpp";

    // sourceUrl: where downloadVariant() fetches the model file; threads <= 0: all cores.
    explicit WhisperRecognizerProvider(std::string sourceUrl = kDefaultSourceUrl,
                                       std::string repository = kDefaultRepository, int threads = 0);

    // <downloadBase>/models/<repository>/openai_whisper-<variant>
    std::string variantFolder(const std::string& variant, const std::string& downloadBase) const override;
    // Downloads the model file into a hidden staging folder beside the variant folder, checks
    // that it is a Whisper model, then renames the staging folder into place; so the variant
    // folder exists only with a complete model in it. Throws kavrin::CancellationError when
    // onProgress returned false, std::runtime_error (a sentence) on other failures.
    std::string downloadVariant(const std::string& variant, const std::string& downloadBase,
                                const std::function<bool(double)>& onProgress) override;
    // Loads the model file in `modelFolder` (the source URL's file name, else the folder's
    // only .bin file).
    std::unique_ptr<SpeechRecognizer> create(const std::string& modelFolder) override;

private:
    std::string m_sourceUrl;
    std::string m_repository;
    int m_threads;
};

} // namespace kavrin::transcription
