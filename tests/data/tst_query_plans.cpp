// Every read and write of one recording or one code finds its rows through an index: the
// statements the store really runs (caught with SQLite's statement trace) are explained, and
// a full scan of a table that grows with the project fails. Without the indexes such a read
// costs as much as the whole project, and the window freezes on a real study.

#include "TestSupport.h"

#include <QRegularExpression>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <functional>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

namespace {

// Two recordings with speakers, spans and coded segments, so every statement has rows to find.
struct Study {
    TempDatabase t;
    Transcript first;
    Transcript second;
    Code code;
    Speaker speaker;

    Study()
    {
        first = seedTranscript(t.db, 6);
        second = seedTranscript(t.db, 6);
        code = makeCode(u"Trust"_s);
        t.db.insertCode(code);
        speaker = makeSpeaker(first.recording.id, u"SPEAKER_00"_s);
        t.db.insertSpeaker(speaker);
        t.db.insertDiarizationSegment(makeSpan(first.recording.id, 0, 5));
        for (int i = 0; i < 6; i += 2) {
            t.db.insertCodeAssignment(makeAssignment(first.segments[i].id, code.id));
            t.db.insertCodeAssignment(makeAssignment(second.segments[i].id, code.id, CodeAssignmentStatus::rejected));
        }
    }
};

using Operation = std::function<void(Study&)>;

struct NamedOperation {
    const char* name;
    Operation run;
};

const QList<NamedOperation>& operations()
{
    static const QList<NamedOperation> list{
        {"fetchSegments", [](Study& s) { s.t.db.fetchSegments(s.first.recording.id); }},
        {"fetchSpeakers", [](Study& s) { s.t.db.fetchSpeakers(s.first.recording.id); }},
        {"hasTranscript", [](Study& s) { s.t.db.hasTranscript(s.first.recording.id); }},
        {"fetchRecordingCodeAssignments", [](Study& s) { s.t.db.fetchRecordingCodeAssignments(s.first.recording.id); }},
        {"fetchCodeAssignments", [](Study& s) { s.t.db.fetchCodeAssignments(s.first.segments[2].id); }},
        {"fetchContext", [](Study& s) { s.t.db.fetchContext(s.first.segments[2].id); }},
        {"fetchContexts",
         [](Study& s) {
             s.t.db.fetchContexts({s.first.segments[0].id, s.second.segments[5].id});
         }},
        {"fetchAssignmentsOfCode",
         [](Study& s) {
             s.t.db.fetchAssignmentsOfCode(s.code.id);
             s.t.db.fetchAssignmentsOfCode(s.code.id, CodeAssignmentStatus::accepted);
         }},
        {"fetchCodedSegments of a code",
         [](Study& s) {
             s.t.db.fetchCodedSegments(s.code.id);
             s.t.db.fetchCodedSegments(s.code.id, CodeAssignmentStatus::accepted);
         }},
        {"splitSegment", [](Study& s) { s.t.db.splitSegment(s.first.segments[2].id, 3); }},
        {"mergeSegments", [](Study& s) { s.t.db.mergeSegments(s.first.segments[2].id, s.first.segments[3].id); }},
        {"updateSegment",
         [](Study& s) {
             Segment segment = s.first.segments[1];
             segment.text = u"changed"_s;
             s.t.db.updateSegment(segment);
         }},
        {"replaceTranscriptionResult",
         [](Study& s) { s.t.db.replaceTranscriptionResult(s.first.recording.id, {s.first.segments[0]}, {s.speaker}, {}); }},
        {"commitTranscriptionResult",
         [](Study& s) {
             const Recording fresh = makeRecording();
             s.t.db.insertRecording(fresh);
             s.t.db.commitTranscriptionResult(fresh.id, {makeSegment(fresh.id, 0)}, {}, {});
         }},
        {"deleteRecordingCascade", [](Study& s) { s.t.db.deleteRecordingCascade(s.second.recording.id); }},
        {"searchTranscripts", [](Study& s) { s.t.db.searchTranscripts(u"w1 w"_s, 0, 10); }},
    };
    return list;
}

// The statements run on the connection while tracing, bound values written in.
class StatementTrace {
public:
    explicit StatementTrace(const KavrinDatabase& db) : m_db(db)
    {
        m_db.dbQueue()->withConnection(
            [this](SqliteConnection& c) { sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, &StatementTrace::record, this); });
    }
    ~StatementTrace()
    {
        m_db.dbQueue()->withConnection(
            [](SqliteConnection& c) { sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, nullptr, nullptr); });
    }
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

    const QStringList& statements() const { return m_statements; }

