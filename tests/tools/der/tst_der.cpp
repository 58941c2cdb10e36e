/*
 * Data-driven tests of scoreDiarization and readRttm. score_data lists reference and hypothesis
 * turns (speaker, start, end) with a collar and the expected missed, false-alarm, confusion and
 * scored seconds, and score checks each row. optimalMapping checks that hypothesis labels are
 * paired one-to-one with reference speakers to minimise confusion. readsRttm checks that turns are
 * parsed, comment lines skipped and a non-numeric field rejected.
 */
#include <kavrin/der/Der.h>

#include <QTemporaryFile>
#include <QTest>

using namespace kavrin::diarization;

// Registers Turn with Qt's meta-type system for use in QTest data.
Q_DECLARE_METATYPE(kavrin::diarization::Turn)

class DerTest : public QObject {
    Q_OBJECT
private slots:
    void score_data()
    {
        QTest::addColumn<std::vector<Turn>>("reference");
        QTest::addColumn<std::vector<Turn>>("hypothesis");
        QTest::addColumn<double>("collar");
        QTest::addColumn<double>("missed");
        QTest::addColumn<double>("falseAlarm");
        QTest::addColumn<double>("confusion");
        QTest::addColumn<double>("scored");
        const std::vector<Turn> ref = {{"A", 0, 10}, {"B", 10, 20}};
        QTest::newRow("perfect, other label names")
            << ref << std::vector<Turn>{{"x", 0, 10}, {"y", 10, 20}} << 0.0 << 0.0 << 0.0 << 0.0 << 20.0;
        // One label over 0–20 can map to only one of A and B, so the other speaker's 10 s count as
        // confusion.
        QTest::newRow("one label for both") << ref << std::vector<Turn>{{"x", 0, 20}} << 0.0 << 0.0 << 0.0 << 10.0 << 20.0;
        QTest::newRow("missed and false alarm")
            << ref << std::vector<Turn>{{"x", 2, 10}, {"y", 10, 25}} << 0.0 << 2.0 << 5.0 << 0.0 << 20.0;
        QTest::newRow("boundary late by less than the collar")
            << ref << std::vector<Turn>{{"x", 0, 10.2}, {"y", 10.2, 20}} << 0.25 << 0.0 << 0.0 << 0.0 << 19.0;
        QTest::newRow("boundary late by more than the collar")
            << ref << std::vector<Turn>{{"x", 0, 11}, {"y", 11, 20}} << 0.25 << 0.0 << 0.0 << 0.75 << 19.0;
        QTest::newRow("more hypothesis speakers")
            << ref << std::vector<Turn>{{"x", 0, 5}, {"z", 5, 10}, {"y", 10, 20}} << 0.0 << 0.0 << 0.0 << 5.0 << 20.0;
        QTest::newRow("overlapping reference") << std::vector<Turn>{{"A", 0, 10}, {"B", 5, 10}}
                                               << std::vector<Turn>{{"x", 0, 10}} << 0.0 << 5.0 << 0.0 << 0.0 << 15.0;
        // With no hypothesis, all 20 scored seconds are missed.
        QTest::newRow("empty hypothesis") << ref << std::vector<Turn>{} << 0.0 << 20.0 << 0.0 << 0.0 << 20.0;
    }
    void score()
    {
        QFETCH(std::vector<Turn>, reference);
        QFETCH(std::vector<Turn>, hypothesis);
        QFETCH(double, collar);
        const DerResult r = scoreDiarization(reference, hypothesis, collar);
        // QTEST compares the value with the current row's column of that name.
        QTEST(r.missed, "missed");
        QTEST(r.falseAlarm, "falseAlarm");
        QTEST(r.confusion, "confusion");
        QTEST(r.scored, "scored");
    }

    void optimalMapping()
    {
        // Greedy by largest overlap would map x->A (6 s) and leave y with nothing; the best
        // one-to-one mapping is x->B, y->A.
        const std::vector<Turn> ref = {{"A", 0, 6}, {"B", 6, 11}};
        const std::vector<Turn> hyp = {{"x", 0, 1}, {"x", 6, 11}, {"y", 1, 6}};
        const DerResult r = scoreDiarization(ref, hyp, 0.0);
        QCOMPARE(r.mapping.at("x"), std::string("B"));
        QCOMPARE(r.mapping.at("y"), std::string("A"));
        // Under x->B, y->A, x's 0–1 over A is the only error: 1 s of confusion.
        QCOMPARE(r.confusion, 1.0);
    }

    void readsRttm()
    {
        QTemporaryFile f;
        QVERIFY(f.open());
        f.write(
            "SPEAKER rec 1 0.500 2.000 <NA> <NA> ANN <NA> <NA>\n;; comment\nSPEAKER rec 1 3 1.5 <NA> <NA> BOB <NA> <NA>\n");
        f.close();
        const std::vector<Turn> turns = readRttm(f.fileName().toStdString());
        QCOMPARE(turns.size(), std::size_t(2));
        QCOMPARE(turns[0].speaker, std::string("ANN"));
        QCOMPARE(turns[0].end, 2.5);
        QCOMPARE(turns[1].start, 3.0);

        QTemporaryFile bad;
        QVERIFY(bad.open());
        // The onset field "zero" is not a number, so reading the file must throw.
        bad.write("SPEAKER rec 1 zero 2 <NA> <NA> ANN <NA> <NA>\n");
        bad.close();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, readRttm(bad.fileName().toStdString()));
    }
};

QTEST_GUILESS_MAIN(DerTest)
#include "tst_der.moc"
