// Splitting and merging segments: word partition, renumbering (crafted indexes included),
// assignments, rollback.

#include "TestSupport.h"

#include <QTest>

#include <limits>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

using SegmentEditError = KavrinDatabase::SegmentEditError;

namespace {
// Starts from makeSegment with a new random recording id and index 0, then replaces text, words
// and end, so callers that need the segment inside a real recording must reset recordingId and
// orderIndex themselves, as splitExample does.
Segment segmentWith(const QString& text, const QList<Word>& words, double start, double end)
{
    Segment s = makeSegment(QUuid::createUuid(), 0, 0, start);
    s.text = text;
    s.words = words;
    s.end = end;
    return s;
}

// Three words matching the text "a b c", with a gap between the first word's end at 1 and the
// second's start at 2, and no gap between the second and third at 3. Most partition rows use this
// gap and touch.
const QList<Word> abcWords{{u" a"_s, 0, 1}, {u" b"_s, 2, 3}, {u" c"_s, 3, 4}};

// Runs the operation and reports which SegmentEditError case it threw, or nullopt if it returned
// normally; any other exception passes through to the test.
template<class F>
std::optional<SegmentEditError::Case> editErrorOf(F&& operation)
{
    try {
        operation();
    } catch (const SegmentEditError& e) {
        return e.errorCase();
    }
    return std::nullopt;
}

// Makes the engine fail the next statement of the given kind on this connection, as a full
// disk would, so that rollback can be observed.
void failNext(const KavrinDatabase& db, const char* triggerSql)
{
    // The SQL runs through the same write queue the edit methods use, so a TEMP trigger created
    // here exists on that connection and fires on their statements.
    db.dbQueue()->write([&](SqliteConnection& c) { c.execute(triggerSql); });
}

// Indexes in the order the list holds the segments, for comparing a whole renumbering at once.
QList<qint64> orderIndexes(const QList<Segment>& segments)
{
    QList<qint64> indexes;
    for (const Segment& s : segments)
        indexes.append(s.orderIndex);
    return indexes;
}

// The two ends of the qint64 range, used by the crafted rows so that a renumbering which added one
// to the highest index, or subtracted from the lowest, would overflow.
constexpr qint64 maxIndex = std::numeric_limits<qint64>::max();
constexpr qint64 minIndex = std::numeric_limits<qint64>::min();

// A recording whose segments are stored in this order with these indexes, as a damaged or
// hand-made file may have them, next to another recording with repeated indexes that no
// edit of the first may touch.
struct CraftedTranscript {
    // The recording and its segments, in the same order as the indexes passed to craftTranscript.
    Transcript crafted;
    // Two segments of a second recording, both at index 7. They are kept as inserted so they can
    // be compared unchanged after the edit.
    QList<Segment> bystanders;
};
// Storage position i gets indexes[i] and start time 10 * i. Inserting one segment at a time keeps
// the storage order equal to the list order, whatever the indexes say.
CraftedTranscript craftTranscript(const KavrinDatabase& db, const QList<qint64>& indexes)
{
    // A Transcript made of a fresh recording with no segments yet, and an empty bystander list.
    CraftedTranscript c{{makeRecording(), {}}, {}};
    db.insertRecording(c.crafted.recording);
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        // Starts 0, 10, 20, … follow storage position, not index, so time order and index order
        // can disagree on purpose.
        c.crafted.segments.append(makeSegment(c.crafted.recording.id, indexes[i], 2, double(i) * 10.0));
        db.insertSegment(c.crafted.segments.last());
    }
    const Recording other = makeRecording();
    db.insertRecording(other);
    // A repeated index in another recording: any renumbering that strays outside the edited
    // recording would change these two.
    for (const qint64 index : {7, 7}) {
        c.bystanders.append(makeSegment(other.id, index));
        db.insertSegment(c.bystanders.last());
    }
    return c;
}

// Ids of the recording's segments as the editor lists them (storage order, stably sorted by
// orderIndex).
QList<QUuid> screenOrder(const KavrinDatabase& db, const QUuid& recordingId)
{
    QList<QUuid> ids;
    for (const Segment& s : segmentsOf(db, recordingId))
        ids.append(s.id);
    return ids;
}

// 0, 1, …, count - 1: the numbering that every edit is expected to leave behind.
QList<qint64> upTo(qint64 count)
{
    QList<qint64> indexes;
    for (qint64 i = 0; i < count; ++i)
        indexes.append(i);
    return indexes;
}
} // namespace

