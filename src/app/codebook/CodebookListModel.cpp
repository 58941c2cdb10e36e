/*
 * Serves the codebook's codes to QML as a flat list. data maps each role to one field of the code
 * at that row. setCodes hands the new list to applyRows keyed by code id, so the view is told of
 * rows that came, went, moved or changed.
 */
#include "CodebookListModel.h"

#include "KavrinColor.h"

namespace kavrin {

CodebookListModel::CodebookListModel(QObject* parent) : KeyedListModel(parent) {}

int CodebookListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant CodebookListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Code& code = m_rows.at(index.row());
    switch (role) {
    // Upper-case and without braces: the form in which a code's id travels to QML.
    case CodeIdRole: return code.id.toString(QUuid::WithoutBraces).toUpper();
    case Qt::DisplayRole:
    case NameRole: return code.name;
    case DefinitionRole: return code.definition;
    case ColorRole: return colorFromHex(code.colorHex);
    default: return {};
    }
}

QHash<int, QByteArray> CodebookListModel::roleNames() const
{
    // "codeColor": a row is a Rectangle, whose own "color" the role must not shadow.
    return {{CodeIdRole, "codeId"}, {NameRole, "name"}, {DefinitionRole, "definition"}, {ColorRole, "codeColor"}};
}

void CodebookListModel::setCodes(const QList<Code>& codes)
{
    // Rows are matched by id, so a renamed code counts as a changed row, not as a removed one plus
    // a new one.
    applyRows(m_rows, codes, [](const Code& code) { return code.id; });
}

} // namespace kavrin
