#pragma once
// Row types of project.sqlite, one per table, fields named and ordered as the columns.
// Every table except `segment` stores its domain record field for field, so those row types
// are the records themselves; a segment row holds its word list as the wordsJSON text.

#include <kavrin/model/Records.h>

namespace kavrin {

using ProjectRecord = Project;                       // table "project"
using RecordingRecord = Recording;                   // table "recording"
using SpeakerRecord = Speaker;                       // table "speaker"
using DiarizationSegmentRecord = DiarizationSegment; // table "diarization_segment"
using CodeRecord = Code;                             // table "code"
using CodeAssignmentRecord = CodeAssignment;         // table "code_assignment"

struct SegmentRecord { // table "segment"
    QUuid id;
    QUuid recordingId;
    std::optional<QUuid> speakerId;
    double start = 0;
    double end = 0;
    QString text;
    qint64 orderIndex = 0;
    QString wordsJSON;
    bool edited = false;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const SegmentRecord&) const = default;
};

// Throws EncodingError for a word time that is not finite.
SegmentRecord toRecord(const Segment& segment);
// Throws DecodingError when wordsJSON is not a JSON array of words.
Segment toSegment(const SegmentRecord& record);

} // namespace kavrin
