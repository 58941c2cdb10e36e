// Codes, assignments, the context query, and the sample project.

#include "TestSupport.h"

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/data/SampleProjectSeeder.h>

#include <QDir>
#include <QSet>
#include <QTest>

#include <limits>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

class TestCodingStore : public QObject {
    Q_OBJECT
private slots:
    void assignmentsOfSegment();
    void deletingCodeKeepsAssignments();
    void fetchContext();
    void oneRecordingsRows();
    void oneCodesRows();
    void seedSample();
    void seedTwice();
    void seedFailureLeavesNothing();
};

void TestCodingStore::assignmentsOfSegment()
{
    TempDatabase t;
    const QUuid segment = QUuid::createUuid();
    const Code code = makeCode(u"Trust"_s);
    t.db.insertCode(code);
    const CodeAssignment a = makeAssignment(segment, code.id, CodeAssignmentStatus::accepted);
    const CodeAssignment b = makeAssignment(segment, code.id, CodeAssignmentStatus::accepted); // same code twice
    const CodeAssignment c = makeAssignment(segment, QUuid::createUuid(), CodeAssignmentStatus::rejected,
                                            CodeAssignmentSource::aiSuggested); // unknown code: stored anyway
    const CodeAssignment other = makeAssignment(QUuid::createUuid(), code.id);
    for (const auto& x : {a, other, b, c})
        t.db.insertCodeAssignment(x);
    QCOMPARE(t.db.fetchCodeAssignments(segment), (QList<CodeAssignment>{a, b, c}));
    QVERIFY(t.db.fetchCodeAssignments(QUuid::createUuid()).isEmpty());
    QVERIFY(!t.db.deleteCodeAssignment(QUuid::createUuid()));
    QCOMPARE(t.db.fetchAllCodeAssignments().size(), 4);
    QVERIFY(t.db.deleteCodeAssignment(b.id));
    QCOMPARE(t.db.fetchCodeAssignments(segment), (QList<CodeAssignment>{a, c}));
}

void TestCodingStore::deletingCodeKeepsAssignments()
{
    TempDatabase t;
    const Transcript tr = seedTranscript(t.db, 3);
    const Code code = makeCode(u"Trust"_s);
    const Code sameName = makeCode(u"Trust"_s); // names need not be unique
    t.db.insertCode(code);
    t.db.insertCode(sameName);
    QList<CodeAssignment> assignments;
    for (const Segment& s : tr.segments) {
        assignments.append(makeAssignment(s.id, code.id));
        t.db.insertCodeAssignment(assignments.last());
    }
    QVERIFY(t.db.deleteCode(code.id));
    QCOMPARE(t.db.fetchAllCodes(), QList<Code>{sameName});
    QCOMPARE(t.db.fetchAllCodeAssignments(), assignments);
    QCOMPARE(t.db.fetchCodeAssignments(tr.segments[1].id), QList<CodeAssignment>{assignments[1]});
}

void TestCodingStore::fetchContext()
{
    TempDatabase t;
    const Transcript tr = seedTranscript(t.db, 4);
    const Transcript other = seedTranscript(t.db, 4); // same indexes, other recording
    using Context = KavrinDatabase::Context;
    QCOMPARE(t.db.fetchContext(tr.segments[0].id), (Context{std::nullopt, tr.segments[1]}));
    QCOMPARE(t.db.fetchContext(tr.segments[2].id), (Context{tr.segments[1], tr.segments[3]}));
    QCOMPARE(t.db.fetchContext(tr.segments[3].id), (Context{tr.segments[2], std::nullopt}));
    QCOMPARE(t.db.fetchContext(other.segments[1].id), (Context{other.segments[0], other.segments[2]}));
    QCOMPARE(t.db.fetchContext(QUuid::createUuid()), Context{});
    // Follows the indexes as edits leave them.
    const Segment merged = t.db.mergeSegments(tr.segments[1].id, tr.segments[2].id);
    Segment last = tr.segments[3];
    last.orderIndex = 2;
    QCOMPARE(t.db.fetchContext(merged.id), (Context{tr.segments[0], last}));

    // Indexes at the ends of the type's range have no neighbour beyond them (the step past
    // one end must not wrap around to the other).
    const Recording edges = makeRecording();
    t.db.insertRecording(edges);
    const Segment lowest = makeSegment(edges.id, std::numeric_limits<qint64>::min());
    const Segment highest = makeSegment(edges.id, std::numeric_limits<qint64>::max());
    t.db.insertSegment(lowest);
    t.db.insertSegment(highest);
    QCOMPARE(t.db.fetchContext(highest.id), Context{});
    QCOMPARE(t.db.fetchContext(lowest.id), Context{});
}

