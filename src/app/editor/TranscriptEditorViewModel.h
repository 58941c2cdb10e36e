#pragma once
// The transcript editor's state and operations: one recording's segments with their
// speakers and codes, selection, reveal and flash, text edits, speaker renames, split and
// merge, keyboard coding, playback, and the exports. The project window makes a fresh one
// for each transcribed recording it shows. Every database call is synchronous, on the
// GUI thread, through the project's facade.

#include "AppAlertError.h"
#include "LocalModelProbe.h"
#include "ProjectReader.h"

#include <kavrin/ai/OllamaCodeSuggestionProvider.h>
#include <kavrin/data/KavrinDatabase.h>
#include <kavrin/model/Records.h>

#include <QAbstractListModel>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QAudioOutput;
class QMediaPlayer;

// The project property's type must be complete where moc's code is compiled.
Q_MOC_INCLUDE("ProjectViewModel.h")

namespace kavrin {

class ProjectViewModel;
class TranscriptEditorViewModel;

// A segment's pending suggestion; a segment without an entry has nothing pending.
struct SuggestionUIState {
    enum class Kind { loading, suggested, noSuggestion };
    Kind kind = Kind::loading;
    std::optional<CodeSuggestion> suggestion; // only for `suggested`
    QString model = {};                       // the local model asked

    bool operator==(const SuggestionUIState&) const = default;
};

// "Suggest All": idle, or running with `completed` of `total` segments done.
struct BatchSuggestState {
    bool running = false;
    int completed = 0;
    int total = 0;

    bool operator==(const BatchSuggestState&) const = default;
};

// The segment rows of the list. Only the rows an action changes are announced, so the view
// rebuilds nothing else.
class SegmentListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the transcript editor")
public:
    enum Role {
        SegmentIdRole = Qt::UserRole + 1,
        TextRole,
        TimecodeRole,
        HasSpeakerRole,
        SpeakerNameRole,
        SpeakerColorRole,
        EditedRole,
        ChipsRole,   // [{assignmentId, name, color}] of the accepted assignments with a known code
        StripesRole, // [color] of the same, the density bar's stripes
        SelectedRole,
        FlashedRole,
        EditingRole,
        RenamingRole,
        CanSplitRole,
        CanMergeRole,
        SuggestionRole, // {state: "" | "loading" | "suggested" | "noSuggestion", codeName, confidenceLabel, rationale}
        PlayheadRole    // the row Follow Playback marks
    };
    explicit SegmentListModel(TranscriptEditorViewModel* owner);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void reset();
    void refresh(const QUuid& segmentId, const QList<int>& roles = {});
    void refreshAll(const QList<int>& roles);

private:
    TranscriptEditorViewModel* m_owner;
};

class TranscriptEditorViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kavrin::ProjectViewModel* project READ project WRITE setProject NOTIFY projectChanged)
    Q_PROPERTY(QString recordingId READ recordingIdText WRITE setRecordingIdText NOTIFY projectChanged)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(kavrin::SegmentListModel* segmentModel READ segmentModel CONSTANT)
    Q_PROPERTY(int segmentCount READ segmentCount NOTIFY changed)
    Q_PROPERTY(QVariantList codebookEntries READ codebookEntries NOTIFY codebookChanged)
    Q_PROPERTY(QVariantList legendEntries READ legendEntries NOTIFY codebookChanged)
    Q_PROPERTY(bool hasCodebook READ hasCodebook NOTIFY codebookChanged)
    Q_PROPERTY(bool showsNoCodesBanner READ showsNoCodesBanner NOTIFY changed)
    Q_PROPERTY(QString selectedSegmentId READ selectedSegmentIdText NOTIFY selectionChanged)
    Q_PROPERTY(QString flashedSegmentId READ flashedSegmentIdText NOTIFY flashChanged)
    Q_PROPERTY(QString editingSegmentId READ editingSegmentIdText NOTIFY changed)
    Q_PROPERTY(QString editDraftText READ editDraftText WRITE setEditDraftText NOTIFY editDraftTextChanged)
    Q_PROPERTY(QString renamingSegmentId READ renamingSegmentIdText NOTIFY changed)
    Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameTextChanged)
    Q_PROPERTY(bool isSplitting READ isSplitting NOTIFY changed)
    Q_PROPERTY(QStringList splitWords READ splitWordsOfSheet NOTIFY changed)
    Q_PROPERTY(bool splitHasCodes READ splitHasCodes NOTIFY changed)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY playingChanged)
    Q_PROPERTY(double playbackRate READ playbackRate WRITE setPlaybackRate NOTIFY playbackRateChanged)
    Q_PROPERTY(bool followsPlayback READ followsPlayback WRITE setFollowsPlayback NOTIFY followsPlaybackChanged)
    Q_PROPERTY(QString playheadSegmentId READ playheadSegmentIdText NOTIFY playheadChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool hasLoadError READ hasLoadError NOTIFY changed)
    Q_PROPERTY(QString loadErrorMessage READ loadErrorMessage NOTIFY changed)
    Q_PROPERTY(bool hasStructuralEditError READ hasStructuralEditError NOTIFY changed)
    Q_PROPERTY(QString structuralEditErrorMessage READ structuralEditErrorMessage NOTIFY changed)
    Q_PROPERTY(bool hasExportError READ hasExportError NOTIFY changed)
    Q_PROPERTY(QString exportErrorMessage READ exportErrorMessage NOTIFY changed)
    Q_PROPERTY(bool hasPlaybackError READ hasPlaybackError NOTIFY changed)
    Q_PROPERTY(QString playbackErrorMessage READ playbackErrorMessage NOTIFY changed)
    Q_PROPERTY(bool isModal READ isModal NOTIFY changed)
    Q_PROPERTY(int flashDuration READ flashDuration WRITE setFlashDuration NOTIFY changed)
    Q_PROPERTY(kavrin::LocalModelProbe* aiProbe READ aiProbe CONSTANT)
    Q_PROPERTY(bool showsAIBanner READ showsAIBanner NOTIFY suggestionsChanged)
    Q_PROPERTY(bool showingAISetup READ showingAISetup WRITE setShowingAISetup NOTIFY suggestionsChanged)
    Q_PROPERTY(bool batchRunning READ batchRunning NOTIFY suggestionsChanged)
    Q_PROPERTY(QString batchLabel READ batchLabel NOTIFY suggestionsChanged)
    Q_PROPERTY(bool isLoadingModel READ isLoadingModel NOTIFY suggestionsChanged)
    // The local model suggestions are asked of (empty until a probe found one installed).
    Q_PROPERTY(QString suggestionModelName READ suggestionModelName NOTIFY suggestionsChanged)
    Q_PROPERTY(bool canSuggestAll READ canSuggestAll NOTIFY suggestionsChanged)
    Q_PROPERTY(QString suggestAllHelp READ suggestAllHelp NOTIFY suggestionsChanged)
    Q_PROPERTY(QString suggestCodeHelp READ suggestCodeHelp NOTIFY suggestionsChanged)
    Q_PROPERTY(bool hasSuggestionError READ hasSuggestionError NOTIFY suggestionsChanged)
    Q_PROPERTY(QString suggestionErrorMessage READ suggestionErrorMessage NOTIFY suggestionsChanged)

