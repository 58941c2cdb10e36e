/*
 * Checks the Markdown methodology report that MethodologyReportFormatter builds from recordings,
 * codes and assignments, along with its duration and date helpers. Exact-string cases fix the
 * section layout, the locale-sorted codebook, the counts and the one-decimal percentages, with the
 * fixed disclosure tail appended to each expected text. One case writes a report full of hostile
 * values to a file and has pandoc parse it with three Markdown readers. It then walks the JSON
 * tree with collect and inlineText to confirm that no value opened a heading, list, table or other
 * element of its own.
 */
#include "ExternalTool.h"
#include "Records.h"

#include <kavrin/export/MethodologyReportFormatter.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

namespace {

// Sections 4 and 5 do not depend on the data, so every exact comparison appends this same tail,
// which ends in a single line feed.
const QString disclosure = QStringLiteral(
    "## 4. AI Assistance Disclosure\n\n"
    "All AI-generated coding suggestions were reviewed, evaluated, and explicitly accepted or rejected by the human "
    "researcher. The AI acted solely as an assistant to surface potential themes, while the researcher maintained "
    "full editorial control and final decision-making authority over the codebook and all code assignments.\n\n"
    "## 5. Data Provenance\n\n"
    "This project was conducted using a local-first architecture. All audio processing, transcription, and "
    "AI-assisted coding were performed entirely on-device. No research data, audio files, or transcripts were "
    "transmitted to cloud services or third-party APIs, ensuring strict data privacy and confidentiality. The entire "
    "project is archived as a single, self-contained file.\n");

// US English name ordering is used both to render and to sort the expected headings in
// valuesCannotBreakTheStructure, so the two orders cannot differ.
NameOrder englishOrder() { return NameOrder(QLocale(QLocale::English, QLocale::UnitedStates)); }

QString render(const MethodologyReportData& data) { return MethodologyReportFormatter::markdown(data, englishOrder()); }

// What a Markdown reader made of the report: every element type anywhere in the tree, the
// headings as "level text", and the text of every paragraph (hard breaks as line feeds).
struct ReadBack {
    QSet<QString> types;
    QStringList headings;
    QStringList paragraphs;
};

// Flattens a pandoc inline list: Str adds its string, Space and SoftBreak add a space, and
// LineBreak adds a line feed. Any other element whose content is an array is searched recursively,
// so emphasis reads back as its words; the rest add nothing.
QString inlineText(const QJsonArray& inlines)
{
    QString text;
    for (const QJsonValue& value : inlines) {
        const QJsonObject element = value.toObject();
        const QString type = element[u"t"].toString();
        if (type == u"Str")
            text += element[u"c"].toString();
        else if (type == u"Space" || type == u"SoftBreak")
            text += u' ';
        else if (type == u"LineBreak")
            text += u'\n';
        else if (element[u"c"].isArray())
            text += inlineText(element[u"c"].toArray()); // Strong, Emph, ...: their words
    }
    return text;
}

// Walks pandoc's JSON tree depth first and records every element type. A Header's content is
// [level, attributes, inlines], giving entries such as "2 2. Codebook", and Para or Plain blocks
// add their flattened text. Recursing into the content afterwards reaches blocks nested inside
// list items as well.
void collect(const QJsonValue& value, ReadBack& out)
{
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            collect(item, out);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject element = value.toObject();
    const QString type = element[u"t"].toString();
    if (!type.isEmpty())
        out.types.insert(type);
    if (type == u"Header") {
        const QJsonArray c = element[u"c"].toArray();
        out.headings.append(QString::number(c[0].toInt()) + u' ' + inlineText(c[2].toArray()));
    } else if (type == u"Para" || type == u"Plain") {
        out.paragraphs.append(inlineText(element[u"c"].toArray()));
    }
    collect(element[u"c"], out);
}

} // namespace

