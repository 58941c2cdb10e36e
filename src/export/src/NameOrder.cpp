#include <kavrin/export/NameOrder.h>

#include <algorithm>
#include <numeric>

namespace kavrin {

NameOrder::NameOrder() : NameOrder(QLocale()) {}

namespace {

// The C locale has no collation of its own (Qt then compares code points, so "Ärger" would
// follow "Zeit"); English collation is Unicode's default order, the neutral choice.
QLocale collationLocale(const QLocale& locale)
{
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

} // namespace

NameOrder::NameOrder(const QLocale& locale) : m_collator(collationLocale(locale))
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

int NameOrder::compare(const QString& a, const QString& b) const { return m_collator.compare(a, b); }

QList<qsizetype> NameOrder::stableOrder(const QStringList& names) const
{
    // Full comparisons rather than sort keys: Qt's keys are not case-insensitive on every
    // collation backend, and these lists are short.
    QList<qsizetype> order(names.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return m_collator.compare(names[a], names[b]) < 0; });
    return order;
}

} // namespace kavrin
