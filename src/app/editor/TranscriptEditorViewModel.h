#pragma once
// The transcript editor of one recording: loads its rows, keeps the selection, the reveal and
// flash, carries out the edits (text, speaker rename, split and merge, coding) and ties its
// parts together. The parts are its own objects, each with its own alert:
//  - segmentModel: the rows, with what each shows (SegmentListModel);
//  - playback: the player and Follow Playback (PlaybackController);
//  - suggestions: local-AI code suggestions, single and batch (SuggestionController);
//  - exporter: the transcript exports (TranscriptExporter).
// The project window makes a fresh editor for each transcribed recording it shows. The load
// reads off the user-interface thread; the edits (TranscriptEditorEdits.cpp) write through the
// project's store.

#include "AppAlertError.h"
#include "PlaybackController.h"
#include "SegmentListModel.h"
#include "SuggestionController.h"
#include "TranscriptExporter.h"
#include "TranscriptLoader.h"

#include <kavrin/data/KavrinDatabase.h>
#include <kavrin/model/Records.h>

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The project property's type must be complete where moc's code is compiled.
Q_MOC_INCLUDE("ProjectViewModel.h")

namespace kavrin {

class ProjectViewModel;

class TranscriptEditorViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(kavrin::ProjectViewModel* project READ project WRITE setProject NOTIFY projectChanged)
    Q_PROPERTY(QString recordingId READ recordingIdText WRITE setRecordingIdText NOTIFY projectChanged)
    Q_PROPERTY(kavrin::SegmentListModel* segmentModel READ segmentModel CONSTANT)
    Q_PROPERTY(kavrin::PlaybackController* playback READ playback CONSTANT)
    Q_PROPERTY(kavrin::SuggestionController* suggestions READ suggestions CONSTANT)
    Q_PROPERTY(kavrin::TranscriptExporter* exporter READ exporter CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY changed)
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
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool hasLoadError READ hasLoadError NOTIFY changed)
    Q_PROPERTY(QString loadErrorMessage READ loadErrorMessage NOTIFY changed)
    Q_PROPERTY(bool hasStructuralEditError READ hasStructuralEditError NOTIFY changed)
    Q_PROPERTY(QString structuralEditErrorMessage READ structuralEditErrorMessage NOTIFY changed)
    Q_PROPERTY(bool isModal READ isModal NOTIFY changed)
    Q_PROPERTY(int flashDuration READ flashDuration WRITE setFlashDuration NOTIFY changed)

