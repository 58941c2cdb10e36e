#pragma once
// What one transcription run produces: the records the coordinator stores.

#include <kavrin/model/Records.h>

#include <QList>

namespace kavrin {

struct TranscriptionPipelineResult {
    QList<Segment> segments;
    QList<Speaker> speakers;
    QList<DiarizationSegment> diarizationSegments;

    bool operator==(const TranscriptionPipelineResult&) const = default;
};

} // namespace kavrin