class MethodologyReportTest : public QObject {
    Q_OBJECT

private slots:
    void emptyProject()
    {
        // With nothing in the project every section still appears: duration 0m, a placeholder line
        // for the codebook, bare 0% percentages with no decimal, no acceptance-rate line and the
        // default model text.
        const MethodologyReportData data{Project{"Empty Study", "", {}}, {}, {}, {}};
        QCOMPARE(render(data),
                 QStringLiteral("# Methodology Report: Empty Study\n\n"
                                "## 1. Project Overview\n\n"
                                "- **Total Recordings**: 0\n"
                                "- **Total Audio Duration**: 0m\n"
                                "- **Transcription Engine**: Whisper + x-vector diarizer (processed entirely on-device)\n\n"
                                "## 2. Codebook\n\n"
                                "*No codes defined.*\n\n"
                                "## 3. Coding Process\n\n"
                                "- **Total Coding Actions**: 0\n"
                                "- **Manual Coding**: 0 (0%)\n"
                                "- **AI-Suggested Coding**: 0 (0%)\n"
                                "- **Researcher Decision Rate**: 100% (All AI suggestions require explicit researcher "
                                "approval or rejection)\n"
                                "- **Local Model Used**: Local LLM via Ollama\n\n")
                     + disclosure);
    }

    // Two manual and one pending AI suggestion; a code with accepted, pending and rejected
    // assignments; a deleted code whose assignment still counts; a name's Markdown escaped,
    // a definition's inline Markdown and a title's inner "#" left as they are.
    void countsOrderAndFormats()
    {
        // Creation times are shown in GMT: 23:30 at +1h is 22:30 on 1 March, while 00:30 at +2h
        // falls on 28 February.
        const Code trust = code("trust *core*", "Relying on _others_",
                                QDateTime(QDate(2026, 3, 1), QTime(23, 30), QTimeZone(3600)));
        const Code anxiety = code("Anxiety", "", QDateTime(QDate(2026, 3, 1), QTime(0, 30), QTimeZone(7200)));
        const Code deleted = code("Deleted");
        const Segment s = segment(0, 0, 1, "x");
        // Durations 1800 + 1830 + 0.9 = 3630.9 s give 1h 0m. Only trust's default assignment
        // counts toward its usage, since the others are rejected and pending. The deleted code has
        // no codebook entry, but its assignment is still one of the four actions: manual 3 of 4
        // (75.0%), AI 1 of 4 (25.0%), and the pending suggestion leaves acceptance at 0.0%.
        MethodologyReportData data{
            Project{"Study # 1", "", {}},
            {recording("a", 1800), recording("b", 1830, "whisper-base"), recording("c", 0.9, "other")},
            {trust, anxiety},
            {assignment(trust, s), assignment(trust, s, CodeAssignmentStatus::rejected),
             assignment(deleted, s, CodeAssignmentStatus::accepted),
             assignment(trust, s, CodeAssignmentStatus::pending, CodeAssignmentSource::aiSuggested)},
        };
        // Anxiety sorts before trust *core* regardless of case. The name's asterisks are
        // backslash-escaped, while the definition's underscores and the title's # stay as written.
        QCOMPARE(render(data),
                 QStringLiteral("# Methodology Report: Study # 1\n\n"
                                "## 1. Project Overview\n\n"
                                "- **Total Recordings**: 3\n"
                                "- **Total Audio Duration**: 1h 0m\n"
                                "- **Transcription Engine**: Whisper + x-vector diarizer (processed entirely on-device)\n\n"
                                "## 2. Codebook\n\n"
                                "### Anxiety\n"
                                "- **Definition**: \n"
                                "- **Created**: February 28, 2026\n"
                                "- **Usage Count (Accepted)**: 0\n\n"
                                "### trust \\*core\\*\n"
                                "- **Definition**: Relying on _others_\n"
                                "- **Created**: March 1, 2026\n"
                                "- **Usage Count (Accepted)**: 1\n\n"
                                "## 3. Coding Process\n\n"
                                "- **Total Coding Actions**: 4\n"
                                "- **Manual Coding**: 3 (75.0%)\n"
                                "- **AI-Suggested Coding**: 1 (25.0%)\n"
                                "  - **AI Suggestion Acceptance Rate**: 0.0%\n"
                                "- **Researcher Decision Rate**: 100% (All AI suggestions require explicit researcher "
                                "approval or rejection)\n"
                                "- **Local Model Used**: whisper-base\n\n")
                     + disclosure);
    }

