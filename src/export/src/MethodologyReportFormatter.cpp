#include <kavrin/export/MethodologyReportFormatter.h>

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace kavrin {

namespace {

QString oneDecimalPercent(double value) { return QString::asprintf("%.1f", value) + QLatin1Char('%'); }

// A name, the title or the model: one line of literal text in a heading or after a list
// item's label. Line breaks would end the heading or item, so every run of white space
// becomes one space; characters that would turn into emphasis, code, links, HTML, maths,
// citations, entities or a heading's closing marks get a backslash. Underscores inside a
// word and a "#" before more text are plain in every reader and stay as typed.
QString lineValue(const QString& text)
{
    const QString line = text.simplified();
    qsizetype closingMarks = line.size(); // where a trailing run of "#" and spaces starts
    while (closingMarks > 0 && (line[closingMarks - 1] == u'#' || line[closingMarks - 1] == u' '))
        --closingMarks;
    QString out;
    out.reserve(line.size() + 8);
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        const bool wordBefore = i > 0 && line[i - 1].isLetterOrNumber();
        const bool wordAfter = i + 1 < line.size() && line[i + 1].isLetterOrNumber();
        bool escape = false;
        switch (c.unicode()) {
        case u'\\':
        case u'`':
        case u'*':
        case u'[':
        case u']':
        case u'<':
        case u'~':
        case u'^':
        case u'$': escape = true; break;
        case u'_': escape = !(wordBefore && wordAfter); break;
        case u'@': escape = !wordBefore; break;
        case u'&': escape = wordAfter || (i + 1 < line.size() && line[i + 1] == u'#'); break;
        case u'#': escape = i >= closingMarks; break;
        default: break;
        }
        if (escape)
            out.append(u'\\');
        out.append(c);
    }
    return out;
}

// Whether the line is only `mark` repeated, spaces allowed: a rule or a heading underline.
bool isRuleOf(QStringView line, QChar mark)
{
    return std::all_of(line.begin(), line.end(), [mark](QChar c) { return c == mark || c == u' ' || c == u'\t'; });
}

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// One line of a definition. Its emphasis and other inline Markdown stay the researcher's,
// but nothing may open a block or raw markup: "|" (tables), "<" (HTML) and a backslash
// before a letter (TeX) get a backslash wherever they stand, and so does whatever would start a
// heading, quote, list, rule, fence, heading underline, definition list or link definition
// at the start of a line after the first.
QString definitionLine(QStringView line, bool startsLine)
{
    static const QRegularExpression listMarker(QStringLiteral("^([0-9]+|[A-Za-z]|[ivxlcdmIVXLCDM]+)([.)])(\\s|$)"));
    QString out;
    out.reserve(line.size() + 8);
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // A backslash before a letter starts a TeX command in some readers; a final one
        // would swallow the line break.
        const bool command = c == u'\\' && (i + 1 == line.size() || isAsciiLetter(line[i + 1]));
        if (c == u'|' || c == u'<' || command)
            out.append(u'\\');
        out.append(c);
    }
    if (!startsLine || out.isEmpty())
        return out;
    const QChar first = out.front();
    const bool markerThenSpace = out.size() == 1 || out[1] == u' ' || out[1] == u'\t';
    const bool opensBlock = QStringLiteral("#>:([").contains(first)
                            || (QStringLiteral("-+*").contains(first) && (markerThenSpace || isRuleOf(out, first)))
                            || ((first == u'=' || first == u'_') && isRuleOf(out, first))
                            || out.startsWith(QStringLiteral("```")) || out.startsWith(QStringLiteral("~~~"));
    if (opensBlock)
        return u'\\' + out;
    if (const QRegularExpressionMatch m = listMarker.match(out); m.hasMatch())
        out.insert(m.capturedStart(2), u'\\');
    return out;
}

// A definition stays inside its list item: its lines, trimmed and without the empty ones,
// continue the item indented, each ending in a hard line break but the last.
QString definitionValue(const QString& definition)
{
    static const QRegularExpression lineBreak(QStringLiteral("\\R")); // any of Unicode's line breaks
    QStringList lines;
    for (const QString& line : definition.split(lineBreak)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(definitionLine(trimmed, !lines.isEmpty()));
    }
    return lines.join(QStringLiteral("\\\n  "));
}

} // namespace

QString MethodologyReportFormatter::durationText(double totalSeconds)
{
    const double clamped = totalSeconds > 0 ? std::min(totalSeconds, 1e15) : 0.0; // NaN too
    const auto whole = static_cast<qint64>(std::trunc(clamped));
    const qint64 minutes = whole % 3600 / 60;
    if (whole < 3600)
        return QString::number(minutes) + QLatin1Char('m');
    return QString::number(whole / 3600) + QLatin1String("h ") + QString::number(minutes) + QLatin1Char('m');
}

