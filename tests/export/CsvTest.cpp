#include "ExternalTool.h"

#include <kavrin/export/CodedQuotesFormatter.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace kavrin;

namespace {

CodedQuoteRow rowWithQuote(const QString& quote)
{
    return CodedQuoteRow{"Friction", quote, "Interview 1", "01:01", "Ana", "accepted", "manual", std::nullopt};
}

} // namespace

class CsvTest : public QObject {
    Q_OBJECT

private slots:
    void headerOnlyWithoutTrailingBreak()
    {
        QCOMPARE(CodedQuotesFormatter::csv({}),
                 QStringLiteral("Code,Quote,Recording,Timecode,Speaker,Status,Source,AI Rationale"));
    }

    void quoting_data()
    {
        QTest::addColumn<QString>("quote");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << "It was fine"
                               << "It was fine";
        QTest::newRow("comma and two double quotes") << R"(He said "no", then "yes")"
                                                     << R"("He said ""no"", then ""yes""")";
        QTest::newRow("line feed kept inside the field") << "first\nsecond"
                                                         << "\"first\nsecond\"";
        QTest::newRow("carriage return") << "first\rsecond"
                                         << "\"first\rsecond\"";
        QTest::newRow("leading and trailing spaces stay unquoted") << "  padded "
                                                                   << "  padded ";
        QTest::newRow("semicolon and apostrophe are not special") << "it's; fine"
                                                                  << "it's; fine";
        QTest::newRow("empty") << ""
                               << "";
    }
    void quoting()
    {
        QFETCH(QString, quote);
        QFETCH(QString, field);
        const QString text = CodedQuotesFormatter::csv({rowWithQuote(quote)});
        QCOMPARE(text, CodedQuotesFormatter::headerLine + "\r\nFriction," + field + ",Interview 1,01:01,Ana,accepted,manual,");
    }

    void linesJoinedWithCrLf()
    {
        CodedQuoteRow rationale{"Trust", "ok",       "B",           "1:02:05",
                                "",      "rejected", "aiSuggested", QStringLiteral("Mentions reliance, on others.")};
        CodedQuoteRow emptyRationale = rowWithQuote("x");
        emptyRationale.aiRationale = QString();
        const QString text = CodedQuotesFormatter::csv({rowWithQuote("a\nb"), rationale, emptyRationale});
        QCOMPARE(text, CodedQuotesFormatter::headerLine
                           + "\r\nFriction,\"a\nb\",Interview 1,01:01,Ana,accepted,manual,"
                             "\r\nTrust,ok,B,1:02:05,,rejected,aiSuggested,\"Mentions reliance, on others.\""
                             "\r\nFriction,x,Interview 1,01:01,Ana,accepted,manual,");
    }

    // Python's csv module is what R and pandas users effectively meet.
    void pythonReadsTheSameRows()
    {
        const QList<CodedQuoteRow> rows{
            rowWithQuote(R"(He said "no", then "yes")"),
            rowWithQuote("first line\r\nsecond line\nthird"),
            CodedQuoteRow{"Čas, ÷ naïve", "  spaced ", "Unknown Recording", "100:00:00", "", "pending", "",
                          QStringLiteral("Because \"quoted\"\nacross lines")},
        };
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("quotes.csv");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(CodedQuotesFormatter::csv(rows).toUtf8());
        file.close();

        const auto result = test::runTool("python3", {"-c",
                                                      "import csv, json, sys\n"
                                                      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                                      "    print(json.dumps(list(csv.reader(f, strict=True))))\n",
                                                      path});
        KAVRIN_REQUIRE_TOOL_OK(result);
        const QJsonArray read = QJsonDocument::fromJson(result.out).array();
        QCOMPARE(read.size(), rows.size() + 1);
        QCOMPARE(read.at(0).toVariant().toStringList(), CodedQuotesFormatter::headerLine.split(','));
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const CodedQuoteRow& row = rows[i];
            const QStringList expected{
                row.codeName,    row.quoteText, row.recordingName, row.timecode,
                row.speakerName, row.status,    row.source,        row.aiRationale.value_or(QString())};
            QCOMPARE(read.at(i + 1).toVariant().toStringList(), expected);
        }
    }
};

QTEST_GUILESS_MAIN(CsvTest)
#include "CsvTest.moc"
