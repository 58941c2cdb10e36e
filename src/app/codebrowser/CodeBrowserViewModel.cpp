#include "CodeBrowserViewModel.h"

#include "AppState.h"

#include <kavrin/export/CodedQuotesFormatter.h>
#include <kavrin/export/NameOrder.h>

namespace kavrin {

namespace {

QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

} // namespace

// ---- CodeListModel --------------------------------------------------------------------

CodeListModel::CodeListModel(CodeBrowserViewModel* owner) : QAbstractListModel(owner), m_owner(owner) {}

int CodeListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_owner->m_codes.size()); }

QVariant CodeListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_owner->m_codes.size())
        return {};
    const Code& code = m_owner->m_codes.at(index.row());
    switch (role) {
    case CodeIdRole: return idText(code.id);
    case Qt::DisplayRole:
    case NameRole: return code.name;
    case ColorRole: return code.colorHex;
    case IsSelectedRole: return m_owner->m_selectedCodeId == code.id;
    default: return {};
    }
}

QHash<int, QByteArray> CodeListModel::roleNames() const
{
    return {{CodeIdRole, "codeId"}, {NameRole, "name"}, {ColorRole, "colorHex"}, {IsSelectedRole, "isSelected"}};
}

void CodeListModel::reset()
{
    beginResetModel();
    endResetModel();
}

void CodeListModel::refreshSelection()
{
    if (!m_owner->m_codes.isEmpty())
        emit dataChanged(index(0), index(int(m_owner->m_codes.size()) - 1), {IsSelectedRole});
}

void CodeListModel::select(const QString& codeId) { m_owner->selectCode(codeId); }

// ---- QuoteListModel -------------------------------------------------------------------

QuoteListModel::QuoteListModel(CodeBrowserViewModel* owner) : QAbstractListModel(owner), m_owner(owner) {}

int QuoteListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_owner->m_quotes.size());
}

QVariant QuoteListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_owner->m_quotes.size())
        return {};
    const CodeQuote& quote = m_owner->m_quotes.at(index.row());
    switch (role) {
    case QuoteIdRole: return idText(quote.id);
    case Qt::DisplayRole:
    case TextRole: return quote.text;
    case SourceLineRole: return CodeBrowserViewModel::sourceLine(quote);
    case HasPreviousRole: return quote.previousContext.has_value();
    case PreviousSpeakerRole: return quote.previousContext ? quote.previousContext->speakerName : QString();
    case PreviousTextRole: return quote.previousContext ? quote.previousContext->text : QString();
    case HasNextRole: return quote.nextContext.has_value();
    case NextSpeakerRole: return quote.nextContext ? quote.nextContext->speakerName : QString();
    case NextTextRole: return quote.nextContext ? quote.nextContext->text : QString();
    case ExpandedRole: return m_owner->isExpanded(quote.id);
    default: return {};
    }
}

QHash<int, QByteArray> QuoteListModel::roleNames() const
{
    return {{QuoteIdRole, "quoteId"},
            {TextRole, "quoteText"},
            {SourceLineRole, "sourceLine"},
            {HasPreviousRole, "hasPrevious"},
            {PreviousSpeakerRole, "previousSpeaker"},
            {PreviousTextRole, "previousText"},
            {HasNextRole, "hasNext"},
            {NextSpeakerRole, "nextSpeaker"},
            {NextTextRole, "nextText"},
            {ExpandedRole, "expanded"}};
}

void QuoteListModel::reset()
{
    beginResetModel();
    endResetModel();
}

void QuoteListModel::refreshRow(const QUuid& quoteId)
{
    for (int i = 0; i < m_owner->m_quotes.size(); ++i) {
        if (m_owner->m_quotes.at(i).id == quoteId)
            emit dataChanged(index(i), index(i), {ExpandedRole});
    }
}

void QuoteListModel::toggleContext(const QString& quoteId) { m_owner->toggleContext(quoteId); }

void QuoteListModel::openInTranscript(const QString& quoteId) { m_owner->openInTranscript(quoteId); }

// ---- CodeBrowserViewModel -------------------------------------------------------------

CodeBrowserViewModel::CodeBrowserViewModel(QObject* parent)
    : QObject(parent), m_codeModel(new CodeListModel(this)), m_quoteModel(new QuoteListModel(this))
{
}

void CodeBrowserViewModel::setAppState(AppState* state)
{
    if (state == m_appState)
        return;
    m_appState = state;
    // The project that was open when the window was made.
    setDatabase(state ? state->currentDatabase() : std::nullopt);
    emit appStateChanged();
}

void CodeBrowserViewModel::setDatabase(std::optional<KavrinDatabase> database) { m_database = std::move(database); }

QString CodeBrowserViewModel::sourceLine(const CodeQuote& quote)
{
    QStringList parts;
    if (!quote.speakerName.isEmpty())
        parts.append(quote.speakerName);
    parts.append(quote.recordingName);
    parts.append(quote.timecode);
    return parts.join(QStringLiteral(" \u00B7 "));
}

void CodeBrowserViewModel::load()
{
    if (!m_database)
        return;
    const KavrinDatabase& db = *m_database;
    try {
        QList<Code> codes = db.fetchAllCodes();
        NameOrder().stableSort(codes, [](const Code& c) { return c.name; });
        m_codes = std::move(codes);
        m_hasAssignments = db.hasCodeAssignments();
        readQuotes(db);
        m_recordings = db.fetchAllRecordings();
        m_speakers = db.fetchAllSpeakers();
    } catch (...) {
        m_loadError = AppAlertError::make(currentExceptionDescription(std::current_exception()));
    }
    m_codeModel->reset();
    rebuildQuotes();
    emit changed();
}

