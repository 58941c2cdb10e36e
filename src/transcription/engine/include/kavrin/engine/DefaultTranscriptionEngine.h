#pragma once
// The engine the application uses: our Whisper recognizer and x-vector diarizer when this
// build has them. Without one of them the engine still runs, and a transcription fails with a
// sentence saying which model is not available; it never produces a made-up transcript.

#include <kavrin/engine/TranscriptionEngine.h>

#include <memory>

namespace kavrin {

std::shared_ptr<TranscriptionEngine> makeTranscriptionEngine();

} // namespace kavrin