public:
    enum class ExportFormat { plainText, srt, vtt };
    Q_ENUM(ExportFormat)

    explicit TranscriptEditorViewModel(QObject* parent = nullptr);
    ~TranscriptEditorViewModel() override;

    ProjectViewModel* project() const { return m_project; }
    void setProject(ProjectViewModel* project);
    QString recordingIdText() const;
    void setRecordingIdText(const QString& id);
    QUuid recordingId() const { return m_recordingId; }
    void setRecordingId(const QUuid& id);

    // ---- State, readable by tests.
    const QList<Segment>& segments() const { return m_segments; }
    const QHash<QUuid, Speaker>& speakerLookup() const { return m_speakerLookup; }
    const QList<Code>& codebook() const { return m_codebook; }
    const QHash<QUuid, Code>& codeLookup() const { return m_codeLookup; }
    const QHash<QUuid, QList<CodeAssignment>>& codeAssignmentsBySegment() const { return m_codeAssignmentsBySegment; }
    std::optional<AppAlertError> loadError() const { return m_loadError; }
    std::optional<AppAlertError> structuralEditError() const { return m_structuralEditError; }
    std::optional<AppAlertError> exportError() const { return m_exportError; }
    std::optional<AppAlertError> playbackError() const { return m_playbackError; }
    std::optional<QUuid> selectedSegmentId() const { return m_selectedSegmentId; }
    void setSelectedSegmentId(std::optional<QUuid> id);
    std::optional<QUuid> flashedSegmentId() const { return m_flashedSegmentId; }
    std::optional<QUuid> editingSegmentId() const { return m_editingSegmentId; }
    std::optional<QUuid> renamingSegmentId() const { return m_renamingSegmentId; }
    std::optional<Segment> splittingSegment() const { return m_splittingSegment; }
    QMediaPlayer* player() const { return m_player; }
    // Whether the machine has a sound device (tests choose the answer).
    void setSoundDeviceProbe(std::function<bool()> probe) { m_hasSoundDevice = std::move(probe); }
    const QHash<QUuid, SuggestionUIState>& suggestionStateBySegment() const { return m_suggestionStateBySegment; }
    BatchSuggestState batchState() const { return m_batchState; }
    std::optional<AppAlertError> suggestionError() const { return m_suggestionError; }
    // The last probe's result; absent until it returns and when no server answered.
    std::optional<OllamaEnvironment> aiEnvironment() const;
    // The project window's pending reveal (none without a window).
    std::optional<QUuid> scrollToSegmentId() const;
    void setScrollToSegmentId(std::optional<QUuid> id);

    QList<CodeAssignment> acceptedAssignments(const QUuid& segmentId) const;
    QList<Code> acceptedCodes(const QUuid& segmentId) const;
    std::optional<Segment> previousSegment(const QUuid& segmentId) const;
    std::optional<Segment> segment(const QUuid& id) const;
    int rowOf(const QUuid& segmentId) const;

    // ---- Operations.
    // Reads the recording's rows off the user-interface thread (a newer load supersedes the
    // running one); `loaded` follows when they are shown, the load alert when they can't be read.
    Q_INVOKABLE void loadTranscript();
    bool isLoading() const { return m_reads.isReading(); }
    void loadCodeAssignments();
    Q_INVOKABLE bool handleKeyPress(int key, const QString& text);
    Q_INVOKABLE void moveSelection(int direction);
    // Serves a pending reveal of a loaded segment; one not loaded yet stays pending.
    void consumePendingScroll();
    // The end of a flash: clears it only if that segment is still the flashed one.
    void flashExpired(const QUuid& segmentId);
    void beginEdit(const QUuid& segmentId);
    void cancelEdit();
    void saveEditedText(const QUuid& segmentId);
    void beginRename(const QUuid& segmentId);
    void saveSpeakerRename(const QUuid& segmentId);
    void cancelRename();
    void beginSplit(const QUuid& segmentId);
    void cancelSplit();
    void performSplit(const QUuid& segmentId, qint64 offset);
    void performMerge(const QUuid& firstId, const QUuid& secondId);
    void assignCode(const Code& code, const QUuid& segmentId);
    void removeCodeAssignment(const QUuid& assignmentId, const QUuid& segmentId);
    void toggleCode(int position);
    // Playback: creates the player on first use; a missing file raises the playback alert.
    QMediaPlayer* ensurePlayer();
    void warnWithoutSoundDevice();
    Q_INVOKABLE void togglePlayback();
    void playSegment(const QUuid& segmentId);
    // Back 5 seconds (to the start at most); nothing before playback has begun.
    Q_INVOKABLE void skipBack();
    static constexpr qint64 skipBackMs = 5000;
    // 0.5× to 2×; the player keeps the pitch.
    static constexpr double minimumPlaybackRate = 0.5;
    static constexpr double maximumPlaybackRate = 2.0;
    double playbackRate() const { return m_playbackRate; }
    void setPlaybackRate(double rate);
    // Follow Playback: while on, the row holding the playhead is marked and kept in view.
    bool followsPlayback() const { return m_followsPlayback; }
    void setFollowsPlayback(bool follows);
    QString playheadSegmentIdText() const;
    // The row whose time span [start, end) holds `seconds`, or -1 (in a gap, before the
    // first or after the last). Where spans overlap, the one that began last: its speaker
    // has just started talking. Rows are in list order, not necessarily by time.
    static int rowForPosition(const QList<Segment>& rows, double seconds);
    // Exports: the file contents, or (Word) nothing with exportError set.
    QString transcriptText(ExportFormat format) const;
    std::optional<QByteArray> docxTranscript();
    // Local-AI suggestions. Results that arrive after the editor changed recording, or for a
    // segment a reload removed, are dropped.
    void requestSuggestion(const QUuid& segmentId);
    Q_INVOKABLE void runBatchSuggestions();
    // Ends the running request at once and starts no further one; the label reads
    // "Stopping…" until the request has ended.
    Q_INVOKABLE void stopBatchSuggestions();
    QList<Segment> uncodedSegments() const;
    // `model` names the local model that made the suggestion, for the audit trail.
    void recordSuggestionDecision(const CodeSuggestion& suggestion, const QUuid& segmentId, CodeAssignmentStatus status,
                                  const QString& model = {});
    static QString confidenceLabel(double confidence);
    Q_INVOKABLE void probeAIEnvironment();

    // The pieces of the split sheet and the row menu.
    static QStringList words(const QString& text);
    // Characters (grapheme clusters) before word `wordIndex` of `text`; none unless
    // 1 <= wordIndex < number of words.
    static std::optional<qint64> splitOffset(const QString& text, int wordIndex);
    static QString shortTimecode(double seconds);

    // ---- What QML calls, with ids as text.
    Q_INVOKABLE void select(const QString& segmentId);
    Q_INVOKABLE void beginEdit(const QString& segmentId) { beginEdit(QUuid::fromString(segmentId)); }
    Q_INVOKABLE void saveEdit() { saveEditedText(m_editingSegmentId.value_or(QUuid())); }
    Q_INVOKABLE void cancelEditing() { cancelEdit(); }
    Q_INVOKABLE void beginRename(const QString& segmentId) { beginRename(QUuid::fromString(segmentId)); }
    Q_INVOKABLE void saveRename() { saveSpeakerRename(m_renamingSegmentId.value_or(QUuid())); }
    Q_INVOKABLE void dismissRename() { cancelRename(); }
    Q_INVOKABLE void beginSplit(const QString& segmentId) { beginSplit(QUuid::fromString(segmentId)); }
    Q_INVOKABLE void dismissSplit() { cancelSplit(); }
    Q_INVOKABLE void split(int wordIndex);
    Q_INVOKABLE void mergeWithPrevious(const QString& segmentId);
    Q_INVOKABLE void assignCodeAt(int position, const QString& segmentId);
    Q_INVOKABLE void removeAssignment(const QString& assignmentId, const QString& segmentId);
    Q_INVOKABLE void playFrom(const QString& segmentId) { playSegment(QUuid::fromString(segmentId)); }
    Q_INVOKABLE QString exportText(const QString& extension) const;
    Q_INVOKABLE QByteArray exportDocx();
    Q_INVOKABLE static QString splitPreview(const QStringList& words, int wordIndex, int half);
    Q_INVOKABLE void dismissLoadError();
    Q_INVOKABLE void dismissStructuralEditError();
    Q_INVOKABLE void dismissExportError();
    Q_INVOKABLE void dismissPlaybackError();
    Q_INVOKABLE void setExportError(const QString& message);
    Q_INVOKABLE void requestSuggestion(const QString& segmentId) { requestSuggestion(QUuid::fromString(segmentId)); }
    Q_INVOKABLE void acceptSuggestion(const QString& segmentId)
    {
        decideSuggestion(segmentId, CodeAssignmentStatus::accepted);
    }
    Q_INVOKABLE void rejectSuggestion(const QString& segmentId)
    {
        decideSuggestion(segmentId, CodeAssignmentStatus::rejected);
    }
    Q_INVOKABLE void dismissSuggestionError();
    // The four callbacks, carried out by the project window.
    Q_INVOKABLE void retranscribe();
    Q_INVOKABLE void openCodebook();
    Q_INVOKABLE void renameRecording();
    Q_INVOKABLE void deleteRecording();

    // ---- Read-outs for QML.
    QString title() const { return m_recording ? m_recording->displayName : QString(); }
    SegmentListModel* segmentModel() const { return m_model; }
    int segmentCount() const { return int(m_segments.size()); }
    QVariantList codebookEntries() const;
    QVariantList legendEntries() const;
    bool hasCodebook() const { return !m_codebook.isEmpty(); }
    bool showsNoCodesBanner() const { return !m_segments.isEmpty() && m_codebook.isEmpty(); }
    QString selectedSegmentIdText() const;
    QString flashedSegmentIdText() const;
    QString editingSegmentIdText() const;
    QString editDraftText() const { return m_editDraftText; }
    void setEditDraftText(const QString& text);
    QString renamingSegmentIdText() const;
    QString renameText() const { return m_renameText; }
    void setRenameText(const QString& text);
    bool isSplitting() const { return m_splittingSegment.has_value(); }
    QStringList splitWordsOfSheet() const;
    bool splitHasCodes() const;
    bool isPlaying() const { return m_isPlaying; }
    bool hasLoadError() const { return m_loadError.has_value(); }
    QString loadErrorMessage() const { return m_loadError ? m_loadError->message : QString(); }
    bool hasStructuralEditError() const { return m_structuralEditError.has_value(); }
    QString structuralEditErrorMessage() const { return m_structuralEditError ? m_structuralEditError->message : QString(); }
    bool hasExportError() const { return m_exportError.has_value(); }
    QString exportErrorMessage() const { return m_exportError ? m_exportError->message : QString(); }
    bool hasPlaybackError() const { return m_playbackError.has_value(); }
    QString playbackErrorMessage() const { return m_playbackError ? m_playbackError->message : QString(); }
    // A text edit, rename popover or split sheet is open: the keyboard shortcuts rest.
    bool isModal() const;
    int flashDuration() const { return m_flashDuration; }
    void setFlashDuration(int ms);
    LocalModelProbe* aiProbe() const { return m_aiProbe; }
    bool showsAIBanner() const;
    bool showingAISetup() const { return m_showingAISetup; }
    void setShowingAISetup(bool showing);
    bool batchRunning() const { return m_batchState.running; }
    QString batchLabel() const;
    // A request is waiting for the model to be loaded into memory, which can take minutes.
    bool isLoadingModel() const { return m_modelLoadsPending > 0; }
    QString suggestionModelName() const;
    bool canSuggestAll() const;
    QString suggestAllHelp() const;
    QString suggestCodeHelp() const;
    bool hasSuggestionError() const { return m_suggestionError.has_value(); }
    QString suggestionErrorMessage() const { return m_suggestionError ? m_suggestionError->message : QString(); }

    // ---- Who spoke: what SpeakerAttribution (SpeakerAttribution.h) needs of the editor.
    // The facade for a write; throws when the project is gone.
    KavrinDatabase speakerStore() const { return store(); }
    // The shown copy follows a stored change of who spoke: `changed` segments replace theirs,
    // `added` joins the speakers, `removed` leaves them, and every row shows its attribution.
    void applySpeakerChange(const QList<Segment>& changed, const std::optional<Speaker>& added = std::nullopt,
                            const std::optional<QUuid>& removed = std::nullopt);
    // A change the store refused, in the transcript's alert (as a failed rename).
    void reportSpeakerChangeError(const QString& message) { setLoadError(message); }

