#pragma once
// The Speech Models panel's cards, recognizer first: where each model is, whether it is there,
// and the transfer under way. The list owns its rows; the panel hands it the rows as it reads
// them and the list tells the cards which of them changed.

#include "KeyedListModel.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kavrin {

class SpeechModelListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the Speech Models panel")
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        TitleRole,
        ProductRole,
        AvailableRole,
        PresentRole,
        StatusTextRole,
        FolderRole,
        SourceRole,
        BusyRole,
        BusyTextRole, // this one to ProgressTextRole: empty unless busy
        HasFractionRole,
        FractionRole,
        ProgressTextRole,
        ProblemRole
    };
    struct Row {
        QString kind; // "recognizer" or "diarizer"
        QString title;
        QString product;
        bool available = false; // part of this build
        bool present = false;
        QString statusText;
        QString folder;
        QString source;
        bool busy = false;
        QString busyText;
        bool hasFraction = false;
        double fraction = 0;
        QString progressText;
        QString problem; // why the last attempt failed; empty when it did not
        bool operator==(const Row&) const = default;
    };

    explicit SpeechModelListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Row>& rows() const { return m_rows; }
    void setRows(const QList<Row>& rows);

private:
    QList<Row> m_rows;
};

} // namespace kavrin
