#include "PlainTextLayout.h"
#include "TextScan.h"

#include <kavrin/export/Timecode.h>
#include <kavrin/export/TranscriptFormatter.h>

#include <algorithm>
#include <vector>

namespace kavrin {

namespace {

// Stable by orderIndex, so equal indices keep the order they were passed in.
std::vector<const Segment*> inOrder(const QList<Segment>& segments)
{
    std::vector<const Segment*> sorted;
    sorted.reserve(size_t(segments.size()));
    for (const Segment& segment : segments)
        sorted.push_back(&segment);
    const auto byOrder = [](const Segment* a, const Segment* b) { return a->orderIndex < b->orderIndex; };
    if (!std::is_sorted(sorted.begin(), sorted.end(), byOrder)) // store order usually is
        std::stable_sort(sorted.begin(), sorted.end(), byOrder);
    return sorted;
}

const QString* speakerName(const Segment& segment, const QHash<QUuid, QString>& names)
{
    if (!segment.speakerId)
        return nullptr;
    const auto found = names.constFind(*segment.speakerId);
    return found == names.cend() ? nullptr : &found.value();
}

void appendLine(QString& out, const Segment& segment, const QHash<QUuid, QString>& names)
{
    if (const QString* name = speakerName(segment, names)) {
        out += *name;
        out += QLatin1String(": ");
    }
    out += segment.text;
}

// Room for the fixed parts of each entry plus the text, so appends rarely reallocate.
qsizetype estimatedSize(const QList<Segment>& segments, qsizetype perSegment)
{
    qsizetype size = 16;
    for (const Segment& segment : segments)
        size += segment.text.size() + perSegment;
    return size;
}

// Cue text for the subtitle formats. A blank line ends a cue in both, so the rest of the
// segment would be lost: line breaks of any kind become one line feed and blank (or
// white-space only) lines are dropped. WebVTT also reads '&' and '<' as markup and a line
// holding "-->" as the next cue's timing, so those become character references there.
enum class CueText { subRip, webVtt };

bool isLineBreak(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }

void appendCueLine(QString& out, QStringView line, CueText format)
{
    if (format == CueText::subRip) {
        out += line;
        return;
    }
    for (const QChar c : line) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
}

void appendCueText(QString& out, const Segment& segment, const QHash<QUuid, QString>& names, CueText format)
{
    const QString* name = speakerName(segment, names);
    const auto plain = [format](QStringView text) {
        return format == CueText::webVtt ? !detail::containsAny<u'\n', u'\r', u'&', u'<', u'>'>(text)
                                         : !detail::containsAny<u'\n', u'\r'>(text);
    };
    // Most segments are one line of ordinary text: written as they are, without a copy.
    if ((!name || plain(*name)) && plain(segment.text) && (name || !QStringView(segment.text).trimmed().isEmpty())) {
        if (name) {
            out += *name;
            out += QLatin1String(": ");
        }
        out += segment.text;
        return;
    }
    // Leading blank lines go, so a label stays on the line of the first words.
    qsizetype contentStart = 0;
    for (qsizetype i = 0; i < segment.text.size() && segment.text[i].isSpace(); ++i) {
        if (isLineBreak(segment.text[i]))
            contentStart = i + 1;
    }
    const QStringView text = QStringView(segment.text).sliced(contentStart);
    QString line;
    if (name) {
        line += *name;
        line += QLatin1String(": ");
    }
    line += text;
    bool firstLine = true;
    qsizetype lineStart = 0;
    while (lineStart <= line.size()) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < line.size() && !isLineBreak(line.at(lineEnd)))
            ++lineEnd;
        const QStringView lineText = QStringView(line).mid(lineStart, lineEnd - lineStart);
        if (!lineText.trimmed().isEmpty()) {
            if (!firstLine)
                out += QLatin1Char('\n');
            firstLine = false;
            appendCueLine(out, lineText, format);
        }
        if (lineEnd + 1 < line.size() && line.at(lineEnd) == QLatin1Char('\r') && line.at(lineEnd + 1) == QLatin1Char('\n'))
            ++lineEnd;
        lineStart = lineEnd + 1;
    }
}

