#include "ProjectLookup.h"

#include <kavrin/export/CodedQuotesFormatter.h>
#include <kavrin/export/Timecode.h>

#include <QRegularExpression>

#include <algorithm>

namespace kavrin {

namespace {

// A field a spreadsheet would evaluate as a formula. Calc evaluates a leading '=' (also after
// leading spaces when its import trims them); Excel and other spreadsheets also start
// formulas with '+', '-' and '@', and may drop leading tabs and line breaks first. A plain
// number such as "-2" is read as that number, not evaluated, and stays as it is.
bool isFormula(const QString& field)
{
    qsizetype first = 0;
    while (first < field.size()
           && (field[first] == QLatin1Char(' ') || field[first] == QLatin1Char('\t') || field[first] == QLatin1Char('\r')
               || field[first] == QLatin1Char('\n')))
        ++first;
    if (first == field.size())
        return false;
    const QChar lead = field[first];
    if (lead == QLatin1Char('=') || lead == QLatin1Char('@'))
        return true;
    if (lead != QLatin1Char('+') && lead != QLatin1Char('-'))
        return false;
    static const QRegularExpression plainNumber(
        QRegularExpression::anchoredPattern(QStringLiteral("[+-][0-9]+(\\.[0-9]+)?")));
    return !plainNumber.match(field).hasMatch();
}

void appendField(QString& out, const QString& field)
{
    // A formula gets a leading apostrophe, the usual mark for "text, not a formula": spreadsheets
    // keep the field as text (Calc shows the apostrophe) and every other character stays.
    const bool formula = isFormula(field);
    const auto special = [](QChar c) {
        return c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
    };
    if (std::none_of(field.cbegin(), field.cend(), special)) {
        if (formula)
            out += QLatin1Char('\'');
        out += field;
        return;
    }
    out += QLatin1Char('"');
    if (formula)
        out += QLatin1Char('\'');
    qsizetype from = 0;
    for (qsizetype quote = field.indexOf(QLatin1Char('"')); quote >= 0; quote = field.indexOf(QLatin1Char('"'), from)) {
        out += QStringView(field).mid(from, quote + 1 - from); // up to and including the quote
        out += QLatin1Char('"');
        from = quote + 1;
    }
    out += QStringView(field).mid(from);
    out += QLatin1Char('"');
}

// Spreadsheets read "mm:ss" as hours and minutes, so a quote at 00:05 would sit at five
// minutes: times under an hour get their hour, "0:00:05", which reads as what it is.
void appendTimecodeField(QString& out, const QString& timecode)
{
    if (timecode.count(QLatin1Char(':')) == 1)
        out += QLatin1String("0:");
    appendField(out, timecode);
}

} // namespace

QString CodedQuotesFormatter::csv(const QList<CodedQuoteRow>& rows)
{
    QString out = headerLine;
    for (const CodedQuoteRow& row : rows) {
        out += QLatin1String("\r\n");
        for (const QString* field : {&row.codeName, &row.quoteText, &row.recordingName}) {
            appendField(out, *field);
            out += QLatin1Char(',');
        }
        appendTimecodeField(out, row.timecode);
        out += QLatin1Char(',');
        for (const QString* field : {&row.speakerName, &row.status, &row.source}) {
            appendField(out, *field);
            out += QLatin1Char(',');
        }
        if (row.aiRationale)
            appendField(out, *row.aiRationale);
    }
    return out;
}

// ---- Row builders

QList<CodedQuoteRow> CodedQuotesFormatter::codeQuoteRows(const QString& codeName, const QList<CodeQuote>& quotes)
{
    QList<CodedQuoteRow> rows;
    rows.reserve(quotes.size());
    for (const CodeQuote& quote : quotes)
        rows.append({codeName, quote.text, quote.recordingName, quote.timecode, quote.speakerName,
                     rawValue(CodeAssignmentStatus::accepted), QString(), std::nullopt});
    return rows;
}

QString CodedQuotesFormatter::codeQuotesSuggestedName(const QString& codeName)
{
    return codeName + QStringLiteral(" Quotes");
}

namespace {

// Code names first; only rows whose code names are exactly equal go on to the recording
// name, so names differing in letter case alone stay in store order. That rule is not a
// strict weak ordering when case variants interleave, so it is applied in two steps that
// stay well defined: a stable sort by code name, then, within each run of equal code names,
// each group of exactly equal names is ordered by recording name in the places it holds.
void sortAuditTrail(QList<CodedQuoteRow>& rows, const NameOrder& order)
{
    order.stableSort(rows, [](const CodedQuoteRow& row) { return row.codeName; });
    qsizetype runStart = 0;
    while (runStart < rows.size()) {
        qsizetype runEnd = runStart + 1;
        while (runEnd < rows.size() && order.compare(rows[runStart].codeName, rows[runEnd].codeName) == 0)
            ++runEnd;
        // Places of each exact spelling in the run, in order of first appearance.
        QList<QString> spellings;
        QHash<QString, QList<qsizetype>> places;
        for (qsizetype i = runStart; i < runEnd; ++i) {
            auto& list = places[rows[i].codeName];
            if (list.isEmpty())
                spellings.append(rows[i].codeName);
            list.append(i);
        }
        for (const QString& spelling : spellings) {
            const QList<qsizetype>& at = places[spelling];
            if (at.size() < 2)
                continue;
            QList<CodedQuoteRow> group;
            group.reserve(at.size());
            for (qsizetype place : at)
                group.append(std::move(rows[place]));
            order.stableSort(group, [](const CodedQuoteRow& row) { return row.recordingName; });
            for (qsizetype k = 0; k < at.size(); ++k)
                rows[at[k]] = std::move(group[k]);
        }
        runStart = runEnd;
    }
}

} // namespace

QList<CodedQuoteRow> CodedQuotesFormatter::auditTrailRows(const QList<Code>& codes, const QList<CodeAssignment>& assignments,
                                                          const QList<Segment>& segments, const QList<Recording>& recordings,
                                                          const QList<Speaker>& speakers, const NameOrder& order)
{
    const detail::ProjectLookup lookup(segments, recordings, speakers);
    const QHash<QUuid, const Code*> codesById = detail::byId(codes);

    QList<CodedQuoteRow> rows;
    rows.reserve(assignments.size());
    for (const CodeAssignment& assignment : assignments) {
        const Code* code = codesById.value(assignment.codeId);
        const Segment* segment = lookup.segment(assignment.segmentId);
        if (!code || !segment)
            continue; // deleted code or segment
        rows.append({code->name, segment->text, lookup.recordingName(segment->recordingId), shortTimecode(segment->start),
                     lookup.speakerName(*segment), rawValue(assignment.status), rawValue(assignment.source),
                     assignment.aiRationale});
    }
    sortAuditTrail(rows, order);
    return rows;
}

} // namespace kavrin
