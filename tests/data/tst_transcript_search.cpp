// Searching every transcript: folding (case, accents, composition, mark order, ß, ligatures),
// the query taken literally, match ranges in the original text, order, paging, the write
// paths and the index that nothing leaves stale, the read-only second connection and
// stopping a search.

#include "TestSupport.h"

#include <kavrin/model/CancellationError.h>

#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include <functional>
#include <stdexcept>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

using SearchResult = KavrinDatabase::SearchResult;

namespace {

// Each stored text with the pieces the hit highlights, for comparing in failure messages.
QStringList highlighted(const KavrinDatabase::SearchHit& hit)
{
    // The substrings of the stored text covered by each match range, in order. Ranges point into
    // the original text, so a decomposed letter's combining mark is included in the highlight.
    QStringList pieces;
    for (const TextRange& r : hit.matches)
        pieces.append(hit.text.mid(r.start, r.length));
    return pieces;
}

// The speaker is assigned even when it is nullopt, so segments made without one have none,
// whatever makeSegment set.
Segment textSegment(const Recording& recording, qint64 order, double start, const QString& text,
                    std::optional<QUuid> speaker = std::nullopt)
{
    Segment s = makeSegment(recording.id, order, 0, start);
    s.text = text;
    s.speakerId = speaker;
    return s;
}

// The hit texts in the order the search returned them.
QStringList texts(const SearchResult& result)
{
    QStringList list;
    for (const auto& hit : result.hits)
        list.append(hit.text);
    return list;
}

// A project of two recordings: "Alte Übergabe eins", "Mittag zwei", "Abend drei" and
// "Andere Übergabe", and the write a row of nothingGoesStale makes on it.
struct StaleFixture {
    // The first recording's segments are kept for the write rows. The second recording's single
    // segment is not kept, so a row that needs it fetches it.
    TempDatabase t;
    Recording first = makeRecording();
    Recording second = makeRecording();
    QList<Segment> segments; // of the first recording
    // Both transcripts are committed before any test reads them, so the index starts out holding
    // all four texts.
    StaleFixture()
    {
        t.db.insertRecording(first);
        t.db.insertRecording(second);
        segments = {textSegment(first, 0, 0, u"Alte Übergabe eins"_s), textSegment(first, 1, 5, u"Mittag zwei"_s),
                    textSegment(first, 2, 9, u"Abend drei"_s)};
        t.db.commitTranscriptionResult(first.id, segments, {}, {});
        t.db.commitTranscriptionResult(second.id, {textSegment(second, 0, 0, u"Andere Übergabe"_s)}, {}, {});
    }
};
using StaleWrite = std::function<void(StaleFixture&)>;
// Each query with the texts it must find, in order.
using Expected = QList<std::pair<QString, QStringList>>;

// Whether every segment's entry in the search index is its folded text, with no entry
// left for a deleted segment and nothing waiting to be refolded.
QString indexDrift(const KavrinDatabase& db)
{
    // The first part lists segments whose index entry is missing or is not kavrin_fold of their
    // text; the LEFT JOIN gives NULL for a missing entry, and IS NOT treats NULL as different. The
    // second part lists index rows with no segment, and the third lists every queued refold. The
    // query needs the kavrin_fold SQL function on the connection it runs on.
    const QStringList drift = queryColumn(db, R"sql(
SELECT 'differs: ' || s."text" FROM "segment" s LEFT JOIN "segment_search" f ON f.rowid = s.rowid
  WHERE f."folded" IS NOT kavrin_fold(s."text")
UNION ALL SELECT 'left over: ' || "folded" FROM "segment_search" WHERE rowid NOT IN (SELECT rowid FROM "segment")
UNION ALL SELECT 'queued: ' || "segmentRowid" FROM "segment_search_stale")sql");
    // Empty means no drift. Joining every row lets a failing comparison show all of them at once.
    return drift.join(u"; "_s);
}

} // namespace

// Lets the lambda and the query list serve as QTest columns and be fetched with QFETCH.
Q_DECLARE_METATYPE(StaleWrite)
Q_DECLARE_METATYPE(Expected)

class TestTranscriptSearch : public QObject {
    Q_OBJECT
private slots:
    void matching_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        // Every row stores one segment with the text and searches for the query.
        QTest::addColumn<QStringList>("pieces"); // what the hit highlights; none: no hit

