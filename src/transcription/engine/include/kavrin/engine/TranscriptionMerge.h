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
//
// A damaged or confused model can give times that cannot be, so none is stored as given:
// - every time lies in [0, durationSeconds] (the decoded audio's length); a time that is not
//   a number takes the segment's other time (or 0);
// - a segment ending before it starts ends where it starts: its start places it, an end
//   before it is taken to be the broken one;
// - segments are ordered (and numbered) by start, equal starts in the recognizer's order;
// - overlapping segments are cut: one ends where the next begins, since the recognizer
//   transcribes a single stream and a moment of it belongs to one segment (playback and
//   subtitles then show one segment at a time);
// - words keep their order and lie inside their segment, starts never going back in time
//   and each ending no earlier than it starts.
// Speakers are assigned from the corrected times.
TranscriptionPipelineResult mergeTranscription(const QUuid& recordingId, const std::vector<RecognizedSegment>& segments,
                                               const std::vector<DiarizedSpan>& spans, double durationSeconds,
                                               const QDateTime& now);

} // namespace kavrin::transcription
