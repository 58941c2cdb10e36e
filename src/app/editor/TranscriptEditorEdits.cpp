// The editor's edits: a segment's text, a speaker's name, split and merge, and coding. Each
// writes through the project's store first and changes the rows only once it is stored; a
// refused write leaves the rows as they were and shows why.

#include "ProjectViewModel.h"
#include "SegmentText.h"
#include "TranscriptEditorViewModel.h"

#include <kavrin/model/Timestamp.h>

namespace kavrin {

// ---- Text edits

void TranscriptEditorViewModel::setEditing(std::optional<QUuid> id)
{
    // The row model moves the editing mark from its old row to this one; notify() then announces
    // the change to the editor's bindings.
    m_rows->setMarked(SegmentListModel::Mark::editing, id);
    notify();
}

void TranscriptEditorViewModel::beginEdit(const QUuid& segmentId)
{
    const auto s = segment(segmentId);
    if (!s)
        return;
    // The draft starts as the stored text, so saving without typing anything writes nothing.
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
    const auto current = segment(segmentId);
    // A write happens only for a shown segment whose trimmed draft is non-empty and differs from
    // the stored text; e.g. a draft of "  hi " over a stored "hi" trims to "hi" and just closes
    // the field, as does an all-space draft.
    if (current && !trimmed.isEmpty() && trimmed != current->text) {
        Segment edited = *current;
        edited.text = trimmed;
        edited.edited = true;
        edited.updatedAt = currentTimestamp();
        try {
            // Store first, rows after: if updateSegment throws, the rows keep the old text.
            store().updateSegment(edited);
        } catch (...) {
            // A locked or full database: the field stays open with the draft, to save again.
            setLoadError(currentExceptionDescription(std::current_exception()));
            return;
        }
        m_rows->updateSegment(edited);
    }
    // Reached both after a stored change and when there was nothing to write.
    cancelEdit();
}

// ---- Speaker rename

void TranscriptEditorViewModel::setRenaming(std::optional<QUuid> id)
{
    m_rows->setMarked(SegmentListModel::Mark::renaming, id);
    notify();
}

void TranscriptEditorViewModel::beginRename(const QUuid& segmentId)
{
    const auto s = segment(segmentId);
    // Renaming needs a speaker that the row model's lookup knows; a row without one, or with an
    // unknown id, opens no field.
    if (!s || !s->speakerId || !m_rows->speakerLookup().contains(*s->speakerId))
        return;
    setRenameText(m_rows->speakerLookup().value(*s->speakerId).displayName);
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
    // The guards of beginRename are checked again at save time, since the speaker may have left
    // the lookup while the field was open.
    if (!trimmed.isEmpty() && s && s->speakerId && m_rows->speakerLookup().contains(*s->speakerId)) {
        Speaker renamed = m_rows->speakerLookup().value(*s->speakerId);
        renamed.displayName = trimmed;
        try {
            store().updateSpeaker(renamed);
        } catch (...) {
            // As with a text edit: the typed name stays in the open field.
            setLoadError(currentExceptionDescription(std::current_exception()));
            return;
        }
        // Every row of that speaker shows the new name.
        m_rows->updateSpeaker(renamed);
    }
    cancelRename();
}

// ---- Split and merge

void TranscriptEditorViewModel::beginSplit(const QUuid& segmentId)
{
    const auto s = segment(segmentId);
    // A split needs a boundary between two words, so a one-word or empty segment gets no sheet.
    if (!s || segmenttext::words(s->text).size() < 2)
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
    return m_splittingSegment ? segmenttext::words(m_splittingSegment->text) : QStringList();
}

bool TranscriptEditorViewModel::splitHasCodes() const
{
    // Lets the sheet say that the segment being split carries accepted codes.
    return m_splittingSegment && !m_rows->acceptedAssignments(m_splittingSegment->id).isEmpty();
}

void TranscriptEditorViewModel::split(int wordIndex)
{
    if (!m_splittingSegment)
        return;
    // No offset for a word index below 1 or past the last word; the sheet then stays open.
    const auto offset = segmenttext::splitOffset(m_splittingSegment->text, wordIndex);
    if (!offset)
        return;
    performSplit(m_splittingSegment->id, *offset);
}

void TranscriptEditorViewModel::performSplit(const QUuid& segmentId, qint64 offset)
{
    // The sheet closes before the store call, so a failure shows as an alert rather than as a
    // still-open sheet.
    cancelSplit();
    try {
        store().splitSegment(segmentId, offset);
    } catch (...) {
        setStructuralEditError(currentExceptionDescription(std::current_exception()));
        return;
    }
    // A split creates segments and reorders rows, so the whole transcript is read again instead of
    // patching rows.
    loadTranscript();
}

void TranscriptEditorViewModel::performMerge(const QUuid& firstId, const QUuid& secondId)
{
    try {
        store().mergeSegments(firstId, secondId);
    } catch (...) {
        setStructuralEditError(currentExceptionDescription(std::current_exception()));
        return;
    }
    loadTranscript();
}

void TranscriptEditorViewModel::mergeWithPrevious(const QString& segmentId)
{
    const QUuid id = QUuid::fromString(segmentId);
    // The first row, or an id not shown, has no previous segment, and nothing is merged.
    if (const auto previous = m_rows->previousSegment(id))
        performMerge(previous->id, id);
}

// ---- Coding

void TranscriptEditorViewModel::assignCode(const Code& code, const QUuid& segmentId)
{
    const QDateTime now = currentTimestamp();
    // A hand-made assignment: manual source, already accepted, no rationale, created and updated
    // at the same moment.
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
        return false;
    }
    // The row gains the chip only after the insert succeeded; the false return lets a caller keep
    // what it showed.
    m_rows->appendAssignment(assignment);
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
    m_rows->removeAssignment(assignmentId, segmentId);
}

void TranscriptEditorViewModel::toggleCode(int position)
{
    const QList<Code>& codebook = m_rows->codebook();
    const auto selected = selectedSegmentId();
    // Positions come from the digit keys (0 to 8); out-of-range positions, no selection, or a
    // selection not among the rows do nothing.
    if (position < 0 || position >= codebook.size() || !selected || rowOf(*selected) < 0)
        return;
    const Code code = codebook.at(position);
    const QUuid segmentId = *selected;
    // Pressing the key of a code already accepted on the segment removes that assignment instead
    // of adding a second one.
    for (const CodeAssignment& a : m_rows->acceptedAssignments(segmentId)) {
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
    if (position >= 0 && position < m_rows->codebook().size() && rowOf(id) >= 0)
        assignCode(m_rows->codebook().at(position), id);
}

void TranscriptEditorViewModel::removeAssignment(const QString& assignmentId, const QString& segmentId)
{
    removeCodeAssignment(QUuid::fromString(assignmentId), QUuid::fromString(segmentId));
}

// ---- Who spoke

void TranscriptEditorViewModel::applySpeakerChange(const QList<Segment>& changed, const std::optional<Speaker>& added,
                                                   const std::optional<QUuid>& removed)
{
    // The row model takes the changed segments and the added or removed speaker; notify() then
    // announces it.
    m_rows->changeSpeakers(changed, added, removed);
    notify();
}

} // namespace kavrin
