#pragma once
// What the windows need from an open project: its database, the transcription coordinator
// working on it and the runs under way. The application uses the bundle-backed
// implementation; tests may put doubles behind the same interface.

#include "ProjectRuns.h"

#include <kavrin/data/KavrinDatabase.h>
#include <kavrin/engine/TranscriptionEngine.h>
#include <kavrin/model/Records.h>

#include <QFuture>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kavrin {

class ProjectSession {
public:
    virtual ~ProjectSession() = default;

    virtual QString rootPath() const = 0;

    // Database (synchronous, throwing).
    virtual std::optional<Project> fetchProject() = 0;
    virtual void saveProject(const Project& project) = 0;
    virtual QList<Recording> fetchAllRecordings() = 0;
    virtual std::optional<Recording> fetchRecording(const QUuid& id) = 0;
    virtual void updateRecording(const Recording& recording) = 0;
    // Whether any transcript row (segment, speaker, span) of the recording is stored.
    virtual bool hasTranscript(const QUuid& recordingId) = 0;
    virtual void seedSampleProject() = 0;
    // Codebook and transcript texts (the coding store's calls, unchanged).
    virtual QList<Code> fetchAllCodes() = 0;
    virtual void insertCode(const Code& code) = 0;
    virtual void updateCode(const Code& code) = 0;
    virtual bool deleteCode(const QUuid& id) = 0;
    virtual QList<Segment> fetchAllSegments() = 0;

    // The project's database facade, for the screens that read and edit transcripts and
    // codes (the transcript editor). A handle on the session's one connection.
    virtual KavrinDatabase database() const = 0;

    // Coordinator. Runs report failures through their future (CancellationError once
    // stopToken is stopped); progress may arrive on any thread.
    virtual QFuture<Recording> importRecording(const QUrl& sourceURL) = 0;
    virtual QFuture<void> transcribe(const Recording& recording, bool isRetranscribe, TranscriptionProgress onProgress,
                                     std::stop_token stopToken) = 0;
    virtual void deleteRecording(const Recording& recording) = 0;
    virtual QList<Recording> scanForOrphanedRecordings() = 0;

    // The runs started on this project; they outlive any window showing it.
    ProjectRuns& transcriptionRuns() { return m_runs; }
    const ProjectRuns& transcriptionRuns() const { return m_runs; }

private:
    ProjectRuns m_runs;
};

// Creates and opens projects; one per application run.
class ProjectOpener {
public:
    virtual ~ProjectOpener() = default;
    virtual std::shared_ptr<ProjectSession> create(const QString& path, const Project& project) = 0;
    virtual std::shared_ptr<ProjectSession> open(const QString& path) = 0;
    // Opens after the user confirmed that the lock another computer left on the project is
    // stale: that lock is removed first.
    virtual std::shared_ptr<ProjectSession> openTakingOverLock(const QString& path) = 0;
};

} // namespace kavrin
