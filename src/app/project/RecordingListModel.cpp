/*
 * Each row holds a Recording, and data() builds the row's pill from two sources: the recording's
 * stored status, and the live state kept in a separate hash keyed by recording id. The selected id
 * is kept on its own as well. setRecordings hands the rows to applyRows, keyed by id, and leaves
 * m_live and m_selectedId untouched, so live state and selection outlast a reload. setLiveState
 * and setSelectedId signal only the affected rows, and only for the roles they touch.
 */
#include "RecordingListModel.h"

namespace kavrin {

RecordingListModel::RecordingListModel(QObject* parent) : KeyedListModel(parent) {}

// The list is flat: only the invisible root has rows, so any valid parent reports zero children.
int RecordingListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant RecordingListModel::data(const QModelIndex& index, int role) const
{
    // This rejects out-of-range rows and child indexes before m_rows.at is reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Recording& r = m_rows.at(index.row());
    // An id with no entry gets a default LiveState (no override, no run), so the pill falls back
    // to the stored status.
    const LiveState live = m_live.value(r.id);
    const PillAppearance pill = pillAppearance(r.status, live.override);
    switch (role) {
    case IdRole: return r.id.toString(QUuid::WithoutBraces);
    // Display role falls through to the name, so plain views also show it.
    case Qt::DisplayRole:
    case DisplayNameRole: return r.displayName;
    case PillLabelRole: return pill.label;
    case PillTintRole: return pill.tint;
    case PillSpinnerRole: return pill.spinner;
    case HasRunRole: return live.hasRun;
    case IsSelectedRole: return m_selectedId == r.id;
    default: return {};
    }
}

QHash<int, QByteArray> RecordingListModel::roleNames() const
{
    return {{IdRole, "recordingId"},       {DisplayNameRole, "displayName"}, {PillLabelRole, "pillLabel"},
            {PillTintRole, "pillTint"},    {PillSpinnerRole, "pillSpinner"}, {HasRunRole, "hasRun"},
            {IsSelectedRole, "isSelected"}};
}

std::optional<Recording> RecordingListModel::recording(const QUuid& id) const
{
    const int row = rowOf(id);
    return row < 0 ? std::nullopt : std::optional<Recording>(m_rows.at(row));
}

void RecordingListModel::setRecordings(const QList<Recording>& recordings)
{
    applyRows(m_rows, recordings, [](const Recording& r) { return r.id; });
}

void RecordingListModel::append(const Recording& recording)
{
    // The rows are copied and passed through setRecordings, so an appended row takes the same
    // applyRows path as a reload.
    QList<Recording> next = m_rows;
    next.append(recording);
    setRecordings(next);
}

void RecordingListModel::setLiveState(const QUuid& id, const LiveState& state)
{
    const LiveState before = m_live.value(id);
    // Default states are erased, not stored, so m_live holds only recordings with a run or an
    // override.
    if (state == LiveState())
        m_live.remove(id);
    else
        m_live.insert(id, state);
    // An unchanged state emits nothing.
    if (state != before)
        changeRow(id, {PillLabelRole, PillTintRole, PillSpinnerRole, HasRunRole});
}

void RecordingListModel::setSelectedId(const std::optional<QUuid>& id)
{
    if (id == m_selectedId)
        return;
    // Both the old and the new row are refreshed. Selecting B while A is selected signals A's row,
    // then B's. Coming from no selection, changeRow skips the empty id.
    const std::optional<QUuid> before = std::exchange(m_selectedId, id);
    changeRow(before, {IsSelectedRole});
    changeRow(m_selectedId, {IsSelectedRole});
}

int RecordingListModel::rowOf(const QUuid& id) const
{
    // This is a linear scan, so each lookup costs one pass over the rows.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id)
            return i;
    }
    return -1;
}

void RecordingListModel::changeRow(const std::optional<QUuid>& id, const QList<int>& roles)
{
    if (!id)
        return;
    // An id that is not among the rows emits nothing.
    if (const int row = rowOf(*id); row >= 0)
        emit dataChanged(index(row), index(row), roles);
}

} // namespace kavrin
