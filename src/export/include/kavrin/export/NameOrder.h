#pragma once
// The one ordering for lists of user-named things (codes, recordings, quotes): ascending,
// localized and case-insensitive, stable so that names comparing equal keep their input order.

#include <QCollator>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <utility>

namespace kavrin {

class NameOrder {
public:
    NameOrder(); // the user's locale (QLocale())
    explicit NameOrder(const QLocale& locale);

    // Negative, zero or positive; zero for names that differ only in letter case.
    int compare(const QString& a, const QString& b) const;
    bool lessThan(const QString& a, const QString& b) const { return compare(a, b) < 0; }

    // Indices of `names` in sorted order (a stable permutation).
    QList<qsizetype> stableOrder(const QStringList& names) const;

    // Sorts `items` stably by nameOf(item).
    template<class T, class NameOf>
    void stableSort(QList<T>& items, NameOf nameOf) const
    {
        QStringList names;
        names.reserve(items.size());
        for (const T& item : std::as_const(items))
            names.append(nameOf(item));
        const QList<qsizetype> order = stableOrder(names);
        QList<T> sorted;
        sorted.reserve(items.size());
        for (qsizetype index : order)
            sorted.append(std::move(items[index]));
        items = std::move(sorted);
    }

private:
    QCollator m_collator;
};

} // namespace kavrin
