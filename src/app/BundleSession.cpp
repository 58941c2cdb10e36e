/*
 * Adapts a project bundle and its database to the ProjectSession interface, sending data calls to
 * the bundle's database and the import, transcription, deletion and orphan scan of recordings to
 * the shared coordinator, together with the bundle. The opener creates sessions and records each
 * one as a weak pointer in a process-wide registry, keyed by the bundle's resolved location. When
 * it opens a project, it first checks whether a running import still holds that bundle while no
 * window's session for that place is alive; if so, it reuses the import's bundle instead of
 * opening the file anew.
 */
#include "BundleSession.h"

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/data/SampleProjectSeeder.h>
#include <kavrin/engine/TranscriptionCoordinator.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

namespace kavrin {

namespace {

class BundleSession final : public ProjectSession {
public:
    BundleSession(QProjectBundle bundle, std::shared_ptr<TranscriptionCoordinator> coordinator)
        : m_bundle(std::move(bundle)), m_coordinator(std::move(coordinator))
    {
    }

    QString rootPath() const override { return m_bundle.rootPath(); }
    std::optional<Project> fetchProject() override { return db().fetchProject(); }
    void saveProject(const Project& project) override { db().saveProject(project); }
    QList<Recording> fetchAllRecordings() override { return db().fetchAllRecordings(); }
    std::optional<Recording> fetchRecording(const QUuid& id) override { return db().fetchRecording(id); }
    void updateRecording(const Recording& recording) override { db().updateRecording(recording); }
    bool hasTranscript(const QUuid& recordingId) override { return db().hasTranscript(recordingId); }
    QList<Code> fetchAllCodes() override { return db().fetchAllCodes(); }
    void insertCode(const Code& code) override { db().insertCode(code); }
    void updateCode(const Code& code) override { db().updateCode(code); }
    bool deleteCode(const QUuid& id) override { return db().deleteCode(id); }
    QList<Segment> fetchAllSegments() override { return db().fetchAllSegments(); }
    void seedSampleProject() override { SampleProjectSeeder().seed(db()); }
    KavrinDatabase database() const override { return db(); }

    QFuture<Recording> importRecording(const QUrl& sourceURL) override
    {
        return m_coordinator->importRecording(sourceURL, m_bundle);
    }

    QFuture<void> transcribe(const Recording& recording, bool isRetranscribe, TranscriptionProgress onProgress,
                             std::stop_token stopToken) override
    {
        if (isRetranscribe)
            return m_coordinator->retranscribe(recording, m_bundle, std::move(onProgress), std::move(stopToken));
        return m_coordinator->transcribe(recording, m_bundle, std::move(onProgress), std::move(stopToken));
    }

    void deleteRecording(const Recording& recording) override { m_coordinator->deleteRecording(recording, m_bundle); }

    QList<Recording> scanForOrphanedRecordings() override { return m_coordinator->scanForOrphanedRecordings(m_bundle); }

private:
    // Every data call of the session goes through the database of the bundle it holds by value.
    const KavrinDatabase& db() const { return m_bundle.database(); }
    QProjectBundle m_bundle;
    std::shared_ptr<TranscriptionCoordinator> m_coordinator;
};

// The registry key for a bundle, so that relative or symlinked spellings of one bundle meet. The
// canonical path is empty when the path does not exist yet, and then the cleaned absolute path is
// used instead, e.g. "a/../b.kavrin" becomes "/cwd/b.kavrin".
QString placeOf(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// The sessions of this process that are alive, by bundle: a window shows each, or keeps it for
// its runs. Only the GUI thread opens projects.
QHash<QString, std::weak_ptr<ProjectSession>>& liveSessions()
{
    // Function-local static, created on first use and not locked, which the GUI-thread rule above
    // relies on.
    static QHash<QString, std::weak_ptr<ProjectSession>> sessions;
    return sessions;
}

class BundleOpener final : public ProjectOpener {
public:
    explicit BundleOpener(std::shared_ptr<TranscriptionCoordinator> coordinator) : m_coordinator(std::move(coordinator)) {}

    std::shared_ptr<ProjectSession> create(const QString& path, const Project& project) override
    {
        return session(QProjectBundle::create(path, project, QStringLiteral(KAVRIN_VERSION)));
    }
    std::shared_ptr<ProjectSession> open(const QString& path) override
    {
        // A project closed while an import into it still runs is held by that import (its copy
        // of the bundle has the lock) and by no window: it is opened again through that copy.
        // One that a window of this process has is refused as the bundle refuses any second opener.
        const auto shown = liveSessions().constFind(placeOf(path));
        if (shown == liveSessions().cend() || shown->expired()) {
            if (std::optional<QProjectBundle> live = QProjectBundle::findOpen(path)) {
                // The import's copy would go on writing to a database file that is gone.
                if (!live->holdsItsDatabaseFile())
                    throw QProjectBundleError::databaseMissingError(live->rootPath());
                // The import's copy of the bundle becomes this session's bundle and is registered
                // under its place again, so a later open finds a live session there.
                return session(std::move(*live));
            }
        }
        // Also reached when a live session already shows the place, so the bundle's own lock
        // refusal applies.
        return session(QProjectBundle::open(path));
    }
    std::shared_ptr<ProjectSession> openTakingOverLock(const QString& path) override
    {
        return session(QProjectBundle::open(path, QProjectBundle::LockTakeover::fromAnotherComputer));
    }

private:
    std::shared_ptr<ProjectSession> session(QProjectBundle bundle)
    {
        // Taken before the bundle is moved into the session, while `bundle` is still valid.
        const QString place = placeOf(bundle.rootPath());
        auto made = std::make_shared<BundleSession>(std::move(bundle), m_coordinator);
        QHash<QString, std::weak_ptr<ProjectSession>>& sessions = liveSessions();
        // Dead entries are pruned on each registration, so the hash does not keep every project
        // ever opened in this run.
        sessions.removeIf([](const auto& entry) { return entry.value().expired(); });
        // Replaces any older entry for the same place with the newer session.
        sessions.insert(place, made);
        return made;
    }

    std::shared_ptr<TranscriptionCoordinator> m_coordinator;
};

} // namespace

std::shared_ptr<ProjectOpener> makeBundleOpener(std::shared_ptr<TranscriptionCoordinator> coordinator)
{
    return std::make_shared<BundleOpener>(std::move(coordinator));
}

} // namespace kavrin
