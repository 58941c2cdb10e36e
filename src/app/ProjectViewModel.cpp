/*
 * Drives one project window. It keeps the recordings fetched from the session's bundle, a list
 * model that shows them to QML with status pills, the sidebar selection, and the transcription
 * runs started from the window. Import and transcription results return on the GUI thread through
 * QFutureWatchers. Progress phases are posted there too and stored in m_activeProgress by
 * recording id, while m_activeTasks holds each run's stop source until finishRun clears both and
 * reloads the list. Rename, delete, re-transcribe and cancel-re-transcription work in two steps: a
 * request stores a pending value, and a confirm or dismiss call consumes it. Nearly every change
 * ends in notify().
 */
#include "ProjectViewModel.h"

#include <kavrin/model/CancellationError.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFutureWatcher>

namespace kavrin {

// ---- RecordingListModel ---------------------------------------------------------------

RecordingListModel::RecordingListModel(ProjectViewModel* owner) : QAbstractListModel(owner), m_owner(owner) {}

int RecordingListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so only the invisible root has children. The model reads the owner's
    // vector live instead of copying it, so it must be reset whenever that vector is replaced.
    return parent.isValid() ? 0 : int(m_owner->m_recordings.size());
}

QVariant RecordingListModel::data(const QModelIndex& index, int role) const
{
    // Rows are checked against the owner's current list, because the model holds no copy of its
    // own.
    if (!index.isValid() || index.row() >= m_owner->m_recordings.size())
        return {};
    const Recording& r = m_owner->m_recordings.at(index.row());
    // The pill comes from the stored status unless an override applies: the live progress of a
    // run, or the interrupted mark of an orphaned recording.
    const PillAppearance pill = pillAppearance(r.status, m_owner->statusOverride(r.id));
    switch (role) {
    case IdRole: return r.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case DisplayNameRole: return r.displayName;
    case PillLabelRole: return pill.label;
    case PillTintRole: return pill.tint;
    case PillSpinnerRole: return pill.spinner;
    // This follows m_activeProgress, which is filled when a run starts and emptied in finishRun.
    // It is therefore true from launch until the run's future has finished.
    case HasRunRole: return m_owner->m_activeProgress.contains(r.id);
    // This is true only for the selected recording row. The codebook, browse and privacy
    // selections mark no row.
    case IsSelectedRole:
        return m_owner->m_selection && m_owner->m_selection->kind == ProjectViewModel::SelectionKind::recording
               && m_owner->m_selection->recordingId == r.id;
    default: return {};
    }
}

QHash<int, QByteArray> RecordingListModel::roleNames() const
{
    // QML delegates bind to these names. DisplayRole has no name here and returns the same value
    // as displayName.
    return {{IdRole, "recordingId"},       {DisplayNameRole, "displayName"}, {PillLabelRole, "pillLabel"},
            {PillTintRole, "pillTint"},    {PillSpinnerRole, "pillSpinner"}, {HasRunRole, "hasRun"},
            {IsSelectedRole, "isSelected"}};
}

void RecordingListModel::reset()
{
    // An empty reset pair is enough because rowCount and data read the owner's list live. Views
    // drop their rows and query them again.
    beginResetModel();
    endResetModel();
}

void RecordingListModel::refreshSelection()
{
    // Selection can move between any two rows, or off the list, so the whole range is signalled
    // for IsSelectedRole alone. On an empty list index(-1) would be invalid, which is why the
    // guard is needed.
    if (!m_owner->m_recordings.isEmpty())
        emit dataChanged(index(0), index(int(m_owner->m_recordings.size()) - 1), {IsSelectedRole});
}

void RecordingListModel::refreshRow(const QUuid& id)
{
    // The whole list is scanned and each matching row is signalled with all roles, because
    // progress changes the label, tint, spinner and HasRun together.
    for (int i = 0; i < m_owner->m_recordings.size(); ++i) {
        if (m_owner->m_recordings.at(i).id == id)
            emit dataChanged(index(i), index(i));
    }
}

