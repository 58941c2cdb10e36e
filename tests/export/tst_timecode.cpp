/*
 * Table-driven QtTest checks for the timecode formatters and for NameOrder's locale-aware sorting
 * of names. The short form truncates to whole seconds and adds an hour field only from one hour
 * up. The long form rounds to milliseconds and takes its separator from the caller, so the same
 * seconds can print differently in the two forms. The append variants must extend an existing
 * string. NameOrder is checked on plain strings and on records through a key function.
 */
#include <kavrin/export/NameOrder.h>
#include <kavrin/export/Timecode.h>

#include <QTest>

#include <limits>

using namespace kavrin;

class TimecodeTest : public QObject {
    Q_OBJECT

private slots:
    void shortForm_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << "00:00";
        // The short form drops the fraction, so 59.9 prints as 00:59 and not 01:00.
        QTest::newRow("truncated, not rounded") << 59.9 << "00:59";
        // 59.9996 stays at 00:59 here, while the long form rounds the same value up to
        // 00:01:00.000.
        QTest::newRow("just below a minute") << 59.9996 << "00:59";
        QTest::newRow("61.5") << 61.5 << "01:01";
        QTest::newRow("last second before an hour") << 3599.9 << "59:59";
        // From one hour up a third field appears, and the hour field is not zero-padded.
        QTest::newRow("one hour") << 3600.0 << "1:00:00";
        QTest::newRow("3725") << 3725.0 << "1:02:05";
        QTest::newRow("3725.4567") << 3725.4567 << "1:02:05";
        QTest::newRow("100 hours, unpadded and unbounded") << 360000.0 << "100:00:00";
        QTest::newRow("negative clamps to zero") << -4.2 << "00:00";
        QTest::newRow("NaN clamps to zero") << std::numeric_limits<double>::quiet_NaN() << "00:00";
    }
    void shortForm()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(shortTimecode(seconds), expected);
    }

    void longForm_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero, SubRip") << 0.0 << QChar(',') << "00:00:00,000";
        QTest::newRow("2.5, SubRip") << 2.5 << QChar(',') << "00:00:02,500";
        QTest::newRow("2.5, WebVTT") << 2.5 << QChar('.') << "00:00:02.500";
        // 59.9996 s is 59999.6 ms, which rounds to 60000 ms and carries into the minute field.
        QTest::newRow("rounds up into the next minute") << 59.9996 << QChar('.') << "00:01:00.000";
        QTest::newRow("3725.4567 rounds to 457 ms") << 3725.4567 << QChar(',') << "01:02:05,457";
        // 0.0005 s is exactly half a millisecond, and the expected ,001 shows that the tie goes
        // up.
        QTest::newRow("half a millisecond rounds away from zero") << 0.0005 << QChar(',') << "00:00:00,001";
        QTest::newRow("3599.9") << 3599.9 << QChar(',') << "00:59:59,900";
        QTest::newRow("100 hours") << 360000.0 << QChar(',') << "100:00:00,000";
        // The hour field grows past two digits rather than printing as inf or wrapping.
        QTest::newRow("infinity stays finite text")
            << std::numeric_limits<double>::infinity() << QChar(',') << "277777777:46:40,000";
    }
    void longForm()
    {
        QFETCH(double, seconds);
        QFETCH(QChar, separator);
        QFETCH(QString, expected);
        QCOMPARE(timecode(seconds, separator), expected);
    }

    void appendingFormsExtend()
    {
        QString out = QStringLiteral("[");
        // The existing "[" stays in front, so the append form adds to the string instead of
        // replacing it; the int 3725 prints as 1:02:05.
        appendShortTimecode(out, 3725);
        out += QLatin1String("] ");
        appendTimecode(out, 2.5, QLatin1Char(','));
        QCOMPARE(out, QStringLiteral("[1:02:05] 00:00:02,500"));
    }

    void nameOrder_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        // Case is ignored, so "A" and "a" compare equal and keep their input order, both ahead of
        // "b".
        QTest::newRow("case-insensitive") << english << QStringList{"b", "A", "C", "a"} << QStringList{"A", "a", "b", "C"};
        QTest::newRow("equal names keep input order")
            << english << QStringList{"friction", "Friction", "FRICTION"} << QStringList{"friction", "Friction", "FRICTION"};
        QTest::newRow("accented letters sort with their base letter")
            << QLocale(QLocale::German, QLocale::Germany) << QStringList{"Zeit", "Ärger", "Apfel"}
            << QStringList{"Apfel", "Ärger", "Zeit"};
        // A user without a locale still gets a case-insensitive, letter-aware order.
        QTest::newRow("C locale") << QLocale::c() << QStringList{"Zeit", "ärger", "B", "a", "Ärger"}
                                  << QStringList{"a", "ärger", "Ärger", "B", "Zeit"};
    }
    void nameOrder()
    {
        QFETCH(QLocale, locale);
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        const NameOrder order(locale);
        QStringList sorted = names;
        // The key function maps each element to the text it is sorted by; for a QStringList that
        // is the element itself.
        order.stableSort(sorted, [](const QString& name) { return name; });
        QCOMPARE(sorted, expected);
    }

    void nameOrderSortsRecordsByTheirName()
    {
        struct Item {
            QString name;
            int storeIndex;
        };
        QList<Item> items{{"b", 0}, {"A", 1}, {"a", 2}, {"B", 3}};
        NameOrder(QLocale(QLocale::English)).stableSort(items, [](const Item& i) { return i.name; });
        QList<int> indices;
        for (const Item& item : items)
            indices << item.storeIndex;
        // The sorted keys are A, a, b, B. A (index 1) and a (index 2) tie and keep input order, as
        // do b (0) and B (3), which gives 1, 2, 0, 3.
        QCOMPARE(indices, (QList<int>{1, 2, 0, 3}));
        // compare reports 0 for names that differ only in case, which matches the ties seen in
        // stableSort.
        QCOMPARE(NameOrder(QLocale(QLocale::English)).compare("Friction", "friction"), 0);
    }
};

QTEST_GUILESS_MAIN(TimecodeTest)
#include "tst_timecode.moc"
