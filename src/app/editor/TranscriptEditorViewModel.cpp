/*
 * Backs the transcript view of one recording. It reads the recording's segments, speakers,
 * codebook and code assignments in the background, applies them in a single model reset, and
 * serves them to QML through SegmentListModel, whose roles read the editor's own fields and whose
 * per-row refreshes the editor triggers after each change. Edits, coding, split and merge write
 * through the project's database first and touch the in-memory rows only once the write succeeded;
 * split and merge then reload the whole transcript. Local-AI suggestion results are checked
 * against m_suggestionGeneration and the current rows before they are shown, and Suggest All walks
 * its queue one request at a time. Playback creates its media player on first use, and the
 * player's position drives the playhead row.
 */
#include "TranscriptEditorViewModel.h"

#include "KavrinColor.h"
#include "LocalModelProbe.h"
#include "ProjectViewModel.h"

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/export/NameOrder.h>
#include <kavrin/export/Timecode.h>
#include <kavrin/export/TranscriptFormatter.h>
#include <kavrin/model/CancellationError.h>
#include <kavrin/model/Error.h>
#include <kavrin/model/Timestamp.h>

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kavrin {

namespace {

// An absent id reads as an empty string; ids are written without braces.
QString idText(const std::optional<QUuid>& id) { return id ? id->toString(QUuid::WithoutBraces) : QString(); }

std::optional<QUuid> idFromText(const QString& text)
{
    const QUuid id = QUuid::fromString(text);
    // QUuid::fromString gives a null id for text it can't parse, e.g. an empty string, which maps
    // to "no id", so select("") clears the selection.
    return id.isNull() ? std::nullopt : std::optional<QUuid>(id);
}

// One request's outcome, so that the editor never sees an exception from a task it may have
// outlived. The provider lives in this frame for as long as the request runs.
struct SuggestionOutcome {
    std::optional<CodeSuggestion> suggestion;
    std::optional<QString> error;
    bool cancelled = false;
};

QCoro::Task<SuggestionOutcome> fetchSuggestion(OllamaCodeSuggestionProvider provider, QString text, QList<Code> codes,
                                               std::stop_token stop, std::function<void()> onModelLoaded)
{
    // A returned empty suggestion leaves all three fields unset, which the callers show as "no
    // suggestion" rather than as an error.
    SuggestionOutcome outcome;
    try {
        // The provider may call onModelLoaded itself; the callers call it again once the result
        // arrives, and the once-only guard from trackModelLoad makes the second call do nothing.
        outcome.suggestion = co_await provider.suggestCode(std::move(text), std::move(codes), stop, std::move(onModelLoaded));
    } catch (const CancellationError&) {
        // A cancellation is kept apart from failures so that stopping a request raises no alert.
        outcome.cancelled = true;
    } catch (...) {
        outcome.error = currentExceptionDescription(std::current_exception());
    }
    co_return outcome;
}

} // namespace

// ---- SegmentListModel -----------------------------------------------------------------

SegmentListModel::SegmentListModel(TranscriptEditorViewModel* owner) : QAbstractListModel(owner), m_owner(owner) {}

int SegmentListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_owner->m_segments.size());
}

QVariant SegmentListModel::data(const QModelIndex& index, int role) const
{
    // Guards an index that outlived a reset to fewer rows.
    if (!index.isValid() || index.row() >= m_owner->m_segments.size())
        return {};
    const Segment& s = m_owner->m_segments.at(index.row());
    // Null when the segment has no speaker or its speaker id isn't in the lookup; the speaker
    // roles then give false, an empty name and an invalid colour.
    const auto speaker = [&]() -> const Speaker* {
        if (!s.speakerId)
            return nullptr;
        const auto it = m_owner->m_speakerLookup.constFind(*s.speakerId);
        return it == m_owner->m_speakerLookup.cend() ? nullptr : &*it;
    };
    switch (role) {
    case SegmentIdRole: return s.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case TextRole: return s.text;
    case TimecodeRole: return TranscriptEditorViewModel::shortTimecode(s.start);
    case HasSpeakerRole: return speaker() != nullptr;
    case SpeakerNameRole: return speaker() ? speaker()->displayName : QString();
    case SpeakerColorRole: return speaker() ? colorFromHex(speaker()->colorHex) : QColor();
    case EditedRole: return s.edited;
    case ChipsRole: {
        QVariantList chips;
        // Only accepted assignments become chips, and one whose code id isn't in m_codeLookup is
        // skipped.
        for (const CodeAssignment& a : m_owner->acceptedAssignments(s.id)) {
            const auto code = m_owner->m_codeLookup.constFind(a.codeId);
            if (code == m_owner->m_codeLookup.cend())
                continue;
            chips.append(QVariantMap{{QStringLiteral("assignmentId"), a.id.toString(QUuid::WithoutBraces)},
                                     {QStringLiteral("name"), code->name},
                                     {QStringLiteral("color"), colorFromHex(code->colorHex)}});
        }
        return chips;
    }
    case StripesRole: {
        QVariantList stripes;
        for (const Code& code : m_owner->acceptedCodes(s.id))
            stripes.append(colorFromHex(code.colorHex));
        return stripes;
    }
    case SelectedRole: return m_owner->m_selectedSegmentId == s.id;
    case FlashedRole: return m_owner->m_flashedSegmentId == s.id;
    case EditingRole: return m_owner->m_editingSegmentId == s.id;
    case RenamingRole: return m_owner->m_renamingSegmentId == s.id;
    // The same two-word rule that beginSplit applies.
    case CanSplitRole: return TranscriptEditorViewModel::words(s.text).size() >= 2;
    // The first row has no previous segment to merge into.
    case CanMergeRole: return index.row() > 0;
    case SuggestionRole: {
        const auto it = m_owner->m_suggestionStateBySegment.constFind(s.id);
        if (it == m_owner->m_suggestionStateBySegment.cend())
            return QVariantMap{{QStringLiteral("state"), QString()}};
        switch (it->kind) {
        case SuggestionUIState::Kind::loading: return QVariantMap{{QStringLiteral("state"), QStringLiteral("loading")}};
        case SuggestionUIState::Kind::noSuggestion:
            return QVariantMap{{QStringLiteral("state"), QStringLiteral("noSuggestion")}};
        case SuggestionUIState::Kind::suggested: {
            const CodeSuggestion& suggestion = *it->suggestion;
            const auto code = m_owner->m_codeLookup.constFind(suggestion.codeId);
            // A suggested code id missing from the codebook still shows a card, named "Unknown
            // code".
            return QVariantMap{
                {QStringLiteral("state"), QStringLiteral("suggested")},
                {QStringLiteral("codeName"),
                 code == m_owner->m_codeLookup.cend() ? QStringLiteral("Unknown code") : code->name},
                {QStringLiteral("confidenceLabel"), TranscriptEditorViewModel::confidenceLabel(suggestion.confidence)},
                {QStringLiteral("rationale"), suggestion.rationale}};
        }
        }
        // Reached only for a kind outside the three handled above.
        return {};
    }
    case PlayheadRole: return m_owner->m_playheadSegmentId == s.id;
    default: return {};
    }
}

QHash<int, QByteArray> SegmentListModel::roleNames() const
{
    // These names are the properties the QML delegates bind to, e.g. "isSelected" for
    // SelectedRole.
    return {{SegmentIdRole, "segmentId"},     {TextRole, "segmentText"},
            {TimecodeRole, "timecode"},       {HasSpeakerRole, "hasSpeaker"},
            {SpeakerNameRole, "speakerName"}, {SpeakerColorRole, "speakerColor"},
            {EditedRole, "edited"},           {ChipsRole, "chips"},
            {StripesRole, "stripes"},         {SelectedRole, "isSelected"},
            {FlashedRole, "isFlashed"},       {EditingRole, "isEditing"},
            {RenamingRole, "isRenaming"},     {CanSplitRole, "canSplit"},
            {CanMergeRole, "canMerge"},       {SuggestionRole, "suggestion"},
            {PlayheadRole, "isAtPlayhead"}};
}

