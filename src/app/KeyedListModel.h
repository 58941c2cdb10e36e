#pragma once
// The base of the lists a screen shows: the model owns its rows, each known by a key, and a new
// list is applied as removals, moves, insertions and changes of the rows concerned, so views
// keep their scroll position, selection and delegates (an import adds one row, it does not
// rebuild the sidebar).

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <type_traits>
#include <utility>

namespace kavrin {

class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    // Brings `rows` to `next` with exact signals: rows whose key is gone are removed, new keys
    // inserted where `next` has them, rows out of place moved, and a kept row that differs
    // (`same` is false) replaced with a change of the row. Keys are meant to be unique within a
    // list; a repeated one still ends in `next` exactly.
    template<typename Row, typename KeyOf, typename Same>
    void applyRows(QList<Row>& rows, const QList<Row>& next, KeyOf keyOf, Same same);

    template<typename Row, typename KeyOf>
    void applyRows(QList<Row>& rows, const QList<Row>& next, KeyOf keyOf)
    {
        applyRows(rows, next, keyOf, [](const Row& a, const Row& b) { return a == b; });
    }
};

template<typename Row, typename KeyOf, typename Same>
void KeyedListModel::applyRows(QList<Row>& rows, const QList<Row>& next, KeyOf keyOf, Same same)
{
    using Key = std::decay_t<decltype(keyOf(next.first()))>;
    QSet<Key> nextKeys;
    nextKeys.reserve(next.size());
    for (const Row& row : next)
        nextKeys.insert(keyOf(row));

    // Removals first, a run of adjacent rows at a time, from the end so indexes stay valid.
    for (qsizetype last = rows.size() - 1; last >= 0; --last) {
        if (nextKeys.contains(keyOf(rows.at(last))))
            continue;
        qsizetype first = last;
        while (first > 0 && !nextKeys.contains(keyOf(rows.at(first - 1))))
            --first;
        beginRemoveRows({}, int(first), int(last));
        rows.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }

    // Every row left is in `next`: walk it, moving or inserting what is not yet in place.
    for (qsizetype at = 0; at < next.size(); ++at) {
        const Row& wanted = next.at(at);
        const Key key = keyOf(wanted);
        if (at < rows.size() && keyOf(rows.at(at)) == key) {
            if (!same(rows.at(at), wanted)) {
                rows[at] = wanted;
                emit dataChanged(index(int(at)), index(int(at)));
            }
            continue;
        }
        qsizetype from = at + 1;
        while (from < rows.size() && keyOf(rows.at(from)) != key)
            ++from;
        if (from < rows.size()) {
            beginMoveRows({}, int(from), int(from), {}, int(at));
            rows.move(from, at);
            endMoveRows();
            if (!same(rows.at(at), wanted)) {
                rows[at] = wanted;
                emit dataChanged(index(int(at)), index(int(at)));
            }
        } else {
            beginInsertRows({}, int(at), int(at));
            rows.insert(at, wanted);
            endInsertRows();
        }
    }
    // Only a key listed twice before can leave rows over.
    if (rows.size() > next.size()) {
        beginRemoveRows({}, int(next.size()), int(rows.size()) - 1);
        rows.remove(next.size(), rows.size() - next.size());
        endRemoveRows();
    }
}

} // namespace kavrin
