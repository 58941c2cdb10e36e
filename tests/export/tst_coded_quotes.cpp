/*
 * Checks how code assignments on transcript segments become exported rows. codeQuotes picks the
 * quotes of one code and CodedQuotesFormatter turns them into rows, while auditTrailRows lists
 * every assignment of the given codes with its status, source and rationale. Each test builds its
 * records with the shared helpers, runs the export functions and compares the whole result, so any
 * change in filtering, order, time format or context shows as a mismatch. The data-driven order
 * test pins down how code names that differ only in case are sorted.
 */
#include "Records.h"

#include <kavrin/export/CodeQuote.h>
#include <kavrin/export/CodedQuotesFormatter.h>

#include <QTest>

#include <stdexcept>

using namespace kavrin;
using namespace kavrin::test;

namespace {

const QLocale english(QLocale::English, QLocale::UnitedStates);

// Picks one field from every row through a pointer to member, so a whole column can be compared in
// one QCOMPARE.
QStringList column(const QList<CodedQuoteRow>& rows, QString CodedQuoteRow::*field)
{
    QStringList values;
    for (const CodedQuoteRow& row : rows)
        values << row.*field;
    return values;
}

} // namespace

class CodedQuotesTest : public QObject {
    Q_OBJECT

private slots:
    void quoteListOfOneCode()
    {
        // The recording names differ in case ("b" and "A"). fromA has a speaker id that is not in
        // the speaker list, orphan has a recording id that is not in the recording list, and
        // deleted has a segment missing from segments.
        const Recording interviewB = recording("b interview");
        const Recording interviewA = recording("A interview");
        const Speaker ana = speaker("Ana", interviewB.id);
        const Code friction = code("Friction");
        const Code other = code("Other");
        const Segment first = segment(0, 12.3, 14, "first", ana.id, false, interviewB.id);
        const Segment second = segment(1, 3725, 3730, "second", std::nullopt, false, interviewB.id);
        const Segment fromA = segment(0, 61.5, 62, "from A", QUuid::createUuid(), false, interviewA.id);
        const Segment orphan = segment(0, 1, 2, "orphan", std::nullopt, false, QUuid::createUuid());
        const Segment deleted = segment(5, 1, 2, "deleted");
        // Only four of these eight assignments are expected to become quotes. The pending one, the
        // rejected one, the one for another code and the one whose segment is missing are left
        // out.
        const QList<CodeAssignment> assignments{
            assignment(friction, first),
            assignment(friction, second, CodeAssignmentStatus::accepted, CodeAssignmentSource::aiSuggested),
            assignment(friction, fromA),
            assignment(friction, first, CodeAssignmentStatus::pending),
            assignment(friction, second, CodeAssignmentStatus::rejected, CodeAssignmentSource::aiSuggested),
            assignment(other, first),
            assignment(friction, deleted),
            assignment(friction, orphan),
        };
        const QList<Segment> segments{first, second, fromA, orphan};

        // Neighbours of "first" are known; the lookup fails for "second".
        const SegmentContextLookup lookup = [&](const QUuid& id) {
            if (id == second.id)
                throw std::runtime_error("disk I/O error");
            if (id == first.id)
                return std::pair{std::optional<Segment>{}, std::optional<Segment>{second}};
            return std::pair{std::optional<Segment>{first}, std::optional<Segment>{}};
        };
        const QList<CodeQuote> quotes = codeQuotes(friction.id, assignments, segments, {interviewB, interviewA}, {ana},
                                                   lookup, NameOrder(english));

        // A interview comes before b interview, first before second, and the orphan comes last
        // under "Unknown Recording". Times show minutes and seconds, truncated (12.3 s -> 00:12,
        // 61.5 s -> 01:01), and hours appear only from one hour on (3725 s -> 1:02:05). A
        // neighbour without a known speaker gets an empty speaker name.
        const QList<CodeQuote> expected{
            {assignments[2].id, fromA.id, interviewA.id, "from A", "A interview", "", "01:01",
             CodeQuote::Context{"first", "Ana"}, std::nullopt},
            {assignments[0].id, first.id, interviewB.id, "first", "b interview", "Ana", "00:12", std::nullopt,
             CodeQuote::Context{"second", ""}},
            {assignments[1].id, second.id, interviewB.id, "second", "b interview", "", "1:02:05", std::nullopt, std::nullopt},
            {assignments[7].id, orphan.id, orphan.recordingId, "orphan", "Unknown Recording", "", "00:01",
             CodeQuote::Context{"first", "Ana"}, std::nullopt},
        };
        QCOMPARE(quotes, expected);

        const QList<CodedQuoteRow> rows = CodedQuotesFormatter::codeQuoteRows(friction.name, quotes);
        QCOMPARE(rows.size(), 4);
        // The quote list leaves Source empty and has no rationale, even for the AI-suggested
        // assignment.
        QCOMPARE(rows[0], (CodedQuoteRow{"Friction", "from A", "A interview", "01:01", "", "accepted", "", std::nullopt}));
        QCOMPARE(rows[1], (CodedQuoteRow{"Friction", "first", "b interview", "00:12", "Ana", "accepted", "", std::nullopt}));
        QCOMPARE(column(rows, &CodedQuoteRow::status), QStringList(4, "accepted"));
        QCOMPARE(column(rows, &CodedQuoteRow::source), QStringList(4, ""));
        QCOMPARE(CodedQuotesFormatter::codeQuotesSuggestedName("Friction"), QStringLiteral("Friction Quotes"));
    }

