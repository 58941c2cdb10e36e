// Correcting who spoke: a segment to another or a new speaker, merging speakers, and the
// speaker count kept with a recording. On a real project file, with rollback on failure.

#include "TestSupport.h"

#include <QTest>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

using SpeakerEditError = KavrinDatabase::SpeakerEditError;

namespace {

// Runs the operation and returns the case of the SpeakerEditError it throws, or nullopt when it
// completes; any other exception passes through to the test. Callers compare the result with an
// optional holding the expected case, so an edit that wrongly succeeds fails that comparison.
template<class F>
std::optional<SpeakerEditError::Case> speakerErrorOf(F&& operation)
{
    try {
        operation();
    } catch (const SpeakerEditError& e) {
        return e.errorCase();
    }
    return std::nullopt;
}

// Two recordings: the first with Ana (segments 0, 2, 4), Bruno (1, 3) and a segment without
// speaker (5); the second with Carla on all of its three segments, one of them coded.
struct TwoInterviews {
    Recording first;
    Recording second;
    Speaker ana, bruno, carla;
    QList<Segment> firstSegments, secondSegments;
    Code code;
    CodeAssignment assignment;

    // Both recordings get six and three segments built with makeSegment(recording, i, 2, i * 5.0),
    // so segment i starts at i * 5 seconds. Segments and speakers go in together through
    // commitTranscriptionResult, so each speakerId refers to a speaker row of the same recording.
    explicit TwoInterviews(const KavrinDatabase& db)
    {
        first = makeRecording();
        second = makeRecording();
        db.insertRecording(first);
        db.insertRecording(second);
        ana = makeSpeaker(first.id, u"SPEAKER_00"_s);
        ana.displayName = u"Ana"_s;
        bruno = makeSpeaker(first.id, u"SPEAKER_01"_s);
        bruno.displayName = u"Bruno"_s;
        carla = makeSpeaker(second.id, u"SPEAKER_00"_s);
        carla.displayName = u"Carla"_s;
        for (int i = 0; i < 6; ++i) {
            Segment s = makeSegment(first.id, i, 2, i * 5.0);
            // Worked through: i = 0, 2, 4 give Ana, i = 1, 3 give Bruno, and i = 5 gives no
            // speaker.
            s.speakerId = i == 5 ? std::nullopt : std::optional<QUuid>(i % 2 == 0 ? ana.id : bruno.id);
            firstSegments.append(s);
        }
        for (int i = 0; i < 3; ++i) {
            Segment s = makeSegment(second.id, i, 2, i * 5.0);
            s.speakerId = carla.id;
            secondSegments.append(s);
        }
        db.commitTranscriptionResult(first.id, firstSegments, {ana, bruno}, {});
        db.commitTranscriptionResult(second.id, secondSegments, {carla}, {});
        code = makeCode(u"Trust"_s);
        db.insertCode(code);
        // The one code assignment sits on segment 1, which is Bruno's, so the tests can check that
        // moving or merging that segment leaves its codes as they were.
        assignment = makeAssignment(firstSegments[1].id, code.id);
        db.insertCodeAssignment(assignment);
    }
};

// Maps orderIndex to speakerId for one recording. Because the map is keyed and ordered, comparing
// two such maps checks the speaker of every segment at once, including the one without a speaker.
QMap<qint64, std::optional<QUuid>> speakersByOrder(const KavrinDatabase& db, const QUuid& recordingId)
{
    QMap<qint64, std::optional<QUuid>> out;
    for (const Segment& s : segmentsOf(db, recordingId))
        out[s.orderIndex] = s.speakerId;
    return out;
}

} // namespace

// Each slot builds a fresh TempDatabase with TwoInterviews, so no test sees the writes of another.
class TestSpeakerEdits : public QObject {
    Q_OBJECT

private slots:
    void changeSpeaker_data();
    void changeSpeaker();
    void changeSpeakerRefused_data();
    void changeSpeakerRefused();
    void newSpeaker();
    void mergeSpeakers();
    void mergeRefused_data();
    void mergeRefused();
    void failedWritesRollBack_data();
    void failedWritesRollBack();
    void speakerCountKept_data();
    void speakerCountKept();
    void speakerCountOfUnknownRecording();
    void speakerCountGoesWithRecording();
    void speakerCountFromDamagedFile_data();
    void speakerCountFromDamagedFile();
};

