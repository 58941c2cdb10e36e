/*
 * Stands in for a project session with member lists that a test fills and inspects, plus a real
 * in-memory database for transcripts and codes. The fail* flags and importError make the matching
 * call throw Error with a fixed message, and writes counts saveProject, updateRecording and
 * seedSampleProject calls. transcribe marks the recording transcribing and stores a Run whose
 * promise stays open until the test calls finish, fail, failWith or stopCancelled. Each of these
 * ends the newest run of that recording, sets its status and finishes the promise. FakeOpener
 * returns the one prepared session from every open call and throws when error is set.
 */
#pragma once
// A project session held in memory, whose runs the test drives by hand: each started run
// waits until the test reports phases and finishes, fails or cancels it.

#include <ProjectSession.h>

#include <kavrin/model/CancellationError.h>
#include <kavrin/model/Error.h>

#include <QDateTime>
#include <QFileInfo>
#include <QPromise>
#include <QSet>
#include <QSharedPointer>

#include <stdexcept>

namespace kavrin::test {

// The media path uses the id in upper case without braces. Duration is fixed at 12.5, and both
// timestamps are the same current UTC time.
inline Recording makeRecording(const QString& name, RecordingStatus status)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QUuid id = QUuid::createUuid();
    return Recording{id,           QUuid::createUuid(),
                     name,         QStringLiteral("media/%1/original.wav").arg(id.toString(QUuid::WithoutBraces).toUpper()),
                     12.5,         SourceKind::audio,
                     status,       std::nullopt,
                     std::nullopt, now,
                     now};
}

class FakeSession : public ProjectSession {
public:
    // One started transcription: the progress callback and stop token are kept so the test can
    // report phases and check cancellation.
    struct Run {
        Recording recording;
        bool isRetranscribe = false;
        TranscriptionProgress onProgress;
        std::stop_token stopToken;
        QSharedPointer<QPromise<void>> promise;
    };

    std::optional<Project> project = Project{QStringLiteral("Field Interviews"), QString(), {}};
    QList<Recording> rows;
    // hasTranscript answers only from this set, not from the database.
    QSet<QUuid> transcripts; // recordings that hold transcript rows
    QList<Run> runs;
    // Counts successful saves, recording updates and sample seeding; failing calls throw before
    // counting.
    int writes = 0;
    bool failFetchAll = false;
    bool failFetchProject = false;
    bool failDelete = false;
    bool failUpdate = false;
    std::optional<QString> importError;
    QList<Code> codes;
    QList<Segment> segments;
    // The transcript and codes live in a real database, held in memory.
    KavrinDatabase db{DatabaseQueue::openInMemory()};

    QString rootPath() const override { return QStringLiteral("/tmp/Field Interviews.qproj"); }

