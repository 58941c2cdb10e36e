#pragma once
// The CSV writer shared by "This Code's Quotes" and "Full Audit Trail".

#include <kavrin/export/CodeQuote.h>
#include <kavrin/export/CodedQuoteRow.h>
#include <kavrin/export/NameOrder.h>
#include <kavrin/model/Records.h>

#include <QList>
#include <QString>

namespace kavrin {

class CodedQuotesFormatter {
public:
    static inline const QString headerLine = QStringLiteral(
        "Code,Quote,Recording,Timecode,Speaker,Status,Source,AI Rationale");
    static inline const QString fileExtension = QStringLiteral("csv");

    // Header plus one line per row in the given order; CR LF between lines, none at the end.
    // A field is quoted only when it holds a comma, a double quote, LF or CR. Written so that
    // spreadsheets read what the rows hold: a field they would evaluate as a formula ("=...",
    // "+...", "-...", "@...", also after leading white space; not a plain number like "-2")
    // gets a leading apostrophe, and a timecode under an hour gets its hour ("0:00:05").
    static QString csv(const QList<CodedQuoteRow>& rows);

    // "This Code's Quotes": one accepted row per quote, in the quote list's order.
    static QList<CodedQuoteRow> codeQuoteRows(const QString& codeName, const QList<CodeQuote>& quotes);
    // "Friction" -> "Friction Quotes" (the save panel adds ".csv").
    static QString codeQuotesSuggestedName(const QString& codeName);

    // "Full Audit Trail": every assignment in every status whose code and segment are loaded,
    // sorted stably by code name, then (for exactly equal code names) by recording name.
    static QList<CodedQuoteRow> auditTrailRows(const QList<Code>& codes, const QList<CodeAssignment>& assignments,
                                               const QList<Segment>& segments, const QList<Recording>& recordings,
                                               const QList<Speaker>& speakers, const NameOrder& order = NameOrder());
    static inline const QString auditTrailSuggestedName = QStringLiteral("Kavrin Coded Quotes");
};

} // namespace kavrin
