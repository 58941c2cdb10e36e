#include "BundleSession.h"

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/data/SampleProjectSeeder.h>
#include <kavrin/model/Error.h>

#include <QDir>
#include <QPromise>

namespace kavrin {

namespace {

// Until the transcription coordinator is part of the build, importing and transcribing
// fail with this message instead of pretending to work.
QString coordinatorMissing()
{
    return QStringLiteral("This build of Kavrin has no transcription engine yet, so recordings can't be imported or transcribed.");
}

template<class T>
QFuture<T> failedFuture(const QString& message)
{
    QPromise<T> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(Error(message)));
    promise.finish();
    return promise.future();
}

class BundleSession final : public ProjectSession {
public:
    explicit BundleSession(QProjectBundle bundle) : m_bundle(std::move(bundle)) {}

    QString rootPath() const override { return m_bundle.rootPath(); }
    std::optional<Project> fetchProject() override { return db().fetchProject(); }
    void saveProject(const Project& project) override { db().saveProject(project); }
    QList<Recording> fetchAllRecordings() override { return db().fetchAllRecordings(); }
    std::optional<Recording> fetchRecording(const QUuid& id) override { return db().fetchRecording(id); }
    void updateRecording(const Recording& recording) override { db().updateRecording(recording); }
    void seedSampleProject() override { SampleProjectSeeder().seed(db()); }

    QFuture<Recording> importRecording(const QString&) override { return failedFuture<Recording>(coordinatorMissing()); }
    QFuture<void> transcribe(const Recording&, bool, RunProgress) override { return failedFuture<void>(coordinatorMissing()); }

    void deleteRecording(const Recording& recording) override
    {
        db().deleteRecordingCascade(recording.id);
        // The row is gone; a media folder that can't be removed doesn't undo that.
        QDir(m_bundle.mediaDirectory(recording.id)).removeRecursively();
    }

    QList<Recording> scanForOrphanedRecordings() override
    {
        QList<Recording> orphans;
        for (const Recording& r : db().fetchAllRecordings()) {
            if (r.status == RecordingStatus::transcribing)
                orphans.append(r);
        }
        return orphans;
    }

private:
    const KavrinDatabase& db() const { return m_bundle.database(); }
    QProjectBundle m_bundle;
};

class BundleOpener final : public ProjectOpener {
public:
    std::shared_ptr<ProjectSession> create(const QString& path, const Project& project) override
    {
        return std::make_shared<BundleSession>(QProjectBundle::create(path, project, QStringLiteral(KAVRIN_VERSION)));
    }
    std::shared_ptr<ProjectSession> open(const QString& path) override
    {
        return std::make_shared<BundleSession>(QProjectBundle::open(path));
    }
};

} // namespace

std::shared_ptr<ProjectOpener> makeBundleOpener()
{
    return std::make_shared<BundleOpener>();
}

} // namespace kavrin
