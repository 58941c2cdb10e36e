// Row operations, the transcript's composite operations, value encodings and rollback.

#include "TestSupport.h"

#include <kavrin/model/Json.h>
#include <kavrin/model/Uuid.h>

#include <QElapsedTimer>
#include <QTest>

#include <limits>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

namespace {
template<class E, class F>
QString errorOf(F&& operation)
{
    try {
        operation();
    } catch (const E& e) {
        return e.description();
    }
    return u"<no error>"_s;
}

// Everything stored, for comparing before/after a failed operation.
struct Snapshot {
    QList<Recording> recordings;
    QList<Speaker> speakers;
    QList<Segment> segments;
    QList<DiarizationSegment> spans;
    QList<Code> codes;
    QList<CodeAssignment> assignments;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const KavrinDatabase& db)
{
    return Snapshot{db.fetchAllRecordings(),          db.fetchAllSpeakers(), db.fetchAllSegments(),
                    db.fetchAllDiarizationSegments(), db.fetchAllCodes(),    db.fetchAllCodeAssignments()};
}
} // namespace

class TestStore : public QObject {
    Q_OBJECT
private slots:
    void rowOperationsRoundTrip();
    void insertExistingIdFails();
    void updateMissingRowFails();
    void storedValueEncodings();
    void wordsJsonCellLayout();
    void nonFiniteWordTimeStoresNothing();
    void unreadableCells_data();
    void unreadableCells();
    void commitTranscriptionResult();
    void commitOntoATranscriptIsRefused_data();
    void commitOntoATranscriptIsRefused();
    void commitUnknownRecordingKeepsNothing();
    void commitFailureRollsBack();
    void replaceTranscriptionResult();
    void replaceWithoutRecordingOrOldTranscript();
    void replaceFailureKeepsOldTranscript();
    void deleteRecordingCascade();
    void updateRecordingStatus();
    void lockedDatabaseWaitedForThenReported();
};

void TestStore::rowOperationsRoundTrip()
{
    TempDatabase t;
    Recording recording = makeRecording();
    recording.language = u"en"_s;
    recording.model = u"whisper-base"_s;
    t.db.insertRecording(recording);
    const Speaker speaker = makeSpeaker(recording.id, u"SPEAKER_00"_s);
    t.db.insertSpeaker(speaker);
    Segment segment = makeSegment(recording.id, 0);
    segment.speakerId = speaker.id;
    segment.text = u"Caf\u00e9 \U0001F600 \"quoted\"\nline"_s;
    t.db.insertSegment(segment);
    const Segment noWords = makeSegment(recording.id, 1, 0);
    t.db.insertSegment(noWords);
    const DiarizationSegment span = makeSpan(recording.id, 0.5, 2.25);
    t.db.insertDiarizationSegment(span);
    const Code code = makeCode(u"Trust"_s);
    t.db.insertCode(code);
    CodeAssignment assignment = makeAssignment(segment.id, code.id, CodeAssignmentStatus::pending,
                                               CodeAssignmentSource::aiSuggested);
    assignment.aiRationale = u"Mentions trust."_s;
    t.db.insertCodeAssignment(assignment);

    QCOMPARE(t.db.fetchRecording(recording.id), recording);
    QCOMPARE(t.db.fetchSpeaker(speaker.id), speaker);
    QCOMPARE(t.db.fetchSegment(segment.id), segment);
    QCOMPARE(t.db.fetchSegment(noWords.id), noWords);
    QCOMPARE(t.db.fetchDiarizationSegment(span.id), span);
    QCOMPARE(t.db.fetchCode(code.id), code);
    QCOMPARE(t.db.fetchCodeAssignment(assignment.id), assignment);
    QCOMPARE(t.db.fetchAllSegments(), (QList<Segment>{segment, noWords})); // storage order
    QCOMPARE(t.db.fetchRecording(QUuid::createUuid()), std::nullopt);

    // Update rewrites every column and leaves updatedAt to the caller.
    recording.displayName = u"Renamed"_s;
    recording.language = std::nullopt;
    recording.status = RecordingStatus::failed;
    t.db.updateRecording(recording);
    QCOMPARE(t.db.fetchRecording(recording.id), recording);
    segment.speakerId = std::nullopt;
    segment.words.removeLast();
    segment.edited = true;
    t.db.updateSegment(segment);
    QCOMPARE(t.db.fetchSegment(segment.id), segment);
    assignment.status = CodeAssignmentStatus::accepted;
    assignment.aiRationale = std::nullopt;
    t.db.updateCodeAssignment(assignment);
    QCOMPARE(t.db.fetchCodeAssignment(assignment.id), assignment);

    // Delete by id reports whether a row went, and takes nothing else with it.
    QVERIFY(t.db.deleteSegment(segment.id));
    QVERIFY(!t.db.deleteSegment(segment.id));
    QCOMPARE(t.db.fetchAllCodeAssignments(), QList<CodeAssignment>{assignment});
    QVERIFY(t.db.deleteSpeaker(speaker.id));
    QVERIFY(t.db.deleteDiarizationSegment(span.id));
    QVERIFY(!t.db.deleteCode(QUuid::createUuid()));
    QVERIFY(t.db.deleteRecording(recording.id));
    QCOMPARE(t.db.fetchAllSegments(), QList<Segment>{noWords});
}

