/*
 * A Qt list model of transcript segments for the editor: it keeps the segment rows together with
 * the speakers, codebook, code assignments, suggestion cards and one marked segment per Mark kind,
 * and data() builds each role from these lookups on demand. An id-to-row hash is kept in step with
 * the rows through reindex whenever rows shift. replace() diffs a whole new content against the
 * current one by the ids the two lists share at both ends, so views keep the rows that stay. The
 * narrower update methods change one kind of content and announce only the rows and roles it
 * touches.
 */
#include "SegmentListModel.h"

#include "KavrinColor.h"
#include "SegmentText.h"

#include <cmath>

namespace kavrin {

namespace {

// setMarked turns a Mark into its role by indexing this array with the mark's value, so the
// entries must stay in the order of the Mark enumerators.
constexpr SegmentListModel::Role markRoles[] = {SegmentListModel::SelectedRole, SegmentListModel::FlashedRole,
                                                SegmentListModel::EditingRole, SegmentListModel::RenamingRole,
                                                SegmentListModel::PlayheadRole};

// A null state gives a card whose "state" is an empty string; loading and noSuggestion carry only
// their state, and a suggestion also carries the code's name, its confidence label and its
// rationale.
QVariantMap suggestionCard(const SuggestionUIState* state, const QHash<QUuid, Code>& codes)
{
    if (!state)
        return {{QStringLiteral("state"), QString()}};
    switch (state->kind) {
    case SuggestionUIState::Kind::loading: return {{QStringLiteral("state"), QStringLiteral("loading")}};
    case SuggestionUIState::Kind::noSuggestion: return {{QStringLiteral("state"), QStringLiteral("noSuggestion")}};
    case SuggestionUIState::Kind::suggested: break;
    }
    // Relies on the suggestion being set whenever the kind is suggested.
    const CodeSuggestion& suggestion = *state->suggestion;
    // A suggested code id missing from the codebook is still shown, named "Unknown code".
    const auto code = codes.constFind(suggestion.codeId);
    return {{QStringLiteral("state"), QStringLiteral("suggested")},
            {QStringLiteral("codeName"), code == codes.cend() ? QStringLiteral("Unknown code") : code->name},
            {QStringLiteral("confidenceLabel"), segmenttext::confidenceLabel(suggestion.confidence)},
            {QStringLiteral("rationale"), suggestion.rationale}};
}

// Whether two versions of a segment look the same in its row (its order, end and word
// timings show nowhere).
bool showsSame(const Segment& a, const Segment& b)
{
    // NaN never equals NaN, so without this two segments that both lack a start would count as
    // changed and their row would be re-announced on every replace.
    const bool sameStart = a.start == b.start || (std::isnan(a.start) && std::isnan(b.start));
    return a.id == b.id && sameStart && a.text == b.text && a.speakerId == b.speakerId && a.edited == b.edited;
}

} // namespace

SegmentListModel::SegmentListModel(QObject* parent) : QAbstractListModel(parent) {}

// A flat list: only the invisible root has children.
int SegmentListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_segments.size()); }

const Speaker* SegmentListModel::speakerOf(const Segment& segment) const
{
    // Null both for a segment without a speaker and for one whose speaker id is not in the speaker
    // table.
    if (!segment.speakerId)
        return nullptr;
    const auto it = m_speakers.constFind(*segment.speakerId);
    return it == m_speakers.cend() ? nullptr : &*it;
}