void TestSpeakerEdits::changeSpeaker_data()
{
    // The segment column is an orderIndex in the first recording. The comment on the next column
    // gives the target speaker's name.
    QTest::addColumn<int>("segment"); // orderIndex in the first recording
    QTest::addColumn<QString>("to");  // "ana" or "bruno"
    QTest::newRow("Bruno's segment to Ana") << 1 << u"ana"_s;
    QTest::newRow("Ana's segment to Bruno") << 0 << u"bruno"_s;
    QTest::newRow("a segment without speaker to Ana") << 5 << u"ana"_s;
    // Setting the speaker a segment already has must still return the segment with a new
    // updatedAt; the shared checks below demand it.
    QTest::newRow("to the speaker it has") << 2 << u"ana"_s;
}

void TestSpeakerEdits::changeSpeaker()
{
    QFETCH(int, segment);
    QFETCH(QString, to);
    TempDatabase t;
    const TwoInterviews p(t.db);
    const QUuid target = to == u"ana"_s ? p.ana.id : p.bruno.id;
    auto expected = speakersByOrder(t.db, p.first.id);
    expected[segment] = target;
    // One second before the call, so updatedAt > before holds for a time stamped during the call
    // even when it falls within the same second.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

    const Segment changed = t.db.changeSegmentSpeaker(p.firstSegments[segment].id, target);

    QCOMPARE(changed.speakerId, std::optional<QUuid>(target));
    QVERIFY(changed.updatedAt > before);
    // The returned segment must equal the stored one, so callers may use it in place of a fresh
    // read.
    QCOMPARE(t.db.fetchSegment(changed.id), std::optional<Segment>(changed));
    // Only the speaker and the time of change differ: text, words, codes stay.
    Segment original = p.firstSegments[segment];
    original.speakerId = target;
    original.updatedAt = changed.updatedAt;
    QCOMPARE(changed, original);
    // Only the chosen orderIndex may change, which rules out a write that touches other segments
    // of the recording.
    QCOMPARE(speakersByOrder(t.db, p.first.id), expected);
    QCOMPARE(t.db.fetchAllCodeAssignments(), QList<CodeAssignment>{p.assignment});
    QCOMPARE(t.db.fetchSpeakers(p.first.id).size(), 2); // a speaker left without segments stays
}

void TestSpeakerEdits::changeSpeakerRefused_data()
{
    QTest::addColumn<QString>("segment");
    QTest::addColumn<QString>("speaker");
    QTest::addColumn<int>("expected");
    // In the next two rows "unknown" becomes a fresh QUuid that no row of the file holds; "first"
    // is Bruno's segment 1.
    QTest::newRow("unknown segment") << u"unknown"_s << u"ana"_s << int(SpeakerEditError::segmentNotFound);
    QTest::newRow("unknown speaker") << u"first"_s << u"unknown"_s << int(SpeakerEditError::speakerNotFound);
    QTest::newRow("speaker of another recording")
        << u"first"_s << u"carla"_s << int(SpeakerEditError::speakerOfOtherRecording);
}

void TestSpeakerEdits::changeSpeakerRefused()
{
    QFETCH(QString, segment);
    QFETCH(QString, speaker);
    QFETCH(int, expected);
    TempDatabase t;
    const TwoInterviews p(t.db);
    const QUuid segmentId = segment == u"first"_s ? p.firstSegments[1].id : QUuid::createUuid();
    const QUuid speakerId = speaker == u"ana"_s ? p.ana.id : speaker == u"carla"_s ? p.carla.id : QUuid::createUuid();
    // A snapshot of every segment, so the test can verify that a refused edit writes nothing at
    // all.
    const QList<Segment> before = t.db.fetchAllSegments();
    QCOMPARE(speakerErrorOf([&] { t.db.changeSegmentSpeaker(segmentId, speakerId); }),
             std::optional(SpeakerEditError::Case(expected)));
    QCOMPARE(t.db.fetchAllSegments(), before);
}

