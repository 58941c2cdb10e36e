#pragma once
// What the windows need from an open project: its database and the transcription
// coordinator working on it. The application uses the bundle-backed implementation; tests
// may put doubles behind the same interface.

#include <kavrin/data/KavrinDatabase.h>
#include <kavrin/engine/TranscriptionEngine.h>
#include <kavrin/model/Records.h>

#include <QFuture>
#include <QList>
#include <QString>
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
    // The project's database facade for the screens that read and write it directly (code
    // browser, report); none for a session without one.
    virtual std::optional<KavrinDatabase> database() const { return std::nullopt; }

    // Coordinator. Runs report failures through their future (CancellationError once
    // stopToken is stopped); progress may arrive on any thread.
    virtual QFuture<Recording> importRecording(const QString& sourcePath) = 0;
    virtual QFuture<void> transcribe(const Recording& recording, bool isRetranscribe, TranscriptionProgress onProgress,
                                     std::stop_token stopToken) = 0;
    virtual void deleteRecording(const Recording& recording) = 0;
    virtual QList<Recording> scanForOrphanedRecordings() = 0;
};

// Creates and opens projects; one per application run.
class ProjectOpener {
public:
    virtual ~ProjectOpener() = default;
    virtual std::shared_ptr<ProjectSession> create(const QString& path, const Project& project) = 0;
    virtual std::shared_ptr<ProjectSession> open(const QString& path) = 0;
};

} // namespace kavrin
