#pragma once
// The project window's state and operations: the recording list with live status pills,
// the sidebar selection and what the detail pane shows, transcription runs with their
// bookkeeping, and the window's alerts and confirmations.

#include "AppAlertError.h"
#include "AppState.h"
#include "ProcessingPane.h"
#include "ProgressEstimate.h"
#include "ProjectSession.h"
#include "RecordingListModel.h"
#include "StatusPill.h"

#include <QAbstractListModel>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kavrin {

class ProjectViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Both enumerations hold Codebook, BrowseByCode and PrivacyDashboard: QML reaches them only
    // through their enumeration (ProjectViewModel.DetailPane.Codebook), never one for the other.
    Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")
    Q_PROPERTY(kavrin::AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString projectTitle READ projectTitle NOTIFY changed)
    Q_PROPERTY(QString projectPath READ projectPath NOTIFY appStateChanged)
    Q_PROPERTY(kavrin::RecordingListModel* recordingModel READ recordingModel CONSTANT)
    Q_PROPERTY(int recordingCount READ recordingCount NOTIFY changed)
    Q_PROPERTY(SelectionKind selectionKind READ selectionKind NOTIFY changed)
    Q_PROPERTY(QString selectedRecordingId READ selectedRecordingId NOTIFY changed)
    Q_PROPERTY(DetailPane detailPane READ detailPane NOTIFY changed)
    Q_PROPERTY(kavrin::ProcessingPane processing READ processing NOTIFY changed)
    Q_PROPERTY(QString loadErrorMessage READ loadErrorMessage NOTIFY changed)
    Q_PROPERTY(QString loadErrorTitle READ loadErrorTitle NOTIFY changed)
    Q_PROPERTY(bool hasLoadError READ hasLoadError NOTIFY changed)
    Q_PROPERTY(QString pendingRetranscribeName READ pendingRetranscribeName NOTIFY changed)
    Q_PROPERTY(QString pendingRetranscribeId READ pendingRetranscribeId NOTIFY changed)
    Q_PROPERTY(bool hasPendingRetranscribe READ hasPendingRetranscribe NOTIFY changed)
    Q_PROPERTY(QString pendingDeleteName READ pendingDeleteName NOTIFY changed)
    Q_PROPERTY(bool hasPendingDelete READ hasPendingDelete NOTIFY changed)
    Q_PROPERTY(bool hasPendingCancelRetranscribe READ hasPendingCancelRetranscribe NOTIFY changed)
    Q_PROPERTY(bool isRenamingRecording READ isRenamingRecording NOTIFY changed)
    Q_PROPERTY(QString renameRecordingText READ renameRecordingText WRITE setRenameRecordingText NOTIFY changed)
    Q_PROPERTY(bool isRenamingProject READ isRenamingProject NOTIFY changed)
    Q_PROPERTY(QString renameProjectText READ renameProjectText WRITE setRenameProjectText NOTIFY changed)
    Q_PROPERTY(bool isShowingMethodologyReport READ isShowingMethodologyReport WRITE setShowingMethodologyReport NOTIFY changed)
    Q_PROPERTY(QString pendingScrollSegmentId READ pendingScrollSegmentIdText NOTIFY pendingScrollSegmentIdChanged)
    Q_PROPERTY(QString editorRecordingId READ editorRecordingId NOTIFY editorRecordingIdChanged)

