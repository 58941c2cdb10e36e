// Both CSV exports as LibreOffice Calc reads them: one headless conversion of the two files to
// flat OpenDocument, then every cell's type, value, formula and shown text is checked.

#include "ExternalTool.h"
#include "Records.h"

#include <kavrin/export/CodeQuote.h>
#include <kavrin/export/CodedQuotesFormatter.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

using namespace kavrin;
using namespace kavrin::test;

namespace {

// One spreadsheet cell as readFods collects it. A default Cell is what an empty cell reads as, so
// comparing against Cell{} is how trailing empty cells are found and trimmed.
struct Cell {
    QString type; // office:value-type; empty for an empty cell
    QString formula;
    QString timeValue; // "PT00H00M05S"
    QString text;      // as shown, paragraphs joined by LF

    bool operator==(const Cell&) const = default;
};

using Sheet = QList<QList<Cell>>;

// Collects the shown text of one paragraph. It is called right after a <text:p> start, appends
// character data from any depth and stops at the first end element named p, leaving the reader
// there for the caller to go on from.
QString odfText(QXmlStreamReader& xml)
{
    // Inside <text:p>: text, <text:s text:c="n"/> for runs of spaces, <text:tab/>, <text:line-break/>.
    QString text;
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isCharacters()) {
            text += xml.text();
        } else if (xml.isStartElement()) {
            // name() is the local name, so the text: prefix is not compared. A <text:s/> without
            // text:c reads 0, which qMax turns into one space, while text:c="3" gives three
            // spaces.
            if (xml.name() == u"s")
                text += QString(qMax(1, xml.attributes().value("text:c").toInt()), QLatin1Char(' '));
            else if (xml.name() == u"tab")
                text += QLatin1Char('\t');
            else if (xml.name() == u"line-break")
                text += QLatin1Char('\n');
        } else if (xml.isEndElement() && xml.name() == u"p") {
            break;
        }
    }
    return text;
}

// The first table of a flat OpenDocument spreadsheet, repeated cells and rows expanded.
Sheet readFods(const QString& path, QString& problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("Calc wrote no ") + path;
        return {};
    }
    QXmlStreamReader xml(&file);
    Sheet sheet;
    // Rows can be repeated too. The count is taken at the row's start tag and applied only when
    // its end tag arrives.
    int rowRepeat = 1;
    QList<Cell> row;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"table-row") {
            row.clear();
            rowRepeat = qMax(1, xml.attributes().value("table:number-rows-repeated").toInt());
        } else if (xml.isStartElement() && (xml.name() == u"table-cell" || xml.name() == u"covered-table-cell")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            Cell cell{attributes.value("office:value-type").toString(),
                      attributes.value("table:formula").toString(),
                      attributes.value("office:time-value").toString(),
                      {}};
            // A missing number-columns-repeated attribute reads as 0, hence the floor of one copy.
            const int repeat = qMax(1, attributes.value("table:number-columns-repeated").toInt());
            QStringList paragraphs;
            // Consumes the cell's children and turns each <text:p> into one paragraph through
            // odfText, so a cell with two paragraphs reads as their text joined by one LF.
            while (xml.readNext() != QXmlStreamReader::Invalid && !(xml.isEndElement() && xml.name() == u"table-cell")) {
                if (xml.isStartElement() && xml.name() == u"p")
                    paragraphs << odfText(xml);
            }
            cell.text = paragraphs.join(QLatin1Char('\n'));
            for (int i = 0; i < qMin(repeat, 64); ++i) // a row's tail is one huge repeat of empty cells
                row.append(cell);
        } else if (xml.isEndElement() && xml.name() == u"table-row") {
            // Trimming makes a row end at its last non-empty cell. A row left with nothing is not
            // added, so filler rows after the data vanish and the sheet holds only rows with
            // content.
            while (!row.isEmpty() && row.last() == Cell{})
                row.removeLast();
            if (!row.isEmpty())
                for (int i = 0; i < qMin(rowRepeat, 64); ++i)
                    sheet.append(row);
        } else if (xml.isEndElement() && xml.name() == u"table") {
            // Only the first table is read; any later sheet is ignored.
            break;
        }
    }
    // A truncated or malformed document still returns the rows read so far, but problem is set so
    // the caller fails on it.
    if (xml.hasError())
        problem = QStringLiteral("unreadable %1: %2").arg(path, xml.errorString());
    return sheet;
}

