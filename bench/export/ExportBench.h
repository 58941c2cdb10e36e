#pragma once
// What the export benchmarks share: the transcript (5,000 segments over three hours, three
// speakers, every 20th segment without one, every 11th edited, words drawn with a fixed
// seed) and best-of-n timing.

#include <kavrin/model/Records.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>

namespace kavrin::bench {

inline constexpr int segmentCount = 5000;
inline constexpr double transcriptSeconds = 3 * 3600;

inline const char* const words[] = {"we",   "talked", "about",    "the",      "project", "and",  "how",   "it",
                                    "felt", "when",   "nobody",   "answered", "really",  "I",    "think", "that",
                                    "was",  "hard",   "for",      "me",       "because", "team", "trust", "changed",
                                    "over", "time",   "honestly", "you",      "know"};

struct Transcript {
    QList<Segment> segments;
    QList<Speaker> speakers;
};

inline Transcript makeTranscript(const QUuid& recordingId = {})
{
    QRandomGenerator random(42);
    Transcript t;
    for (const char* name : {"Interviewer", "Ana", "Ben"})
        t.speakers.append(Speaker{QUuid::createUuid(), recordingId, "SPEAKER", QString::fromLatin1(name), "#4c5a72"});
    const double step = transcriptSeconds / segmentCount;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < segmentCount; ++i) {
        QString text;
        const int wordCount = 6 + int(random.bounded(30));
        for (int w = 0; w < wordCount; ++w) {
            if (w > 0)
                text += QLatin1Char(' ');
            text += QLatin1String(words[random.bounded(int(std::size(words)))]);
        }
        text += QLatin1Char('.');
        // Every 20th segment has no attributed speaker.
        std::optional<QUuid> speakerId;
        if (i % 20 != 7)
            speakerId = t.speakers[i % 3].id;
        t.segments.append(Segment{
            QUuid::createUuid(), recordingId, speakerId, i * step, i * step + step * 0.9, text, i, {}, i % 11 == 0, now, now});
    }
    return t;
}

inline volatile qsizetype sink = 0;

// Best of `repetitions` runs, in milliseconds; interleaved runs keep a busy machine fair.
struct Timing {
    double best = 1e300;
    void add(double ms) { best = std::min(best, ms); }
};

inline double timeOnce(const std::function<qsizetype()>& work)
{
    QElapsedTimer timer;
    timer.start();
    sink = sink + work();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace kavrin::bench
