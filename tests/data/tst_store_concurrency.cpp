// A background writer replacing transcripts while another thread reads through a copy of
// the same facade: no reader sees a half-written transcript, nothing deadlocks.

#include "TestSupport.h"

#include <QTest>

#include <atomic>
#include <thread>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

class TestStoreConcurrency : public QObject {
    Q_OBJECT
private slots:
    void writerAndReaderTakeTurns();
};

void TestStoreConcurrency::writerAndReaderTakeTurns()
{
    TempDatabase t;
    const Recording recording = makeRecording();
    t.db.insertRecording(recording);
    const Code code = makeCode(u"Trust"_s);
    t.db.insertCode(code);
    constexpr int segmentsPerTranscript = 40;
    constexpr int generations = 12;
    constexpr int codedPerGeneration = 3; // each commit is a synced transaction: keep them few

    // Every transcript generation g has 40 segments whose text names g; after each commit
    // three of them are coded. A consistent read sees exactly one generation, complete.
    const auto transcript = [&](int generation) {
        QList<Segment> segments;
        for (int i = 0; i < segmentsPerTranscript; ++i) {
            Segment s = makeSegment(recording.id, i, 4, i * 5.0);
            s.text = QStringLiteral("generation %1").arg(generation);
            s.words.clear();
            segments.append(s);
        }
        return segments;
    };

    std::atomic<bool> writerDone = false;
    std::atomic<int> reads = 0;
    QString failure;
    std::thread writer([&, db = t.db] { // a copy of the facade, as a background task holds one
        try {
            for (int g = 0; g < generations; ++g) {
                const QList<Segment> segments = transcript(g);
                if (g == 0)
                    db.commitTranscriptionResult(recording.id, segments, {makeSpeaker(recording.id, u"S"_s)}, {});
                else
                    db.replaceTranscriptionResult(recording.id, segments, {makeSpeaker(recording.id, u"S"_s)}, {});
                for (int i = 0; i < codedPerGeneration; ++i)
                    db.insertCodeAssignment(makeAssignment(segments[i * 7].id, code.id));
                db.updateRecordingStatus(recording.id, RecordingStatus::transcribing);
            }
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        writerDone = true;
    });

    const KavrinDatabase reader = t.db;
    while (!writerDone && failure.isEmpty()) {
        const QList<Segment> segments = reader.fetchAllSegments();
        if (!segments.isEmpty()) {
            QCOMPARE(segments.size(), segmentsPerTranscript);
            for (const Segment& s : segments)
                QCOMPARE(s.text, segments.first().text);
        }
        // Replacing deletes the old coding in the same transaction: never more than one set.
        const QList<CodeAssignment> assignments = reader.fetchAllCodeAssignments();
        QVERIFY(assignments.size() <= codedPerGeneration);
        QVERIFY(reader.fetchAllSpeakers().size() <= 1);
        ++reads;
    }
    writer.join();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(reads > 0);
    const QList<Segment> last = t.db.fetchAllSegments();
    QCOMPARE(last.size(), segmentsPerTranscript);
    QCOMPARE(last.first().text, QStringLiteral("generation %1").arg(generations - 1));
    QCOMPARE(t.db.fetchAllCodeAssignments().size(), codedPerGeneration);
}

QTEST_GUILESS_MAIN(TestStoreConcurrency)
#include "tst_store_concurrency.moc"
