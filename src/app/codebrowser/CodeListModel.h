#pragma once
// The code browser's left list: one row per code, sorted by name, with the selected one
// marked. The list owns its rows; the browser hands it the codes as read and the selection.

#include "KeyedListModel.h"

#include <kavrin/model/Records.h>

#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

class CodeListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the code browser")
public:
    enum Role { CodeIdRole = Qt::UserRole + 1, NameRole, ColorRole, IsSelectedRole };
    explicit CodeListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Code>& codes() const { return m_rows; }
    void setCodes(const QList<Code>& codes);
    void setSelectedId(const std::optional<QUuid>& id);

    // For the rows, which reach the browser through their list's model.
    Q_INVOKABLE void select(const QString& codeId) { emit selectRequested(codeId); }

signals:
    void selectRequested(const QString& codeId);

private:
    void changeSelectionOf(const std::optional<QUuid>& id);

    QList<Code> m_rows;
    std::optional<QUuid> m_selectedId;
};

} // namespace kavrin