public:
    // Capitalised, as QML reads enumeration values only so. None: nothing is selected.
    enum class SelectionKind { None, Recording, Codebook, BrowseByCode, PrivacyDashboard };
    Q_ENUM(SelectionKind)
    // What the detail pane shows.
    enum class DetailPane {
        WelcomeGuide,
        SelectRecording,
        RecordingNotFound,
        Processing,
        TranscriptEditor,
        Codebook,
        BrowseByCode,
        PrivacyDashboard
    };
    Q_ENUM(DetailPane)
    struct Selection {
        SelectionKind kind = SelectionKind::Recording;
        QUuid recordingId;
        bool operator==(const Selection&) const = default;
    };

    explicit ProjectViewModel(QObject* parent = nullptr);
    ~ProjectViewModel() override;

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);

    // State, readable by tests.
    QString projectTitle() const { return m_projectTitle; }
    const QList<Recording>& recordings() const { return m_model->recordings(); }
    std::optional<AppAlertError> loadError() const { return m_loadError; }
    std::optional<Selection> selection() const { return m_selection; }
    void setSelection(std::optional<Selection> selection);
    const QSet<QUuid>& orphanedIDs() const { return m_orphanedIDs; }
    bool hasActiveTask(const QUuid& id) const { return m_bundle && m_bundle->transcriptionRuns().isActive(id); }
    std::optional<Recording> pendingRetranscribe() const { return m_pendingRetranscribe; }
    std::optional<Recording> pendingCancelRetranscribe() const { return m_pendingCancelRetranscribe; }
    std::optional<Recording> renamingRecording() const { return m_renamingRecording; }
    std::optional<Recording> pendingDeleteRecording() const { return m_pendingDeleteRecording; }
    // The segment the transcript editor should reveal; the editor clears it once it has.
    std::optional<QUuid> pendingScrollSegmentId() const { return m_pendingScrollSegmentId; }
    void setPendingScrollSegmentId(std::optional<QUuid> id);
    std::shared_ptr<ProjectSession> session() const { return m_bundle; }

    // Operations.
    Q_INVOKABLE void loadProject();
    // The file the import panel chose; the coordinator reads its local path. The speaker count
    // chosen in the import sheet (0, 0: detect automatically) is stored with the recording
    // before its first run; a count that can't be stored starts no run (the alert says why).
    Q_INVOKABLE void importAndTranscribe(const QUrl& sourceURL, int minimumSpeakers = 0, int maximumSpeakers = 0);
    void runTranscription(const Recording& recording, bool isRetranscribe);
    void cancelTranscription(const Recording& recording);
    std::optional<StatusOverride> statusOverride(const QUuid& id) const;
    Q_INVOKABLE void saveRecordingRename();
    Q_INVOKABLE void saveProjectRename();
    void deleteRecording(const Recording& recording);
    Q_INVOKABLE void seedSampleProject();

    // What QML calls with recording ids as text.
    Q_INVOKABLE void selectRecording(const QString& id);
    // Codebook, Browse by Code or Privacy & Data; a recording is selected by its id.
    Q_INVOKABLE void selectItem(kavrin::ProjectViewModel::SelectionKind kind);
    Q_INVOKABLE void clearSelection() { setSelection(std::nullopt); }
    // The arrow keys of the sidebar: the next (step 1) or previous (-1) selectable item, going
    // through the recordings, then Codebook, Browse by Code and Privacy & Data. With nothing
    // selected, down selects the first item and up the last.
    Q_INVOKABLE void selectAdjacent(int step);
    // F2 and Delete: rename or ask to delete the selected recording (not while it transcribes).
    Q_INVOKABLE void renameSelectedRecording() { requestRename(selectedRecordingId()); }
    Q_INVOKABLE void deleteSelectedRecording() { requestDelete(selectedRecordingId()); }
    // The processing pane's Retry/Start: a first run, or a re-transcription for a recording
    // that still holds a transcript (an interrupted re-transcription).
    Q_INVOKABLE void retry(const QString& id);
    Q_INVOKABLE void cancel(const QString& id);
    Q_INVOKABLE void requestRename(const QString& id);
    Q_INVOKABLE void requestDelete(const QString& id);
    Q_INVOKABLE void requestRetranscribe(const QString& id);
    Q_INVOKABLE void confirmRetranscribe();
    // Re-transcription with the speaker count chosen in the confirmation, stored with the
    // recording for its later runs first (0, 0: detect automatically).
    Q_INVOKABLE void confirmRetranscribeWithSpeakers(int minimumSpeakers, int maximumSpeakers);
    // The count stored with a recording, {minimum, maximum} (0, 0 when automatic or unknown),
    // which the re-transcription confirmation proposes.
    Q_INVOKABLE QVariantMap storedSpeakerCount(const QString& id) const;
    Q_INVOKABLE void dismissRetranscribe();
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void dismissDelete();
    Q_INVOKABLE void confirmCancelRetranscribe();
    Q_INVOKABLE void keepGoing();
    Q_INVOKABLE void cancelRecordingRename();
    Q_INVOKABLE void beginProjectRename();
    Q_INVOKABLE void cancelProjectRename();
    Q_INVOKABLE void dismissLoadError();
    Q_INVOKABLE void closeProject();
    Q_INVOKABLE bool isRunActive(const QString& id) const;
    // "Open in Transcript": the editor that appears for the recording reveals the segment.
    Q_INVOKABLE void openInTranscript(const QString& recordingId, const QString& segmentId);

    // Read-outs for QML.
    QString projectPath() const;
    RecordingListModel* recordingModel() const { return m_model; }
    int recordingCount() const { return m_model->rowCount(); }
    SelectionKind selectionKind() const { return m_selection ? m_selection->kind : SelectionKind::None; }
    QString selectedRecordingId() const;
    DetailPane detailPane() const;
    // Empty (no mode) unless a recording is selected.
    ProcessingPane processing() const;
    QString pendingScrollSegmentIdText() const;
    // The recording whose transcript editor the detail pane shows, or empty. Changes only
    // when another editor is due, so the pane makes a fresh one exactly then.
    QString editorRecordingId() const { return m_editorRecordingId; }
    QString loadErrorMessage() const { return m_loadError ? m_loadError->message : QString(); }
    // "Couldn't Read Project", or for a model that could not be had, a title naming that.
    QString loadErrorTitle() const { return m_loadErrorTitle; }
    bool hasLoadError() const { return m_loadError.has_value(); }
    QString pendingRetranscribeName() const
    {
        return m_pendingRetranscribe ? m_pendingRetranscribe->displayName : QString();
    }
    bool hasPendingRetranscribe() const { return m_pendingRetranscribe.has_value(); }
    QString pendingRetranscribeId() const
    {
        return m_pendingRetranscribe ? m_pendingRetranscribe->id.toString(QUuid::WithoutBraces) : QString();
    }
    QString pendingDeleteName() const
    {
        return m_pendingDeleteRecording ? m_pendingDeleteRecording->displayName : QString();
    }
    bool hasPendingDelete() const { return m_pendingDeleteRecording.has_value(); }
    bool hasPendingCancelRetranscribe() const { return m_pendingCancelRetranscribe.has_value(); }
    bool isRenamingRecording() const { return m_renamingRecording.has_value(); }
    QString renameRecordingText() const { return m_renameRecordingText; }
    void setRenameRecordingText(const QString& text);
    bool isRenamingProject() const { return m_isRenamingProject; }
    QString renameProjectText() const { return m_renameProjectText; }
    void setRenameProjectText(const QString& text);
    bool isShowingMethodologyReport() const { return m_isShowingMethodologyReport; }
    void setShowingMethodologyReport(bool showing);

    std::optional<Recording> recording(const QUuid& id) const;
    // Seconds on a steady clock, for the time-left estimate; tests set their own.
    void setClock(std::function<double()> clock);