// Each private slot runs as one QtTest case; a slot named X_data supplies the rows X is run with.
class TestTranscriptEdits : public QObject {
    Q_OBJECT
private slots:
    void partitionWords_data();
    void partitionWords();
    void splitExample();
    void splitOffsets_data();
    void splitOffsets();
    void splitOutOfBounds();
    void splitKeepsAssignmentsOnFirstHalf();
    void splitRollsBack();
    void mergeJoinsAndRenumbers();
    void mergeTexts_data();
    void mergeTexts();
    void mergeMovesAssignments();
    void mergeRefusals();
    void mergeRollsBack();
    void splitCraftedIndexes_data();
    void splitCraftedIndexes();
    void mergeCraftedIndexes_data();
    void mergeCraftedIndexes();
    void errorDescriptions();
};

// The segment in each row spans 0 to 4, so a proportional split time is fraction * 4. Where the
// words match the text and the target falls among them, the split time comes from the words and
// the fraction is ignored.
void TestTranscriptEdits::partitionWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Word>>("words");
    QTest::addColumn<QString>("leftText");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("firstCount"); // -1: both halves empty
    QTest::addColumn<double>("splitTime");

    // "a" covers the first word only, so the cut goes in the gap between 1 and 2, at its midpoint
    // 1.5.
    QTest::newRow("midpoint between halves") << u"a b c"_s << abcWords << u"a"_s << 0.4 << 1 << 1.5;
    // "a b" ends with the second word at 3, and the third word starts right there, so the cut is
    // at 3.0.
    QTest::newRow("target reached inside a word") << u"a b c"_s << abcWords << u"a b"_s << 0.6 << 2 << 3.0;
    // "al" ends inside "alpha", so the whole word goes left, and the cut is the midpoint of 1 and
    // 1.5, which is 1.25.
    QTest::newRow("partial word goes left")
        << u"alpha beta"_s << QList<Word>{{u"alpha"_s, 0, 1}, {u" beta"_s, 1.5, 2}} << u"al"_s << 0.2 << 1 << 1.25;
    // The left text is longer than the segment, so every word goes left and the time is
    // proportional: 0.9 * 4 = 3.6.
    QTest::newRow("target never reached: all left") << u"a b c"_s << abcWords << u"a b c d"_s << 0.9 << 3 << 3.6;
    // Even with nothing on the left, the first word is kept on the left half and the cut falls in
    // the first gap, at 1.5.
    QTest::newRow("empty left text still gives one word") << u" a b c"_s << abcWords << QString() << 0.1 << 1 << 1.5;
    // The text no longer matches the words ("x" for "c"), so neither half keeps any word and the
    // time is 0.25 * 4 = 1.0.
    QTest::newRow("edited text: proportional time") << u"a b x"_s << abcWords << u"a"_s << 0.25 << -1 << 1.0;
    // With no words the cut is proportional: 0.5 * 4 = 2.0.
    QTest::newRow("no words: proportional time") << u"a b c"_s << QList<Word>{} << u"a"_s << 0.5 << -1 << 2.0;
    // Extra spaces, a line break and a tab between the same words still count as matching text.
    QTest::newRow("whitespace differences do not count as edits") << u"  a\n b\tc "_s << abcWords << u"a"_s << 0.3 << 1 << 1.5;
    // "e" plus a combining acute is one character, so the one-character left text "café" covers
    // the whole first word.
    QTest::newRow("grapheme clusters counted as one")
        << u"cafe\u0301 ok"_s << QList<Word>{{u"cafe\u0301"_s, 0, 1}, {u" ok"_s, 2, 4}} << u"cafe\u0301"_s << 0.5 << 1 << 1.5;
}

void TestTranscriptEdits::partitionWords()
{
    QFETCH(QString, text);
    QFETCH(QList<Word>, words);
    QFETCH(QString, leftText);
    QFETCH(double, fraction);
    QFETCH(int, firstCount);
    QFETCH(double, splitTime);
    // Spans 0 to 4, the range every row's expected split time assumes.
    const Segment original = segmentWith(text, words, 0, 4);
    const auto parts = KavrinDatabase::partitionWords(original, leftText, fraction);
    // A negative count means the text did not match the words, so both halves must come back
    // without words.
    if (firstCount < 0) {
        QVERIFY(parts.first.isEmpty());
        QVERIFY(parts.second.isEmpty());
    } else {
        QCOMPARE(parts.first, words.first(firstCount));
        QCOMPARE(parts.second, words.sliced(firstCount));
    }
    QCOMPARE(parts.splitTime, splitTime);
}

