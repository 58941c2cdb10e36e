#pragma once
// The selected code's quotes in the code browser, in the browser's order, each with its
// neighbouring segments and whether its context is open. The list owns its rows; the browser
// hands it the quotes as built, and a context opened stays open while its quote is listed.

#include "KeyedListModel.h"

#include <kavrin/export/CodeQuote.h>

#include <QSet>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

namespace kavrin {

class QuoteListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the code browser")
public:
    enum Role {
        QuoteIdRole = Qt::UserRole + 1,
        TextRole,
        SourceLineRole,
        HasPreviousRole,
        PreviousSpeakerRole,
        PreviousTextRole,
        HasNextRole,
        NextSpeakerRole,
        NextTextRole,
        ExpandedRole
    };
    explicit QuoteListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "speaker · recording · 12:04", the speaker left out when empty.
    static QString sourceLine(const CodeQuote& quote);

    const QList<CodeQuote>& quotes() const { return m_rows; }
    void setQuotes(const QList<CodeQuote>& quotes);
    // Whether the quote's context is open (by assignment id).
    bool isExpanded(const QUuid& quoteId) const { return m_expanded.contains(quoteId); }
    void toggleExpanded(const QUuid& quoteId);

    // For the rows, which reach the browser through their list's model.
    Q_INVOKABLE void toggleContext(const QString& quoteId) { emit toggleContextRequested(quoteId); }
    Q_INVOKABLE void openInTranscript(const QString& quoteId) { emit openInTranscriptRequested(quoteId); }

signals:
    void toggleContextRequested(const QString& quoteId);
    void openInTranscriptRequested(const QString& quoteId);

private:
    QList<CodeQuote> m_rows;
    QSet<QUuid> m_expanded;
};

} // namespace kavrin
