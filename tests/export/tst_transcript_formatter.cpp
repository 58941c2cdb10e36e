/*
 * Checks that TranscriptFormatter turns segments and speakers into plain text, SubRip, WebVTT and
 * Word output. Output follows each segment's order index and adds a speaker prefix only for
 * speakers that are passed in. Expected strings are compared byte for byte. Word output is
 * unpacked with the DocxInspection helpers into paragraphs, runs and paragraph styles. A strict
 * WebVTT reader from the test helpers reads written files back to catch blank lines, markup and
 * arrows that a lenient player would let through. pandoc, ffprobe and ffmpeg are run on files
 * written into the temporary directory, to show that other readers find the same titles, lines and
 * cues.
 */
#include "DocxInspection.h"
#include "Records.h"
#include "WebVttReader.h"

#include <kavrin/export/TranscriptFormatter.h>

#include <QRegularExpression>
#include <QTest>

using namespace kavrin;
using namespace kavrin::test;

class TranscriptFormatterTest : public QObject {
    Q_OBJECT

private:
    // Holds the files written for pandoc, ffmpeg and package reading; initTestCase fails the run
    // if the directory could not be created.
    QTemporaryDir m_dir;
    Speaker m_ana = speaker("Ana");
    Speaker m_ben = speaker("Ben");
    // Both speakers are passed to most formatter calls; a segment naming any other id gets no name
    // prefix.
    QList<Speaker> m_speakers{m_ana, m_ben};
    // Passed out of order; index 1 names a speaker that is not passed, index 3 has none.
    QList<Segment> m_segments{
        segment(2, 3725.4567, 3730, "Second, after an hour", m_ben.id, true),
        segment(0, 0, 2.5, "Hello", m_ana.id),
        segment(1, 59.9996, 61.5, "Who is this?", QUuid::createUuid()),
        segment(3, 360000, 360001.25, "Line one\nline two"),
    };
    // Text as researchers' transcripts hold it: paragraphs, markup characters, "-->".
    QList<Segment> m_hardSegments{
        segment(0, 0, 2, "First paragraph.\n\nSecond, after a blank line.", m_ana.id),
        segment(1, 2, 4.5, "Tom & Jerry: x < y --> z > w"),
        segment(2, 4.5, 7, "\r\nA break first,\r\n\r\nCR LF pairs,\rlone CRs\n \t \nand a spaced line.\n", m_ben.id),
        segment(3, 7, 9, "Grüße, naïve café 😀 — 東京"),
        segment(4, 9, 10, "The end."),
    };
    // Each hard segment's cue text as a subtitle reader shows it.
    QStringList m_hardCueTexts{
        "Ana: First paragraph.\nSecond, after a blank line.",
        "Tom & Jerry: x < y --> z > w",
        "Ben: A break first,\nCR LF pairs,\nlone CRs\nand a spaced line.",
        "Grüße, naïve café 😀 — 東京",
        "The end.",
    };

