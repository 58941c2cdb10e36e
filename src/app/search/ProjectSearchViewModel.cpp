/*
 * Holds two classes. MatchHighlighter paints [start, length] pairs onto a QML text document.
 * ProjectSearchViewModel debounces query edits, runs paged transcript searches on its own reader,
 * and turns each hit into an excerpt row of the list model. A keystroke restarts the timer, whose
 * timeout calls start(0). The worker searches, and apply replaces or extends the rows on the
 * object's thread. Each run supersedes the previous one, so only the newest outcome is applied.
 * pane and countText derive the panel's state from the query, the rows, the answered query and the
 * busy flags.
 */
#include "ProjectSearchViewModel.h"

#include "ProjectSession.h"

#include <kavrin/export/Timecode.h>
#include <kavrin/model/Error.h>

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace kavrin {

// ---- MatchHighlighter -------------------------------------------------------------------

void MatchHighlighter::setTextDocument(QQuickTextDocument* document)
{
    if (document == m_textDocument)
        return;
    m_textDocument = document;
    // A null document detaches the highlighter.
    setDocument(document ? document->textDocument() : nullptr);
    emit changed();
}

void MatchHighlighter::setRanges(const QVariantList& ranges)
{
    if (ranges == m_ranges)
        return;
    m_ranges = ranges;
    // rehighlight re-runs highlightBlock over the whole document with the new ranges.
    rehighlight();
    emit changed();
}

void MatchHighlighter::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    rehighlight();
    emit changed();
}

void MatchHighlighter::highlightBlock(const QString& text)
{
    QTextCharFormat match;
    match.setBackground(m_color);
    match.setFontWeight(QFont::DemiBold);
    // Ranges are positions in the whole document; subtracting the block's position makes them
    // block-local.
    const int blockStart = currentBlock().position();
    // Steps through pairs, ignoring a trailing unpaired entry.
    for (qsizetype i = 0; i + 1 < m_ranges.size(); i += 2) {
        const int start = std::max(0, m_ranges.at(i).toInt() - blockStart);
        // Block at 100 with 50 chars: range (120, 10) gives 20 to 30, and (90, 20) is clipped to 0
        // to 10. A range outside the block gives end ≤ start and is skipped.
        const int end = std::min(int(text.size()), m_ranges.at(i).toInt() + m_ranges.at(i + 1).toInt() - blockStart);
        if (end > start)
            setFormat(start, end - start, match);
    }
}

// ---- ProjectSearchViewModel -------------------------------------------------------------

ProjectSearchViewModel::ProjectSearchViewModel(QObject* parent) : QObject(parent), m_model(new SearchHitListModel(this))
{
    connect(m_model, &SearchHitListModel::openRequested, this, &ProjectSearchViewModel::open);
    m_debounce.setSingleShot(true);
    // The default pause; setDebounceMilliseconds can change it.
    m_debounce.setInterval(150);
    // A timeout always searches from the first page.
    connect(&m_debounce, &QTimer::timeout, this, [this] { start(0); });
}

ProjectSearchViewModel::~ProjectSearchViewModel() = default;

void ProjectSearchViewModel::setAppState(AppState* state)
{
    if (state == m_appState)
        return;
    m_appState = state;
    const std::shared_ptr<ProjectSession> bundle = state ? state->currentBundle() : nullptr;
    setDatabase(bundle ? std::optional(bundle->database()) : std::nullopt);
    emit appStateChanged();
}

void ProjectSearchViewModel::setDatabase(std::optional<KavrinDatabase> database)
{
    m_reads.setDatabase(std::move(database));
    // Hits from the previous database are cleared; the query and any search error stay.
    m_model->setRows({});
    m_totalCount = 0;
    m_resultQuery.clear();
    emit changed();
}

void ProjectSearchViewModel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged();
    // A blank query drops the running search and the pending timer, and empties the list so the
    // pane shows "prompt".
    if (query.trimmed().isEmpty()) {
        m_reads.supersede();
        m_debounce.stop();
        m_model->setRows({});
        m_totalCount = 0;
        m_resultQuery.clear();
    } else {
        // The running search goes on meanwhile: its hits show until the new query's arrive.
        m_debounce.start();
    }
    emit changed();
}

void ProjectSearchViewModel::refresh()
{
    if (!m_query.trimmed().isEmpty())
        start(0);
}

void ProjectSearchViewModel::showMore()
{
    if (canShowMore())
        start(m_model->rows().size());
}

void ProjectSearchViewModel::start(qsizetype offset)
{
    m_debounce.stop();
    // Superseding before run means an older search's callback arrives cancelled and changes no
    // rows.
    m_reads.supersede();
    if (m_query.trimmed().isEmpty()) {
        emit changed();
        return;
    }
    // Copied so later edits of m_query don't change what the worker searches. apply stores this
    // copy as the answered query.
    const QString query = m_query;
    m_reads.run(
        this,
        [query, offset](const KavrinDatabase& reader, std::stop_token stop) {
            return reader.searchTranscripts(query, offset, pageSize, stop);
        },
        [this, offset, query](const Outcome& outcome) { apply(offset, query, outcome); });
    emit changed();
}

