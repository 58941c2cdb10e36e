#include "TranscriptLoader.h"

#include <kavrin/export/NameOrder.h>

#include <algorithm>

namespace kavrin {

void TranscriptLoader::load(QObject* context, const QUuid& recordingId, std::function<void(const Outcome&)> apply)
{
    m_reads.run(
        context, [recordingId](const KavrinDatabase& db, std::stop_token) { return read(db, recordingId); }, std::move(apply));
}

SegmentListModel::Content TranscriptLoader::read(const KavrinDatabase& db, const QUuid& recordingId)
{
    SegmentListModel::Content read;
    read.segments = db.fetchSegments(recordingId);
    std::stable_sort(read.segments.begin(), read.segments.end(),
                     [](const Segment& a, const Segment& b) { return a.orderIndex < b.orderIndex; });
    try {
        QHash<QUuid, Speaker> lookup;
        for (const Speaker& speaker : db.fetchSpeakers(recordingId))
            lookup.insert(speaker.id, speaker);
        read.speakers = std::move(lookup);
    } catch (...) {
        // The previous speakers stay.
    }
    try {
        read.codebook = db.fetchAllCodes();
        NameOrder().stableSort(read.codebook, [](const Code& c) { return c.name; });
    } catch (...) {
        // Without codes the coding controls are off and the no-codes banner shows.
        read.codebook.clear();
    }
    // One query for the whole recording; a segment whose rows can't be read has no entry.
    try {
        read.assignments = db.fetchRecordingCodeAssignments(recordingId);
    } catch (...) {
        read.assignments.clear();
    }
    return read;
}

} // namespace kavrin
