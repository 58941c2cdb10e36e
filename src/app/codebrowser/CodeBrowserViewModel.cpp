/*
 * Keeps the Browse by Code screen's state and fills it from two background readers. m_reads runs
 * either a whole load or only the selected code's quotes; m_auditReads builds the audit-trail CSV.
 * Each read returns a Read, and apply replaces the held lists with the ones the read set. The
 * quote list is then rebuilt from the selected code, its assignments and segments, the recordings,
 * the speakers and the contexts. A selection clears the old quotes at once and starts a
 * quotes-only read, and pane derives what the right side shows from these fields.
 */
#include "CodeBrowserViewModel.h"

#include "AppState.h"

#include <kavrin/export/CodedQuotesFormatter.h>
#include <kavrin/export/NameOrder.h>
#include <kavrin/export/ProjectExportReads.h>

#include <algorithm>

namespace kavrin {

namespace {

QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

} // namespace

// ---- CodeBrowserViewModel -------------------------------------------------------------

CodeBrowserViewModel::CodeBrowserViewModel(QObject* parent)
    : QObject(parent), m_codeModel(new CodeListModel(this)), m_quoteModel(new QuoteListModel(this))
{
    // The list models only ask; selecting, expanding and the jump to the transcript are decided
    // here.
    connect(m_codeModel, &CodeListModel::selectRequested, this, &CodeBrowserViewModel::selectCode);
    connect(m_quoteModel, &QuoteListModel::toggleContextRequested, this, &CodeBrowserViewModel::toggleContext);
    connect(m_quoteModel, &QuoteListModel::openInTranscriptRequested, this, &CodeBrowserViewModel::openInTranscript);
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

void CodeBrowserViewModel::setDatabase(std::optional<KavrinDatabase> database)
{
    m_auditReads.setDatabase(database);
    m_reads.setDatabase(std::move(database));
    // A new facade ends any whole load marked as pending, so the next selection reads only quotes.
    m_everythingPending = false;
}

void CodeBrowserViewModel::load() { startRead(true); }

void CodeBrowserViewModel::startRead(bool everything)
{
    // A selection while the whole load runs still needs the rest of that load.
    everything = everything || (m_everythingPending && m_reads.isReading());
    // A whole load carries the selection even when its code is not listed yet, because readAll
    // checks it against the codes it reads. A quotes-only read drops an id whose code is no longer
    // listed, and so reads empty quotes.
    const std::optional<QUuid> codeId = everything ? m_selectedCodeId : (selectedCode() ? m_selectedCodeId : std::nullopt);
    const bool started = m_reads
                             .run(
                                 this,
                                 [everything, codeId](const KavrinDatabase& db, std::stop_token) {
                                     // readAll catches its own failures. A quotes-only read
                                     // catches here, so a failure becomes the Read's error instead
                                     // of an exception leaving the worker.
                                     if (everything)
                                         return readAll(db, codeId);
                                     Read read;
                                     try {
                                         readQuotes(db, codeId, read);
                                     } catch (...) {
                                         read.error = currentExceptionDescription(std::current_exception());
                                     }
                                     return read;
                                 },
                                 [this](const ProjectReader::Outcome<Read>& outcome) {
                                     // The read has ended, so no whole load is pending, whatever
                                     // the outcome.
                                     m_everythingPending = false;
                                     Read read = outcome.result;
                                     // An error reported by the reader itself takes the place of
                                     // the read's own error.
                                     if (outcome.error)
                                         read.error = outcome.error;
                                     // A cancelled read leaves the held lists, the alert and the
                                     // pane as they were.
                                     if (!outcome.cancelled)
                                         apply(read);
                                 })
                             .isValid();
    // Marked only when a whole load actually started.
    m_everythingPending = started && everything;
    emit changed();
}

CodeBrowserViewModel::Read CodeBrowserViewModel::readAll(const KavrinDatabase& db, std::optional<QUuid> selectedCodeId)
{
    Read read;
    try {
        QList<Code> codes = db.fetchAllCodes();
        // NameOrder's stable sort on names; codes with equal names keep store order.
        NameOrder().stableSort(codes, [](const Code& c) { return c.name; });
        read.codes = std::move(codes);
        // Asked of the whole store, not of the selected code, because it gates the audit-trail
        // export (canExport).
        read.hasAssignments = db.hasCodeAssignments();
        // A code deleted since it was selected has no quotes.
        const bool exists = selectedCodeId && std::any_of(read.codes->cbegin(), read.codes->cend(), [&](const Code& c) {
                                return c.id == *selectedCodeId;
                            });
        // Quotes are read before recordings and speakers, so a failure here leaves those two lists
        // unset and apply keeps the old ones.
        readQuotes(db, exists ? selectedCodeId : std::nullopt, read);
        read.recordings = db.fetchAllRecordings();
        read.speakers = db.fetchAllSpeakers();
    } catch (...) {
        read.error = currentExceptionDescription(std::current_exception());
    }
    return read;
}

void CodeBrowserViewModel::apply(const Read& read)
{
    // Only the lists the read set are replaced; for example, a quotes-only read leaves codes,
    // recordings and speakers untouched.
    if (read.codes)
        m_codeModel->setCodes(*read.codes);
    if (read.hasAssignments)
        m_hasAssignments = *read.hasAssignments;
    if (read.assignments)
        m_assignments = *read.assignments;
    // Contexts are replaced together with the segments they belong to, never alone.
    if (read.segments) {
        m_segments = *read.segments;
        m_contexts = read.contexts;
        m_contextsRead = read.contextsRead;
    }
    if (read.recordings)
        m_recordings = *read.recordings;
    if (read.speakers)
        m_speakers = *read.speakers;
    if (read.error)
        m_loadError = AppAlertError::make(*read.error);
    // Only a read that brought the codes counts as loaded; until then pane may show "loading".
    if (read.codes)
        m_hasLoaded = true;
    // Marks the held quotes as the current selection's, so pane stops showing "loading" for it.
    m_quotesCodeId = m_selectedCodeId;
    rebuildQuotes();
    emit changed();
    emit loaded();
}

std::optional<Code> CodeBrowserViewModel::selectedCode() const
{
    if (!m_selectedCodeId)
        return std::nullopt;
    for (const Code& code : m_codeModel->codes()) {
        if (code.id == *m_selectedCodeId)
            return code;
    }
    // A code deleted since it was selected: its assignments are no one's quotes any more.
    return std::nullopt;
}

void CodeBrowserViewModel::readQuotes(const KavrinDatabase& db, std::optional<QUuid> codeId, Read& into)
{
    // Without a code, empty lists are set rather than left unset, so apply clears the previous
    // code's quotes.
    if (!codeId) {
        into.assignments.emplace();
        into.segments.emplace();
        return;
    }
    into.assignments = db.fetchAssignmentsOfCode(*codeId, CodeAssignmentStatus::accepted);
    into.segments = db.fetchCodedSegments(*codeId, CodeAssignmentStatus::accepted);
    // The contexts come back with a read flag rather than an exception; contextLookup is given
    // that flag when the quotes are built.
    SegmentContexts contexts = readSegmentContexts(db, *into.segments);
    into.contexts = std::move(contexts.contexts);
    into.contextsRead = contexts.read;
}

void CodeBrowserViewModel::rebuildQuotes()
{
    const std::optional<Code> code = selectedCode();
    // A selection whose code is not in the list shows no quotes, even when its assignments are
    // held.
    if (!code) {
        m_quoteModel->setQuotes({});
    } else {
        m_quoteModel->setQuotes(codeQuotes(code->id, m_assignments, m_segments, m_recordings, m_speakers,
                                           contextLookup(m_contexts, m_contextsRead)));
    }
}

void CodeBrowserViewModel::setSelectedCodeId(std::optional<QUuid> id)
{
    if (id == m_selectedCodeId)
        return;
    m_selectedCodeId = id;
    m_codeModel->setSelectedId(id);
    // The previous code's quotes go at once; the new ones follow their read.
    m_assignments.clear();
    m_segments.clear();
    m_contexts.clear();
    // Clearing m_quotesCodeId makes pane report "loading" until the new read is applied.
    m_quotesCodeId.reset();
    rebuildQuotes();
    // Reads only the quotes, unless a whole load is still running (see startRead).
    startRead(false);
}

void CodeBrowserViewModel::selectCode(const QString& id)
{
    const QUuid parsed = QUuid::fromString(id);
    // Text that does not parse, for example an empty id from QML, gives a null QUuid and so clears
    // the selection.
    setSelectedCodeId(parsed.isNull() ? std::nullopt : std::optional<QUuid>(parsed));
}

void CodeBrowserViewModel::toggleContext(const QString& quoteId)
{
    const QUuid id = QUuid::fromString(quoteId);
    m_quoteModel->toggleExpanded(id);
}

void CodeBrowserViewModel::openInTranscript(const QString& quoteId)
{
    const QUuid id = QUuid::fromString(quoteId);
    // Only quotes now listed can be opened; an unknown id emits nothing.
    for (const CodeQuote& quote : m_quoteModel->quotes()) {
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
    return CodedQuotesFormatter::csv(CodedQuotesFormatter::codeQuoteRows(code->name, m_quoteModel->quotes()));
}

void CodeBrowserViewModel::readAuditTrail()
{
    if (m_auditReads.isReading())
        return;
    const bool started = m_auditReads
                             .run(
                                 this,
                                 [](const KavrinDatabase& db, std::stop_token) {
                                     // Runs on the worker: the audit rows are read and formatted
                                     // there, so only the text comes back.
                                     return CodedQuotesFormatter::csv(readAuditTrailRows(db));
                                 },
                                 [this](const ProjectReader::Outcome<QString>& outcome) {
                                     // Emitted first, so the reading state is re-read whatever the
                                     // outcome.
                                     emit changed();
                                     if (outcome.error)
                                         setExportError(QStringLiteral("The coded quotes couldn't be read from the "
                                                                       "project (%1). Close and reopen the project, "
                                                                       "then export again.")
                                                            .arg(*outcome.error));
                                     else if (!outcome.cancelled)
                                         emit auditTrailRead(outcome.result);
                                 })
                             .isValid();
    if (started)
        emit changed();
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
    // "loading" only before the first load that brought codes; later reloads keep showing the held
    // list.
    if (!m_hasLoaded && isLoading())
        return QStringLiteral("loading");
    if (m_codeModel->codes().isEmpty())
        return QStringLiteral("noCodes");
    if (!selectedCode())
        return QStringLiteral("selectCode");
    // The held quotes belong to another code or to none, so the selected code's read is still
    // running.
    if (m_quotesCodeId != m_selectedCodeId)
        return QStringLiteral("loading");
    if (m_quoteModel->quotes().isEmpty())
        return QStringLiteral("noQuotes");
    return QStringLiteral("quotes");
}

} // namespace kavrin