public:
    explicit TranscriptEditorViewModel(QObject* parent = nullptr);
    ~TranscriptEditorViewModel() override;

    ProjectViewModel* project() const { return m_project; }
    void setProject(ProjectViewModel* project);
    QString recordingIdText() const;
    void setRecordingIdText(const QString& id);
    QUuid recordingId() const { return m_recordingId; }
    void setRecordingId(const QUuid& id);

    // ---- The parts.
    SegmentListModel* segmentModel() const { return m_rows; }
    PlaybackController* playback() const { return m_playback; }
    SuggestionController* suggestions() const { return m_suggestions; }
    TranscriptExporter* exporter() const { return m_exporter; }

    // ---- State.
    const QList<Segment>& segments() const { return m_rows->segments(); }
    std::optional<Segment> segment(const QUuid& id) const { return m_rows->segment(id); }
    int rowOf(const QUuid& segmentId) const { return m_rows->rowOf(segmentId); }
    std::optional<AppAlertError> loadError() const { return m_loadError; }
    std::optional<AppAlertError> structuralEditError() const { return m_structuralEditError; }
    std::optional<QUuid> selectedSegmentId() const { return m_rows->marked(SegmentListModel::Mark::selected); }
    void setSelectedSegmentId(std::optional<QUuid> id);
    std::optional<QUuid> flashedSegmentId() const { return m_rows->marked(SegmentListModel::Mark::flashed); }
    std::optional<QUuid> editingSegmentId() const { return m_rows->marked(SegmentListModel::Mark::editing); }
    std::optional<QUuid> renamingSegmentId() const { return m_rows->marked(SegmentListModel::Mark::renaming); }
    std::optional<Segment> splittingSegment() const { return m_splittingSegment; }
    // The project window's pending reveal (none without a window).
    std::optional<QUuid> scrollToSegmentId() const;
    void setScrollToSegmentId(std::optional<QUuid> id);

    // ---- Loading.
    // Reads the recording's rows off the user-interface thread (a newer load supersedes the
    // running one); `loaded` follows when they are shown, the load alert when they can't be read.
    // An editor made by QML starts its first load itself, as soon as it knows its project and
    // recording: the read runs while the rest of its view is still being built.
    Q_INVOKABLE void loadTranscript();
    void classBegin() override { m_loadsWhenReady = true; }
    void componentComplete() override {}
    bool isLoading() const { return m_loader.isLoading(); }
    // Reads the recording's assignments again, on this thread.
    void loadCodeAssignments();

    // ---- Selection, keys and reveal.
    Q_INVOKABLE bool handleKeyPress(int key, const QString& text);
    Q_INVOKABLE void moveSelection(int direction);
    Q_INVOKABLE void select(const QString& segmentId);
    // Serves a pending reveal of a loaded segment; one not loaded yet stays pending.
    void consumePendingScroll();
    // The end of a flash: clears it only if that segment is still the flashed one.
    void flashExpired(const QUuid& segmentId);

    // ---- Edits: text, speaker rename, split and merge, coding.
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
    // The digit keys: the code at `position` of the codebook on or off the selected segment.
    void toggleCode(int position);

    // ---- What QML calls, with ids as text.
    Q_INVOKABLE void beginEdit(const QString& segmentId) { beginEdit(QUuid::fromString(segmentId)); }
    Q_INVOKABLE void saveEdit() { saveEditedText(editingSegmentId().value_or(QUuid())); }
    Q_INVOKABLE void cancelEditing() { cancelEdit(); }
    Q_INVOKABLE void beginRename(const QString& segmentId) { beginRename(QUuid::fromString(segmentId)); }
    Q_INVOKABLE void saveRename() { saveSpeakerRename(renamingSegmentId().value_or(QUuid())); }
    Q_INVOKABLE void dismissRename() { cancelRename(); }
    Q_INVOKABLE void beginSplit(const QString& segmentId) { beginSplit(QUuid::fromString(segmentId)); }
    Q_INVOKABLE void dismissSplit() { cancelSplit(); }
    Q_INVOKABLE void split(int wordIndex);
    Q_INVOKABLE void mergeWithPrevious(const QString& segmentId);
    Q_INVOKABLE void assignCodeAt(int position, const QString& segmentId);
    Q_INVOKABLE void removeAssignment(const QString& assignmentId, const QString& segmentId);
    Q_INVOKABLE void dismissLoadError();
    Q_INVOKABLE void dismissStructuralEditError();
    // The four callbacks, carried out by the project window.
    Q_INVOKABLE void retranscribe();
    Q_INVOKABLE void openCodebook();
    Q_INVOKABLE void renameRecording();
    Q_INVOKABLE void deleteRecording();

    // ---- Read-outs for QML.
    QString title() const { return m_recording ? m_recording->displayName : QString(); }
    int segmentCount() const { return int(segments().size()); }
    QVariantList codebookEntries() const;
    QVariantList legendEntries() const;
    bool hasCodebook() const { return !m_rows->codebook().isEmpty(); }
    bool showsNoCodesBanner() const { return !segments().isEmpty() && m_rows->codebook().isEmpty(); }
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
    bool hasLoadError() const { return m_loadError.has_value(); }
    QString loadErrorMessage() const { return m_loadError ? m_loadError->message : QString(); }
    bool hasStructuralEditError() const { return m_structuralEditError.has_value(); }
    QString structuralEditErrorMessage() const { return m_structuralEditError ? m_structuralEditError->message : QString(); }
    // A text edit, rename popover or split sheet is open: the keyboard shortcuts rest.
    bool isModal() const;
    int flashDuration() const { return m_flashDuration; }
    void setFlashDuration(int ms);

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
    void editDraftTextChanged();
    void renameTextChanged();
    // The view scrolls so that the row is centred.
    void revealRequested(int row);
    // A load replaced the rows (after appearing, a split or a merge).
    void loaded();

private:
    void applyTranscript(SegmentListModel::Content transcript);
    std::optional<KavrinDatabase> database() const;
    // The store for a write; throws (and so alerts) when the project is gone.
    KavrinDatabase store() const;
    void refreshRecording();
    void loadWhenReady();
    void setLoadError(const QString& message);
    void setStructuralEditError(const QString& message);
    void setFlashed(std::optional<QUuid> id);
    void setEditing(std::optional<QUuid> id);
    void setRenaming(std::optional<QUuid> id);
    // Inserts and shows it; false (with the read alert) when the store refused.
    bool storeAssignment(const CodeAssignment& assignment);
    void notify() { emit changed(); }

    QPointer<ProjectViewModel> m_project;
    TranscriptLoader m_loader;
    QUuid m_recordingId;
    std::optional<Recording> m_recording;
    SegmentListModel* m_rows;
    PlaybackController* m_playback;
    SuggestionController* m_suggestions;
    TranscriptExporter* m_exporter;
    std::optional<AppAlertError> m_loadError;
    std::optional<AppAlertError> m_structuralEditError;
    QString m_renameText;
    QString m_editDraftText;
    std::optional<Segment> m_splittingSegment;
    int m_flashDuration = 2000;
    bool m_loadsWhenReady = false; // made by QML, first load not started yet
};

} // namespace kavrin
