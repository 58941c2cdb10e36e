#include <kavrin/engine/TranscriptionMerge.h>

#include <QHash>
#include <QSet>

#include <algorithm>

namespace kavrin::transcription {

namespace {

// Spaces and tabs only (Unicode space separators and U+0009): line breaks inside a
// recognized segment are kept.
bool isSpaceOrTab(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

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

} // namespace

QStringList orderedUniqueClusterLabels(const std::vector<DiarizedSpan>& spans)
{
    std::vector<const DiarizedSpan*> byStart;
    byStart.reserve(spans.size());
    for (const DiarizedSpan& span : spans)
        byStart.push_back(&span);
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
                                               const std::vector<DiarizedSpan>& spans, const QDateTime& now)
{
    TranscriptionPipelineResult result;

    QHash<QString, QUuid> speakerIds;
    const QStringList labels = orderedUniqueClusterLabels(spans);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const QUuid id = QUuid::createUuid();
        speakerIds.insert(labels[i], id);
        result.speakers.append(
            Speaker{id, recordingId, labels[i], QStringLiteral("Speaker %1").arg(i + 1), QStringLiteral("#808080")});
    }

    result.diarizationSegments.reserve(qsizetype(spans.size()));
    for (const DiarizedSpan& span : spans) {
        result.diarizationSegments.append(DiarizationSegment{
            QUuid::createUuid(), recordingId, QString::fromStdString(span.label), double(span.start), double(span.end)});
    }

    result.segments.reserve(qsizetype(segments.size()));
    qint64 orderIndex = 0;
    for (const RecognizedSegment& recognized : segments) {
        std::optional<QUuid> speakerId;
        const auto found = speakerIds.constFind(assignSpeaker(recognized.start, recognized.end, spans));
        if (found != speakerIds.constEnd())
            speakerId = found.value();

        QList<Word> words;
        if (recognized.words) {
            words.reserve(qsizetype(recognized.words->size()));
            for (const RecognizedWord& word : *recognized.words)
                words.append(Word{QString::fromStdString(word.text), double(word.start), double(word.end)});
        }

        result.segments.append(Segment{QUuid::createUuid(), recordingId, speakerId, double(recognized.start),
                                       double(recognized.end), trimSpacesAndTabs(QString::fromStdString(recognized.text)),
                                       orderIndex++, std::move(words), false, now, now});
    }
    return result;
}

} // namespace kavrin::transcription