// Splits the second of four segments and checks both halves, the shift of the later segments, and
// that a segment with the same index in another recording is left alone.
void TestTranscriptEdits::splitExample()
{
    TempDatabase t;
    const Recording recording = makeRecording();
    t.db.insertRecording(recording);
    QList<Segment> segments{makeSegment(recording.id, 0), segmentWith(u"a b c"_s, abcWords, 0, 4),
                            makeSegment(recording.id, 2), makeSegment(recording.id, 3)};
    // segmentWith gave this segment a random recording and index 0, so it is moved into the
    // recording at index 1. The speaker is set to check that the second half inherits it.
    segments[1].recordingId = recording.id;
    segments[1].orderIndex = 1;
    segments[1].speakerId = QUuid::createUuid();
    const Segment otherRecording = makeSegment(QUuid::createUuid(), 2);
    t.db.commitTranscriptionResult(recording.id, segments, {}, {});
    t.db.insertSegment(otherRecording);

    // Taken a millisecond early, so an updatedAt stamped in the same millisecond as this call
    // still compares as not earlier.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    // Offset 2 in "a b c" falls before "b": the left is "a " trimmed to "a", and the cut is 1.5,
    // between the first and second words.
    const auto [first, second] = t.db.splitSegment(segments[1].id, 2);

    QCOMPARE(first.id, segments[1].id);
    QCOMPARE(first.text, u"a"_s);
    QCOMPARE(first.words, abcWords.first(1));
    QCOMPARE(first.start, 0.0);
    QCOMPARE(first.end, 1.5);
    QCOMPARE(first.orderIndex, 1);
    QVERIFY(first.edited);
    // The first half keeps its id and creation time; only updatedAt and the edited flag change.
    QCOMPARE(first.createdAt, segments[1].createdAt);
    QVERIFY(first.updatedAt >= before);

    QVERIFY(second.id != first.id);
    QCOMPARE(second.text, u"b c"_s);
    QCOMPARE(second.words, abcWords.sliced(1));
    QCOMPARE(second.start, 1.5);
    QCOMPARE(second.end, 4.0);
    QCOMPARE(second.orderIndex, 2);
    QCOMPARE(second.speakerId, segments[1].speakerId);
    QVERIFY(second.edited);
    // The new half is created with the same timestamp the first half was updated with: one time
    // for the whole edit.
    QCOMPARE(second.createdAt, first.updatedAt);
    QCOMPARE(second.updatedAt, first.updatedAt);

    const QList<Segment> stored = segmentsOf(t.db, recording.id);
    // Five segments numbered 0 to 4: the new half took index 2, and the old 2 and 3 moved to 3 and
    // 4.
    QCOMPARE(orderIndexes(stored), (QList<qint64>{0, 1, 2, 3, 4}));
    QCOMPARE(stored[1], first);
    QCOMPARE(stored[2], second);
    // Later segments moved up by one and nothing else about them changed.
    Segment moved = segments[2];
    moved.orderIndex = 3;
    QCOMPARE(stored[3], moved);
    // The segment before the split is byte-for-byte unchanged.
    QCOMPARE(stored[0], segments[0]);
    // The other recording's segment keeps index 2 although that index was renumbered in the edited
    // recording.
    QCOMPARE(t.db.fetchSegment(otherRecording.id), otherRecording);
}

// The offset and the character count are both in grapheme clusters. For example, "café noir" is 9
// clusters (c, a, f, e with its accent, space, n, o, i, r), so offset 4 falls just after the
// accented letter. Spaces and line breaks at the cut are trimmed from both halves.
void TestTranscriptEdits::splitOffsets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<int>("characters");
    QTest::newRow("inside a run of spaces") << u"one    two"_s << qint64(5) << u"one"_s << u"two"_s << 10;
    QTest::newRow("just after a leading space") << u" one two"_s << qint64(1) << QString() << u"one two"_s << 8;
    QTest::newRow("combining accent stays whole") << u"cafe\u0301 noir"_s << qint64(4) << u"cafe\u0301"_s << u"noir"_s << 9;
    QTest::newRow("emoji is one character")
        << u"\U0001F44D\U0001F3FD yes"_s << qint64(1) << u"\U0001F44D\U0001F3FD"_s << u"yes"_s << 5;
    QTest::newRow("line break trimmed") << u"first\nsecond"_s << qint64(6) << u"first"_s << u"second"_s << 12;
}

