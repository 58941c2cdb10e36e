// One bundle shared between real processes: a second Kavrin cannot open a bundle that another
// holds until that one quits or dies, and a program reading the database for a moment makes a
// commit wait instead of losing it.

#include "TestSupport.h"
#include <HelperProcess.h>

#include <kavrin/data/QProjectBundle.h>

#include <QTemporaryDir>
#include <QTest>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

using kavrin::testing::HelperProcess;

namespace {
const Project initialProject{u"Study"_s, QString(), {}};

QString inUseMessage(const QString& root)
{
    return root + u" is already open in another Kavrin window or process. Close it there, then open it here."_s;
}
} // namespace

class TestBundleProcesses : public QObject {
    Q_OBJECT
private slots:
    void oneOpenerAtATime_data();
    void oneOpenerAtATime();
    void commitWaitsForAReader();
};

void TestBundleProcesses::oneOpenerAtATime_data()
{
    QTest::addColumn<bool>("crash");
    QTest::newRow("the first quits") << false;
    QTest::newRow("the first crashes") << true;
}

void TestBundleProcesses::oneOpenerAtATime()
{
    QFETCH(bool, crash);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Study.qproj"_s);
    const Recording recording = makeRecording();
    QProjectBundle::create(root, initialProject, u"0.1.0"_s).database().insertRecording(recording);

    // This process holds it: another one is told why it cannot open it.
    {
        const QProjectBundle bundle = QProjectBundle::open(root);
        HelperProcess second(QStringLiteral(KAVRIN_BUNDLE_HELPER));
        QVERIFY2(second.start({u"open"_s, root}), second.failure());
        QCOMPARE(second.finish(), 3);
        QCOMPARE(second.output().trimmed(), inUseMessage(root).toUtf8());
    }

    // Another process holds it: this one is refused until that one is gone.
    HelperProcess first(QStringLiteral(KAVRIN_BUNDLE_HELPER));
    QVERIFY2(first.start({u"hold"_s, root}, "open"), first.failure());
    try {
        QProjectBundle::open(root);
        QFAIL("opened a bundle another process holds");
    } catch (const QProjectBundleError& e) {
        QCOMPARE(e, QProjectBundleError::bundleInUseError(root));
        QCOMPARE(e.description(), inUseMessage(root));
    }
    if (crash) {
        QVERIFY(first.crash());
        QVERIFY(QFileInfo::exists(root + u"/.kavrin.lock"_s)); // left behind, and taken over
    } else {
        first.send("close");
        QCOMPARE(first.finish(), 0);
    }
    const QProjectBundle bundle = QProjectBundle::open(root);
    QVERIFY(bundle.holdsLock());
    QCOMPARE(bundle.database().fetchAllRecordings(), QList<Recording>{recording});
}

// Another program reads the database (a backup, a viewer) while a finished transcription is
// committed: the commit waits for the read to end and stores the result.
void TestBundleProcesses::commitWaitsForAReader()
{
    QTemporaryDir tmp;
    const QProjectBundle bundle = QProjectBundle::create(tmp.filePath(u"Study.qproj"_s), initialProject, u"0.1.0"_s);
    const Recording recording = makeRecording(RecordingStatus::transcribing);
    bundle.database().insertRecording(recording);
    const QList<Segment> segments{makeSegment(recording.id, 0), makeSegment(recording.id, 1)};

    HelperProcess reader(QStringLiteral(KAVRIN_BUNDLE_HELPER));
    QVERIFY2(reader.start({u"read"_s, bundle.sqlitePath()}, "reading"), reader.failure());
    bundle.database().commitTranscriptionResult(recording.id, segments, {makeSpeaker(recording.id, u"SPEAKER_00"_s)}, {});
    QCOMPARE(reader.finish(), 0); // the commit really had to wait for it
    QVERIFY(reader.output().contains("a writer waited"));

    QCOMPARE(bundle.database().fetchRecording(recording.id)->status, RecordingStatus::transcribed);
    QCOMPARE(segmentsOf(bundle.database(), recording.id), segments);
}

QTEST_GUILESS_MAIN(TestBundleProcesses)
#include "tst_bundle_processes.moc"
