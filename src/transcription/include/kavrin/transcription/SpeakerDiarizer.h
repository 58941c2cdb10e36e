#pragma once
// The speaker diarizer as the transcription engine uses it. Plain C++ (no Qt).

#include <kavrin/model/SpeakerCount.h>
#include <kavrin/transcription/ModelProvider.h>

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
    // Loads the model its provider put in place. Throws on failure; a stop request ends the
    // preparation with kavrin::CancellationError and leaves nothing half-made.
    virtual void prepareModels(std::stop_token stop) = 0;
    // samples: the whole recording, 16 kHz mono float. Spans are ordered by start, with as
    // many speakers as `speakers` allows (automatic: as many as it finds; one: no
    // clustering). A stop request ends the work within a second with
    // kavrin::CancellationError. onProgress, when given, receives the completed fraction (0 to
    // 1) now and then, on the calling thread.
    virtual std::vector<DiarizedSpan> process(const std::vector<float>& samples, SpeakerCount speakers, std::stop_token stop,
                                              const std::function<void(double)>& onProgress) = 0;
};

// The diarizer's model on disk (ModelProvider) and diarizers made from it.
class SpeakerDiarizerProvider : public ModelProvider {
public:
    // A diarizer with its default configuration over the model in `modelFolder` (loaded by
    // its prepareModels()).
    virtual std::unique_ptr<SpeakerDiarizer> create(const std::string& modelFolder) = 0;
};

} // namespace kavrin::transcription