void TestSpeakerEdits::newSpeaker()
{
    TempDatabase t;
    const TwoInterviews p(t.db);
    // Segment 3 is Bruno's; the new speaker must belong to the segment's recording, and Bruno
    // keeps segment 1.
    const auto [segment, speaker] = t.db.moveSegmentToNewSpeaker(p.firstSegments[3].id, u"Carmen"_s, u"#9c4221"_s);

    QCOMPARE(speaker.recordingId, p.first.id);
    QCOMPARE(speaker.displayName, u"Carmen"_s);
    QCOMPARE(speaker.colorHex, u"#9c4221"_s);
    QVERIFY(speaker.clusterLabel.isEmpty()); // no voice of the diarizer's
    QVERIFY(speaker.id != p.ana.id && speaker.id != p.bruno.id);
    QCOMPARE(t.db.fetchSpeaker(speaker.id), std::optional<Speaker>(speaker));
    QCOMPARE(segment.speakerId, std::optional<QUuid>(speaker.id));
    QCOMPARE(t.db.fetchSegment(segment.id), std::optional<Segment>(segment));
    // Ana, Bruno and Carmen; the second recording's speakers must be untouched.
    QCOMPARE(t.db.fetchSpeakers(p.first.id).size(), 3);
    QCOMPARE(t.db.fetchSpeakers(p.second.id), QList<Speaker>{p.carla});

    QVERIFY_THROWS_EXCEPTION(SpeakerEditError, t.db.moveSegmentToNewSpeaker(QUuid::createUuid(), u"Nobody"_s, u"#808080"_s));
    QCOMPARE(t.db.fetchSpeakers(p.first.id).size(), 3); // no speaker for a segment that is gone
}

void TestSpeakerEdits::mergeSpeakers()
{
    TempDatabase t;
    const TwoInterviews p(t.db);
    // Merging Bruno into Ana returns the segments that were moved, here Bruno's two.
    const QList<Segment> moved = t.db.mergeSpeakers(p.bruno.id, p.ana.id);

    QCOMPARE(moved.size(), 2);
    // The test expects the moved segments in orderIndex order: 1, then 3.
    QCOMPARE(moved[0].id, p.firstSegments[1].id);
    QCOMPARE(moved[1].id, p.firstSegments[3].id);
    for (const Segment& s : moved) {
        QCOMPARE(s.speakerId, std::optional<QUuid>(p.ana.id));
        QCOMPARE(t.db.fetchSegment(s.id), std::optional<Segment>(s));
    }
    const QMap<qint64, std::optional<QUuid>> expected{{0, p.ana.id}, {1, p.ana.id}, {2, p.ana.id},
                                                      {3, p.ana.id}, {4, p.ana.id}, {5, std::nullopt}};
    QCOMPARE(speakersByOrder(t.db, p.first.id), expected);
    // The merged-away speaker row is deleted and only Ana is left in the first recording.
    QCOMPARE(t.db.fetchSpeaker(p.bruno.id), std::nullopt);
    QCOMPARE(t.db.fetchSpeakers(p.first.id), QList<Speaker>{p.ana});
    // The other recording and the codes are untouched.
    QCOMPARE(segmentsOf(t.db, p.second.id), p.secondSegments);
    QCOMPARE(t.db.fetchAllCodeAssignments(), QList<CodeAssignment>{p.assignment});

    // A speaker without segments merges too: it just goes.
    const auto [segment, extra] = t.db.moveSegmentToNewSpeaker(p.firstSegments[0].id, u"X"_s, u"#808080"_s);
    // Moving segment 0 back to Ana leaves the new speaker with no segments, so the merge that
    // follows moves nothing and returns an empty list.
    t.db.changeSegmentSpeaker(segment.id, p.ana.id);
    QVERIFY(t.db.mergeSpeakers(extra.id, p.ana.id).isEmpty());
    QCOMPARE(t.db.fetchSpeakers(p.first.id), QList<Speaker>{p.ana});
}

void TestSpeakerEdits::mergeRefused_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("into");
    QTest::addColumn<int>("expected");
    // A merge into itself is refused with sameSpeaker, not treated as a merge that moves nothing.
    QTest::newRow("into itself") << u"bruno"_s << u"bruno"_s << int(SpeakerEditError::sameSpeaker);
    QTest::newRow("across recordings") << u"bruno"_s << u"carla"_s << int(SpeakerEditError::speakerOfOtherRecording);
    QTest::newRow("unknown source") << u"unknown"_s << u"ana"_s << int(SpeakerEditError::speakerNotFound);
    // An unknown target is refused as well, even though the source Bruno exists.
    QTest::newRow("unknown target") << u"bruno"_s << u"unknown"_s << int(SpeakerEditError::speakerNotFound);
}