void SegmentListModel::reset()
{
    // Nothing happens between the two calls because the owner has already replaced its data; the
    // pair makes every view re-read all rows.
    beginResetModel();
    endResetModel();
}

void SegmentListModel::refresh(const QUuid& segmentId, const QList<int>& roles)
{
    // An id that has no row, such as one a reload removed, emits nothing.
    const int row = m_owner->indexOf(segmentId);
    if (row >= 0)
        emit dataChanged(index(row), index(row), roles);
}

void SegmentListModel::refreshAll(const QList<int>& roles)
{
    // With no rows, index(0) to index(-1) would be an invalid range, so nothing is emitted.
    if (!m_owner->m_segments.isEmpty())
        emit dataChanged(index(0), index(int(m_owner->m_segments.size()) - 1), roles);
}

// ---- TranscriptEditorViewModel --------------------------------------------------------

TranscriptEditorViewModel::TranscriptEditorViewModel(QObject* parent)
    : QObject(parent), m_model(new SegmentListModel(this)), m_aiProbe(new LocalModelProbe(this))
{
    // What the suggestion controls show depends on the segments, codes and assignments.
    connect(this, &TranscriptEditorViewModel::changed, this, &TranscriptEditorViewModel::suggestionsChanged);
    // A new codebook changes what the suggestion controls offer, e.g. whether Suggest All is
    // possible.
    connect(this, &TranscriptEditorViewModel::codebookChanged, this, &TranscriptEditorViewModel::suggestionsChanged);
    connect(m_aiProbe, &LocalModelProbe::changed, this, [this] {
        // Once a probe has ended the flag stays true; the AI banner waits for it so that it
        // doesn't show before the first probe answered.
        if (!m_aiProbe->isProbing())
            m_aiProbeCompleted = true;
        emit suggestionsChanged();
    });
}

// The player is a child and stops with the editor; requests still running are ended (their
// results would have nowhere to go).
TranscriptEditorViewModel::~TranscriptEditorViewModel()
{
    // m_discarded ends the single-segment requests; m_batchStop ends the batch request in flight,
    // when there is one.
    m_discarded.request_stop();
    if (m_batchStop)
        m_batchStop->request_stop();
}

void TranscriptEditorViewModel::setProject(ProjectViewModel* project)
{
    // Setting the same project again neither reconnects nor reloads.
    if (project == m_project)
        return;
    if (m_project)
        disconnect(m_project, nullptr, this, nullptr);
    m_project = project;
    // The next load reads the new window's project.
    m_reads.setDatabase(std::nullopt);
    if (m_project) {
        connect(m_project, &ProjectViewModel::pendingScrollSegmentIdChanged, this,
                &TranscriptEditorViewModel::consumePendingScroll);
        // A rename through the window shows in the title.
        connect(m_project, &ProjectViewModel::changed, this, &TranscriptEditorViewModel::refreshRecording);
    }
    // Takes up the recording as the new project lists it.
    refreshRecording();
    emit projectChanged();
}

QString TranscriptEditorViewModel::recordingIdText() const { return idText(m_recordingId); }

void TranscriptEditorViewModel::setRecordingIdText(const QString& id) { setRecordingId(QUuid::fromString(id)); }

void TranscriptEditorViewModel::setRecordingId(const QUuid& id)
{
    if (id == m_recordingId)
        return;
    m_recordingId = id;
    // Another recording: a load under way and its suggestions are not this one's.
    m_reads.supersede();
    // Results of requests started before this point carry the old generation and are dropped on
    // arrival.
    ++m_suggestionGeneration;
    m_suggestionStateBySegment.clear();
    // Only the batch request is stopped here; single requests keep running on m_discarded's token,
    // but their results fail the generation check.
    endBatchRequest();
    m_batchState = {};
    m_batchStopRequested = false;
    refreshRecording();
    emit suggestionsChanged();
    emit projectChanged();
}

void TranscriptEditorViewModel::refreshRecording()
{
    // Without a project, or when the project doesn't list the recording, nothing is fetched.
    const auto fresh = m_project ? m_project->recording(m_recordingId) : std::nullopt;
    // The editor keeps what it was made with when the window no longer lists the recording.
    if (!fresh || fresh == m_recording)
        return;
    m_recording = fresh;
    notify();
}

std::optional<KavrinDatabase> TranscriptEditorViewModel::database() const
{
    if (!m_project)
        return std::nullopt;
    // A project without an open session has no database either.
    const auto session = m_project->session();
    if (!session)
        return std::nullopt;
    return session->database();
}

KavrinDatabase TranscriptEditorViewModel::store() const
{
    if (const auto db = database())
        return *db;
    // Because store() throws when the project is closed, every caller's catch (...) also covers
    // that case and shows this message.
    throw Error(QStringLiteral("The project of this transcript is no longer open."));
}

void TranscriptEditorViewModel::setLoadError(const QString& message)
{
    // A new load error replaces the one shown, if any.
    m_loadError = AppAlertError::make(message);
    notify();
}

// ---- Loading

void TranscriptEditorViewModel::loadTranscript()
{
    // setProject cleared the reader's database, so the first load after a project change takes the
    // new project's database; later loads reuse it.
    if (!m_reads.hasDatabase())
        m_reads.setDatabase(database());
    // The id is captured by value, so the read uses the recording current at this call even if
    // another is chosen later.
    const QUuid recordingId = m_recordingId;
    m_reads.run(
        this, [recordingId](const KavrinDatabase& db, std::stop_token) { return readTranscript(db, recordingId); },
        [this](const ProjectReader::Outcome<Transcript>& outcome) {
            // A read error raises the load alert; a cancelled read applies nothing and only
            // announces the state; otherwise the transcript replaces the rows.
            if (outcome.error)
                setLoadError(*outcome.error);
            else if (!outcome.cancelled)
                applyTranscript(outcome.result);
            else
                notify();
        });
    // Runs as soon as the read is started, before its result arrives.
    notify();
}

TranscriptEditorViewModel::Transcript TranscriptEditorViewModel::readTranscript(const KavrinDatabase& db,
                                                                                const QUuid& recordingId)
{
    Transcript read;
    // Not wrapped: a failing segment read fails the whole read and reaches the callback as
    // outcome.error, while the three reads below fall back.
    read.segments = db.fetchSegments(recordingId);
    // Stable, so segments with the same orderIndex keep the order they were fetched in.
    std::stable_sort(read.segments.begin(), read.segments.end(),
                     [](const Segment& a, const Segment& b) { return a.orderIndex < b.orderIndex; });
    try {
        QHash<QUuid, Speaker> lookup;
        for (const Speaker& speaker : db.fetchSpeakers(recordingId))
            lookup.insert(speaker.id, speaker);
        // Set only on success; left empty on failure, so applyTranscript keeps the speakers it
        // had.
        read.speakers = std::move(lookup);
    } catch (...) {
        // The previous speakers stay.
    }
    try {
        read.codebook = db.fetchAllCodes();
        // Codes sorted by name; the digit keys and the legend follow this order.
        NameOrder().stableSort(read.codebook, [](const Code& c) { return c.name; });
    } catch (...) {
        // Without codes the coding controls are off and the no-codes banner shows.
        read.codebook.clear();
    }
    // One query for the whole recording; a segment whose rows can't be read has no entry.
    try {
        // Any failure leaves the map empty, so no row shows chips and every segment counts as
        // uncoded.
        read.assignments = db.fetchRecordingCodeAssignments(recordingId);
    } catch (...) {
        read.assignments.clear();
    }
    return read;
}