// ---- ProjectViewModel -----------------------------------------------------------------

ProjectViewModel::ProjectViewModel(QObject* parent) : QObject(parent), m_model(new RecordingListModel(this)) {}

ProjectViewModel::~ProjectViewModel()
{
    // Runs of a closed window stop; their results would be shown to no one.
    stopAllRuns();
}

void ProjectViewModel::stopAllRuns()
{
    // This only requests stops. Each entry stays in m_activeTasks until its run's future finishes
    // and finishRun removes it.
    for (std::stop_source& stop : m_activeTasks)
        stop.request_stop();
}

void ProjectViewModel::setAppState(AppState* state)
{
    // Setting the same state again does nothing, so the bundle is not read again and
    // appStateChanged is not emitted.
    if (state == m_appState)
        return;
    m_appState = state;
    // The window shows the bundle that was open when it was made.
    m_bundle = state ? state->currentBundle() : nullptr;
    emit appStateChanged();
}

// This is empty while no bundle is attached.
QString ProjectViewModel::projectPath() const { return m_bundle ? m_bundle->rootPath() : QString(); }

void ProjectViewModel::notify() { emit changed(); }

void ProjectViewModel::setLoadError(const QString& message)
{
    // A new error replaces any earlier one, so only the latest is shown.
    m_loadError = AppAlertError::make(message);
    notify();
}

void ProjectViewModel::setSelection(std::optional<Selection> selection)
{
    // Equal selections return early, so repeated clicks do not trigger another IsSelected refresh
    // or changed().
    if (selection == m_selection)
        return;
    m_selection = selection;
    m_model->refreshSelection();
    notify();
}

std::optional<Recording> ProjectViewModel::recording(const QUuid& id) const
{
    // This searches the list as last loaded, not the database, and returns a copy of the match.
    for (const Recording& r : m_recordings) {
        if (r.id == id)
            return r;
    }
    return std::nullopt;
}

std::optional<Recording> ProjectViewModel::recordingFromText(const QString& id) const
{
    // Malformed text yields the null UUID from QUuid::fromString, so the lookup finds nothing
    // unless a loaded recording carries that id.
    return recording(QUuid::fromString(id));
}

void ProjectViewModel::reloadRecordings()
{
    if (!m_bundle)
        return;
    // A failed fetch changes nothing and shows no error. loadProject does its own fetch so that it
    // can surface the failure.
    try {
        m_recordings = m_bundle->fetchAllRecordings();
        m_model->reset();
        notify();
    } catch (...) {
        // The list stays as it was.
    }
}

void ProjectViewModel::loadProject()
{
    if (!m_bundle)
        return;
    // The three reads fail independently. A failed title read is silent. A failed recording read
    // raises the load error and skips the orphan scan. A failed scan keeps the previous orphan
    // set.
    try {
        if (const auto project = m_bundle->fetchProject())
            m_projectTitle = project->title;
    } catch (...) {
        // The title stays.
    }
    try {
        m_recordings = m_bundle->fetchAllRecordings();
    } catch (...) {
        // The model is reset even on failure, so views read again the list, which keeps its
        // previous contents.
        m_model->reset();
        setLoadError(currentExceptionDescription(std::current_exception()));
        return;
    }
    // The list is reset before the orphan scan so the rows appear even if the scan throws. The
    // reset after the scan then turns orphaned rows' pills to interrupted.
    m_model->reset();
    try {
        const QList<Recording> orphans = m_bundle->scanForOrphanedRecordings();
        // The set is cleared only after the scan succeeded, so a failed scan keeps the old
        // interrupted marks.
        m_orphanedIDs.clear();
        for (const Recording& r : orphans)
            m_orphanedIDs.insert(r.id);
        m_model->reset();
    } catch (...) {
    }
    notify();
}

