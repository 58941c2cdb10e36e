/*
 * Checks the CSV text that CodedQuotesFormatter::csv builds from CodedQuoteRow values against
 * exact expected strings. The expected text is a header line, then one CRLF-separated line per row
 * with eight columns in the header's order. Data-driven cases fix when a field is wrapped in
 * double quotes, when a leading apostrophe neutralises a value a spreadsheet would evaluate, and
 * how mm:ss timecodes gain an hour. A last case has Python's strict csv reader parse a written
 * file, so the same rules are confirmed by an independent parser.
 */
#include "ExternalTool.h"

#include <kavrin/export/CodedQuotesFormatter.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace kavrin;

namespace {

// Only the quote varies, so each expected line can be spelled out: the timecode 01:01 comes out as
// 0:01:01 and the nullopt rationale as an empty last field.
CodedQuoteRow rowWithQuote(const QString& quote)
{
    return CodedQuoteRow{"Friction", quote, "Interview 1", "01:01", "Ana", "accepted", "manual", std::nullopt};
}

} // namespace

class CsvTest : public QObject {
    Q_OBJECT

private slots:
    // An empty list gives just the header with no CRLF after it; linesJoinedWithCrLf shows the
    // same holds after the last row.
    void headerOnlyWithoutTrailingBreak()
    {
        QCOMPARE(CodedQuotesFormatter::csv({}),
                 QStringLiteral("Code,Quote,Recording,Timecode,Speaker,Status,Source,AI Rationale"));
    }

