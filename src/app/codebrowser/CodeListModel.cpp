/*
 * Serves the code list to QML as a flat model over m_rows, one row per Code, with the selection
 * kept as an optional id beside the rows. setCodes replaces the rows through the base class, keyed
 * by each code's id. setSelectedId moves the mark by signalling only the rows whose isSelected
 * role changes.
 */
#include "CodeListModel.h"

namespace kavrin {

CodeListModel::CodeListModel(QObject* parent) : KeyedListModel(parent) {}

int CodeListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant CodeListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Code& code = m_rows.at(index.row());
    switch (role) {
    case CodeIdRole: return code.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case NameRole: return code.name;
    case ColorRole: return code.colorHex;
    // A row is marked only when an id is selected and equals the row's; with nothing selected
    // every row reads false.
    case IsSelectedRole: return m_selectedId == code.id;
    default: return {};
    }
}

QHash<int, QByteArray> CodeListModel::roleNames() const
{
    return {{CodeIdRole, "codeId"}, {NameRole, "name"}, {ColorRole, "colorHex"}, {IsSelectedRole, "isSelected"}};
}

void CodeListModel::setCodes(const QList<Code>& codes)
{
    applyRows(m_rows, codes, [](const Code& code) { return code.id; });
}

void CodeListModel::setSelectedId(const std::optional<QUuid>& id)
{
    if (id == m_selectedId)
        return;
    // The old id is kept so that both rows are refreshed: the mark leaves one row and reaches the
    // other.
    const std::optional<QUuid> before = std::exchange(m_selectedId, id);
    changeSelectionOf(before);
    changeSelectionOf(m_selectedId);
}

void CodeListModel::changeSelectionOf(const std::optional<QUuid>& id)
{
    if (!id)
        return;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).id == *id)
            emit dataChanged(index(row), index(row), {IsSelectedRole});
    }
}

} // namespace kavrin
