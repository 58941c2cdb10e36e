/*
 * Presents each proposed theme with the researcher's accept and discard flags to QML. data() maps
 * each role to a field of the row, and setRows passes the whole new list to applyRows, keyed by
 * candidate id.
 */
#include "ThemeCandidateListModel.h"

namespace kavrin {

ThemeCandidateListModel::ThemeCandidateListModel(QObject* parent) : KeyedListModel(parent) {}

int ThemeCandidateListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant ThemeCandidateListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    // Given without braces and upper-cased, unlike QUuid's own lower-case string form.
    case CandidateIdRole: return row.candidate.id.toString(QUuid::WithoutBraces).toUpper();
    case Qt::DisplayRole:
    case NameRole: return row.candidate.name;
    case DefinitionRole: return row.candidate.definition;
    case QuoteRole: return row.candidate.supportingQuote;
    case AcceptedRole: return row.accepted;
    case DiscardedRole: return row.discarded;
    default: return {};
    }
}

QHash<int, QByteArray> ThemeCandidateListModel::roleNames() const
{
    return {{CandidateIdRole, "candidateId"}, {NameRole, "name"},
            {DefinitionRole, "definition"},   {QuoteRole, "quote"},
            {AcceptedRole, "accepted"},       {DiscardedRole, "discarded"}};
}

void ThemeCandidateListModel::setRows(const QList<Row>& rows)
{
    // Keyed by candidate id, so a row whose flags change still belongs to the same candidate.
    applyRows(m_rows, rows, [](const Row& row) { return row.candidate.id; });
}

} // namespace kavrin
