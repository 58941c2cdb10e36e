/*
 * Renders coded-quote rows as CSV text: the header line, then one line per row separated by CRLF
 * with no line break after the last, each field quoted only when it needs it.
 */
#include <kavrin/export/CodedQuotesFormatter.h>

namespace kavrin {

namespace {

// A field holding a comma, quote, CR or LF is wrapped in quotes with each inner quote doubled, so
// a"b becomes "a""b"; any other field is written as it is.
void appendField(QString& out, const QString& field)
{
    const bool needsQuotes = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
        || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'));
    if (!needsQuotes) {
        out += field;
        return;
    }
    out += QLatin1Char('"');
    for (QChar c : field) {
        if (c == QLatin1Char('"'))
            out += QLatin1Char('"');
        out += c;
    }
    out += QLatin1Char('"');
}

} // namespace

QString CodedQuotesFormatter::csv(const QList<CodedQuoteRow>& rows)
{
    QString out = headerLine;
    for (const CodedQuoteRow& row : rows) {
        out += QLatin1String("\r\n");
        // Seven fields each get a trailing comma, so every row has eight columns; the last stays
        // empty when the row has no AI rationale.
        const QString* fields[] = {&row.codeName, &row.quoteText, &row.recordingName, &row.timecode,
                                   &row.speakerName, &row.status, &row.source};
        for (const QString* field : fields) {
            appendField(out, *field);
            out += QLatin1Char(',');
        }
        if (row.aiRationale)
            appendField(out, *row.aiRationale);
    }
    return out;
}

} // namespace kavrin