// The segment runs from 10 to 20 with no words, so the cut is 10 + 10 * offset / characters. For
// "one    two", offset 5 of 10 gives 15.
void TestTranscriptEdits::splitOffsets()
{
    QFETCH(QString, text);
    QFETCH(qint64, offset);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(int, characters);
    TempDatabase t;
    Segment segment = segmentWith(text, {}, 10, 20);
    t.db.insertSegment(segment);
    // The character count is in grapheme clusters: splitting at it is refused.
    QCOMPARE(editErrorOf([&] { t.db.splitSegment(segment.id, characters); }), SegmentEditError::splitOffsetOutOfBounds);
    const auto [first, second] = t.db.splitSegment(segment.id, offset);
    QCOMPARE(first.text, left);
    QCOMPARE(second.text, right);
    // Without words the cut is proportional to the offset among the characters.
    QCOMPARE(first.end, 10 + 10 * double(offset) / characters);

    QCOMPARE(second.start, first.end);
}

// Offsets 0 and 5 (the length of "a b c") would leave an empty side, and -1 and 99 are outside the
// text; all are refused, as is an unknown id. The full segment list afterwards shows that none of
// these wrote anything.
void TestTranscriptEdits::splitOutOfBounds()
{
    TempDatabase t;
    Segment segment = segmentWith(u"a b c"_s, abcWords, 0, 4);
    t.db.insertSegment(segment);
    for (qint64 offset : {qint64(0), qint64(5), qint64(-1), qint64(99)}) {
        QCOMPARE(editErrorOf([&] { t.db.splitSegment(segment.id, offset); }), SegmentEditError::splitOffsetOutOfBounds);
    }
    QCOMPARE(editErrorOf([&] { t.db.splitSegment(QUuid::createUuid(), 1); }), SegmentEditError::segmentNotFound);
    QCOMPARE(t.db.fetchAllSegments(), QList<Segment>{segment});

    // An edited text with stale words: both halves lose their timings.
    segment.text = u"a x c"_s;
    t.db.updateSegment(segment);
    const auto [first, second] = t.db.splitSegment(segment.id, 2);
    QVERIFY(first.words.isEmpty());
    QVERIFY(second.words.isEmpty());
    // Without usable words the cut is proportional: offset 2 of 5 characters in a 4-second segment
    // gives 1.6.
    QCOMPARE(first.end, 4.0 * 2 / 5);
}

// The first half keeps the original id, so the code assignment stays with it, and the new second
// half starts with none.
void TestTranscriptEdits::splitKeepsAssignmentsOnFirstHalf()
{
    TempDatabase t;
    const Transcript tr = seedTranscript(t.db, 2);
    const Code code = makeCode(u"Trust"_s);
    t.db.insertCode(code);
    const CodeAssignment assignment = makeAssignment(tr.segments[0].id, code.id);
    t.db.insertCodeAssignment(assignment);
    const auto [first, second] = t.db.splitSegment(tr.segments[0].id, 3);
    QCOMPARE(t.db.fetchCodeAssignments(first.id), QList<CodeAssignment>{assignment});
    QVERIFY(t.db.fetchCodeAssignments(second.id).isEmpty());
}

