/*
 * Runs a REFI-QDA export for QML on two readers. prepareExport reads the project title on one
 * reader, then emits readyToExport with a file name to propose. exportToPath reads a snapshot and
 * writes the file on the other reader. That reader's callback hands the outcome to apply, which
 * keeps either the result or the failure. isExporting is true while either reader is busy, so a
 * second request during either one is dropped. State changes emit changed, and finished follows
 * both the early "no project" failure and each worker outcome.
 */
#include "RefiQdaExportViewModel.h"

#include "AppLog.h"
#include "ProjectSession.h"

#include <kavrin/export/ProjectExportReads.h>

#include <QDir>

namespace kavrin {

namespace {

// Used when no coder name has been stored, and when the snapshot is given an empty or blank user
// name.
const QString defaultCoderName = QStringLiteral("Researcher");

// “A”, “B” and “C”: a long list would push the way forward out of the alert, so the first
// few, then a count.
QString nameList(const QStringList& names)
{
    // Seven names give the five first quoted, then "2 more": “a”, “b”, “c”, “d”, “e” and 2 more.
    constexpr qsizetype shown = 5;
    QStringList quoted;
    for (const QString& name : names.mid(0, shown))
        quoted.append(QStringLiteral("\u201C%1\u201D").arg(name));
    if (names.size() > shown)
        quoted.append(QStringLiteral("%1 more").arg(names.size() - shown));
    // The last entry is joined with "and". A single entry comes back alone, and two give “A” and
    // “B”.
    const QString last = quoted.takeLast();
    return quoted.isEmpty() ? last : quoted.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// "1 code", "2 codes".
QString counted(qsizetype count, const QString& one, const QString& many)
{
    // counted(3, "code", "codes") gives "3 codes", and a count of 1 picks the singular.
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

} // namespace

RefiQdaExportViewModel::RefiQdaExportViewModel(QObject* parent) : QObject(parent) {}

// The worker holds only the reader, the snapshot and the path; waiting keeps the window from
// closing under a half-written temporary file.
RefiQdaExportViewModel::~RefiQdaExportViewModel() { m_export.waitForFinished(); }

// Called on the object's thread from the reader's callback. The left-out notice is switched on
// only when the result says something was left out. A failure goes through fail, which logs it and
// raises the alert. finished is emitted in both cases.
void RefiQdaExportViewModel::apply(const Outcome& outcome)
{
    if (outcome.result) {
        m_result = outcome.result;
        m_showsLeftOut = m_result->leftSomethingOut();
        emit changed();
    } else {
        fail(outcome.error);
    }
    emit finished();
}

// The same state again is ignored. With no state or no open bundle, the project is cleared.
void RefiQdaExportViewModel::setAppState(AppState* state)
{
    if (state == m_appState)
        return;
    m_appState = state;
    const std::shared_ptr<ProjectSession> bundle = state ? state->currentBundle() : nullptr;
    setProject(bundle ? std::optional(bundle->database()) : std::nullopt, bundle ? bundle->rootPath() : QString());
    emit appStateChanged();
}

// The cached title is dropped, so suggestedName falls back to the folder name until prepareExport
// reads the title again.
void RefiQdaExportViewModel::setProject(std::optional<KavrinDatabase> database, const QString& bundlePath)
{
    // The title reader gets a copy first, because the next line moves the database into the export
    // reader.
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
    // A bundle folder "Interviews.kavrin" gives "Interviews": the part of the folder name before
    // its first dot.
    return QDir(m_bundlePath).dirName().section(QLatin1Char('.'), 0, 0);
}

void RefiQdaExportViewModel::prepareExport()
{
    if (isExporting())
        return;
    // When the returned handle is invalid, no read started. readyToExport is then emitted at once
    // with the name derived so far.
    const bool started = m_titleReads
                             .run(
                                 this,
                                 [](const KavrinDatabase& db, std::stop_token) {
                                     const std::optional<Project> project = db.fetchProject();
                                     return project ? project->title : QString();
                                 },
                                 [this](const ProjectReader::Outcome<QString>& outcome) {
                                     // A cancelled read emits nothing, so no save panel is
                                     // offered.
                                     if (outcome.cancelled)
                                         return;
                                     // A failed read, or a project without a title, leaves the
                                     // name to fall back to the bundle folder.
                                     m_title = outcome.error ? std::nullopt : std::optional(outcome.result);
                                     emit changed();
                                     emit readyToExport(suggestedName());
                                 })
                             .isValid();
    // A started read makes isExporting true, so changed lets the sheet show it as busy.
    if (started)
        emit changed();
    else
        emit readyToExport(suggestedName());
}

// When an application state is set, its name wins, and m_coderName is used only without one.
QString RefiQdaExportViewModel::coderName() const
{
    if (m_appState)
        return m_appState->coderName();
    return m_coderName.isEmpty() ? defaultCoderName : m_coderName;
}

void RefiQdaExportViewModel::setCoderName(const QString& name)
{
    // The comparison is on the trimmed name, so re-sending the current name or adding spaces emits
    // nothing. The application state receives the name untrimmed, while the local field keeps it
    // trimmed.
    if (name.trimmed() == coderName())
        return;
    if (m_appState)
        m_appState->setCoderName(name);
    else
        m_coderName = name.trimmed();
    emit changed();
}

RefiQdaSnapshot RefiQdaExportViewModel::snapshot(const KavrinDatabase& database, const QString& bundlePath,
                                                 const QString& userName)
{
    // A blank or whitespace-only name becomes "Researcher"; any other name is passed trimmed.
    return readRefiQdaSnapshot(database, bundlePath, userName.trimmed().isEmpty() ? defaultCoderName : userName.trimmed());
}

void RefiQdaExportViewModel::exportTo(const QUrl& file) { exportToPath(file.toLocalFile()); }

void RefiQdaExportViewModel::exportToPath(const QString& path)
{
    if (isExporting())
        return;
    // Cleared before any check, so an earlier run's alert, result and notice don't stay on screen
    // over this one.
    m_exportError.reset();
    m_result.reset();
    m_showsLeftOut = false;
    // Without a database no worker runs. The failure and finished are both emitted synchronously.
    if (!m_reads.hasDatabase()) {
        fail(QStringLiteral("No project is open."));
        emit finished();
        return;
    }
    // The worker lambda captures the bundle path, target path and coder by value, so it reads no
    // member of this object on the worker thread.
    m_export = m_reads.run(
        this,
        [bundlePath = m_bundlePath, path, coder = coderName()](const KavrinDatabase& db, std::stop_token) -> Outcome {
            // Every exception is turned into an Outcome's error text, so none leaves the worker
            // thread.
            try {
                return {RefiQdaExport::write(snapshot(db, bundlePath, coder), path), {}};
            } catch (const RefiQdaExportError& error) {
                return {std::nullopt, error.description()};
            } catch (...) {
                return {std::nullopt, currentExceptionDescription(std::current_exception())};
            }
        },
        [this](const ProjectReader::Outcome<Outcome>& outcome) {
            // An error reported by the reader itself becomes an Outcome carrying that text;
            // otherwise the worker's own Outcome is applied.
            apply(outcome.error ? Outcome{std::nullopt, *outcome.error} : outcome.result);
        });
    // Emitted after run so isExporting reads true while the worker runs.
    emit changed();
}

QString RefiQdaExportViewModel::missingMediaMessage(const QStringList& recordings)
{
    // An empty list gives an empty message, and one recording gets the singular wording.
    if (recordings.isEmpty())
        return {};
    if (recordings.size() == 1)
        return QStringLiteral("The audio or video file of %1 is missing from the project, so its transcript was "
                              "exported without it and won't play in other tools. To include it, put the file "
                              "back in the project and export again.")
            .arg(nameList(recordings));
    return QStringLiteral("The audio or video files of %1 are missing from the project, so their transcripts were "
                          "exported without them and won't play in other tools. To include them, put the files "
                          "back in the project and export again.")
        .arg(nameList(recordings));
}

QString RefiQdaExportViewModel::leftOutMessage(const RefiQdaExportResult& result)
{
    // Paragraphs come in a fixed order and are joined with blank lines: not transcribed, missing
    // media, linked media, suggestions, then empty selections.
    QStringList paragraphs;
    if (!result.recordingsNotTranscribed.isEmpty())
        paragraphs.append(
            result.recordingsNotTranscribed.size() == 1
                ? QStringLiteral("%1 hasn't been transcribed yet, so it was left out, its audio or video too. "
                                 "Transcribe it and export again to include it.")
                      .arg(nameList(result.recordingsNotTranscribed))
                : QStringLiteral("%1 haven't been transcribed yet, so they were left out, their audio or video too. "
                                 "Transcribe them and export again to include them.")
                      .arg(nameList(result.recordingsNotTranscribed)));
    if (!result.recordingsWithoutMedia.isEmpty())
        paragraphs.append(missingMediaMessage(result.recordingsWithoutMedia));
    if (!result.recordingsWithLinkedMedia.isEmpty())
        paragraphs.append(
            result.recordingsWithLinkedMedia.size() == 1
                ? QStringLiteral("The audio or video file of %1 is larger than the 2 GB an exchange file can carry, "
                                 "so the file links to it where it lies on this computer. Send it along with the "
                                 "exported file.")
                      .arg(nameList(result.recordingsWithLinkedMedia))
                : QStringLiteral("The audio or video files of %1 are larger than the 2 GB an exchange file can carry, "
                                 "so the file links to them where they lie on this computer. Send them along with "
                                 "the exported file.")
                      .arg(nameList(result.recordingsWithLinkedMedia)));
    // With 2 rejected and 1 pending: "2 rejected AI suggestions and 1 AI suggestion still to be
    // decided were left out: …".
    if (result.rejectedSuggestions > 0 || result.pendingSuggestions > 0) {
        QStringList kinds;
        if (result.rejectedSuggestions > 0)
            kinds.append(counted(result.rejectedSuggestions, QStringLiteral("rejected AI suggestion"),
                                 QStringLiteral("rejected AI suggestions")));
        if (result.pendingSuggestions > 0)
            kinds.append(counted(result.pendingSuggestions, QStringLiteral("AI suggestion still to be decided"),
                                 QStringLiteral("AI suggestions still to be decided")));
        // "was" only when the two counts add up to exactly one suggestion.
        const bool one = result.rejectedSuggestions + result.pendingSuggestions == 1;
        paragraphs.append(QStringLiteral("%1 %2 left out: only the codes you accepted are exported.")
                              .arg(kinds.join(QStringLiteral(" and ")), one ? QStringLiteral("was") : QStringLiteral("were")));
    }
    // Three empty selections give "3 codes on segments without text were left out: …".
    if (result.emptySelections > 0)
        paragraphs.append(result.emptySelections == 1
                              ? QStringLiteral("1 code on a segment without text was left out: there is no text to "
                                               "select.")
                              : QStringLiteral("%1 codes on segments without text were left out: there is no text "
                                               "to select.")
                                    .arg(result.emptySelections));
    return paragraphs.join(QStringLiteral("\n\n"));
}

void RefiQdaExportViewModel::dismissLeftOutNotice()
{
    // Returns early when no notice is shown, so no spurious changed is emitted.
    if (!m_showsLeftOut)
        return;
    m_showsLeftOut = false;
    emit changed();
}

// Logs and raises the alert, but leaves emitting finished to its callers.
void RefiQdaExportViewModel::fail(const QString& message)
{
    qCInfo(lcApp).noquote() << QStringLiteral("Failed to export REFI-QDA project: ") + message;
    m_exportError = AppAlertError::make(message);
    emit changed();
}

void RefiQdaExportViewModel::dismissExportError()
{
    m_exportError.reset();
    emit changed();
}

} // namespace kavrin