void ProjectViewModel::importAndTranscribeUrl(const QUrl& url)
{
    // A local file URL becomes a filesystem path. Any other URL is passed on as its full text.
    importAndTranscribe(url.isLocalFile() ? url.toLocalFile() : url.toString());
}

void ProjectViewModel::importAndTranscribe(const QString& sourcePath)
{
    if (!m_bundle)
        return;
    QFuture<Recording> future;
    // If importRecording throws synchronously, this is reported like a failed import and nothing
    // is added.
    try {
        future = m_bundle->importRecording(sourcePath);
    } catch (...) {
        setLoadError(currentExceptionDescription(std::current_exception()));
        return;
    }
    // The watcher is a child of the view model and its connection uses this as context. If the
    // view model is destroyed first, the imported recording is neither listed nor transcribed
    // here.
    auto* watcher = new QFutureWatcher<Recording>(this);
    connect(watcher, &QFutureWatcher<Recording>::finished, this, [this, watcher] {
        // deleteLater is used because the watcher is still inside its finished emission.
        watcher->deleteLater();
        Recording imported;
        try {
            // result() rethrows an exception stored in the future, which the catch below reports.
            imported = watcher->future().result();
        } catch (...) {
            setLoadError(currentExceptionDescription(std::current_exception()));
            return;
        }
        // The recording is appended locally instead of reloaded. The selection is set directly
        // without setSelection's notify, because runTranscription notifies right after.
        m_recordings.append(imported);
        m_model->reset();
        m_selection = Selection{SelectionKind::recording, imported.id};
        m_model->refreshSelection();
        runTranscription(imported, false);
    });
    watcher->setFuture(future);
}

void ProjectViewModel::runTranscription(const Recording& recording, bool isRetranscribe)
{
    if (!m_bundle)
        return;
    const QUuid id = recording.id;
    // The orphan mark is dropped and the progress inserted before the row refresh, so the pill
    // goes straight from interrupted to the starting progress.
    m_orphanedIDs.remove(id);
    // This provisional progress is shown until the first phase arrives.
    m_activeProgress.insert(id, StatusOverride::progress(QStringLiteral("Starting…")));
    if (isRetranscribe)
        m_retranscribingIDs.insert(id);

    // Progress may come from any thread; each phase is applied on the GUI thread in the
    // order it arrived. A run can outlive its window until it notices its stop, so the
    // callback checks the window is still there.
    QPointer<ProjectViewModel> guard(this);
    TranscriptionProgress onProgress = [guard, id](const TranscriptionPhase& phase) {
        // The phase is converted on the reporting thread, so the queued call captures only the
        // resulting override value.
        const StatusOverride progress = phaseOverride(phase);
        // The application object puts the call on the GUI thread. Once there, the guard skips the
        // update if the view model is gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, id, progress] {
                if (guard)
                    guard->applyPhase(id, progress);
            },
            Qt::QueuedConnection);
    };

    // Each run gets its own stop source, stored in m_activeTasks. Copies share the same stop
    // state, so request_stop on the stored copy reaches the token handed to the session.
    std::stop_source stop;
    QFuture<void> future;
    try {
        future = m_bundle->transcribe(recording, isRetranscribe, std::move(onProgress), stop.get_token());
    } catch (...) {
        // Treated like a run that failed at once.
        QPromise<void> failed;
        // Calling start, setException and finish gives an already finished future that holds the
        // exception. finishRun then reports it like any other failure.
        failed.start();
        failed.setException(std::current_exception());
        failed.finish();
        future = failed.future();
    }
    // The entry is recorded even for a run that failed at once, and finishRun removes it.
    m_activeTasks.insert(id, stop);
    m_model->refreshRow(id);
    notify();

    // The finished signal is delivered on the GUI thread, and it is also emitted for a future that
    // had already finished when setFuture was called.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, id] {
        watcher->deleteLater();
        finishRun(id, watcher->future());
    });
    watcher->setFuture(future);
}