        QTest::newRow("case") << u"Frau MÜLLER kam"_s << u"müller"_s << QStringList{u"MÜLLER"_s};
        QTest::newRow("accent") << u"Frau Müller kam"_s << u"muller"_s << QStringList{u"Müller"_s};
        QTest::newRow("accent and case") << u"L'ÉCOLE est fermée"_s << u"ecole"_s << QStringList{u"ÉCOLE"_s};
        QTest::newRow("text decomposed") << u"Frau Mu\u0308ller kam"_s << u"müller"_s << QStringList{u"Mu\u0308ller"_s};
        QTest::newRow("query decomposed") << u"Frau Müller kam"_s << u"MU\u0308LLER"_s << QStringList{u"Müller"_s};
        QTest::newRow("decomposed accent kept with its letter")
            << u"cafe\u0301 noir"_s << u"cafe"_s << QStringList{u"cafe\u0301"_s};
        QTest::newRow("sharp s as ss") << u"Die Straße ist lang"_s << u"STRASSE"_s << QStringList{u"Straße"_s};
        QTest::newRow("ss as sharp s") << u"DIE STRASSE"_s << u"straße"_s << QStringList{u"STRASSE"_s};
        // ß folds to two s's, and the query matches each of them, but both map back to the one ß,
        // so it is highlighted once, after the leading S.
        QTest::newRow("half of sharp s is all of it") << u"Straße"_s << u"s"_s << QStringList{u"S"_s, u"ß"_s};
        QTest::newRow("after sharp s") << u"Maße und Gewichte"_s << u"gewicht"_s << QStringList{u"Gewicht"_s};
        QTest::newRow("ligature") << u"eine ﬁnale Runde"_s << u"final"_s << QStringList{u"ﬁnal"_s};
        // Ø and æ have no canonical decomposition, yet they fold to o and ae.
        QTest::newRow("letters without decomposition")
            << u"Dr. Øyvind Læger"_s << u"oyvind laeger"_s << QStringList{u"Øyvind Læger"_s};
        // The capital Σ in the text and the final ς in the query fold alike, and so does the
        // accented Ό.
        QTest::newRow("greek") << u"ΟΔΌΣ"_s << u"οδος"_s << QStringList{u"ΟΔΌΣ"_s};
        QTest::newRow("dotted capital I") << u"İstanbul"_s << u"istanbul"_s << QStringList{u"İstanbul"_s};
        // The line break in the text matches the space in the query, and the highlight keeps the
        // break.
        QTest::newRow("line break as space")
            << u"then left.\nLater he came"_s << u"left. later"_s << QStringList{u"left.\nLater"_s};
        QTest::newRow("every occurrence") << u"Ja, ja, JA."_s << u"ja"_s << QStringList{u"Ja"_s, u"ja"_s, u"JA"_s};
        QTest::newRow("emoji") << u"Das war 👍🏽 gut"_s << u"👍🏽"_s << QStringList{u"👍🏽"_s};
        QTest::newRow("after emoji") << u"👍🏽👍 gut so"_s << u"GUT"_s << QStringList{u"gut"_s};
        // The percent sign, underscore, quotes and backslash rows check that the query is matched
        // as plain text: no wildcards, no escapes, no quoting.
        QTest::newRow("percent literal") << u"100% sicher"_s << u"0%"_s << QStringList{u"0%"_s};
        QTest::newRow("percent is no wildcard") << u"abc"_s << u"a%c"_s << QStringList{};
        QTest::newRow("underscore literal") << u"file_name"_s << u"e_n"_s << QStringList{u"e_n"_s};
        QTest::newRow("underscore is no wildcard") << u"ab"_s << u"_"_s << QStringList{};
        QTest::newRow("quotes") << u"He said \"no\" and 'yes'"_s << u"\"no\" and '"_s << QStringList{u"\"no\" and '"_s};
        QTest::newRow("backslash") << u"C:\\temp\\new"_s << u"\\t"_s << QStringList{u"\\t"_s};
        QTest::newRow("backslash is no escape") << u"tab"_s << u"\\t"_s << QStringList{};
        // The row count checked in matching shows that the statement inside the query ran as
        // nothing but search text.
        QTest::newRow("sql in the query") << u"nothing here"_s << u"'); DROP TABLE \"segment\"; --"_s << QStringList{};
        // Words and operators of search syntax are matched literally, case-folded like any other
        // text.
        QTest::newRow("search syntax is literal")
            << u"x NEAR(a b) *y AND z"_s << u"near(a b) *y and"_s << QStringList{u"NEAR(a b) *y AND"_s};
        QTest::newRow("search syntax, no hit") << u"axb"_s << u"a*b"_s << QStringList{};
        QTest::newRow("two code points") << u"日本語の本"_s << u"日本"_s << QStringList{u"日本"_s};
        QTest::newRow("three code points") << u"日本語の本"_s << u"本語の"_s << QStringList{u"本語の"_s};
        QTest::newRow("three code points outside the first plane")
            << u"Das war 👍🏽 gut"_s << u"👍🏽 G"_s << QStringList{u"👍🏽 g"_s};
        QTest::newRow("no hit") << u"Guten Morgen"_s << u"abend"_s << QStringList{};
        // A query that is only a combining mark finds nothing, although the text contains that
        // accent.
        QTest::newRow("only an accent") << u"café"_s << u"\u0301"_s << QStringList{};
        // Marks typed out of canonical order: shadda before fatha in the text, shin dot before
        // qamats in the query; the highlight is the word as the text has it.
        QTest::newRow("arabic marks in typed order") << u"قال \u0645\u064F\u062D\u064E\u0645\u0651\u064E\u062F ذلك"_s
                                                     << u"\u0645\u064F\u062D\u064E\u0645\u064E\u0651\u062F"_s
                                                     << QStringList{u"\u0645\u064F\u062D\u064E\u0645\u0651\u064E\u062F"_s};
        QTest::newRow("hebrew points in typed order")
            << u"אמר \u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD לכולם"_s << u"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD"_s
            << QStringList{u"\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD"_s};
    }

    // Besides the highlighted pieces, the ranges must equal what folding::matches gives for the
    // same text and query, so the search and that function highlight alike.
    void matching()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(QStringList, pieces);
        TempDatabase t;
        const Recording recording = makeRecording();
        t.db.insertRecording(recording);
        t.db.commitTranscriptionResult(recording.id, {textSegment(recording, 0, 0, text)}, {}, {});

        const SearchResult result = t.db.searchTranscripts(query, 0, 10);
        QCOMPARE(result.totalCount, pieces.isEmpty() ? 0 : 1);
        if (pieces.isEmpty()) {
            QVERIFY(result.hits.isEmpty());
            // On a miss the one segment is still there, which shows that the query text changed
            // nothing.
            QCOMPARE(countRows(t.db, "segment"), 1);
            return;
        }
        QCOMPARE(result.hits.size(), 1);
        QCOMPARE(result.hits[0].text, text);
        QCOMPARE(highlighted(result.hits[0]), pieces);
        QCOMPARE(folding::matches(text, query), result.hits[0].matches);
    }

    // Checks the hit order across and within recordings, the recording and speaker names on each
    // hit, which segments are left out, and paging.
    void orderNamesAndPaging()
    {
        TempDatabase t;
        // Stored B first: the project lists recordings in storage order, not by name.
        Recording b = makeRecording();
        b.displayName = u"b Nachtdienst"_s;
        Recording a = makeRecording();
        a.displayName = u"A — Ärztin"_s;
        t.db.insertRecording(b);
        t.db.insertRecording(a);
        const Speaker nurse = makeSpeaker(b.id, u"SPEAKER_00"_s);
        Speaker doctor = makeSpeaker(a.id, u"SPEAKER_00"_s);
        doctor.displayName = u"Dr. Øyvind Læger"_s;
        // Stored out of time order, and one without a speaker.
        t.db.commitTranscriptionResult(b.id,
                                       {textSegment(b, 1, 70, u"Übergabe zwei"_s, nurse.id),
                                        textSegment(b, 0, 5, u"die übergabe eins"_s, nurse.id),
                                        textSegment(b, 2, 80, u"nichts"_s, nurse.id)},
                                       {nurse}, {});
        t.db.commitTranscriptionResult(
            a.id, {textSegment(a, 0, 3725, u"UBERGABE drei"_s, doctor.id), textSegment(a, 1, 3800, u"Übergabe vier"_s)},
            {doctor}, {});
        // A segment whose recording is gone cannot be opened: it is not listed.
        const Recording gone = makeRecording();
        t.db.insertSegment(textSegment(gone, 0, 0, u"Übergabe verwaist"_s));

        const SearchResult all = t.db.searchTranscripts(u"ubergabe"_s, 0, 100);
        QCOMPARE(all.totalCount, 4);
        // Recording b's hits come first, by position (index 0 at 5 s before index 1 at 70 s), not
        // in the order they were committed. "nichts" does not match, and the orphan segment is not
        // listed.
        QCOMPARE(texts(all),
                 (QStringList{u"die übergabe eins"_s, u"Übergabe zwei"_s, u"UBERGABE drei"_s, u"Übergabe vier"_s}));
        const auto& first = all.hits[0];
        QCOMPARE(first.recordingId, b.id);
        QCOMPARE(first.recordingName, u"b Nachtdienst"_s);
        QCOMPARE(first.speakerName, nurse.displayName);
        QCOMPARE(first.start, 5.0);
        QCOMPARE(all.hits[2].recordingName, u"A — Ärztin"_s);
        QCOMPARE(all.hits[2].speakerName, u"Dr. Øyvind Læger"_s);
        // A segment with no speaker gets an empty speaker name.
        QCOMPARE(all.hits[3].speakerName, QString());

        // Pages of two give the same hits with the same count; past the end, none.
        const SearchResult page1 = t.db.searchTranscripts(u"ubergabe"_s, 0, 2);
        const SearchResult page2 = t.db.searchTranscripts(u"ubergabe"_s, 2, 2);
        QCOMPARE(page1.totalCount, 4);
        QCOMPARE(page2.totalCount, 4);
        QCOMPARE(page1.hits + page2.hits, all.hits);
        // Paging past the end gives no hits but keeps the total.
        QCOMPARE(t.db.searchTranscripts(u"ubergabe"_s, 4, 2), (SearchResult{{}, 4}));
        // An empty query gives a default result, with no search at all.
        QCOMPARE(t.db.searchTranscripts(QString(), 0, 2), SearchResult{});
    }

    // The search reads the texts as they are now, whichever way they were written.
    void everyWritePathIsSeen()
    {
        TempDatabase t;
        const Transcript transcript = seedTranscript(t.db, 3); // texts "w0 w1 w2"
        // Texts found by a query, on the main connection.
        const auto found = [&](const QString& query) { return texts(t.db.searchTranscripts(query, 0, 10)); };

        Segment edited = transcript.segments[0];
        edited.text = u"Die Größe zählt"_s;
        t.db.updateSegment(edited);
        QCOMPARE(found(u"grosse"_s), QStringList{u"Die Größe zählt"_s});

        const auto [left, right] = t.db.splitSegment(edited.id, 9); // "Die Größe" | "zählt"
        QCOMPARE(found(u"grosse"_s), QStringList{left.text});
        QCOMPARE(found(u"zahlt"_s), QStringList{right.text});

        const Segment merged = t.db.mergeSegments(left.id, right.id);
        QCOMPARE(found(u"grosse zahlt"_s), QStringList{merged.text});

        // A new segment at index 0, starting at 0, in the same recording.
        Segment replacement = makeSegment(transcript.recording.id, 0, 0, 0);
        replacement.text = u"Ganz neu übersetzt"_s;
        // Replacing the transcript drops every old text from the search, including the merged one.
        t.db.replaceTranscriptionResult(transcript.recording.id, {replacement}, {}, {});
        QVERIFY(found(u"grosse"_s).isEmpty());
        QCOMPARE(found(u"ubersetzt"_s), QStringList{replacement.text});

        // The cascade removes the recording's segments, so their texts are no longer found.
        t.db.deleteRecordingCascade(transcript.recording.id);
        QVERIFY(found(u"ubersetzt"_s).isEmpty());
    }

    // Each row is a write and the queries that must then find exactly the listed texts. An empty
    // list means the query must find nothing.
    void nothingGoesStale_data()
    {
        QTest::addColumn<StaleWrite>("write");
        QTest::addColumn<Expected>("expected");
        const QStringList nothing;

        QTest::newRow("segment inserted") << StaleWrite([](StaleFixture& f) {
            f.t.db.insertSegment(textSegment(f.second, 1, 5, u"Neue Größe"_s));
        }) << Expected{{u"grosse"_s, {u"Neue Größe"_s}}, {u"ubergabe"_s, {u"Alte Übergabe eins"_s, u"Andere Übergabe"_s}}};
        QTest::newRow("transcription committed") << StaleWrite([](StaleFixture& f) {
            const Recording third = makeRecording();
            f.t.db.insertRecording(third);
            f.t.db.commitTranscriptionResult(third.id, {textSegment(third, 0, 0, u"Frische Größe"_s)}, {}, {});
        }) << Expected{{u"grosse"_s, {u"Frische Größe"_s}}};
        QTest::newRow("text edited") << StaleWrite([](StaleFixture& f) {
            Segment s = f.segments[0];
            s.text = u"Geänderte Größe"_s;
            f.t.db.updateSegment(s);
        }) << Expected{{u"grosse"_s, {u"Geänderte Größe"_s}}, {u"alte"_s, nothing}, {u"ubergabe"_s, {u"Andere Übergabe"_s}}};
        QTest::newRow("edited to nothing") << StaleWrite([](StaleFixture& f) {
            Segment s = f.segments[0];
            s.text.clear();
            f.t.db.updateSegment(s);
        }) << Expected{{u"ubergabe"_s, {u"Andere Übergabe"_s}}};
        QTest::newRow("times edited, text kept") << StaleWrite([](StaleFixture& f) {
            Segment s = f.segments[0];
            s.start = 1;
            s.end = 4;
            f.t.db.updateSegment(s);
        }) << Expected{{u"ubergabe"_s, {u"Alte Übergabe eins"_s, u"Andere Übergabe"_s}}};
        // Offset 13 in "Alte Übergabe eins" is the space before "eins", so a query across the cut
        // no longer matches either half.
        QTest::newRow("split") << StaleWrite([](StaleFixture& f) {
            f.t.db.splitSegment(f.segments[0].id, 13);
        }) << Expected{{u"alte ubergabe"_s, {u"Alte Übergabe"_s}}, {u"eins"_s, {u"eins"_s}}, {u"ubergabe eins"_s, nothing}};
        QTest::newRow("merge") << StaleWrite([](StaleFixture& f) {
            f.t.db.mergeSegments(f.segments[1].id, f.segments[2].id);
        }) << Expected{{u"abend"_s, {u"Mittag zwei Abend drei"_s}}, {u"zwei abend"_s, {u"Mittag zwei Abend drei"_s}}};
        // A merge across recordings throws before writing, so the texts stay as they were.
        QTest::newRow("merge refused, nothing changed") << StaleWrite([](StaleFixture& f) {
            const Segment other = f.t.db.fetchSegments(f.second.id).first();
            QVERIFY_THROWS_EXCEPTION(KavrinDatabase::SegmentEditError, f.t.db.mergeSegments(f.segments[2].id, other.id));
        }) << Expected{{u"abend"_s, {u"Abend drei"_s}}, {u"ubergabe"_s, {u"Alte Übergabe eins"_s, u"Andere Übergabe"_s}}};
        // The write changes every text, then deletes all of them, then throws. The index must
        // follow the rollback back to the old texts.
        QTest::newRow("write rolled back") << StaleWrite([](StaleFixture& f) {
            try {
                f.t.db.dbQueue()->write([](SqliteConnection& c) {
                    c.execute(R"sql(UPDATE "segment" SET "text" = 'Entwurf')sql");
                    c.execute(R"sql(DELETE FROM "segment" WHERE "text" = 'Entwurf')sql");
                    throw std::runtime_error("given up");
                });
            } catch (const std::runtime_error&) {
            }
        }) << Expected{{u"entwurf"_s, nothing}, {u"ubergabe"_s, {u"Alte Übergabe eins"_s, u"Andere Übergabe"_s}}};
        QTest::newRow("segment deleted") << StaleWrite([](StaleFixture& f) {
            QVERIFY(f.t.db.deleteSegment(f.segments[0].id));
        }) << Expected{{u"ubergabe"_s, {u"Andere Übergabe"_s}}, {u"alte"_s, nothing}};
        QTest::newRow("transcript replaced") << StaleWrite([](StaleFixture& f) {
            f.t.db.replaceTranscriptionResult(f.first.id, {textSegment(f.first, 0, 0, u"Ganz neu übersetzt"_s)}, {}, {});
        })
                                             << Expected{{u"ubersetzt"_s, {u"Ganz neu übersetzt"_s}},
                                                         {u"ubergabe"_s, {u"Andere Übergabe"_s}},
                                                         {u"mittag"_s, nothing}};
        QTest::newRow("recording deleted with its transcript")
            << StaleWrite([](StaleFixture& f) { f.t.db.deleteRecordingCascade(f.first.id); })
            << Expected{{u"ubergabe"_s, {u"Andere Übergabe"_s}}, {u"mittag"_s, nothing}};
        // A bulk UPDATE in plain SQL, outside the database class, must refresh the index too.
        // SQLite's built-in upper() changes only ASCII letters, so Ü stays as it is.
        QTest::newRow("every text at once, in plain SQL")
            << StaleWrite([](StaleFixture& f) {
                   f.t.db.dbQueue()->write([](SqliteConnection& c) {
                       c.execute(R"sql(UPDATE "segment" SET "text" = upper("text") || ' ÄRA')sql");
                   });
               })
            << Expected{{u"ara"_s,
                         {u"ALTE ÜBERGABE EINS ÄRA"_s, u"MITTAG ZWEI ÄRA"_s, u"ABEND DREI ÄRA"_s, u"ANDERE ÜBERGABE ÄRA"_s}},
                        {u"ubergabe"_s, {u"ALTE ÜBERGABE EINS ÄRA"_s, u"ANDERE ÜBERGABE ÄRA"_s}}};
    }

    // After every kind of segment write, both connections find the new text and not the old,
    // and the index holds exactly every segment's folded text.
    void nothingGoesStale()
    {
        // The reader is opened and searched before the write, so it has already read the index
        // once when the write happens.
        QFETCH(StaleWrite, write);
        QFETCH(Expected, expected);
        StaleFixture f;
        const KavrinDatabase reader = f.t.db.openReader();
        QCOMPARE(texts(reader.searchTranscripts(u"ubergabe"_s, 0, 10)),
                 (QStringList{u"Alte Übergabe eins"_s, u"Andere Übergabe"_s}));

        write(f);
        // A failing QVERIFY inside the write lambda returns only from the lambda, so the test
        // stops here instead of checking on.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(indexDrift(f.t.db), QString());
        for (const auto& [query, found] : expected) {
            // The same queries go to the writing connection and to the separate reader.
            QCOMPARE(texts(f.t.db.searchTranscripts(query, 0, 10)), found);
            QCOMPARE(texts(reader.searchTranscripts(query, 0, 10)), found);
        }
    }

    // A build that knows nothing of the index still writes segments (its triggers use only
    // SQL built in to SQLite): the search reads what it wrote from the text until a later
    // open refolds it.
    void writesOfABuildWithoutTheIndex()
    {
        // The raw connection has no kavrin_fold function, so only triggers built from plain SQL
        // can run on its writes. It is closed before any check.
        StaleFixture f;
        {
            sqlite3* older = nullptr;
            QCOMPARE(sqlite3_open_v2(QFile::encodeName(f.t.path).constData(), &older, SQLITE_OPEN_READWRITE, nullptr),
                     SQLITE_OK);
            // One edit, one delete and one insert. The inserted row copies its recording and
            // timestamps from the "Abend drei" row.
            const char* edits = R"sql(
UPDATE "segment" SET "text" = 'Später geändert' WHERE "text" = 'Alte Übergabe eins';
DELETE FROM "segment" WHERE "text" = 'Mittag zwei';
INSERT INTO "segment" SELECT 'B1E6C0DE-0000-4000-8000-000000000001', "recordingId", NULL, 20, 21, 'Spät eingefügt',
  3, '[]', 1, "createdAt", "updatedAt" FROM "segment" WHERE "text" = 'Abend drei';
)sql";
            QCOMPARE(sqlite3_exec(older, edits, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(older);
        }
        const auto check = [](const KavrinDatabase& db) {
            QCOMPARE(texts(db.searchTranscripts(u"spat"_s, 0, 10)), (QStringList{u"Später geändert"_s, u"Spät eingefügt"_s}));
            QCOMPARE(texts(db.searchTranscripts(u"ubergabe"_s, 0, 10)), QStringList{u"Andere Übergabe"_s});
            QCOMPARE(texts(db.searchTranscripts(u"mittag"_s, 0, 10)), QStringList());
            // One letter found in every remaining text shows the full order: the three segments of
            // the first recording, then the other recording's one.
            QCOMPARE(texts(db.searchTranscripts(u"e"_s, 0, 10)),
                     (QStringList{u"Später geändert"_s, u"Abend drei"_s, u"Spät eingefügt"_s, u"Andere Übergabe"_s}));
        };
        const KavrinDatabase reader = f.t.db.openReader();
        // The reader sees the queued refolds, yet the checks below still find the new texts and
        // not the old.
        QVERIFY(!indexDrift(reader).isEmpty()); // queued, not yet refolded
        check(reader);
        check(f.t.db);

        // The next open refolds what was queued.
        const KavrinDatabase reopened(f.t.path);
        QCOMPARE(indexDrift(reopened), QString());
        check(reopened);
        check(reader);
    }

    // A project from before the index gains it, filled, on open; its writes are indexed from then on.
    void projectFromBeforeTheIndex()
    {
        // Drops the index tables, its triggers and its migration record, so that the next open
        // treats the file as never migrated to the index.
        StaleFixture f;
        // The file as the build before the index left it.
        SqliteConnection::open(f.t.path)->execute(R"sql(BEGIN;
DROP TRIGGER "segment_search_inserted";
DROP TRIGGER "segment_search_edited";
DROP TRIGGER "segment_search_deleted";
DROP TABLE "segment_search";
DROP TABLE "segment_search_stale";
DELETE FROM "kavrin_migrations" WHERE "identifier" = 'v7_folded_search';
COMMIT;
)sql");
        const KavrinDatabase reopened(f.t.path);
        QCOMPARE(indexDrift(reopened), QString());
        // One index row for each of the four segments.
        QCOMPARE(countRows(reopened, "segment_search"), 4);
        QCOMPARE(texts(reopened.searchTranscripts(u"ubergabe"_s, 0, 10)),
                 (QStringList{u"Alte Übergabe eins"_s, u"Andere Übergabe"_s}));
        // The next write after the migration is indexed right away, with no drift.
        reopened.splitSegment(f.segments[0].id, 13);
        QCOMPARE(indexDrift(reopened), QString());
        QCOMPARE(texts(reopened.openReader().searchTranscripts(u"ubergabe"_s, 0, 10)),
                 (QStringList{u"Alte Übergabe"_s, u"Andere Übergabe"_s}));
    }

    // Checks that the reader is a connection of its own, that it sees only committed data, that it
    // cannot write, and that an in-memory database has no second connection.
    void readerIsASecondReadOnlyConnection()
    {
        TempDatabase t;
        const Transcript transcript = seedTranscript(t.db, 2);
        const KavrinDatabase reader = t.db.openReader();
        QVERIFY(reader.dbQueue() != t.db.dbQueue());
        QCOMPARE(reader.searchTranscripts(u"W1"_s, 0, 10).totalCount, 2);

        // While the shared connection is busy in a write, the reader answers, with what is
        // committed.
        t.db.dbQueue()->write([&](SqliteConnection& c) {
            c.execute(R"sql(UPDATE "segment" SET "text" = 'Entwurf')sql");
            QCOMPARE(reader.searchTranscripts(u"w1"_s, 0, 10).totalCount, 2);
            QCOMPARE(reader.searchTranscripts(u"entwurf"_s, 0, 10).totalCount, 0);
        });
        // Once the write has returned and committed, the reader finds the new text in both
        // segments.
        QCOMPARE(reader.searchTranscripts(u"entwurf"_s, 0, 10).totalCount, 2);

        try {
            reader.insertRecording(makeRecording());
            QFAIL("the reader wrote");
        } catch (const SqliteError& e) {
            // The primary result code, without the extended bits.
            QCOMPARE(e.primaryCode(), 8); // SQLITE_READONLY
        }
        QCOMPARE(t.db.fetchAllRecordings(), QList<Recording>{transcript.recording});

        // An in-memory database has only the one connection.
        const KavrinDatabase memory(DatabaseQueue::openInMemory());
        // An in-memory database cannot be opened a second time, so openReader gives back the same
        // queue.
        QCOMPARE(memory.openReader().dbQueue(), memory.dbQueue());
    }

    // A stop requested before the call ends the scan with CancellationError. A later search with a
    // fresh token still finds all 300 segments.
    void stopRequestEndsTheScan()
    {
        TempDatabase t;
        seedTranscript(t.db, 300);
        std::stop_source stop;
        stop.request_stop();
        QVERIFY_THROWS_EXCEPTION(CancellationError, t.db.searchTranscripts(u"w2"_s, 0, 10, stop.get_token()));
        // The connection searches on as before.
        QCOMPARE(t.db.searchTranscripts(u"w2"_s, 0, 10, std::stop_source().get_token()).totalCount, 300);
    }
};

// Builds main() around a QCoreApplication, with no GUI, and runs every slot of the test class.
QTEST_GUILESS_MAIN(TestTranscriptSearch)
#include "tst_transcript_search.moc"