// The reads of one code give what the fetch-alls filtered by code (and status) give, in
// storage order, segments once each and without their words; contexts in one read match
// fetchContext.
void TestCodingStore::oneCodesRows()
{
    TempDatabase t;
    QVERIFY(!t.db.hasCodeAssignments());
    const Transcript tr = seedTranscript(t.db, 5, 4);
    const Transcript other = seedTranscript(t.db, 3, 4);
    const Code trust = makeCode(u"Trust"_s);
    const Code doubt = makeCode(u"Doubt"_s);
    t.db.insertCode(trust);
    t.db.insertCode(doubt);
    // Stored in an order that is neither segment nor orderIndex order; segment 3 twice.
    const QList<CodeAssignment> stored{
        makeAssignment(tr.segments[3].id, trust.id),
        makeAssignment(other.segments[0].id, trust.id, CodeAssignmentStatus::rejected),
        makeAssignment(tr.segments[0].id, doubt.id),
        makeAssignment(tr.segments[1].id, trust.id, CodeAssignmentStatus::pending, CodeAssignmentSource::aiSuggested),
        makeAssignment(tr.segments[3].id, trust.id, CodeAssignmentStatus::accepted, CodeAssignmentSource::aiSuggested),
        makeAssignment(other.segments[2].id, trust.id),
    };
    for (const CodeAssignment& a : stored)
        t.db.insertCodeAssignment(a);
    QVERIFY(t.db.hasCodeAssignments());

    const auto assignments = [&](const QUuid& code, std::optional<CodeAssignmentStatus> status) {
        QList<CodeAssignment> list;
        for (const CodeAssignment& a : t.db.fetchAllCodeAssignments())
            if (a.codeId == code && (!status || a.status == *status))
                list.append(a);
        return list;
    };
    const auto withoutWords = [](Segment s) {
        s.words.clear();
        return s;
    };
    const auto segments = [&](const QList<CodeAssignment>& of) {
        QSet<QUuid> ids;
        for (const CodeAssignment& a : of)
            ids.insert(a.segmentId);
        QList<Segment> list;
        for (const Segment& s : t.db.fetchAllSegments())
            if (ids.contains(s.id))
                list.append(withoutWords(s));
        return list;
    };
    for (const std::optional<CodeAssignmentStatus> status :
         {std::optional<CodeAssignmentStatus>(), std::optional(CodeAssignmentStatus::accepted),
          std::optional(CodeAssignmentStatus::rejected)}) {
        QCOMPARE(t.db.fetchAssignmentsOfCode(trust.id, status), assignments(trust.id, status));
        QCOMPARE(t.db.fetchCodedSegments(trust.id, status), segments(assignments(trust.id, status)));
    }
    QCOMPARE(t.db.fetchAssignmentsOfCode(trust.id, CodeAssignmentStatus::accepted).size(), 3);
    QCOMPARE(t.db.fetchCodedSegments(trust.id, CodeAssignmentStatus::accepted).size(), 2);
    QVERIFY(t.db.fetchCodedSegments(trust.id).first().words.isEmpty());
    QCOMPARE(t.db.fetchCodedSegments(), segments(stored));
    QVERIFY(t.db.fetchAssignmentsOfCode(QUuid::createUuid()).isEmpty());

    // Contexts: first, middle and last of a recording, and an unknown id left out.
    const QUuid unknown = QUuid::createUuid();
    const QList<QUuid> ids{tr.segments[0].id, tr.segments[3].id, other.segments[2].id, unknown};
    const QHash<QUuid, KavrinDatabase::Context> contexts = t.db.fetchContexts(ids);
    QCOMPARE(contexts.size(), 3);
    QVERIFY(!contexts.contains(unknown));
    for (const QUuid& id : ids.first(3)) {
        KavrinDatabase::Context expected = t.db.fetchContext(id);
        for (std::optional<Segment>* side : {&expected.previous, &expected.next})
            if (*side)
                **side = withoutWords(**side);
        QCOMPARE(contexts.value(id), expected);
    }
    QCOMPARE(contexts.value(tr.segments[3].id).previous->text, tr.segments[2].text);
}

