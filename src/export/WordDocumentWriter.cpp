/*
 * Builds a minimal Word package in memory from styled text runs. DocumentBuilder turns the runs
 * into the body XML, starting a new paragraph at each line or paragraph break and escaping or
 * dropping characters XML cannot carry; fixed helpers supply the content types, relationships and
 * default styles. zipParts stores those parts, in the order given, as deflated entries of one zip
 * archive, then reads the archive's bytes back. A libzip failure at any step becomes a
 * DocumentWriteError naming that step.
 */
#include <kavrin/export/WordDocumentWriter.h>

#include <zip.h>

#include <memory>

namespace kavrin {

namespace {

constexpr auto xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
constexpr auto wordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// XML 1.0 forbids most control characters even as references; a reader rejects the whole
// package for one stray byte, so they are dropped.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

class DocumentBuilder {
public:
    // The XML starts with the declaration and the opened document and body; finish() must run last
    // to close them.
    DocumentBuilder()
    {
        xml_ += xmlDeclaration;
        xml_ += "<w:document xmlns:w=\"";
        xml_ += wordNamespace;
        xml_ += "\"><w:body>";
    }

    // LF, CR and U+2029 each end the current paragraph, with CR LF counted as one break. So
    // "a\r\nb" closes a paragraph "a" and leaves "b" open for the next run or finish(), and two
    // breaks in a row leave an empty paragraph between them.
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
        if (paragraphOpen_ || paragraphCount_ == 0)
            endParagraph();
        // The section sets a letter-size page (12240 by 15840 twentieths of a point) with one-inch
        // margins and half-inch header and footer distances.
        xml_ += "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
                "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\""
                " w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/></w:sectPr>"
                "</w:body></w:document>";
        return xml_;
    }

private:
    void openParagraph()
    {
        // A paragraph is opened only by the first non-empty piece; a break with no text before it
        // makes endParagraph write the empty form <w:p/>.
        if (!paragraphOpen_) {
            xml_ += "<w:p>";
            paragraphOpen_ = true;
        }
    }

    void endParagraph()
    {
        if (paragraphOpen_)
            xml_ += "</w:p>";
        else
            xml_ += "<w:p/>";
        paragraphOpen_ = false;
        // Both forms are counted, and finish() relies on the count so that a document with no runs
        // still has one paragraph.
        ++paragraphCount_;
    }

    // Writes one w:r carrying the style's properties. Text goes into w:t elements opened only when
    // there is text, while tab and U+2028 become w:tab and w:br siblings, so pending text is
    // flushed and its w:t closed before them.
    void addPiece(QStringView piece, const RunStyle& style)
    {
        if (piece.isEmpty())
            return;
        openParagraph();
        xml_ += "<w:r>";
        appendRunProperties(style);
        bool textOpen = false;
        auto openText = [&] {
            if (!textOpen) {
                xml_ += "<w:t xml:space=\"preserve\">";
                textOpen = true;
            }
        };
        auto closeText = [&] {
            if (textOpen) {
                xml_ += "</w:t>";
                textOpen = false;
            }
        };
        QString escaped;
        const auto flush = [&] {
            if (!escaped.isEmpty()) {
                openText();
                xml_ += escaped.toUtf8();
                escaped.clear();
            }
        };
        for (qsizetype i = 0; i < piece.size(); ++i) {
            const QChar c = piece[i];
            // A valid surrogate pair is copied as it is. A lone surrogate fails this test and is
            // dropped below, together with every character isXmlChar rejects.
            if (c.isHighSurrogate() && i + 1 < piece.size() && piece[i + 1].isLowSurrogate()) {
                escaped += c;
                escaped += piece[++i];
                continue;
            }
            const char16_t u = c.unicode();
            if (u == u'\t' || u == 0x2028) {
                flush();
                closeText();
                xml_ += u == u'\t' ? "<w:tab/>" : "<w:br/>";
                continue;
            }
            if (c.isSurrogate() || !isXmlChar(u))
                continue;
            // In element text only &, < and > need escaping; quotes are left as they are.
            switch (u) {
            case u'&': escaped += QLatin1String("&amp;"); break;
            case u'<': escaped += QLatin1String("&lt;"); break;
            case u'>': escaped += QLatin1String("&gt;"); break;
            default: escaped += c;
            }
        }
        flush();
        closeText();
        xml_ += "</w:r>";
    }

    void appendRunProperties(const RunStyle& style)
    {
        // When the style sets no bold, size or colour, no properties are written and the run keeps
        // the document defaults.
        if (!style.bold && style.pointSize <= 0 && style.colorHex.isEmpty())
            return;
        xml_ += "<w:rPr>"; // children in schema order: b, bCs, color, sz, szCs
        if (style.bold)
            xml_ += "<w:b/><w:bCs/>";
        if (!style.colorHex.isEmpty())
            xml_ += "<w:color w:val=\"" + style.colorHex.toLatin1() + "\"/>";
        if (style.pointSize > 0) {
            // Word sizes are in half-points, so 11 pt is written as 22.
            const QByteArray halfPoints = QByteArray::number(style.pointSize * 2);
            xml_ += "<w:sz w:val=\"" + halfPoints + "\"/><w:szCs w:val=\"" + halfPoints + "\"/>";
        }
        xml_ += "</w:rPr>";
    }

