#pragma once
// Putting a model's files in place: the progress of a download or copy and why it failed.
// Plain C++ (no Qt), shared by the recognizer and diarizer providers and the engine.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace kavrin::transcription {

// Bytes done so far and the expected total (-1 when unknown). Returning false cancels.
using ModelTransferProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// A model that could not be put in place. what() is a full sentence; reason() is what the
// user can do something about.
class ModelTransferError : public std::runtime_error {
public:
    enum class Reason {
        noConnection,  // the server could not be reached, or the connection broke off
        serverRefused, // it answered with an error, or sent the download elsewhere
        diskFull,      // not enough free space for the files
        damaged,       // what arrived is not the published model
        wrongFile,     // a file the user chose is not this model
        other
    };

    ModelTransferError(Reason reason, const std::string& sentence) : std::runtime_error(sentence), m_reason(reason) {}
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

} // namespace kavrin::transcription
