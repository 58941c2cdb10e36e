#pragma once
// The CSV writer shared by "This Code's Quotes" and "Full Audit Trail".

#include <kavrin/export/CodedQuoteRow.h>

#include <QList>
#include <QString>

namespace kavrin {

class CodedQuotesFormatter {
public:
    static inline const QString headerLine =
        QStringLiteral("Code,Quote,Recording,Timecode,Speaker,Status,Source,AI Rationale");
    static inline const QString fileExtension = QStringLiteral("csv");

    // Header plus one line per row in the given order; CR LF between lines, none at the end.
    // A field is quoted only when it holds a comma, a double quote, LF or CR.
    static QString csv(const QList<CodedQuoteRow>& rows);
};

} // namespace kavrin
