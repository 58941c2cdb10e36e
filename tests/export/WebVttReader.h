#pragma once
// A strict WebVTT reader for the tests: the W3C parsing rules for the file, its blocks, cue
// timings and cue text, and an error for everything those rules would silently drop, cut
// or reinterpret (a block without timings, "-->" inside cue text, a bare '&', markup). Our
// files have no header extras, identifiers, settings, notes or tags, so those are errors too.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace kavrin::test {

struct VttCue {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text; // as shown: character references decoded, lines joined by LF

    bool operator==(const VttCue&) const = default;
};

struct VttFile {
    QList<VttCue> cues;
    QStringList errors; // empty for a file that reads exactly as written
};

namespace vtt {

// "hh:mm:ss.ttt" or "mm:ss.ttt"; hours at least two digits, minutes and seconds below 60.
inline std::optional<qint64> timestamp(QStringView text)
{
    const QList<QStringView> parts = text.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    const auto number = [](QStringView digits, int minLength, int maxLength) -> std::optional<qint64> {
        if (digits.size() < minLength || (maxLength > 0 && digits.size() > maxLength))
            return std::nullopt;
        qint64 value = 0;
        for (QChar c : digits) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            value = value * 10 + (c.unicode() - '0');
        }
        return value;
    };
    const QStringView last = parts.last();
    const qsizetype dot = last.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    const auto hours = parts.size() == 3 ? number(parts[0], 2, 0) : std::optional<qint64>(0);
    const auto minutes = number(parts[parts.size() - 2], 2, 2);
    const auto seconds = number(last.first(dot), 2, 2);
    const auto millis = number(last.sliced(dot + 1), 3, 3);
    if (!hours || !minutes || !seconds || !millis || *minutes > 59 || *seconds > 59)
        return std::nullopt;
    return ((*hours * 60 + *minutes) * 60 + *seconds) * 1000 + *millis;
}

// The cue text tokenizer's result as a player shows it; markup and bare ampersands are errors.
inline QString cueText(QStringView text, QStringList& errors)
{
    static const QList<std::pair<QLatin1String, QChar>> references{
        {QLatin1String("&amp;"), QLatin1Char('&')}, {QLatin1String("&lt;"), QLatin1Char('<')},
        {QLatin1String("&gt;"), QLatin1Char('>')},  {QLatin1String("&lrm;"), QChar(0x200E)},
        {QLatin1String("&rlm;"), QChar(0x200F)},    {QLatin1String("&nbsp;"), QChar(0x00A0)},
    };
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('<')) {
            // A tag: the tokenizer consumes it up to '>', and the player shows none of it.
            const qsizetype close = text.indexOf(QLatin1Char('>'), i);
            errors << QStringLiteral("markup in cue text: ")
                          + text.sliced(i, (close < 0 ? text.size() : close + 1) - i).toString();
            if (close < 0)
                break;
            i = close;
        } else if (c == QLatin1Char('&')) {
            bool known = false;
            for (const auto& [name, character] : references) {
                if (text.sliced(i).startsWith(name)) {
                    shown += character;
                    i += name.size() - 1;
                    known = true;
                    break;
                }
            }
            if (!known) {
                errors << QStringLiteral("bare '&' in cue text: ") + text.toString();
                shown += c;
            }
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace vtt

inline VttFile readWebVtt(const QByteArray& bytes)
{
    VttFile file;
    QString input = QString::fromUtf8(bytes);
    if (input.toUtf8() != bytes)
        file.errors << QStringLiteral("not valid UTF-8");
    if (input.startsWith(QChar(0xFEFF)))
        input.remove(0, 1);
    input.replace(QChar(0), QChar(0xFFFD));

    // Lines split at CR LF, CR or LF, as the parser's "collect a line" does.
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == QLatin1Char('\n') || input[i] == QLatin1Char('\r')) {
            lines.append(QStringView(input).sliced(start, i - start));
            if (i + 1 < input.size() && input[i] == QLatin1Char('\r') && input[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (lines.isEmpty() || !lines[0].startsWith(QLatin1String("WEBVTT"))
        || (lines[0].size() > 6 && lines[0][6] != QLatin1Char(' ') && lines[0][6] != QLatin1Char('\t'))) {
        file.errors << QStringLiteral("no WEBVTT signature");
        return file;
    }
    qsizetype at = 1;
    if (lines[0].size() > 6)
        file.errors << QStringLiteral("text after the signature");
    for (; at < lines.size() && !lines[at].isEmpty(); ++at)
        file.errors << QStringLiteral("header line: ") + lines[at].toString();

    qint64 previousStart = -1;
    while (true) {
        while (at < lines.size() && lines[at].isEmpty())
            ++at;
        if (at >= lines.size())
            break;
        // One block: up to a blank line, or up to a later line holding "-->", which the
        // parser takes as the next cue's timings.
        const QStringView timing = lines[at++];
        if (!timing.contains(QLatin1String("-->"))) {
            file.errors << QStringLiteral("block without cue timings (dropped by players): ") + timing.toString();
            while (at < lines.size() && !lines[at].isEmpty() && !lines[at].contains(QLatin1String("-->")))
                ++at;
            continue;
        }
        QStringList textLines;
        for (; at < lines.size() && !lines[at].isEmpty(); ++at) {
            if (lines[at].contains(QLatin1String("-->"))) {
                file.errors << QStringLiteral("\"-->\" in cue text ends the cue: ") + lines[at].toString();
                break;
            }
            textLines << lines[at].toString();
        }
        const QList<QStringView> times = timing.split(QStringView(u" --> "));
        const auto startMs = times.size() == 2 ? vtt::timestamp(times[0]) : std::nullopt;
        const auto endMs = times.size() == 2 ? vtt::timestamp(times[1]) : std::nullopt;
        if (!startMs || !endMs) {
            file.errors << QStringLiteral("malformed cue timings (cue dropped): ") + timing.toString();
            continue;
        }
        if (*endMs < *startMs)
            file.errors << QStringLiteral("cue ends before it starts: ") + timing.toString();
        if (*startMs < previousStart)
            file.errors << QStringLiteral("cue starts before the previous one: ") + timing.toString();
        previousStart = *startMs;
        file.cues.append({*startMs, *endMs, vtt::cueText(textLines.join(QLatin1Char('\n')), file.errors)});
    }
    return file;
}

} // namespace kavrin::test