void ProjectViewModel::applyPhase(const QUuid& id, const StatusOverride& progress)
{
    // A phase that arrives after its run ended must not bring the progress back.
    if (!m_activeTasks.contains(id))
        return;
    // Each phase replaces the recording's whole override, so its text, detail and fraction all
    // come from the latest phase.
    m_activeProgress.insert(id, progress);
    m_model->refreshRow(id);
    notify();
}

void ProjectViewModel::finishRun(const QUuid& id, const QFuture<void>& future)
{
    // A stored exception also marks a future cancelled, so the exception is looked at first.
    try {
        // On a finished future this returns at once or rethrows the stored exception, which sorts
        // the run into success, cancellation or failure.
        QFuture<void>(future).waitForFinished();
    } catch (const CancellationError&) {
        // Cancellation is never shown.
    } catch (...) {
        // The error is assigned directly because cleanup follows and a single notify below covers
        // both.
        m_loadError = AppAlertError::make(currentExceptionDescription(std::current_exception()));
    }
    // All per-run state is removed. This includes a pending prompt to cancel this
    // re-transcription, which would otherwise ask about a run that is over.
    m_activeProgress.remove(id);
    m_activeTasks.remove(id);
    m_retranscribingIDs.remove(id);
    if (m_pendingCancelRetranscribe && m_pendingCancelRetranscribe->id == id)
        m_pendingCancelRetranscribe.reset();
    // The reload picks up the status the run stored. The extra reset covers a failed reload, which
    // resets nothing, so rows still drop their progress pills.
    reloadRecordings();
    m_model->reset();
    notify();
    // The id is sent without braces, the same form the list model's recordingId role uses.
    emit runFinished(id.toString(QUuid::WithoutBraces));
}

void ProjectViewModel::cancelTranscription(const Recording& recording)
{
    // A re-transcription is not stopped at once. Storing the pending recording opens a
    // confirmation, and only confirmCancelRetranscribe requests the stop.
    if (m_retranscribingIDs.contains(recording.id)) {
        m_pendingCancelRetranscribe = recording;
        notify();
        return;
    }
    // This is only a stop request; the run's state is cleared when its future finishes. An id with
    // no run is ignored.
    if (auto it = m_activeTasks.find(recording.id); it != m_activeTasks.end())
        it->request_stop();
}

std::optional<StatusOverride> ProjectViewModel::statusOverride(const QUuid& id) const
{
    // Live progress takes priority over the interrupted mark. runTranscription also removes that
    // mark when a run starts.
    if (auto it = m_activeProgress.constFind(id); it != m_activeProgress.cend())
        return *it;
    if (m_orphanedIDs.contains(id))
        return StatusOverride::interrupted();
    return std::nullopt;
}

void ProjectViewModel::saveRecordingRename()
{
    if (!m_renamingRecording)
        return;
    const QString name = m_renameRecordingText.trimmed();
    // A name that is empty after trimming or unchanged, or a missing bundle, is dropped silently,
    // and the rename is still closed below.
    if (!name.isEmpty() && name != m_renamingRecording->displayName && m_bundle) {
        try {
            // The stored row is fetched and only its name and timestamp change, so no field is
            // overwritten from the cached copy. A recording that is no longer stored is skipped
            // without an error.
            if (auto fresh = m_bundle->fetchRecording(m_renamingRecording->id)) {
                fresh->displayName = name;
                fresh->updatedAt = QDateTime::currentDateTimeUtc();
                m_bundle->updateRecording(*fresh);
                reloadRecordings();
            }
        } catch (...) {
            m_loadError = AppAlertError::make(currentExceptionDescription(std::current_exception()));
        }
    }
    // The rename closes even when saving failed, and the error alert shows instead.
    m_renamingRecording.reset();
    notify();
}