signals:
    void projectChanged();
    void changed();
    void codebookChanged();
    void selectionChanged();
    void flashChanged();
    void playingChanged();
    void editDraftTextChanged();
    void suggestionsChanged();
    void renameTextChanged();
    // The view scrolls so that the row is centred.
    void revealRequested(int row);
    // A brief in-window notice (playback without a sound device).
    void noticeRequested(const QString& message);
    // Follow Playback: the view scrolls just enough to show the row.
    void followRequested(int row);
    void playbackRateChanged();
    void followsPlaybackChanged();
    void playheadChanged();
    // A load replaced the rows (after appearing, a split or a merge).
    void loaded();

private:
    friend class SegmentListModel;
    // What a load reads, on a worker thread.
    struct Transcript {
        QList<Segment> segments;
        std::optional<QHash<QUuid, Speaker>> speakers; // none: the previous ones stay
        QList<Code> codebook;
        QHash<QUuid, QList<CodeAssignment>> assignments;
    };
    static Transcript readTranscript(const KavrinDatabase& db, const QUuid& recordingId);
    void applyTranscript(Transcript transcript);
    std::optional<KavrinDatabase> database() const;
    // The facade for a write; throws (and so alerts) when the project is gone.
    KavrinDatabase store() const;
    void refreshRecording();
    void setLoadError(const QString& message);
    void moveRowMark(std::optional<QUuid>& mark, std::optional<QUuid> id, int role);
    void setFlashed(std::optional<QUuid> id);
    void setEditing(std::optional<QUuid> id);
    void setRenaming(std::optional<QUuid> id);
    void setPlaying(bool playing);
    void updatePlayhead();
    void appendAssignment(const CodeAssignment& assignment);
    // Inserts and shows it; false (with the read alert) when the store refused.
    bool storeAssignment(const CodeAssignment& assignment);
    void decideSuggestion(const QString& segmentId, CodeAssignmentStatus status);
    int indexOf(const QUuid& segmentId) const;
    void notify() { emit changed(); }
    void setSuggestionState(const QUuid& segmentId, std::optional<SuggestionUIState> state);
    OllamaCodeSuggestionProvider suggestionProvider() const;
    void runBatchStep(QList<QUuid> queue, int index, int generation);
    // Counts a request as loading the model; the function given back ends that, once.
    std::function<void()> trackModelLoad();
    void endBatchRequest();
    void finishBatch();
    void setSuggestionError(const QString& message);

    QPointer<ProjectViewModel> m_project;
    ProjectReader m_reads;
    QUuid m_recordingId;
    std::optional<Recording> m_recording;
    QList<Segment> m_segments;
    QHash<QUuid, int> m_rowById;
    QHash<QUuid, Speaker> m_speakerLookup;
    std::optional<AppAlertError> m_loadError;
    std::optional<AppAlertError> m_exportError;
    std::optional<AppAlertError> m_structuralEditError;
    std::optional<AppAlertError> m_playbackError;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audioOutput = nullptr;
    std::function<bool()> m_hasSoundDevice; // unset: the machine is asked
    std::optional<qint64> m_pendingSeek;    // ms, applied once the file is open
    bool m_isPlaying = false;
    double m_playbackRate = 1.0;
    bool m_followsPlayback = false;
    std::optional<QUuid> m_playheadSegmentId;
    std::optional<QUuid> m_flashedSegmentId;
    std::optional<QUuid> m_selectedSegmentId;
    std::optional<QUuid> m_renamingSegmentId;
    QString m_renameText;
    std::optional<QUuid> m_editingSegmentId;
    QString m_editDraftText;
    QList<Code> m_codebook;
    QHash<QUuid, Code> m_codeLookup;
    QHash<QUuid, QList<CodeAssignment>> m_codeAssignmentsBySegment;
    std::optional<Segment> m_splittingSegment;
    int m_flashDuration = 2000;
    SegmentListModel* m_model;
    LocalModelProbe* m_aiProbe;
    bool m_aiProbeCompleted = false;
    bool m_showingAISetup = false;
    QHash<QUuid, SuggestionUIState> m_suggestionStateBySegment;
    BatchSuggestState m_batchState;
    bool m_batchStopRequested = false;
    std::unique_ptr<std::stop_source> m_batchStop; // ends the batch's request in flight
    int m_modelLoadsPending = 0;
    std::optional<AppAlertError> m_suggestionError;
    // Bumped when the suggestions of the shown recording are discarded.
    int m_suggestionGeneration = 0;
    std::stop_source m_discarded; // ends the requests still in flight when the editor goes
};

} // namespace kavrin