void TranscriptEditorViewModel::applyTranscript(Transcript transcript)
{
    // Kept to tell whether this load brought the first rows or removed the last ones.
    const bool wasEmpty = m_segments.isEmpty();
    m_segments = std::move(transcript.segments);
    m_rowById.clear();
    m_rowById.reserve(m_segments.size());
    // indexOf and every row refresh depend on m_rowById matching the order of m_segments, so it is
    // rebuilt whenever the segments are replaced.
    for (int i = 0; i < m_segments.size(); ++i)
        m_rowById.insert(m_segments.at(i).id, i);
    // A failed speaker read leaves speakers unset and the previous lookup stays.
    if (transcript.speakers)
        m_speakerLookup = std::move(*transcript.speakers);
    m_codebook = std::move(transcript.codebook);
    m_codeLookup.clear();
    for (const Code& code : std::as_const(m_codebook))
        m_codeLookup.insert(code.id, code);
    m_codeAssignmentsBySegment = std::move(transcript.assignments);

    // The reset comes before the signals, so anything reacting to them already reads the new rows.
    m_model->reset();
    emit codebookChanged();
    notify();
    emit loaded();
    // A reveal waiting for a segment that this load brought is served now.
    if (wasEmpty != m_segments.isEmpty() || scrollToSegmentId())
        consumePendingScroll();
}

void TranscriptEditorViewModel::loadCodeAssignments()
{
    const auto db = database();
    if (!db)
        return;
    // One query for the whole recording; a segment whose rows can't be read has no entry.
    try {
        // Replaces the whole map; this method doesn't refresh any row or emit.
        m_codeAssignmentsBySegment = db->fetchRecordingCodeAssignments(m_recordingId);
    } catch (...) {
        m_codeAssignmentsBySegment.clear();
    }
}

// ---- Derived views

int TranscriptEditorViewModel::indexOf(const QUuid& segmentId) const { return m_rowById.value(segmentId, -1); }

// The same lookup as indexOf: -1 for an id without a row.
int TranscriptEditorViewModel::rowOf(const QUuid& segmentId) const { return indexOf(segmentId); }

std::optional<Segment> TranscriptEditorViewModel::segment(const QUuid& id) const
{
    const int row = indexOf(id);
    // Gives a copy of the row, or nothing for an id without one.
    return row >= 0 ? std::optional<Segment>(m_segments.at(row)) : std::nullopt;
}

QList<CodeAssignment> TranscriptEditorViewModel::acceptedAssignments(const QUuid& segmentId) const
{
    QList<CodeAssignment> accepted;
    // value() gives an empty list for a segment without assignments, so the result is then empty.
    for (const CodeAssignment& a : m_codeAssignmentsBySegment.value(segmentId)) {
        if (a.status == CodeAssignmentStatus::accepted)
            accepted.append(a);
    }
    return accepted;
}

QList<Code> TranscriptEditorViewModel::acceptedCodes(const QUuid& segmentId) const
{
    QList<Code> codes;
    for (const CodeAssignment& a : acceptedAssignments(segmentId)) {
        // Codes follow the order of the accepted assignments; one whose code isn't in the codebook
        // is left out.
        const auto it = m_codeLookup.constFind(a.codeId);
        if (it != m_codeLookup.cend())
            codes.append(*it);
    }
    return codes;
}

std::optional<Segment> TranscriptEditorViewModel::previousSegment(const QUuid& segmentId) const
{
    const int row = indexOf(segmentId);
    // Nothing for the first row (row 0) or for an id without a row (-1).
    return row > 0 ? std::optional<Segment>(m_segments.at(row - 1)) : std::nullopt;
}

// ---- Selection, keyboard, reveal

void TranscriptEditorViewModel::moveRowMark(std::optional<QUuid>& mark, std::optional<QUuid> id, int role)
{
    // Only the row that loses the mark and the one that gains it are redrawn.
    const auto old = std::exchange(mark, id);
    // An old mark on a row a reload removed refreshes nothing, since refresh ignores ids without a
    // row.
    if (old)
        m_model->refresh(*old, {role});
    if (id)
        m_model->refresh(*id, {role});
}

void TranscriptEditorViewModel::setSelectedSegmentId(std::optional<QUuid> id)
{
    // Re-selecting the current row emits nothing.
    if (id == m_selectedSegmentId)
        return;
    moveRowMark(m_selectedSegmentId, id, SegmentListModel::SelectedRole);
    emit selectionChanged();
}

void TranscriptEditorViewModel::select(const QString& segmentId) { setSelectedSegmentId(idFromText(segmentId)); }

// While an edit field, a rename field or the split sheet is open, keys belong to them.
bool TranscriptEditorViewModel::isModal() const { return m_editingSegmentId || m_renamingSegmentId || m_splittingSegment; }

bool TranscriptEditorViewModel::handleKeyPress(int key, const QString& text)
{
    // False leaves the key to whatever else handles it, such as the open text field.
    if (isModal())
        return false;
    if (key == Qt::Key_Up) {
        moveSelection(-1);
        return true;
    }
    if (key == Qt::Key_Down) {
        moveSelection(1);
        return true;
    }
    if (text.isEmpty())
        return false;
    const QChar first = text.at(0);
    // Digits 1 to 9 map to codebook positions 0 to 8; e.g. "3" calls toggleCode(2). Other text is
    // not handled.
    if (first < u'1' || first > u'9')
        return false;
    toggleCode(first.unicode() - u'1');
    return true;
}

void TranscriptEditorViewModel::moveSelection(int direction)
{
    if (m_segments.isEmpty())
        return;
    const int current = m_selectedSegmentId ? indexOf(*m_selectedSegmentId) : -1;
    int target = -1;
    // With a selection, the step stays within the rows: on a 5-row list, Down from row 4 gives 5
    // and nothing moves.
    if (current >= 0) {
        target = current + direction;
        if (target < 0 || target >= m_segments.size())
            return;
    } else if (direction == -1) {
        // Without a shown selection, Up starts from the last row and Down from the first.
        target = int(m_segments.size()) - 1;
    } else if (direction == 1) {
        target = 0;
    } else {
        return;
    }
    const QUuid id = m_segments.at(target).id;
    setSelectedSegmentId(id);
    // The reveal goes through the project, which passes it back to consumePendingScroll.
    setScrollToSegmentId(id);
}

std::optional<QUuid> TranscriptEditorViewModel::scrollToSegmentId() const
{
    // The pending reveal lives in the project; without one there is none.
    return m_project ? m_project->pendingScrollSegmentId() : std::nullopt;
}

void TranscriptEditorViewModel::setScrollToSegmentId(std::optional<QUuid> id)
{
    // The window announces the change, which brings the reveal here.
    if (m_project)
        m_project->setPendingScrollSegmentId(id);
}

void TranscriptEditorViewModel::consumePendingScroll()
{
    const auto pending = scrollToSegmentId();
    if (!pending)
        return;
    const int row = indexOf(*pending);
    // A pending id not among the rows stays pending and is served after a later load that brings
    // it.
    if (row < 0)
        return; // served after a later load that brings it
    const QUuid id = *pending;
    // Cleared before revealRequested, so a reaction that sets a new pending reveal isn't wiped
    // out.
    setScrollToSegmentId(std::nullopt);
    emit revealRequested(row);
    setFlashed(id);
    // The timer is tied to this editor, and flashExpired clears only if the same row is still
    // flashed, so a newer flash isn't cut short.
    QTimer::singleShot(m_flashDuration, Qt::PreciseTimer, this, [this, id] { flashExpired(id); });
}