private:
    static int record(unsigned, void* self, void* statement, void* text)
    {
        // Trigger programs report a comment, not a statement of ours.
        if (QByteArrayView(static_cast<const char*>(text)).startsWith("--"))
            return 0;
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        const QString sql = QString::fromUtf8(expanded);
        sqlite3_free(expanded);
        auto* trace = static_cast<StatementTrace*>(self);
        if (!trace->m_statements.contains(sql))
            trace->m_statements.append(sql);
        return 0;
    }

    const KavrinDatabase& m_db;
    QStringList m_statements;
};

// The plan's lines, "SCAN segment", "SEARCH segment USING INDEX ...", one per step.
QStringList queryPlan(const KavrinDatabase& db, const QString& sql)
{
    return db.dbQueue()->withConnection([&](SqliteConnection& c) {
        QStringList lines;
        sqlite3_stmt* statement = nullptr;
        const QByteArray explain = "EXPLAIN QUERY PLAN " + sql.toUtf8();
        if (sqlite3_prepare_v2(c.handle(), explain.constData(), int(explain.size()), &statement, nullptr) != SQLITE_OK)
            c.fail(sqlite3_errcode(c.handle()));
        while (sqlite3_step(statement) == SQLITE_ROW)
            lines.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3))));
        sqlite3_finalize(statement);
        return lines;
    });
}

// Tables that stay small (one row per recording or code, the segments queued for the search
// index) may be read whole, and the search index is read through its match or by row; a scan
// of anything else, under any name, is a read that grows with the project.
bool scansAGrowingTable(const QString& planLine)
{
    static const QRegularExpression scan(
        u"^SCAN (?!((recording|code|project|segment_search_stale)( |$)|CONSTANT ROW$|segment_search VIRTUAL TABLE INDEX \\d+:[M=]))"_s);
    return scan.match(planLine).hasMatch();
}

} // namespace

class TestQueryPlans : public QObject {
    Q_OBJECT
private slots:
    void perRecordingAndPerCodeStatementsUseAnIndex_data()
    {
        QTest::addColumn<int>("operation");
        for (int i = 0; i < operations().size(); ++i)
            QTest::newRow(operations()[i].name) << i;
    }
    void perRecordingAndPerCodeStatementsUseAnIndex()
    {
        QFETCH(int, operation);
        Study study;
        QStringList statements;
        {
            const StatementTrace trace(study.t.db);
            operations()[operation].run(study);
            statements = trace.statements();
        }
        QVERIFY(!statements.isEmpty());
        int explained = 0;
        for (const QString& sql : std::as_const(statements)) {
            if (!sql.startsWith(u"SELECT"_s) && !sql.startsWith(u"UPDATE"_s) && !sql.startsWith(u"DELETE"_s))
                continue;
            ++explained;
            for (const QString& line : queryPlan(study.t.db, sql))
                QVERIFY2(!scansAGrowingTable(line), qPrintable(line + u" in "_s + sql));
        }
        QVERIFY(explained > 0);
    }

    // The check itself: reads by a column without an index are caught, under an alias too,
    // and a whole read of a small table is not.
    void unindexedReadIsCaught_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("caught");
        QTest::newRow("segment by speaker") << u"SELECT \"id\" FROM \"segment\" WHERE \"speakerId\" = 'x'"_s << true;
        QTest::newRow("aliased") << u"SELECT s.\"id\" FROM \"segment\" s WHERE s.\"text\" = 'x'"_s << true;
        QTest::newRow("assignments by source") << u"SELECT 1 FROM \"code_assignment\" WHERE \"source\" = 'x'"_s << true;
        QTest::newRow("every recording") << u"SELECT \"id\" FROM \"recording\""_s << false;
        QTest::newRow("search index without its match")
            << u"SELECT rowid FROM \"segment_search\" WHERE \"folded\" = 'x'"_s << true;
        QTest::newRow("search index by row") << u"DELETE FROM \"segment_search\" WHERE rowid = 3"_s << false;
        QTest::newRow("search index by its match")
            << u"SELECT rowid FROM \"segment_search\" WHERE \"segment_search\" MATCH '\"abc\"'"_s << false;
        QTest::newRow("segment by recording") << u"SELECT \"id\" FROM \"segment\" WHERE \"recordingId\" = 'x'"_s << false;
    }
    void unindexedReadIsCaught()
    {
        QFETCH(QString, sql);
        QFETCH(bool, caught);
        Study study;
        const QStringList plan = queryPlan(study.t.db, sql);
        QVERIFY(!plan.isEmpty());
        QCOMPARE(std::any_of(plan.begin(), plan.end(), scansAGrowingTable), caught);
    }
};

QTEST_GUILESS_MAIN(TestQueryPlans)
#include "tst_query_plans.moc"
