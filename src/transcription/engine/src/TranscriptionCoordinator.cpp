#include <kavrin/engine/TranscriptionCoordinator.h>

#include <kavrin/audio/AudioDecoder.h>
#include <kavrin/model/CancellationError.h>
#include <kavrin/model/Error.h>
#include <kavrin/model/Uuid.h>

#include "EngineLog.h"
#include "Workers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

namespace kavrin {

TranscriptionCoordinatorError::TranscriptionCoordinatorError(Kind kind, const QUrl& sourceURL, const QString& description)
    : Error(description), m_kind(kind), m_sourceURL(sourceURL)
{
}

TranscriptionCoordinatorError TranscriptionCoordinatorError::sourceFileHasNoExtension(const QUrl& sourceURL)
{
    return TranscriptionCoordinatorError(
        Kind::sourceFileHasNoExtension, sourceURL,
        sourceURL.fileName() + QStringLiteral(" has no file extension, so Kavrin doesn't know what kind of media it is."));
}

const QStringList TranscriptionCoordinator::videoExtensions{QStringLiteral("mp4"), QStringLiteral("mov"),
                                                            QStringLiteral("m4v")};

struct TranscriptionCoordinator::Workers {
    QThreadPool pool;
};

namespace {

QString sourcePath(const QUrl& sourceURL) { return sourceURL.isLocalFile() ? sourceURL.toLocalFile() : sourceURL.path(); }

// The text after the last full stop of the file name; a name that starts with its only full
// stop (".m4a") or ends with one has none.
QString pathExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : fileName.mid(dot + 1);
}

QString mediaPathInside(const QProjectBundle& bundle, const QString& relativePath)
{
    const QString path = bundle.mediaPath(relativePath);
    if (path.isEmpty())
        throw Error(QStringLiteral("The recording's media path %1 points outside the project, so Kavrin won't read it.")
                        .arg(relativePath));
    return path;
}

// What the exception being handled says, for the log.
QString handledError()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return errorDescription(e);
    } catch (...) {
        return QStringLiteral("an unknown error");
    }
}

void writeStatusIgnoringErrors(const QProjectBundle& bundle, const QUuid& id, RecordingStatus status)
{
    try {
        bundle.database().updateRecordingStatus(id, status);
    } catch (...) {
        // The run's own error is the one the caller needs to see; this one goes to the log.
        qCWarning(lcEngine).noquote() << "Status of recording" << uuidText(id) << "not stored:" << handledError();
    }
}

} // namespace

TranscriptionCoordinator::TranscriptionCoordinator(std::shared_ptr<TranscriptionEngine> engine)
    : m_engine(std::move(engine)), m_workers(std::make_unique<Workers>())
{
    // Runs spend their time waiting for the engine; imports copy files. Neither should queue
    // behind the other.
    m_workers->pool.setMaxThreadCount(16);
    m_workers->pool.setExpiryTimeout(30000);
}

TranscriptionCoordinator::~TranscriptionCoordinator() { m_workers->pool.waitForDone(); }

QFuture<Recording> TranscriptionCoordinator::importRecording(const QUrl& sourceURL, const QProjectBundle& bundle)
{
    return detail::startOnPool(m_workers->pool, [sourceURL, bundle] {
        const QUuid id = QUuid::createUuid();
        const QString source = sourcePath(sourceURL);
        const QString sourceName = QFileInfo(source).fileName();
        const QString extension = pathExtension(sourceName);
        if (extension.isEmpty())
            throw TranscriptionCoordinatorError::sourceFileHasNoExtension(sourceURL);

        // The copy is made under a staging name that gets the real one once the row is
        // stored: a folder under a real name always has its row, and one left by an import
        // killed on the way is recognisable as such.
        const QString folder = bundle.mediaStagingDirectory(id);
        if (!QDir().mkpath(folder))
            throw Error(QStringLiteral("The media folder %1 could not be created in the project.").arg(folder));
        const QString fileName = QStringLiteral("original.") + extension;
        const QString target = QDir(folder).filePath(fileName);
        QFile sourceFile(source);
        if (!sourceFile.copy(target)) {
            const QString reason = sourceFile.errorString();
            bundle.removeMediaStagingDirectory(id);
            throw Error(QStringLiteral("%1 could not be copied into the project: %2.").arg(sourceName, reason));
        }

        Recording recording;
        try {
            double duration = 0;
            try {
                duration = audio::probeMediaDuration(target);
            } catch (const audio::AudioDecodingError& e) {
                // The decoder names the file it read, the copy inside the bundle; the user
                // knows the file they chose.
                throw audio::AudioDecodingError(e.description().replace(fileName, sourceName));
            }
            audio::checkMediaDuration(duration, sourceName);
            const SourceKind kind = videoExtensions.contains(extension.toLower()) ? SourceKind::video : SourceKind::audio;
            const QDateTime now = QDateTime::currentDateTimeUtc();
            recording = Recording{id,
                                  QUuid::createUuid(),
                                  sourceName.left(sourceName.size() - extension.size() - 1),
                                  QStringLiteral("media/") + uuidText(id) + QLatin1Char('/') + fileName,
                                  duration,
                                  kind,
                                  RecordingStatus::imported,
                                  std::nullopt,
                                  std::nullopt,
                                  now,
                                  now};
            bundle.database().insertRecording(recording);
        } catch (...) {
            // Nothing refers to the copy yet; leaving it would only leak disk space.
            bundle.removeMediaStagingDirectory(id);
            throw;
        }

        if (!bundle.publishMediaDirectory(id)) {
            // The row must not name a folder that is not there. Should taking it back fail
            // too, the staging folder stays: the next opening of the project finishes the rename.
            try {
                bundle.database().deleteRecordingCascade(id);
                bundle.removeMediaStagingDirectory(id);
            } catch (...) {
                // The next opening of the project finishes or removes what is left.
                qCWarning(lcEngine).noquote() << "Import of" << sourceName << "not taken back:" << handledError();
            }
            throw Error(QStringLiteral("%1 could not be moved into place in the project's media folder %2.")
                            .arg(sourceName, bundle.mediaRootPath()));
        }
        return recording;
    });
}

