#pragma once
// What each export is made from, read from a project's store: the one place where the
// application's screens and the command-line exporter gather the records an export needs.
// Every function throws what the store throws, unless it says otherwise.

#include <kavrin/data/KavrinDatabase.h>
#include <kavrin/export/CodeQuote.h>
#include <kavrin/export/CodedQuoteRow.h>
#include <kavrin/export/MethodologyReportFormatter.h>
#include <kavrin/export/NameOrder.h>
#include <kavrin/export/RefiQdaExport.h>
#include <kavrin/model/Records.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace kavrin {

// One recording's transcript, as the transcript exports take it.
struct TranscriptExportInput {
    Recording recording;
    QList<Segment> segments; // in transcript order
    QList<Speaker> speakers;

    bool operator==(const TranscriptExportInput&) const = default;
};
TranscriptExportInput readTranscriptExportInput(const KavrinDatabase& database, const Recording& recording);

// The neighbours of the given segments within their recordings, for the quotes' context.
struct SegmentContexts {
    QHash<QUuid, KavrinDatabase::Context> contexts;
    // False when they could not be read: the quotes are still shown and exported, without them.
    bool read = false;
};
// Never throws: a failed read gives contexts that were not read.
SegmentContexts readSegmentContexts(const KavrinDatabase& database, const QList<Segment>& segments);
// A lookup over read contexts; it refers to `contexts`, which must outlive it. When the
// contexts were not read it throws, which leaves the quotes without context.
SegmentContextLookup contextLookup(const QHash<QUuid, KavrinDatabase::Context>& contexts, bool contextsRead);

// "This Code's Quotes" of one code, as the code browser lists them.
QList<CodeQuote> readCodeQuotes(const KavrinDatabase& database, const QUuid& codeId, const NameOrder& order = NameOrder());

// "Full Audit Trail": every assignment of every code, in every status.
QList<CodedQuoteRow> readAuditTrailRows(const KavrinDatabase& database, const NameOrder& order = NameOrder());

// The methodology report's input; none when the store has no project row.
std::optional<MethodologyReportData> readMethodologyReportData(const KavrinDatabase& database);

// Everything the REFI-QDA project holds; each recording's media is looked for at
// <bundle>/<its original relative path>, and only under the bundle's media/ folder.
// `userName` is the coder the file names; the project's stored id seeds the GUIDs of what
// has no id of its own.
RefiQdaSnapshot readRefiQdaSnapshot(const KavrinDatabase& database, const QString& bundlePath, const QString& userName);

} // namespace kavrin