std::optional<Code> CodeBrowserViewModel::selectedCode() const
{
    if (!m_selectedCodeId)
        return std::nullopt;
    for (const Code& code : m_codes) {
        if (code.id == *m_selectedCodeId)
            return code;
    }
    // A code deleted since it was selected: its assignments are no one's quotes any more.
    return std::nullopt;
}

void CodeBrowserViewModel::readQuotes(const KavrinDatabase& db)
{
    const std::optional<Code> code = selectedCode();
    if (!code) {
        m_assignments.clear();
        m_segments.clear();
        m_contexts.clear();
        return;
    }
    m_assignments = db.fetchAssignmentsOfCode(code->id, CodeAssignmentStatus::accepted);
    m_segments = db.fetchCodedSegments(code->id, CodeAssignmentStatus::accepted);
    QList<QUuid> ids;
    ids.reserve(m_segments.size());
    for (const Segment& segment : std::as_const(m_segments))
        ids.append(segment.id);
    try {
        m_contexts = db.fetchContexts(ids);
        m_contextsRead = true;
    } catch (...) {
        // The quotes still show, without their context.
        m_contexts.clear();
        m_contextsRead = false;
    }
}

void CodeBrowserViewModel::rebuildQuotes()
{
    const std::optional<Code> code = selectedCode();
    if (!code) {
        m_quotes.clear();
    } else {
        const SegmentContextLookup context = [this](const QUuid& segmentId) {
            if (!m_contextsRead)
                throw std::runtime_error("context not read");
            KavrinDatabase::Context found = m_contexts.value(segmentId);
            return std::pair{std::move(found.previous), std::move(found.next)};
        };
        m_quotes = codeQuotes(code->id, m_assignments, m_segments, m_recordings, m_speakers, context);
    }
    m_quoteModel->reset();
}

void CodeBrowserViewModel::setSelectedCodeId(std::optional<QUuid> id)
{
    if (id == m_selectedCodeId)
        return;
    m_selectedCodeId = id;
    m_codeModel->refreshSelection();
    if (m_database) {
        try {
            readQuotes(*m_database);
        } catch (...) {
            m_loadError = AppAlertError::make(currentExceptionDescription(std::current_exception()));
        }
    }
    rebuildQuotes();
    emit changed();
}

void CodeBrowserViewModel::selectCode(const QString& id)
{
    const QUuid parsed = QUuid::fromString(id);
    setSelectedCodeId(parsed.isNull() ? std::nullopt : std::optional<QUuid>(parsed));
}

void CodeBrowserViewModel::toggleContext(const QString& quoteId)
{
    const QUuid id = QUuid::fromString(quoteId);
    if (!m_expandedQuoteIds.remove(id))
        m_expandedQuoteIds.insert(id);
    m_quoteModel->refreshRow(id);
}

void CodeBrowserViewModel::openInTranscript(const QString& quoteId)
{
    const QUuid id = QUuid::fromString(quoteId);
    for (const CodeQuote& quote : std::as_const(m_quotes)) {
        if (quote.id == id) {
            emit openInTranscriptRequested(idText(quote.recordingId), idText(quote.segmentId));
            return;
        }
    }
}

QString CodeBrowserViewModel::codeQuotesCsv() const
{
    const std::optional<Code> code = selectedCode();
    if (!code)
        return CodedQuotesFormatter::csv({});
    return CodedQuotesFormatter::csv(CodedQuotesFormatter::codeQuoteRows(code->name, m_quotes));
}

QList<CodedQuoteRow> CodeBrowserViewModel::auditTrailRows() const
{
    if (!m_database)
        return {};
    return CodedQuotesFormatter::auditTrailRows(m_codes, m_database->fetchAllCodeAssignments(),
                                                m_database->fetchCodedSegments(), m_recordings, m_speakers);
}

QString CodeBrowserViewModel::auditTrailCsv()
{
    try {
        return CodedQuotesFormatter::csv(auditTrailRows());
    } catch (...) {
        setExportError(
            QStringLiteral(
                "The coded quotes couldn't be read from the project (%1). Close and reopen the project, then export again.")
                .arg(currentExceptionDescription(std::current_exception())));
        return {};
    }
}

QString CodeBrowserViewModel::codeQuotesSuggestedName() const
{
    const std::optional<Code> code = selectedCode();
    return code ? CodedQuotesFormatter::codeQuotesSuggestedName(code->name) : QString();
}

QString CodeBrowserViewModel::auditTrailSuggestedName() const { return CodedQuotesFormatter::auditTrailSuggestedName; }

void CodeBrowserViewModel::setExportError(const QString& message)
{
    m_exportError = AppAlertError::make(message);
    emit changed();
}

void CodeBrowserViewModel::dismissExportError()
{
    m_exportError.reset();
    emit changed();
}

void CodeBrowserViewModel::dismissLoadError()
{
    m_loadError.reset();
    emit changed();
}

QString CodeBrowserViewModel::selectedCodeIdText() const { return m_selectedCodeId ? idText(*m_selectedCodeId) : QString(); }

QString CodeBrowserViewModel::selectedCodeName() const
{
    const std::optional<Code> code = selectedCode();
    return code ? code->name : QString();
}

QString CodeBrowserViewModel::pane() const
{
    if (m_codes.isEmpty())
        return QStringLiteral("noCodes");
    if (!selectedCode())
        return QStringLiteral("selectCode");
    if (m_quotes.isEmpty())
        return QStringLiteral("noQuotes");
    return QStringLiteral("quotes");
}

} // namespace kavrin
