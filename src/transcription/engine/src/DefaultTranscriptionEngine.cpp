/*
 * Builds the default transcription engine, which pairs the Whisper recognizer provider with the
 * x-vector diarizer provider and is handed out shared.
 */
#include <kavrin/engine/DefaultTranscriptionEngine.h>

#include <kavrin/diarizer-provider/XvectorDiarizerProvider.h>
#include <kavrin/whisper-provider/WhisperRecognizerProvider.h>

namespace kavrin {

std::shared_ptr<TranscriptionEngine> makeTranscriptionEngine()
{
    return std::make_shared<TranscriptionEngine>(std::make_shared<transcription::WhisperRecognizerProvider>(),
                                                 std::make_shared<diarization::XvectorDiarizerProvider>());
}

} // namespace kavrin