void TranscriptEditorViewModel::flashExpired(const QUuid& segmentId)
{
    // A later flash of another row is left alone.
    if (m_flashedSegmentId == segmentId)
        setFlashed(std::nullopt);
}

void TranscriptEditorViewModel::setFlashed(std::optional<QUuid> id)
{
    if (id == m_flashedSegmentId)
        return;
    moveRowMark(m_flashedSegmentId, id, SegmentListModel::FlashedRole);
    emit flashChanged();
}

void TranscriptEditorViewModel::setFlashDuration(int ms)
{
    if (ms == m_flashDuration)
        return;
    // A new duration applies to flashes started afterwards.
    m_flashDuration = ms;
    notify();
}

// ---- Text edits

void TranscriptEditorViewModel::setEditing(std::optional<QUuid> id)
{
    // Only the rows that lose and gain the editing mark are redrawn.
    moveRowMark(m_editingSegmentId, id, SegmentListModel::EditingRole);
    notify();
}

void TranscriptEditorViewModel::beginEdit(const QUuid& segmentId)
{
    const auto s = segment(segmentId);
    if (!s)
        return;
    setEditDraftText(s->text);
    setEditing(segmentId);
}

void TranscriptEditorViewModel::cancelEdit()
{
    setEditing(std::nullopt);
    setEditDraftText(QString());
}

void TranscriptEditorViewModel::setEditDraftText(const QString& text)
{
    if (text == m_editDraftText)
        return;
    m_editDraftText = text;
    emit editDraftTextChanged();
}

void TranscriptEditorViewModel::saveEditedText(const QUuid& segmentId)
{
    const QString trimmed = m_editDraftText.trimmed();
    const int row = indexOf(segmentId);
    // The same rules as the other text save: a shown row, a non-empty trimmed draft that differs
    // from the stored text.
    if (row >= 0 && !trimmed.isEmpty() && trimmed != m_segments.at(row).text) {
        Segment edited = m_segments.at(row);
        edited.text = trimmed;
        edited.edited = true;
        edited.updatedAt = currentTimestamp();
        try {
            store().updateSegment(edited);
            // The row changes only after the store accepted the text; CanSplitRole is refreshed
            // because the word count may have changed.
            m_segments[row] = edited;
            m_model->refresh(segmentId,
                             {SegmentListModel::TextRole, SegmentListModel::EditedRole, SegmentListModel::CanSplitRole});
        } catch (...) {
            // A locked or full database: the field stays open with the draft, to save again.
            setLoadError(currentExceptionDescription(std::current_exception()));
            return;
        }
    }
    // Closes the field after a stored change or when nothing needed writing.
    cancelEdit();
}

// ---- Speaker rename

void TranscriptEditorViewModel::setRenaming(std::optional<QUuid> id)
{
    moveRowMark(m_renamingSegmentId, id, SegmentListModel::RenamingRole);
    notify();
}

void TranscriptEditorViewModel::beginRename(const QUuid& segmentId)
{
    const auto s = segment(segmentId);
    // A row without a speaker, or whose speaker isn't in the lookup, opens no rename field.
    if (!s || !s->speakerId || !m_speakerLookup.contains(*s->speakerId))
        return;
    setRenameText(m_speakerLookup.value(*s->speakerId).displayName);
    setRenaming(segmentId);
}

void TranscriptEditorViewModel::cancelRename() { setRenaming(std::nullopt); }

void TranscriptEditorViewModel::setRenameText(const QString& text)
{
    if (text == m_renameText)
        return;
    m_renameText = text;
    emit renameTextChanged();
}

void TranscriptEditorViewModel::saveSpeakerRename(const QUuid& segmentId)
{
    const QString trimmed = m_renameText.trimmed();
    const auto s = segment(segmentId);
    if (!trimmed.isEmpty() && s && s->speakerId && m_speakerLookup.contains(*s->speakerId)) {
        Speaker renamed = m_speakerLookup.value(*s->speakerId);
        renamed.displayName = trimmed;
        try {
            store().updateSpeaker(renamed);
            // The lookup entry is replaced; all rows are refreshed because any of them may show
            // this speaker.
            m_speakerLookup.insert(renamed.id, renamed);
            // Every row of that speaker shows the new name; the view redraws only its visible rows.
            m_model->refreshAll({SegmentListModel::SpeakerNameRole});
        } catch (...) {
            // As with a text edit: the typed name stays in the open field.
            setLoadError(currentExceptionDescription(std::current_exception()));
            return;
        }
    }
    // Reached after a stored rename and when the name was empty or the speaker gone.
    cancelRename();
}

// ---- Split and merge