void TestStore::insertExistingIdFails()
{
    TempDatabase t;
    const Recording recording = makeRecording();
    t.db.insertRecording(recording);
    Recording again = makeRecording();
    again.id = recording.id;
    QCOMPARE(errorOf<SqliteError>([&] { t.db.insertRecording(again); }),
             u"The project database reported an error: UNIQUE constraint failed: recording.id."_s);
    QCOMPARE(t.db.fetchAllRecordings(), QList<Recording>{recording});
}

void TestStore::updateMissingRowFails()
{
    TempDatabase t;
    const Code code = makeCode(u"Trust"_s);
    QCOMPARE(errorOf<RecordNotFoundError>([&] { t.db.updateCode(code); }),
             u"The code with id "_s + code.id.toString(QUuid::WithoutBraces).toUpper()
                 + u" no longer exists, so it could not be saved."_s);
    const Segment segment = makeSegment(QUuid::createUuid(), 0);
    QVERIFY_THROWS_EXCEPTION(RecordNotFoundError, t.db.updateSegment(segment));
    QVERIFY(t.db.fetchAllCodes().isEmpty());
    QVERIFY(t.db.fetchAllSegments().isEmpty());
}

void TestStore::storedValueEncodings()
{
    TempDatabase t;
    Recording recording = makeRecording(RecordingStatus::transcribing);
    recording.id = QUuid::fromString(u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
    recording.createdAt = QDateTime(QDate(2025, 3, 1), QTime(10, 30, 0, 7), Qt::OffsetFromUTC, 3600);
    t.db.insertRecording(recording);
    const char* sql = "SELECT \"id\" || '|' || typeof(\"durationSeconds\") || '|' || \"sourceKind\" || '|' || \"status\" || "
                      "'|' || coalesce(\"language\", 'NULL') || '|' || \"createdAt\" FROM \"recording\"";
    QCOMPARE(queryColumn(t.db, sql),
             QStringList{u"0F8FAD5B-D9CB-469F-A165-70867728950E|real|audio|transcribing|NULL|2025-03-01 09:30:00.007"_s});
    // Lower-case UUID text written by another tool is still found and read.
    QCOMPARE(t.db.fetchRecording(recording.id)->createdAt, recording.createdAt);

    Segment segment = makeSegment(recording.id, 7);
    segment.edited = true;
    t.db.insertSegment(segment);
    QCOMPARE(queryColumn(t.db, "SELECT typeof(\"orderIndex\") || ' ' || \"orderIndex\" || ' ' || typeof(\"edited\") || ' ' "
                               "|| \"edited\" || ' ' || coalesce(\"speakerId\", 'NULL') FROM \"segment\""),
             QStringList{u"integer 7 integer 1 NULL"_s});
}

void TestStore::wordsJsonCellLayout()
{
    TempDatabase t;
    Segment segment = makeSegment(QUuid::createUuid(), 0, 0);
    segment.words = {Word{u" hello"_s, 0.25, 1.5}};
    t.db.insertSegment(segment);
    Segment empty = makeSegment(QUuid::createUuid(), 0, 0);
    t.db.insertSegment(empty);
    QCOMPARE(queryColumn(t.db, "SELECT \"wordsJSON\" FROM \"segment\" ORDER BY \"rowid\""),
             (QStringList{u"[{\"end\":1.5,\"start\":0.25,\"text\":\" hello\"}]"_s, u"[]"_s}));
    QCOMPARE(t.db.fetchSegment(segment.id)->words, segment.words);
}

void TestStore::nonFiniteWordTimeStoresNothing()
{
    TempDatabase t;
    const Recording recording = makeRecording();
    t.db.insertRecording(recording);
    QList<Segment> segments{makeSegment(recording.id, 0), makeSegment(recording.id, 1)};
    segments[1].words[2].end = std::numeric_limits<double>::infinity();
    QVERIFY_THROWS_EXCEPTION(EncodingError, t.db.commitTranscriptionResult(recording.id, segments, {}, {}));
    QVERIFY(t.db.fetchAllSegments().isEmpty());
    QCOMPARE(t.db.fetchRecording(recording.id)->status, RecordingStatus::imported);

    segments[1].words[2].end = std::numeric_limits<double>::quiet_NaN();
    QCOMPARE(errorOf<EncodingError>([&] { t.db.insertSegment(segments[1]); }),
             u"A word time is not a finite number, so it cannot be stored."_s);
    QVERIFY(t.db.fetchAllSegments().isEmpty());
}

void TestStore::unreadableCells_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("words not json") << u"wordsJSON"_s << u"hello"_s
                                    << u"A stored segment row could not be read: its wordsJSON value is unreadable. "
                                       "The stored words are not valid JSON (illegal value at offset 1)."_s;
    QTest::newRow("words truncated") << u"wordsJSON"_s << u"[{\"end\":1,"_s
                                     << u"A stored segment row could not be read: its wordsJSON value is unreadable. "
                                        "The stored words are not valid JSON (unterminated object at offset 10)."_s;
    QTest::newRow("words wrong shape") << u"wordsJSON"_s << u"[{\"end\":1}]"_s
                                       << u"A stored segment row could not be read: its wordsJSON value is unreadable. "
                                          "The key \"text\" is missing."_s;
    QTest::newRow("bad uuid") << u"recordingId"_s << u"recording-1"_s
                              << u"A stored segment row could not be read: its recordingId value is not a UUID."_s;
    QTest::newRow("bad timestamp") << u"createdAt"_s << u"last tuesday"_s
                                   << u"A stored segment row could not be read: its createdAt value is not a timestamp."_s;
}