// A cue ending before it starts is read by players as lasting to the end of the file; a
// segment stored so by an older version ends where it starts instead.
void appendCueTimes(QString& out, const Segment& segment, QChar separator)
{
    appendTimecode(out, segment.start, separator);
    out += QLatin1String(" --> ");
    appendTimecode(out, std::max(segment.start, segment.end), separator);
    out += QLatin1Char('\n');
}

} // namespace

QHash<QUuid, QString> TranscriptFormatter::speakerNames(const QList<Speaker>& speakers)
{
    QHash<QUuid, QString> names;
    names.reserve(speakers.size());
    for (const Speaker& speaker : speakers)
        names.insert(speaker.id, speaker.displayName);
    return names;
}

QString TranscriptFormatter::line(const Segment& segment, const QHash<QUuid, QString>& names)
{
    QString out;
    appendLine(out, segment, names);
    return out;
}

QString detail::plainTextLayout(const QList<Segment>& segments, const QHash<QUuid, QString>& names, QList<PlainTextSpan>* spans)
{
    QString out;
    out.reserve(estimatedSize(segments, 48));
    if (spans)
        spans->reserve(segments.size());
    bool first = true;
    for (const Segment* segment : inOrder(segments)) {
        if (!first)
            out += QLatin1Char('\n');
        first = false;
        const qsizetype lineStart = out.size();
        out += QLatin1Char('[');
        appendShortTimecode(out, segment->start);
        out += QLatin1String("] ");
        appendLine(out, *segment, names);
        if (spans)
            spans->append({segment, lineStart, out.size() - segment->text.size(), out.size()});
    }
    return out;
}

QString TranscriptFormatter::plainText(const QList<Segment>& segments, const QList<Speaker>& speakers)
{
    return detail::plainTextLayout(segments, speakerNames(speakers), nullptr);
}

QString TranscriptFormatter::srt(const QList<Segment>& segments, const QList<Speaker>& speakers)
{
    const QHash<QUuid, QString> names = speakerNames(speakers);
    QString out;
    out.reserve(estimatedSize(segments, 80));
    qsizetype number = 0;
    QString numberText; // reused, so cue numbers allocate nothing
    for (const Segment* segment : inOrder(segments)) {
        out += numberText.setNum(++number);
        out += QLatin1Char('\n');
        appendCueTimes(out, *segment, QLatin1Char(','));
        appendCueText(out, *segment, names, CueText::subRip);
        out += QLatin1String("\n\n");
    }
    // The joined lines end with the blank line's own (empty) entry: drop its line feed.
    if (!out.isEmpty())
        out.chop(1);
    return out;
}

QString TranscriptFormatter::vtt(const QList<Segment>& segments, const QList<Speaker>& speakers)
{
    const QHash<QUuid, QString> names = speakerNames(speakers);
    QString out;
    out.reserve(estimatedSize(segments, 72));
    out += QLatin1String("WEBVTT\n");
    for (const Segment* segment : inOrder(segments)) {
        out += QLatin1Char('\n');
        appendCueTimes(out, *segment, QLatin1Char('.'));
        appendCueText(out, *segment, names, CueText::webVtt);
        out += QLatin1Char('\n');
    }
    return out;
}

QByteArray TranscriptFormatter::docx(const QString& recordingTitle, const QList<Segment>& segments,
                                     const QList<Speaker>& speakers)
{
    const QHash<QUuid, QString> names = speakerNames(speakers);
    QList<StyledRun> runs;
    runs.reserve(1 + segments.size() * 5);
    runs.append({recordingTitle + QLatin1Char('\n'), titleStyle});
    for (const Segment* segment : inOrder(segments)) {
        QString meta = QStringLiteral("[");
        appendShortTimecode(meta, segment->start);
        meta += QLatin1String("] ");
        runs.append({meta, metaStyle});
        if (const QString* name = speakerName(*segment, names))
            runs.append({*name + QLatin1String(": "), speakerStyle});
        runs.append({segment->text, bodyStyle});
        if (segment->edited)
            runs.append({QStringLiteral("  (edited)"), metaStyle});
        runs.append({QStringLiteral("\n\n"), RunStyle{}});
    }
    return WordDocumentWriter::write(runs);
}

} // namespace kavrin