// The reads of one recording give what the fetch-alls filtered by recording give, in the
// same order, and a segment with an unreadable assignment loses only its own assignments.
void TestCodingStore::oneRecordingsRows()
{
    TempDatabase t;
    const Transcript other = seedTranscript(t.db, 3);
    const Transcript tr = seedTranscript(t.db, 4);
    const Speaker a = makeSpeaker(tr.recording.id, u"SPEAKER_00"_s);
    const Speaker elsewhere = makeSpeaker(other.recording.id, u"SPEAKER_00"_s);
    const Speaker b = makeSpeaker(tr.recording.id, u"SPEAKER_01"_s);
    for (const Speaker& s : {a, elsewhere, b})
        t.db.insertSpeaker(s);
    const Code code = makeCode(u"Trust"_s);
    t.db.insertCode(code);
    const CodeAssignment first = makeAssignment(tr.segments[2].id, code.id);
    const CodeAssignment notHere = makeAssignment(other.segments[0].id, code.id);
    const CodeAssignment rejected = makeAssignment(tr.segments[0].id, code.id, CodeAssignmentStatus::rejected);
    const CodeAssignment second = makeAssignment(tr.segments[2].id, code.id);
    const CodeAssignment broken = makeAssignment(tr.segments[3].id, code.id);
    const CodeAssignment keptBeside = makeAssignment(tr.segments[3].id, code.id);
    for (const auto& x : {first, notHere, rejected, second, broken, keptBeside})
        t.db.insertCodeAssignment(x);
    // Stored order differs from orderIndex order after a split.
    t.db.splitSegment(tr.segments[0].id, 3);

    QList<Segment> filtered;
    for (const Segment& s : t.db.fetchAllSegments())
        if (s.recordingId == tr.recording.id)
            filtered.append(s);
    QCOMPARE(filtered.size(), 5);
    QCOMPARE(t.db.fetchSegments(tr.recording.id), filtered);
    QCOMPARE(t.db.fetchSpeakers(tr.recording.id), (QList<Speaker>{a, b}));
    QVERIFY(t.db.fetchSegments(QUuid::createUuid()).isEmpty());

    auto expected = [&](const QList<Segment>& segments) {
        QHash<QUuid, QList<CodeAssignment>> map;
        for (const Segment& s : segments)
            if (const auto list = t.db.fetchCodeAssignments(s.id); !list.isEmpty())
                map.insert(s.id, list);
        return map;
    };
    QCOMPARE(t.db.fetchRecordingCodeAssignments(tr.recording.id), expected(filtered));
    QCOMPARE(t.db.fetchRecordingCodeAssignments(tr.recording.id).value(tr.segments[2].id),
             (QList<CodeAssignment>{first, second}));

    // A status no build knows: that segment's own fetch fails, so it has no entry.
    t.db.dbQueue()->write([&](SqliteConnection& c) {
        c.execute(("UPDATE \"code_assignment\" SET \"status\" = 'maybe' WHERE \"id\" = '"
                   + broken.id.toString(QUuid::WithoutBraces).toUpper() + "'")
                      .toUtf8()
                      .constData());
    });
    QVERIFY_THROWS_EXCEPTION(DecodingError, t.db.fetchCodeAssignments(tr.segments[3].id));
    const auto afterDamage = t.db.fetchRecordingCodeAssignments(tr.recording.id);
    QVERIFY(!afterDamage.contains(tr.segments[3].id));
    QCOMPARE(afterDamage.value(tr.segments[2].id), (QList<CodeAssignment>{first, second}));
    QCOMPARE(afterDamage.value(tr.segments[0].id), QList<CodeAssignment>{rejected});
}

