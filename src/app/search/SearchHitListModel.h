#pragma once
// The transcript search's hits, in transcript order, each with the excerpt the list shows.
// The list owns its rows: a new query's hits replace the old ones row by row (a segment that
// matches both stays), a further page is appended.

#include "KeyedListModel.h"

#include <kavrin/data/KavrinDatabase.h>

#include <QtQml/qqmlregistration.h>

namespace kavrin {

// What the list shows of a hit's segment.
struct SearchExcerpt {
    QString text;
    QList<TextRange> matches;
    bool isCut = false;
    bool operator==(const SearchExcerpt&) const = default;
};

class SearchHitListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the transcript search")
public:
    enum Role {
        SegmentIdRole = Qt::UserRole + 1,
        RecordingIdRole,
        RecordingNameRole,
        SpeakerNameRole,
        TimecodeRole,
        ExcerptRole,
        MatchRangesRole, // [start, length, start, length, ...] in the excerpt
        FullTextRole,
        IsCutRole // whether the excerpt leaves part of the segment out
    };
    struct Row {
        KavrinDatabase::SearchHit hit;
        SearchExcerpt excerpt;
        bool operator==(const Row&) const = default;
    };

    explicit SearchHitListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Row>& rows() const { return m_rows; }
    // The first page of a query's hits, in place of what was listed.
    void setRows(const QList<Row>& rows);
    // A further page.
    void appendRows(const QList<Row>& rows);

    // For the rows, which reach the search through their list's model.
    Q_INVOKABLE void open(int row) { emit openRequested(row); }

signals:
    void openRequested(int row);

private:
    QList<Row> m_rows;
};

} // namespace kavrin
