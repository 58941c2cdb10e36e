#pragma once
// The sidebar's recording rows of the project window: a list over the window's recordings,
// with the pill of each; the window tells it which rows changed.

#include <QAbstractListModel>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

namespace kavrin {

class ProjectViewModel;

// The sidebar's recording rows, with the pill of each.
class RecordingListModel : public QAbstractListModel {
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
    explicit RecordingListModel(ProjectViewModel* owner);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void reset();
    void refreshRow(const QUuid& id);
    void refreshSelection();

private:
    ProjectViewModel* m_owner;
};

} // namespace kavrin
