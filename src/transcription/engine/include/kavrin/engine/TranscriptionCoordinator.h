#pragma once
// Where recordings enter and leave a project and where transcripts reach its database.
// Holds no per-project state: every call takes the open bundle.
//
// Asynchrony and cancellation as in TranscriptionEngine.h: importRecording, transcribe and
// retranscribe return QFutures that run on the coordinator's worker threads and rethrow the
// failed step's error; a run is cancelled through the std::stop_token passed in and then
// fails with kavrin::CancellationError. deleteRecording and scanForOrphanedRecordings are
// synchronous, for the GUI thread.

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/engine/TranscriptionEngine.h>
#include <kavrin/model/Error.h>
#include <kavrin/model/Records.h>

#include <QFuture>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <stop_token>

namespace kavrin {

class TranscriptionCoordinatorError : public Error {
public:
    enum class Kind { sourceFileHasNoExtension };

    static TranscriptionCoordinatorError sourceFileHasNoExtension(const QUrl& sourceURL);

    Kind kind() const { return m_kind; }
    QUrl sourceURL() const { return m_sourceURL; }

private:
    TranscriptionCoordinatorError(Kind kind, const QUrl& sourceURL, const QString& description);

    Kind m_kind;
    QUrl m_sourceURL;
};

class TranscriptionCoordinator {
public:
    // Lower-case extensions that make an import a video; every other one is audio.
    static const QStringList videoExtensions;

    explicit TranscriptionCoordinator(std::shared_ptr<TranscriptionEngine> engine);
    // Waits for running operations to end; request their stop first.
    ~TranscriptionCoordinator();

    TranscriptionCoordinator(const TranscriptionCoordinator&) = delete;
    TranscriptionCoordinator& operator=(const TranscriptionCoordinator&) = delete;

    TranscriptionEngine& engine() const { return *m_engine; }

    // Copies the file into media/<ID>/original.<ext> (extension as spelled), reads its duration
    // and stores a new Recording with status imported, which the future returns. The copy is
    // made in the bundle's staging folder, renamed to media/<ID> once the row is stored. If a
    // step fails, the copy and its row are removed again; the source is untouched.
    QFuture<Recording> importRecording(const QUrl& sourceURL, const QProjectBundle& bundle);

    // First transcription: status transcribing, engine run, then the result and status
    // transcribed in one transaction. Ends cancelled on cancellation, failed on any error;
    // transcribed when the store refuses the result because the recording already holds a
    // transcript (KavrinDatabaseError::recordingAlreadyTranscribed), which stays as it was.
    QFuture<void> transcribe(const Recording& recording, const QProjectBundle& bundle, TranscriptionProgress onProgress = {},
                             std::stop_token stopToken = {});

    // Re-transcription: the previous transcript and its codes stay until the new result
    // replaces them in one transaction; any failure or cancellation leaves status transcribed.
    QFuture<void> retranscribe(const Recording& recording, const QProjectBundle& bundle,
                               TranscriptionProgress onProgress = {}, std::stop_token stopToken = {});

    // Deletes the recording with everything that depends on it, then its media folder where it
    // really lies inside the bundle (a link there is unlinked, never followed; a folder that
    // can't be removed is left; the deletion still succeeds).
    void deleteRecording(const Recording& recording, const QProjectBundle& bundle) const;

    // Recordings whose last run never finished (stored status transcribing), in store order.
    QList<Recording> scanForOrphanedRecordings(const QProjectBundle& bundle) const;

private:
    QFuture<void> run(const Recording& recording, const QProjectBundle& bundle, TranscriptionProgress onProgress,
                      std::stop_token stopToken, bool replacing);

    std::shared_ptr<TranscriptionEngine> m_engine;
    struct Workers;
    std::unique_ptr<Workers> m_workers;
};

} // namespace kavrin