QString MethodologyReportFormatter::percentageText(qint64 count, qint64 total)
{
    if (total < 1)
        return QStringLiteral("0%");
    return oneDecimalPercent(double(count) / double(total) * 100.0);
}

QString MethodologyReportFormatter::dateText(const QDateTime& instant)
{
    const QDate date = instant.toTimeZone(QTimeZone::utc()).date();
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.monthName(date.month(), QLocale::LongFormat) + QLatin1Char(' ') + QString::number(date.day())
           + QLatin1String(", ") + QString::number(date.year());
}

QString MethodologyReportFormatter::markdown(const MethodologyReportData& data, const NameOrder& order)
{
    double totalDuration = 0;
    std::optional<QString> localModel;
    for (const Recording& recording : data.recordings) {
        totalDuration += recording.durationSeconds;
        if (!localModel && recording.model)
            localModel = recording.model;
    }

    QHash<QUuid, qint64> usage;
    qint64 manual = 0;
    qint64 aiSuggested = 0;
    qint64 aiAccepted = 0;
    for (const CodeAssignment& assignment : data.assignments) {
        const bool accepted = assignment.status == CodeAssignmentStatus::accepted;
        if (accepted)
            ++usage[assignment.codeId];
        if (assignment.source == CodeAssignmentSource::manual) {
            ++manual;
        } else {
            ++aiSuggested;
            if (accepted)
                ++aiAccepted;
        }
    }
    const auto total = qint64(data.assignments.size());

    QList<Code> codes = data.codes;
    order.stableSort(codes, [](const Code& code) { return code.name; });

    QStringList lines;
    lines << QStringLiteral("# Methodology Report: ") + lineValue(data.project.title) << QString()
          << QStringLiteral("## 1. Project Overview") << QString()
          << QStringLiteral("- **Total Recordings**: ") + QString::number(data.recordings.size())
          << QStringLiteral("- **Total Audio Duration**: ") + durationText(totalDuration)
          << QStringLiteral("- **Transcription Engine**: ") + engineNames + QStringLiteral(" (processed entirely on-device)")
          << QString() << QStringLiteral("## 2. Codebook") << QString();
    for (const Code& code : codes) {
        lines << QStringLiteral("### ") + lineValue(code.name)
              << QStringLiteral("- **Definition**: ") + definitionValue(code.definition)
              << QStringLiteral("- **Created**: ") + dateText(code.createdAt)
              << QStringLiteral("- **Usage Count (Accepted)**: ") + QString::number(usage.value(code.id)) << QString();
    }
    if (codes.isEmpty())
        lines << QStringLiteral("*No codes defined.*") << QString();
    lines << QStringLiteral("## 3. Coding Process") << QString()
          << QStringLiteral("- **Total Coding Actions**: ") + QString::number(total)
          << QStringLiteral("- **Manual Coding**: ") + QString::number(manual) + QStringLiteral(" (")
                 + percentageText(manual, total) + QLatin1Char(')')
          << QStringLiteral("- **AI-Suggested Coding**: ") + QString::number(aiSuggested) + QStringLiteral(" (")
                 + percentageText(aiSuggested, total) + QLatin1Char(')');
    if (aiSuggested > 0)
        lines << QStringLiteral("  - **AI Suggestion Acceptance Rate**: ")
                     + oneDecimalPercent(double(aiAccepted) / double(aiSuggested) * 100.0);
    lines << QStringLiteral("- **Researcher Decision Rate**: 100% (All AI suggestions require explicit researcher "
                            "approval or rejection)")
          << QStringLiteral("- **Local Model Used**: ") + lineValue(localModel.value_or(fallbackModelName)) << QString()
          << QStringLiteral("## 4. AI Assistance Disclosure") << QString()
          << QStringLiteral(
                 "All AI-generated coding suggestions were reviewed, evaluated, and explicitly accepted or rejected "
                 "by the human researcher. The AI acted solely as an assistant to surface potential themes, while "
                 "the researcher maintained full editorial control and final decision-making authority over the "
                 "codebook and all code assignments.")
          << QString() << QStringLiteral("## 5. Data Provenance") << QString()
          << QStringLiteral(
                 "This project was conducted using a local-first architecture. All audio processing, transcription, "
                 "and AI-assisted coding were performed entirely on-device. No research data, audio files, or "
                 "transcripts were transmitted to cloud services or third-party APIs, ensuring strict data privacy "
                 "and confidentiality. The entire project is archived as a single, self-contained file.")
          << QString();
    return lines.join(QLatin1Char('\n'));
}

} // namespace kavrin
