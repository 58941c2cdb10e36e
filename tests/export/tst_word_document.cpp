/*
 * Checks WordDocumentWriter, which turns a list of styled runs into a .docx package, by unpacking
 * the result with the DocxInspection helpers. Line breaks in run text end paragraphs. Text is
 * escaped, and characters that XML cannot hold are cleaned out. A heading paragraph style marks a
 * paragraph as a first-level heading, backed by a style entry in word/styles.xml. Other checks
 * cover byte-identical output for equal input, the required package parts and a pandoc read of a
 * document.
 */
#include "DocxInspection.h"

#include <kavrin/export/WordDocumentWriter.h>

#include <QTest>

using namespace kavrin;
using namespace kavrin::test;

class WordDocumentTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Each extraction or parsing problem is logged as a warning; the caller sees it only as a
    // paragraph list that fails its comparison.
    QList<ReadParagraph> paragraphsOf(const QList<StyledRun>& runs)
    {
        QString problem;
        const QByteArray xml = readPackagePart(WordDocumentWriter::write(runs), m_dir.filePath("doc.docx"),
                                               "word/document.xml", problem);
        if (!problem.isEmpty())
            qWarning("%s", qPrintable(problem));
        const QList<ReadParagraph> paragraphs = readParagraphs(xml, problem);
        if (!problem.isEmpty())
            qWarning("%s", qPrintable(problem));
        return paragraphs;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void lineBreaksEndParagraphs()
    {
        // Sizes read back doubled: 20 reads as 40, 10 as 20 and 13 as 26.
        const RunStyle title{20, true, {}};
        const RunStyle meta{10, false, "737373"};
        // "Title\n" closes paragraph one, and "one" joins "[00:00] " until "\r\n", which counts as
        // one break. "two" ends at the first "\n", and the second "\n" closes an empty paragraph.
        // Nothing follows it, so there is no fifth paragraph.
        const QList<ReadParagraph> paragraphs = paragraphsOf({
            {"Title\n", title},
            {"[00:00] ", meta},
            {"one\r\ntwo", {13, false, {}}},
            {"\n\n", {}},
        });
        const QList<ReadParagraph> expected{
            {{"Title", true, 40, {}}},
            {{"[00:00] ", false, 20, "737373"}, {"one", false, 26, {}}},
            {{"two", false, 26, {}}},
            {},
        };
        QCOMPARE(paragraphs, expected);
    }

    void textIsEscapedAndCleaned()
    {
        // The tab and U+2028 are ordinary characters here, not paragraph breaks.
        const QString text = QString::fromUtf8("a < b & c > d \"q\" 'ä' 😀\tx\u2028y") + QChar(0x0001) + QChar(0xD800)
                             + QStringLiteral("z");
        const QList<ReadParagraph> paragraphs = paragraphsOf({{text, {}}});
        // A single paragraph shows that neither the tab nor U+2028 split the text, and the markup
        // characters read back as written.
        QCOMPARE(paragraphs.size(), 1);
        // Control characters cannot appear in XML at all; a lone surrogate has no UTF-8 form.
        QCOMPARE(paragraphText(paragraphs[0]), QString::fromUtf8("a < b & c > d \"q\" 'ä' 😀\tx\u2028y?z"));
    }

    // With no runs at all, the body still holds one empty paragraph.
    void emptyInputStillHasAParagraph() { QCOMPARE(paragraphsOf({}).size(), 1); }

    void outputIsDeterministic()
    {
        const QList<StyledRun> runs{{"Same\n", {20, true, {}}}, {"text", {}}};
        // Two writes of the same runs must give byte-identical packages.
        QCOMPARE(WordDocumentWriter::write(runs), WordDocumentWriter::write(runs));
    }

    // A heading run makes its paragraph a first-level heading; the look stays the run's.
    void headingParagraphs()
    {
        const RunStyle heading{20, true, {}, ParagraphStyle::heading1};
        // The heading style on the last run, whose text is only "\n", leaves its empty paragraph
        // unstyled.
        const QByteArray docx = WordDocumentWriter::write({{"Title\n", heading}, {"body\n", {}}, {"\n", heading}});
        QString problem;
        const QByteArray document = readPackagePart(docx, m_dir.filePath("heading.docx"), "word/document.xml", problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // An empty paragraph has nothing to show in an outline and stays plain.
        QCOMPARE(readParagraphStyles(document), (QStringList{"Heading1", "", ""}));
        QCOMPARE(readParagraphs(document, problem).value(0), (ReadParagraph{{"Title", true, 40, {}}}));

        const QByteArray styles = readPackagePart(docx, m_dir.filePath("heading.docx"), "word/styles.xml", problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Walks styles.xml. Each <style> element switches the Heading1 flag on or off, and every
        // element inside the Heading1 style is recorded as name=w:val.
        QXmlStreamReader xml(styles);
        bool inHeading = false;
        QStringList found;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"style")
                inHeading = xml.attributes().value("w:styleId") == u"Heading1";
            else if (inHeading && xml.isStartElement())
                found << xml.name().toString() + "=" + xml.attributes().value("w:val").toString();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // The style must be named "heading 1", be based on Normal, sit at outline level 0 and use
        // the automatic color.
        for (const QString entry : {"name=heading 1", "basedOn=Normal", "outlineLvl=0", "color=auto"})
            QVERIFY2(found.contains(entry), qPrintable(entry + " not in " + found.join(' ')));
    }

    void packageHasTheRequiredParts()
    {
        QString problem;
        const QByteArray types = readPackagePart(WordDocumentWriter::write({{"x", {}}}), m_dir.filePath("parts.docx"),
                                                 "[Content_Types].xml", problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Both content types must be registered: the main document and the styles part.
        QVERIFY(types.contains("wordprocessingml.document.main+xml"));
        QVERIFY(types.contains("wordprocessingml.styles+xml"));
        const QByteArray styles = readPackagePart(WordDocumentWriter::write({{"x", {}}}), m_dir.filePath("parts.docx"),
                                                  "word/styles.xml", problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The styles part must set Inter as the font for ASCII text.
        QVERIFY(styles.contains("w:ascii=\"Inter\""));
    }

    void pandocReadsTheDocument()
    {
        const QString path = m_dir.filePath("pandoc.docx");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(WordDocumentWriter::write({{"Interview & Notes\n", {20, true, {}}},
                                              {"[00:00] ", {10, false, "737373"}},
                                              {"Ana: ", {13, true, {}}},
                                              {"Hello <there>", {13, false, {}}},
                                              {"\n\n", {}}}));
        file.close();
        const ToolResult result = runTool("pandoc", {"--from=docx", "--to=plain", "--wrap=none", path});
        KAVRIN_REQUIRE_TOOL_OK(result);
        const QString text = QString::fromUtf8(result.out);
        QVERIFY2(text.contains("Interview & Notes"), qPrintable(text));
        // "&" and "<there>" must come back as literal text, and the three runs must join into one
        // line.
        QVERIFY2(text.contains("[00:00] Ana: Hello <there>"), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(WordDocumentTest)
#include "tst_word_document.moc"