// "PT100H00M05S" -> seconds.
qint64 durationSeconds(const QString& value)
{
    // The fraction is matched but not captured, so seconds are truncated: PT01H01M01.5S gives
    // (1*60+1)*60+1 = 3661. Hours have no upper bound, so 100 hours read fine.
    static const QRegularExpression pattern(QStringLiteral("^PT(\\d+)H(\\d+)M(\\d+)(?:\\.\\d+)?S$"));
    const QRegularExpressionMatch match = pattern.match(value);
    // Any other form gives -1, which no expected time equals.
    if (!match.hasMatch())
        return -1;
    return (match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong()) * 60 + match.captured(3).toLongLong();
}

} // namespace

class CalcReadBackTest : public QObject {
    Q_OBJECT

private slots:
    void bothExportsReadAsWritten()
    {
        const QString soffice = QStandardPaths::findExecutable("soffice");
        if (soffice.isEmpty()) {
            // On CI a missing Calc fails instead of skipping, so the read-back check cannot pass
            // there without having run.
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                QFAIL("LibreOffice Calc is not installed; scripts/install-deps.sh installs it");
            QSKIP("LibreOffice Calc is not installed (scripts/install-deps.sh installs it)");
        }

        // Quote text -> what Calc must show. Formulas come back as text behind an apostrophe;
        // everything else exactly as said.
        const QList<std::pair<QString, QString>> quotes{
            {"=SUM(1,2)", "'=SUM(1,2)"},
            {"=) smiley", "'=) smiley"},
            {"+1+2", "'+1+2"},
            {"@mention them", "'@mention them"},
            {"-- I mean, no", "'-- I mean, no"},
            {" =1+2", "' =1+2"},
            {"\t=1+2", "'\t=1+2"},
            {"-2", "-2"},
            {"He said \"no\", then\nleft", "He said \"no\", then\nleft"},
            {"two\r\nlines", "two\nlines"},
            {"  padded ", "  padded "},
            {"Grüße, naïve 😀 東京", "Grüße, naïve 😀 東京"},
            {"a = b; c - d", "a = b; c - d"},
        };
        // Segment start -> the time Calc must hold, in whole seconds.
        const QList<std::pair<double, qint64>> starts{{5, 5}, {61.5, 61}, {3599.9, 3599}, {3725, 3725}, {360000, 360000}};

        // The names start with = and @, and the recording name holds a comma. This tests the same
        // escaping in the code, speaker and recording columns as in the quote column.
        const Recording interview = recording("Interview, Ana");
        const Speaker ana = speaker("=Ana", interview.id);
        const Code friction = code("@Friction");
        QList<Segment> segments;
        QList<CodeAssignment> assignments;
        // Segment i starts at starts[i % 5] and lasts one second, so the thirteen quotes reuse the
        // five times. Quote 7, "-2", starts at 3599.9 and must read back as 3599 seconds. Every
        // assignment is accepted and has a formula as its rationale, which the audit export must
        // keep as text too.
        for (qsizetype i = 0; i < quotes.size(); ++i) {
            segments << segment(i, starts[i % starts.size()].first, starts[i % starts.size()].first + 1, quotes[i].first,
                                ana.id, false, interview.id);
            assignments << assignment(friction, segments.last(), CodeAssignmentStatus::accepted,
                                      CodeAssignmentSource::aiSuggested, "=HYPERLINK(\"http://example.invalid\",\"click\")");
        }
        const NameOrder order{QLocale(QLocale::English, QLocale::UnitedStates)};
        // Both row lists come from the same assignments, so each CSV row can later be matched to
        // its quote by text.
        const QList<CodedQuoteRow> quoteRows = CodedQuotesFormatter::codeQuoteRows(
            friction.name, codeQuotes(friction.id, assignments, segments, {interview}, {ana}, {}, order));
        const QList<CodedQuoteRow> auditRows = CodedQuotesFormatter::auditTrailRows({friction}, assignments, segments,
                                                                                    {interview}, {ana}, order);

        // The temporary directory holds the two CSVs, the separate Calc profile and the converted
        // files, and everything in it is removed when the test ends.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const auto& [name, rows] : {std::pair{"quotes", quoteRows}, std::pair{"audit", auditRows}}) {
            QFile file(dir.filePath(QLatin1String(name) + ".csv"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The CSV text is written as UTF-8, the encoding the import described below expects.
            file.write(CodedQuotesFormatter::csv(rows).toUtf8());
        }

        // Calc's text import as researchers meet it: comma, double quote, UTF-8, special
        // numbers (times, dates) detected, formulas evaluated. Its own profile, so a running
        // LibreOffice or a parallel test cannot take the conversion over.
        const ToolResult converted = runTool(
            soffice,
            {"-env:UserInstallation=" + QUrl::fromLocalFile(dir.filePath("profile")).toString(), "--headless",
             "--infilter=CSV:44,34,76,1,,1033,false,true,false,false,false,0,true", "--convert-to", "fods", "--outdir",
             dir.filePath("read"), dir.filePath("quotes.csv"), dir.filePath("audit.csv")},
            180000);
        KAVRIN_REQUIRE_TOOL_OK(converted);

        // The conversion writes read/<name>.fods for each input, so the same two names locate the
        // results.
        for (const auto& [name, rows] : {std::pair{"quotes", quoteRows}, std::pair{"audit", auditRows}}) {
            QString problem;
            const Sheet sheet = readFods(dir.filePath(QStringLiteral("read/%1.fods").arg(QLatin1String(name))), problem);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            // One header row plus one row per exported row. This relies on readFods dropping empty
            // rows.
            QCOMPARE(sheet.size(), rows.size() + 1);
            QStringList header;
            for (const Cell& cell : sheet[0])
                header << cell.text;
            QCOMPARE(header.join(','), CodedQuotesFormatter::headerLine);

            for (qsizetype r = 0; r < rows.size(); ++r) {
                const QList<Cell>& cells = sheet[r + 1];
                const CodedQuoteRow& row = rows[r];
                const QString where = QStringLiteral("%1 row %2: ").arg(QLatin1String(name)).arg(r + 1);
                // No cell may carry a formula. Had Calc taken any quote, name or rationale as one,
                // it would appear here in table:formula.
                for (const Cell& cell : cells)
                    QVERIFY2(cell.formula.isEmpty(), qPrintable(where + "formula " + cell.formula));
                // This guards the indexing of columns 0 to 5 below.
                QVERIFY2(cells.size() >= 6, qPrintable(where + QString::number(cells.size()) + " cells"));

                // Rows are matched to their input by the raw quote text, so CSV order does not
                // matter and each row's expected display comes from the table above.
                const auto quote = std::find_if(quotes.begin(), quotes.end(),
                                                [&](const auto& entry) { return entry.first == row.quoteText; });
                QVERIFY2(quote != quotes.end(), qPrintable(where + row.quoteText));
                QCOMPARE(cells[0].text, QStringLiteral("'@Friction"));
                QCOMPARE(cells[1].text, quote->second);
                // "-2" has no formula prefix, and with number detection on it is the one quote
                // Calc turns into a number. Every other quote must stay a string.
                QCOMPARE(cells[1].type, quote->first == "-2" ? QStringLiteral("float") : QStringLiteral("string"));
                // The comma in the recording name must not split the cell.
                QCOMPARE(cells[2].text, QStringLiteral("Interview, Ana"));

                // The time itself, not the text: "00:05" was read as five minutes.
                const qsizetype index = std::distance(quotes.begin(), quote);
                QCOMPARE(cells[3].type, QStringLiteral("time"));
                // This is the segment's start, truncated to whole seconds. A 360000 s start comes
                // back as PT100H00M00S and so as 360000.
                QCOMPARE(durationSeconds(cells[3].timeValue), starts[index % starts.size()].second);

                QCOMPARE(cells[4].text, QStringLiteral("'=Ana"));
                QCOMPARE(cells[5].text, QStringLiteral("accepted"));
                if (QLatin1String(name) == QLatin1String("audit")) {
                    QCOMPARE(cells[6].text, QStringLiteral("aiSuggested"));
                    // value(7) gives an empty Cell when the row is short, turning a missing column
                    // into a failed comparison rather than an out-of-range access.
                    QCOMPARE(cells.value(7).text, QStringLiteral("'=HYPERLINK(\"http://example.invalid\",\"click\")"));
                    QCOMPARE(cells.value(7).type, QStringLiteral("string"));
                } else {
                    QCOMPARE(cells.size(), 6); // empty Source and AI Rationale
                }
            }
        }
    }
};

// Runs the test with a non-GUI application object, which is enough for file, XML and process work.
QTEST_GUILESS_MAIN(CalcReadBackTest)
#include "tst_calc_read_back.moc"
