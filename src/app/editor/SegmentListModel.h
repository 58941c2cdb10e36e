#pragma once
// The segment rows of one transcript, with what each row shows: its speaker, its codes, the
// marks the editor puts on rows (selection, flash, open edit, open rename, playhead) and a
// pending AI suggestion. The model owns these rows; every change announces exactly the rows
// it touched, so the view rebuilds nothing else.

#include <kavrin/ai/OllamaCodeSuggestionProvider.h>
#include <kavrin/model/Records.h>

#include <QAbstractListModel>
#include <QHash>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace kavrin {

// A segment's pending suggestion; a segment without an entry has nothing pending.
struct SuggestionUIState {
    enum class Kind { loading, suggested, noSuggestion };
    Kind kind = Kind::loading;
    std::optional<CodeSuggestion> suggestion; // only for `suggested`
    QString model = {};                       // the local model asked

    bool operator==(const SuggestionUIState&) const = default;
};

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
    // The marks a row can carry; each is on one row at most.
    enum class Mark { selected, flashed, editing, renaming, playhead };

    // What a read of the recording brings.
    struct Content {
        QList<Segment> segments;                       // in list order
        std::optional<QHash<QUuid, Speaker>> speakers; // none: the previous ones stay
        QList<Code> codebook;                          // in the order the digit keys count
        QHash<QUuid, QList<CodeAssignment>> assignments;
    };

    explicit SegmentListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // ---- The rows and what they show.
    const QList<Segment>& segments() const { return m_segments; }
    const QHash<QUuid, Speaker>& speakerLookup() const { return m_speakers; }
    const QList<Code>& codebook() const { return m_codebook; }
    const QHash<QUuid, Code>& codeLookup() const { return m_codeLookup; }
    const QHash<QUuid, QList<CodeAssignment>>& codeAssignmentsBySegment() const { return m_assignments; }
    int rowOf(const QUuid& segmentId) const { return m_rowById.value(segmentId, -1); }
    std::optional<Segment> segment(const QUuid& id) const;
    std::optional<Segment> previousSegment(const QUuid& segmentId) const;
    QList<CodeAssignment> acceptedAssignments(const QUuid& segmentId) const;
    QList<Code> acceptedCodes(const QUuid& segmentId) const;

    // ---- Changes, each announcing only what it changed.
    // A fresh read of the recording: rows that stay keep their place (and their delegates),
    // rows gone are removed, new rows inserted, and kept rows that show something else are
    // announced as changed.
    void replace(Content content);
    // The segment's row takes the stored version; false when no row has that id.
    bool updateSegment(const Segment& segment);
    // Every row of the speaker shows the new name.
    void updateSpeaker(const Speaker& speaker);
    // Who spoke changed: `changed` rows take their stored versions, `added` joins the speakers,
    // `removed` leaves them; only the rows that now show another speaker are announced.
    void changeSpeakers(const QList<Segment>& changed, const std::optional<Speaker>& added,
                        const std::optional<QUuid>& removed);
    void appendAssignment(const CodeAssignment& assignment);
    void removeAssignment(const QUuid& assignmentId, const QUuid& segmentId);
    // The recording's assignments as read again.
    void replaceAssignments(QHash<QUuid, QList<CodeAssignment>> assignments);

    std::optional<QUuid> marked(Mark mark) const { return m_marks[std::size_t(mark)]; }
    // Moves the mark: only the row that loses it and the row that gains it are redrawn.
    void setMarked(Mark mark, std::optional<QUuid> segmentId);

    const QHash<QUuid, SuggestionUIState>& suggestionStateBySegment() const { return m_suggestions; }
    void setSuggestion(const QUuid& segmentId, std::optional<SuggestionUIState> state);
    void clearSuggestions();

signals:
    // The segments, the codebook or the assignments changed (not the marks or suggestions).
    void contentChanged();
    void codebookChanged();

private:
    const Speaker* speakerOf(const Segment& segment) const;
    // Takes what the rows show (not the segments) from a read.
    void replaceContent(Content& content);
    void announceRow(int row, const QList<int>& roles = {});
    // Emits one dataChanged per run of flagged rows.
    void announceRows(const QList<bool>& changed, const QList<int>& roles = {});
    void reindex(int from);

    QList<Segment> m_segments;
    QHash<QUuid, int> m_rowById;
    QHash<QUuid, Speaker> m_speakers;
    QList<Code> m_codebook;
    QHash<QUuid, Code> m_codeLookup;
    QHash<QUuid, QList<CodeAssignment>> m_assignments;
    std::array<std::optional<QUuid>, 5> m_marks;
    QHash<QUuid, SuggestionUIState> m_suggestions;
};

} // namespace kavrin
