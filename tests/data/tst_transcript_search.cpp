// Searching every transcript: folding (case, accents, composition, mark order, ß, ligatures),
// the query taken literally, match ranges in the original text, order, paging, the write
// paths, the read-only second connection and stopping a search.

#include "TestSupport.h"

#include <kavrin/model/CancellationError.h>

#include <QTest>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

using SearchResult = KavrinDatabase::SearchResult;

namespace {

// Each stored text with the pieces the hit highlights, for comparing in failure messages.
QStringList highlighted(const KavrinDatabase::SearchHit& hit)
{
    QStringList pieces;
    for (const TextRange& r : hit.matches)
        pieces.append(hit.text.mid(r.start, r.length));
    return pieces;
}

Segment textSegment(const Recording& recording, qint64 order, double start, const QString& text,
                    std::optional<QUuid> speaker = std::nullopt)
{
    Segment s = makeSegment(recording.id, order, 0, start);
    s.text = text;
    s.speakerId = speaker;
    return s;
}

QStringList texts(const SearchResult& result)
{
    QStringList list;
    for (const auto& hit : result.hits)
        list.append(hit.text);
    return list;
}

} // namespace

class TestTranscriptSearch : public QObject {
    Q_OBJECT
private slots:
    void matching_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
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
        QTest::newRow("half of sharp s is all of it") << u"Straße"_s << u"s"_s << QStringList{u"S"_s, u"ß"_s};
        QTest::newRow("after sharp s") << u"Maße und Gewichte"_s << u"gewicht"_s << QStringList{u"Gewicht"_s};
        QTest::newRow("ligature") << u"eine ﬁnale Runde"_s << u"final"_s << QStringList{u"ﬁnal"_s};
        QTest::newRow("letters without decomposition")
            << u"Dr. Øyvind Læger"_s << u"oyvind laeger"_s << QStringList{u"Øyvind Læger"_s};
        QTest::newRow("greek") << u"ΟΔΌΣ"_s << u"οδος"_s << QStringList{u"ΟΔΌΣ"_s};
        QTest::newRow("dotted capital I") << u"İstanbul"_s << u"istanbul"_s << QStringList{u"İstanbul"_s};
        QTest::newRow("line break as space")
            << u"then left.\nLater he came"_s << u"left. later"_s << QStringList{u"left.\nLater"_s};
        QTest::newRow("every occurrence") << u"Ja, ja, JA."_s << u"ja"_s << QStringList{u"Ja"_s, u"ja"_s, u"JA"_s};
        QTest::newRow("emoji") << u"Das war 👍🏽 gut"_s << u"👍🏽"_s << QStringList{u"👍🏽"_s};
        QTest::newRow("after emoji") << u"👍🏽👍 gut so"_s << u"GUT"_s << QStringList{u"gut"_s};
        QTest::newRow("percent literal") << u"100% sicher"_s << u"0%"_s << QStringList{u"0%"_s};
        QTest::newRow("percent is no wildcard") << u"abc"_s << u"a%c"_s << QStringList{};
        QTest::newRow("underscore literal") << u"file_name"_s << u"e_n"_s << QStringList{u"e_n"_s};
        QTest::newRow("underscore is no wildcard") << u"ab"_s << u"_"_s << QStringList{};
        QTest::newRow("quotes") << u"He said \"no\" and 'yes'"_s << u"\"no\" and '"_s << QStringList{u"\"no\" and '"_s};
        QTest::newRow("backslash") << u"C:\\temp\\new"_s << u"\\t"_s << QStringList{u"\\t"_s};
        QTest::newRow("backslash is no escape") << u"tab"_s << u"\\t"_s << QStringList{};
        QTest::newRow("sql in the query") << u"nothing here"_s << u"'); DROP TABLE \"segment\"; --"_s << QStringList{};
        QTest::newRow("no hit") << u"Guten Morgen"_s << u"abend"_s << QStringList{};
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
            QCOMPARE(countRows(t.db, "segment"), 1);
            return;
        }
        QCOMPARE(result.hits.size(), 1);
        QCOMPARE(result.hits[0].text, text);
        QCOMPARE(highlighted(result.hits[0]), pieces);
        QCOMPARE(folding::matches(text, query), result.hits[0].matches);
    }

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
        QCOMPARE(texts(all),
                 (QStringList{u"die übergabe eins"_s, u"Übergabe zwei"_s, u"UBERGABE drei"_s, u"Übergabe vier"_s}));
        const auto& first = all.hits[0];
        QCOMPARE(first.recordingId, b.id);
        QCOMPARE(first.recordingName, u"b Nachtdienst"_s);
        QCOMPARE(first.speakerName, nurse.displayName);
        QCOMPARE(first.start, 5.0);
        QCOMPARE(all.hits[2].recordingName, u"A — Ärztin"_s);
        QCOMPARE(all.hits[2].speakerName, u"Dr. Øyvind Læger"_s);
        QCOMPARE(all.hits[3].speakerName, QString());

        // Pages of two give the same hits with the same count; past the end, none.
        const SearchResult page1 = t.db.searchTranscripts(u"ubergabe"_s, 0, 2);
        const SearchResult page2 = t.db.searchTranscripts(u"ubergabe"_s, 2, 2);
        QCOMPARE(page1.totalCount, 4);
        QCOMPARE(page2.totalCount, 4);
        QCOMPARE(page1.hits + page2.hits, all.hits);
        QCOMPARE(t.db.searchTranscripts(u"ubergabe"_s, 4, 2), (SearchResult{{}, 4}));
        QCOMPARE(t.db.searchTranscripts(QString(), 0, 2), SearchResult{});
    }

    // The search reads the texts as they are now, whichever way they were written.
    void everyWritePathIsSeen()
    {
        TempDatabase t;
        const Transcript transcript = seedTranscript(t.db, 3); // texts "w0 w1 w2"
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

        Segment replacement = makeSegment(transcript.recording.id, 0, 0, 0);
        replacement.text = u"Ganz neu übersetzt"_s;
        t.db.replaceTranscriptionResult(transcript.recording.id, {replacement}, {}, {});
        QVERIFY(found(u"grosse"_s).isEmpty());
        QCOMPARE(found(u"ubersetzt"_s), QStringList{replacement.text});

        t.db.deleteRecordingCascade(transcript.recording.id);
        QVERIFY(found(u"ubersetzt"_s).isEmpty());
    }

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
        QCOMPARE(reader.searchTranscripts(u"entwurf"_s, 0, 10).totalCount, 2);

        try {
            reader.insertRecording(makeRecording());
            QFAIL("the reader wrote");
        } catch (const SqliteError& e) {
            QCOMPARE(e.primaryCode(), 8); // SQLITE_READONLY
        }
        QCOMPARE(t.db.fetchAllRecordings(), QList<Recording>{transcript.recording});

        // An in-memory database has only the one connection.
        const KavrinDatabase memory(DatabaseQueue::openInMemory());
        QCOMPARE(memory.openReader().dbQueue(), memory.dbQueue());
    }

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

QTEST_GUILESS_MAIN(TestTranscriptSearch)
#include "tst_transcript_search.moc"
