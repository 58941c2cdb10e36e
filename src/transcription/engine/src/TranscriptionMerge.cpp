/*
 * Turns the recognizer's segments and the diarizer's spans into one transcription result.
 * mergeTranscription first makes one Speaker per distinct diarized label, in order of first
 * appearance, and copies every span as a DiarizationSegment. It then clamps and orders the
 * recognized segments with possibleTimes, picks each segment's label with assignSpeaker, and maps
 * that label to an id through the table built in the first step. Word times are bounded inside
 * their segment by possibleWords. Every call creates fresh UUIDs, so two merges of the same input
 * give different ids.
 */
#include <kavrin/engine/TranscriptionMerge.h>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace kavrin::transcription {

namespace {

// Spaces and tabs only (Unicode space separators and U+0009): line breaks inside a
// recognized segment are kept.
bool isSpaceOrTab(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// Example: "  hi\n " gives "hi\n": the trailing space goes, then the line break stops the scan.
QString trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// `time` within [0, limit]; `fallback` (already within) when it is not a number.
double within(float time, double limit, double fallback)
{
    // NaN is handled first because std::clamp returns NaN unchanged, since every comparison with
    // it is false. Infinities clamp to 0 or to limit.
    if (std::isnan(time))
        return fallback;
    return std::clamp(double(time), 0.0, limit);
}

// Pairs a recognized segment with its cleaned times; the pointer refers into the caller's vector,
// which must outlive it.
struct Timed {
    const RecognizedSegment* recognized;
    double start;
    double end;
};

// The segments with possible times, by start, overlaps cut (see the header).
std::vector<Timed> possibleTimes(const std::vector<RecognizedSegment>& segments, double limit)
{
    std::vector<Timed> timed;
    timed.reserve(segments.size());
    for (const RecognizedSegment& segment : segments) {
        // A missing start falls back to the end, or to 0 when that is missing too, and a missing
        // end falls back to the start, so such a segment shrinks to zero length instead of being
        // dropped. With limit 10: start NaN, end 5 gives 5..5; start 3, end 12 gives 3..10; start
        // 7, end NaN gives 7..7.
        const double endOrZero = within(segment.end, limit, 0.0);
        const double start = within(segment.start, limit, endOrZero);
        const double end = std::max(start, within(segment.end, limit, start));
        timed.push_back(Timed{&segment, start, end});
    }
    // Stable, so segments with equal starts keep the recognizer's order.
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.start < b.start; });
    // Each end is cut to the next start; since the list is sorted by start, an end never falls
    // below its own start. Example: 3..10 followed by 8..9 becomes 3..8.
    for (size_t i = 0; i + 1 < timed.size(); ++i)
        timed[i].end = std::min(timed[i].end, timed[i + 1].start);
    return timed;
}

QList<Word> possibleWords(const std::vector<RecognizedWord>& recognized, double segmentStart, double segmentEnd)
{
    QList<Word> words;
    words.reserve(qsizetype(recognized.size()));
    // Word starts never go backwards: each is kept at or after the previous word's start and
    // inside the segment, and each end stays between its start and the segment end. In segment
    // 2..6, words at 1..3 and 2.5..7 become 2..3 and 2.5..6.
    double earliest = segmentStart;
    for (const RecognizedWord& word : recognized) {
        const double start = std::clamp(within(word.start, segmentEnd, earliest), earliest, segmentEnd);
        const double end = std::clamp(within(word.end, segmentEnd, start), start, segmentEnd);
        words.append(Word{QString::fromStdString(word.text), start, end});
        earliest = start;
    }
    return words;
}

} // namespace

QStringList orderedUniqueClusterLabels(const std::vector<DiarizedSpan>& spans)
{
    std::vector<const DiarizedSpan*> byStart;
    byStart.reserve(spans.size());
    for (const DiarizedSpan& span : spans)
        byStart.push_back(&span);
    // Stable, so spans with equal starts decide first appearance in their given order.
    std::stable_sort(byStart.begin(), byStart.end(),
                     [](const DiarizedSpan* a, const DiarizedSpan* b) { return a->start < b->start; });

    QStringList labels;
    QSet<QString> seen;
    for (const DiarizedSpan* span : byStart) {
        const QString label = QString::fromStdString(span->label);
        if (!seen.contains(label)) {
            seen.insert(label);
            labels.append(label);
        }
    }
    return labels;
}

QString assignSpeaker(float start, float end, const std::vector<DiarizedSpan>& spans)
{
    const DiarizedSpan* best = nullptr;
    // Starting at zero means only a positive overlap can win, and the strict comparison keeps the
    // earlier span on ties. A segment that touches no span gets unknownSpeakerLabel.
    float bestOverlap = 0;
    for (const DiarizedSpan& span : spans) {
        float overlap = std::min(span.end, end) - std::max(start, span.start);
        if (!(overlap > 0)) // negative or NaN
            overlap = 0;
        if (overlap > bestOverlap) {
            best = &span;
            bestOverlap = overlap;
        }
    }
    return best ? QString::fromStdString(best->label) : QString::fromLatin1(unknownSpeakerLabel);
}

TranscriptionPipelineResult mergeTranscription(const QUuid& recordingId, const std::vector<RecognizedSegment>& segments,
                                               const std::vector<DiarizedSpan>& spans, double durationSeconds,
                                               const QDateTime& now)
{
    TranscriptionPipelineResult result;

    QHash<QString, QUuid> speakerIds;
    const QStringList labels = orderedUniqueClusterLabels(spans);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const QUuid id = QUuid::createUuid();
        speakerIds.insert(labels[i], id);
        // Display names number the labels from 1 in first-appearance order.
        result.speakers.append(
            Speaker{id, recordingId, labels[i], QStringLiteral("Speaker %1").arg(i + 1), QStringLiteral("#808080")});
    }

    result.diarizationSegments.reserve(qsizetype(spans.size()));
    for (const DiarizedSpan& span : spans) {
        result.diarizationSegments.append(DiarizationSegment{
            QUuid::createUuid(), recordingId, QString::fromStdString(span.label), double(span.start), double(span.end)});
    }

    // A length that is no finite positive number leaves no audio to place anything in.
    const double limit = std::isfinite(durationSeconds) && durationSeconds > 0 ? durationSeconds : 0.0;
    // With limit 0, every time clamps to 0, so all segments and words are kept but start and end
    // at 0.
    const std::vector<Timed> timed = possibleTimes(segments, limit);
    result.segments.reserve(qsizetype(timed.size()));
    // orderIndex follows the sorted start order, not the recognizer's order.
    qint64 orderIndex = 0;
    for (const Timed& t : timed) {
        std::optional<QUuid> speakerId;
        const auto found = speakerIds.constFind(assignSpeaker(float(t.start), float(t.end), spans));
        // A returned label with no entry in speakerIds leaves the segment without a speaker id.
        if (found != speakerIds.constEnd())
            speakerId = found.value();

        QList<Word> words;
        if (t.recognized->words)
            words = possibleWords(*t.recognized->words, t.start, t.end);

        result.segments.append(Segment{QUuid::createUuid(), recordingId, speakerId, t.start, t.end,
                                       trimSpacesAndTabs(QString::fromStdString(t.recognized->text)), orderIndex++,
                                       std::move(words), false, now, now});
    }
    return result;
}

} // namespace kavrin::transcription
