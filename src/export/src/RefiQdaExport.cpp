#include "PlainTextLayout.h"
#include "TextScan.h"
#include "ZipWriter.h"

#include <kavrin/export/RefiQdaExport.h>
#include <kavrin/export/TranscriptFormatter.h>

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrin {

namespace {

constexpr auto projectNamespace = "urn:QDA-XML:project:1.0";

// GUIDs for what has no id of its own (the user, a media source, its transcript, a coding, a
// sync point): the owner's UUID with a fixed pattern per role mixed in, marked as a version 8
// (custom) UUID. The same owner and role give the same GUID in every export; different
// owners or roles give different ones, and none equals one of our ids, which are version 4.
// Cheap, as a project has tens of thousands of them.
enum class Role { user, media, transcript, coding, syncStart, syncEnd };

QUuid derivedGuid(const QUuid& owner, Role role)
{
    static const QUuid patterns[] = {
        QUuid("{5f2fbe6d-18bd-4cd3-9248-a6b89c85ee65}"), QUuid("{f1b15a49-2af7-4876-b3e4-031d93f1fd42}"),
        QUuid("{592d18d8-49c8-481a-82cb-1726421575df}"), QUuid("{a3a248a9-24b6-4898-98e8-dbfb9c864dd9}"),
        QUuid("{546967a0-3129-4c6c-9b84-ee989c191f4e}"), QUuid("{b533c6be-b26f-472a-bff8-98e58d4c0dcf}"),
    };
    const QUuid& pattern = patterns[int(role)];
    QUuid id = owner;
    id.data1 ^= pattern.data1;
    id.data2 ^= pattern.data2;
    id.data3 = ushort(((id.data3 ^ pattern.data3) & 0x0FFF) | 0x8000);
    for (int i = 0; i < 8; ++i)
        id.data4[i] ^= pattern.data4[i];
    id.data4[0] = uchar((id.data4[0] & 0x3F) | 0x80);
    return id;
}

// "#RRGGBB"; a malformed colour is exported as the mid grey the program shows for it.
QString exportedColor(const QString& colorHex)
{
    QStringView digits = QStringView(colorHex).trimmed();
    if (digits.startsWith(QLatin1Char('#')))
        digits = digits.sliced(1);
    const bool valid = digits.size() == 6 && std::all_of(digits.begin(), digits.end(), [](QChar c) {
                           return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                                  || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
                       });
    return valid ? QLatin1Char('#') + digits.toString().toUpper() : QStringLiteral("#808080");
}

// Sync point times are whole milliseconds.
qint64 timeStamp(double seconds)
{
    return std::isfinite(seconds) && seconds > 0 ? qint64(std::llround(std::min(seconds, 1e12) * 1000.0)) : 0;
}

// The XML written straight as UTF-8 into one buffer: most of it is GUIDs, numbers and
// times, formatted in place without temporary strings. Characters XML 1.0 cannot carry (most
// controls, lone surrogates, U+FFFE/U+FFFF) are left out; in attributes tabs and line
// breaks are written as references so parsers do not turn them into spaces, and CR is a
// reference everywhere.
class XmlText {
public:
    explicit XmlText(qsizetype reserve) { grow(reserve); }

    void raw(std::string_view text) { put(text); }
    void start(std::string_view name)
    {
        room(name.size() + 1);
        *m_at++ = '<';
        copy(name);
    }
    void endStart() { put(">"); }
    void endEmpty() { put("/>"); }
    void end(std::string_view name)
    {
        room(name.size() + 3);
        copy("</");
        copy(name);
        *m_at++ = '>';
    }

    void attribute(std::string_view name, QStringView value)
    {
        openAttribute(name, 0);
        escape(value, true);
        put("\"");
    }
    void attribute(std::string_view name, std::string_view value)
    {
        openAttribute(name, value.size() + 1);
        copy(value);
        *m_at++ = '"';
    }
    void attribute(std::string_view name, qint64 value)
    {
        openAttribute(name, 21);
        m_at = std::to_chars(m_at, m_at + 20, value).ptr;
        *m_at++ = '"';
    }
    void attribute(std::string_view name, const QUuid& guid)
    {
        // Upper-case and hyphenated, as our ids are written everywhere.
        openAttribute(name, 37);
        hex(guid.data1, 8);
        *m_at++ = '-';
        hex(guid.data2, 4);
        *m_at++ = '-';
        hex(guid.data3, 4);
        *m_at++ = '-';
        hex(quint64(guid.data4[0]) << 8 | guid.data4[1], 4);
        *m_at++ = '-';
        for (int i = 2; i < 8; ++i)
            hex(guid.data4[i], 2);
        *m_at++ = '"';
    }
    // xsd:dateTime in UTC, "2026-12-12T10:00:00Z"; nothing for an invalid time.
    void attribute(std::string_view name, const QDateTime& time)
    {
        if (!time.isValid())
            return;
        using namespace std::chrono;
        const sys_time<milliseconds> instant{milliseconds(time.toMSecsSinceEpoch())};
        const sys_days day = floor<days>(instant);
        const year_month_day date{day};
        const hh_mm_ss clock{floor<seconds>(instant - day)};
        const int year = int(date.year());
        if (year < 0 || year > 9999)
            return;
        openAttribute(name, 21);
        decimal(unsigned(year), 4);
        *m_at++ = '-';
        decimal(unsigned(date.month()), 2);
        *m_at++ = '-';
        decimal(unsigned(date.day()), 2);
        *m_at++ = 'T';
        decimal(unsigned(clock.hours().count()), 2);
        *m_at++ = ':';
        decimal(unsigned(clock.minutes().count()), 2);
        *m_at++ = ':';
        decimal(unsigned(clock.seconds().count()), 2);
        copy("Z\"");
    }

    void textElement(std::string_view name, QStringView text)
    {
        start(name);
        endStart();
        escape(text, false);
        end(name);
    }

    QByteArray take()
    {
        m_buffer.truncate(m_at - m_buffer.data());
        m_at = m_end = nullptr;
        return std::move(m_buffer);
    }

private:
    void grow(qsizetype needed)
    {
        const qsizetype used = m_at ? m_at - m_buffer.data() : 0;
        m_buffer.resize(std::max(used + needed, m_buffer.size() * 2)); // new bytes are not cleared
        m_at = m_buffer.data() + used;
        m_end = m_buffer.data() + m_buffer.size();
    }
    void room(size_t bytes)
    {
        if (m_end - m_at < qsizetype(bytes))
            grow(qsizetype(bytes));
    }
    void copy(std::string_view text)
    {
        std::memcpy(m_at, text.data(), text.size());
        m_at += text.size();
    }
    void put(std::string_view text)
    {
        room(text.size());
        copy(text);
    }
    void openAttribute(std::string_view name, size_t valueBytes)
    {
        room(name.size() + 3 + valueBytes);
        *m_at++ = ' ';
        copy(name);
        copy("=\"");
    }
    void hex(quint64 value, int digits)
    {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            *m_at++ = "0123456789ABCDEF"[(value >> shift) & 0xF];
    }
    void decimal(unsigned value, int digits)
    {
        for (int i = digits - 1; i >= 0; --i) {
            m_at[i] = char('0' + value % 10);
            value /= 10;
        }
        m_at += digits;
    }

    void escape(QStringView text, bool attribute)
    {
        room(size_t(text.size()) * 6); // the longest form of one UTF-16 unit is "&quot;"
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            switch (c) {
            case u'&': copy("&amp;"); break;
            case u'<': copy("&lt;"); break;
            case u'>': copy("&gt;"); break;
            case u'"': copy(attribute ? "&quot;" : "\""); break;
            case u'\t': copy(attribute ? "&#9;" : "\t"); break;
            case u'\n': copy(attribute ? "&#10;" : "\n"); break;
            case u'\r': copy("&#13;"); break;
            default:
                if (c < 0x20 || c == 0xFFFE || c == 0xFFFF || QChar::isLowSurrogate(c))
                    break;
                if (c < 0x80) {
                    *m_at++ = char(c);
                } else if (c < 0x800) {
                    *m_at++ = char(0xC0 | (c >> 6));
                    *m_at++ = char(0x80 | (c & 0x3F));
                } else if (!QChar::isHighSurrogate(c)) {
                    *m_at++ = char(0xE0 | (c >> 12));
                    *m_at++ = char(0x80 | ((c >> 6) & 0x3F));
                    *m_at++ = char(0x80 | (c & 0x3F));
                } else if (i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                    const char32_t point = QChar::surrogateToUcs4(c, text[++i].unicode());
                    *m_at++ = char(0xF0 | (point >> 18));
                    *m_at++ = char(0x80 | ((point >> 12) & 0x3F));
                    *m_at++ = char(0x80 | ((point >> 6) & 0x3F));
                    *m_at++ = char(0x80 | (point & 0x3F));
                }
            }
        }
    }

    QByteArray m_buffer;
    char* m_at = nullptr;
    char* m_end = nullptr;
};

// One recording's transcript as the source text and the place of each segment in it.
struct SourceText {
    const RefiQdaRecording* source = nullptr;
    QByteArray utf8;
    QList<detail::PlainTextSpan> spans; // in code points
    bool withMedia = false;
};

// REFI-QDA counts text positions in characters, meaning Unicode code points, from 0 at the
// start of the plain text and independent of its encoding, the end position being the one
// just after the last character selected. So an emoji counts one, though it is two UTF-16
// units here and four bytes in the UTF-8 file; a flag or a family of several code points
// counts each of them. Spans come in text order.
void toCodePoints(const QString& text, QList<detail::PlainTextSpan>& spans)
{
    // Most transcripts have no character beyond the first plane: then units are characters.
    if (!detail::anyUnit(text, [](char16_t unit) { return char16_t(-int((unit & 0xF800) == 0xD800)); }))
        return;

    qsizetype unit = 0;
    qsizetype point = 0;
    const auto advance = [&](qsizetype to) {
        for (; unit < to; ++unit) {
            // The second half of a surrogate pair belongs to the character the first began.
            if (!(text[unit].isLowSurrogate() && unit > 0 && text[unit - 1].isHighSurrogate()))
                ++point;
        }
        return point;
    };
    for (detail::PlainTextSpan& span : spans) {
        span.lineStart = advance(span.lineStart);
        span.textStart = advance(span.textStart);
        span.textEnd = advance(span.textEnd);
    }
}

// A file in the archive's sources folder, named after its GUID.
QString sourceFile(const QUuid& guid, const QString& extension)
{
    return guid.toString(QUuid::WithoutBraces).toUpper() + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
}

QString mediaExtension(const RefiQdaRecording& source) { return QFileInfo(source.mediaPath).suffix().toLower(); }

} // namespace

