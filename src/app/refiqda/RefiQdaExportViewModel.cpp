#include "RefiQdaExportViewModel.h"

#include "ProjectSession.h"

#include <kavrin/data/QProjectBundle.h>

#include <QDir>
#include <QLoggingCategory>

namespace kavrin {

namespace {

Q_LOGGING_CATEGORY(refiQdaLog, "kavrin.refiqda")

// The researcher as importing tools show the coder: the account's name, which stays on the
// machine like everything else in the file.
QString researcherName()
{
    const QString account = qEnvironmentVariable("USER");
    return account.isEmpty() ? QStringLiteral("Researcher") : account;
}

} // namespace

RefiQdaExportViewModel::RefiQdaExportViewModel(QObject* parent) : QObject(parent) {}

// The worker holds only the reader, the snapshot and the path; waiting keeps the window from
// closing under a half-written temporary file.
RefiQdaExportViewModel::~RefiQdaExportViewModel() { m_export.waitForFinished(); }

void RefiQdaExportViewModel::apply(const Outcome& outcome)
{
    if (outcome.result) {
        m_recordingsWithoutMedia = outcome.result->recordingsWithoutMedia;
        m_showsMissingMedia = !m_recordingsWithoutMedia.isEmpty();
        emit changed();
    } else {
        fail(outcome.error);
    }
    emit finished();
}

void RefiQdaExportViewModel::setAppState(AppState* state)
{
    if (state == m_appState)
        return;
    m_appState = state;
    const std::shared_ptr<ProjectSession> bundle = state ? state->currentBundle() : nullptr;
    setProject(bundle ? std::optional(bundle->database()) : std::nullopt, bundle ? bundle->rootPath() : QString());
    emit appStateChanged();
}

void RefiQdaExportViewModel::setProject(std::optional<KavrinDatabase> database, const QString& bundlePath)
{
    m_titleReads.setDatabase(database);
    m_reads.setDatabase(std::move(database));
    m_bundlePath = bundlePath;
    m_title.reset();
    emit changed();
}

QString RefiQdaExportViewModel::suggestedName() const
{
    if (m_title && !m_title->isEmpty())
        return *m_title;
    return QDir(m_bundlePath).dirName().section(QLatin1Char('.'), 0, 0);
}

void RefiQdaExportViewModel::prepareExport()
{
    if (isExporting())
        return;
    const bool started = m_titleReads
                             .run(
                                 this,
                                 [](const KavrinDatabase& db, std::stop_token) {
                                     const std::optional<Project> project = db.fetchProject();
                                     return project ? project->title : QString();
                                 },
                                 [this](const ProjectReader::Outcome<QString>& outcome) {
                                     if (outcome.cancelled)
                                         return;
                                     m_title = outcome.error ? std::nullopt : std::optional(outcome.result);
                                     emit changed();
                                     emit readyToExport(suggestedName());
                                 })
                             .isValid();
    if (started)
        emit changed();
    else
        emit readyToExport(suggestedName());
}

RefiQdaSnapshot RefiQdaExportViewModel::snapshot(const KavrinDatabase& database, const QString& bundlePath)
{
    RefiQdaSnapshot snapshot;
    const std::optional<Project> project = database.fetchProject();
    snapshot.projectTitle = project ? project->title : QString();
    snapshot.userName = researcherName();
    snapshot.codes = database.fetchAllCodes();
    snapshot.assignments = database.fetchAllCodeAssignments();
    const QList<Recording> recordings = database.fetchAllRecordings();
    // The bundle holds one project: its id is the one its rows carry.
    if (!recordings.isEmpty())
        snapshot.projectId = recordings.first().projectId;
    else if (!snapshot.codes.isEmpty())
        snapshot.projectId = snapshot.codes.first().projectId;
    else
        snapshot.projectId = QUuid::createUuidV5(QUuid(), snapshot.projectTitle);
    for (const Recording& recording : recordings) {
        RefiQdaRecording entry;
        entry.recording = recording;
        entry.segments = database.fetchSegments(recording.id);
        entry.speakers = database.fetchSpeakers(recording.id);
        if (!recording.originalRelpath.isEmpty()) {
            entry.mediaPath = QProjectBundle::mediaPathIn(bundlePath, recording.originalRelpath);
            entry.mediaRefused = entry.mediaPath.isEmpty();
        }
        snapshot.recordings.append(std::move(entry));
    }
    return snapshot;
}

void RefiQdaExportViewModel::exportTo(const QUrl& file) { exportToPath(file.toLocalFile()); }

void RefiQdaExportViewModel::exportToPath(const QString& path)
{
    if (isExporting())
        return;
    m_exportError.reset();
    m_recordingsWithoutMedia.clear();
    m_showsMissingMedia = false;
    if (!m_reads.hasDatabase()) {
        fail(QStringLiteral("No project is open."));
        emit finished();
        return;
    }
    m_export = m_reads.run(
        this,
        [bundlePath = m_bundlePath, path](const KavrinDatabase& db, std::stop_token) -> Outcome {
            try {
                return {RefiQdaExport::write(snapshot(db, bundlePath), path), {}};
            } catch (const RefiQdaExportError& error) {
                return {std::nullopt, error.description()};
            } catch (...) {
                return {std::nullopt, currentExceptionDescription(std::current_exception())};
            }
        },
        [this](const ProjectReader::Outcome<Outcome>& outcome) {
            apply(outcome.error ? Outcome{std::nullopt, *outcome.error} : outcome.result);
        });
    emit changed();
}

QString RefiQdaExportViewModel::missingMediaMessage(const QStringList& recordings)
{
    if (recordings.isEmpty())
        return {};
    // A long list would push the way forward out of the alert: the first few, then a count.
    constexpr qsizetype shown = 5;
    QStringList names;
    for (const QString& name : recordings.mid(0, shown))
        names.append(QStringLiteral("\u201C%1\u201D").arg(name));
    if (recordings.size() > shown)
        names.append(QStringLiteral("%1 more").arg(recordings.size() - shown));
    const QString last = names.takeLast();
    const QString list = names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    if (recordings.size() == 1)
        return QStringLiteral("The audio or video file of %1 is missing from the project, so its transcript was "
                              "exported without it and won't play in other tools. To include it, put the file "
                              "back in the project and export again.")
            .arg(list);
    return QStringLiteral("The audio or video files of %1 are missing from the project, so their transcripts were "
                          "exported without them and won't play in other tools. To include them, put the files "
                          "back in the project and export again.")
        .arg(list);
}

void RefiQdaExportViewModel::dismissMissingMediaNotice()
{
    if (!m_showsMissingMedia)
        return;
    m_showsMissingMedia = false;
    emit changed();
}

void RefiQdaExportViewModel::fail(const QString& message)
{
    qCInfo(refiQdaLog).noquote() << QStringLiteral("Failed to export REFI-QDA project: ") + message;
    m_exportError = AppAlertError::make(message);
    emit changed();
}

void RefiQdaExportViewModel::dismissExportError()
{
    m_exportError.reset();
    emit changed();
}

} // namespace kavrin