QVariant SegmentListModel::data(const QModelIndex& index, int role) const
{
    // Rejects invalid indexes, rows out of range and indexes with a parent.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Segment& s = m_segments.at(index.row());
    // An unset mark never equals an id, so no row is marked then.
    const auto isMarked = [&](Mark mark) { return marked(mark) == s.id; };
    switch (role) {
    case SegmentIdRole: return s.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case TextRole: return s.text;
    case TimecodeRole: return segmenttext::shortTimecode(s.start);
    case HasSpeakerRole: return speakerOf(s) != nullptr;
    case SpeakerNameRole: return speakerOf(s) ? speakerOf(s)->displayName : QString();
    case SpeakerColorRole: return speakerOf(s) ? colorFromHex(speakerOf(s)->colorHex) : QColor();
    case EditedRole: return s.edited;
    case ChipsRole: {
        QVariantList chips;
        // Only accepted assignments whose code is still in the codebook become chips; the rest are
        // skipped.
        for (const CodeAssignment& a : acceptedAssignments(s.id)) {
            const auto code = m_codeLookup.constFind(a.codeId);
            if (code == m_codeLookup.cend())
                continue;
            chips.append(QVariantMap{{QStringLiteral("assignmentId"), a.id.toString(QUuid::WithoutBraces)},
                                     {QStringLiteral("name"), code->name},
                                     {QStringLiteral("color"), colorFromHex(code->colorHex)}});
        }
        return chips;
    }
    case StripesRole: {
        QVariantList stripes;
        for (const Code& code : acceptedCodes(s.id))
            stripes.append(colorFromHex(code.colorHex));
        return stripes;
    }
    case SelectedRole: return isMarked(Mark::selected);
    case FlashedRole: return isMarked(Mark::flashed);
    case EditingRole: return isMarked(Mark::editing);
    case RenamingRole: return isMarked(Mark::renaming);
    // Splitting needs at least two words, one for each part.
    case CanSplitRole: return segmenttext::words(s.text).size() >= 2;
    // Merging joins a row with the one above it, so the first row cannot merge.
    case CanMergeRole: return index.row() > 0;
    case SuggestionRole: {
        const auto it = m_suggestions.constFind(s.id);
        return suggestionCard(it == m_suggestions.cend() ? nullptr : &*it, m_codeLookup);
    }
    case PlayheadRole: return isMarked(Mark::playhead);
    default: return {};
    }
}