    QByteArray xml_;
    bool paragraphOpen_ = false;
    int paragraphCount_ = 0;
};

QByteArray contentTypesXml()
{
    return QByteArray(xmlDeclaration)
        + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
          "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
          "</Types>";
}

QByteArray packageRelationshipsXml()
{
    return QByteArray(xmlDeclaration)
        + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
          "</Relationships>";
}

QByteArray documentRelationshipsXml()
{
    return QByteArray(xmlDeclaration)
        + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
          "</Relationships>";
}

QByteArray stylesXml()
{
    // The default font and size come from WordDocumentWriter's constants, with the size doubled to
    // half-points in the same way as run sizes.
    const QByteArray font = WordDocumentWriter::fontFamily.toUtf8();
    const QByteArray size = QByteArray::number(WordDocumentWriter::defaultPointSize * 2);
    // Paragraphs without extra spacing, so a line break reads as one line, as in rich text.
    return QByteArray(xmlDeclaration) + "<w:styles xmlns:w=\"" + wordNamespace + "\">"
        + "<w:docDefaults><w:rPrDefault><w:rPr>"
          "<w:rFonts w:ascii=\"" + font + "\" w:hAnsi=\"" + font + "\" w:eastAsia=\"" + font
        + "\" w:cs=\"" + font + "\"/>"
          "<w:sz w:val=\"" + size + "\"/><w:szCs w:val=\"" + size + "\"/>"
          "</w:rPr></w:rPrDefault>"
          "<w:pPrDefault><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault>"
          "</w:docDefaults>"
          "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/></w:style>"
          "</w:styles>";
}

// Uses libzip's message when there is one and a generic reason otherwise, then always throws.
[[noreturn]] void fail(const QString& what, zip_error_t* error)
{
    QString reason = error ? QString::fromUtf8(zip_error_strerror(error)) : QString();
    if (reason.isEmpty())
        reason = QStringLiteral("unknown error");
    throw DocumentWriteError(QStringLiteral("The Word document couldn't be written (%1: %2).").arg(what, reason));
}

struct SourceDeleter {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct ArchiveDeleter {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

QByteArray zipParts(const QList<std::pair<const char*, QByteArray>>& parts)
{
    zip_error_t error;
    zip_error_init(&error);
    // An empty memory source receives the written archive.
    std::unique_ptr<zip_source_t, SourceDeleter> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer)
        fail(QStringLiteral("creating the buffer"), &error);

    // The archive works on the buffer source; keep our reference so the bytes outlive zip_close.
    std::unique_ptr<zip_t, ArchiveDeleter> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive)
        fail(QStringLiteral("opening the package"), &error);
    zip_source_keep(buffer.get());

    // A fixed modification time keeps the output a pure function of its input.
    constexpr time_t packageTime = 315532800; // 1980-01-01, the earliest zip time
    for (const auto& [name, data] : parts) {
        // With 0 as the last argument the source reads each part's QByteArray in place; the parts
        // list keeps those bytes alive until zip_close has written them.
        zip_source_t* source = zip_source_buffer(archive.get(), data.constData(), zip_uint64_t(data.size()), 0);
        if (!source)
            fail(QStringLiteral("adding %1").arg(QLatin1String(name)), zip_get_error(archive.get()));
        const zip_int64_t index = zip_file_add(archive.get(), name, source, ZIP_FL_ENC_UTF_8);
        // When adding fails the archive has not taken the source, so it is freed here before
        // throwing.
        if (index < 0) {
            zip_source_free(source);
            fail(QStringLiteral("adding %1").arg(QLatin1String(name)), zip_get_error(archive.get()));
        }
        // Each entry is deflated and stamped with the fixed time.
        if (zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_DEFLATE, 0) < 0
            || zip_file_set_mtime(archive.get(), zip_uint64_t(index), packageTime, 0) < 0)
            fail(QStringLiteral("adding %1").arg(QLatin1String(name)), zip_get_error(archive.get()));
    }
    // When closing fails the archive is still owned here, and ArchiveDeleter discards it as the
    // exception unwinds.
    if (zip_close(archive.get()) < 0)
        fail(QStringLiteral("compressing the package"), zip_get_error(archive.get()));
    archive.release(); // zip_close freed it

    // The written archive is read back from the buffer: seek to the end for its size, back to the
    // start, then read exactly that many bytes. Any failing step throws after the source is
    // closed.
    zip_source_t* source = buffer.get();
    if (zip_source_open(source) < 0)
        fail(QStringLiteral("reading the package"), zip_source_error(source));
    QByteArray bytes;
    bool ok = zip_source_seek(source, 0, SEEK_END) == 0;
    const zip_int64_t size = ok ? zip_source_tell(source) : -1;
    ok = ok && size >= 0 && zip_source_seek(source, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(qsizetype(size));
        ok = zip_source_read(source, bytes.data(), zip_uint64_t(size)) == size;
    }
    zip_source_close(source);
    if (!ok)
        fail(QStringLiteral("reading the package"), zip_source_error(source));
    return bytes;
}

} // namespace

// All runs go through one builder in order, so a paragraph can span several runs until a break
// ends it.
QByteArray WordDocumentWriter::documentXml(const QList<StyledRun>& runs)
{
    DocumentBuilder builder;
    for (const StyledRun& run : runs)
        builder.addRun(run);
    return builder.finish();
}

// The document and styles parts are reached through the two relationship parts packed beside them.
QByteArray WordDocumentWriter::write(const QList<StyledRun>& runs)
{
    // [Content_Types].xml first, as readers that sniff the package expect.
    return zipParts({
        {"[Content_Types].xml", contentTypesXml()},
        {"_rels/.rels", packageRelationshipsXml()},
        {"word/document.xml", documentXml(runs)},
        {"word/_rels/document.xml.rels", documentRelationshipsXml()},
        {"word/styles.xml", stylesXml()},
    });
}

} // namespace kavrin
