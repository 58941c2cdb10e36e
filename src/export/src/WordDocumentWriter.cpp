#include "ZipWriter.h"

#include <kavrin/export/WordDocumentWriter.h>

namespace kavrin {

namespace {

constexpr auto xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
constexpr auto wordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

class DocumentBuilder {
public:
    explicit DocumentBuilder(const QList<StyledRun>& runs)
    {
        // Markup per run is about 100 bytes; reserving once avoids repeated regrowth of MBs.
        qsizetype estimate = 1024;
        for (const StyledRun& run : runs)
            estimate += run.text.size() * 3 / 2 + 120;
        m_xml.reserve(estimate);
        m_xml += xmlDeclaration;
        m_xml += "<w:document xmlns:w=\"";
        m_xml += wordNamespace;
        m_xml += "\"><w:body>";
    }

    void addRun(const StyledRun& run)
    {
        const QString& text = run.text;
        qsizetype pieceStart = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2029)) {
                addPiece(QStringView(text).mid(pieceStart, i - pieceStart), run.style);
                if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                    ++i;
                endParagraph();
                pieceStart = i + 1;
            }
        }
        addPiece(QStringView(text).mid(pieceStart), run.style);
    }

    QByteArray finish()
    {
        // Text after the last line break still forms a paragraph; a body needs at least one.
        if (m_paragraphOpen || m_paragraphCount == 0)
            endParagraph();
        m_xml += "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
                 "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\""
                 " w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/></w:sectPr>"
                 "</w:body></w:document>";
        return m_xml;
    }

private:
    void openParagraph(ParagraphStyle style)
    {
        if (m_paragraphOpen)
            return;
        m_xml += "<w:p>";
        if (style == ParagraphStyle::heading1)
            m_xml += "<w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>";
        m_paragraphOpen = true;
    }

    void endParagraph()
    {
        if (m_paragraphOpen)
            m_xml += "</w:p>";
        else
            m_xml += "<w:p/>";
        m_paragraphOpen = false;
        ++m_paragraphCount;
    }

    void addPiece(QStringView piece, const RunStyle& style)
    {
        if (piece.isEmpty())
            return;
        openParagraph(style.paragraph);
        m_xml += "<w:r>";
        appendRunProperties(style);

        // Escaping works on the UTF-8 bytes, copying the plain stretches between specials.
        const QByteArray utf8 = piece.toUtf8();
        const char* bytes = utf8.constData();
        const qsizetype size = utf8.size();
        bool textOpen = false;
        qsizetype plainStart = 0;
        const auto appendText = [&](const char* text, qsizetype length) {
            if (length <= 0)
                return;
            if (!textOpen)
                m_xml += "<w:t xml:space=\"preserve\">";
            textOpen = true;
            m_xml.append(text, length);
        };
        const auto appendElement = [&](const char* element) {
            if (textOpen)
                m_xml += "</w:t>";
            textOpen = false;
            m_xml += element;
        };
        for (qsizetype i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            const auto next = [&](qsizetype k) { return i + k < size ? static_cast<unsigned char>(bytes[i + k]) : 0; };
            const bool special = byte == '&' || byte == '<' || byte == '>' || byte < 0x20
                                 || (byte == 0xE2 && next(1) == 0x80 && next(2) == 0xA8)                       // U+2028
                                 || (byte == 0xEF && next(1) == 0xBF && (next(2) == 0xBE || next(2) == 0xBF)); // U+FFFE/F
            if (!special)
                continue;
            appendText(bytes + plainStart, i - plainStart);
            switch (byte) {
            case '&': appendText("&amp;", 5); break;
            case '<': appendText("&lt;", 4); break;
            case '>': appendText("&gt;", 4); break;
            case '\t': appendElement("<w:tab/>"); break;
            case 0xE2:
                appendElement("<w:br/>");
                i += 2;
                break;
            case 0xEF: i += 2; break;
            default: break; // other controls: not allowed in XML 1.0
            }
            plainStart = i + 1;
        }
        appendText(bytes + plainStart, size - plainStart);
        if (textOpen)
            m_xml += "</w:t>";
        m_xml += "</w:r>";
    }

    void appendRunProperties(const RunStyle& style)
    {
        if (!style.bold && style.pointSize <= 0 && style.colorHex.isEmpty())
            return;
        m_xml += "<w:rPr>"; // children in schema order: b, bCs, color, sz, szCs
        if (style.bold)
            m_xml += "<w:b/><w:bCs/>";
        if (!style.colorHex.isEmpty())
            m_xml += "<w:color w:val=\"" + style.colorHex.toLatin1() + "\"/>";
        if (style.pointSize > 0) {
            const QByteArray halfPoints = QByteArray::number(style.pointSize * 2);
            m_xml += "<w:sz w:val=\"" + halfPoints + "\"/><w:szCs w:val=\"" + halfPoints + "\"/>";
        }
        m_xml += "</w:rPr>";
    }

    QByteArray m_xml;
    bool m_paragraphOpen = false;
    int m_paragraphCount = 0;
};