void TestCodingStore::seedSample()
{
    QTemporaryDir tmp;
    const QProjectBundle bundle = QProjectBundle::create(tmp.filePath(u"S.qproj"_s), Project{u"S"_s, {}, {}}, u"0.1.0"_s);
    const KavrinDatabase& db = bundle.database();
    SampleProjectSeeder().seed(db);

    const QList<Recording> recordings = db.fetchAllRecordings();
    QCOMPARE(recordings.size(), 1);
    const Recording& r = recordings[0];
    QCOMPARE(r.displayName, u"Sample: UX Research Interview"_s);
    QCOMPARE(r.originalRelpath, u"sample_audio_placeholder.m4a"_s);
    QCOMPARE(r.durationSeconds, 124.5);
    QCOMPARE(r.sourceKind, SourceKind::audio);
    QCOMPARE(r.status, RecordingStatus::transcribed);
    QCOMPARE(r.language, u"en"_s);
    QCOMPARE(r.model, u"whisper-base"_s);
    QCOMPARE(r.updatedAt, r.createdAt);

    const QList<Speaker> speakers = db.fetchAllSpeakers();
    QCOMPARE(speakers.size(), 2);
    QCOMPARE(speakers[0], (Speaker{speakers[0].id, r.id, u"SPEAKER_00"_s, u"Interviewer"_s, u"#4c5a72"_s}));
    QCOMPARE(speakers[1], (Speaker{speakers[1].id, r.id, u"SPEAKER_01"_s, u"Participant (P1)"_s, u"#9c4221"_s}));

    const QList<Code> codes = db.fetchAllCodes();
    QCOMPARE(codes.size(), 3);
    QCOMPARE(codes[0].name, u"Usability Issue"_s);
    QCOMPARE(codes[0].colorHex, u"#d17a7a"_s);
    QCOMPARE(codes[0].definition, u"Any moment where the user struggles to complete a task, expresses confusion about "
                                  "the interface, or encounters an error."_s);
    QCOMPARE(codes[1].name, u"Core Value"_s);
    QCOMPARE(codes[1].colorHex, u"#7fae8e"_s);
    QCOMPARE(codes[2].name, u"Feature Request"_s);
    QCOMPARE(codes[2].colorHex, u"#e0975f"_s);
    QCOMPARE(codes[2].definition, u"Explicit requests for new functionality or improvements to existing features."_s);
    for (const Code& c : codes) {
        QCOMPARE(c.projectId, r.projectId);
        QCOMPARE(c.createdAt, r.createdAt);
    }

    const QList<Segment> segments = db.fetchAllSegments();
    QCOMPARE(segments.size(), 7);
    const double starts[] = {0, 5.5, 14.5, 18.2, 30.0, 36.0, 40.5};
    const double ends[] = {5.2, 14.1, 18.0, 29.5, 35.5, 40.2, 48.0};
    const bool byParticipant[] = {false, true, false, true, true, false, true};
    for (int i = 0; i < 7; ++i) {
        const Segment& s = segments[i];
        QCOMPARE(s.orderIndex, i);
        QCOMPARE(s.start, starts[i]);
        QCOMPARE(s.end, ends[i]);
        QCOMPARE(s.speakerId, speakers[byParticipant[i] ? 1 : 0].id);
        QVERIFY(!s.edited);
        QStringList wordTexts;
        for (const Word& w : s.words)
            wordTexts.append(w.text);
        QCOMPARE(wordTexts, s.text.split(u' ', Qt::SkipEmptyParts));
        QCOMPARE(s.words.first().start, s.start);
        QVERIFY(qAbs(s.words.last().end - s.end) < 1e-9);
    }
    QCOMPARE(segments[0].words.size(), 18);
    QCOMPARE(segments[0].words[1].start, 5.2 / 18);
    QCOMPARE(segments[3].text, u"Yeah, actually. When I tried to export the data, I couldn't find the button. I spent "
                               "maybe five minutes clicking around before I realized it was hidden under the 'More "
                               "Actions' menu."_s);
    QCOMPARE(segments[6].text, u"Not really. Overall, it's a huge improvement. The fact that it syncs in real-time is a "
                               "game changer for our team."_s);

    const QList<CodeAssignment> assignments = db.fetchAllCodeAssignments();
    QCOMPARE(assignments.size(), 5);
    struct Expected {
        int segment;
        int code;
        CodeAssignmentSource source;
        CodeAssignmentStatus status;
        bool rationale;
    };
    using Src = CodeAssignmentSource;
    using St = CodeAssignmentStatus;
    const Expected expected[] = {{1, 1, Src::manual, St::accepted, false},
                                 {3, 0, Src::aiSuggested, St::accepted, true},
                                 {3, 2, Src::aiSuggested, St::rejected, true},
                                 {4, 2, Src::manual, St::accepted, false},
                                 {6, 1, Src::manual, St::accepted, false}};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(assignments[i].segmentId, segments[expected[i].segment].id);
        QCOMPARE(assignments[i].codeId, codes[expected[i].code].id);
        QCOMPARE(assignments[i].source, expected[i].source);
        QCOMPARE(assignments[i].status, expected[i].status);
        QCOMPARE(assignments[i].aiRationale.has_value(), expected[i].rationale);
    }
    QCOMPARE(assignments[2].aiRationale, u"The user mentions wanting to export data, implying a need for a feature."_s);

    // No media, and the project row is untouched.
    QVERIFY(QDir(bundle.mediaRootPath()).isEmpty());
    QCOMPARE(db.fetchProject(), (Project{u"S"_s, {}, {}}));
}