// The trigger makes the final insert throw SqliteError from its RAISE, not a SegmentEditError. The
// unchanged segment list shows that the renumbering and the update done before it were undone as
// well.
void TestTranscriptEdits::splitRollsBack()
{
    TempDatabase t;
    const Transcript tr = seedTranscript(t.db, 4);
    const QList<Segment> before = t.db.fetchAllSegments();
    // The last step (inserting the second half) fails after renumbering and the update.
    failNext(t.db,
             "CREATE TEMP TRIGGER \"fail\" BEFORE INSERT ON \"segment\" BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    QVERIFY_THROWS_EXCEPTION(SqliteError, t.db.splitSegment(tr.segments[1].id, 2));
    QCOMPARE(t.db.fetchAllSegments(), before);
}

// Merges the segments at indexes 2 and 3 of six. b gets a speaker first, so that dropping it in
// favour of a's is visible in the result.
void TestTranscriptEdits::mergeJoinsAndRenumbers()
{
    TempDatabase t;
    const Transcript tr = seedTranscript(t.db, 6);
    Segment a = tr.segments[2];
    Segment b = tr.segments[3];
    b.speakerId = QUuid::createUuid();
    t.db.updateSegment(b);

    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const Segment merged = t.db.mergeSegments(a.id, b.id);
    QCOMPARE(merged.id, a.id);
    // Both texts are non-empty here, so they are joined with one space.
    QCOMPARE(merged.text, a.text + u" "_s + b.text);
    QCOMPARE(merged.start, a.start);
    QCOMPARE(merged.end, b.end);
    QCOMPARE(merged.words, a.words + b.words);
    QCOMPARE(merged.speakerId, a.speakerId); // the second's attribution is dropped
    QCOMPARE(merged.orderIndex, 2);
    QVERIFY(merged.edited);
    QCOMPARE(merged.createdAt, a.createdAt);
    QVERIFY(merged.updatedAt >= before);

    const QList<Segment> stored = segmentsOf(t.db, tr.recording.id);
    // One segment fewer, renumbered without a gap: the old 4 and 5 become 3 and 4.
    QCOMPARE(orderIndexes(stored), (QList<qint64>{0, 1, 2, 3, 4}));
    QCOMPARE(stored[2], merged);
    QCOMPARE(t.db.fetchSegment(b.id), std::nullopt);
    Segment moved = tr.segments[5];
    moved.orderIndex = 4;
    QCOMPARE(stored[4], moved);
}

// A single space is put in only when both texts are non-empty, and the texts are not trimmed:
// "Hello " + " " + " world" gives three spaces.
void TestTranscriptEdits::mergeTexts_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("merged");
    QTest::newRow("both") << u"Hello"_s << u"world."_s << u"Hello world."_s;
    QTest::newRow("no trimming") << u"Hello "_s << u" world"_s << u"Hello   world"_s;
    QTest::newRow("first empty") << QString() << u"world"_s << u"world"_s;
    QTest::newRow("second empty") << u"Hello"_s << QString() << u"Hello"_s;
    QTest::newRow("both empty") << QString() << QString() << QString();
}

// Neither segment's recording is inserted. a runs 5 to 9 and b runs 3 to 4, so the merged span, 3
// to 9, takes b's start and a's end, even though b comes second.
void TestTranscriptEdits::mergeTexts()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, merged);
    TempDatabase t;
    const QUuid recordingId = QUuid::createUuid();
    Segment a = makeSegment(recordingId, 0, 0, 5);
    a.text = first;
    Segment b = makeSegment(recordingId, 1, 0, 3); // starts earlier: start is the smaller one
    b.text = second;
    b.end = 4;
    a.end = 9;
    t.db.insertSegment(a);
    t.db.insertSegment(b);
    const Segment result = t.db.mergeSegments(a.id, b.id);
    QCOMPARE(result.text, merged);
    QCOMPARE(result.start, 3.0);
    QCOMPARE(result.end, 9.0);
}