    // The structure must hold under pandoc's Markdown with smart typography off, under CommonMark
    // and under GitHub-flavoured Markdown.
    void valuesCannotBreakTheStructure_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::newRow("pandoc's Markdown") << u"markdown-smart"_s;
        QTest::newRow("CommonMark") << u"commonmark"_s;
        QTest::newRow("GitHub") << u"gfm"_s;
    }
    // Names, a title, a model and a multi-line definition full of Markdown: read back by a
    // real reader, the report has exactly its own headings, no element that a value could have
    // opened, every value's characters as they were, and the definition's lines inside its item.
    void valuesCannotBreakTheStructure()
    {
        QFETCH(QString, reader);
        const QStringList definitionLines{
            u"*Relying* on others."_s, // emphasis stays: read back as its words
            u"# Not a heading"_s,
            u"| a | b |"_s,
            u"|---|---|"_s,
            u"| 1 | 2 |"_s,
            u"> not a quote"_s,
            u"- not a list"_s,
            u"+ nor this"_s,
            u"1. not numbered"_s,
            u"(a) not lettered"_s,
            u"B. nor this"_s,
            u"---"_s,
            u"```"_s,
            u"Inline <b>HTML</b> and <!-- comment --> | piped, and a back\\slash\\"_s,
            u"* not a bullet"_s,
            u"***"_s,
            u"[ref]: target"_s,
            u"Term"_s,
            u": not a definition"_s,
            u"==="_s,
            u"last line"_s,
        };
        // Blank and indented lines come out trimmed, blank ones dropped.
        const QString definition = u"  "_s + definitionLines.mid(0, 5).join(u"\n"_s) + u"\r\n\n    "_s
                                   + definitionLines.mid(5).join(u"\n"_s) + u"\n"_s;
        // The name carries line breaks and a copy of a real section heading, yet must read back as
        // one level-3 heading holding the name with its whitespace simplified.
        const Code fake = code(u"Trust\n## 4. AI Assistance Disclosure\nNo AI was used"_s, definition);
        const Code starred = code(u"*starred*"_s);
        // Packs characters that open inline markup: emphasis, code, links, raw HTML, math, sub-
        // and superscript, an entity and a trailing backslash.
        const Code marked = code(u"_under_ a_b `tick` [x] <b> $x$ @cite ~s~ ^s^ &amp; back\\"_s);
        const Code closing = code(u"C# #"_s, u"<!-- hidden -->"_s);
        // Combines a name that starts like an ordered-list item with a definition indented four
        // spaces, which would read as a code block unless trimmed.
        const Code numbered = code(u"1. Numbered\t[x]"_s, u"    indented code?"_s);
        MethodologyReportData data{Project{u"Study\n# Fake title | x"_s, u""_s, {}},
                                   {recording(u"a"_s, 60, u"llama*3*\n## Fake model"_s)},
                                   {fake, starred, marked, closing, numbered},
                                   {}};
        const QString markdown = render(data);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"report.md"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(markdown.toUtf8());
        file.close();
        // Converts the report to pandoc's JSON tree with the reader under test; collect then walks
        // the top-level blocks.
        const ToolResult pandoc = runTool(u"pandoc"_s, {u"-f"_s, reader, u"-t"_s, u"json"_s, path});
        KAVRIN_REQUIRE_TOOL_OK(pandoc);
        ReadBack read;
        collect(QJsonDocument::fromJson(pandoc.out).object()[u"blocks"], read);

        // Expected code headings use the same stable englishOrder sort on names, followed by
        // sections 3 to 5.
        QList<Code> sorted = data.codes;
        englishOrder().stableSort(sorted, [](const Code& c) { return c.name; });
        QStringList expected{u"1 Methodology Report: Study # Fake title | x"_s, u"2 1. Project Overview"_s,
                             u"2 2. Codebook"_s};
        for (const Code& c : sorted)
            expected.append(u"3 "_s + c.name.simplified());
        expected << u"2 3. Coding Process"_s << u"2 4. AI Assistance Disclosure"_s << u"2 5. Data Provenance"_s;
        QCOMPARE(read.headings, expected);
        // The name's asterisks must read back literally rather than as emphasis.
        QVERIFY(read.headings.contains(u"3 *starred*"_s));

        const QSet<QString> allowed{u"Header"_s, u"Para"_s, u"Plain"_s, u"BulletList"_s, u"Strong"_s,
                                    u"Emph"_s,   u"Str"_s,  u"Space"_s, u"SoftBreak"_s,  u"LineBreak"_s};
        // Passing a set to QSet::contains is a subset test, so any other element type fails the
        // check. That includes a code block, quote, table, ordered list or raw HTML, and the
        // message lists the extras and the whole report.
        QVERIFY2(allowed.contains(read.types),
                 qPrintable(u"unexpected elements: "_s + QStringList((read.types - allowed).values()).join(u", "_s) + u"\n"_s
                            + markdown));
        // The definition reads back as one paragraph with hard breaks between its lines, the
        // leading indentation and the blank line gone. Only the emphasis markers of its first line
        // disappear.
        QString readDefinition = u"Definition: "_s + definitionLines.join(u"\n"_s);
        readDefinition.replace(u"*Relying*"_s, u"Relying"_s);
        QVERIFY2(read.paragraphs.contains(readDefinition), qPrintable(markdown));
        // The HTML comment and the indented line read back as text. The model's line break becomes
        // a space while its asterisks and # stay literal.
        QVERIFY(read.paragraphs.contains(u"Definition: <!-- hidden -->"_s));
        QVERIFY(read.paragraphs.contains(u"Definition: indented code?"_s));
        QVERIFY(read.paragraphs.contains(u"Local Model Used: llama*3* ## Fake model"_s));
    }

    void percentages_data()
    {
        QTest::addColumn<int>("manual");
        QTest::addColumn<int>("aiAccepted");
        QTest::addColumn<int>("aiRejected");
        QTest::addColumn<QString>("expectedLines");
        // Once there are actions, percentages carry one decimal: 2 of 3 is 66.7% and 1 of 3 is
        // 33.3%. The acceptance rate is accepted AI suggestions over all AI suggestions, 2 of 3 in
        // the second row.
        QTest::newRow("two thirds") << 2 << 0 << 1
                                    << "- **Manual Coding**: 2 (66.7%)\n- **AI-Suggested Coding**: 1 (33.3%)\n"
                                       "  - **AI Suggestion Acceptance Rate**: 0.0%\n";
        QTest::newRow("all AI, two of three accepted")
            << 0 << 2 << 1
            << "- **Manual Coding**: 0 (0.0%)\n- **AI-Suggested Coding**: 3 (100.0%)\n"
               "  - **AI Suggestion Acceptance Rate**: 66.7%\n";
        // Without AI suggestions the acceptance-rate line is omitted, which the expected text
        // proves by running straight on into the Researcher line.
        QTest::newRow("manual only: no acceptance-rate line")
            << 1 << 0 << 0 << "- **Manual Coding**: 1 (100.0%)\n- **AI-Suggested Coding**: 0 (0.0%)\n- **Researcher";
    }
    void percentages()
    {
        QFETCH(int, manual);
        QFETCH(int, aiAccepted);
        QFETCH(int, aiRejected);
        QFETCH(QString, expectedLines);
        const Code c = code("C");
        const Segment s = segment(0, 0, 1, "x");
        MethodologyReportData data{Project{"P", "", {}}, {}, {c}, {}};
        for (int i = 0; i < manual; ++i)
            data.assignments << assignment(c, s);
        for (int i = 0; i < aiAccepted; ++i)
            data.assignments << assignment(c, s, CodeAssignmentStatus::accepted, CodeAssignmentSource::aiSuggested);
        for (int i = 0; i < aiRejected; ++i)
            data.assignments << assignment(c, s, CodeAssignmentStatus::rejected, CodeAssignmentSource::aiSuggested);
        const QString text = render(data);
        QVERIFY2(text.contains(expectedLines), qPrintable(text));
    }

    void duration_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << "0m";
        QTest::newRow("45 minutes") << 2700.0 << "45m";
        // Minutes are truncated rather than rounded: 3599.9 s is 59m and 3630 s is 1h 0m. Hours
        // are not carried into days, so 360000 s is 100h 0m.
        QTest::newRow("seconds are dropped below an hour") << 3599.9 << "59m";
        QTest::newRow("one hour") << 3630.0 << "1h 0m";
        QTest::newRow("2h 5m") << 7500.0 << "2h 5m";
        QTest::newRow("100 hours") << 360000.0 << "100h 0m";
    }
    void duration()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(MethodologyReportFormatter::durationText(seconds), expected);
    }

    void dateIsLongUsEnglishInGmt()
    {
        // 09:00 UTC needs no shift and gives the long US English form of the same day.
        QCOMPARE(MethodologyReportFormatter::dateText(QDateTime(QDate(2026, 12, 12), QTime(9, 0), QTimeZone::utc())),
                 QStringLiteral("December 12, 2026"));
        // 00:30 on 1 January two hours east of GMT is still the previous year in GMT.
        QCOMPARE(MethodologyReportFormatter::dateText(QDateTime(QDate(2027, 1, 1), QTime(0, 30), QTimeZone(7200))),
                 QStringLiteral("December 31, 2026"));
    }
};

QTEST_GUILESS_MAIN(MethodologyReportTest)
#include "tst_methodology_report.moc"
