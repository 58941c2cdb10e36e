#pragma once
// The speaker diarizer as the transcription engine uses it. Plain C++ (no Qt).

#include <kavrin/transcription/ModelTransfer.h>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace kavrin::transcription {

struct DiarizedSpan {
    std::string label; // "SPEAKER_00", "SPEAKER_01", ... in order of first appearance
    float start = 0;   // seconds
    float end = 0;
};

class SpeakerDiarizer {
public:
    virtual ~SpeakerDiarizer() = default;
    // Makes the models present and loaded, downloading them when needed. Throws on failure.
    // A stop request ends the preparation (a download at once) with kavrin::CancellationError
    // and leaves nothing half-made.
    virtual void prepareModels(std::stop_token stop) = 0;
    // samples: the whole recording, 16 kHz mono float. Spans are ordered by start. A stop
    // request ends the work within a second with kavrin::CancellationError. onProgress, when
    // given, receives the completed fraction (0 to 1) now and then, on the calling thread.
    virtual std::vector<DiarizedSpan> process(const std::vector<float>& samples, std::stop_token stop,
                                              const std::function<void(double)>& onProgress) = 0;
};

class SpeakerDiarizerProvider {
public:
    virtual ~SpeakerDiarizerProvider() = default;

    // The folder under `modelsDirectory` where the model's files live once in place.
    virtual std::string modelFolder(const std::string& modelsDirectory) const = 0;
    // Puts the model files into `folder` from the publisher, when that folder does not exist
    // yet. onProgress receives the bytes of the download; returning false or a stop request
    // cancels it (kavrin::CancellationError); other failures throw ModelTransferError. The
    // folder appears only complete, with a model that loads.
    virtual void downloadModel(const std::string& folder, const ModelTransferProgress& onProgress, std::stop_token stop) = 0;
    // Puts the model from a file the user chose into `folder`, in place of whatever was
    // there. Failures as for downloadModel (wrongFile for a file that holds no such model).
    virtual void installModel(const std::string& folder, const std::string& file, const ModelTransferProgress& onProgress,
                              std::stop_token stop) = 0;
    // A diarizer with its default configuration over the model in `modelFolder` (loaded by
    // its prepareModels()).
    virtual std::unique_ptr<SpeakerDiarizer> create(const std::string& modelFolder) = 0;
    // The address the model is downloaded from, for people who fetch it by hand.
    virtual std::string sourceAddress() const = 0;
};

} // namespace kavrin::transcription