void ProjectViewModel::saveProjectRename()
{
    // The title is trimmed, so "  Pilot  " is saved as "Pilot". The editing flag is cleared first,
    // so every path below ends the rename.
    const QString title = m_renameProjectText.trimmed();
    m_isRenamingProject = false;
    if (title.isEmpty() || title == m_projectTitle || !m_bundle) {
        notify();
        return;
    }
    try {
        // This fallback is used when no project row is stored and holds only the title. Otherwise
        // the stored row keeps its other fields.
        Project project{title, QString(), {}};
        if (auto stored = m_bundle->fetchProject()) {
            project = *stored;
            project.title = title;
        }
        m_bundle->saveProject(project);
        m_projectTitle = title;
    } catch (...) {
        m_loadError = AppAlertError::make(currentExceptionDescription(std::current_exception()));
    }
    notify();
}

void ProjectViewModel::deleteRecording(const Recording& recording)
{
    if (!m_bundle)
        return;
    try {
        // The session deletes first, and local state changes only after it succeeds.
        m_bundle->deleteRecording(recording);
    } catch (...) {
        setLoadError(currentExceptionDescription(std::current_exception()));
        return;
    }
    // The selection is cleared if it pointed at this recording, so the detail pane falls back to
    // the welcome or select view.
    if (m_selection && m_selection->kind == SelectionKind::recording && m_selection->recordingId == recording.id)
        m_selection.reset();
    m_orphanedIDs.remove(recording.id);
    reloadRecordings();
    notify();
}

void ProjectViewModel::seedSampleProject()
{
    if (!m_bundle)
        return;
    try {
        m_bundle->seedSampleProject();
    } catch (...) {
        setLoadError(currentExceptionDescription(std::current_exception()));
        return;
    }
    // Only the list is reloaded; the title and orphan marks stay as they were.
    reloadRecordings();
}

// ---- QML entry points -----------------------------------------------------------------

void ProjectViewModel::selectRecording(const QString& id)
{
    // Any text is accepted. An unparsable id selects the null UUID, and the detail pane then
    // usually reports recordingNotFound.
    setSelection(Selection{SelectionKind::recording, QUuid::fromString(id)});
}

void ProjectViewModel::selectItem(const QString& kind)
{
    // Unknown kinds are ignored and leave the selection unchanged.
    if (kind == QLatin1String("codebook"))
        setSelection(Selection{SelectionKind::codebook, {}});
    else if (kind == QLatin1String("browseByCode"))
        setSelection(Selection{SelectionKind::browseByCode, {}});
    else if (kind == QLatin1String("privacyDashboard"))
        setSelection(Selection{SelectionKind::privacyDashboard, {}});
}

void ProjectViewModel::retry(const QString& id)
{
    const auto r = recordingFromText(id);
    if (!r || !m_bundle)
        return;
    // A recording that still holds a transcript is one whose re-transcription was interrupted:
    // it is retried as a re-transcription, which replaces that transcript only when the new
    // one is complete (a first run would put a second transcript beside it).
    bool replacing = false;
    try {
        // If this check throws, no run starts and the error is shown.
        replacing = m_bundle->hasTranscript(r->id);
    } catch (...) {
        setLoadError(currentExceptionDescription(std::current_exception()));
        return;
    }
    runTranscription(*r, replacing);
}

void ProjectViewModel::cancel(const QString& id)
{
    if (auto r = recordingFromText(id))
        cancelTranscription(*r);
}

// A run counts as active from runTranscription until finishRun, because both insert into and
// remove from m_activeProgress.
bool ProjectViewModel::isRunActive(const QString& id) const { return m_activeProgress.contains(QUuid::fromString(id)); }

void ProjectViewModel::requestRename(const QString& id)
{
    auto r = recordingFromText(id);
    // Rename and delete are refused while a run is active on the recording. Re-transcription is
    // not checked here.
    if (!r || isRunActive(id))
        return;
    m_renameRecordingText = r->displayName;
    // This is the cached copy. saveRecordingRename fetches the row again before writing.
    m_renamingRecording = r;
    notify();
}

void ProjectViewModel::requestDelete(const QString& id)
{
    auto r = recordingFromText(id);
    if (!r || isRunActive(id))
        return;
    m_pendingDeleteRecording = r;
    notify();
}

