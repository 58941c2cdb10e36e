#pragma once
// The theme sheet's cards: each proposed theme with what the researcher did with it. The list
// owns its rows; the sheet hands it the candidates with their decisions, and the list tells
// the cards which of them changed.

#include "KeyedListModel.h"

#include <kavrin/ai/OllamaThemeDiscoveryProvider.h>

#include <QtQml/qqmlregistration.h>

namespace kavrin {

class ThemeCandidateListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the theme sheet")
public:
    enum Role { CandidateIdRole = Qt::UserRole + 1, NameRole, DefinitionRole, QuoteRole, AcceptedRole, DiscardedRole };
    struct Row {
        ThemeCandidate candidate;
        bool accepted = false;  // stored as a code
        bool discarded = false; // set aside; can be restored
        bool operator==(const Row&) const = default;
    };

    explicit ThemeCandidateListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Row>& rows() const { return m_rows; }
    void setRows(const QList<Row>& rows);

private:
    QList<Row> m_rows;
};

} // namespace kavrin
