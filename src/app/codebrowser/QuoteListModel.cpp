/*
 * Serves the selected code's quotes to QML as a flat model, reading each quote's own text, its
 * source and its optional neighbouring context, plus whether that context is open. The open state
 * lives in a set of quote ids beside the rows. setQuotes replaces the rows through the base class,
 * keyed by id, and leaves that set untouched, so a quote listed again keeps its state.
 * toggleExpanded flips the state and signals only the matching rows.
 */
#include "QuoteListModel.h"

#include <QStringList>

namespace kavrin {

QuoteListModel::QuoteListModel(QObject* parent) : KeyedListModel(parent) {}

int QuoteListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant QuoteListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CodeQuote& quote = m_rows.at(index.row());
    switch (role) {
    case QuoteIdRole: return quote.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case TextRole: return quote.text;
    case SourceLineRole: return sourceLine(quote);
    case HasPreviousRole: return quote.previousContext.has_value();
    // Without a previous segment the speaker and text roles give empty strings rather than an
    // invalid value; the next-segment roles below do the same.
    case PreviousSpeakerRole: return quote.previousContext ? quote.previousContext->speakerName : QString();
    case PreviousTextRole: return quote.previousContext ? quote.previousContext->text : QString();
    case HasNextRole: return quote.nextContext.has_value();
    case NextSpeakerRole: return quote.nextContext ? quote.nextContext->speakerName : QString();
    case NextTextRole: return quote.nextContext ? quote.nextContext->text : QString();
    case ExpandedRole: return m_expanded.contains(quote.id);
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

QString QuoteListModel::sourceLine(const CodeQuote& quote)
{
    // Joined with a middle dot; with no speaker, a quote from "Interview 3" at "00:41" reads
    // "Interview 3 · 00:41".
    QStringList parts;
    if (!quote.speakerName.isEmpty())
        parts.append(quote.speakerName);
    parts.append(quote.recordingName);
    parts.append(quote.timecode);
    return parts.join(QStringLiteral(" \u00B7 "));
}

void QuoteListModel::setQuotes(const QList<CodeQuote>& quotes)
{
    applyRows(m_rows, quotes, [](const CodeQuote& quote) { return quote.id; });
}

void QuoteListModel::toggleExpanded(const QUuid& quoteId)
{
    // remove reports whether the id was there, so one lookup decides: a present id is taken out,
    // an absent one put in, even when no row has it.
    if (!m_expanded.remove(quoteId))
        m_expanded.insert(quoteId);
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).id == quoteId)
            emit dataChanged(index(row), index(row), {ExpandedRole});
    }
}

} // namespace kavrin