    void auditTrailRows()
    {
        const Recording interview = recording("Interview");
        const Speaker ana = speaker("Ana", interview.id);
        const Code trust = code("Trust");
        const Code deletedCode = code("Gone");
        // s1 starts later than s2 but is expected first, so rows within one recording do not
        // follow start time.
        const Segment s1 = segment(0, 3725, 3726, "manual, accepted", ana.id, false, interview.id);
        const Segment s2 = segment(1, 61.5, 62, "ai, rejected", QUuid::createUuid(), false, interview.id);
        const Segment s3 = segment(2, 5, 6, "pending, unknown recording");
        // The Gone assignment drops out because Gone is not in the code list passed. The one on
        // segment 9 drops out because that segment is not in the segment list. Pending and
        // rejected assignments stay, unlike in the quote list.
        const QList<CodeAssignment> assignments{
            assignment(trust, s1),
            assignment(trust, s2, CodeAssignmentStatus::rejected, CodeAssignmentSource::aiSuggested,
                       QStringLiteral("Mentions relying on colleagues.")),
            assignment(deletedCode, s1),
            assignment(trust, segment(9, 0, 1, "deleted segment")),
            assignment(trust, s3, CodeAssignmentStatus::pending, CodeAssignmentSource::aiSuggested),
        };
        const QList<CodedQuoteRow> rows = CodedQuotesFormatter::auditTrailRows({trust}, assignments, {s1, s2, s3},
                                                                               {interview}, {ana}, NameOrder(english));
        const QList<CodedQuoteRow> expected{
            {"Trust", "manual, accepted", "Interview", "1:02:05", "Ana", "accepted", "manual", std::nullopt},
            {"Trust", "ai, rejected", "Interview", "01:01", "", "rejected", "aiSuggested",
             QStringLiteral("Mentions relying on colleagues.")},
            {"Trust", "pending, unknown recording", "Unknown Recording", "00:05", "", "pending", "aiSuggested", std::nullopt},
        };
        QCOMPARE(rows, expected);
        QCOMPARE(CodedQuotesFormatter::auditTrailSuggestedName, QStringLiteral("Kavrin Coded Quotes"));
    }

    void auditTrailOfOnlyDeletedCodesIsTheHeader()
    {
        const Segment s = segment(0, 1, 2, "text");
        const Code gone = code("Gone");
        // With no codes passed, every assignment belongs to an unknown code. No rows remain, and
        // the CSV is exactly the header line.
        const QList<CodedQuoteRow> rows = CodedQuotesFormatter::auditTrailRows({}, {assignment(gone, s), assignment(gone, s)},
                                                                               {s}, {}, {});
        QVERIFY(rows.isEmpty());
        QCOMPARE(CodedQuotesFormatter::csv(rows), CodedQuotesFormatter::headerLine);
    }

    // Each entry: code name and recording name of one assignment, in store order.
    void auditTrailOrder_data()
    {
        QTest::addColumn<QStringList>("storeOrder");
        QTest::addColumn<QStringList>("expected");
        // Each entry makes its own code and recording, so the three codes named Alpha are separate
        // codes. They are expected in order of recording name: A, a, b.
        QTest::newRow("by code, then recording") << QStringList{"beta|x", "Alpha|b", "alpha2|a", "Alpha|A", "Alpha|a"}
                                                 << QStringList{"Alpha|A", "Alpha|a", "Alpha|b", "alpha2|a", "beta|x"};
        // friction|b stays first although recording a sorts before b. A difference in case alone
        // therefore still separates the code names instead of tying and falling back on the
        // recording.
        QTest::newRow("case variants of a code name do not fall through to the recording")
            << QStringList{"friction|b", "Friction|a"} << QStringList{"friction|b", "Friction|a"};
        // The expected list keeps each spelling in its store-order slots and sorts only entries of
        // one exact spelling by recording. Friction holds slots 1 and 3 and gets a then z;
        // friction holds slots 2 and 4 and gets b then m.
        QTest::newRow("exact spellings still order by recording among case variants")
            << QStringList{"Friction|z", "friction|m", "Friction|a", "friction|b"}
            << QStringList{"Friction|a", "friction|b", "Friction|z", "friction|m"};
    }
    void auditTrailOrder()
    {
        QFETCH(QStringList, storeOrder);
        QFETCH(QStringList, expected);
        QList<Code> codes;
        QList<Recording> recordings;
        QList<Segment> segments;
        QList<CodeAssignment> assignments;
        for (const QString& entry : storeOrder) {
            const QStringList parts = entry.split('|');
            codes << code(parts[0]);
            recordings << recording(parts[1]);
            // The quote text is the entry itself, so the quoteText column spells out the code and
            // recording of each row in the order produced.
            segments << segment(0, 1, 2, entry, std::nullopt, false, recordings.last().id);
            assignments << assignment(codes.last(), segments.last());
        }
        const QList<CodedQuoteRow> rows = CodedQuotesFormatter::auditTrailRows(codes, assignments, segments, recordings, {},
                                                                               NameOrder(english));
        QCOMPARE(column(rows, &CodedQuoteRow::quoteText), expected);
    }
};

// Runs the tests with a non-GUI application object; none of them needs widgets.
QTEST_GUILESS_MAIN(CodedQuotesTest)
#include "tst_coded_quotes.moc"