void TestSpeakerEdits::mergeRefused()
{
    QFETCH(QString, from);
    QFETCH(QString, into);
    QFETCH(int, expected);
    TempDatabase t;
    const TwoInterviews p(t.db);
    const auto idOf = [&](const QString& name) {
        return name == u"ana"_s     ? p.ana.id
               : name == u"bruno"_s ? p.bruno.id
               : name == u"carla"_s ? p.carla.id
                                    : QUuid::createUuid();
    };
    // Snapshots of all segments and speakers, so each refused merge must leave both tables exactly
    // as they were.
    const QList<Segment> segments = t.db.fetchAllSegments();
    const QList<Speaker> speakers = t.db.fetchAllSpeakers();
    QCOMPARE(speakerErrorOf([&] { t.db.mergeSpeakers(idOf(from), idOf(into)); }),
             std::optional(SpeakerEditError::Case(expected)));
    QCOMPARE(t.db.fetchAllSegments(), segments);
    QCOMPARE(t.db.fetchAllSpeakers(), speakers);
}

// A write the engine refuses half-way (a full disk) leaves every row as it was.
void TestSpeakerEdits::failedWritesRollBack_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("trigger");
    // A BEFORE trigger that raises ABORT makes the engine refuse one chosen write, standing in for
    // a full disk at that step.
    const QByteArray failSpeakerDelete =
        "CREATE TEMP TRIGGER \"fail\" BEFORE DELETE ON \"speaker\" BEGIN SELECT RAISE(ABORT, 'disk is full'); END";
    const QByteArray failSegmentUpdate =
        "CREATE TEMP TRIGGER \"fail\" BEFORE UPDATE ON \"segment\" BEGIN SELECT RAISE(ABORT, 'disk is full'); END";
    QTest::newRow("merge, speaker not deleted") << u"merge"_s << failSpeakerDelete;
    // WHEN OLD.orderIndex = 3 lets segment 1 move and fails on segment 3, so the rollback has to
    // undo an update that already succeeded.
    QTest::newRow("merge, second segment not moved")
        << u"merge"_s
        << QByteArray("CREATE TEMP TRIGGER \"fail\" BEFORE UPDATE ON \"segment\" WHEN OLD.\"orderIndex\" = 3 "
                      "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    // The segment update fails after a new speaker was requested, so the test checks that no new
    // speaker row is left behind.
    QTest::newRow("new speaker, segment not changed") << u"new"_s << failSegmentUpdate;
}

void TestSpeakerEdits::failedWritesRollBack()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, trigger);
    TempDatabase t;
    const TwoInterviews p(t.db);
    const QList<Segment> segments = t.db.fetchAllSegments();
    const QList<Speaker> speakers = t.db.fetchAllSpeakers();
    // A TEMP trigger exists only on the connection that created it, so it is created through the
    // database's own queue, the one the edits below must run on for the trigger to fire.
    t.db.dbQueue()->write([&](SqliteConnection& c) { c.execute(trigger.constData()); });
    if (operation == u"merge"_s)
        QVERIFY_THROWS_EXCEPTION(SqliteError, t.db.mergeSpeakers(p.bruno.id, p.ana.id));
    else
        QVERIFY_THROWS_EXCEPTION(SqliteError, t.db.moveSegmentToNewSpeaker(p.firstSegments[1].id, u"New"_s, u"#808080"_s));
    QCOMPARE(t.db.fetchAllSegments(), segments);
    QCOMPARE(t.db.fetchAllSpeakers(), speakers);
}

void TestSpeakerEdits::speakerCountKept_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("storedMinimum");
    QTest::addColumn<int>("storedMaximum");
    // Zero is an open bound, so automatic is zero for both.
    QTest::newRow("automatic") << 0 << 0 << 0 << 0;
    QTest::newRow("one") << 1 << 1 << 1 << 1;
    QTest::newRow("two") << 2 << 2 << 2 << 2;
    QTest::newRow("two to four") << 2 << 4 << 2 << 4;
    // A maximum of zero stays zero and is not raised to the minimum, unlike the row where the
    // maximum is lower than the minimum.
    QTest::newRow("at least three") << 3 << 0 << 3 << 0;
    QTest::newRow("at most five") << 0 << 5 << 0 << 5;
    // A maximum under the minimum is raised to it: 4 and 2 are stored as 4 and 4.
    QTest::newRow("a maximum under the minimum") << 4 << 2 << 4 << 4;
    // Negative bounds become zero, which makes the count automatic.
    QTest::newRow("negative") << -3 << -1 << 0 << 0;
    // Bounds above SpeakerCount::largest are clamped to it.
    QTest::newRow("beyond any recording") << 1000 << 1000 << SpeakerCount::largest << SpeakerCount::largest;
}