void TestStore::unreadableCells()
{
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(QString, message);
    TempDatabase t;
    const Segment segment = makeSegment(QUuid::createUuid(), 0);
    t.db.insertSegment(segment);
    // Another tool wrote the bad cell.
    const char* sql = column == u"wordsJSON"_s     ? "UPDATE \"segment\" SET \"wordsJSON\" = ?1"
                      : column == u"recordingId"_s ? "UPDATE \"segment\" SET \"recordingId\" = ?1"
                                                   : "UPDATE \"segment\" SET \"createdAt\" = ?1";
    t.db.dbQueue()->write([&](SqliteConnection& c) {
        SqliteStatement statement = c.prepare(sql);
        const QByteArray bytes = value.toUtf8();
        statement.bindText(1, bytes);
        statement.run();
    });
    QCOMPARE(errorOf<DecodingError>([&] { t.db.fetchAllSegments(); }), message);
    QCOMPARE(errorOf<DecodingError>([&] { t.db.fetchSegment(segment.id); }), message);
    // The rest of the project stays usable.
    t.db.insertCode(makeCode(u"Trust"_s));
    QCOMPARE(t.db.fetchAllCodes().size(), 1);
}

void TestStore::commitTranscriptionResult()
{
    TempDatabase t;
    const Recording recording = makeRecording();
    t.db.insertRecording(recording);
    const QList<Segment> segments{makeSegment(recording.id, 0), makeSegment(recording.id, 1)};
    const QList<Speaker> speakers{makeSpeaker(recording.id, u"SPEAKER_00"_s)};
    const QList<DiarizationSegment> spans{makeSpan(recording.id, 0, 3), makeSpan(recording.id, 3, 6)};
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    t.db.commitTranscriptionResult(recording.id, segments, speakers, spans);

    const Recording stored = *t.db.fetchRecording(recording.id);
    QCOMPARE(stored.status, RecordingStatus::transcribed);
    QVERIFY(stored.updatedAt >= before);
    QCOMPARE(stored.createdAt, recording.createdAt);
    QCOMPARE(t.db.fetchAllSegments(), segments);
    QCOMPARE(t.db.fetchAllSpeakers(), speakers);
    QCOMPARE(t.db.fetchAllDiarizationSegments(), spans);

    QVERIFY(t.db.hasTranscript(recording.id));
}