void ProjectViewModel::requestRetranscribe(const QString& id)
{
    if (auto r = recordingFromText(id)) {
        m_pendingRetranscribe = r;
        notify();
    }
}

void ProjectViewModel::confirmRetranscribe()
{
    // std::exchange clears the pending value before the run starts, so a second confirm does
    // nothing.
    if (auto r = std::exchange(m_pendingRetranscribe, std::nullopt))
        runTranscription(*r, true);
    notify();
}

void ProjectViewModel::dismissRetranscribe()
{
    m_pendingRetranscribe.reset();
    notify();
}

void ProjectViewModel::confirmDelete()
{
    if (auto r = std::exchange(m_pendingDeleteRecording, std::nullopt))
        deleteRecording(*r);
    notify();
}

void ProjectViewModel::dismissDelete()
{
    m_pendingDeleteRecording.reset();
    notify();
}

void ProjectViewModel::confirmCancelRetranscribe()
{
    // If the run has already finished, finishRun cleared the pending value, so nothing is stopped.
    // A missing task is also skipped.
    if (auto r = std::exchange(m_pendingCancelRetranscribe, std::nullopt)) {
        if (auto it = m_activeTasks.find(r->id); it != m_activeTasks.end())
            it->request_stop();
    }
    notify();
}

void ProjectViewModel::keepGoing()
{
    // The re-transcription keeps running; only the prompt is removed.
    m_pendingCancelRetranscribe.reset();
    notify();
}

void ProjectViewModel::cancelRecordingRename()
{
    m_renamingRecording.reset();
    notify();
}

void ProjectViewModel::beginProjectRename()
{
    m_renameProjectText = m_projectTitle;
    m_isRenamingProject = true;
    notify();
}

void ProjectViewModel::cancelProjectRename()
{
    m_isRenamingProject = false;
    notify();
}

void ProjectViewModel::dismissLoadError()
{
    m_loadError.reset();
    notify();
}

void ProjectViewModel::closeProject()
{
    // Runs are asked to stop before the project closes. Their watchers still call finishRun for as
    // long as this object exists.
    stopAllRuns();
    if (m_appState)
        m_appState->closeProject();
}

void ProjectViewModel::setRenameRecordingText(const QString& text)
{
    if (text == m_renameRecordingText)
        return;
    m_renameRecordingText = text;
    notify();
}

void ProjectViewModel::setRenameProjectText(const QString& text)
{
    if (text == m_renameProjectText)
        return;
    m_renameProjectText = text;
    notify();
}

void ProjectViewModel::setShowingMethodologyReport(bool showing)
{
    if (showing == m_isShowingMethodologyReport)
        return;
    m_isShowingMethodologyReport = showing;
    notify();
}

void ProjectViewModel::setPendingScrollSegmentId(const QString& segmentId)
{
    // This emits its own signal rather than changed().
    if (segmentId == m_pendingScrollSegmentId)
        return;
    m_pendingScrollSegmentId = segmentId;
    emit pendingScrollSegmentIdChanged();
}

void ProjectViewModel::openInTranscript(const QString& recordingId, const QString& segmentId)
{
    // The segment first, so the editor that appears for the selection finds it pending.
    setPendingScrollSegmentId(segmentId);
    selectRecording(recordingId);
}

// ---- Read-outs ------------------------------------------------------------------------

QString ProjectViewModel::selectionKind() const
{
    // These text names are for QML. The trailing return is reached only for an enum value not
    // listed in the switch.
    if (!m_selection)
        return QStringLiteral("none");
    switch (m_selection->kind) {
    case SelectionKind::recording: return QStringLiteral("recording");
    case SelectionKind::codebook: return QStringLiteral("codebook");
    case SelectionKind::browseByCode: return QStringLiteral("browseByCode");
    case SelectionKind::privacyDashboard: return QStringLiteral("privacyDashboard");
    }
    return QStringLiteral("none");
}

