/*
 * Reads from the database what each export needs and passes it to the formatters: one recording's
 * transcript input, one code's quotes with their context, the audit-trail rows, the methodology
 * report data and a REFI-QDA snapshot. Context reads tolerate failure. readSegmentContexts catches
 * any exception and marks the result unread, and the lookup built from it then throws on every
 * call, which codeQuotes catches for each quote, so quotes still go out without context.
 */
#include <kavrin/data/QProjectBundle.h>
#include <kavrin/export/CodedQuotesFormatter.h>
#include <kavrin/export/ProjectExportReads.h>

#include <algorithm>
#include <stdexcept>

namespace kavrin {

TranscriptExportInput readTranscriptExportInput(const KavrinDatabase& database, const Recording& recording)
{
    TranscriptExportInput input;
    input.recording = recording;
    input.segments = database.fetchSegments(recording.id);
    // Stable, so segments with equal orderIndex keep the order the fetch returned.
    std::stable_sort(input.segments.begin(), input.segments.end(),
                     [](const Segment& a, const Segment& b) { return a.orderIndex < b.orderIndex; });
    input.speakers = database.fetchSpeakers(recording.id);
    return input;
}

SegmentContexts readSegmentContexts(const KavrinDatabase& database, const QList<Segment>& segments)
{
    QList<QUuid> ids;
    ids.reserve(segments.size());
    for (const Segment& segment : segments)
        ids.append(segment.id);
    SegmentContexts read;
    try {
        read.contexts = database.fetchContexts(ids);
        read.read = true;
    } catch (...) {
        // The quotes still go out, without their context.
        read.contexts.clear();
        read.read = false;
    }
    return read;
}

SegmentContextLookup contextLookup(const QHash<QUuid, KavrinDatabase::Context>& contexts, bool contextsRead)
{
    // Holds `contexts` by reference, so the hash must outlive the returned lookup. A segment
    // missing from it yields a default-constructed Context.
    return [&contexts, contextsRead](const QUuid& segmentId) {
        // std::runtime_error is a std::exception, which codeQuotes catches and logs, keeping the
        // quote.
        if (!contextsRead)
            throw std::runtime_error("context not read");
        KavrinDatabase::Context found = contexts.value(segmentId);
        return std::pair{std::move(found.previous), std::move(found.next)};
    };
}

QList<CodeQuote> readCodeQuotes(const KavrinDatabase& database, const QUuid& codeId, const NameOrder& order)
{
    // Both reads already filter on this code and accepted status; codeQuotes checks both again.
    const QList<CodeAssignment> assignments = database.fetchAssignmentsOfCode(codeId, CodeAssignmentStatus::accepted);
    const QList<Segment> segments = database.fetchCodedSegments(codeId, CodeAssignmentStatus::accepted);
    const SegmentContexts contexts = readSegmentContexts(database, segments);
    // The lookup refers to `contexts.contexts`, a local that lives until codeQuotes returns.
    return codeQuotes(codeId, assignments, segments, database.fetchAllRecordings(), database.fetchAllSpeakers(),
                      contextLookup(contexts.contexts, contexts.read), order);
}

QList<CodedQuoteRow> readAuditTrailRows(const KavrinDatabase& database, const NameOrder& order)
{
    return CodedQuotesFormatter::auditTrailRows(database.fetchAllCodes(), database.fetchAllCodeAssignments(),
                                                database.fetchCodedSegments(), database.fetchAllRecordings(),
                                                database.fetchAllSpeakers(), order);
}

std::optional<MethodologyReportData> readMethodologyReportData(const KavrinDatabase& database)
{
    const std::optional<Project> project = database.fetchProject();
    // Without a project row there is no report data at all.
    if (!project)
        return std::nullopt;
    MethodologyReportData data;
    data.project = *project;
    data.recordings = database.fetchAllRecordings();
    data.codes = database.fetchAllCodes();
    data.assignments = database.fetchAllCodeAssignments();
    return data;
}

RefiQdaSnapshot readRefiQdaSnapshot(const KavrinDatabase& database, const QString& bundlePath, const QString& userName)
{
    RefiQdaSnapshot snapshot;
    const std::optional<Project> project = database.fetchProject();
    // A missing project gives an empty title rather than failing the export.
    snapshot.projectTitle = project ? project->title : QString();
    snapshot.userName = userName;
    // The project's stored id, not one of the ids its rows carry (each row has its own), so
    // the GUIDs derived from it stay when rows come and go.
    snapshot.projectId = database.fetchProjectId();
    snapshot.codes = database.fetchAllCodes();
    snapshot.assignments = database.fetchAllCodeAssignments();
    const QList<Recording> recordings = database.fetchAllRecordings();
    for (const Recording& recording : recordings) {
        RefiQdaRecording entry;
        entry.recording = recording;
        entry.segments = database.fetchSegments(recording.id);
        entry.speakers = database.fetchSpeakers(recording.id);
        // Recordings without an original file get no media path, and mediaRefused keeps its
        // default.
        if (!recording.originalRelpath.isEmpty()) {
            entry.mediaPath = QProjectBundle::mediaPathIn(bundlePath, recording.originalRelpath);
            // An empty resolved path counts as refused; RefiQdaExport then lists the recording as
            // without media.
            entry.mediaRefused = entry.mediaPath.isEmpty();
        }
        snapshot.recordings.append(std::move(entry));
    }
    return snapshot;
}

} // namespace kavrin