// A first-run commit onto a recording that already holds transcript rows (an interrupted
// re-transcription retried as a first run) would put a second transcript beside the first:
// it is refused and nothing changes. Any one kind of row counts as a transcript.
void TestStore::commitOntoATranscriptIsRefused_data()
{
    QTest::addColumn<QString>("existing");
    QTest::newRow("segments") << u"segment"_s;
    QTest::newRow("speaker only") << u"speaker"_s;
    QTest::newRow("span only") << u"span"_s;
}

void TestStore::commitOntoATranscriptIsRefused()
{
    QFETCH(QString, existing);
    TempDatabase t;
    const Recording recording = makeRecording(RecordingStatus::transcribing);
    t.db.insertRecording(recording);
    const Recording other = makeRecording();
    t.db.insertRecording(other);
    t.db.commitTranscriptionResult(other.id, {makeSegment(other.id, 0)}, {}, {});
    QVERIFY(!t.db.hasTranscript(recording.id));
    if (existing == u"segment"_s) {
        t.db.insertSegment(makeSegment(recording.id, 0));
        t.db.insertSegment(makeSegment(recording.id, 1));
    } else if (existing == u"speaker"_s) {
        t.db.insertSpeaker(makeSpeaker(recording.id, u"SPEAKER_00"_s));
    } else {
        t.db.insertDiarizationSegment(makeSpan(recording.id, 0, 2));
    }
    QVERIFY(t.db.hasTranscript(recording.id));
    const Snapshot before = snapshot(t.db);

    try {
        t.db.commitTranscriptionResult(recording.id, {makeSegment(recording.id, 0), makeSegment(recording.id, 1)},
                                       {makeSpeaker(recording.id, u"SPEAKER_01"_s)}, {makeSpan(recording.id, 0, 1)});
        QFAIL("a second transcript was committed beside the first");
    } catch (const KavrinDatabaseError& e) {
        QCOMPARE(e, KavrinDatabaseError::recordingAlreadyTranscribedError(recording.id));
        QCOMPARE(e.errorCase(), KavrinDatabaseError::recordingAlreadyTranscribed);
        QCOMPARE(e.description(), u"The recording with id "_s + uuidText(recording.id)
                                      + u" already has a transcript, so a first transcription was not stored beside "
                                        "it. Re-transcribe it to replace the transcript."_s);
    }
    QCOMPARE(snapshot(t.db), before);
    QCOMPARE(t.db.fetchRecording(recording.id)->status, RecordingStatus::transcribing);
}

