#pragma once
// Reads a written .docx back: the package through Python's zipfile (a real reader, with CRC
// checks), the paragraphs and runs of word/document.xml through QXmlStreamReader.

#include "ExternalTool.h"

#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace kavrin::test {

struct ReadRun {
    QString text;
    bool bold = false;
    int halfPoints = 0;
    QString color;

    bool operator==(const ReadRun&) const = default;
};

using ReadParagraph = QList<ReadRun>;

inline QString paragraphText(const ReadParagraph& paragraph)
{
    QString text;
    for (const ReadRun& run : paragraph)
        text += run.text;
    return text;
}

// Writes the bytes to `path` and returns one part of the package; `problem` says what failed.
inline QByteArray readPackagePart(const QByteArray& docx, const QString& path, const QString& part, QString& problem)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(docx) != docx.size()) {
        problem = QStringLiteral("cannot write ") + path;
        return {};
    }
    file.close();
    const ToolResult result = runTool("python3", {"-c",
                                                  "import sys, zipfile\n"
                                                  "z = zipfile.ZipFile(sys.argv[1])\n"
                                                  "bad = z.testzip()\n"
                                                  "assert bad is None, 'corrupt member ' + bad\n"
                                                  "sys.stdout.buffer.write(z.read(sys.argv[2]))\n",
                                                  path, part});
    problem = result.problem;
    return result.out;
}

inline QList<ReadParagraph> readParagraphs(const QByteArray& documentXml, QString& problem)
{
    QList<ReadParagraph> paragraphs;
    QXmlStreamReader xml(documentXml);
    ReadRun run;
    bool inRun = false;
    while (!xml.atEnd()) {
        xml.readNext();
        const auto name = xml.name();
        if (xml.isStartElement()) {
            if (name == u"p") {
                paragraphs.append(ReadParagraph());
            } else if (name == u"r") {
                run = {};
                inRun = true;
            } else if (inRun && name == u"b") {
                run.bold = true;
            } else if (inRun && name == u"sz") {
                run.halfPoints = xml.attributes().value("w:val").toInt();
            } else if (inRun && name == u"color") {
                run.color = xml.attributes().value("w:val").toString();
            } else if (inRun && name == u"t") {
                run.text += xml.readElementText();
            } else if (inRun && name == u"tab") {
                run.text += QLatin1Char('\t');
            } else if (inRun && name == u"br") {
                run.text += QChar(0x2028);
            }
        } else if (xml.isEndElement() && name == u"r") {
            inRun = false;
            if (paragraphs.isEmpty()) {
                problem = QStringLiteral("run outside a paragraph");
                return {};
            }
            paragraphs.last().append(run);
        }
    }
    if (xml.hasError())
        problem = QStringLiteral("document.xml is not well-formed: ") + xml.errorString();
    return paragraphs;
}

// The paragraph style id of each paragraph ("Heading1"), empty where none is set.
inline QStringList readParagraphStyles(const QByteArray& documentXml)
{
    QStringList styles;
    QXmlStreamReader xml(documentXml);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"p")
            styles.append(QString());
        else if (xml.isStartElement() && xml.name() == u"pStyle" && !styles.isEmpty())
            styles.last() = xml.attributes().value("w:val").toString();
    }
    return styles;
}

} // namespace kavrin::test
