#pragma once
// The speaker diarizer as the transcription engine uses it. Plain C++ (no Qt).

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
    // request ends the work within a second with kavrin::CancellationError.
    virtual std::vector<DiarizedSpan> process(const std::vector<float>& samples, std::stop_token stop) = 0;
};

class SpeakerDiarizerProvider {
public:
    virtual ~SpeakerDiarizerProvider() = default;
    // A diarizer with its default configuration (models not yet prepared).
    virtual std::unique_ptr<SpeakerDiarizer> create() = 0;
};

} // namespace kavrin::transcription