    // Returns the written file's path, or an empty string if opening fails or the write is short,
    // so callers QVERIFY it before running a tool.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // On a read problem it warns and returns no paragraphs, so the caller's QCOMPARE fails with
    // the warning in the log. When styles is given, they are read from the same document.xml.
    QList<ReadParagraph> docxParagraphs(const QByteArray& docx, QStringList* styles = nullptr)
    {
        QString problem;
        const QByteArray xml = readPackagePart(docx, m_dir.filePath("read.docx"), "word/document.xml", problem);
        // Parsing is skipped once extraction has reported a problem, so the extraction problem is
        // the one logged.
        const QList<ReadParagraph> paragraphs = problem.isEmpty() ? readParagraphs(xml, problem) : QList<ReadParagraph>{};
        if (!problem.isEmpty())
            qWarning("%s", qPrintable(problem));
        if (styles)
            *styles = readParagraphStyles(xml);
        return paragraphs;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void plainText()
    {
        // Lines come in order-index order 0 to 3, not input order. The unknown speaker of index 1
        // and the missing speaker of index 3 both drop the "Name: " prefix, and the last line has
        // no trailing newline.
        QCOMPARE(TranscriptFormatter::plainText(m_segments, m_speakers),
                 QStringLiteral("[00:00] Ana: Hello\n"
                                "[00:59] Who is this?\n"
                                "[1:02:05] Ben: Second, after an hour\n"
                                "[100:00:00] Line one\nline two"));
    }

    void subRip()
    {
        // Cues are numbered from 1 in output order. 3725.4567 s rounds to 457 ms, and 59.9996 s
        // rounds up to a full minute.
        QCOMPARE(TranscriptFormatter::srt(m_segments, m_speakers),
                 QStringLiteral("1\n00:00:00,000 --> 00:00:02,500\nAna: Hello\n\n"
                                "2\n00:01:00,000 --> 00:01:01,500\nWho is this?\n\n"
                                "3\n01:02:05,457 --> 01:02:10,000\nBen: Second, after an hour\n\n"
                                "4\n100:00:00,000 --> 100:00:01,250\nLine one\nline two\n"));
    }

    void webVtt()
    {
        // WebVTT starts with its signature and a blank line and has no cue numbers, and the
        // milliseconds follow a '.' instead of a ','.
        QCOMPARE(TranscriptFormatter::vtt(m_segments, m_speakers),
                 QStringLiteral("WEBVTT\n\n"
                                "00:00:00.000 --> 00:00:02.500\nAna: Hello\n\n"
                                "00:01:00.000 --> 00:01:01.500\nWho is this?\n\n"
                                "01:02:05.457 --> 01:02:10.000\nBen: Second, after an hour\n\n"
                                "100:00:00.000 --> 100:00:01.250\nLine one\nline two\n"));
    }

    // Segments stored with an end before their start (by a version that did not correct the
    // recognizer's times): their cues end where they start.
    void cuesNeverEndBeforeTheyStart()
    {
        // The second segment starts at 25.28 but ends at 5.04.
        const QList<Segment> segments{segment(0, 0, 2.5, "Hello"), segment(1, 25.28, 5.04, "Backwards")};
        // The backwards end is raised to the start, which gives a zero-length cue instead of a
        // negative one.
        QCOMPARE(TranscriptFormatter::srt(segments, {}), QStringLiteral("1\n00:00:00,000 --> 00:00:02,500\nHello\n\n"
                                                                        "2\n00:00:25,280 --> 00:00:25,280\nBackwards\n"));
        QCOMPARE(TranscriptFormatter::vtt(segments, {}), QStringLiteral("WEBVTT\n\n00:00:00.000 --> 00:00:02.500\nHello\n\n"
                                                                        "00:00:25.280 --> 00:00:25.280\nBackwards\n"));
    }

    void equalOrderIndicesKeepInputOrder()
    {
        const QList<Segment> segments{segment(1, 5, 6, "c"), segment(0, 9, 10, "a"), segment(1, 1, 2, "d"),
                                      segment(0, 3, 4, "b")};
        // Sorting uses the order index alone. "a" at 9 s prints before "b" at 3 s because both
        // have index 0 and "a" came first.
        QCOMPARE(TranscriptFormatter::plainText(segments, {}), QStringLiteral("[00:09] a\n[00:03] b\n[00:05] c\n[00:01] d"));
    }

    void emptyTranscript()
    {
        QCOMPARE(TranscriptFormatter::plainText({}, m_speakers), QString());
        QCOMPARE(TranscriptFormatter::srt({}, m_speakers), QString());
        // Of the three text formats only WebVTT has output for no segments: its signature line.
        QCOMPARE(TranscriptFormatter::vtt({}, m_speakers), QStringLiteral("WEBVTT\n"));
        // An empty transcript still writes the title paragraph, bold at size 40.
        const QList<ReadParagraph> expected{{{"Interview", true, 40, {}}}};
        QCOMPARE(docxParagraphs(TranscriptFormatter::docx("Interview", {}, m_speakers)), expected);
    }

    // Title, then per segment its paragraph and an empty one; an edit is marked only here.
    void wordDocumentRunsAndParagraphs()
    {
        QStringList styles;
        const QList<ReadParagraph> paragraphs = docxParagraphs(
            TranscriptFormatter::docx("Interview 3", m_segments, m_speakers), &styles);
        const ReadRun title{"Interview 3", true, 40, {}};
        // Timecode and edit-mark runs are smaller and colored, while the speaker prefix is bold at
        // body size.
        auto meta = [](const QString& text) { return ReadRun{text, false, 20, "737373"}; };
        auto spoken = [](const QString& name) { return ReadRun{name + ": ", true, 26, {}}; };
        auto body = [](const QString& text) { return ReadRun{text, false, 26, {}}; };
        // Each segment paragraph is followed by an empty paragraph. The edit mark appears only on
        // the segment built with true as its last argument.
        const QList<ReadParagraph> expected{
            {title},
            {meta("[00:00] "), spoken("Ana"), body("Hello")},
            {},
            {meta("[00:59] "), body("Who is this?")},
            {},
            {meta("[1:02:05] "), spoken("Ben"), body("Second, after an hour"), meta("  (edited)")},
            {},
            // A line break inside the text ends a paragraph in the document, too.
            {meta("[100:00:00] "), body("Line one")},
            {body("line two")},
            {},
        };
        QCOMPARE(paragraphs, expected);
        // The title is the document's heading, for navigation panes and outlines.
        QStringList expectedStyles(expected.size(), QString());
        // Only the title paragraph gets a style; every other paragraph, empty or not, has none.
        expectedStyles[0] = "Heading1";
        QCOMPARE(styles, expectedStyles);
    }

    void pandocFindsTitleAndEveryLine()
    {
        const QString path = writeFile("transcript.docx", TranscriptFormatter::docx("Interview 3", m_segments, m_speakers));
        QVERIFY(!path.isEmpty());
        // --wrap=none keeps each paragraph on one output line, so whole lines can be matched.
        const ToolResult result = runTool("pandoc", {"--from=docx", "--to=plain", "--wrap=none", path});
        KAVRIN_REQUIRE_TOOL_OK(result);
        const QString text = QString::fromUtf8(result.out);
        // The title must be the very first line of pandoc's plain output.
        QVERIFY2(text.startsWith("Interview 3\n"), qPrintable(text));
        // pandoc's plain writer collapses runs of spaces, so the edit mark reads " (edited)".
        for (const QString line : {"[00:00] Ana: Hello", "[00:59] Who is this?",
                                   "[1:02:05] Ben: Second, after an hour (edited)", "[100:00:00] Line one", "line two"})
            QVERIFY2(text.contains(QLatin1Char('\n') + line + QLatin1Char('\n')), qPrintable(line + " in:\n" + text));

        // As Markdown the title is a first-level heading, and the only heading.
        const ToolResult markdown = runTool("pandoc", {"--from=docx", "--to=markdown", "--wrap=none", path});
        KAVRIN_REQUIRE_TOOL_OK(markdown);
        // Markdown heading lines start with '#', so this filter finds every heading pandoc wrote;
        // the bold title run shows as ** inside it.
        const QStringList headings = QString::fromUtf8(markdown.out).split('\n').filter(QRegularExpression("^#"));
        QCOMPARE(headings, QStringList{"# **Interview 3**"});
    }

    // One segment's cue in both subtitle formats: blank lines inside the text would end the
    // cue, and WebVTT reads '&', '<' and "-->" as markup or timings.
    void cueText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("srtText");
        QTest::addColumn<QString>("vttText");
        QTest::newRow("plain") << "Hello"
                               << "Ana: Hello"
                               << "Ana: Hello";
        QTest::newRow("single line break kept") << "one\ntwo"
                                                << "Ana: one\ntwo"
                                                << "Ana: one\ntwo";
        // Any run of blank lines becomes a single line break.
        QTest::newRow("blank lines collapse") << "one\n\n\ntwo\n\nthree"
                                              << "Ana: one\ntwo\nthree"
                                              << "Ana: one\ntwo\nthree";
        QTest::newRow("CR LF and CR become LF") << "one\r\n\r\ntwo\rthree"
                                                << "Ana: one\ntwo\nthree"
                                                << "Ana: one\ntwo\nthree";
        QTest::newRow("white-space line is blank") << "one\n \t\ntwo"
                                                   << "Ana: one\ntwo"
                                                   << "Ana: one\ntwo";
        // Leading blank lines are removed, but the spaces that start the first text line stay
        // after "Ana: ", which gives three spaces.
        QTest::newRow("leading blank lines") << " \r\n\n  one\ntwo"
                                             << "Ana:   one\ntwo"
                                             << "Ana:   one\ntwo";
        // A trailing break is dropped, so the cue text ends with the last real line.
        QTest::newRow("trailing break") << "one\n"
                                        << "Ana: one"
                                        << "Ana: one";
        // Only WebVTT escapes: '&', '<' and '>' become entities, which also turns "-->" into
        // "--&gt;". SubRip keeps the text as given.
        QTest::newRow("markup characters") << "a & b <i>c</i> --> d"
                                           << "Ana: a & b <i>c</i> --> d"
                                           << "Ana: a &amp; b &lt;i&gt;c&lt;/i&gt; --&gt; d";
        QTest::newRow("spaces inside a line stay") << "  two  spaces  "
                                                   << "Ana:   two  spaces  "
                                                   << "Ana:   two  spaces  ";
    }
    void cueText()
    {
        QFETCH(QString, text);
        QFETCH(QString, srtText);
        QFETCH(QString, vttText);
        const QList<Segment> segments{segment(0, 1, 2, text, m_ana.id)};
        // The name prefix goes before the first line of the cue only.
        QCOMPARE(TranscriptFormatter::srt(segments, m_speakers), "1\n00:00:01,000 --> 00:00:02,000\n" + srtText + "\n");
        QCOMPARE(TranscriptFormatter::vtt(segments, m_speakers), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n" + vttText + "\n");
        // Plain text keeps the text as stored.
        QCOMPARE(TranscriptFormatter::plainText(segments, m_speakers), "[00:01] Ana: " + text);
    }

    void emptyAndBlankTextsGiveEmptyCues()
    {
        // The empty text and the "\n\n" text both reduce to no cue text.
        const QList<Segment> segments{segment(0, 1, 2, ""), segment(1, 2, 3, "\n\n"), segment(2, 3, 4, "x")};
        // An empty cue is its timing line, then an empty text line, then the usual blank
        // separator, which gives three newlines in a row.
        QCOMPARE(TranscriptFormatter::vtt(segments, {}), QStringLiteral("WEBVTT\n\n"
                                                                        "00:00:01.000 --> 00:00:02.000\n\n\n"
                                                                        "00:00:02.000 --> 00:00:03.000\n\n\n"
                                                                        "00:00:03.000 --> 00:00:04.000\nx\n"));
        const VttFile read = readWebVtt(TranscriptFormatter::vtt(segments, {}).toUtf8());
        QVERIFY2(read.errors.isEmpty(), qPrintable(read.errors.join('\n')));
        // The reader gives times in integer milliseconds, so 1 s reads back as 1000.
        QCOMPARE(read.cues, (QList<VttCue>{{1000, 2000, ""}, {2000, 3000, ""}, {3000, 4000, "x"}}));
    }

    // The reader finds what a lenient player would silently drop or cut.
    void strictReaderRejects_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        // The header and timing line are valid, so each row's error comes from its cue text alone.
        const QByteArray cue = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n";
        QTest::newRow("blank line in a cue") << cue + "one\n\ntwo\n"
                                             << "block without cue timings";
        QTest::newRow("arrow in cue text") << cue + "one\na --> b\n"
                                           << "\"-->\" in cue text";
        QTest::newRow("bare ampersand") << cue + "Tom & Jerry\n"
                                        << "bare '&'";
        QTest::newRow("less-than sign") << cue + "x < y\n"
                                        << "markup in cue text";
        QTest::newRow("bad timestamp") << QByteArray("WEBVTT\n\n00:00:01,000 --> 00:00:02.000\nx\n")
                                       << "malformed cue timings";
        // Text on the signature line is reported even though the line starts with WEBVTT.
        QTest::newRow("no signature") << QByteArray("WEBVTT FILE\n") << "text after the signature";
    }
    void strictReaderRejects()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        const VttFile read = readWebVtt(file);
        // The errors are joined, so a row passes if any one reported error contains the expected
        // phrase.
        QVERIFY2(read.errors.join('\n').contains(error), qPrintable(read.errors.join('\n')));
    }

    void hardTextReadsStrictlyAsWritten()
    {
        // m_hardSegments are already in order-index order, so cue i must match segment i.
        const QByteArray bytes = TranscriptFormatter::vtt(m_hardSegments, m_speakers).toUtf8();
        const VttFile read = readWebVtt(bytes);
        QVERIFY2(read.errors.isEmpty(), qPrintable(read.errors.join('\n') + "\nin:\n" + bytes));
        QCOMPARE(read.cues.size(), m_hardSegments.size());
        for (qsizetype i = 0; i < read.cues.size(); ++i) {
            // Expected times are the segment seconds times 1000, rounded to the nearest
            // millisecond; for example 4.5 s becomes 4500.
            QCOMPARE(read.cues[i].startMs, qRound64(m_hardSegments[i].start * 1000));
            QCOMPARE(read.cues[i].endMs, qRound64(m_hardSegments[i].end * 1000));
            // The text is compared after the reader has undone WebVTT escaping, so "Tom & Jerry"
            // matches the raw segment text.
            QCOMPARE(read.cues[i].text, m_hardCueTexts[i]);
        }
    }

    // ffmpeg parses each file as a subtitle stream and writes it back as SubRip: the same
    // cues and times prove it read every cue as we meant it.
    void ffmpegReadsSubtitles_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("hardText");
        QTest::newRow("SubRip") << "transcript.srt" << false;
        QTest::newRow("WebVTT") << "transcript.vtt" << false;
        QTest::newRow("SubRip, hard text") << "hard.srt" << true;
        QTest::newRow("WebVTT, hard text") << "hard.vtt" << true;
    }
    void ffmpegReadsSubtitles()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, hardText);
        // The reference binds to a member, so it stays valid for the whole test function.
        const QList<Segment>& segments = hardText ? m_hardSegments : m_segments;
        const QString text = fileName.endsWith(".srt") ? TranscriptFormatter::srt(segments, m_speakers)
                                                       : TranscriptFormatter::vtt(segments, m_speakers);
        const QString path = writeFile(fileName, text.toUtf8());
        QVERIFY(!path.isEmpty());

        // With -count_packets, ffprobe reads the whole file and counts the packets of each stream.
        // The single CSV line must be "subtitle," plus the segment count.
        const ToolResult probe = runTool("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                                                     "stream=codec_type,nb_read_packets", "-of", "csv=p=0", path});
        KAVRIN_REQUIRE_TOOL_OK(probe);
        QCOMPARE(QString::fromUtf8(probe.out).trimmed(), QStringLiteral("subtitle,%1").arg(segments.size()));

        // The output target "-" sends the converted SubRip to standard output.
        const ToolResult converted = runTool("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "srt", "-"});
        KAVRIN_REQUIRE_TOOL_OK(converted);
        // With -v error only errors reach stderr, so an empty stderr means ffmpeg reported no
        // problem with any cue.
        QVERIFY2(converted.err.isEmpty(), converted.err.constData());
        // ffmpeg writes line breaks inside a cue as CR LF.
        const QString written = QString::fromUtf8(converted.out).replace("\r\n", "\n");
        // ffmpeg's SubRip output ends with one more newline than the formatter's, hence the
        // appended "\n".
        QCOMPARE(written, TranscriptFormatter::srt(segments, m_speakers) + "\n");
    }
};

QTEST_GUILESS_MAIN(TranscriptFormatterTest)
#include "tst_transcript_formatter.moc"