QString ProjectViewModel::selectedRecordingId() const
{
    if (m_selection && m_selection->kind == SelectionKind::recording)
        return m_selection->recordingId.toString(QUuid::WithoutBraces);
    return {};
}

QString ProjectViewModel::detailPane() const
{
    // With nothing selected, the pane depends on whether any recording exists.
    if (!m_selection)
        return m_recordings.isEmpty() ? QStringLiteral("welcomeGuide") : QStringLiteral("selectRecording");
    switch (m_selection->kind) {
    case SelectionKind::recording: {
        const auto r = recording(m_selection->recordingId);
        if (!r)
            return QStringLiteral("recordingNotFound");
        // A re-transcription in progress shows the processing view even though the stored status
        // is already transcribed.
        if (r->status == RecordingStatus::transcribed && !m_activeProgress.contains(r->id))
            return QStringLiteral("transcriptEditor");
        return QStringLiteral("processing");
    }
    case SelectionKind::codebook: return QStringLiteral("codebook");
    case SelectionKind::browseByCode: return QStringLiteral("browseByCode");
    case SelectionKind::privacyDashboard: return QStringLiteral("privacyDashboard");
    }
    return QStringLiteral("welcomeGuide");
}

QVariantMap ProjectViewModel::processing() const
{
    QVariantMap map;
    // The map is empty when no recording is selected or the recording is missing, so QML gets no
    // mode.
    if (!m_selection || m_selection->kind != SelectionKind::recording)
        return map;
    const auto r = recording(m_selection->recordingId);
    if (!r)
        return map;
    const QString name = r->displayName;
    map[QStringLiteral("recordingId")] = r->id.toString(QUuid::WithoutBraces);
    map[QStringLiteral("displayName")] = name;
    const auto override = statusOverride(r->id);
    auto empty = [&](const char* icon, const QString& title, const QString& message, const char* action) {
        map[QStringLiteral("mode")] = QStringLiteral("empty");
        map[QStringLiteral("icon")] = QLatin1String(icon);
        map[QStringLiteral("title")] = title;
        map[QStringLiteral("message")] = message;
        map[QStringLiteral("actionTitle")] = QLatin1String(action);
    };
    // Progress comes first. Any other override, such as the interrupted mark, gets the interrupted
    // text.
    if (override && override->kind == StatusOverride::Kind::progress) {
        map[QStringLiteral("mode")] = QStringLiteral("progress");
        map[QStringLiteral("text")] = override->text;
        map[QStringLiteral("detail")] = override->detail.value_or(QString());
        map[QStringLiteral("hasFraction")] = override->fraction.has_value();
        // The fraction is 0.0 when absent, and hasFraction tells QML whether that value is
        // meaningful.
        map[QStringLiteral("fraction")] = override->fraction.value_or(0.0);
    } else if (override) {
        empty("exclamationmark.triangle", QStringLiteral("Interrupted"),
              name + QStringLiteral(" didn't finish last time — Kavrin quit or crashed mid-run. Nothing was lost; retry to start again from the top."),
              "Retry Transcription");
    } else {
        // Without an override, the stored status picks the text. Every status except failed and
        // cancelled gets the not-transcribed message and the Start action.
        switch (r->status) {
        case RecordingStatus::failed:
            empty("xmark.octagon", QStringLiteral("Transcription Failed"),
                  name + QStringLiteral(" couldn't be transcribed. Retry, or check the audio file if it keeps failing."),
                  "Retry Transcription");
            break;
        case RecordingStatus::cancelled:
            empty("slash.circle", QStringLiteral("Transcription Cancelled"),
                  name + QStringLiteral("'s transcription was cancelled."), "Retry Transcription");
            break;
        default:
            empty("hourglass", QStringLiteral("Not Transcribed Yet"), name + QStringLiteral(" hasn't been transcribed yet."),
                  "Start Transcription");
            break;
        }
    }
    return map;
}

} // namespace kavrin
