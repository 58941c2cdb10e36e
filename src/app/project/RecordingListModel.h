#pragma once
// The sidebar's recording rows of the project window. The list owns its rows: the window hands
// it the recordings as read, the live state of each run and the selection, and the list tells
// the views exactly which rows came, went, moved or changed.

#include "KeyedListModel.h"
#include "StatusPill.h"

#include <kavrin/model/Records.h>

#include <QHash>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

class RecordingListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the project window")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        DisplayNameRole,
        PillLabelRole,
        PillTintRole,
        PillSpinnerRole,
        HasRunRole,
        IsSelectedRole
    };
    // What a run adds to a stored recording: a status shown before the stored one, and
    // whether a run is going (rename and delete are off then).
    struct LiveState {
        std::optional<StatusOverride> override;
        bool hasRun = false;
        bool operator==(const LiveState&) const = default;
    };

    explicit RecordingListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Recording>& recordings() const { return m_rows; }
    std::optional<Recording> recording(const QUuid& id) const;
    // The recordings as read, in their order.
    void setRecordings(const QList<Recording>& recordings);
    void append(const Recording& recording);
    // The live state of one recording (kept across setRecordings, by id).
    void setLiveState(const QUuid& id, const LiveState& state);
    // The selected recording; none when something else or nothing is selected.
    void setSelectedId(const std::optional<QUuid>& id);

private:
    int rowOf(const QUuid& id) const;
    void changeRow(const std::optional<QUuid>& id, const QList<int>& roles);

    QList<Recording> m_rows;
    QHash<QUuid, LiveState> m_live;
    std::optional<QUuid> m_selectedId;
};

} // namespace kavrin