QStringList TranscriptEditorViewModel::words(const QString& text)
{
    QStringList pieces;
    qsizetype start = -1;
    // The loop runs one step past the end and treats that step as a space, which closes the last
    // word; e.g. "a  bc" gives ["a", "bc"], and empty or all-space text gives an empty list.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text.at(i).isSpace();
        if (space && start >= 0) {
            pieces.append(text.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return pieces;
}

std::optional<qint64> TranscriptEditorViewModel::splitOffset(const QString& text, int wordIndex)
{
    // Index 0 would leave the first half empty.
    if (wordIndex < 1)
        return std::nullopt;
    // The UTF-16 position where the chosen word begins.
    int word = -1;
    qsizetype position = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A word begins at a non-space that is first or follows a space; e.g. in "one two three",
        // index 2 matches at UTF-16 position 8.
        const bool starts = !text.at(i).isSpace() && (i == 0 || text.at(i - 1).isSpace());
        if (starts && ++word == wordIndex) {
            position = i;
            break;
        }
    }
    // An index past the last word gives no offset.
    if (position < 0)
        return std::nullopt;
    // The store counts user-perceived characters, so the offset does too.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 characters = 0;
    // Counts grapheme boundaries up to the word's start: for "one two", index 1 (position 4) meets
    // boundaries 1, 2, 3 and 4, so the offset is 4; a letter followed by a combining accent counts
    // once.
    for (qsizetype boundary = finder.toNextBoundary(); boundary != -1 && boundary <= position;
         boundary = finder.toNextBoundary())
        ++characters;
    return characters;
}

QString TranscriptEditorViewModel::splitPreview(const QStringList& words, int wordIndex, int half)
{
    // An index that would leave either half empty gives an empty preview.
    if (wordIndex < 1 || wordIndex >= words.size())
        return {};
    // Half 1 is the words before the index, any other half the rest; e.g. ["a", "b", "c"] at index
    // 1 gives "a" and "b c". Words are rejoined with single spaces, whatever spacing the text had.
    return half == 1 ? words.mid(0, wordIndex).join(u' ') : words.mid(wordIndex).join(u' ');
}

void TranscriptEditorViewModel::beginSplit(const QUuid& segmentId)
{
    const auto s = segment(segmentId);
    if (!s || words(s->text).size() < 2)
        return;
    m_splittingSegment = s;
    notify();
}

void TranscriptEditorViewModel::cancelSplit()
{
    m_splittingSegment.reset();
    notify();
}

QStringList TranscriptEditorViewModel::splitWordsOfSheet() const
{
    return m_splittingSegment ? words(m_splittingSegment->text) : QStringList();
}

bool TranscriptEditorViewModel::splitHasCodes() const
{
    return m_splittingSegment && !acceptedAssignments(m_splittingSegment->id).isEmpty();
}

void TranscriptEditorViewModel::split(int wordIndex)
{
    if (!m_splittingSegment)
        return;
    const auto offset = splitOffset(m_splittingSegment->text, wordIndex);
    if (!offset)
        return;
    performSplit(m_splittingSegment->id, *offset);
}

void TranscriptEditorViewModel::performSplit(const QUuid& segmentId, qint64 offset)
{
    // The sheet closes before the store call, so a failure shows as the structural alert rather
    // than as an open sheet.
    cancelSplit();
    try {
        store().splitSegment(segmentId, offset);
    } catch (...) {
        m_structuralEditError = AppAlertError::make(currentExceptionDescription(std::current_exception()));
        notify();
        return;
    }
    // Split rows get new ids and orders, so the whole transcript is read again.
    loadTranscript();
}

void TranscriptEditorViewModel::performMerge(const QUuid& firstId, const QUuid& secondId)
{
    try {
        store().mergeSegments(firstId, secondId);
    } catch (...) {
        m_structuralEditError = AppAlertError::make(currentExceptionDescription(std::current_exception()));
        notify();
        return;
    }
    loadTranscript();
}

void TranscriptEditorViewModel::mergeWithPrevious(const QString& segmentId)
{
    const QUuid id = QUuid::fromString(segmentId);
    // Nothing happens for the first row or an id without a row.
    if (const auto previous = previousSegment(id))
        performMerge(previous->id, id);
}

// ---- Coding

void TranscriptEditorViewModel::appendAssignment(const CodeAssignment& assignment)
{
    // operator[] creates the segment's list on its first assignment.
    m_codeAssignmentsBySegment[assignment.segmentId].append(assignment);
    m_model->refresh(assignment.segmentId, {SegmentListModel::ChipsRole, SegmentListModel::StripesRole});
    // A new assignment can take the segment out of the uncoded set, which changes the Suggest All
    // controls.
    emit suggestionsChanged();
}

void TranscriptEditorViewModel::assignCode(const Code& code, const QUuid& segmentId)
{
    const QDateTime now = currentTimestamp();
    // A manual assignment, accepted at once, without rationale.
    const CodeAssignment assignment{
        QUuid::createUuid(), segmentId, code.id, CodeAssignmentSource::manual, CodeAssignmentStatus::accepted,
        std::nullopt,        now,       now};
    storeAssignment(assignment);
}

bool TranscriptEditorViewModel::storeAssignment(const CodeAssignment& assignment)
{
    try {
        store().insertCodeAssignment(assignment);
    } catch (...) {
        setLoadError(currentExceptionDescription(std::current_exception()));
        // The false return lets recordSuggestionDecision keep its card.
        return false;
    }
    // The row changes only after the insert succeeded.
    appendAssignment(assignment);
    return true;
}

void TranscriptEditorViewModel::removeCodeAssignment(const QUuid& assignmentId, const QUuid& segmentId)
{
    try {
        store().deleteCodeAssignment(assignmentId);
    } catch (...) {
        setLoadError(currentExceptionDescription(std::current_exception()));
        return;
    }
    // A segment without a list has nothing to remove in memory, but its row is still refreshed.
    const auto it = m_codeAssignmentsBySegment.find(segmentId);
    if (it != m_codeAssignmentsBySegment.end())
        it->removeIf([&](const CodeAssignment& a) { return a.id == assignmentId; });
    m_model->refresh(segmentId, {SegmentListModel::ChipsRole, SegmentListModel::StripesRole});
    emit suggestionsChanged();
}

void TranscriptEditorViewModel::toggleCode(int position)
{
    if (position < 0 || position >= m_codebook.size())
        return;
    // No selection, or one that has no row, means no code is toggled.
    if (!m_selectedSegmentId || indexOf(*m_selectedSegmentId) < 0)
        return;
    const Code code = m_codebook.at(position);
    const QUuid segmentId = *m_selectedSegmentId;
    // A second press of a code already accepted here removes it, so a code is never added twice by
    // key.
    for (const CodeAssignment& a : acceptedAssignments(segmentId)) {
        if (a.codeId == code.id) {
            removeCodeAssignment(a.id, segmentId);
            return;
        }
    }
    assignCode(code, segmentId);
}

void TranscriptEditorViewModel::assignCodeAt(int position, const QString& segmentId)
{
    const QUuid id = QUuid::fromString(segmentId);
    // Positions outside the codebook and ids without a row are ignored.
    if (position >= 0 && position < m_codebook.size() && indexOf(id) >= 0)
        assignCode(m_codebook.at(position), id);
}

void TranscriptEditorViewModel::removeAssignment(const QString& assignmentId, const QString& segmentId)
{
    removeCodeAssignment(QUuid::fromString(assignmentId), QUuid::fromString(segmentId));
}

QVariantList TranscriptEditorViewModel::codebookEntries() const
{
    QVariantList entries;
    for (int i = 0; i < m_codebook.size(); ++i) {
        const Code& code = m_codebook.at(i);
        // The position is the codebook index that assignCodeAt and toggleCode take.
        entries.append(QVariantMap{{QStringLiteral("position"), i},
                                   {QStringLiteral("name"), code.name},
                                   {QStringLiteral("color"), colorFromHex(code.colorHex)}});
    }
    return entries;
}

QVariantList TranscriptEditorViewModel::legendEntries() const
{
    QVariantList entries = codebookEntries();
    // Nine digit keys.
    if (entries.size() > 9)
        entries.resize(9);
    return entries;
}

// ---- Local-AI suggestions

std::optional<OllamaEnvironment> TranscriptEditorViewModel::aiEnvironment() const { return m_aiProbe->environment(); }

void TranscriptEditorViewModel::probeAIEnvironment() { m_aiProbe->probe(); }

bool TranscriptEditorViewModel::showsAIBanner() const
{
    // Shown only once a probe has ended, found no server, and there are segments to suggest for.
    return m_aiProbeCompleted && !m_aiProbe->hasEnvironment() && !m_segments.isEmpty();
}

void TranscriptEditorViewModel::setShowingAISetup(bool showing)
{
    // Setting the same value emits nothing.
    if (showing == m_showingAISetup)
        return;
    m_showingAISetup = showing;
    emit suggestionsChanged();
}

QString TranscriptEditorViewModel::confidenceLabel(double confidence)
{
    // std::round rounds halves away from zero.
    return QString::number(qint64(std::round(confidence * 100))) + QStringLiteral("% confidence");
}

QString TranscriptEditorViewModel::suggestionModelName() const { return m_aiProbe->preferredModel(); }

QString TranscriptEditorViewModel::batchLabel() const
{
    // Once a stop is asked, the label no longer shows progress.
    if (m_batchStopRequested)
        return QStringLiteral("Stopping…");
    // E.g. "Suggesting 3/10 — Cancel" after three of ten segments.
    return QStringLiteral("Suggesting %1/%2 — Cancel").arg(m_batchState.completed).arg(m_batchState.total);
}

bool TranscriptEditorViewModel::canSuggestAll() const
{
    // Off while a batch runs, without codes, without segments, or when every segment is decided on
    // or already has an entry.
    return !m_batchState.running && !m_codebook.isEmpty() && !m_segments.isEmpty() && !uncodedSegments().isEmpty();
}

QString TranscriptEditorViewModel::suggestAllHelp() const
{
    // The checks go in this order, so a running batch is explained before a missing codebook.
    if (m_batchState.running)
        return QStringLiteral("Stop now. Suggestions already shown stay reviewable.");
    if (m_codebook.isEmpty())
        return QStringLiteral("Add codes in the Codebook first, then Kavrin can suggest codes for every uncoded segment.");
    if (uncodedSegments().isEmpty())
        return QStringLiteral("Every segment already has a code or a pending suggestion.");
    return QStringLiteral(
        "Ask the local AI to suggest a code for every uncoded segment — you still accept or reject each one.");
}

QString TranscriptEditorViewModel::suggestCodeHelp() const
{
    if (m_codebook.isEmpty())
        return QStringLiteral("Add a code in the Codebook first, then Kavrin can suggest one for this segment.");
    // Single requests are refused while a batch runs, which this text explains.
    if (m_batchState.running)
        return QStringLiteral("Suggest All is running — this segment will get its suggestion in turn.");
    return QStringLiteral("Ask the local AI model to suggest a code for this segment.");
}

void TranscriptEditorViewModel::setSuggestionState(const QUuid& segmentId, std::optional<SuggestionUIState> state)
{
    // An empty state removes the entry; either way the row's card and the suggestion controls are
    // refreshed.
    if (state)
        m_suggestionStateBySegment.insert(segmentId, *state);
    else
        m_suggestionStateBySegment.remove(segmentId);
    m_model->refresh(segmentId, {SegmentListModel::SuggestionRole});
    emit suggestionsChanged();
}

void TranscriptEditorViewModel::setSuggestionError(const QString& message)
{
    // A new error replaces the one shown.
    m_suggestionError = AppAlertError::make(message);
    emit suggestionsChanged();
}

void TranscriptEditorViewModel::dismissSuggestionError()
{
    m_suggestionError.reset();
    emit suggestionsChanged();
}

OllamaCodeSuggestionProvider TranscriptEditorViewModel::suggestionProvider() const
{
    // Built anew for each request, from the model and server the latest probe found.
    return OllamaCodeSuggestionProvider(m_aiProbe->suggestionModel(), m_aiProbe->baseUrl());
}

QList<Segment> TranscriptEditorViewModel::uncodedSegments() const
{
    QList<Segment> candidates;
    for (const Segment& s : m_segments) {
        // Any entry counts: loading, suggested or "no suggestion", so a segment the model had
        // nothing for is not asked again either.
        if (m_suggestionStateBySegment.contains(s.id))
            continue;
        // A segment the researcher has decided on (a code kept, or a suggestion turned down)
        // is not asked about again: the model would mostly propose the same code.
        const QList<CodeAssignment> assignments = m_codeAssignmentsBySegment.value(s.id);
        const bool decided = std::any_of(assignments.cbegin(), assignments.cend(), [](const CodeAssignment& a) {
            // Only accepted or rejected assignments count as decided; an assignment with any other
            // status leaves the segment uncoded.
            return a.status == CodeAssignmentStatus::accepted || a.status == CodeAssignmentStatus::rejected;
        });
        if (!decided)
            candidates.append(s);
    }
    return candidates;
}

void TranscriptEditorViewModel::requestSuggestion(const QUuid& segmentId)
{
    const auto target = segment(segmentId);
    // Refused for an id without a row, without codes, or while a batch runs.
    if (!target || m_codebook.isEmpty() || m_batchState.running)
        return;
    const auto current = m_suggestionStateBySegment.constFind(segmentId);
    // A second request for a row already waiting is ignored.
    if (current != m_suggestionStateBySegment.cend() && current->kind == SuggestionUIState::Kind::loading)
        return;
    setSuggestionState(segmentId, SuggestionUIState{SuggestionUIState::Kind::loading, std::nullopt});
    // Kept to check, on arrival, that the recording hasn't changed in between.
    const int generation = m_suggestionGeneration;
    // Raises the model-load count; the function returned lowers it again, once, whether called by
    // the provider or by the callback below.
    auto modelLoaded = trackModelLoad();
    const OllamaCodeSuggestionProvider provider = suggestionProvider();
    // The token of m_discarded is stopped only by the destructor, so a single request runs to its
    // end even after a recording change.
    QCoro::connect(fetchSuggestion(provider, target->text, m_codebook, m_discarded.get_token(), modelLoaded), this,
                   [this, segmentId, generation, modelLoaded, model = provider.model](SuggestionOutcome outcome) {
                       // First of all, so the loading count drops even when the result is dropped.
                       modelLoaded();
                       if (generation != m_suggestionGeneration || outcome.cancelled)
                           return;
                       // The entry is dropped directly: with no row there is nothing to refresh.
                       if (indexOf(segmentId) < 0) {
                           // Split or merged away while the model thought: nowhere to show it.
                           m_suggestionStateBySegment.remove(segmentId);
                           return;
                       }
                       // A failure removes the loading card and raises the suggestion alert.
                       if (outcome.error) {
                           setSuggestionState(segmentId, std::nullopt);
                           setSuggestionError(*outcome.error);
                           return;
                       }
                       // An empty answer leaves a "no suggestion" entry, which also keeps the
                       // segment out of later batches.
                       setSuggestionState(
                           segmentId, outcome.suggestion
                                          ? SuggestionUIState{SuggestionUIState::Kind::suggested, outcome.suggestion, model}
                                          : SuggestionUIState{SuggestionUIState::Kind::noSuggestion, std::nullopt});
                   });
}

void TranscriptEditorViewModel::runBatchSuggestions()
{
    if (m_batchState.running || m_codebook.isEmpty())
        return;
    QList<QUuid> queue;
    // A snapshot of the uncoded segments at this moment; total stays as counted here even if rows
    // change later.
    for (const Segment& s : uncodedSegments())
        queue.append(s.id);
    if (queue.isEmpty())
        return;
    m_batchState = {true, 0, int(queue.size())};
    m_batchStopRequested = false;
    emit suggestionsChanged();
    // The batch is tied to the current generation and stops by itself after a recording change.
    runBatchStep(std::move(queue), 0, m_suggestionGeneration);
}

void TranscriptEditorViewModel::stopBatchSuggestions()
{
    // Ignored when no batch runs or a stop is already under way.
    if (!m_batchState.running || m_batchStopRequested)
        return;
    m_batchStopRequested = true;
    emit suggestionsChanged();
    // The request in flight ends with a cancellation, which finishes the batch; when none is
    // in flight, there is nothing to wait for.
    if (m_batchStop)
        m_batchStop->request_stop();
    else
        finishBatch();
}

std::function<void()> TranscriptEditorViewModel::trackModelLoad()
{
    // Raised at once and announced, so isLoadingModel turns true while the request waits.
    ++m_modelLoadsPending;
    emit suggestionsChanged();
    // Shared by every copy of the returned function, so only the first call lowers the count.
    auto ended = std::make_shared<bool>(false);
    // A call after the editor was destroyed does nothing.
    QPointer<TranscriptEditorViewModel> self(this);
    return [self, ended] {
        if (*ended || !self)
            return;
        *ended = true;
        --self->m_modelLoadsPending;
        emit self->suggestionsChanged();
    };
}

void TranscriptEditorViewModel::endBatchRequest()
{
    if (m_batchStop) {
        // Stopped and released, so the batch no longer counts as having a request in flight.
        m_batchStop->request_stop();
        m_batchStop.reset();
    }
}

void TranscriptEditorViewModel::finishBatch()
{
    // Leaves the batch idle with no stop pending and announces it.
    endBatchRequest();
    m_batchState = {};
    m_batchStopRequested = false;
    emit suggestionsChanged();
}

void TranscriptEditorViewModel::runBatchStep(QList<QUuid> queue, int index, int generation)
{
    // A stale step does nothing: the recording change already reset the batch.
    if (generation != m_suggestionGeneration)
        return;
    if (m_batchStopRequested) {
        // On a stop, cards still loading in the queue are removed and the batch ends; suggestions
        // already shown stay.
        for (const QUuid& id : queue) {
            const auto it = m_suggestionStateBySegment.constFind(id);
            if (it != m_suggestionStateBySegment.cend() && it->kind == SuggestionUIState::Kind::loading)
                setSuggestionState(id, std::nullopt);
        }
        finishBatch();
        return;
    }
    // Segments a reload removed, or that got an entry meanwhile, are passed over.
    while (index < queue.size() && (indexOf(queue.at(index)) < 0 || m_suggestionStateBySegment.contains(queue.at(index)))) {
        ++index;
        m_batchState.completed = index;
    }
    // When the skipping reaches the end, the batch finishes without another request.
    if (index >= queue.size()) {
        finishBatch();
        return;
    }
    const QUuid segmentId = queue.at(index);
    setSuggestionState(segmentId, SuggestionUIState{SuggestionUIState::Kind::loading, std::nullopt});
    // A fresh stop source for each request, so a stop reaches only the one in flight.
    m_batchStop = std::make_unique<std::stop_source>();
    auto modelLoaded = trackModelLoad();
    const OllamaCodeSuggestionProvider provider = suggestionProvider();
    QCoro::connect(
        fetchSuggestion(provider, segment(segmentId)->text, m_codebook, m_batchStop->get_token(), modelLoaded), this,
        [this, queue, index, generation, segmentId, modelLoaded, model = provider.model](SuggestionOutcome outcome) {
            modelLoaded();
            // A result from an earlier recording changes nothing of the current batch.
            if (generation != m_suggestionGeneration)
                return;
            // Released first, so from here on a stop finishes the batch at once instead of
            // waiting.
            m_batchStop.reset();
            if (outcome.cancelled || m_batchStopRequested) {
                // Stopped: what this request brought is not shown.
                m_batchStopRequested = true;
                runBatchStep(queue, index, generation);
                return;
            }
            const bool stillShown = indexOf(segmentId) >= 0;
            // One failure ends the whole batch and raises the alert, unlike a single request,
            // which fails alone.
            if (outcome.error) {
                setSuggestionState(segmentId, std::nullopt);
                setSuggestionError(*outcome.error);
                finishBatch();
                return;
            }
            // A segment a reload removed during the request loses its entry without a refresh.
            if (!stillShown)
                m_suggestionStateBySegment.remove(segmentId);
            else
                setSuggestionState(segmentId,
                                   outcome.suggestion
                                       ? SuggestionUIState{SuggestionUIState::Kind::suggested, outcome.suggestion, model}
                                       : SuggestionUIState{SuggestionUIState::Kind::noSuggestion, std::nullopt});
            // Progress counts this segment, and the next step starts from the following index.
            m_batchState.completed = index + 1;
            emit suggestionsChanged();
            runBatchStep(queue, index + 1, generation);
        });
}

void TranscriptEditorViewModel::recordSuggestionDecision(const CodeSuggestion& suggestion, const QUuid& segmentId,
                                                         CodeAssignmentStatus status, const QString& model)
{
    const QDateTime now = currentTimestamp();
    // The decision is recorded as an AI-suggested assignment with the suggestion's rationale; an
    // empty model name is stored as absent.
    const CodeAssignment assignment{QUuid::createUuid(),
                                    segmentId,
                                    suggestion.codeId,
                                    CodeAssignmentSource::aiSuggested,
                                    status,
                                    suggestion.rationale,
                                    now,
                                    now,
                                    model.isEmpty() ? std::nullopt : std::optional<QString>(model)};
    // On failure the card stays, so the decision can be made again.
    if (storeAssignment(assignment))
        setSuggestionState(segmentId, std::nullopt);
}

void TranscriptEditorViewModel::decideSuggestion(const QString& segmentId, CodeAssignmentStatus status)
{
    const QUuid id = QUuid::fromString(segmentId);
    // Only entries that carry a suggestion can be decided; loading and "no suggestion" entries are
    // ignored.
    const auto it = m_suggestionStateBySegment.constFind(id);
    if (it != m_suggestionStateBySegment.cend() && it->suggestion)
        recordSuggestionDecision(*it->suggestion, id, status, it->model);
}

// ---- Playback

void TranscriptEditorViewModel::setPlaying(bool playing)
{
    // Repeating the same state emits nothing.
    if (playing == m_isPlaying)
        return;
    m_isPlaying = playing;
    emit playingChanged();
}

QMediaPlayer* TranscriptEditorViewModel::ensurePlayer()
{
    // The player is made once and kept; without a recording, a project or an open session there is
    // none.
    if (m_player)
        return m_player;
    if (!m_recording || !m_project || !m_project->session())
        return nullptr;
    // The joined path serves only the message below; the path that plays comes from mediaPathIn.
    const QString stored = QDir(m_project->session()->rootPath()).filePath(m_recording->originalRelpath);
    // The stored path may have been edited to name any file: outside the project's media
    // folder it counts as missing.
    const QString path = QProjectBundle::mediaPathIn(m_project->session()->rootPath(), m_recording->originalRelpath);
    const QFileInfo file(path);
    // Without this check a missing file would play nothing and say nothing.
    if (path.isEmpty() || !file.isFile() || !file.isReadable()) {
        m_playbackError = AppAlertError::make(
            QStringLiteral("The media file “%1” of this recording is missing or can't be read, so it can't be played.")
                .arg(QDir::toNativeSeparators(stored)));
        notify();
        return nullptr;
    }
    // Player and audio output are children of the editor.
    m_player = new QMediaPlayer(this);
    m_audioOutput = new QAudioOutput(this);
    m_player->setAudioOutput(m_audioOutput);
    // The chosen rate applies from the start.
    m_player->setPlaybackRate(m_playbackRate);
    connect(m_player, &QMediaPlayer::positionChanged, this, &TranscriptEditorViewModel::updatePlayhead);
    // The button follows what the player really does: it reads "Play" again at the end.
    connect(m_player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { setPlaying(state == QMediaPlayer::PlayingState); });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this, path](QMediaPlayer::Error, const QString& message) {
        setPlaying(false);
        m_playbackError = AppAlertError::make(
            QStringLiteral("The media file “%1” of this recording couldn't be played: %2")
                .arg(QDir::toNativeSeparators(path), message.isEmpty() ? QStringLiteral("unknown error.") : message));
        notify();
    });
    // A seek asked for while the file is still opening would be dropped; it waits.
    connect(m_player, &QMediaPlayer::seekableChanged, this, [this](bool seekable) {
        // The waiting seek is applied once and then cleared.
        if (seekable && m_pendingSeek)
            m_player->setPosition(*std::exchange(m_pendingSeek, std::nullopt));
    });

    // Setting the source starts opening the file.
    m_player->setSource(QUrl::fromLocalFile(path));
    return m_player;
}