RefiQdaExportResult RefiQdaExport::write(const RefiQdaSnapshot& snapshot, const QString& destinationPath,
                                         const NameOrder& order)
{
    RefiQdaExportResult result;
    const QUuid user = derivedGuid(snapshot.projectId, Role::user);

    // The codebook in the order the codebook shows; a repeated id is exported once.
    QList<const Code*> codes;
    QSet<QUuid> codeIds;
    for (const Code& code : snapshot.codes)
        if (!codeIds.contains(code.id)) {
            codeIds.insert(code.id);
            codes.append(&code);
        }
    order.stableSort(codes, [](const Code* code) { return code->name; });

    std::vector<SourceText> texts;
    QSet<QUuid> recordingIds;
    for (const RefiQdaRecording& source : snapshot.recordings) {
        const Recording& recording = source.recording;
        if (recordingIds.contains(recording.id)
            || (recording.status != RecordingStatus::transcribed && source.segments.isEmpty()))
            continue;
        recordingIds.insert(recording.id);
        SourceText text;
        text.source = &source;
        const QString plain = detail::plainTextLayout(source.segments, TranscriptFormatter::speakerNames(source.speakers),
                                                      &text.spans);
        toCodePoints(plain, text.spans);
        text.utf8 = plain.toUtf8();
        if (source.mediaRefused) {
            result.recordingsWithoutMedia.append(recording.displayName);
        } else if (!source.mediaPath.isEmpty()) {
            text.withMedia = QFileInfo(source.mediaPath).isFile();
            if (!text.withMedia)
                result.recordingsWithoutMedia.append(recording.displayName);
        }
        texts.push_back(std::move(text));
    }

    // Accepted assignments of listed codes on exported segments, in the order of the segments
    // in the texts, and in store order on one segment.
    QHash<QUuid, qsizetype> segmentOrdinals;
    for (const SourceText& text : texts) {
        segmentOrdinals.reserve(segmentOrdinals.size() + text.spans.size());
        for (const detail::PlainTextSpan& span : text.spans)
            segmentOrdinals.insert(span.segment->id, segmentOrdinals.size());
    }
    std::vector<std::pair<qsizetype, const CodeAssignment*>> coded;
    for (const CodeAssignment& assignment : snapshot.assignments) {
        if (assignment.status != CodeAssignmentStatus::accepted || !codeIds.contains(assignment.codeId))
            continue;
        const auto ordinal = segmentOrdinals.constFind(assignment.segmentId);
        if (ordinal != segmentOrdinals.cend())
            coded.emplace_back(*ordinal, &assignment);
    }
    std::stable_sort(coded.begin(), coded.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto nextCoded = coded.cbegin();
    qsizetype ordinal = 0;

    qsizetype estimate = 4096 + codes.size() * 256;
    for (const SourceText& text : texts)
        estimate += text.spans.size() * 720;
    XmlText xml(estimate);
    xml.raw("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    xml.start("Project");
    xml.attribute("xmlns", std::string_view(projectNamespace));
    xml.attribute("name", snapshot.projectTitle);
    xml.attribute("origin", std::string_view("Kavrin"));
    xml.attribute("creatingUserGUID", user);
    xml.endStart();

    xml.raw("<Users>");
    xml.start("User");
    xml.attribute("guid", user);
    if (!snapshot.userName.isEmpty())
        xml.attribute("name", snapshot.userName);
    xml.endEmpty();
    xml.raw("</Users>");

    if (!codes.isEmpty()) {
        xml.raw("<CodeBook><Codes>");
        for (const Code* code : std::as_const(codes)) {
            xml.start("Code");
            xml.attribute("guid", code->id);
            xml.attribute("name", code->name);
            xml.attribute("isCodable", std::string_view("true"));
            xml.attribute("color", exportedColor(code->colorHex));
            if (code->definition.isEmpty()) {
                xml.endEmpty();
                continue;
            }
            xml.endStart();
            xml.textElement("Description", code->definition);
            xml.end("Code");
        }
        xml.raw("</Codes></CodeBook>");
    }

    if (!texts.empty())
        xml.raw("<Sources>");
    for (const SourceText& text : texts) {
        const Recording& recording = text.source->recording;
        const QString textPath = QStringLiteral("internal://") + sourceFile(recording.id, QStringLiteral("txt"));
        // A source element's opening tag: its GUID, the recording's name, where its file is.
        const auto openSource = [&](const char* element, const QUuid& guid, const char* pathAttribute, const QString& path) {
            xml.start(element);
            xml.attribute("guid", guid);
            xml.attribute("name", recording.displayName);
            xml.attribute(pathAttribute, path);
            xml.attribute("creatingUser", user);
            xml.attribute("creationDateTime", recording.createdAt);
            xml.endStart();
        };
        openSource("TextSource", recording.id, "plainTextPath", textPath);
        for (const detail::PlainTextSpan& span : text.spans) {
            for (; nextCoded != coded.cend() && nextCoded->first == ordinal; ++nextCoded) {
                const CodeAssignment* assignment = nextCoded->second;
                xml.start("PlainTextSelection");
                xml.attribute("guid", assignment->id);
                xml.attribute("startPosition", span.textStart);
                xml.attribute("endPosition", span.textEnd);
                xml.attribute("creatingUser", user);
                xml.attribute("creationDateTime", assignment->createdAt);
                xml.endStart();
                // Where the code came from an accepted AI suggestion, the model's reason.
                if (assignment->aiRationale && !assignment->aiRationale->isEmpty())
                    xml.textElement("Description", *assignment->aiRationale);
                xml.start("Coding");
                xml.attribute("guid", derivedGuid(assignment->id, Role::coding));
                xml.endStart();
                xml.start("CodeRef");
                xml.attribute("targetGUID", assignment->codeId);
                xml.endEmpty();
                xml.raw("</Coding></PlainTextSelection>");
                ++result.selections;
            }
            ++ordinal;
        }
        xml.end("TextSource");
        ++result.textSources;

        if (!text.withMedia)
            continue;
        // The recording itself, its transcript (the same text file) synchronised at each
        // segment's line start (its start time) and text end (its end time).
        const char* element = recording.sourceKind == SourceKind::video ? "VideoSource" : "AudioSource";
        const QUuid media = derivedGuid(recording.id, Role::media);
        openSource(element, media, "path", QStringLiteral("internal://") + sourceFile(media, mediaExtension(*text.source)));
        openSource("Transcript", derivedGuid(recording.id, Role::transcript), "plainTextPath", textPath);
        for (const detail::PlainTextSpan& span : text.spans) {
            xml.start("SyncPoint");
            xml.attribute("guid", derivedGuid(span.segment->id, Role::syncStart));
            xml.attribute("timeStamp", timeStamp(span.segment->start));
            xml.attribute("position", span.lineStart);
            xml.endEmpty();
            xml.start("SyncPoint");
            xml.attribute("guid", derivedGuid(span.segment->id, Role::syncEnd));
            xml.attribute("timeStamp", timeStamp(span.segment->end));
            xml.attribute("position", span.textEnd);
            xml.endEmpty();
        }
        xml.end("Transcript");
        xml.end(element);
        ++result.mediaSources;
    }
    if (!texts.empty())
        xml.raw("</Sources>");
    xml.end("Project");

    try {
        using Compression = detail::ZipWriter::Compression;
        detail::ZipWriter archive(destinationPath);
        archive.addData(QStringLiteral("project.qde"), xml.take(), Compression::store);
        archive.addDirectory(QStringLiteral("sources"));
        for (SourceText& text : texts) {
            const Recording& recording = text.source->recording;
            archive.addData(QStringLiteral("sources/") + sourceFile(recording.id, QStringLiteral("txt")),
                            std::exchange(text.utf8, {}), Compression::store);
            // Audio and video are compressed already: stored as they are.
            if (text.withMedia)
                archive.addFile(QStringLiteral("sources/")
                                    + sourceFile(derivedGuid(recording.id, Role::media), mediaExtension(*text.source)),
                                text.source->mediaPath, Compression::store);
        }
        archive.close();
    } catch (const detail::ZipError& error) {
        throw RefiQdaExportError(
            QStringLiteral("The REFI-QDA project couldn't be written (%1: %2).").arg(error.step, error.reason));
    }
    return result;
}

} // namespace kavrin
