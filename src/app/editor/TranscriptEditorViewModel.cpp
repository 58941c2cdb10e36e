#include "TranscriptEditorViewModel.h"

#include "KavrinColor.h"
#include "ProjectViewModel.h"

#include <kavrin/model/Error.h>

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
    loadWhenReady();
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
    loadWhenReady();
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

void TranscriptEditorViewModel::loadWhenReady()
{
    if (!m_loadsWhenReady || !m_project || m_recordingId.isNull())
        return;
    m_loadsWhenReady = false;
    loadTranscript();
}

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