void TestSpeakerEdits::speakerCountKept()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, storedMinimum);
    QFETCH(int, storedMaximum);
    TempDatabase t;
    const TwoInterviews p(t.db);
    QCOMPARE(t.db.fetchSpeakerCount(p.first.id), SpeakerCount::automatic());
    // Storing an exact six first proves that the next choice replaces it, automatic included.
    t.db.setSpeakerCount(p.first.id, SpeakerCount::exactly(6)); // replaced by the next choice
    t.db.setSpeakerCount(p.first.id, SpeakerCount{minimum, maximum});
    const SpeakerCount expected{storedMinimum, storedMaximum};
    // Kept in the file: a new connection reads it.
    QCOMPARE(KavrinDatabase(t.path).fetchSpeakerCount(p.first.id), expected);
    QCOMPARE(t.db.fetchSpeakerCount(p.second.id), SpeakerCount::automatic());
    // An automatic count keeps no row and any other count keeps exactly one, so the negative row
    // also ends with zero rows.
    QCOMPARE(queryColumn(t.db, "SELECT COUNT(*) FROM \"recording_speaker_count\""),
             QStringList{expected.isAutomatic() ? u"0"_s : u"1"_s});
}

void TestSpeakerEdits::speakerCountOfUnknownRecording()
{
    TempDatabase t;
    const QUuid unknown = QUuid::createUuid();
    try {
        t.db.setSpeakerCount(unknown, SpeakerCount::exactly(2));
        QFAIL("no error");
    } catch (const KavrinDatabaseError& e) {
        // The error has to name the recording that was asked for.
        QCOMPARE(e, KavrinDatabaseError::recordingNotFoundError(unknown));
    }
    // A refused write stores nothing, so reading the unknown recording gives automatic.
    QCOMPARE(t.db.fetchSpeakerCount(unknown), SpeakerCount::automatic());
}

void TestSpeakerEdits::speakerCountGoesWithRecording()
{
    TempDatabase t;
    const TwoInterviews p(t.db);
    t.db.setSpeakerCount(p.first.id, SpeakerCount::exactly(2));
    t.db.setSpeakerCount(p.second.id, SpeakerCount::between(2, 4));
    // A new transcript keeps the choice: it is what the next re-transcription uses.
    t.db.replaceTranscriptionResult(p.first.id, {}, {}, {});
    QCOMPARE(t.db.fetchSpeakerCount(p.first.id), SpeakerCount::exactly(2));
    // Deleting the first recording removes its count row; the second's "2-4" stays, so the delete
    // is limited to one recording.
    t.db.deleteRecordingCascade(p.first.id);
    QCOMPARE(queryColumn(t.db, "SELECT \"minimum\" || '-' || \"maximum\" FROM \"recording_speaker_count\""),
             QStringList{u"2-4"_s});
}

// Whatever a file holds, the count read back is one the diarizer can honour.
void TestSpeakerEdits::speakerCountFromDamagedFile_data()
{
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    // A reversed pair read from the file is raised as on writing: 5 and 2 become 5 and 5.
    QTest::newRow("reversed") << QByteArray("5, 2") << 5 << 5;
    QTest::newRow("negative") << QByteArray("-2, -7") << 0 << 0;
    QTest::newRow("huge") << QByteArray("9223372036854775807, 9223372036854775807") << SpeakerCount::largest
                          << SpeakerCount::largest;
    // Text where numbers belong is read as automatic.
    QTest::newRow("text") << QByteArray("'two', 'four'") << 0 << 0;
}

void TestSpeakerEdits::speakerCountFromDamagedFile()
{
    QFETCH(QByteArray, values);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    TempDatabase t;
    const TwoInterviews p(t.db);
    // The row is written with raw SQL so that it bypasses setSpeakerCount's checks. The id is
    // written in the form that the read must match for the row to be found.
    const QByteArray insert = "INSERT INTO \"recording_speaker_count\" VALUES ('"
                              + p.first.id.toString(QUuid::WithoutBraces).toUpper().toUtf8() + "', " + values + ")";
    t.db.dbQueue()->write([&](SqliteConnection& c) { c.execute(insert.constData()); });
    QCOMPARE(t.db.fetchSpeakerCount(p.first.id), (SpeakerCount{minimum, maximum}));
}

QTEST_GUILESS_MAIN(TestSpeakerEdits)
#include "tst_speaker_edits.moc"
