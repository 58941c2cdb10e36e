#pragma once
// How the recognizer's segments and the diarizer's spans become the transcript records.
// Used by TranscriptionEngine; public so the rules can be checked on their own.

#include <kavrin/engine/TranscriptionPipelineResult.h>
#include <kavrin/transcription/SpeakerDiarizer.h>
#include <kavrin/transcription/SpeechRecognizer.h>

#include <QDateTime>
#include <QStringList>

#include <vector>

namespace kavrin::transcription {

// Fallback label of a segment that overlaps no span.
inline constexpr const char* unknownSpeakerLabel = "unknown";

// Labels in order of first appearance in time (stable on equal starts), each once.
QStringList orderedUniqueClusterLabels(const std::vector<DiarizedSpan>& spans);

// The label of the span overlapping [start, end] the most; ties keep the earlier span in list
// order; no positive overlap gives "unknown".
QString assignSpeaker(float start, float end, const std::vector<DiarizedSpan>& spans);

// Speakers numbered by first appearance, spans kept in the diarizer's order, one segment per
// recognizer segment (text trimmed of spaces and tabs only), all stamped with `now`.
TranscriptionPipelineResult mergeTranscription(const QUuid& recordingId, const std::vector<RecognizedSegment>& segments,
                                               const std::vector<DiarizedSpan>& spans, const QDateTime& now);

} // namespace kavrin::transcription