void TestStore::commitUnknownRecordingKeepsNothing()
{
    TempDatabase t;
    const QUuid missing = QUuid::fromString(u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
    try {
        t.db.commitTranscriptionResult(missing, {makeSegment(missing, 0)}, {makeSpeaker(missing, u"S"_s)},
                                       {makeSpan(missing, 0, 1)});
        QFAIL("committed for a missing recording");
    } catch (const KavrinDatabaseError& e) {
        QCOMPARE(e.description(), u"No recording with id 0F8FAD5B-D9CB-469F-A165-70867728950E was found."_s);
        QCOMPARE(e, KavrinDatabaseError::recordingNotFoundError(missing));
    }
    QCOMPARE(snapshot(t.db), Snapshot{});
}

void TestStore::commitFailureRollsBack()
{
    TempDatabase t;
    const Recording recording = makeRecording();
    t.db.insertRecording(recording);
    const Recording other = makeRecording();
    t.db.insertRecording(other);
    const Speaker existing = makeSpeaker(other.id, u"SPEAKER_00"_s);
    t.db.insertSpeaker(existing);
    Speaker clashing = existing; // same id, for the recording being committed
    clashing.recordingId = recording.id;
    const Snapshot before = snapshot(t.db);
    // The segments go in first; the clashing speaker id must take them back out.
    QVERIFY_THROWS_EXCEPTION(SqliteError,
                             t.db.commitTranscriptionResult(recording.id, {makeSegment(recording.id, 0)}, {clashing}, {}));
    QCOMPARE(snapshot(t.db), before);
}

void TestStore::replaceTranscriptionResult()
{
    TempDatabase t;
    const Transcript old = seedTranscript(t.db, 3);
    const Transcript other = seedTranscript(t.db, 2);
    t.db.insertSpeaker(makeSpeaker(old.recording.id, u"SPEAKER_00"_s));
    t.db.insertDiarizationSegment(makeSpan(old.recording.id, 0, 1));
    const Code code = makeCode(u"Trust"_s);
    t.db.insertCode(code);
    t.db.insertCodeAssignment(makeAssignment(old.segments[0].id, code.id, CodeAssignmentStatus::accepted));
    t.db.insertCodeAssignment(
        makeAssignment(old.segments[1].id, code.id, CodeAssignmentStatus::pending, CodeAssignmentSource::aiSuggested));
    t.db.insertCodeAssignment(makeAssignment(old.segments[2].id, code.id, CodeAssignmentStatus::rejected));
    const CodeAssignment kept = makeAssignment(other.segments[0].id, code.id);
    t.db.insertCodeAssignment(kept);
    t.db.updateRecordingStatus(old.recording.id, RecordingStatus::transcribing);

    const QList<Segment> fresh{makeSegment(old.recording.id, 0, 5)};
    const QList<Speaker> speakers{makeSpeaker(old.recording.id, u"SPEAKER_01"_s)};
    const QList<DiarizationSegment> spans{makeSpan(old.recording.id, 0, 5)};
    t.db.replaceTranscriptionResult(old.recording.id, fresh, speakers, spans);

    QCOMPARE(segmentsOf(t.db, old.recording.id), fresh);
    QCOMPARE(segmentsOf(t.db, other.recording.id), other.segments);
    QCOMPARE(t.db.fetchAllSpeakers(), speakers);
    QCOMPARE(t.db.fetchAllDiarizationSegments(), spans);
    QCOMPARE(t.db.fetchAllCodeAssignments(), QList<CodeAssignment>{kept});
    QCOMPARE(t.db.fetchAllCodes(), QList<Code>{code});
    QCOMPARE(t.db.fetchRecording(old.recording.id)->status, RecordingStatus::transcribed);
}

void TestStore::replaceWithoutRecordingOrOldTranscript()
{
    TempDatabase t;
    // No previous segments: nothing is deleted, the rows go in.
    const Recording recording = makeRecording();
    t.db.insertRecording(recording);
    const Code code = makeCode(u"Trust"_s);
    const CodeAssignment stray = makeAssignment(QUuid::createUuid(), code.id);
    t.db.insertCodeAssignment(stray);
    const QList<Segment> segments{makeSegment(recording.id, 0)};
    t.db.replaceTranscriptionResult(recording.id, segments, {}, {});
    QCOMPARE(t.db.fetchAllSegments(), segments);
    QCOMPARE(t.db.fetchAllCodeAssignments(), QList<CodeAssignment>{stray});
    QCOMPARE(t.db.fetchRecording(recording.id)->status, RecordingStatus::transcribed);

    // No recording row: the rows stay and no error is raised.
    const QUuid missing = QUuid::createUuid();
    const QList<Segment> orphans{makeSegment(missing, 0)};
    t.db.replaceTranscriptionResult(missing, orphans, {makeSpeaker(missing, u"S"_s)}, {});
    QCOMPARE(segmentsOf(t.db, missing), orphans);
    QCOMPARE(t.db.fetchAllRecordings().size(), 1);
}

void TestStore::replaceFailureKeepsOldTranscript()
{
    TempDatabase t;
    const Transcript old = seedTranscript(t.db, 3);
    const Code code = makeCode(u"Trust"_s);
    t.db.insertCode(code);
    t.db.insertCodeAssignment(makeAssignment(old.segments[1].id, code.id));
    t.db.insertSpeaker(makeSpeaker(old.recording.id, u"SPEAKER_00"_s));
    const Snapshot before = snapshot(t.db);

    // The second new segment has a non-finite word time: the write fails half-way.
    QList<Segment> fresh{makeSegment(old.recording.id, 0), makeSegment(old.recording.id, 1)};
    fresh[1].words[0].start = std::numeric_limits<double>::quiet_NaN();
    QVERIFY_THROWS_EXCEPTION(EncodingError, t.db.replaceTranscriptionResult(old.recording.id, fresh, {}, {}));
    QCOMPARE(snapshot(t.db), before);

    // A clashing id among the new rows: likewise.
    QList<Segment> clash{makeSegment(old.recording.id, 0), makeSegment(old.recording.id, 1)};
    clash[1].id = clash[0].id;
    QVERIFY_THROWS_EXCEPTION(SqliteError, t.db.replaceTranscriptionResult(old.recording.id, clash, {}, {}));
    QCOMPARE(snapshot(t.db), before);
}

void TestStore::deleteRecordingCascade()
{
    TempDatabase t;
    const Transcript doomed = seedTranscript(t.db, 3);
    const Transcript other = seedTranscript(t.db, 2);
    for (const Transcript* tr : {&doomed, &other}) {
        t.db.insertSpeaker(makeSpeaker(tr->recording.id, u"SPEAKER_00"_s));
        t.db.insertDiarizationSegment(makeSpan(tr->recording.id, 0, 1));
    }
    const Code code = makeCode(u"Trust"_s);
    t.db.insertCode(code);
    t.db.insertCodeAssignment(makeAssignment(doomed.segments[2].id, code.id));
    const CodeAssignment kept = makeAssignment(other.segments[1].id, code.id);
    t.db.insertCodeAssignment(kept);
    Snapshot expected = snapshot(t.db);

    // The plain delete takes only the row.
    QVERIFY(t.db.deleteRecording(doomed.recording.id));
    expected.recordings.removeIf([&](const Recording& r) { return r.id == doomed.recording.id; });
    QCOMPARE(snapshot(t.db), expected);
    t.db.insertRecording(doomed.recording);
    expected = snapshot(t.db);

    t.db.deleteRecordingCascade(doomed.recording.id);
    const auto ofDoomed = [&](const auto& row) { return row.recordingId == doomed.recording.id; };
    expected.recordings.removeIf([&](const Recording& r) { return r.id == doomed.recording.id; });
    expected.segments.removeIf(ofDoomed);
    expected.speakers.removeIf(ofDoomed);
    expected.spans.removeIf(ofDoomed);
    expected.assignments = {kept};
    QCOMPARE(snapshot(t.db), expected);

    QCOMPARE(errorOf<KavrinDatabaseError>([&] { t.db.deleteRecordingCascade(doomed.recording.id); }),
             u"No recording with id "_s + doomed.recording.id.toString(QUuid::WithoutBraces).toUpper() + u" was found."_s);
    QCOMPARE(snapshot(t.db), expected);
}

void TestStore::updateRecordingStatus()
{
    TempDatabase t;
    const Recording recording = makeRecording(RecordingStatus::failed);
    t.db.insertRecording(recording);
    t.db.updateRecordingStatus(recording.id, RecordingStatus::failed);
    const Recording stored = *t.db.fetchRecording(recording.id);
    QCOMPARE(stored.status, RecordingStatus::failed);
    QVERIFY(stored.updatedAt > recording.updatedAt); // refreshed even though unchanged
    Recording expected = recording;
    expected.updatedAt = stored.updatedAt;
    QCOMPARE(stored, expected);

    t.db.updateRecordingStatus(recording.id, RecordingStatus::cancelled);
    QCOMPARE(t.db.fetchRecording(recording.id)->status, RecordingStatus::cancelled);
    QVERIFY_THROWS_EXCEPTION(KavrinDatabaseError, t.db.updateRecordingStatus(QUuid::createUuid(), RecordingStatus::imported));
}

// Another program that keeps the file locked is waited for (a reader that finishes in time
// does no harm, see the process tests), and reported once the wait is over.
void TestStore::lockedDatabaseWaitedForThenReported()
{
    TempDatabase t;
    const Recording recording = makeRecording();
    t.db.insertRecording(recording);
    // Another program holds a write lock on the same file.
    auto other = SqliteConnection::open(t.path);
    other->execute("BEGIN EXCLUSIVE");
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(errorOf<SqliteError>([&] { t.db.updateRecordingStatus(recording.id, RecordingStatus::failed); }),
             u"The project database reported an error: database is locked."_s);
    QVERIFY(timer.elapsed() >= SqliteConnection::busyTimeoutMilliseconds * 9 / 10);
    other->execute("ROLLBACK");
    t.db.updateRecordingStatus(recording.id, RecordingStatus::failed);
    QCOMPARE(t.db.fetchRecording(recording.id)->status, RecordingStatus::failed);
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