QHash<int, QByteArray> SegmentListModel::roleNames() const
{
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

// ---- Reading

std::optional<Segment> SegmentListModel::segment(const QUuid& id) const
{
    // Returns a copy; nullopt for an id that has no row.
    const int row = rowOf(id);
    return row >= 0 ? std::optional<Segment>(m_segments.at(row)) : std::nullopt;
}

std::optional<Segment> SegmentListModel::previousSegment(const QUuid& segmentId) const
{
    const int row = rowOf(segmentId);
    return row > 0 ? std::optional<Segment>(m_segments.at(row - 1)) : std::nullopt;
}

QList<CodeAssignment> SegmentListModel::acceptedAssignments(const QUuid& segmentId) const
{
    // Keeps the list order of the stored assignments; an unknown segment gives an empty list.
    QList<CodeAssignment> accepted;
    const auto it = m_assignments.constFind(segmentId);
    if (it == m_assignments.cend())
        return accepted;
    for (const CodeAssignment& a : *it) {
        if (a.status == CodeAssignmentStatus::accepted)
            accepted.append(a);
    }
    return accepted;
}

QList<Code> SegmentListModel::acceptedCodes(const QUuid& segmentId) const
{
    QList<Code> codes;
    // Codes follow the order of the accepted assignments; an assignment whose code is gone from
    // the codebook is dropped.
    for (const CodeAssignment& a : acceptedAssignments(segmentId)) {
        const auto it = m_codeLookup.constFind(a.codeId);
        if (it != m_codeLookup.cend())
            codes.append(*it);
    }
    return codes;
}

// ---- Changes

void SegmentListModel::reindex(int from)
{
    // Rows before `from` keep their numbers; every later row is rewritten because an insertion or
    // removal shifted it. Stale ids are not removed here.
    for (int row = from; row < m_segments.size(); ++row)
        m_rowById.insert(m_segments.at(row).id, row);
}

void SegmentListModel::announceRow(int row, const QList<int>& roles)
{
    // An out-of-range row, such as -1 from the lookup of an unknown id, is ignored.
    if (row >= 0 && row < m_segments.size())
        emit dataChanged(index(row), index(row), roles);
}

// Each run of consecutive changed rows becomes one dataChanged. For example, changed = [false,
// true, true, false, true] emits rows 1–2, then 4–4.
void SegmentListModel::announceRows(const QList<bool>& changed, const QList<int>& roles)
{
    for (int row = 0; row < changed.size(); ++row) {
        if (!changed.at(row))
            continue;
        int last = row;
        while (last + 1 < changed.size() && changed.at(last + 1))
            ++last;
        emit dataChanged(index(row), index(last), roles);
        row = last;
    }
}

void SegmentListModel::replaceContent(Content& content)
{
    // Without speakers in the content the current speaker table stays; the codebook and
    // assignments are always replaced, and the code lookup is rebuilt from the new codebook.
    if (content.speakers)
        m_speakers = std::move(*content.speakers);
    m_codebook = std::move(content.codebook);
    m_codeLookup.clear();
    for (const Code& code : std::as_const(m_codebook))
        m_codeLookup.insert(code.id, code);
    m_assignments = std::move(content.assignments);
}

void SegmentListModel::replace(Content content)
{
    QList<Segment>& fresh = content.segments;
    if (m_segments.isEmpty()) {
        // The first fill (or one after an empty list): every row is new.
        const bool codebookDiffers = content.codebook != m_codebook;
        replaceContent(content);
        if (!fresh.isEmpty()) {
            beginInsertRows({}, 0, int(fresh.size()) - 1);
            m_segments = std::move(fresh);
            m_rowById.reserve(m_segments.size());
            reindex(0);
            endInsertRows();
        }
        if (codebookDiffers)
            emit codebookChanged();
        emit contentChanged();
        return;
    }
    // Copies of the old state, compared with the new one once the rows have been rebuilt.
    const QList<Segment> before = m_segments;
    const QHash<QUuid, Speaker> speakersBefore = m_speakers;
    const QHash<QUuid, QList<CodeAssignment>> assignmentsBefore = m_assignments;
    const bool codebookDiffers = content.codebook != m_codebook;
    const bool speakersDiffer = content.speakers && *content.speakers != m_speakers;

    // The rows both lists begin and end with stay; the rest between is removed and inserted.
    const int oldCount = int(before.size());
    const int newCount = int(fresh.size());
    // For example, old ids A B C D and new A X D give prefix 1 and suffix 1. Because the suffix is
    // bounded by what the prefix leaves, the two never overlap. Rows 1–2 (B, C) are removed and
    // row 1 (X) is inserted.
    int prefix = 0;
    while (prefix < oldCount && prefix < newCount && before.at(prefix).id == fresh.at(prefix).id)
        ++prefix;
    int suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix
           && before.at(oldCount - 1 - suffix).id == fresh.at(newCount - 1 - suffix).id)
        ++suffix;

    if (oldCount - suffix > prefix) {
        beginRemoveRows({}, prefix, oldCount - suffix - 1);
        // The removed ids leave the hash before the rows go; reindex then renumbers the suffix
        // rows that moved up.
        for (int row = prefix; row < oldCount - suffix; ++row)
            m_rowById.remove(m_segments.at(row).id);
        m_segments.remove(prefix, oldCount - suffix - prefix);
        reindex(prefix);
        endRemoveRows();
    }

    // What the rows show comes in before new rows do, so that they are built with it.
    replaceContent(content);
    // Kept rows take their new versions (same ids) silently; which of them changed is announced
    // below.
    for (int row = 0; row < prefix; ++row)
        m_segments[row] = fresh.at(row);
    // After the removal the suffix rows sit at the end of the current list.
    for (int i = 0; i < suffix; ++i)
        m_segments[int(m_segments.size()) - 1 - i] = fresh.at(newCount - 1 - i);

    if (newCount - suffix > prefix) {
        beginInsertRows({}, prefix, newCount - suffix - 1);
        // Placeholders filled before endInsertRows, so views read complete rows.
        m_segments.insert(prefix, newCount - suffix - prefix, Segment{});
        for (int row = prefix; row < newCount - suffix; ++row)
            m_segments[row] = fresh.at(row);
        reindex(prefix);
        endInsertRows();
    }

    // Kept rows that now show something else.
    QList<bool> changed(newCount, false);
    // A kept row is flagged when the codebook changed, what it shows differs, it moved to or from
    // row 0 (canMerge), its assignments differ, or its speaker record changed.
    const auto keptRow = [&](int row, int oldRow) {
        const Segment& now = m_segments.at(row);
        const Segment& then = before.at(oldRow);
        const auto speakerIn = [](const QHash<QUuid, Speaker>& lookup, const Segment& s) -> std::optional<Speaker> {
            const auto it = s.speakerId ? lookup.constFind(*s.speakerId) : lookup.cend();
            return it == lookup.cend() ? std::nullopt : std::optional<Speaker>(*it);
        };
        changed[row] = codebookDiffers || !showsSame(now, then) || (row == 0) != (oldRow == 0)
                       || assignmentsBefore.value(now.id) != m_assignments.value(now.id)
                       || (speakersDiffer && speakerIn(speakersBefore, then) != speakerIn(m_speakers, now));
    };
    for (int row = 0; row < prefix; ++row)
        keptRow(row, row);
    for (int i = 1; i <= suffix; ++i)
        keptRow(newCount - i, oldCount - i);
    announceRows(changed);

    if (codebookDiffers)
        emit codebookChanged();
    emit contentChanged();
}

