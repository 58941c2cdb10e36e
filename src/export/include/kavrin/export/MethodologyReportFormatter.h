#pragma once
// The Markdown methodology report: material, codebook with accepted usage, coding decisions,
// and the fixed disclosure texts. Rendered from a snapshot; reads no clock.

#include <kavrin/export/NameOrder.h>
#include <kavrin/model/Records.h>

#include <QDateTime>
#include <QList>
#include <QString>

namespace kavrin {

struct MethodologyReportData {
    Project project;
    QList<Recording> recordings; // store order
    QList<Code> codes;
    QList<CodeAssignment> assignments; // all sources and statuses

    bool operator==(const MethodologyReportData&) const = default;
};

class MethodologyReportFormatter {
public:
    static inline const QString suggestedFileName = QStringLiteral("Methodology_Report.md");
    // Names of this program's speech recognizer and speaker diarizer.
    static inline const QString engineNames = QStringLiteral("Whisper + x-vector diarizer");
    static inline const QString fallbackModelName = QStringLiteral("Local LLM via Ollama");

    // Codes in `order` (the user's locale by default), every line ending in LF. No value can
    // add a heading, table, quote or list: names, title and model are literal text on one
    // line; a definition keeps its inline Markdown and its lines, inside its list item.
    static QString markdown(const MethodologyReportData& data, const NameOrder& order = NameOrder());

    // "45m", "2h 5m": seconds truncated and dropped.
    static QString durationText(double totalSeconds);
    // "66.7%"; "0%" when the total is below 1.
    static QString percentageText(qint64 count, qint64 total);
    // Long US-English date in GMT: "December 12, 2026".
    static QString dateText(const QDateTime& instant);
};

} // namespace kavrin
