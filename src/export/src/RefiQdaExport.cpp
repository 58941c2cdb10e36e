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

// GUIDs for what has no id of its own (the user, a media file, a transcript, a coding, a sync
// point, a media selection): the owner's UUID with a fixed pattern per role mixed in, marked as a version 8
// (custom) UUID. The same owner and role give the same GUID in every export; different
// owners or roles give different ones, and none equals one of our ids, which are version 4.
// Cheap, as a project has tens of thousands of them.
enum class Role { user, media, transcript, coding, syncStart, syncEnd, mediaSelection, mediaCoding };

QUuid derivedGuid(const QUuid& owner, Role role)
{
    static const QUuid patterns[] = {
        QUuid("{5f2fbe6d-18bd-4cd3-9248-a6b89c85ee65}"), QUuid("{f1b15a49-2af7-4876-b3e4-031d93f1fd42}"),
        QUuid("{592d18d8-49c8-481a-82cb-1726421575df}"), QUuid("{a3a248a9-24b6-4898-98e8-dbfb9c864dd9}"),
        QUuid("{546967a0-3129-4c6c-9b84-ee989c191f4e}"), QUuid("{b533c6be-b26f-472a-bff8-98e58d4c0dcf}"),
        QUuid("{0d7c3e92-6b1f-4a55-a3c8-5e2f91b7d460}"), QUuid("{c84f1a27-93de-4b06-8e71-2a6d0f5c39b8}"),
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

// Sync point times and media selections are whole milliseconds.
qint64 wholeMilliseconds(double seconds)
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

// One exported recording: its transcript as the source text, the place of each segment in
// it, and its media file, packed or linked.
struct SourceText {
    const RefiQdaRecording* source = nullptr;
    QByteArray utf8;
    QList<detail::PlainTextSpan> spans; // in code points
    enum class Media { none, packed, linked } media = Media::none;
};

// CR LF and a lone CR become LF, so a tool that translates line ends on import shifts no
// position; the spans move with the text, and each segment's text reads as its own text
// with the same change.
void toLineFeeds(QString& text, QList<detail::PlainTextSpan>& spans)
{
    if (!detail::containsAny<u'\r'>(text))
        return;
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    const auto copyTo = [&](qsizetype to) {
        for (; from < to; ++from) {
            const QChar c = text[from];
            if (c != u'\r')
                out.append(c);
            else if (from + 1 >= to || text[from + 1] != u'\n') // a pair never spans two parts
                out.append(u'\n');
        }
        return out.size();
    };
    for (detail::PlainTextSpan& span : spans) {
        span.lineStart = copyTo(span.lineStart);
        span.textStart = copyTo(span.textStart);
        span.textEnd = copyTo(span.textEnd);
    }
    copyTo(text.size());
    text = std::move(out);
}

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

// Each code's exported name: importers merge or refuse two codes of one name (compared
// ignoring case), so a repeated name gets " (2)", " (3)" … in codebook order.
QHash<QUuid, QString> distinctNames(const QList<const Code*>& codes)
{
    QHash<QUuid, QString> names;
    QSet<QString> taken;
    for (const Code* code : codes)
        taken.insert(code->name.toCaseFolded());
    QSet<QString> given;
    for (const Code* code : codes) {
        QString name = code->name;
        if (given.contains(name.toCaseFolded())) {
            for (int n = 2;; ++n) {
                name = QStringLiteral("%1 (%2)").arg(code->name).arg(n);
                if (!taken.contains(name.toCaseFolded()) && !given.contains(name.toCaseFolded()))
                    break;
            }
        }
        given.insert(name.toCaseFolded());
        names.insert(code->id, name);
    }
    return names;
}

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
    const QHash<QUuid, QString> codeNames = distinctNames(codes);

    std::vector<SourceText> texts;
    QSet<QUuid> recordingIds;
    for (const RefiQdaRecording& source : snapshot.recordings) {
        const Recording& recording = source.recording;
        if (recordingIds.contains(recording.id))
            continue;
        recordingIds.insert(recording.id);
        if (recording.status != RecordingStatus::transcribed && source.segments.isEmpty()) {
            result.recordingsNotTranscribed.append(recording.displayName);
            continue;
        }
        SourceText text;
        text.source = &source;
        QString plain = detail::plainTextLayout(source.segments, TranscriptFormatter::speakerNames(source.speakers),
                                                &text.spans);
        toLineFeeds(plain, text.spans);
        toCodePoints(plain, text.spans);
        text.utf8 = plain.toUtf8();
        if (source.mediaRefused) {
            result.recordingsWithoutMedia.append(recording.displayName);
        } else if (!source.mediaPath.isEmpty()) {
            const QFileInfo media(source.mediaPath);
            if (!media.isFile()) {
                result.recordingsWithoutMedia.append(recording.displayName);
            } else if (media.size() > internalFileLimit) {
                text.media = SourceText::Media::linked;
                result.recordingsWithLinkedMedia.append(recording.displayName);
            } else {
                text.media = SourceText::Media::packed;
            }
        }
        texts.push_back(std::move(text));
    }

    // Accepted assignments of listed codes on exported segments, in the order of the segments
    // in the texts, and in store order on one segment; one code on one segment is one coding.
    QHash<QUuid, qsizetype> segmentOrdinals;
    for (const SourceText& text : texts) {
        segmentOrdinals.reserve(segmentOrdinals.size() + text.spans.size());
        for (const detail::PlainTextSpan& span : text.spans)
            segmentOrdinals.insert(span.segment->id, segmentOrdinals.size());
    }
    std::vector<std::pair<qsizetype, const CodeAssignment*>> coded;
    for (const CodeAssignment& assignment : snapshot.assignments) {
        if (!codeIds.contains(assignment.codeId))
            continue;
        const auto ordinal = segmentOrdinals.constFind(assignment.segmentId);
        if (ordinal == segmentOrdinals.cend())
            continue;
        if (assignment.status == CodeAssignmentStatus::rejected)
            ++result.rejectedSuggestions;
        else if (assignment.status == CodeAssignmentStatus::pending)
            ++result.pendingSuggestions;
        else if (assignment.status == CodeAssignmentStatus::accepted)
            coded.emplace_back(*ordinal, &assignment);
    }
    std::stable_sort(coded.begin(), coded.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // A code stored twice on one segment is one coding: the first is kept. One segment's
    // codings are few and next to each other.
    std::vector<std::pair<qsizetype, const CodeAssignment*>> distinct;
    distinct.reserve(coded.size());
    for (const auto& entry : coded) {
        bool repeated = false;
        for (auto kept = distinct.crbegin(); !repeated && kept != distinct.crend() && kept->first == entry.first; ++kept)
            repeated = kept->second->codeId == entry.second->codeId;
        if (!repeated)
            distinct.push_back(entry);
    }
    coded = std::move(distinct);

    qsizetype estimate = 4096 + codes.size() * 256 + qsizetype(coded.size()) * 900;
    for (const SourceText& text : texts)
        estimate += text.spans.size() * 200;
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
    xml.attribute("name", snapshot.userName.trimmed().isEmpty() ? QStringLiteral("Researcher") : snapshot.userName.trimmed());
    xml.endEmpty();
    xml.raw("</Users>");

    if (!codes.isEmpty()) {
        xml.raw("<CodeBook><Codes>");
        for (const Code* code : std::as_const(codes)) {
            xml.start("Code");
            xml.attribute("guid", code->id);
            xml.attribute("name", codeNames.value(code->id));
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

    // The creator and time every selection and coding carries.
    const auto created = [&](const CodeAssignment& assignment) {
        xml.attribute("creatingUser", user);
        xml.attribute("creationDateTime", assignment.createdAt);
    };
    // A selection's body: the AI rationale where the code came from an accepted suggestion,
    // then its one coding.
    const auto codingOf = [&](const CodeAssignment& assignment, Role role) {
        xml.endStart();
        if (assignment.aiRationale && !assignment.aiRationale->isEmpty())
            xml.textElement("Description", *assignment.aiRationale);
        xml.start("Coding");
        xml.attribute("guid", derivedGuid(assignment.id, role));
        created(assignment);
        xml.endStart();
        xml.start("CodeRef");
        xml.attribute("targetGUID", assignment.codeId);
        xml.endEmpty();
        xml.raw("</Coding>");
    };

    auto nextCoded = coded.cbegin();
    qsizetype firstOrdinal = 0;
    if (!texts.empty())
        xml.raw("<Sources>");
    for (const SourceText& text : texts) {
        const Recording& recording = text.source->recording;
        const QString textPath = QStringLiteral("internal://") + sourceFile(recording.id, QStringLiteral("txt"));
        // This recording's codings, in text order; one without text to select is left out.
        const auto begin = nextCoded;
        while (nextCoded != coded.cend() && nextCoded->first < firstOrdinal + text.spans.size())
            ++nextCoded;
        std::vector<std::pair<const detail::PlainTextSpan*, const CodeAssignment*>> codings;
        codings.reserve(size_t(nextCoded - begin));
        for (auto it = begin; it != nextCoded; ++it) {
            const detail::PlainTextSpan& span = text.spans[it->first - firstOrdinal];
            if (span.textStart == span.textEnd)
                ++result.emptySelections;
            else
                codings.emplace_back(&span, it->second);
        }
        firstOrdinal += text.spans.size();
        result.selections += qsizetype(codings.size());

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

        if (text.media == SourceText::Media::none) {
            openSource("TextSource", recording.id, "plainTextPath", textPath);
            for (const auto& [span, assignment] : codings) {
                xml.start("PlainTextSelection");
                xml.attribute("guid", assignment->id);
                xml.attribute("startPosition", span->textStart);
                xml.attribute("endPosition", span->textEnd);
                created(*assignment);
                codingOf(*assignment, Role::coding);
                xml.raw("</PlainTextSelection>");
            }
            xml.end("TextSource");
            ++result.textSources;
            continue;
        }

        // The recording itself with its transcript, synchronised at each segment's text start
        // (its start time) and text end (its end time). Times never run backwards, though
        // segments may overlap or be stored out of time order: a point takes the time of the
        // one before it when its own is earlier.
        const bool video = recording.sourceKind == SourceKind::video;
        const char* element = video ? "VideoSource" : "AudioSource";
        const QString mediaPath = text.media == SourceText::Media::packed
                                      ? QStringLiteral("internal://")
                                            + sourceFile(derivedGuid(recording.id, Role::media), mediaExtension(*text.source))
                                      : QStringLiteral("absolute://") + QFileInfo(text.source->mediaPath).absoluteFilePath();
        openSource(element, recording.id, "path", mediaPath);
        openSource("Transcript", derivedGuid(recording.id, Role::transcript), "plainTextPath", textPath);
        qint64 latest = 0;
        for (const detail::PlainTextSpan& span : text.spans) {
            const qint64 start = latest = std::max(latest, wholeMilliseconds(span.segment->start));
            const qint64 end = latest = std::max(latest, wholeMilliseconds(span.segment->end));
            xml.start("SyncPoint");
            xml.attribute("guid", derivedGuid(span.segment->id, Role::syncStart));
            xml.attribute("timeStamp", start);
            xml.attribute("position", span.textStart);
            xml.endEmpty();
            xml.start("SyncPoint");
            xml.attribute("guid", derivedGuid(span.segment->id, Role::syncEnd));
            xml.attribute("timeStamp", end);
            xml.attribute("position", span.textEnd);
            xml.endEmpty();
        }
        for (const auto& [span, assignment] : codings) {
            xml.start("TranscriptSelection");
            xml.attribute("guid", assignment->id);
            xml.attribute("fromSyncPoint", derivedGuid(span->segment->id, Role::syncStart));
            xml.attribute("toSyncPoint", derivedGuid(span->segment->id, Role::syncEnd));
            created(*assignment);
            codingOf(*assignment, Role::coding);
            xml.raw("</TranscriptSelection>");
        }
        xml.end("Transcript");
        // The same codings by time, for tools that code the media itself: the segment's own
        // start and end.
        const char* selection = video ? "VideoSelection" : "AudioSelection";
        for (const auto& [span, assignment] : codings) {
            const qint64 start = wholeMilliseconds(span->segment->start);
            xml.start(selection);
            xml.attribute("guid", derivedGuid(assignment->id, Role::mediaSelection));
            xml.attribute("begin", start);
            xml.attribute("end", std::max(start, wholeMilliseconds(span->segment->end)));
            created(*assignment);
            codingOf(*assignment, Role::mediaCoding);
            xml.end(selection);
        }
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
            if (text.media == SourceText::Media::packed)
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