// Without a sound device the player runs on in silence: the user hears nothing and sees
// "Pause". Said each time playback starts, as the device may come and go.
void TranscriptEditorViewModel::warnWithoutSoundDevice()
{
    // A test hook in m_hasSoundDevice, when set, replaces the query of the system's audio outputs.
    if (!(m_hasSoundDevice ? m_hasSoundDevice() : !QMediaDevices::audioOutputs().isEmpty()))
        emit noticeRequested(QStringLiteral("No sound device found: the recording plays without sound. Connect "
                                            "speakers or headphones, or check your desktop's sound settings."));
}

void TranscriptEditorViewModel::togglePlayback()
{
    // The first press creates the player and starts it; when it can't be created, the alert
    // already explains why.
    if (!m_player) {
        if (QMediaPlayer* player = ensurePlayer()) {
            warnWithoutSoundDevice();
            player->play();
            setPlaying(true);
        }
        return;
    }
    // The player may report its new state from within play() or pause().
    const bool wasPlaying = m_isPlaying;
    if (wasPlaying) {
        m_player->pause();
    } else {
        warnWithoutSoundDevice();
        m_player->play();
    }
    // Sets the state from the value read before the call, whatever the player reported in between.
    setPlaying(!wasPlaying);
}

void TranscriptEditorViewModel::playSegment(const QUuid& segmentId)
{
    const auto s = segment(segmentId);
    if (!s)
        return;
    QMediaPlayer* player = ensurePlayer();
    if (!player)
        return;
    // The start on a 1/600 s grid, as an exact position in milliseconds.
    const qint64 position = std::isfinite(s->start) ? qint64(std::llround(std::round(s->start * 600) * 1000 / 600)) : 0;
    // A file still opening can't seek yet, so the position waits for seekableChanged.
    if (!player->isSeekable())
        m_pendingSeek = position;
    else
        player->setPosition(position);
    warnWithoutSoundDevice();
    player->play();
    setPlaying(true);
}

