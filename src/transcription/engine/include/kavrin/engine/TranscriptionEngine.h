#pragma once
// The transcription engine: one media file in, a speaker-attributed transcript out.
//
// Asynchrony and cancellation, the same everywhere in the transcription layer:
// - Operations return a QFuture. Await it with QCoro (`co_await future`) or QFutureWatcher;
//   `future.result()` / `waitForFinished()` rethrow the run's error with its own type.
// - To cancel, pass a std::stop_token and call request_stop() on its std::stop_source. The
//   run stops at its next check and the future fails with kavrin::CancellationError, which
//   is never shown as an error. QFuture::cancel() is not the way to stop a run.
// - Progress callbacks are called on worker threads; hand the phase to the GUI thread
//   (QMetaObject::invokeMethod with Qt::QueuedConnection) before touching anything shown.

#include <kavrin/engine/SpeechModels.h>
#include <kavrin/engine/TranscriptionPipelineResult.h>
#include <kavrin/model/Records.h>
#include <kavrin/transcription/SpeakerDiarizer.h>
#include <kavrin/transcription/SpeechRecognizer.h>

#include <QFuture>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kavrin {

// Coarse progress of one run. `fraction` (0 to 1) is set for downloadingWhisperModel,
// transcribing and diarizing (each reported repeatedly) only.
struct TranscriptionPhase {
    enum class Kind { downloadingWhisperModel, transcribing, decodingAudio, preparingDiarizer, diarizing, merging };

    Kind kind = Kind::decodingAudio;
    double fraction = 0;

    static TranscriptionPhase downloadingWhisperModel(double fraction) { return {Kind::downloadingWhisperModel, fraction}; }
    static TranscriptionPhase transcribing(double fraction) { return {Kind::transcribing, fraction}; }
    static TranscriptionPhase decodingAudio() { return {Kind::decodingAudio, 0}; }
    static TranscriptionPhase preparingDiarizer() { return {Kind::preparingDiarizer, 0}; }
    static TranscriptionPhase diarizing(double fraction = 0) { return {Kind::diarizing, fraction}; }
    static TranscriptionPhase merging() { return {Kind::merging, 0}; }

    bool operator==(const TranscriptionPhase&) const = default;
};

// May be called from any thread, also concurrently with the caller.
using TranscriptionProgress = std::function<void(const TranscriptionPhase&)>;

class TranscriptionEngineError : public std::exception {
public:
    enum class Kind { audioFileNotFound };

    static TranscriptionEngineError audioFileNotFound(const QString& path);

    Kind kind() const { return m_kind; }
    QString path() const { return m_path; }
    const char* what() const noexcept override { return m_message.constData(); }

private:
    TranscriptionEngineError(Kind kind, const QString& path);

    Kind m_kind;
    QString m_path;
    QByteArray m_message;
};

// Runs transcriptions on its own worker threads. Both models are obtained before recognition
// (so a model that cannot be had fails the run in seconds, not after an hour of recognition);
// the recognizer and the diarizer are then created from them on first use (one creation
// shared by runs that find them missing at the same time) and kept until the engine is
// destroyed, or until a model is replaced through models(). Runs take turns from decoding to
// their end, so a run waiting for its turn holds no audio; it can still be cancelled at once.
class TranscriptionEngine {
public:
    // `modelsDirectory`: where both models are kept; by default the one models folder
    // (~/.local/share/Kavrin/models).
    TranscriptionEngine(std::shared_ptr<transcription::SpeechRecognizerProvider> recognizerProvider,
                        std::shared_ptr<transcription::SpeakerDiarizerProvider> diarizerProvider,
                        std::optional<QString> modelsDirectory = std::nullopt);
    explicit TranscriptionEngine(std::shared_ptr<SpeechModels> models);
    // Waits for running transcriptions to end; request their stop first.
    ~TranscriptionEngine();

    TranscriptionEngine(const TranscriptionEngine&) = delete;
    TranscriptionEngine& operator=(const TranscriptionEngine&) = delete;

    // The models on disk, shared with the screen that shows them.
    std::shared_ptr<SpeechModels> models() const;

    // Decodes, obtains both models, transcribes, diarizes and merges the file at `audioPath`;
    // every record carries `recordingId`. Fails with TranscriptionEngineError (missing file),
    // AudioDecodingError, SpeechModelError (a model missing that cannot be downloaded, or one
    // in place that does not load), the recognizer's or diarizer's own errors, or
    // CancellationError. `speakers` goes to the diarizer as it is.
    QFuture<TranscriptionPipelineResult> transcribe(const QString& audioPath, const QUuid& recordingId,
                                                    TranscriptionProgress onProgress = {}, std::stop_token stopToken = {},
                                                    SpeakerCount speakers = {});

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kavrin

Q_DECLARE_METATYPE(kavrin::TranscriptionPhase)