QFuture<void> TranscriptionCoordinator::transcribe(const Recording& recording, const QProjectBundle& bundle,
                                                   TranscriptionProgress onProgress, std::stop_token stopToken)
{
    return run(recording, bundle, std::move(onProgress), std::move(stopToken), false);
}

QFuture<void> TranscriptionCoordinator::retranscribe(const Recording& recording, const QProjectBundle& bundle,
                                                     TranscriptionProgress onProgress, std::stop_token stopToken)
{
    return run(recording, bundle, std::move(onProgress), std::move(stopToken), true);
}

QFuture<void> TranscriptionCoordinator::run(const Recording& recording, const QProjectBundle& bundle,
                                            TranscriptionProgress onProgress, std::stop_token stopToken, bool replacing)
{
    return detail::startOnPool(
        m_workers->pool, [engine = m_engine, id = recording.id, relativePath = recording.originalRelpath, bundle,
                          onProgress = std::move(onProgress), stopToken = std::move(stopToken), replacing] {
            const KavrinDatabase& database = bundle.database();
            database.updateRecordingStatus(id, RecordingStatus::transcribing);
            try {
                const QString mediaPath = mediaPathInside(bundle, relativePath);
                // The count the researcher gave at import or for the last re-transcription.
                const SpeakerCount speakers = database.fetchSpeakerCount(id);
                const TranscriptionPipelineResult result =
                    engine->transcribe(mediaPath, id, onProgress, stopToken, speakers).result();
                if (replacing)
                    database.replaceTranscriptionResult(id, result.segments, result.speakers, result.diarizationSegments);
                else
                    database.commitTranscriptionResult(id, result.segments, result.speakers, result.diarizationSegments);
            } catch (const CancellationError&) {
                writeStatusIgnoringErrors(bundle, id, replacing ? RecordingStatus::transcribed : RecordingStatus::cancelled);
                throw;
            } catch (const KavrinDatabaseError& e) {
                // A first run refused because a transcript is stored already (an interrupted
                // re-transcription retried as a first run): that transcript is complete and stays.
                const bool kept = replacing || e.errorCase() == KavrinDatabaseError::recordingAlreadyTranscribed;
                writeStatusIgnoringErrors(bundle, id, kept ? RecordingStatus::transcribed : RecordingStatus::failed);
                throw;
            } catch (...) {
                writeStatusIgnoringErrors(bundle, id, replacing ? RecordingStatus::transcribed : RecordingStatus::failed);
                throw;
            }
        });
}

void TranscriptionCoordinator::deleteRecording(const Recording& recording, const QProjectBundle& bundle) const
{
    bundle.database().deleteRecordingCascade(recording.id);
    bundle.removeMediaDirectory(recording.id); // a folder that stays is harmless; the rows are gone
}

QList<Recording> TranscriptionCoordinator::scanForOrphanedRecordings(const QProjectBundle& bundle) const
{
    QList<Recording> orphans;
    for (const Recording& recording : bundle.database().fetchAllRecordings()) {
        if (recording.status == RecordingStatus::transcribing)
            orphans.append(recording);
    }
    return orphans;
}

} // namespace kavrin
