#include "TranscriptEditorViewModel.h"

#include "KavrinColor.h"
#include "ProjectViewModel.h"
#include "SegmentText.h"

#include <kavrin/model/Error.h>
#include <kavrin/model/Timestamp.h>

#include <QTimer>

#include <algorithm>

namespace kavrin {

namespace {

QString idText(const std::optional<QUuid>& id) { return id ? id->toString(QUuid::WithoutBraces) : QString(); }

std::optional<QUuid> idFromText(const QString& text)
{
    const QUuid id = QUuid::fromString(text);
    return id.isNull() ? std::nullopt : std::optional<QUuid>(id);
}

} // namespace

TranscriptEditorViewModel::TranscriptEditorViewModel(QObject* parent)
    : QObject(parent), m_rows(new SegmentListModel(this)),
      m_playback(new PlaybackController(
          m_rows,
          [this]() -> std::optional<PlaybackController::Media> {
              if (!m_recording || !m_project || !m_project->session())
                  return std::nullopt;
              return PlaybackController::Media{m_project->session()->rootPath(), m_recording->originalRelpath};
          },
          this)),
      m_suggestions(new SuggestionController(
          m_rows, [this](const CodeAssignment& assignment) { return storeAssignment(assignment); }, this)),
      m_exporter(new TranscriptExporter(
          m_rows, [this] { return title(); }, this))
{
    connect(m_rows, &SegmentListModel::codebookChanged, this, &TranscriptEditorViewModel::codebookChanged);
}

// The parts are children and go with the editor; so do the requests they still run.
TranscriptEditorViewModel::~TranscriptEditorViewModel() = default;

void TranscriptEditorViewModel::setProject(ProjectViewModel* project)
{
    if (project == m_project)
        return;
    if (m_project)
        disconnect(m_project, nullptr, this, nullptr);
    m_project = project;
    // The next load reads the new window's project.
    m_loader.setDatabase(std::nullopt);
    if (m_project) {
        connect(m_project, &ProjectViewModel::pendingScrollSegmentIdChanged, this,
                &TranscriptEditorViewModel::consumePendingScroll);
        // A rename through the window shows in the title.
        connect(m_project, &ProjectViewModel::changed, this, &TranscriptEditorViewModel::refreshRecording);
    }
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
    m_loader.supersede();
    m_suggestions->discardAll();
    refreshRecording();
    emit projectChanged();
}

void TranscriptEditorViewModel::refreshRecording()
{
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
    const auto session = m_project->session();
    if (!session)
        return std::nullopt;
    return session->database();
}

KavrinDatabase TranscriptEditorViewModel::store() const
{
    if (const auto db = database())
        return *db;
    throw Error(QStringLiteral("The project of this transcript is no longer open."));
}

void TranscriptEditorViewModel::setLoadError(const QString& message)
{
    m_loadError = AppAlertError::make(message);
    notify();
}

void TranscriptEditorViewModel::setStructuralEditError(const QString& message)
{
    m_structuralEditError = AppAlertError::make(message);
    notify();
}

// ---- Loading

void TranscriptEditorViewModel::loadTranscript()
{
    if (!m_loader.hasDatabase())
        m_loader.setDatabase(database());
    m_loader.load(this, m_recordingId, [this](const TranscriptLoader::Outcome& outcome) {
        if (outcome.error)
            setLoadError(*outcome.error);
        else if (!outcome.cancelled)
            applyTranscript(outcome.result);
        else
            notify();
    });
    notify();
}

void TranscriptEditorViewModel::applyTranscript(SegmentListModel::Content transcript)
{
    const bool wasEmpty = segments().isEmpty();
    m_rows->replace(std::move(transcript));
    emit codebookChanged();
    notify();
    emit loaded();
    // A reveal waiting for a segment that this load brought is served now.
    if (wasEmpty != segments().isEmpty() || scrollToSegmentId())
        consumePendingScroll();
}

void TranscriptEditorViewModel::loadCodeAssignments()
{
    const auto db = database();
    if (!db)
        return;
    // One query for the whole recording; a segment whose rows can't be read has no entry.
    try {
        m_rows->replaceAssignments(db->fetchRecordingCodeAssignments(m_recordingId));
    } catch (...) {
        m_rows->replaceAssignments({});
    }
}

// ---- Selection, keyboard, reveal

void TranscriptEditorViewModel::setSelectedSegmentId(std::optional<QUuid> id)
{
    if (id == selectedSegmentId())
        return;
    m_rows->setMarked(SegmentListModel::Mark::selected, id);
    emit selectionChanged();
}

void TranscriptEditorViewModel::select(const QString& segmentId) { setSelectedSegmentId(idFromText(segmentId)); }

bool TranscriptEditorViewModel::isModal() const { return editingSegmentId() || renamingSegmentId() || m_splittingSegment; }

bool TranscriptEditorViewModel::handleKeyPress(int key, const QString& text)
{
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
    if (first < u'1' || first > u'9')
        return false;
    toggleCode(first.unicode() - u'1');
    return true;
}

void TranscriptEditorViewModel::moveSelection(int direction)
{
    if (segments().isEmpty())
        return;
    const auto selected = selectedSegmentId();
    const int current = selected ? rowOf(*selected) : -1;
    int target = -1;
    if (current >= 0) {
        target = current + direction;
        if (target < 0 || target >= segments().size())
            return;
    } else if (direction == -1) {
        target = int(segments().size()) - 1;
    } else if (direction == 1) {
        target = 0;
    } else {
        return;
    }
    const QUuid id = segments().at(target).id;
    setSelectedSegmentId(id);
    setScrollToSegmentId(id);
}

std::optional<QUuid> TranscriptEditorViewModel::scrollToSegmentId() const
{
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
    const int row = rowOf(*pending);
    if (row < 0)
        return; // served after a later load that brings it
    const QUuid id = *pending;
    setScrollToSegmentId(std::nullopt);
    emit revealRequested(row);
    setFlashed(id);
    QTimer::singleShot(m_flashDuration, Qt::PreciseTimer, this, [this, id] { flashExpired(id); });
}

void TranscriptEditorViewModel::flashExpired(const QUuid& segmentId)
{
    if (flashedSegmentId() == segmentId)
        setFlashed(std::nullopt);
}

void TranscriptEditorViewModel::setFlashed(std::optional<QUuid> id)
{
    if (id == flashedSegmentId())
        return;
    m_rows->setMarked(SegmentListModel::Mark::flashed, id);
    emit flashChanged();
}

void TranscriptEditorViewModel::setFlashDuration(int ms)
{
    if (ms == m_flashDuration)
        return;
    m_flashDuration = ms;
    notify();
}

// ---- Text edits

void TranscriptEditorViewModel::setEditing(std::optional<QUuid> id)
{
    m_rows->setMarked(SegmentListModel::Mark::editing, id);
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
    const auto current = segment(segmentId);
    if (current && !trimmed.isEmpty() && trimmed != current->text) {
        Segment edited = *current;
        edited.text = trimmed;
        edited.edited = true;
        edited.updatedAt = currentTimestamp();
        try {
            store().updateSegment(edited);
        } catch (...) {
            // A locked or full database: the field stays open with the draft, to save again.
            setLoadError(currentExceptionDescription(std::current_exception()));
            return;
        }
        m_rows->updateSegment(edited);
    }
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
    return m_splittingSegment && !m_rows->acceptedAssignments(m_splittingSegment->id).isEmpty();
}

void TranscriptEditorViewModel::split(int wordIndex)
{
    if (!m_splittingSegment)
        return;
    const auto offset = segmenttext::splitOffset(m_splittingSegment->text, wordIndex);
    if (!offset)
        return;
    performSplit(m_splittingSegment->id, *offset);
}

void TranscriptEditorViewModel::performSplit(const QUuid& segmentId, qint64 offset)
{
    cancelSplit();
    try {
        store().splitSegment(segmentId, offset);
    } catch (...) {
        setStructuralEditError(currentExceptionDescription(std::current_exception()));
        return;
    }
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
    if (const auto previous = m_rows->previousSegment(id))
        performMerge(previous->id, id);
}

// ---- Coding

void TranscriptEditorViewModel::assignCode(const Code& code, const QUuid& segmentId)
{
    const QDateTime now = currentTimestamp();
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
    if (position < 0 || position >= codebook.size() || !selected || rowOf(*selected) < 0)
        return;
    const Code code = codebook.at(position);
    const QUuid segmentId = *selected;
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

QVariantList TranscriptEditorViewModel::codebookEntries() const
{
    QVariantList entries;
    const QList<Code>& codebook = m_rows->codebook();
    for (int i = 0; i < codebook.size(); ++i) {
        const Code& code = codebook.at(i);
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

// ---- Alerts and callbacks

void TranscriptEditorViewModel::dismissLoadError()
{
    m_loadError.reset();
    notify();
}

void TranscriptEditorViewModel::dismissStructuralEditError()
{
    m_structuralEditError.reset();
    notify();
}

void TranscriptEditorViewModel::retranscribe()
{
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

QString TranscriptEditorViewModel::selectedSegmentIdText() const { return idText(selectedSegmentId()); }
QString TranscriptEditorViewModel::flashedSegmentIdText() const { return idText(flashedSegmentId()); }
QString TranscriptEditorViewModel::editingSegmentIdText() const { return idText(editingSegmentId()); }
QString TranscriptEditorViewModel::renamingSegmentIdText() const { return idText(renamingSegmentId()); }

} // namespace kavrin