void TranscriptEditorViewModel::skipBack()
{
    // Without a player there is nothing to skip.
    if (!m_player)
        return;
    // A seek still waiting is moved back instead, so a skip before the file is ready isn't lost;
    // both paths stop at 0.
    if (m_pendingSeek)
        m_pendingSeek = std::max<qint64>(0, *m_pendingSeek - skipBackMs);
    else
        m_player->setPosition(std::max<qint64>(0, m_player->position() - skipBackMs));
    updatePlayhead();
}

void TranscriptEditorViewModel::setPlaybackRate(double rate)
{
    // A value that isn't finite becomes 1.0 before the clamp; the comparison uses the clamped
    // value.
    rate = std::clamp(std::isfinite(rate) ? rate : 1.0, minimumPlaybackRate, maximumPlaybackRate);
    if (rate == m_playbackRate)
        return;
    m_playbackRate = rate;
    // Qt 6.4 has no pitch setting: the media backend time-stretches, keeping the pitch.
    if (m_player)
        m_player->setPlaybackRate(rate);
    emit playbackRateChanged();
}

void TranscriptEditorViewModel::setFollowsPlayback(bool follows)
{
    if (follows == m_followsPlayback)
        return;
    m_followsPlayback = follows;
    emit followsPlaybackChanged();
    // Turning following off clears the playhead mark; turning it on places it at once.
    updatePlayhead();
}