void ProjectSearchViewModel::apply(qsizetype offset, const QString& query, const Outcome& outcome)
{
    // A superseded search only refreshes isSearching and pane.
    if (outcome.cancelled) {
        emit changed();
        return;
    }
    // An error keeps the rows already listed and shows the alert.
    if (outcome.error) {
        m_searchError = AppAlertError::make(*outcome.error);
        emit changed();
        return;
    }
    QList<SearchHitListModel::Row> rows;
    rows.reserve(outcome.result.hits.size());
    for (const KavrinDatabase::SearchHit& hit : outcome.result.hits)
        rows.append({hit, excerpt(hit.text, hit.matches)});
    m_totalCount = outcome.result.totalCount;
    m_resultQuery = query;
    // Offset 0 replaces the list; a later page from showMore is appended.
    if (offset == 0)
        m_model->setRows(rows);
    else
        m_model->appendRows(rows);
    emit changed();
    emit resultsApplied();
}

QList<KavrinDatabase::SearchHit> ProjectSearchViewModel::hits() const
{
    QList<KavrinDatabase::SearchHit> hits;
    hits.reserve(m_model->rows().size());
    for (const SearchHitListModel::Row& row : m_model->rows())
        hits.append(row.hit);
    return hits;
}

void ProjectSearchViewModel::open(int row)
{
    if (row < 0 || row >= m_model->rows().size())
        return;
    const KavrinDatabase::SearchHit& hit = m_model->rows().at(row).hit;
    // Ids are sent without braces.
    emit openRequested(hit.recordingId.toString(QUuid::WithoutBraces), hit.segmentId.toString(QUuid::WithoutBraces));
}

void ProjectSearchViewModel::dismissSearchError()
{
    m_searchError.reset();
    emit changed();
}

QString ProjectSearchViewModel::pane() const
{
    if (m_query.trimmed().isEmpty())
        return QStringLiteral("prompt");
    if (!m_model->rows().isEmpty())
        return QStringLiteral("hits");
    // "noHits" only when the empty result answers the current query and nothing is pending.
    // Otherwise a debounce or read is still due, and the pane reads "searching".
    if (m_resultQuery == m_query && !isSearching())
        return QStringLiteral("noHits");
    return QStringLiteral("searching");
}

QString ProjectSearchViewModel::countText() const
{
    // A fixed English locale groups digits as in "28,322", whatever the system locale.
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    if (m_totalCount == 1)
        return QStringLiteral("1 segment");
    if (m_model->rows().size() >= m_totalCount)
        return QStringLiteral("%1 segments").arg(en.toString(qlonglong(m_totalCount)));
    return QStringLiteral("Showing %1 of %2 segments")
        .arg(en.toString(qlonglong(m_model->rows().size())), en.toString(qlonglong(m_totalCount)));
}

ProjectSearchViewModel::Excerpt ProjectSearchViewModel::excerpt(const QString& text, const QList<TextRange>& matches)
{
    // Line, paragraph and tab characters become spaces, so the excerpt stays on one line and keeps
    // its length, and match offsets stay valid.
    QString flat = text;
    for (QChar& c : flat) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    // Short text, or text with no match, is returned whole with its ranges unchanged and marked as
    // not cut.
    if (flat.size() <= excerptLength || matches.isEmpty())
        return {flat, matches, false};

    const TextRange& hit = matches.first();
    qsizetype from = 0;
    qsizetype to = flat.size();
    // The sentence of the first match, when it is short enough to show whole.
    QTextBoundaryFinder sentences(QTextBoundaryFinder::Sentence, flat);
    sentences.setPosition(hit.start);
    // If the match starts on a boundary the sentence starts there; otherwise at the boundary
    // before it.
    const qsizetype sentenceStart = sentences.isAtBoundary() ? hit.start : sentences.toPreviousBoundary();
    sentences.setPosition(hit.start);
    const qsizetype sentenceEnd = sentences.toNextBoundary();
    // The sentence is used only when it fits in 240 characters and holds the whole first match.
    if (sentenceStart >= 0 && sentenceEnd > sentenceStart && sentenceEnd - sentenceStart <= excerptLength
        && sentenceEnd >= hit.start + hit.length) {
        from = sentenceStart;
        to = sentenceEnd;
    } else {
        // Else a stretch around the match, cut at spaces.
        from = std::max<qsizetype>(0, hit.start - excerptLength / 3);
        if (from > 0 && flat.at(from - 1) != u' ') {
            const qsizetype space = flat.indexOf(u' ', from);
            from = space >= 0 && space < hit.start ? space + 1 : from;
        }
        // The end is at least 240 characters after the start and never before the match end. It is
        // then pulled back to a space only if that space still lies after the match.
        to = std::min(flat.size(), std::max(from + excerptLength, hit.start + hit.length));
        if (to < flat.size()) {
            const qsizetype space = flat.lastIndexOf(u' ', to);
            to = space > hit.start + hit.length ? space : to;
        }
    }
    const QString body = flat.sliced(from, to - from).trimmed();
    // lead counts the leading whitespace trimmed off, which the range shift below needs.
    const qsizetype lead = flat.sliced(from, to - from).indexOf(body);
    const QString prefix = from > 0 ? QStringLiteral("… ") : QString();
    const QString suffix = to < flat.size() ? QStringLiteral(" …") : QString();
    Excerpt result{prefix + body + suffix, {}, true};
    // A flat position p maps to p + shift in the result. With from 420, lead 0 and the two-char "…
    // " prefix, a match at 500 lands at 82.
    const qsizetype shift = prefix.size() - from - lead;
    for (const TextRange& r : matches) {
        // Ranges are clipped to the visible body, and matches wholly outside it are dropped.
        const qsizetype start = std::max(r.start, from + lead);
        const qsizetype end = std::min(r.start + r.length, from + lead + body.size());
        if (end > start)
            result.matches.append(TextRange{start + shift, end - start});
    }
    return result;
}

} // namespace kavrin