// Seven assignments go in and five remain. b's accepted Trust is dropped because a already has an
// accepted Trust, even though its source is different. b's rejected Trust is kept because its
// status differs. b's two pending Cost assignments collapse to one. a's own duplicate is left as
// it was.
void TestTranscriptEdits::mergeMovesAssignments()
{
    TempDatabase t;
    const Transcript tr = seedTranscript(t.db, 3);
    const QUuid first = tr.segments[0].id;
    const QUuid second = tr.segments[1].id;
    const Code trust = makeCode(u"Trust"_s);
    const Code cost = makeCode(u"Cost"_s);
    t.db.insertCode(trust);
    t.db.insertCode(cost);
    using S = CodeAssignmentStatus;
    const CodeAssignment firstTrust = makeAssignment(first, trust.id, S::accepted);
    const CodeAssignment firstTrustAgain = makeAssignment(first, trust.id, S::accepted); // an old duplicate stays
    const CodeAssignment secondTrust = makeAssignment(second, trust.id, S::accepted, CodeAssignmentSource::aiSuggested);
    const CodeAssignment secondTrustRejected = makeAssignment(second, trust.id, S::rejected);
    const CodeAssignment secondCost = makeAssignment(second, cost.id, S::pending);
    const CodeAssignment secondCostAgain = makeAssignment(second, cost.id, S::pending);
    const CodeAssignment elsewhere = makeAssignment(tr.segments[2].id, trust.id, S::accepted);
    for (const auto& a :
         {firstTrust, firstTrustAgain, secondTrust, secondTrustRejected, secondCost, secondCostAgain, elsewhere})
        t.db.insertCodeAssignment(a);

    const Segment merged = t.db.mergeSegments(first, second);
    const QList<CodeAssignment> onMerged = t.db.fetchCodeAssignments(first);
    // a's two assignments first, then the two moved from b, in that order.
    QCOMPARE(onMerged.size(), 4);
    QCOMPARE(onMerged[0], firstTrust);
    QCOMPARE(onMerged[1], firstTrustAgain);
    // Moved ones point at the merged segment and carry the merge time.
    CodeAssignment movedRejected = secondTrustRejected;
    movedRejected.segmentId = first;
    movedRejected.updatedAt = merged.updatedAt;
    CodeAssignment movedCost = secondCost;
    movedCost.segmentId = first;
    movedCost.updatedAt = merged.updatedAt;
    QCOMPARE(onMerged[2], movedRejected);
    QCOMPARE(onMerged[3], movedCost);
    QVERIFY(t.db.fetchCodeAssignments(second).isEmpty());
    QCOMPARE(t.db.fetchCodeAssignments(tr.segments[2].id), QList<CodeAssignment>{elsewhere});
    // 7 inserted minus the two dropped duplicates gives 5, including the one on the untouched
    // third segment.
    QCOMPARE(t.db.fetchAllCodeAssignments().size(), 5);
}

// The second segment must be the one directly after the first. A gap (3 and 5), the reverse order
// (3 and 2) and the same segment twice are all refused as not adjacent. Ids from two recordings
// and an unknown id on either side are refused with their own cases.
void TestTranscriptEdits::mergeRefusals()
{
    TempDatabase t;
    const Transcript tr = seedTranscript(t.db, 6);
    const Transcript other = seedTranscript(t.db, 6);
    const QList<Segment> before = t.db.fetchAllSegments();
    using E = SegmentEditError;
    QCOMPARE(editErrorOf([&] { t.db.mergeSegments(tr.segments[3].id, tr.segments[5].id); }), E::segmentsNotAdjacent);
    QCOMPARE(editErrorOf([&] { t.db.mergeSegments(tr.segments[3].id, tr.segments[2].id); }), E::segmentsNotAdjacent);
    QCOMPARE(editErrorOf([&] { t.db.mergeSegments(tr.segments[3].id, tr.segments[3].id); }), E::segmentsNotAdjacent);
    QCOMPARE(editErrorOf([&] { t.db.mergeSegments(tr.segments[2].id, other.segments[3].id); }),
             E::segmentsFromDifferentRecordings);
    QCOMPARE(editErrorOf([&] { t.db.mergeSegments(QUuid::createUuid(), tr.segments[1].id); }), E::segmentNotFound);
    QCOMPARE(editErrorOf([&] { t.db.mergeSegments(tr.segments[0].id, QUuid::createUuid()); }), E::segmentNotFound);
    // No refusal wrote anything, to either recording.
    QCOMPARE(t.db.fetchAllSegments(), before);
}