    // Only a comma, double quote, LF or CR forces quoting, and inner double quotes are doubled.
    // Edge spaces, semicolons and apostrophes pass through unchanged, and an empty quote stays an
    // empty field rather than "".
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
        QCOMPARE(text,
                 CodedQuotesFormatter::headerLine + "\r\nFriction," + field + ",Interview 1,0:01:01,Ana,accepted,manual,");
    }

    // A field a spreadsheet would evaluate gets an apostrophe in front; nothing else changes.
    void formulas_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("field");
        QTest::newRow("equals") << "=1+2"
                                << "'=1+2";
        // Prefixing comes before quoting: the apostrophe lands inside the quotes, and the comma in
        // the formula is what triggers them.
        QTest::newRow("equals with a comma, quoted") << "=SUM(1,2)"
                                                     << "\"'=SUM(1,2)\"";
        QTest::newRow("plus") << "+1+2"
                              << "'+1+2";
        QTest::newRow("minus") << "-- I mean, no"
                               << "\"'-- I mean, no\"";
        QTest::newRow("at") << "@mention"
                            << "'@mention";
        // Leading spaces, a tab or a line break do not hide a sign from the check. The apostrophe
        // goes in front of the whitespace, and the CRLF case is then quoted for its line break.
        QTest::newRow("after spaces") << "  =1+2"
                                      << "'  =1+2";
        QTest::newRow("after a tab") << "\t=1+2"
                                     << "'\t=1+2";
        QTest::newRow("after a line break") << "\r\n=1+2"
                                            << "\"'\r\n=1+2\"";
        // A lone sign is prefixed, but a sign followed by a plain number, as in -2 or +1.5, is
        // left alone so numbers stay numeric.
        QTest::newRow("lone sign") << "-"
                                   << "'-";
        QTest::newRow("plain negative number stays") << "-2"
                                                     << "-2";
        QTest::newRow("plain signed decimal stays") << "+1.5"
                                                    << "+1.5";
        QTest::newRow("equals later stays") << "a = b"
                                            << "a = b";
        QTest::newRow("hyphen later stays") << "well - maybe"
                                            << "well - maybe";
        // An existing leading apostrophe, a tab before ordinary text and a full-width equals sign
        // are not treated as formulas.
        QTest::newRow("apostrophe first stays") << "'=x"
                                                << "'=x";
        QTest::newRow("tab then text stays") << "\tplain"
                                             << "\tplain";
        QTest::newRow("full-width equals stays") << "＝1+2"
                                                 << "＝1+2";
    }
    void formulas()
    {
        QFETCH(QString, value);
        QFETCH(QString, field);
        // Every column goes through the same rule: code, recording and speaker names are the
        // researcher's, the rationale is the model's.
        const CodedQuoteRow row{value, value, value, "00:05", value, "accepted", "aiSuggested", value};
        // All five value columns must come out as the same field, while status and source pass
        // through and 00:05 gains its hour as 0:00:05.
        QCOMPARE(CodedQuotesFormatter::csv({row}), CodedQuotesFormatter::headerLine + "\r\n" + field + ',' + field + ','
                                                       + field + ",0:00:05," + field + ",accepted,aiSuggested," + field);
    }

    // One colon is read as minutes and seconds and gets a 0: hour, so 59:59 becomes 0:59:59. Two
    // colons are kept as they are, even with a three-digit hour, and an empty timecode stays
    // empty.
    void timecodesCarryTheirHour_data()
    {
        QTest::addColumn<QString>("timecode");
        QTest::addColumn<QString>("field");
        QTest::newRow("seconds") << "00:05"
                                 << "0:00:05";
        QTest::newRow("last second before the hour") << "59:59"
                                                     << "0:59:59";
        QTest::newRow("past the hour") << "1:02:05"
                                       << "1:02:05";
        QTest::newRow("a hundred hours") << "100:00:00"
                                         << "100:00:00";
        QTest::newRow("empty") << ""
                               << "";
    }
    void timecodesCarryTheirHour()
    {
        QFETCH(QString, timecode);
        QFETCH(QString, field);
        CodedQuoteRow row = rowWithQuote("x");
        row.timecode = timecode;
        QCOMPARE(CodedQuotesFormatter::csv({row}),
                 CodedQuotesFormatter::headerLine + "\r\nFriction,x,Interview 1," + field + ",Ana,accepted,manual,");
    }

    void linesJoinedWithCrLf()
    {
        // This row has an empty speaker and a rationale containing a comma, so that field is
        // quoted. The next row sets an empty rationale, which must match the nullopt one's empty
        // field.
        CodedQuoteRow rationale{"Trust", "ok",       "B",           "1:02:05",
                                "",      "rejected", "aiSuggested", QStringLiteral("Mentions reliance, on others.")};
        CodedQuoteRow emptyRationale = rowWithQuote("x");
        emptyRationale.aiRationale = QString();
        const QString text = CodedQuotesFormatter::csv({rowWithQuote("a\nb"), rationale, emptyRationale});
        QCOMPARE(text, CodedQuotesFormatter::headerLine
                           + "\r\nFriction,\"a\nb\",Interview 1,0:01:01,Ana,accepted,manual,"
                             "\r\nTrust,ok,B,1:02:05,,rejected,aiSuggested,\"Mentions reliance, on others.\""
                             "\r\nFriction,x,Interview 1,0:01:01,Ana,accepted,manual,");
    }

    // Python's csv module is what R and pandas users effectively meet.
    void pythonReadsTheSameRows()
    {
        // The third row puts non-ASCII letters and a comma in the code name, keeps spaces around
        // its quote, leaves speaker and source empty, and has a rationale with quotes and a line
        // break.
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

        // newline='' hands line breaks inside quoted fields to the csv module untranslated, and
        // strict=True makes it raise on malformed quoting. The parsed rows are printed as a JSON
        // array of string arrays.
        const auto result = test::runTool("python3", {"-c",
                                                      "import csv, json, sys\n"
                                                      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                                      "    print(json.dumps(list(csv.reader(f, strict=True))))\n",
                                                      path});
        KAVRIN_REQUIRE_TOOL_OK(result);
        const QJsonArray read = QJsonDocument::fromJson(result.out).array();
        // Expects one record per row plus the header; a CR or LF that escaped its quotes would
        // have split a record.
        QCOMPARE(read.size(), rows.size() + 1);
        // Splitting the header on commas works because no column name contains one.
        QCOMPARE(read.at(0).toVariant().toStringList(), CodedQuotesFormatter::headerLine.split(','));
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const CodedQuoteRow& row = rows[i];
            // Applies the same one-colon rule as timecodesCarryTheirHour, so 100:00:00 is compared
            // unchanged.
            const QString timecode = row.timecode.count(':') == 1 ? "0:" + row.timecode : row.timecode;
            const QStringList expected{
                row.codeName,    row.quoteText, row.recordingName, timecode,
                row.speakerName, row.status,    row.source,        row.aiRationale.value_or(QString())};
            QCOMPARE(read.at(i + 1).toVariant().toStringList(), expected);
        }
    }
};

QTEST_GUILESS_MAIN(CsvTest)
#include "tst_csv.moc"
