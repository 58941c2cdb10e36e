#include "DocxInspection.h"
#include "Records.h"

#include <kavrin/export/TranscriptFormatter.h>

#include <QTest>

using namespace kavrin;
using namespace kavrin::test;

class TranscriptFormatterTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    Speaker ana_ = speaker("Ana");
    Speaker ben_ = speaker("Ben");
    QList<Speaker> speakers_{ana_, ben_};
    // Passed out of order; index 1 names a speaker that is not passed, index 3 has none.
    QList<Segment> segments_{
        segment(2, 3725.4567, 3730, "Second, after an hour", ben_.id, true),
        segment(0, 0, 2.5, "Hello", ana_.id),
        segment(1, 59.9996, 61.5, "Who is this?", QUuid::createUuid()),
        segment(3, 360000, 360001.25, "Line one\nline two"),
    };

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    QList<ReadParagraph> docxParagraphs(const QByteArray& docx)
    {
        QString problem;
        const QByteArray xml = readPackagePart(docx, dir_.filePath("read.docx"), "word/document.xml", problem);
        const QList<ReadParagraph> paragraphs = problem.isEmpty() ? readParagraphs(xml, problem) : QList<ReadParagraph>{};
        if (!problem.isEmpty())
            qWarning("%s", qPrintable(problem));
        return paragraphs;
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void plainText()
    {
        QCOMPARE(TranscriptFormatter::plainText(segments_, speakers_),
                 QStringLiteral("[00:00] Ana: Hello\n"
                                "[00:59] Who is this?\n"
                                "[1:02:05] Ben: Second, after an hour\n"
                                "[100:00:00] Line one\nline two"));
    }

    void subRip()
    {
        QCOMPARE(TranscriptFormatter::srt(segments_, speakers_),
                 QStringLiteral("1\n00:00:00,000 --> 00:00:02,500\nAna: Hello\n\n"
                                "2\n00:01:00,000 --> 00:01:01,500\nWho is this?\n\n"
                                "3\n01:02:05,457 --> 01:02:10,000\nBen: Second, after an hour\n\n"
                                "4\n100:00:00,000 --> 100:00:01,250\nLine one\nline two\n"));
    }

    void webVtt()
    {
        QCOMPARE(TranscriptFormatter::vtt(segments_, speakers_),
                 QStringLiteral("WEBVTT\n\n"
                                "00:00:00.000 --> 00:00:02.500\nAna: Hello\n\n"
                                "00:01:00.000 --> 00:01:01.500\nWho is this?\n\n"
                                "01:02:05.457 --> 01:02:10.000\nBen: Second, after an hour\n\n"
                                "100:00:00.000 --> 100:00:01.250\nLine one\nline two\n"));
    }

    void equalOrderIndicesKeepInputOrder()
    {
        const QList<Segment> segments{segment(1, 5, 6, "c"), segment(0, 9, 10, "a"), segment(1, 1, 2, "d"),
                                      segment(0, 3, 4, "b")};
        QCOMPARE(TranscriptFormatter::plainText(segments, {}), QStringLiteral("[00:09] a\n[00:03] b\n[00:05] c\n[00:01] d"));
    }

    void emptyTranscript()
    {
        QCOMPARE(TranscriptFormatter::plainText({}, speakers_), QString());
        QCOMPARE(TranscriptFormatter::srt({}, speakers_), QString());
        QCOMPARE(TranscriptFormatter::vtt({}, speakers_), QStringLiteral("WEBVTT\n"));
        const QList<ReadParagraph> expected{{{"Interview", true, 40, {}}}};
        QCOMPARE(docxParagraphs(TranscriptFormatter::docx("Interview", {}, speakers_)), expected);
    }

    // Title, then per segment its paragraph and an empty one; an edit is marked only here.
    void wordDocumentRunsAndParagraphs()
    {
        const QList<ReadParagraph> paragraphs = docxParagraphs(TranscriptFormatter::docx("Interview 3", segments_, speakers_));
        const ReadRun title{"Interview 3", true, 40, {}};
        auto meta = [](const QString& text) { return ReadRun{text, false, 20, "737373"}; };
        auto spoken = [](const QString& name) { return ReadRun{name + ": ", true, 26, {}}; };
        auto body = [](const QString& text) { return ReadRun{text, false, 26, {}}; };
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
    }

    void pandocFindsTitleAndEveryLine()
    {
        const QString path = writeFile("transcript.docx", TranscriptFormatter::docx("Interview 3", segments_, speakers_));
        QVERIFY(!path.isEmpty());
        const ToolResult result = runTool("pandoc", {"--from=docx", "--to=plain", "--wrap=none", path});
        KAVRIN_REQUIRE_TOOL_OK(result);
        const QString text = QString::fromUtf8(result.out);
        QVERIFY2(text.startsWith("Interview 3\n"), qPrintable(text));
        // pandoc's plain writer collapses runs of spaces, so the edit mark reads " (edited)".
        for (const QString line : {"[00:00] Ana: Hello", "[00:59] Who is this?",
                                   "[1:02:05] Ben: Second, after an hour (edited)", "[100:00:00] Line one", "line two"})
            QVERIFY2(text.contains(QLatin1Char('\n') + line + QLatin1Char('\n')), qPrintable(line + " in:\n" + text));
    }

    // ffmpeg parses each file as a subtitle stream and writes it back as SubRip: the same
    // cues and times prove it read every cue as we meant it.
    void ffmpegReadsSubtitles_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("SubRip") << "transcript.srt";
        QTest::newRow("WebVTT") << "transcript.vtt";
    }
    void ffmpegReadsSubtitles()
    {
        QFETCH(QString, fileName);
        const QString text = fileName.endsWith(".srt") ? TranscriptFormatter::srt(segments_, speakers_)
                                                       : TranscriptFormatter::vtt(segments_, speakers_);
        const QString path = writeFile(fileName, text.toUtf8());
        QVERIFY(!path.isEmpty());

        const ToolResult probe = runTool("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                                                     "stream=codec_type,nb_read_packets", "-of", "csv=p=0", path});
        KAVRIN_REQUIRE_TOOL_OK(probe);
        QCOMPARE(QString::fromUtf8(probe.out).trimmed(), QStringLiteral("subtitle,4"));

        const ToolResult converted = runTool("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "srt", "-"});
        KAVRIN_REQUIRE_TOOL_OK(converted);
        QVERIFY2(converted.err.isEmpty(), converted.err.constData());
        // ffmpeg writes line breaks inside a cue as CR LF.
        const QString written = QString::fromUtf8(converted.out).replace("\r\n", "\n");
        QCOMPARE(written, TranscriptFormatter::srt(segments_, speakers_) + "\n");
    }
};

QTEST_GUILESS_MAIN(TranscriptFormatterTest)
#include "TranscriptFormatterTest.moc"
