#pragma once
// Our Whisper engine as the transcription engine's speech recognizer: finds or downloads the
// model of a variant below the models folder and creates recognizers from it.

#include <kavrin/download/FileDownload.h>
#include <kavrin/transcription/SpeechRecognizer.h>

#include <string>

namespace kavrin::transcription {

class WhisperRecognizerProvider : public SpeechRecognizerProvider {
public:
    // The published large-v3-turbo conversion in the ggml format, quantized to q5_0 (a third
    // of the f16 file's size, 547 MiB).
    static constexpr const char* kDefaultSourceUrl =
        "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin";
    // Its published SHA-1. The address follows the repository's main branch, so the checksum
    // is what makes sure the file loaded is that model and no other.
    static constexpr const char* kDefaultSourceSha1 = "e050f7970618a659205450ad97eb95a18d69c9ee";
    // The hub repository of that file; variant folders live below models/<repository>/.
    static constexpr const char* kDefaultRepository = "ggerganov/whisper.cpp";

    // The address above with its checksum, reached only on the model hub's own hosts.
    static DownloadSource defaultSource();

    // source: where downloadVariant() fetches the model file; threads <= 0: all cores.
    explicit WhisperRecognizerProvider(DownloadSource source = defaultSource(), std::string repository = kDefaultRepository,
                                       int threads = 0);

    // <downloadBase>/models/<repository>/openai_whisper-<variant>
    std::string variantFolder(const std::string& variant, const std::string& downloadBase) const override;
    // Downloads the model file into a hidden staging folder beside the variant folder, checks
    // its SHA-1 (when the source has one) and that it is a Whisper model, then renames the
    // staging folder into place; so the variant folder exists only with a complete model in
    // it. Throws kavrin::CancellationError when onProgress returned false, std::runtime_error
    // (a sentence) on other failures.
    std::string downloadVariant(const std::string& variant, const std::string& downloadBase,
                                const std::function<bool(double)>& onProgress) override;
    // Loads the model file in `modelFolder` (the source URL's file name, else the folder's
    // only .bin file).
    std::unique_ptr<SpeechRecognizer> create(const std::string& modelFolder) override;

private:
    DownloadSource m_source;
    std::string m_repository;
    int m_threads;
};

} // namespace kavrin::transcription
