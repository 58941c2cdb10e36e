/*
 * Indexes segments, recordings and speakers by id as hashes of pointers into the caller's lists,
 * and resolves display names with fallbacks. Those lists must outlive the lookup and stay
 * unchanged while it is used.
 */
#pragma once
// Records by id, for the quote list and the audit trail. Ids are unique in the store; should
// one repeat, the first record wins.

#include <kavrin/export/FallbackNames.h>
#include <kavrin/model/Records.h>

#include <QHash>

namespace kavrin::detail {

template<class Record>
QHash<QUuid, const Record*> byId(const QList<Record>& records)
{
    QHash<QUuid, const Record*> table;
    table.reserve(records.size());
    // Checking first keeps the earliest record, since insert would replace it.
    for (const Record& record : records)
        if (!table.contains(record.id))
            table.insert(record.id, &record);
    return table;
}

struct ProjectLookup {
    ProjectLookup(const QList<Segment>& segments, const QList<Recording>& recordings, const QList<Speaker>& speakers)
        : segments(byId(segments)), recordings(byId(recordings)), speakers(byId(speakers))
    {
    }

    const Segment* segment(const QUuid& id) const { return segments.value(id); }

    QString recordingName(const QUuid& id) const
    {
        const Recording* recording = recordings.value(id);
        // An unknown recording id gives unknownRecordingName.
        return recording ? recording->displayName : unknownRecordingName;
    }

    QString speakerName(const Segment& segment) const
    {
        // No speaker id, or an id not in the table, gives an empty name.
        const Speaker* speaker = segment.speakerId ? speakers.value(*segment.speakerId) : nullptr;
        return speaker ? speaker->displayName : QString();
    }

    QHash<QUuid, const Segment*> segments;
    QHash<QUuid, const Recording*> recordings;
    QHash<QUuid, const Speaker*> speakers;
};

} // namespace kavrin::detail
