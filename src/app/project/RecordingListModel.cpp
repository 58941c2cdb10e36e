#include "RecordingListModel.h"

#include "ProjectViewModel.h"

namespace kavrin {

RecordingListModel::RecordingListModel(ProjectViewModel* owner) : QAbstractListModel(owner), m_owner(owner) {}

int RecordingListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_owner->m_recordings.size());
}

QVariant RecordingListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_owner->m_recordings.size())
        return {};
    const Recording& r = m_owner->m_recordings.at(index.row());
    const PillAppearance pill = pillAppearance(r.status, m_owner->statusOverride(r.id));
    switch (role) {
    case IdRole: return r.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case DisplayNameRole: return r.displayName;
    case PillLabelRole: return pill.label;
    case PillTintRole: return pill.tint;
    case PillSpinnerRole: return pill.spinner;
    case HasRunRole: return m_owner->hasActiveTask(r.id);
    case IsSelectedRole:
        return m_owner->m_selection && m_owner->m_selection->kind == ProjectViewModel::SelectionKind::Recording
               && m_owner->m_selection->recordingId == r.id;
    default: return {};
    }
}

QHash<int, QByteArray> RecordingListModel::roleNames() const
{
    return {{IdRole, "recordingId"},       {DisplayNameRole, "displayName"}, {PillLabelRole, "pillLabel"},
            {PillTintRole, "pillTint"},    {PillSpinnerRole, "pillSpinner"}, {HasRunRole, "hasRun"},
            {IsSelectedRole, "isSelected"}};
}

void RecordingListModel::reset()
{
    beginResetModel();
    endResetModel();
}

void RecordingListModel::refreshSelection()
{
    if (!m_owner->m_recordings.isEmpty())
        emit dataChanged(index(0), index(int(m_owner->m_recordings.size()) - 1), {IsSelectedRole});
}

void RecordingListModel::refreshRow(const QUuid& id)
{
    for (int i = 0; i < m_owner->m_recordings.size(); ++i) {
        if (m_owner->m_recordings.at(i).id == id)
            emit dataChanged(index(i), index(i));
    }
}

} // namespace kavrin