// Each of the two merged segments carries an assignment, so the merge has assignments to move and
// deduplicate before it reaches the delete that the trigger aborts.
void TestTranscriptEdits::mergeRollsBack()
{
    TempDatabase t;
    const Transcript tr = seedTranscript(t.db, 4);
    const Code code = makeCode(u"Trust"_s);
    t.db.insertCode(code);
    t.db.insertCodeAssignment(makeAssignment(tr.segments[2].id, code.id));
    t.db.insertCodeAssignment(makeAssignment(tr.segments[1].id, code.id));
    const QList<Segment> segments = t.db.fetchAllSegments();
    const QList<CodeAssignment> assignments = t.db.fetchAllCodeAssignments();
    // Deleting the second segment fails after the assignments were moved and deduplicated.
    failNext(t.db,
             "CREATE TEMP TRIGGER \"fail\" BEFORE DELETE ON \"segment\" BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    QVERIFY_THROWS_EXCEPTION(SqliteError, t.db.mergeSegments(tr.segments[1].id, tr.segments[2].id));
    // Both the segments and the moved assignments are back as they were.
    QCOMPARE(t.db.fetchAllSegments(), segments);
    QCOMPARE(t.db.fetchAllCodeAssignments(), assignments);
}

// The screen lists segments by index, and equal indexes keep their storage order. In the row "both
// ends of the range", position 1 (the minimum) comes first, so splitting it puts the new half
// between it and position 0 (the maximum). In "duplicates", the new half lands between the two
// segments at index 1.
void TestTranscriptEdits::splitCraftedIndexes_data()
{
    QTest::addColumn<QList<qint64>>("indexes"); // per segment, in storage order
    QTest::addColumn<int>("split");             // storage position of the segment to split
    QTest::addColumn<QList<int>>("after");      // storage positions on screen; -1 the second half

    QTest::newRow("last index at the type's maximum") << QList<qint64>{0, 1, maxIndex} << 2 << QList<int>{0, 1, 2, -1};
    QTest::newRow("only segment at the maximum") << QList<qint64>{maxIndex} << 0 << QList<int>{0, -1};
    QTest::newRow("both ends of the range") << QList<qint64>{maxIndex, minIndex} << 1 << QList<int>{1, -1, 0};
    QTest::newRow("duplicates") << QList<qint64>{0, 1, 1, 2} << 1 << QList<int>{0, 1, -1, 2, 3};
    QTest::newRow("all equal") << QList<qint64>{5, 5, 5} << 0 << QList<int>{0, -1, 1, 2};
    QTest::newRow("gaps") << QList<qint64>{0, 10, 20} << 1 << QList<int>{0, 1, -1, 2};
    QTest::newRow("negative") << QList<qint64>{-3, -2, -1} << 0 << QList<int>{0, -1, 1, 2};
    QTest::newRow("in shape, stored backwards") << QList<qint64>{2, 1, 0} << 1 << QList<int>{2, 1, -1, 0};
}

// Whatever indexes the file holds, the second half lands right after the split segment as
// the editor shows it, and the recording comes out numbered 0..n-1.
void TestTranscriptEdits::splitCraftedIndexes()
{
    QFETCH(QList<qint64>, indexes);
    QFETCH(int, split);
    QFETCH(QList<int>, after);
    TempDatabase t;
    const CraftedTranscript c = craftTranscript(t.db, indexes);
    const Transcript& tr = c.crafted;

    // Offset 2 is used for every row; only the indexes differ.
    const auto [first, second] = t.db.splitSegment(tr.segments[split].id, 2);
    QList<QUuid> expected;
    for (const int position : after)
        expected.append(position < 0 ? second.id : tr.segments[position].id);
    QCOMPARE(screenOrder(t.db, tr.recording.id), expected);
    const QList<Segment> stored = segmentsOf(t.db, tr.recording.id);
    // n + 1 segments, numbered 0 to n, even when the largest index was the qint64 maximum.
    QCOMPARE(orderIndexes(stored), upTo(indexes.size() + 1));
    // The first half's new index is its screen position after the split. In "both ends of the
    // range", position 1 is first on screen, so it gets 0, the new half gets 1, and the segment at
    // the maximum gets 2.
    QCOMPARE(first.orderIndex, qint64(after.indexOf(split)));
    QCOMPARE(second.orderIndex, first.orderIndex + 1);
    QCOMPARE(stored[qsizetype(first.orderIndex)], first);
    QCOMPARE(stored[qsizetype(second.orderIndex)], second);
    // The bystanders, duplicate 7s included, come back exactly as inserted.
    QCOMPARE(segmentsOf(t.db, c.bystanders[0].recordingId), c.bystanders);
}

// Adjacency is judged on screen order, not on the index values. In "both ends of the range", the
// screen order is position 1 (minimum), then 2 (index 0), then 0 (maximum), so 2 and 0 are
// neighbours. In "duplicates, not neighbours on screen", position 2 is the second of the two
// index-1 rows, so it does not directly follow position 0.
void TestTranscriptEdits::mergeCraftedIndexes_data()
{
    QTest::addColumn<QList<qint64>>("indexes"); // per segment, in storage order
    QTest::addColumn<int>("first");             // storage positions of the two to merge
    QTest::addColumn<int>("second");
    QTest::addColumn<QList<int>>("after"); // storage positions on screen; none: refused

    QTest::newRow("duplicates side by side") << QList<qint64>{0, 1, 1, 2} << 1 << 2 << QList<int>{0, 1, 3};
    QTest::newRow("duplicate before a later one") << QList<qint64>{0, 1, 1, 2} << 2 << 3 << QList<int>{0, 1, 2};
    QTest::newRow("gap") << QList<qint64>{0, 1, 5, 6} << 1 << 2 << QList<int>{0, 1, 3};
    QTest::newRow("all equal") << QList<qint64>{3, 3, 3} << 0 << 1 << QList<int>{0, 2};
    QTest::newRow("type's maximum after a small index") << QList<qint64>{0, maxIndex} << 0 << 1 << QList<int>{0};
    QTest::newRow("both ends of the range") << QList<qint64>{maxIndex, minIndex, 0} << 2 << 0 << QList<int>{1, 2};
    QTest::newRow("consecutive at the maximum") << QList<qint64>{maxIndex - 1, maxIndex, 0} << 0 << 1 << QList<int>{2, 0};
    QTest::newRow("duplicates, not neighbours on screen") << QList<qint64>{0, 1, 1, 2} << 0 << 2 << QList<int>{};
    QTest::newRow("gap, swapped") << QList<qint64>{0, 4, 9} << 2 << 1 << QList<int>{};
}

// Rows that are neighbours on screen merge whatever their stored indexes; others are still
// refused, and a refusal writes nothing (not even the renumbering).
void TestTranscriptEdits::mergeCraftedIndexes()
{
    QFETCH(QList<qint64>, indexes);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QList<int>, after);
    TempDatabase t;
    const CraftedTranscript c = craftTranscript(t.db, indexes);
    const Transcript& tr = c.crafted;

    // An empty list marks a refusal: the call must throw, and nothing, not even the renumbering,
    // may be written.
    if (after.isEmpty()) {
        const QList<Segment> before = t.db.fetchAllSegments();
        QCOMPARE(editErrorOf([&] { t.db.mergeSegments(tr.segments[first].id, tr.segments[second].id); }),
                 SegmentEditError::segmentsNotAdjacent);
        QCOMPARE(t.db.fetchAllSegments(), before);
        return;
    }
    const Segment merged = t.db.mergeSegments(tr.segments[first].id, tr.segments[second].id);
    QList<QUuid> expected;
    for (const int position : after)
        expected.append(tr.segments[position].id);
    QCOMPARE(screenOrder(t.db, tr.recording.id), expected);
    const QList<Segment> stored = segmentsOf(t.db, tr.recording.id);
    // One segment fewer, numbered 0 to n - 2.
    QCOMPARE(orderIndexes(stored), upTo(indexes.size() - 1));
    // The merged segment takes the first one's screen position after the merge.
    QCOMPARE(merged.orderIndex, qint64(after.indexOf(first)));
    QCOMPARE(stored[qsizetype(merged.orderIndex)], merged);
    QCOMPARE(merged.text, tr.segments[first].text + u" "_s + tr.segments[second].text);
    QCOMPARE(t.db.fetchSegment(tr.segments[second].id), std::nullopt);
    QCOMPARE(segmentsOf(t.db, c.bystanders[0].recordingId), c.bystanders);
}

// Each error case maps to one fixed description, and two errors compare equal only when their
// cases match.
void TestTranscriptEdits::errorDescriptions()
{
    using E = SegmentEditError;
    QCOMPARE(E(E::segmentNotFound).description(), u"This segment no longer exists."_s);
    QCOMPARE(E(E::splitOffsetOutOfBounds).description(), u"A segment can only be split between two of its characters."_s);
    QCOMPARE(E(E::segmentsNotAdjacent).description(), u"Only a segment and the one directly before it can be merged."_s);
    QCOMPARE(E(E::segmentsFromDifferentRecordings).description(), u"Segments of different recordings cannot be merged."_s);
    QVERIFY(E(E::segmentNotFound) == E(E::segmentNotFound));
    QVERIFY(!(E(E::segmentNotFound) == E(E::segmentsNotAdjacent)));
}

// Builds main() around a QCoreApplication, with no GUI, and runs every slot of the test class.
QTEST_GUILESS_MAIN(TestTranscriptEdits)
#include "tst_transcript_edits.moc"
