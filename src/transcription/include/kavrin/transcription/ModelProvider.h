#pragma once
// One speech model on disk, as the engine and the Speech Models screen see it: where its files
// live, how they get there (a download from its publisher, or a file the user chose), and where
// it is published. The recognizer's and the diarizer's providers add create(). Plain C++ (no Qt).

#include <kavrin/transcription/ModelTransfer.h>

#include <stop_token>
#include <string>

namespace kavrin::transcription {

class ModelProvider {
public:
    virtual ~ModelProvider() = default;

    // The folder under `modelsDirectory` where the model's files live once in place.
    virtual std::string modelFolder(const std::string& modelsDirectory) const = 0;
    // Makes the model present in `folder`: nothing happens when that folder exists, else the
    // model is downloaded from its publisher into a staging folder beside it, checked, and
    // renamed into place, so the folder exists only with a complete model that loads.
    // onProgress receives the bytes of the download; returning false or a stop request
    // cancels it (kavrin::CancellationError); other failures throw ModelTransferError.
    virtual void prepareModel(const std::string& folder, const ModelTransferProgress& onProgress, std::stop_token stop) = 0;
    // Checks that `file` (one the user chose) holds this model and puts it into `folder`, in
    // place of whatever was there: the folder holds either the old model or the new one, never
    // a part of either. Failures as for prepareModel (wrongFile for a file that is not the model).
    virtual void installModel(const std::string& folder, const std::string& file, const ModelTransferProgress& onProgress,
                              std::stop_token stop) = 0;
    // The address the model is downloaded from, for people who fetch it by hand.
    virtual std::string sourceAddress() const = 0;
};

} // namespace kavrin::transcription