int TranscriptEditorViewModel::rowForPosition(const QList<Segment>& rows, double seconds)
{
    int found = -1;
    for (int row = 0; row < rows.size(); ++row) {
        const Segment& s = rows[row];
        // Segments are half-open, [start, end): a position equal to a segment's end belongs to the
        // next one.
        if (seconds < s.start || seconds >= s.end)
            continue;
        // Among overlapping segments the one that starts latest wins; e.g. at 4.5 s, [0, 5) and
        // [4, 8) both contain it and the second is chosen; equal starts keep the earlier row.
        if (found < 0 || s.start > rows[found].start)
            found = row;
    }
    return found;
}

void TranscriptEditorViewModel::updatePlayhead()
{
    std::optional<QUuid> id;
    int row = -1;
    // Not following, or no player, leaves no playhead row.
    if (m_followsPlayback && m_player) {
        row = rowForPosition(m_segments, double(m_player->position()) / 1000.0);
        if (row >= 0)
            id = m_segments[row].id;
    }
    // Most position ticks fall within the same row and stop here.
    if (id == m_playheadSegmentId)
        return;
    moveRowMark(m_playheadSegmentId, id, SegmentListModel::PlayheadRole);
    emit playheadChanged();
    // The view follows only when a row was found.
    if (row >= 0)
        emit followRequested(row);
}

// ---- Exports

QString TranscriptEditorViewModel::transcriptText(ExportFormat format) const
{
    const QList<Speaker> speakers = m_speakerLookup.values();
    switch (format) {
    case ExportFormat::plainText: return TranscriptFormatter::plainText(m_segments, speakers);
    case ExportFormat::srt: return TranscriptFormatter::srt(m_segments, speakers);
    case ExportFormat::vtt: return TranscriptFormatter::vtt(m_segments, speakers);
    }
    // Reached only for a format outside the three handled.
    return {};
}

std::optional<QByteArray> TranscriptEditorViewModel::docxTranscript()
{
    try {
        // A failing DOCX build raises the export alert instead of throwing to the caller.
        return TranscriptFormatter::docx(title(), m_segments, m_speakerLookup.values());
    } catch (...) {
        m_exportError = AppAlertError::make(currentExceptionDescription(std::current_exception()));
        notify();
        return std::nullopt;
    }
}

QString TranscriptEditorViewModel::exportText(const QString& extension) const
{
    // Any extension other than SRT or VTT exports plain text.
    if (extension == TranscriptFormatter::srtExtension)
        return transcriptText(ExportFormat::srt);
    if (extension == TranscriptFormatter::vttExtension)
        return transcriptText(ExportFormat::vtt);
    return transcriptText(ExportFormat::plainText);
}

// A failed DOCX export gives empty bytes; the export alert says why.
QByteArray TranscriptEditorViewModel::exportDocx() { return docxTranscript().value_or(QByteArray()); }

QString TranscriptEditorViewModel::shortTimecode(double seconds)
{
    // Not expected from the stores; shown as the start rather than as garbage.
    return kavrin::shortTimecode(std::isfinite(seconds) ? seconds : 0);
}

// ---- Alerts and callbacks

void TranscriptEditorViewModel::dismissLoadError()
{
    // Each dismiss clears only its own alert.
    m_loadError.reset();
    notify();
}

void TranscriptEditorViewModel::dismissStructuralEditError()
{
    m_structuralEditError.reset();
    notify();
}

void TranscriptEditorViewModel::dismissExportError()
{
    m_exportError.reset();
    notify();
}

void TranscriptEditorViewModel::dismissPlaybackError()
{
    m_playbackError.reset();
    notify();
}

void TranscriptEditorViewModel::setExportError(const QString& message)
{
    m_exportError = AppAlertError::make(message);
    notify();
}

void TranscriptEditorViewModel::retranscribe()
{
    // These requests are handled by the project window; without a project they do nothing.
    if (m_project)
        m_project->requestRetranscribe(recordingIdText());
}

void TranscriptEditorViewModel::openCodebook()
{
    if (m_project)
        m_project->selectItem(ProjectViewModel::SelectionKind::Codebook);
}

void TranscriptEditorViewModel::renameRecording()
{
    if (m_project)
        m_project->requestRename(recordingIdText());
}

void TranscriptEditorViewModel::deleteRecording()
{
    if (m_project)
        m_project->requestDelete(recordingIdText());
}

// Each gives an empty string while the mark is unset.
QString TranscriptEditorViewModel::selectedSegmentIdText() const { return idText(m_selectedSegmentId); }
QString TranscriptEditorViewModel::flashedSegmentIdText() const { return idText(m_flashedSegmentId); }
QString TranscriptEditorViewModel::editingSegmentIdText() const { return idText(m_editingSegmentId); }
QString TranscriptEditorViewModel::renamingSegmentIdText() const { return idText(m_renamingSegmentId); }
QString TranscriptEditorViewModel::playheadSegmentIdText() const { return idText(m_playheadSegmentId); }

// ---- Who spoke

void TranscriptEditorViewModel::applySpeakerChange(const QList<Segment>& changed, const std::optional<Speaker>& added,
                                                   const std::optional<QUuid>& removed)
{
    // The lookup changes first, so the refreshed rows already read the new speakers.
    if (added)
        m_speakerLookup.insert(added->id, *added);
    if (removed)
        m_speakerLookup.remove(*removed);
    for (const Segment& s : changed) {
        // Changed segments without a row here are ignored.
        if (const int row = indexOf(s.id); row >= 0)
            m_segments[row] = s;
    }
    // Every row is refreshed because a speaker change can touch any of them.
    m_model->refreshAll(
        {SegmentListModel::HasSpeakerRole, SegmentListModel::SpeakerNameRole, SegmentListModel::SpeakerColorRole});
    notify();
}

} // namespace kavrin