QByteArray contentTypesXml()
{
    return QByteArray(xmlDeclaration)
           + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/word/document.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
             "<Override PartName=\"/word/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
             "</Types>";
}

QByteArray packageRelationshipsXml()
{
    return QByteArray(xmlDeclaration)
           + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
             "Target=\"word/document.xml\"/>"
             "</Relationships>";
}

QByteArray documentRelationshipsXml()
{
    return QByteArray(xmlDeclaration)
           + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
             "Target=\"styles.xml\"/>"
             "</Relationships>";
}

QByteArray stylesXml()
{
    const QByteArray font = WordDocumentWriter::fontFamily.toUtf8();
    const QByteArray size = QByteArray::number(WordDocumentWriter::defaultPointSize * 2);
    // Paragraphs without extra spacing, so a line break reads as one line, as in rich text.
    return QByteArray(xmlDeclaration) + "<w:styles xmlns:w=\"" + wordNamespace + "\">"
           + "<w:docDefaults><w:rPrDefault><w:rPr>"
             "<w:rFonts w:ascii=\""
           + font + "\" w:hAnsi=\"" + font + "\" w:eastAsia=\"" + font + "\" w:cs=\"" + font
           + "\"/>"
             "<w:sz w:val=\""
           + size + "\"/><w:szCs w:val=\"" + size
           + "\"/>"
             "</w:rPr></w:rPrDefault>"
             "<w:pPrDefault><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault>"
             "</w:docDefaults>"
             "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
             "w:val=\"Normal\"/><w:qFormat/></w:style>"
             // Outline level 0 puts it in navigation panes; every look is set here, so readers
             // with their own heading defaults (colour, font, spacing) show the runs as written.
             "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
             "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
             "<w:pPr><w:keepNext/><w:spacing w:before=\"0\" w:after=\"0\"/><w:outlineLvl w:val=\"0\"/></w:pPr>"
             "<w:rPr><w:rFonts w:ascii=\""
           + font + "\" w:hAnsi=\"" + font + "\" w:eastAsia=\"" + font + "\" w:cs=\"" + font
           + "\"/>"
             "<w:color w:val=\"auto\"/></w:rPr></w:style>"
             "</w:styles>";
}

} // namespace

QByteArray WordDocumentWriter::documentXml(const QList<StyledRun>& runs)
{
    DocumentBuilder builder(runs);
    for (const StyledRun& run : runs)
        builder.addRun(run);
    return builder.finish();
}

QByteArray WordDocumentWriter::write(const QList<StyledRun>& runs)
{
    try {
        detail::ZipWriter package;
        // [Content_Types].xml first, as readers that sniff the package expect.
        const std::pair<QString, QByteArray> parts[] = {
            {QStringLiteral("[Content_Types].xml"), contentTypesXml()},
            {QStringLiteral("_rels/.rels"), packageRelationshipsXml()},
            {QStringLiteral("word/document.xml"), documentXml(runs)},
            {QStringLiteral("word/_rels/document.xml.rels"), documentRelationshipsXml()},
            {QStringLiteral("word/styles.xml"), stylesXml()},
        };
        for (const auto& [name, data] : parts)
            package.addData(name, data, detail::ZipWriter::Compression::deflate);
        return package.close();
    } catch (const detail::ZipError& error) {
        throw DocumentWriteError(
            QStringLiteral("The Word document couldn't be written (%1: %2).").arg(error.step, error.reason));
    }
}

} // namespace kavrin