void TestCodingStore::seedTwice()
{
    TempDatabase t;
    SampleProjectSeeder().seed(t.db);
    SampleProjectSeeder().seed(t.db);
    QCOMPARE(t.db.fetchAllRecordings().size(), 2);
    QCOMPARE(t.db.fetchAllSpeakers().size(), 4);
    QCOMPARE(t.db.fetchAllSegments().size(), 14);
    QCOMPARE(t.db.fetchAllCodeAssignments().size(), 10);
    QStringList names;
    for (const Code& c : t.db.fetchAllCodes())
        names.append(c.name);
    names.sort();
    QCOMPARE(names, (QStringList{u"Core Value"_s, u"Core Value"_s, u"Feature Request"_s, u"Feature Request"_s,
                                 u"Usability Issue"_s, u"Usability Issue"_s}));
}

void TestCodingStore::seedFailureLeavesNothing()
{
    TempDatabase t;
    // The last insert of the sample (an assignment) fails.
    t.db.dbQueue()->write([](SqliteConnection& c) {
        c.execute("CREATE TEMP TRIGGER \"fail\" BEFORE INSERT ON \"code_assignment\" WHEN "
                  "(SELECT COUNT(*) FROM \"code_assignment\") = 4 BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    });
    QVERIFY_THROWS_EXCEPTION(SqliteError, SampleProjectSeeder().seed(t.db));
    QVERIFY(t.db.fetchAllRecordings().isEmpty());
    QVERIFY(t.db.fetchAllSpeakers().isEmpty());
    QVERIFY(t.db.fetchAllSegments().isEmpty());
    QVERIFY(t.db.fetchAllCodes().isEmpty());
    QVERIFY(t.db.fetchAllCodeAssignments().isEmpty());
}

QTEST_GUILESS_MAIN(TestCodingStore)
#include "tst_coding_store.moc"
