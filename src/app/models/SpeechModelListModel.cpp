/*
 * Serves the Speech Models cards as a flat list. setRows hands the new rows to the keyed base
 * class, keyed by each row's kind, and data and roleNames give each Row field its own role for QML
 * delegates.
 */
#include "SpeechModelListModel.h"

namespace kavrin {

SpeechModelListModel::SpeechModelListModel(QObject* parent) : KeyedListModel(parent) {}

// A valid parent means a child index; the list has no children, so it reports none there.
int SpeechModelListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant SpeechModelListModel::data(const QModelIndex& index, int role) const
{
    // Rejects out-of-range rows and child indexes before m_rows is indexed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case KindRole: return row.kind;
    // Views asking for the display role get the title, the same value as TitleRole.
    case Qt::DisplayRole:
    case TitleRole: return row.title;
    case ProductRole: return row.product;
    case AvailableRole: return row.available;
    case PresentRole: return row.present;
    case StatusTextRole: return row.statusText;
    case FolderRole: return row.folder;
    case SourceRole: return row.source;
    case BusyRole: return row.busy;
    case BusyTextRole: return row.busyText;
    case HasFractionRole: return row.hasFraction;
    case FractionRole: return row.fraction;
    case ProgressTextRole: return row.progressText;
    case ProblemRole: return row.problem;
    default: return {};
    }
}

QHash<int, QByteArray> SpeechModelListModel::roleNames() const
{
    // Qt::DisplayRole is left out of the names, so QML delegates reach the title by the name
    // title.
    return {{KindRole, "kind"},
            {TitleRole, "title"},
            {ProductRole, "product"},
            {AvailableRole, "available"},
            {PresentRole, "present"},
            {StatusTextRole, "statusText"},
            {FolderRole, "folder"},
            {SourceRole, "source"},
            {BusyRole, "busy"},
            {BusyTextRole, "busyText"},
            {HasFractionRole, "hasFraction"},
            {FractionRole, "fraction"},
            {ProgressTextRole, "progressText"},
            {ProblemRole, "problem"}};
}

void SpeechModelListModel::setRows(const QList<Row>& rows)
{
    // The kind is the key, so a row whose kind stays the same counts as the same card across
    // calls.
    applyRows(m_rows, rows, [](const Row& row) { return row.kind; });
}

} // namespace kavrin