    std::optional<Project> fetchProject() override
    {
        if (failFetchProject)
            throw Error(QStringLiteral("The project row could not be read."));
        return project;
    }
    void saveProject(const Project& p) override
    {
        ++writes;
        project = p;
    }
    QList<Recording> fetchAllRecordings() override
    {
        if (failFetchAll)
            throw Error(QStringLiteral("The database disk image is malformed."));
        return rows;
    }
    std::optional<Recording> fetchRecording(const QUuid& id) override
    {
        for (const Recording& r : rows)
            if (r.id == id)
                return r;
        return std::nullopt;
    }
    void updateRecording(const Recording& recording) override
    {
        if (failUpdate)
            throw Error(QStringLiteral("attempt to write a readonly database"));
        ++writes;
        for (Recording& r : rows)
            if (r.id == recording.id)
                r = recording;
    }
    KavrinDatabase database() const override { return db; }
    bool hasTranscript(const QUuid& recordingId) override { return transcripts.contains(recordingId); }
    // Adds one transcribed recording to rows and counts as a write.
    void seedSampleProject() override
    {
        ++writes;
        rows.append(makeRecording(QStringLiteral("Sample Interview — Remote Work"), RecordingStatus::transcribed));
    }
    QList<Code> fetchAllCodes() override { return codes; }
    void insertCode(const Code& code) override { codes.append(code); }
    void updateCode(const Code& code) override
    {
        for (Code& c : codes)
            if (c.id == code.id)
                c = code;
    }
    // Returns true only if some code with that id was removed.
    bool deleteCode(const QUuid& id) override
    {
        return codes.removeIf([&](const Code& c) { return c.id == id; }) > 0;
    }
    QList<Segment> fetchAllSegments() override { return segments; }
    // The future is finished before it is returned: either it holds the new recording, named from
    // the file's base name, or it holds the error.
    QFuture<Recording> importRecording(const QUrl& sourceURL) override
    {
        QPromise<Recording> promise;
        promise.start();
        if (importError) {
            promise.setException(std::make_exception_ptr(Error(*importError)));
        } else {
            Recording r = makeRecording(QFileInfo(sourceURL.fileName()).completeBaseName(), RecordingStatus::imported);
            rows.append(r);
            promise.addResult(r);
        }
        promise.finish();
        return promise.future();
    }
    // The run stays open until the test ends it. The recording's status turns to transcribing now,
    // so scanForOrphanedRecordings lists it meanwhile.
    QFuture<void> transcribe(const Recording& recording, bool isRetranscribe, TranscriptionProgress onProgress,
                             std::stop_token stopToken) override
    {
        auto promise = QSharedPointer<QPromise<void>>::create();
        promise->start();
        setStatus(recording.id, RecordingStatus::transcribing);
        runs.append(Run{recording, isRetranscribe, std::move(onProgress), std::move(stopToken), promise});
        return promise->future();
    }
    void deleteRecording(const Recording& recording) override
    {
        if (failDelete)
            throw Error(QStringLiteral("database is locked"));
        rows.removeIf([&](const Recording& r) { return r.id == recording.id; });
    }
    // Every recording still marked transcribing counts as orphaned, including those with a run in
    // progress.
    QList<Recording> scanForOrphanedRecordings() override
    {
        QList<Recording> orphans;
        for (const Recording& r : rows)
            if (r.status == RecordingStatus::transcribing)
                orphans.append(r);
        return orphans;
    }

    // Ends the last run of a recording as the coordinator would.
    void finish(const QUuid& id) { end(id, RecordingStatus::transcribed, nullptr); }
    // A failed first run marks the recording failed; the promise holds an Error with this message.
    void fail(const QUuid& id, const QString& message)
    {
        end(id, RecordingStatus::failed, std::make_exception_ptr(Error(message)));
    }
    void failWith(const QUuid& id, std::exception_ptr error) { end(id, RecordingStatus::failed, std::move(error)); }
    // A run whose cancellation reached the engine: it stops with the cancellation error.
    void stopCancelled(const QUuid& id)
    {
        end(id, RecordingStatus::cancelled, std::make_exception_ptr(CancellationError()));
    }
    // Returns the newest run of the recording, or null. The pointer points into runs, so starting
    // another run may move it.
    Run* run(const QUuid& id)
    {
        for (qsizetype i = runs.size() - 1; i >= 0; --i)
            if (runs[i].recording.id == id)
                return &runs[i];
        return nullptr;
    }
    void setStatus(const QUuid& id, RecordingStatus status)
    {
        for (Recording& r : rows)
            if (r.id == id)
                r.status = status;
    }

private:
    // Throws logic_error when the recording has no run. A retranscription always ends as
    // transcribed, whatever the outcome. The exception is set before finish, so waiting code sees
    // the failure.
    void end(const QUuid& id, RecordingStatus firstRunStatus, std::exception_ptr error)
    {
        Run* r = run(id);
        if (!r)
            throw std::logic_error("no run for that recording");
        setStatus(id, r->isRetranscribe ? RecordingStatus::transcribed : firstRunStatus);
        if (error)
            r->promise->setException(error);
        r->promise->finish();
    }
};

// create and open both record the path, and create also records the project, before error is
// checked. So a failing call still shows what was asked.
class FakeOpener : public ProjectOpener {
public:
    // The same session is returned by every call until the test replaces it.
    std::shared_ptr<FakeSession> next = std::make_shared<FakeSession>();
    QString lastPath;
    std::optional<Project> lastProject;
    std::optional<QString> error;

    std::shared_ptr<ProjectSession> create(const QString& path, const Project& project) override
    {
        lastPath = path;
        lastProject = project;
        if (error)
            throw Error(*error);
        return next;
    }
    std::shared_ptr<ProjectSession> open(const QString& path) override
    {
        lastPath = path;
        if (error)
            throw Error(*error);
        return next;
    }
    // Behaves exactly like open; no lock is involved.
    std::shared_ptr<ProjectSession> openTakingOverLock(const QString& path) override { return open(path); }
};

} // namespace kavrin::test
