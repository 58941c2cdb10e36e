#pragma once
// The codebook's rows: the project's codes in display order, each with its colour, name and
// definition. The list owns its rows; the codebook hands it the codes as read, and the list
// tells the view which rows came, went, moved or changed.

#include "KeyedListModel.h"

#include <kavrin/model/Records.h>

#include <QtQml/qqmlregistration.h>

namespace kavrin {

class CodebookListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the codebook")
public:
    enum Role { CodeIdRole = Qt::UserRole + 1, NameRole, DefinitionRole, ColorRole };
    explicit CodebookListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Code>& codes() const { return m_rows; }
    void setCodes(const QList<Code>& codes);

private:
    QList<Code> m_rows;
};

} // namespace kavrin