signals:
    void appStateChanged();
    void changed();
    // A run ended (after its bookkeeping and the reload); for tests and the screenshot script.
    void runFinished(const QString& recordingId);
    void pendingScrollSegmentIdChanged();
    void editorRecordingIdChanged();

private:
    void setLoadError(const QString& message);
    void reloadRecordings();
    // Hands the list what runs and orphans add to a row: one recording's, or every row's.
    void showLiveState(const QUuid& id);
    void showLiveStates();
    void showSelection();
    void showProgress(const QUuid& id);
    void finishRun(const QUuid& id, const QFuture<void>& future);
    void notify();
    std::optional<Recording> recordingFromText(const QString& id) const;
    // "speech recognition model (Whisper)" when that model is not in place; else empty.
    QString missingModelName() const;

    QPointer<AppState> m_appState;
    std::shared_ptr<ProjectSession> m_bundle;
    QString m_projectTitle = QStringLiteral("Untitled Project");
    std::optional<AppAlertError> m_loadError;
    std::optional<Selection> m_selection;
    bool m_isShowingMethodologyReport = false;
    QSet<QUuid> m_orphanedIDs;
    std::optional<Recording> m_pendingRetranscribe;
    std::optional<Recording> m_pendingCancelRetranscribe;
    std::optional<Recording> m_renamingRecording;
    QString m_renameRecordingText;
    std::optional<Recording> m_pendingDeleteRecording;
    bool m_isRenamingProject = false;
    QString m_renameProjectText;
    std::optional<QUuid> m_pendingScrollSegmentId;
    QString m_editorRecordingId;
    RecordingListModel* m_model;
    QString m_loadErrorTitle = QStringLiteral("Couldn't Read Project");
    // Why a recording's last run failed when a speech model was the cause, by recording.
    QHash<QUuid, QString> m_modelFailures;
};

} // namespace kavrin