bool SegmentListModel::updateSegment(const Segment& segment)
{
    // Returns false for an unknown id. Only the text-related roles are announced, so other fields
    // changed through here are not re-announced.
    const int row = rowOf(segment.id);
    if (row < 0)
        return false;
    m_segments[row] = segment;
    // A text edit: the text, its mark and what it can be split into.
    announceRow(row, {TextRole, EditedRole, CanSplitRole});
    emit contentChanged();
    return true;
}

void SegmentListModel::updateSpeaker(const Speaker& speaker)
{
    // Adds the speaker if new, else overwrites it; every row of that speaker is announced.
    m_speakers.insert(speaker.id, speaker);
    QList<bool> changed(m_segments.size(), false);
    for (int row = 0; row < m_segments.size(); ++row)
        changed[row] = m_segments.at(row).speakerId == speaker.id;
    announceRows(changed, {SpeakerNameRole, SpeakerColorRole, HasSpeakerRole});
}

void SegmentListModel::changeSpeakers(const QList<Segment>& changed, const std::optional<Speaker>& added,
                                      const std::optional<QUuid>& removed)
{
    // The added speaker is inserted before the removed one is dropped; changed segments with
    // unknown ids are skipped.
    if (added)
        m_speakers.insert(added->id, *added);
    if (removed)
        m_speakers.remove(*removed);
    QList<bool> rows(m_segments.size(), false);
    for (const Segment& segment : changed) {
        if (const int row = rowOf(segment.id); row >= 0) {
            m_segments[row] = segment;
            rows[row] = true;
        }
    }
    announceRows(rows, {SpeakerNameRole, SpeakerColorRole, HasSpeakerRole});
    emit contentChanged();
}

void SegmentListModel::appendAssignment(const CodeAssignment& assignment)
{
    // Stored even for a segment without a row; announceRow then ignores the -1.
    m_assignments[assignment.segmentId].append(assignment);
    announceRow(rowOf(assignment.segmentId), {ChipsRole, StripesRole});
    emit contentChanged();
}

void SegmentListModel::removeAssignment(const QUuid& assignmentId, const QUuid& segmentId)
{
    const auto it = m_assignments.find(segmentId);
    if (it != m_assignments.end())
        it->removeIf([&](const CodeAssignment& a) { return a.id == assignmentId; });
    announceRow(rowOf(segmentId), {ChipsRole, StripesRole});
    emit contentChanged();
}

void SegmentListModel::replaceAssignments(QHash<QUuid, QList<CodeAssignment>> assignments)
{
    QList<bool> changed(m_segments.size(), false);
    for (int row = 0; row < m_segments.size(); ++row) {
        const QUuid& id = m_segments.at(row).id;
        // Compared against the old assignments before they are replaced.
        changed[row] = m_assignments.value(id) != assignments.value(id);
    }
    m_assignments = std::move(assignments);
    announceRows(changed);
    emit contentChanged();
}

void SegmentListModel::setMarked(Mark mark, std::optional<QUuid> segmentId)
{
    // The new mark is stored first; an unchanged mark returns without a signal, otherwise the old
    // and the new row are each announced for the mark's one role.
    const auto old = std::exchange(m_marks[std::size_t(mark)], segmentId);
    if (old == segmentId)
        return;
    const int role = markRoles[std::size_t(mark)];
    if (old)
        announceRow(rowOf(*old), {role});
    if (segmentId)
        announceRow(rowOf(*segmentId), {role});
}

void SegmentListModel::setSuggestion(const QUuid& segmentId, std::optional<SuggestionUIState> state)
{
    // nullopt removes the segment's card, so its suggestion role reads an empty state.
    if (state)
        m_suggestions.insert(segmentId, *state);
    else
        m_suggestions.remove(segmentId);
    announceRow(rowOf(segmentId), {SuggestionRole});
}

void SegmentListModel::clearSuggestions()
{
    // The ids are copied before clearing so every row that had a card can be announced.
    const QList<QUuid> pending = m_suggestions.keys();
    m_suggestions.clear();
    for (const QUuid& id : pending)
        announceRow(rowOf(id), {SuggestionRole});
}

} // namespace kavrin
