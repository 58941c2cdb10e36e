#include <kavrin/transcription/DefaultTranscriptionEngine.h>

#ifdef KAVRIN_HAVE_WHISPER_PROVIDER
#include <kavrin/whisperprovider/WhisperRecognizerProvider.h>
#endif
#ifdef KAVRIN_HAVE_DIARIZER_PROVIDER
#include <kavrin/diarization/XvectorDiarizerProvider.h>
#endif

namespace kavrin {

std::shared_ptr<TranscriptionEngine> makeTranscriptionEngine()
{
    std::shared_ptr<transcription::SpeechRecognizerProvider> recognizers;
    std::shared_ptr<transcription::SpeakerDiarizerProvider> diarizers;
#ifdef KAVRIN_HAVE_WHISPER_PROVIDER
    recognizers = std::make_shared<transcription::WhisperRecognizerProvider>();
#endif
#ifdef KAVRIN_HAVE_DIARIZER_PROVIDER
    diarizers = std::make_shared<diarization::XvectorDiarizerProvider>();
#endif
    return std::make_shared<TranscriptionEngine>(std::move(recognizers), std::move(diarizers));
}

} // namespace kavrin
