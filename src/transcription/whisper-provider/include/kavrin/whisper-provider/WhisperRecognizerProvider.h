#pragma once
// Our Whisper engine as the transcription engine's speech recognizer: finds, downloads or
// installs the model of a variant below the models folder and creates recognizers from it.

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

    // The variant the engine runs; its folder is named after it.
    static constexpr const char* kDefaultVariant = "large-v3-v20240930_turbo";

    // The address above with its checksum, reached only on the model hub's own hosts.
    static DownloadSource defaultSource();

    // source: where prepareModel() fetches the model file; threads <= 0: all cores.
    explicit WhisperRecognizerProvider(DownloadSource source = defaultSource(), std::string repository = kDefaultRepository,
                                       int threads = 0, std::string variant = kDefaultVariant);

    // <modelsDirectory>/models/<repository>/openai_whisper-<variant>; std::invalid_argument for
    // a variant that is not one path component.
    std::string modelFolder(const std::string& modelsDirectory) const override;
    // The model file is checked by its SHA-1 (when the source has one) and its header (a
    // Whisper model). Errors are sentences; a kavrin::DownloadError for the transfer.
    void prepareModel(const std::string& folder, const transcription::ModelTransferProgress& onProgress,
                      std::stop_token stop) override;
    // Accepts a Whisper model in the ggml format (its header is checked); a file named like
    // the source's file must also have the source's SHA-1, so a partial or altered copy of the
    // published model is refused. The file keeps its name (".bin" added when it has none).
    void installModel(const std::string& folder, const std::string& file,
                      const transcription::ModelTransferProgress& onProgress, std::stop_token stop) override;

    // Loads the model file in `modelFolder` (the source URL's file name, else the folder's
    // only .bin file).
    std::unique_ptr<SpeechRecognizer> create(const std::string& modelFolder) override;
    std::string sourceAddress() const override { return m_source.url.toString().toStdString(); }

private:
    DownloadSource m_source;
    std::string m_repository;
    int m_threads;
    std::string m_variant;
};

} // namespace kavrin::transcription
