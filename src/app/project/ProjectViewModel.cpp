/*
 * Backs the project window. It keeps the bundle taken from AppState, a list model of recordings
 * with their live states, the current selection, the set of interrupted runs, model failures from
 * this launch, pending confirmations, rename drafts and one alert. setAppState wires the bundle's
 * runs to showProgress and finishRun. loadProject reads the stored data, and the QML entry points
 * start, cancel, rename or delete recordings, either directly or through a confirmation. Every
 * change ends in notify, and detailPane and processing derive what to show from the selection and
 * the live state at the moment they are read.
 */
#include "ProjectViewModel.h"

#include "AppLog.h"

#include <kavrin/engine/SpeechModels.h>
#include <kavrin/model/CancellationError.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFutureWatcher>

#include <algorithm>

namespace kavrin {

// ---- ProjectViewModel -----------------------------------------------------------------

ProjectViewModel::ProjectViewModel(QObject* parent) : QObject(parent), m_model(new RecordingListModel(this)) {}

// This reaches only a bundle that is already set; a clock given before setAppState is dropped.
void ProjectViewModel::setClock(std::function<double()> clock)
{
    if (m_bundle)
        m_bundle->transcriptionRuns().setClock(std::move(clock));
}

// Runs go on when the window goes: they belong to the project (ProjectRuns).
ProjectViewModel::~ProjectViewModel() = default;

void ProjectViewModel::setAppState(AppState* state)
{
    if (state == m_appState)
        return;
    // The old bundle's runs are disconnected first, so their progress cannot reach this window
    // after a switch.
    if (m_bundle)
        disconnect(&m_bundle->transcriptionRuns(), nullptr, this, nullptr);
    m_appState = state;
    // The window shows the bundle that was open when it was made, with the runs already under
    // way on it (started before the project was closed and opened again).
    m_bundle = state ? state->currentBundle() : nullptr;
    if (m_bundle) {
        // Progress updates and run endings from ProjectRuns arrive here for as long as this bundle
        // is shown.
        connect(&m_bundle->transcriptionRuns(), &ProjectRuns::progressChanged, this, &ProjectViewModel::showProgress);
        connect(&m_bundle->transcriptionRuns(), &ProjectRuns::finished, this, &ProjectViewModel::finishRun);
    }
    emit appStateChanged();
}

QString ProjectViewModel::projectPath() const { return m_bundle ? m_bundle->rootPath() : QString(); }

void ProjectViewModel::notify()
{
    // The editor id is non-empty only while the selected recording shows the transcript editor;
    // its own signal fires only on a real change, while changed always fires.
    const QString editor = detailPane() == DetailPane::TranscriptEditor ? selectedRecordingId() : QString();
    if (editor != m_editorRecordingId) {
        m_editorRecordingId = editor;
        emit editorRecordingIdChanged();
    }
    emit changed();
}

void ProjectViewModel::setPendingScrollSegmentId(std::optional<QUuid> id)
{
    if (id == m_pendingScrollSegmentId)
        return;
    m_pendingScrollSegmentId = id;
    emit pendingScrollSegmentIdChanged();
}

QString ProjectViewModel::pendingScrollSegmentIdText() const
{
    return m_pendingScrollSegmentId ? m_pendingScrollSegmentId->toString(QUuid::WithoutBraces) : QString();
}

void ProjectViewModel::openInTranscript(const QString& recordingId, const QString& segmentId)
{
    const QUuid segment = QUuid::fromString(segmentId);
    // Text that does not parse gives a null UUID, which means there is nothing to scroll to. The
    // pending id is set before selecting, so it can already be read when the selection's change is
    // announced.
    setPendingScrollSegmentId(segment.isNull() ? std::nullopt : std::optional<QUuid>(segment));
    selectRecording(recordingId);
}

void ProjectViewModel::setLoadError(const QString& message)
{
    m_loadError = AppAlertError::make(message);
    m_loadErrorTitle = QStringLiteral("Couldn't Read Project");
    notify();
}

void ProjectViewModel::setSelection(std::optional<Selection> selection)
{
    // An explicit None selection is folded into no selection, so the two compare equal and cause
    // no redundant update.
    if (selection && selection->kind == SelectionKind::None)
        selection.reset();
    if (selection == m_selection)
        return;
    m_selection = selection;
    showSelection();
    notify();
}

std::optional<Recording> ProjectViewModel::recording(const QUuid& id) const { return m_model->recording(id); }

// Pushes the live override and the active-run flag into the list row, so each row reflects the
// runs as they are now.
void ProjectViewModel::showLiveState(const QUuid& id) { m_model->setLiveState(id, {statusOverride(id), hasActiveTask(id)}); }

void ProjectViewModel::showLiveStates()
{
    for (const Recording& r : m_model->recordings())
        showLiveState(r.id);
}

void ProjectViewModel::showSelection()
{
    m_model->setSelectedId(m_selection && m_selection->kind == SelectionKind::Recording
                               ? std::optional<QUuid>(m_selection->recordingId)
                               : std::nullopt);
}

std::optional<Recording> ProjectViewModel::recordingFromText(const QString& id) const
{
    return recording(QUuid::fromString(id));
}

void ProjectViewModel::reloadRecordings()
{
    if (!m_bundle)
        return;
    // A failed reread keeps the old list and raises no alert; only the log records it.
    try {
        m_model->setRecordings(m_bundle->fetchAllRecordings());
        showLiveStates();
        notify();
    } catch (...) {
        // The list stays as it was; what went wrong goes to the log.
        qCWarning(lcApp).noquote() << "Recordings not read again:" << currentExceptionDescription(std::current_exception());
    }
}

void ProjectViewModel::loadProject()
{
    if (!m_bundle)
        return;
    try {
        if (const auto project = m_bundle->fetchProject())
            m_projectTitle = project->title;
    } catch (...) {
        // The title stays; the list read below alerts when the project can't be read.
        qCWarning(lcApp).noquote() << "Project title not read:" << currentExceptionDescription(std::current_exception());
    }
    // If the recordings cannot be read, the alert is raised and the orphan scan is skipped.
    try {
        m_model->setRecordings(m_bundle->fetchAllRecordings());
    } catch (...) {
        setLoadError(currentExceptionDescription(std::current_exception()));
        return;
    }
    try {
        const QList<Recording> orphans = m_bundle->scanForOrphanedRecordings();
        // The set is cleared before it is filled, so each scan replaces the last instead of adding
        // to it.
        m_orphanedIDs.clear();
        // A recording whose run is still going (the project was closed and opened again) is
        // stored as transcribing but was not interrupted.
        for (const Recording& r : orphans) {
            if (!hasActiveTask(r.id))
                m_orphanedIDs.insert(r.id);
        }
    } catch (...) {
        // Without the scan a crashed run shows its stored status instead of "Interrupted";
        // Retry still works from there.
        qCWarning(lcApp).noquote() << "Interrupted runs not looked for:"
                                   << currentExceptionDescription(std::current_exception());
    }
    showLiveStates();
    notify();
}

void ProjectViewModel::importAndTranscribe(const QUrl& sourceURL, int minimumSpeakers, int maximumSpeakers)
{
    // Bounds are normalized before use; the automatic choice is never written to the database.
    const SpeakerCount speakers = SpeakerCount{minimumSpeakers, maximumSpeakers}.normalized();
    if (!m_bundle)
        return;
    QFuture<Recording> future;
    // The import can fail at once, by throwing here, or later, when its result is read below; both
    // end in the same alert.
    try {
        future = m_bundle->importRecording(sourceURL);
    } catch (...) {
        setLoadError(currentExceptionDescription(std::current_exception()));
        return;
    }
    // The watcher is parented to this view model and deletes itself once it has fired.
    auto* watcher = new QFutureWatcher<Recording>(this);
    connect(watcher, &QFutureWatcher<Recording>::finished, this, [this, watcher, speakers] {
        watcher->deleteLater();
        Recording imported;
        try {
            imported = watcher->future().result();
        } catch (...) {
            setLoadError(currentExceptionDescription(std::current_exception()));
            return;
        }
        m_model->append(imported);
        // The selection is set directly without notify; runTranscription notifies once the run has
        // started.
        m_selection = Selection{SelectionKind::Recording, imported.id};
        showSelection();
        if (!speakers.isAutomatic()) {
            try {
                // If the count cannot be saved, no run is started for the new recording.
                m_bundle->database().setSpeakerCount(imported.id, speakers);
            } catch (...) {
                setLoadError(currentExceptionDescription(std::current_exception()));
                return;
            }
        }
        runTranscription(imported, false);
    });
    watcher->setFuture(future);
}

void ProjectViewModel::runTranscription(const Recording& recording, bool isRetranscribe)
{
    if (!m_bundle)
        return;
    // Starting a run clears the stale interrupted state and any earlier model failure, so the pane
    // no longer shows them.
    m_orphanedIDs.remove(recording.id);
    m_modelFailures.remove(recording.id);
    m_bundle->transcriptionRuns().start(*m_bundle, recording, isRetranscribe);
    showLiveState(recording.id);
    notify();
}

void ProjectViewModel::showProgress(const QUuid& id)
{
    showLiveState(id);
    notify();
}

void ProjectViewModel::finishRun(const QUuid& id, const QFuture<void>& future)
{
    // A stored exception also marks a future cancelled, so the exception is looked at first.
    try {
        // Rethrows whatever exception the run stored; a cleanly finished run throws nothing.
        QFuture<void>(future).waitForFinished();
    } catch (const CancellationError&) {
        // Cancellation is never shown.
    } catch (const SpeechModelError& e) {
        // Named for what failed, and kept for the failed pane after the alert is gone.
        m_loadError = AppAlertError::make(e.description());
        m_loadErrorTitle = e.isMissing() ? QStringLiteral("Couldn't Download Speech Model")
                                         : QStringLiteral("Couldn't Load Speech Model");
        // Kept per recording until its next run starts, so the failed pane can still explain the
        // failure after the alert is dismissed.
        m_modelFailures.insert(id, e.description());
    } catch (...) {
        m_loadError = AppAlertError::make(currentExceptionDescription(std::current_exception()));
        m_loadErrorTitle = QStringLiteral("Couldn't Read Project");
    }
    m_orphanedIDs.remove(id);
    // A cancel confirmation for a run that has already ended has nothing left to cancel, so it is
    // dropped.
    if (m_pendingCancelRetranscribe && m_pendingCancelRetranscribe->id == id)
        m_pendingCancelRetranscribe.reset();
    // Reread from storage, so the row picks up the status the run wrote.
    reloadRecordings();
    showLiveState(id);
    notify();
    emit runFinished(id.toString(QUuid::WithoutBraces));
}

void ProjectViewModel::cancelTranscription(const Recording& recording)
{
    // A re-transcription is not cancelled at once: the request waits for confirmCancelRetranscribe
    // or keepGoing. A first run is cancelled immediately.
    if (m_bundle && m_bundle->transcriptionRuns().isRetranscribe(recording.id)) {
        m_pendingCancelRetranscribe = recording;
        notify();
        return;
    }
    if (m_bundle)
        m_bundle->transcriptionRuns().cancel(recording.id);
}

std::optional<StatusOverride> ProjectViewModel::statusOverride(const QUuid& id) const
{
    if (m_bundle) {
        // Live progress wins over the interrupted mark.
        if (auto progress = m_bundle->transcriptionRuns().progress(id))
            return progress;
    }
    if (m_orphanedIDs.contains(id))
        return StatusOverride::interrupted();
    return std::nullopt;
}

void ProjectViewModel::saveRecordingRename()
{
    if (!m_renamingRecording)
        return;
    const QString name = m_renameRecordingText.trimmed();
    if (!name.isEmpty() && name != m_renamingRecording->displayName && m_bundle) {
        try {
            // The stored record is read again, so only the name and timestamp change from what is
            // on disk.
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
    // An empty or unchanged name just closes the editor without writing anything.
    m_renamingRecording.reset();
    notify();
}

void ProjectViewModel::saveProjectRename()
{
    const QString title = m_renameProjectText.trimmed();
    m_isRenamingProject = false;
    if (title.isEmpty() || title == m_projectTitle || !m_bundle) {
        notify();
        return;
    }
    try {
        // When no project is stored yet, one is created holding only the title; otherwise the
        // stored fields are kept.
        Project project{title, QString(), {}};
        if (auto stored = m_bundle->fetchProject()) {
            project = *stored;
            project.title = title;
        }
        m_bundle->saveProject(project);
        // The shown title changes only after the save succeeds.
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
        m_bundle->deleteRecording(recording);
    } catch (...) {
        setLoadError(currentExceptionDescription(std::current_exception()));
        return;
    }
    // Deleting the selected recording clears the selection, so the detail pane does not point at a
    // row that no longer exists.
    if (m_selection && m_selection->kind == SelectionKind::Recording && m_selection->recordingId == recording.id) {
        m_selection.reset();
        showSelection();
    }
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
    reloadRecordings();
}

// ---- QML entry points -----------------------------------------------------------------

void ProjectViewModel::selectRecording(const QString& id)
{
    // An id that does not parse selects a null UUID, which detailPane then shows as
    // RecordingNotFound.
    setSelection(Selection{SelectionKind::Recording, QUuid::fromString(id)});
}

void ProjectViewModel::selectItem(SelectionKind kind)
{
    // Recording needs an id and None is not an item, so both are ignored here.
    if (kind != SelectionKind::None && kind != SelectionKind::Recording)
        setSelection(Selection{kind, {}});
}

void ProjectViewModel::selectAdjacent(int step)
{
    // The order is every recording, then Codebook, Browse by Code and Privacy Dashboard. This list
    // is never empty.
    QList<Selection> items;
    for (const Recording& r : m_model->recordings())
        items.append(Selection{SelectionKind::Recording, r.id});
    for (SelectionKind kind : {SelectionKind::Codebook, SelectionKind::BrowseByCode, SelectionKind::PrivacyDashboard})
        items.append(Selection{kind, {}});
    const qsizetype at = m_selection ? items.indexOf(*m_selection) : -1;
    qsizetype next = 0;
    // With no current item, a positive step goes to the first entry and any other step to the
    // last. Otherwise the move is clamped at the ends, so stepping past the last entry stays on
    // it.
    if (at < 0)
        next = step > 0 ? 0 : items.size() - 1;
    else
        next = std::clamp<qsizetype>(at + (step > 0 ? 1 : -1), 0, items.size() - 1);
    setSelection(items.at(next));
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

bool ProjectViewModel::isRunActive(const QString& id) const { return hasActiveTask(QUuid::fromString(id)); }

void ProjectViewModel::requestRename(const QString& id)
{
    auto r = recordingFromText(id);
    // Renaming and deleting are refused while a run is active on the recording.
    if (!r || isRunActive(id))
        return;
    m_renameRecordingText = r->displayName;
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
    // The pending request is cleared before the run starts, so the dialog closes whatever happens
    // next.
    if (auto r = std::exchange(m_pendingRetranscribe, std::nullopt))
        runTranscription(*r, true);
    notify();
}

void ProjectViewModel::confirmRetranscribeWithSpeakers(int minimumSpeakers, int maximumSpeakers)
{
    if (m_pendingRetranscribe && m_bundle) {
        try {
            // Written only when it changes: an unchanged choice is no reason to touch the file.
            const KavrinDatabase db = m_bundle->database();
            const SpeakerCount chosen = SpeakerCount{minimumSpeakers, maximumSpeakers}.normalized();
            if (db.fetchSpeakerCount(m_pendingRetranscribe->id) != chosen)
                db.setSpeakerCount(m_pendingRetranscribe->id, chosen);
        } catch (...) {
            // If the count cannot be read or saved, the request is dropped and no run starts.
            m_pendingRetranscribe.reset();
            setLoadError(currentExceptionDescription(std::current_exception()));
            return;
        }
    }
    confirmRetranscribe();
}

QVariantMap ProjectViewModel::storedSpeakerCount(const QString& id) const
{
    SpeakerCount count;
    if (m_bundle) {
        try {
            // An unreadable count leaves the default SpeakerCount in place.
            count = m_bundle->database().fetchSpeakerCount(QUuid::fromString(id));
        } catch (...) {
            // Unreadable: the confirmation proposes detecting the count, as for a new recording.
        }
    }
    return QVariantMap{{QStringLiteral("minimum"), count.minimum}, {QStringLiteral("maximum"), count.maximum}};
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
    // Cancels only if a request was pending; the pending request is cleared either way.
    if (auto r = std::exchange(m_pendingCancelRetranscribe, std::nullopt); r && m_bundle)
        m_bundle->transcriptionRuns().cancel(r->id);
    notify();
}

void ProjectViewModel::keepGoing()
{
    // Dismisses the request, and the re-transcription keeps running.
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
    // Runs go on; a window opened on the project again shows them.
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

// ---- Read-outs ------------------------------------------------------------------------

QString ProjectViewModel::selectedRecordingId() const
{
    if (m_selection && m_selection->kind == SelectionKind::Recording)
        return m_selection->recordingId.toString(QUuid::WithoutBraces);
    return {};
}

ProjectViewModel::DetailPane ProjectViewModel::detailPane() const
{
    // With nothing selected, an empty project shows the welcome guide and a non-empty one asks the
    // user to pick a recording.
    if (!m_selection)
        return m_model->recordings().isEmpty() ? DetailPane::WelcomeGuide : DetailPane::SelectRecording;
    switch (m_selection->kind) {
    case SelectionKind::None: break;
    case SelectionKind::Recording: {
        const auto r = recording(m_selection->recordingId);
        if (!r)
            return DetailPane::RecordingNotFound;
        // A transcribed recording that is running again, such as during a re-transcription, shows
        // the processing pane until that run ends.
        if (r->status == RecordingStatus::transcribed && !hasActiveTask(r->id))
            return DetailPane::TranscriptEditor;
        return DetailPane::Processing;
    }
    case SelectionKind::Codebook: return DetailPane::Codebook;
    case SelectionKind::BrowseByCode: return DetailPane::BrowseByCode;
    case SelectionKind::PrivacyDashboard: return DetailPane::PrivacyDashboard;
    }
    // Reached only for None, which setSelection never stores.
    return DetailPane::WelcomeGuide;
}

QString ProjectViewModel::missingModelName() const
{
    const auto models = m_appState ? m_appState->speechModels() : nullptr;
    if (!models)
        return {};
    // The recognizer is checked before the diarizer, and only the first missing model is named. A
    // model that is not in this build is never reported as missing.
    for (const SpeechModelKind kind : {SpeechModelKind::recognizer, SpeechModelKind::diarizer}) {
        const SpeechModelStatus status = models->status(kind);
        if (status.inThisBuild && !status.present)
            return SpeechModels::modelName(kind) + QStringLiteral(" (") + SpeechModels::productName(kind) + QLatin1Char(')');
    }
    return {};
}

ProcessingPane ProjectViewModel::processing() const
{
    // Any selection other than a recording yields a default pane, whose mode is empty text.
    if (!m_selection || m_selection->kind != SelectionKind::Recording)
        return {};
    const auto r = recording(m_selection->recordingId);
    if (!r)
        return {};
    const auto modelFailure = m_modelFailures.constFind(r->id);
    return processingPane(*r, statusOverride(r->id),
                          modelFailure != m_modelFailures.cend() ? std::optional<QString>(*modelFailure) : std::nullopt,
                          r->status == RecordingStatus::failed ? missingModelName() : QString());
}

} // namespace kavrin
