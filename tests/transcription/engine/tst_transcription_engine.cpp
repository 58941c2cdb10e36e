// The engine's orchestration with scripted recognizer and diarizer, and the merge rules.
// Audio is decoded for real from the speech fixtures.

#include "FutureFailure.h"
#include "ScriptedModels.h"

#include <kavrin/audio/AudioDecoder.h>
#include <kavrin/engine/TranscriptionEngine.h>
#include <kavrin/engine/TranscriptionMerge.h>
#include <kavrin/export/TranscriptFormatter.h>
#include <kavrin/model/CancellationError.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

using namespace kavrin;
using namespace kavrin::testing;
using Kind = TranscriptionPhase::Kind;

// Registering these vector types as metatypes lets QTest::addColumn and QFETCH carry them as
// data-row values; without it the data functions below would not compile.
Q_DECLARE_METATYPE(std::vector<kavrin::transcription::DiarizedSpan>)
Q_DECLARE_METATYPE(std::vector<kavrin::transcription::RecognizedSegment>)

namespace {

// The real speech fixture that every run decodes, so sample counts and durations come from actual
// audio. The path is built at compile time from the fixtures-directory macro.
const QString speechPath = QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav");

// Records every phase a run reports so the test thread can check order and progress afterwards.
// The log is guarded by a mutex, so the test thread can read it while a run's callback appends to
// it.
class PhaseLog {
public:
    // The returned closure holds `this`, so the log must outlive every run given the callback. If
    // both stopAt and stopKind are set, it asks for a stop when that kind is reported. Later
    // reports of the same kind ask again, which has no further effect.
    TranscriptionProgress callback(std::stop_source* stopAt = nullptr, std::optional<Kind> stopKind = std::nullopt)
    {
        return [this, stopAt, stopKind](const TranscriptionPhase& phase) {
            {
                std::lock_guard lock(m_mutex);
                m_phases.push_back(phase);
            }
            // The phase is stored before the stop is requested, so the kind that triggered the
            // cancellation still shows up in kinds(). The cancellation rows expect this: their
            // phase lists end with the stop kind.
            if (stopAt && stopKind && phase.kind == *stopKind)
                stopAt->request_stop();
        };
    }

    // Consecutive repeats of one kind collapsed: the order of phases as a user sees it.
    QList<Kind> kinds() const
    {
        // Example: decodingAudio, transcribing, transcribing, diarizing gives {decodingAudio,
        // transcribing, diarizing}. A kind that comes back after another kind appears again.
        std::lock_guard lock(m_mutex);
        QList<Kind> result;
        for (const TranscriptionPhase& phase : m_phases) {
            if (result.isEmpty() || result.last() != phase.kind)
                result.append(phase.kind);
        }
        return result;
    }

    // Unlike kinds(), this keeps every report of the kind, in report order. Repeated progress such
    // as 0.0, 0.5, 1.0 stays visible.
    QList<double> fractions(Kind kind) const
    {
        std::lock_guard lock(m_mutex);
        QList<double> result;
        for (const TranscriptionPhase& phase : m_phases) {
            if (phase.kind == kind)
                result.append(phase.fraction);
        }
        return result;
    }

private:
    // Mutable so the const readers can lock it.
    mutable std::mutex m_mutex;
    std::vector<TranscriptionPhase> m_phases;
};

// Builds a RecognizedSegment in field order start, end, text, words. Leaving out words gives
// std::nullopt rather than an empty list.
RecognizedSegment segment(float start, float end, std::string text,
                          std::optional<std::vector<RecognizedWord>> words = std::nullopt)
{
    return RecognizedSegment{start, end, std::move(text), std::move(words)};
}

// Counts the times a file is opened (inotify), from its creation on.
class FileOpenWatch {
public:
    // IN_NONBLOCK lets count() drain pending events and stop when there are none, without waiting.
    // Failing to set up the watch ends the whole test binary through qFatal rather than letting a
    // check pass vacuously.
    explicit FileOpenWatch(const QString& path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd < 0 || inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN) < 0)
            qFatal("inotify is not available");
    }
    // Closing the descriptor also drops the watch. Copying is deleted so that two objects never
    // close the same descriptor.
    ~FileOpenWatch() { close(m_fd); }
    FileOpenWatch(const FileOpenWatch&) = delete;
    FileOpenWatch& operator=(const FileOpenWatch&) = delete;

    // Reads until read() returns no more data; with a non-blocking descriptor it fails once the
    // queue is empty. Each event is followed by event->len bytes of name, so the cursor advances
    // by the header size plus len. The total accumulates in m_opens, so repeated calls return a
    // running count.
    int count()
    {
        // Aligned for inotify_event so the reinterpret_cast of each event start is a valid access.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Only events carrying IN_OPEN add to the count; other masks the kernel may queue
                // on the watch are skipped.
                m_opens += (event->mask & IN_OPEN) != 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_opens;
    }

private:
    int m_fd;
    int m_opens = 0;
};

// SPEAKER_00 covers 0–5 s and SPEAKER_01 covers 5–11 s. They touch at 5 s, and the end matches the
// fixture's length as the merge rows use it (11.0).
std::vector<DiarizedSpan> twoSpeakers() { return {{"SPEAKER_00", 0.0f, 5.0f}, {"SPEAKER_01", 5.0f, 11.0f}}; }

} // namespace

// init() rebuilds both scripts before every test function and data row. Counters such as downloads
// and creates therefore start at zero in each case.
class TranscriptionEngineTest : public QObject {
    Q_OBJECT

private:
    // A models folder shared by the tests that do not need a fresh one. Tests that must see a
    // first download make their own QTemporaryDir instead.
    QTemporaryDir m_models;
    // The engine's providers share these objects, so the test can read what the engine did
    // (downloads, creates, calls) and steer failures and delays.
    std::shared_ptr<RecognizerScript> m_recognizer;
    std::shared_ptr<DiarizerScript> m_diarizer;

    // Each engine built here gets its own providers but the same two scripts. Giving a new engine
    // the folder of an earlier one lets it find the recognizer model already on disk.
    std::unique_ptr<TranscriptionEngine> makeEngine(const QString& modelsDirectory)
    {
        return std::make_unique<TranscriptionEngine>(std::make_shared<ScriptedRecognizerProvider>(m_recognizer),
                                                     std::make_shared<ScriptedDiarizerProvider>(m_diarizer), modelsDirectory);
    }

private slots:
    // The default script gives one recognition result with two segments, which is why most runs
    // below expect exactly two stored segments.
    void init()
    {
        m_recognizer = std::make_shared<RecognizerScript>();
        // Segment times 0–4 and 4.5–10.5 fall mainly in SPEAKER_00's and SPEAKER_01's spans
        // respectively, so a default run yields one segment per speaker.
        m_recognizer->results = {RecognitionResult{{segment(0.0f, 4.0f, " And so my fellow Americans,"),
                                                    segment(4.5f, 10.5f, " ask not what your country can do for you.")},
                                                   "en"}};
        m_diarizer = std::make_shared<DiarizerScript>();
        m_diarizer->spans = twoSpeakers();
    }

    // ---- Merge rules -------------------------------------------------------------------

    void assignSpeaker_data()
    {
        // Each row gives the diarizer's spans, one segment's times and the label assignSpeaker
        // should return. The value "unknown" stands for no overlapping span.
        QTest::addColumn<std::vector<DiarizedSpan>>("spans");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("end");
        QTest::addColumn<QString>("label");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("no spans") << std::vector<DiarizedSpan>{} << 1.0f << 2.0f << "unknown";
        // 4–7 overlaps SPEAKER_00 for 1 s (4–5) and SPEAKER_01 for 2 s (5–7), so SPEAKER_01 wins.
        QTest::newRow("larger overlap wins") << twoSpeakers() << 4.0f << 7.0f << "SPEAKER_01";
        // 4–6 overlaps B for 1 s (5–6) and A for 1 s (4–5). On the tie, B wins because it comes
        // first in the list, even though A starts earlier.
        QTest::newRow("tie keeps the earlier span in list order")
            << std::vector<DiarizedSpan>{{"B", 5.0f, 8.0f}, {"A", 2.0f, 5.0f}} << 4.0f << 6.0f << "B";
        // 3–5 falls between A's end at 2 and B's start at 6, so there is no overlap at all.
        QTest::newRow("gap between spans")
            << std::vector<DiarizedSpan>{{"A", 0.0f, 2.0f}, {"B", 6.0f, 9.0f}} << 3.0f << 5.0f << "unknown";
        // 11–12 only touches SPEAKER_01's end at 11: zero overlap counts as none.
        QTest::newRow("touching only") << twoSpeakers() << 11.0f << 12.0f << "unknown";
        // NaN times overlap nothing and must give "unknown" rather than any speaker.
        QTest::newRow("not-a-number times") << twoSpeakers() << nan << nan << "unknown";
        QTest::newRow("segment inside a span") << twoSpeakers() << 6.0f << 7.0f << "SPEAKER_01";
    }

    void assignSpeaker()
    {
        QFETCH(std::vector<DiarizedSpan>, spans);
        QFETCH(float, start);
        QFETCH(float, end);
        QFETCH(QString, label);
        // The free function is called directly, without an engine, so these rows pin the rule
        // alone.
        QCOMPARE(transcription::assignSpeaker(start, end, spans), label);
    }

    // Labels come back once each, ordered by the earliest start among their spans.
    void orderedUniqueClusterLabels_data()
    {
        QTest::addColumn<std::vector<DiarizedSpan>>("spans");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("empty") << std::vector<DiarizedSpan>{} << QStringList{};
        // Earliest starts: SPEAKER_01 at 0.5, SPEAKER_02 at 4.0, SPEAKER_00 at 9.0. The second
        // SPEAKER_02 span adds nothing.
        QTest::newRow("first appearance in time, not list order or label text")
            << std::vector<DiarizedSpan>{{"SPEAKER_00", 9.0f, 12.0f},
                                         {"SPEAKER_02", 4.0f, 6.0f},
                                         {"SPEAKER_01", 0.5f, 4.0f},
                                         {"SPEAKER_02", 12.0f, 13.0f}}
            << QStringList{"SPEAKER_01", "SPEAKER_02", "SPEAKER_00"};
        // Z and A both have a span starting at 1.0, and Z also has one at 0.0. Z comes first and
        // appears only once despite having two spans.
        QTest::newRow("equal starts keep list order")
            << std::vector<DiarizedSpan>{{"Z", 1.0f, 2.0f}, {"A", 1.0f, 3.0f}, {"Z", 0.0f, 0.5f}} << QStringList{"Z", "A"};
    }

    void orderedUniqueClusterLabels()
    {
        QFETCH(std::vector<DiarizedSpan>, spans);
        QFETCH(QStringList, labels);
        QCOMPARE(transcription::orderedUniqueClusterLabels(spans), labels);
    }

    // Checks every field mergeTranscription fills for speakers, diarization spans and segments.
    // The span labelled "unknown" is a real cluster here, not the no-speaker marker.
    void mergeBuildsRecordsWithTheirDefaults()
    {
        const QUuid recordingId = QUuid::createUuid();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The "unknown" span starts at 0 and SPEAKER_00 at 6, so by first appearance "unknown"
        // becomes Speaker 1 and SPEAKER_00 becomes Speaker 2.
        const std::vector<DiarizedSpan> spans{{"SPEAKER_00", 6.0f, 9.0f}, {"unknown", 0.0f, 2.0f}};
        // From first to last, the segments cover: text with tab and no-break-space padding plus
        // word timings; whitespace only; embedded line breaks; and 9.5–10.5, which lies after both
        // spans.
        const std::vector<RecognizedSegment> segments{
            segment(0.0f, 2.0f, "\t Hello there. \u00a0",
                    std::vector<RecognizedWord>{{" Hello", 0.0f, 0.5f}, {" there.", 0.5f, 1.0f}}),
            segment(2.5f, 3.0f, "   "), segment(6.0f, 8.0f, " Line one\nline two \n"), segment(9.5f, 10.5f, " In the gap.")};

        // The duration of 11.0 leaves every time here unchanged, so this test sees only defaults
        // and text handling.
        const TranscriptionPipelineResult result = transcription::mergeTranscription(recordingId, segments, spans, 11.0, now);

        QCOMPARE(result.speakers.size(), 2);
        QCOMPARE(result.speakers[0].clusterLabel, QStringLiteral("unknown")); // earliest span
        QCOMPARE(result.speakers[0].displayName, QStringLiteral("Speaker 1"));
        QCOMPARE(result.speakers[1].clusterLabel, QStringLiteral("SPEAKER_00"));
        QCOMPARE(result.speakers[1].displayName, QStringLiteral("Speaker 2"));
        // Every speaker gets the recording's id and the same grey colour; display names are
        // numbered from 1 in first-appearance order.
        for (const Speaker& speaker : result.speakers) {
            QCOMPARE(speaker.recordingId, recordingId);
            QCOMPARE(speaker.colorHex, QStringLiteral("#808080"));
        }

        // The diarizer's spans are stored in the order given, not re-sorted by start like the
        // speakers.
        QCOMPARE(result.diarizationSegments.size(), 2);
        QCOMPARE(result.diarizationSegments[0].clusterLabel, QStringLiteral("SPEAKER_00")); // diarizer order kept
        QCOMPARE(result.diarizationSegments[0].start, 6.0);
        QCOMPARE(result.diarizationSegments[1].end, 2.0);

        QCOMPARE(result.segments.size(), 4);
        const Segment& first = result.segments[0];
        // Leading tab and space and the trailing no-break space are removed from the segment text.
        // The word texts further down keep their leading spaces.
        QCOMPARE(first.text, QStringLiteral("Hello there."));
        QCOMPARE(first.words, (QList<Word>{{" Hello", 0.0, 0.5}, {" there.", 0.5, 1.0}}));
        QCOMPARE(first.speakerId, std::optional<QUuid>(result.speakers[0].id)); // diarizer's own "unknown"
        // A segment whose text is only whitespace is still stored, with empty text, so the segment
        // count stays 4.
        QCOMPARE(result.segments[1].text, QString());                           // whitespace only, kept
        QVERIFY(result.segments[1].words.isEmpty());
        // The leading space is gone, but the inner and trailing line breaks and the space before
        // the last one stay as given.
        QCOMPARE(result.segments[2].text, QStringLiteral("Line one\nline two \n")); // line breaks stay
        QCOMPARE(result.segments[2].speakerId, std::optional<QUuid>(result.speakers[1].id));
        // In the gap: "unknown", which this diarizer used itself, so it is that speaker.
        QCOMPARE(result.segments[3].speakerId, std::optional<QUuid>(result.speakers[0].id));
        QCOMPARE(result.segments[3].start, 9.5);
        QCOMPARE(result.segments[3].end, 10.5);
        // orderIndex runs 0, 1, 2, 3 without gaps, and every record carries the same timestamp
        // `now` for creation and update, with edited false.
        for (qsizetype k = 0; k < result.segments.size(); ++k) {
            const Segment& s = result.segments[k];
            QCOMPARE(s.orderIndex, k);
            QCOMPARE(s.recordingId, recordingId);
            QVERIFY(!s.edited);
            QCOMPARE(s.createdAt, now);
            QCOMPARE(s.updatedAt, now);
        }
    }

    // A segment gets no speaker when there are no spans, or when its times overlap none.
    void segmentsOutsideEverySpanHaveNoSpeaker()
    {
        const TranscriptionPipelineResult withoutSpans = transcription::mergeTranscription(
            QUuid::createUuid(), {segment(0.0f, 1.0f, "One."), segment(1.0f, 2.0f, "Two.")}, {}, 2.0,
            QDateTime::currentDateTimeUtc());
        // With no spans there are no speaker records at all, not even an "unknown" one.
        QVERIFY(withoutSpans.speakers.isEmpty());
        QVERIFY(withoutSpans.diarizationSegments.isEmpty());
        QCOMPARE(withoutSpans.segments.size(), 2);
        for (const Segment& s : withoutSpans.segments)
            QCOMPARE(s.speakerId, std::nullopt);

        // 2–3 only touches SPEAKER_00's end at 2 and ends before SPEAKER_01 starts at 4. 3–5
        // overlaps SPEAKER_01 for 1 s.
        const TranscriptionPipelineResult withGap = transcription::mergeTranscription(
            QUuid::createUuid(), {segment(2.0f, 3.0f, "In the gap."), segment(3.0f, 5.0f, "Overlapping.")},
            {{"SPEAKER_00", 0.0f, 2.0f}, {"SPEAKER_01", 4.0f, 6.0f}}, 6.0, QDateTime::currentDateTimeUtc());
        QCOMPARE(withGap.speakers.size(), 2);
        // This diarizer never used the label "unknown", so a segment in the gap stays without a
        // speaker instead of getting one.
        QCOMPARE(withGap.segments[0].speakerId, std::nullopt);
        // speakers[1] is SPEAKER_01, because its first span starts at 4 after SPEAKER_00's at 0.
        QCOMPARE(withGap.segments[1].speakerId, std::optional<QUuid>(withGap.speakers[1].id));
    }

    // Times a model should never give, made possible before anything is stored. Expected
    // segments are written as Words (text, start, end); times chosen exact in binary.
    void mergeMakesTimesPossible_data()
    {
        // Each row gives the recognizer's raw segments and the recording's duration. The expected
        // columns hold the stored segments after sorting, with their word lists and speaker labels
        // in the same order.
        QTest::addColumn<std::vector<RecognizedSegment>>("segments");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QList<Word>>("expected");
        QTest::addColumn<QList<QList<Word>>>("expectedWords");
        QTest::addColumn<QStringList>("speakers"); // over twoSpeakers(); "" for none
        using Words = std::vector<RecognizedWord>;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();

        // Times inside 0–11 pass through unchanged. A spends 4 s in SPEAKER_00's span, and B
        // spends 0.5 s in SPEAKER_00's and 6 s in SPEAKER_01's.
        QTest::newRow("possible times are kept")
            << std::vector{segment(0.0f, 4.0f, "A", Words{{"A", 0.5f, 1.0f}}), segment(4.5f, 10.5f, "B")} << 11.0
            << QList<Word>{{"A", 0.0, 4.0}, {"B", 4.5, 10.5}} << QList<QList<Word>>{{{"A", 0.5, 1.0}}, {}}
            << QStringList{"SPEAKER_00", "SPEAKER_01"};
        // B's start of 25.25 and end of 30 are both pulled down to the duration, 11. At zero
        // length touching SPEAKER_01's end, it gets no speaker.
        QTest::newRow("starting after the end of the recording")
            << std::vector{segment(0.0f, 4.0f, "A"), segment(25.25f, 30.0f, "B")} << 11.0
            << QList<Word>{{"A", 0.0, 4.0}, {"B", 11.0, 11.0}} << QList<QList<Word>>{{}, {}} << QStringList{"SPEAKER_00", ""};
        // The end of 12.5 is cut to the duration of 10. The remaining 8–10 lies inside
        // SPEAKER_01's 5–11.
        QTest::newRow("ending after the end of the recording")
            << std::vector{segment(8.0f, 12.5f, "A")} << 10.0 << QList<Word>{{"A", 8.0, 10.0}} << QList<QList<Word>>{{}}
            << QStringList{"SPEAKER_01"};
        // An end below its start is raised to the start: B becomes 25.25–25.25 and C becomes 7–7.
        // Sorting by start then puts C before B, and both zero-length segments get no speaker.
        QTest::newRow("ending before it starts")
            << std::vector{segment(0.0f, 5.0f, "A"), segment(25.25f, 5.0f, "B"), segment(7.0f, 6.5f, "C")} << 30.0
            << QList<Word>{{"A", 0.0, 5.0}, {"C", 7.0, 7.0}, {"B", 25.25, 25.25}} << QList<QList<Word>>{{}, {}, {}}
            << QStringList{"SPEAKER_00", "", ""};
        // Starts and ends are clamped into 0–duration: A becomes 0–2, C 0–0, B 3–11. A and C share
        // start 0, so A keeps its place and is cut to end at C's start, giving 0–0. B overlaps
        // SPEAKER_00 for 2 s and SPEAKER_01 for 6 s.
        QTest::newRow("negative and infinite times")
            << std::vector{segment(-1.0f, 2.0f, "A"), segment(3.0f, inf, "B"), segment(-inf, -0.5f, "C")} << 11.0
            << QList<Word>{{"A", 0.0, 0.0}, {"C", 0.0, 0.0}, {"B", 3.0, 11.0}} << QList<QList<Word>>{{}, {}, {}}
            << QStringList{"", "", "SPEAKER_01"};
        // A NaN time takes the segment's other time, and two NaNs give 0–0. Sorted by start, the
        // order becomes C (0), A (3), B (4), all zero-length and without a speaker.
        QTest::newRow("not-a-number times take the other time")
            << std::vector{segment(nan, 3.0f, "A"), segment(4.0f, nan, "B"), segment(nan, nan, "C")} << 11.0
            << QList<Word>{{"C", 0.0, 0.0}, {"A", 3.0, 3.0}, {"B", 4.0, 4.0}} << QList<QList<Word>>{{}, {}, {}}
            << QStringList{"", "", ""};
        // Sorting by start puts A first. orderIndex follows the sorted order, not the
        // recognizer's.
        QTest::newRow("out of order segments are ordered by start")
            << std::vector{segment(5.0f, 6.0f, "B"), segment(1.0f, 2.0f, "A"), segment(9.0f, 10.0f, "C")} << 11.0
            << QList<Word>{{"A", 1.0, 2.0}, {"B", 5.0, 6.0}, {"C", 9.0, 10.0}} << QList<QList<Word>>{{}, {}, {}}
            << QStringList{"SPEAKER_00", "SPEAKER_01", "SPEAKER_01"};
        // A and B both start at 2, so A stays first and is cut to end at B's start, giving 2–2
        // with no speaker. B's 2–4 lies in SPEAKER_00's span.
        QTest::newRow("equal starts keep the recognizer's order")
            << std::vector{segment(2.0f, 3.0f, "A"), segment(2.0f, 4.0f, "B")} << 11.0
            << QList<Word>{{"A", 2.0, 2.0}, {"B", 2.0, 4.0}} << QList<QList<Word>>{{}, {}} << QStringList{"", "SPEAKER_00"};
        // The speaker follows the cut times: 3-9 lies mostly in SPEAKER_01's span, 3-4 in SPEAKER_00's.
        QTest::newRow("an overlap ends the earlier segment where the next begins")
            << std::vector{segment(3.0f, 9.0f, "A", Words{{"a", 3.0f, 3.5f}, {"b", 3.75f, 8.0f}, {"c", 8.0f, 9.0f}}),
                           segment(4.0f, 10.0f, "B")}
            << 11.0 << QList<Word>{{"A", 3.0, 4.0}, {"B", 4.0, 10.0}}
            << QList<QList<Word>>{{{"a", 3.0, 3.5}, {"b", 3.75, 4.0}, {"c", 4.0, 4.0}}, {}}
            << QStringList{"SPEAKER_00", "SPEAKER_01"};
        // B starts inside A, so A is cut to 0–2. Both remaining segments lie in SPEAKER_00's span.
        QTest::newRow("a segment inside another") << std::vector{segment(0.0f, 10.0f, "A"), segment(2.0f, 3.0f, "B")} << 11.0
                                                  << QList<Word>{{"A", 0.0, 2.0}, {"B", 2.0, 3.0}}
                                                  << QList<QList<Word>>{{}, {}} << QStringList{"SPEAKER_00", "SPEAKER_00"};
        // Words are clamped into their segment's 1–3: x 0.5–1.5 becomes 1–1.5, y 2.5–4 becomes
        // 2.5–3, and z 3.5–5 becomes 3–3.
        QTest::newRow("words outside their segment")
            << std::vector{segment(1.0f, 3.0f, "A", Words{{"x", 0.5f, 1.5f}, {"y", 2.5f, 4.0f}, {"z", 3.5f, 5.0f}})} << 11.0
            << QList<Word>{{"A", 1.0, 3.0}} << QList<QList<Word>>{{{"x", 1.0, 1.5}, {"y", 2.5, 3.0}, {"z", 3.0, 3.0}}}
            << QStringList{"SPEAKER_00"};
        // A word start never goes below the previous word's start, and a word end never goes below
        // its own start. y becomes 2–2 after x's start of 2, z's 2.5–2.25 becomes 2.5–2.5, and w's
        // NaN times become 2.5 after z.
        QTest::newRow("words going back in time or ending before they start")
            << std::vector{segment(1.0f, 3.0f, "A",
                                   Words{{"x", 2.0f, 2.5f}, {"y", 1.0f, 1.5f}, {"z", 2.5f, 2.25f}, {"w", nan, nan}})}
            << 11.0 << QList<Word>{{"A", 1.0, 3.0}}
            << QList<QList<Word>>{{{"x", 2.0, 2.5}, {"y", 2.0, 2.0}, {"z", 2.5, 2.5}, {"w", 2.5, 2.5}}}
            << QStringList{"SPEAKER_00"};
        // With a duration of 0, every segment and word collapses to 0–0, and zero-length segments
        // get no speaker.
        QTest::newRow("no audio at all") << std::vector{segment(0.0f, 1.0f, "A", Words{{"a", 0.25f, 0.5f}}),
                                                        segment(1.0f, 2.0f, "B")}
                                         << 0.0 << QList<Word>{{"A", 0.0, 0.0}, {"B", 0.0, 0.0}}
                                         << QList<QList<Word>>{{{"a", 0.0, 0.0}}, {}} << QStringList{"", ""};
    }

    // Each stored segment is turned back into a (text, start, end) Word. Its speaker id is mapped
    // to the cluster label by scanning the speakers, giving "" when nothing matches, so a row can
    // be compared as plain lists.
    void mergeMakesTimesPossible()
    {
        QFETCH(std::vector<RecognizedSegment>, segments);
        QFETCH(double, duration);
        QFETCH(QList<Word>, expected);
        QFETCH(QList<QList<Word>>, expectedWords);
        QFETCH(QStringList, speakers);
        const TranscriptionPipelineResult result = transcription::mergeTranscription(
            QUuid::createUuid(), segments, twoSpeakers(), duration, QDateTime::currentDateTimeUtc());

        QList<Word> got;
        QList<QList<Word>> gotWords;
        QStringList gotSpeakers;
        for (const Segment& s : result.segments) {
            got.append(Word{s.text, s.start, s.end});
            gotWords.append(s.words);
            QString label;
            for (const Speaker& speaker : result.speakers) {
                if (s.speakerId == speaker.id)
                    label = speaker.clusterLabel;
            }
            gotSpeakers.append(label);
            // The segment's orderIndex must equal its position in the sorted output; in the
            // out-of-order row, A gets 0 although the recognizer gave it second.
            QCOMPARE(s.orderIndex, qint64(gotSpeakers.size() - 1));
        }
        QCOMPARE(got, expected);
        QCOMPARE(gotWords, expectedWords);
        QCOMPARE(gotSpeakers, speakers);
    }

    // ---- Runs ----------------------------------------------------------------------------

    void firstAndLaterRunsReportTheirPhasesInOrder()
    {
        // A fresh folder, so the first run must download the recognizer model and prepare the
        // diarizer.
        QTemporaryDir models;
        // A second recognition result adds 10.5–11 "Thank you.", so the run yields three segments
        // drawn from two results.
        m_recognizer->results.push_back(RecognitionResult{{segment(10.5f, 11.0f, " Thank you.")}, "en"});
        auto engine = makeEngine(models.path());
        const QUuid recordingId = QUuid::createUuid();

        PhaseLog first;
        // result() blocks until the run ends and rethrows its failure, if any.
        const TranscriptionPipelineResult result = engine->transcribe(speechPath, recordingId, first.callback()).result();
        // Both models are obtained before recognition begins.
        QCOMPARE(first.kinds(), (QList<Kind>{Kind::decodingAudio, Kind::downloadingWhisperModel, Kind::preparingDiarizer,
                                             Kind::transcribing, Kind::diarizing, Kind::merging}));
        QCOMPARE(first.fractions(Kind::downloadingWhisperModel), (QList<double>{0.0, 0.5, 1.0}));
        QCOMPARE(first.fractions(Kind::transcribing), (QList<double>{1.0 / 3, 2.0 / 3, 1.0}));
        QCOMPARE(first.fractions(Kind::diarizing), (QList<double>{0.0, 0.5, 1.0}));
        // The recognizer received exactly as many samples as decoding the fixture gives, so the
        // run passes the whole decoded audio.
        QCOMPARE(m_recognizer->lastSampleCount.load(), audio::decodeAudioFile(speechPath).size());

        // Segments of every result, in order, numbered without gaps.
        QCOMPARE(result.segments.size(), 3);
        QCOMPARE(result.segments[2].text, QStringLiteral("Thank you."));
        // Numbering continues across results: the third segment, from the second result, is index
        // 2.
        QCOMPARE(result.segments[2].orderIndex, 2);
        QCOMPARE(result.speakers.size(), 2);
        // 0–4 falls in SPEAKER_00's span and 4.5–10.5 mostly in SPEAKER_01's, which start at 0 and
        // 5, so they map to speakers 0 and 1.
        QCOMPARE(result.segments[0].speakerId, std::optional<QUuid>(result.speakers[0].id));
        QCOMPARE(result.segments[1].speakerId, std::optional<QUuid>(result.speakers[1].id));
        for (const Segment& s : result.segments)
            QCOMPARE(s.recordingId, recordingId);

        // The same engine reuses its loaded instances: no download or preparing phase is reported,
        // and all creation counts stay at 1.
        PhaseLog second;
        engine->transcribe(speechPath, recordingId, second.callback()).waitForFinished();
        QCOMPARE(second.kinds(), (QList<Kind>{Kind::decodingAudio, Kind::transcribing, Kind::diarizing, Kind::merging}));
        QCOMPARE(m_recognizer->downloads.load(), 1);
        QCOMPARE(m_recognizer->creates.load(), 1);
        QCOMPARE(m_diarizer->creates.load(), 1);
        QCOMPARE(m_diarizer->prepares.load(), 1);

        // After a restart the model is found on disk: no download, only loading.
        engine.reset();
        engine = makeEngine(models.path());
        PhaseLog restarted;
        engine->transcribe(speechPath, recordingId, restarted.callback()).waitForFinished();
        QCOMPARE(restarted.kinds(), (QList<Kind>{Kind::decodingAudio, Kind::preparingDiarizer, Kind::transcribing,
                                                 Kind::diarizing, Kind::merging}));
        QCOMPARE(m_recognizer->downloads.load(), 1);
        QCOMPARE(m_recognizer->creates.load(), 2);
        QCOMPARE(m_diarizer->downloads.load(), 1);
        QCOMPARE(m_diarizer->creates.load(), 2);
    }

    // A damaged model's times through a whole run over real audio (11 s): the stored segments
    // lie in the recording, in order, and their subtitles never end before they begin.
    void subtitlesOfADamagedModelsRunArePossible()
    {
        // The raw times include ends before starts (25.28–5.04, 9.5–8.0), an end far past the
        // audio (42.0) and a negative start (-3.0). These are the cases the merge must repair over
        // real decoded audio.
        m_recognizer->results = {
            RecognitionResult{{segment(0.0f, 4.0f, " And so my fellow Americans,"),
                               segment(25.28f, 5.04f, " ask not what your country can do for you,")},
                              "en"},
            RecognitionResult{{segment(9.5f, 8.0f, " ask what you can do"), segment(7.0f, 42.0f, " for your country."),
                               segment(-3.0f, 1.0f, " Thank you.")},
                              "en"}};
        auto engine = makeEngine(m_models.path());
        const TranscriptionPipelineResult result = engine->transcribe(speechPath, QUuid::createUuid()).result();
        // The duration in seconds is the decoded sample count divided by the decoder's sample
        // rate, matching what the run itself measures.
        const double duration = double(audio::decodeAudioFile(speechPath).size()) / audio::kSampleRate;
        QCOMPARE(result.segments.size(), 5);
        for (qsizetype k = 0; k < result.segments.size(); ++k) {
            const Segment& s = result.segments[k];
            // Every stored segment lies in 0–duration with start ≤ end, and each one starts no
            // earlier than the previous one ends.
            QVERIFY2(0 <= s.start && s.start <= s.end && s.end <= duration,
                     qPrintable(QStringLiteral("%1: %2 to %3").arg(s.text).arg(s.start).arg(s.end)));
            if (k > 0)
                QVERIFY(result.segments[k - 1].end <= s.start);
        }

        // Extracts each cue's start and end in milliseconds from lines of the form H:MM:SS<sep>mmm
        // --> H:MM:SS<sep>mmm. The multiline option makes ^ and $ match at each line. The
        // separator is escaped because WebVTT's '.' is special in a regex.
        const auto cueTimes = [](const QString& text, QChar separator) {
            const QRegularExpression timing(QStringLiteral("^(\\d+):(\\d\\d):(\\d\\d)%1(\\d{3}) --> "
                                                           "(\\d+):(\\d\\d):(\\d\\d)%1(\\d{3})$")
                                                .arg(QRegularExpression::escape(separator)),
                                            QRegularExpression::MultilineOption);
            QList<QPair<qint64, qint64>> cues;
            for (auto it = timing.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                // first indexes the hours group of one side (1 for the start, 5 for the end). For
                // example, 0:00:04,500 gives ((0·60+0)·60+4)·1000+500 = 4500.
                const auto ms = [&](int first) {
                    return ((m.captured(first).toLongLong() * 60 + m.captured(first + 1).toLongLong()) * 60
                            + m.captured(first + 2).toLongLong())
                               * 1000
                           + m.captured(first + 3).toLongLong();
                };
                cues.append({ms(1), ms(5)});
            }
            return cues;
        };
        // SubRip cues use a comma before the milliseconds and WebVTT cues a dot; both formatters
        // get the same stored segments and speakers.
        for (const auto& [name, cues] :
             {std::pair{"SubRip", cueTimes(TranscriptFormatter::srt(result.segments, result.speakers), QLatin1Char(','))},
              std::pair{"WebVTT", cueTimes(TranscriptFormatter::vtt(result.segments, result.speakers), QLatin1Char('.'))}}) {
            // There is one cue per stored segment. Each cue must not end before it starts or after
            // the duration rounded to milliseconds, and must not start before the previous cue
            // ends.
            QCOMPARE(cues.size(), result.segments.size());
            for (qsizetype k = 0; k < cues.size(); ++k) {
                QVERIFY2(
                    cues[k].first <= cues[k].second && cues[k].second <= qRound64(duration * 1000),
                    qPrintable(
                        QStringLiteral("%1 cue %2: %3 to %4 ms").arg(name).arg(k + 1).arg(cues[k].first).arg(cues[k].second)));
                if (k > 0)
                    QVERIFY(cues[k - 1].second <= cues[k].first);
            }
        }
    }

    void missingFileFailsBeforeAnyPhase()
    {
        auto engine = makeEngine(m_models.path());
        PhaseLog log;
        // The "media" subfolder does not exist, so the file is certainly absent.
        const QString missing = m_models.filePath(QStringLiteral("media/nothing here.m4a"));
        auto future = engine->transcribe(missing, QUuid::createUuid(), log.callback());
        // waitForFinished rethrows the run's stored failure, so reaching QFAIL means the run
        // wrongly succeeded.
        try {
            future.waitForFinished();
            QFAIL("the run succeeded");
        } catch (const TranscriptionEngineError& error) {
            QCOMPARE(error.kind(), TranscriptionEngineError::Kind::audioFileNotFound);
            QCOMPARE(error.path(), missing);
        }
        // The file check comes before any phase report or model work: no phase was logged and
        // nothing was downloaded.
        QVERIFY(log.kinds().isEmpty());
        QCOMPARE(m_recognizer->downloads.load(), 0);
    }

    void undecodableFileFailsWithTheDecoderError()
    {
        QTemporaryDir dir;
        // A .wav name over 1700 bytes of text, so the extension alone cannot make it decodable.
        const QString notAudio = dir.filePath(QStringLiteral("notes.wav"));
        QFile file(notAudio);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("not audio at all\n").repeated(100));
        file.close();
        auto engine = makeEngine(m_models.path());
        // The decoder's error type reaches the caller unchanged, and its message names the file.
        QVERIFY(failureOf<audio::AudioDecodingError>(engine->transcribe(notAudio, QUuid::createUuid()))
                    .contains(QStringLiteral("notes.wav")));
        QCOMPARE(m_recognizer->downloads.load(), 0);
    }

    // Errors of the outside components reach the caller: a model that cannot be had or does
    // not load as a SpeechModelError naming it, before any recognition (so a long recording's
    // recognition is never thrown away for it); the others unchanged. Nothing half-made stays
    // behind: the next run creates it again.
    void componentErrorsReachTheCaller_data()
    {
        // recognizerFailure and diarizerFailure name the step the corresponding script fails at;
        // an empty string means that script does not fail.
        QTest::addColumn<QString>("recognizerFailure");
        QTest::addColumn<QString>("diarizerFailure");
        // transcribeCalls is 0 for every model error, because those arrive before recognition
        // starts. It is 1 for failures during recognition or diarization.
        QTest::addColumn<int>("model"); // -1: not a model's error
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("transcribeCalls");
        using R = SpeechModelError::Reason;
        const int recognizer = int(SpeechModelKind::recognizer);
        const int diarizer = int(SpeechModelKind::diarizer);
        QTest::newRow("recognizer download")
            << "download"
            << "" << recognizer << int(R::noConnection) << "The model server could not be reached." << 0;
        QTest::newRow("recognizer creation") << "create"
                                             << "" << recognizer << int(R::unusable) << "is damaged." << 0;
        QTest::newRow("recognition") << "transcribe"
                                     << "" << -1 << 0 << "The recognizer ran out of memory." << 1;
        QTest::newRow("diarizer download")
            << ""
            << "download" << diarizer << int(R::serverRefused) << "the server answered with status 403." << 0;
        QTest::newRow("diarizer preparation")
            << ""
            << "prepare" << diarizer << int(R::unusable) << "The diarization model archive is damaged." << 0;
        QTest::newRow("diarization") << ""
                                     << "process" << -1 << 0 << "Diarization failed." << 1;
    }

    // A fresh models folder for each row, so download and creation happen on the first run and can
    // fail there.
    void componentErrorsReachTheCaller()
    {
        QFETCH(QString, recognizerFailure);
        QFETCH(QString, diarizerFailure);
        QFETCH(int, model);
        QFETCH(int, reason);
        QFETCH(QString, message);
        QFETCH(int, transcribeCalls);
        QTemporaryDir models;
        auto engine = makeEngine(models.path());
        m_recognizer->failAt = recognizerFailure;
        m_diarizer->failAt = diarizerFailure;
        PhaseLog log;
        auto future = engine->transcribe(speechPath, QUuid::createUuid(), log.callback());
        try {
            future.waitForFinished();
            QFAIL("the run succeeded");
        } catch (const SpeechModelError& error) {
            QVERIFY2(model >= 0, error.what());
            QCOMPARE(int(error.model()), model);
            QCOMPARE(int(error.reason()), reason);
            QVERIFY2(error.detail().endsWith(message), qPrintable(error.detail()));
            QVERIFY2(error.description().contains(SpeechModels::modelName(SpeechModelKind(model))), error.what());
            QVERIFY2(error.description().contains(QStringLiteral("Speech Models")), error.what());
        } catch (const std::runtime_error& error) {
            QVERIFY2(model < 0, error.what());
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
        QCOMPARE(m_recognizer->transcribeCalls.load(), transcribeCalls);
        // A model failure stops the run before any transcribing phase is reported.
        if (model >= 0)
            QVERIFY(!log.kinds().contains(Kind::transcribing));

        // The retry on the same engine, with failures cleared, must succeed. After a diarizer
        // download or preparation failure it reports preparingDiarizer again, showing the failed
        // preparation was not kept.
        m_recognizer->failAt.clear();
        m_diarizer->failAt.clear();
        PhaseLog retry;
        QCOMPARE(engine->transcribe(speechPath, QUuid::createUuid(), retry.callback()).result().segments.size(), 2);
        if (diarizerFailure == QLatin1String("prepare") || diarizerFailure == QLatin1String("download"))
            QVERIFY(retry.kinds().contains(Kind::preparingDiarizer));
    }

    // Each cancellation point ends the run with CancellationError, runs nothing after it,
    // and keeps the instances already made.
    void cancellationAtEachCheck_data()
    {
        // stopAt holds a phase kind as an int. The run is stopped from inside the callback when
        // that kind is first reported, and -1 means the stop is requested before transcribe is
        // called.
        QTest::addColumn<int>("stopAt"); // -1: before the run starts
        QTest::addColumn<bool>("recognizerThrowsWhenStopped");
        QTest::addColumn<int>("transcribeCalls");
        QTest::addColumn<int>("recognizerProgressCalls");
        QTest::addColumn<int>("processCalls");
        QTest::addColumn<QList<Kind>>("phases");
        QTest::newRow("before the start") << -1 << false << 0 << 0 << 0 << QList<Kind>{};
        QTest::newRow("while decoding") << int(Kind::decodingAudio) << false << 0 << 0 << 0
                                        << QList<Kind>{Kind::decodingAudio};
        QTest::newRow("while the model downloads") << int(Kind::downloadingWhisperModel) << false << 0 << 0 << 0
                                                   << QList<Kind>{Kind::decodingAudio, Kind::downloadingWhisperModel};
        QTest::newRow("while preparing the diarizer")
            << int(Kind::preparingDiarizer) << false << 0 << 0 << 0
            << QList<Kind>{Kind::decodingAudio, Kind::downloadingWhisperModel, Kind::preparingDiarizer};
        QTest::newRow("while transcribing")
            << int(Kind::transcribing) << false << 1 << 2 << 0
            << QList<Kind>{Kind::decodingAudio, Kind::downloadingWhisperModel, Kind::preparingDiarizer, Kind::transcribing};
        // Same counts as the previous row: cancellation ends the same way whether the recognizer
        // returns or throws once stopped.
        QTest::newRow("recognizer throws when stopped")
            << int(Kind::transcribing) << true << 1 << 2 << 0
            << QList<Kind>{Kind::decodingAudio, Kind::downloadingWhisperModel, Kind::preparingDiarizer, Kind::transcribing};
        // Stopping at diarizing lets recognition finish and diarization start once, before the
        // stop ends the run.
        QTest::newRow("while diarizing") << int(Kind::diarizing) << false << 1 << 3 << 1
                                         << QList<Kind>{Kind::decodingAudio, Kind::downloadingWhisperModel,
                                                        Kind::preparingDiarizer, Kind::transcribing, Kind::diarizing};
    }

    void cancellationAtEachCheck()
    {
        QFETCH(int, stopAt);
        QFETCH(bool, recognizerThrowsWhenStopped);
        QFETCH(int, transcribeCalls);
        QFETCH(int, recognizerProgressCalls);
        QFETCH(int, processCalls);
        QFETCH(QList<Kind>, phases);
        QTemporaryDir models;
        auto engine = makeEngine(models.path());
        m_recognizer->throwWhenStopped = recognizerThrowsWhenStopped;

        std::stop_source stop;
        PhaseLog log;
        // With the token already stopped, the run must end without reporting even decodingAudio.
        if (stopAt < 0)
            stop.request_stop();
        auto future = engine->transcribe(speechPath, QUuid::createUuid(),
                                         log.callback(&stop, stopAt < 0 ? std::nullopt : std::optional(Kind(stopAt))),
                                         stop.get_token());
        // Every row ends as the same CancellationError, whatever phase the stop arrived in.
        QCOMPARE(failureOf<CancellationError>(future), QStringLiteral("The operation was cancelled."));
        QCOMPARE(log.kinds(), phases);
        QCOMPARE(m_recognizer->transcribeCalls.load(), transcribeCalls);
        QCOMPARE(m_recognizer->progressCalls.load(), recognizerProgressCalls);
        QCOMPARE(m_diarizer->processCalls.load(), processCalls);

        // What was created stays; nothing half-made was stored.
        const int recognizersBefore = m_recognizer->creates.load();
        const int diarizersBefore = m_diarizer->creates.load();
        QCOMPARE(engine->transcribe(speechPath, QUuid::createUuid()).result().segments.size(), 2);
        QCOMPARE(m_recognizer->creates.load(), std::max(1, recognizersBefore));
        QCOMPARE(m_diarizer->creates.load(), std::max(1, diarizersBefore));
    }

    // A download that only ends when asked to stop: the user's cancel wins over the
    // downloader's own "interrupted" error, and the next run downloads afresh.
    void cancellingASlowDownloadIsACancellation()
    {
        QTemporaryDir models;
        auto engine = makeEngine(models.path());
        // In slow mode the scripted download keeps reporting progress until the run is stopped.
        m_recognizer->slowDownload = true;
        std::stop_source stop;
        PhaseLog log;
        auto future = engine->transcribe(speechPath, QUuid::createUuid(), log.callback(), stop.get_token());
        // Waiting for three download reports makes sure the stop lands in the middle of the
        // download.
        QTRY_VERIFY(log.fractions(Kind::downloadingWhisperModel).size() >= 3);
        stop.request_stop();
        QCOMPARE(failureOf<CancellationError>(future), QStringLiteral("The operation was cancelled."));
        // The cancelled download never led to creating the recognizer.
        QCOMPARE(m_recognizer->creates.load(), 0);

        m_recognizer->slowDownload = false;
        QCOMPARE(engine->transcribe(speechPath, QUuid::createUuid()).result().segments.size(), 2);
        // The interrupted download was not kept as a model on disk: the next run downloads again,
        // making 2 downloads in all.
        QCOMPARE(m_recognizer->downloads.load(), 2);
    }

    // The run's stop reaches the diarizer: a long preparation (the model download) or
    // diarization ends within a second of the stop, as a cancellation even when the diarizer
    // ends with its own error; and an engine destroyed right after the stop (the window
    // closing) does not wait for the diarizer's work either.
    void stopReachesTheDiarizer_data()
    {
        // slowAt names the diarizer step that blocks until the run is stopped. preparesAfterwards
        // is the prepare count after a normal follow-up run; a cancelled preparation counts as
        // one, so the "prepare" row expects 2.
        QTest::addColumn<QString>("slowAt");
        QTest::addColumn<bool>("destroyEngine");
        QTest::addColumn<int>("preparesAfterwards");
        QTest::newRow("downloading its model, then cancelled") << "download" << false << 1;
        QTest::newRow("preparing, then cancelled") << "prepare" << false << 2;
        QTest::newRow("diarizing, then cancelled") << "process" << false << 1;
        QTest::newRow("downloading its model, then the engine destroyed") << "download" << true << 0;
        QTest::newRow("preparing, then the engine destroyed") << "prepare" << true << 0;
        QTest::newRow("diarizing, then the engine destroyed") << "process" << true << 0;
    }
    void stopReachesTheDiarizer()
    {
        QFETCH(QString, slowAt);
        QFETCH(bool, destroyEngine);
        QFETCH(int, preparesAfterwards);
        QTemporaryDir models;
        auto engine = makeEngine(models.path());
        m_diarizer->slowAt = slowAt;
        std::stop_source stop;
        // An empty progress callback: this test only needs the stop token.
        auto future = engine->transcribe(speechPath, QUuid::createUuid(), {}, stop.get_token());
        // Wait until the diarizer has actually entered the slow step, so the stop lands inside it.
        if (slowAt == QLatin1String("download"))
            QTRY_COMPARE(m_diarizer->downloads.load(), 1);
        else if (slowAt == QLatin1String("prepare"))
            QTRY_COMPARE(m_diarizer->prepares.load(), 1);
        else
            QTRY_COMPARE(m_diarizer->processCalls.load(), 1);
        // The timer starts just before the stop, so it measures how long the stop takes to end the
        // run or the engine.
        QElapsedTimer timer;
        timer.start();
        stop.request_stop();
        // Destroying the engine right after the stop must also return within a second, without
        // waiting for the diarizer's slow step to end on its own.
        if (destroyEngine) {
            engine.reset();
            QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed()) + " ms"));
        }
        QCOMPARE(failureOf<CancellationError>(future), QStringLiteral("The operation was cancelled."));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed()) + " ms"));
        // The engine is gone, so there is nothing to run again.
        if (destroyEngine)
            return;

        // Nothing half-made was kept: a cancelled preparation is made again by the next run.
        m_diarizer->slowAt.clear();
        QCOMPARE(engine->transcribe(speechPath, QUuid::createUuid()).result().segments.size(), 2);
        // A download cancelled before preparation leaves one prepare for the rerun. A cancelled
        // preparation is counted and then prepared again, giving 2. A cancelled diarization keeps
        // the finished preparation, leaving 1.
        QCOMPARE(m_diarizer->prepares.load(), preparesAfterwards);
    }

    // Two runs that find the slots empty at the same time share one creation of each.
    void concurrentRunsShareOneCreation()
    {
        QTemporaryDir models;
        auto engine = makeEngine(models.path());
        // The delay widens the window in which both runs find the recognizer slot empty.
        m_recognizer->createDelayMs = 400;
        PhaseLog firstLog;
        PhaseLog secondLog;
        auto first = engine->transcribe(speechPath, QUuid::createUuid(), firstLog.callback());
        auto second = engine->transcribe(speechPath, QUuid::createUuid(), secondLog.callback());
        QCOMPARE(first.result().segments.size(), 2);
        QCOMPARE(second.result().segments.size(), 2);
        // Both runs recognize, but the model is downloaded once and each instance is created and
        // prepared only once.
        QCOMPARE(m_recognizer->downloads.load(), 1);
        QCOMPARE(m_recognizer->creates.load(), 1);
        QCOMPARE(m_recognizer->transcribeCalls.load(), 2);
        QCOMPARE(m_diarizer->creates.load(), 1);
        QCOMPARE(m_diarizer->prepares.load(), 1);
        QCOMPARE(firstLog.kinds().last(), Kind::merging);
        QCOMPARE(secondLog.kinds().last(), Kind::merging);
    }

    // A run waiting for another run's model creation can still be cancelled at once. The
    // waiting run announces the preparation it waits for, so the stop lands in that wait.
    void runWaitingForAnotherRunsCreationCanBeCancelled()
    {
        QTemporaryDir models;
        auto engine = makeEngine(models.path());
        m_diarizer->holdPrepare = true;
        // The guard lifts the hold when the test function exits. Declared before `first` and after
        // `engine`, it runs before the engine's destructor, so the first run can finish.
        const auto release = qScopeGuard([this] { m_diarizer->holdPrepare = false; });
        auto first = engine->transcribe(speechPath, QUuid::createUuid());
        // The first run is now held inside the diarizer's preparation.
        QTRY_COMPARE(m_diarizer->prepares.load(), 1);
        std::stop_source stop;
        PhaseLog log;
        auto second = engine->transcribe(speechPath, QUuid::createUuid(), log.callback(), stop.get_token());
        // The second run reports that it is about to decode, then waits for its turn.
        QTRY_COMPARE(log.kinds(), QList<Kind>{Kind::decodingAudio});
        stop.request_stop();
        QElapsedTimer timer;
        timer.start();
        // The cancelled run must finish within a second, although the preparation it waited behind
        // is still held.
        QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), 1000);
        QCOMPARE(failureOf<CancellationError>(second), QStringLiteral("The operation was cancelled."));
        QVERIFY(timer.elapsed() < 1000);
        QVERIFY(!first.isFinished()); // the creation it waited behind is still under way
        m_diarizer->holdPrepare = false;
        QCOMPARE(first.result().segments.size(), 2);
        // The cancelled run did not start a second creation; the first run's single diarizer is
        // the only one.
        QCOMPARE(m_diarizer->creates.load(), 1);
    }

    // Runs take turns from decoding on: while one run recognizes or diarizes, a run queued
    // behind it has not even opened its file (so it holds no audio), and can be cancelled.
    void queuedRunHoldsNoAudio_data()
    {
        QTest::addColumn<int>("holdAt");
        QTest::newRow("first run recognizing") << int(Kind::transcribing);
        QTest::newRow("first run diarizing") << int(Kind::diarizing);
    }

    void queuedRunHoldsNoAudio()
    {
        QFETCH(int, holdAt);
        QTemporaryDir dir;
        // The callback holds a pointer to this log, so the log is declared before the engine and
        // is destroyed after it.
        PhaseLog queued; // outlives the engine, whose destructor waits for the runs
        auto engine = makeEngine(dir.filePath(QStringLiteral("models")));
        // Destroyed before the engine, so a failing check still lets the first run end.
        std::promise<void> release;
        // Shared, so the callback copy inside the engine can set the flag while the test reads it.
        auto held = std::make_shared<std::atomic<bool>>(false);
        // The callback blocks the first run on the first report of the holdAt kind. It holds a
        // shared_future because the callback must be copyable and a plain future is not.
        auto first = engine->transcribe(
            speechPath, QUuid::createUuid(),
            [held, holdAt, released = release.get_future().share()](const TranscriptionPhase& phase) {
                // exchange lets only the first matching report block, since a kind such as
                // transcribing can be reported several times.
                if (int(phase.kind) == holdAt && !held->exchange(true))
                    released.wait();
            });
        QTRY_VERIFY(held->load());

        // A copy made before the watch starts, so the watch counts only opens by the queued run
        // and not the copying itself.
        const QString queuedPath = dir.filePath(QStringLiteral("queued.wav"));
        QVERIFY(QFile::copy(speechPath, queuedPath));
        FileOpenWatch opens(queuedPath);
        std::stop_source stop;
        auto second = engine->transcribe(queuedPath, QUuid::createUuid(), queued.callback(), stop.get_token());
        // The queued run reports decodingAudio and then waits for its turn without opening the
        // file.
        QTRY_COMPARE(queued.kinds(), QList<Kind>{Kind::decodingAudio});
        stop.request_stop();
        QCOMPARE(failureOf<CancellationError>(second), QStringLiteral("The operation was cancelled."));
        // Zero opens: the cancelled queued run never read its audio.
        QCOMPARE(opens.count(), 0);

        // Releasing the promise unblocks the first run's callback. An unsatisfied promise
        // destroyed on an early exit also wakes the wait, with a broken-promise error.
        release.set_value();
        QCOMPARE(first.result().segments.size(), 2);
        // Only the first run reached recognition; the cancelled one never did.
        QCOMPARE(m_recognizer->transcribeCalls.load(), 1);
        // Its turn come, a run does read its file.
        QCOMPARE(engine->transcribe(queuedPath, QUuid::createUuid()).result().segments.size(), 2);
        QVERIFY(opens.count() > 0);
    }

    // A run that needs the model the Speech Models screen is downloading waits for that
    // download and shows its progress, instead of fetching the model a second time.
    void runSharesADownloadUnderWay()
    {
        QTemporaryDir models;
        auto engine = makeEngine(models.path());
        m_recognizer->holdDownload = true;
        const auto release = qScopeGuard([this] { m_recognizer->holdDownload = false; });
        // The screen's progress values are written on the async thread and read here, so they are
        // guarded by screenMutex.
        std::vector<std::int64_t> screenSaw;
        std::mutex screenMutex;
        // A separate thread stands in for the Speech Models screen and calls prepare on the
        // engine's own models object, starting the recognizer download.
        auto screen = std::async(std::launch::async, [&] {
            engine->models()->prepare(SpeechModelKind::recognizer,
                                      [&](std::int64_t done, std::int64_t) {
                                          std::lock_guard lock(screenMutex);
                                          screenSaw.push_back(done);
                                          return true;
                                      },
                                      {});
        });
        // The screen's download has started and is held.
        QTRY_COMPARE(m_recognizer->downloads.load(), 1);
        PhaseLog log;
        auto run = engine->transcribe(speechPath, QUuid::createUuid(), log.callback());
        // The run joins the download halfway and shows how far it is.
        QTRY_COMPARE(log.fractions(Kind::downloadingWhisperModel), QList<double>{0.5});
        m_recognizer->holdDownload = false;
        // get() waits for the screen's prepare to end and rethrows any failure it had.
        screen.get();
        QCOMPARE(run.result().segments.size(), 2);
        QCOMPARE(m_recognizer->downloads.load(), 1);
        QCOMPARE(log.fractions(Kind::downloadingWhisperModel), (QList<double>{0.5, 1.0}));
        std::lock_guard lock(screenMutex);
        // The screen saw all the progress of the single download: 0, 50 and 100 bytes done.
        QCOMPARE(screenSaw, (std::vector<std::int64_t>{0, 50, 100}));
    }

    // A model put in place of the loaded one (from the Speech Models screen) is loaded by the
    // next run; runs before it keep the one they had.
    void replacedModelIsLoadedAfresh()
    {
        QTemporaryDir models;
        auto engine = makeEngine(models.path());
        engine->transcribe(speechPath, QUuid::createUuid()).waitForFinished();
        engine->transcribe(speechPath, QUuid::createUuid()).waitForFinished();
        QCOMPARE(m_recognizer->creates.load(), 1);
        QCOMPARE(m_diarizer->creates.load(), 1);
        // A separate folder holding a small file to install as a chosen model.
        QTemporaryDir chosen;
        QFile file(chosen.filePath(QStringLiteral("ggml-small.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ggml");
        file.close();
        // Installing over the recognizer model raises its generation to 1.
        engine->models()->install(SpeechModelKind::recognizer, file.fileName(), {}, {});
        QCOMPARE(engine->models()->generation(SpeechModelKind::recognizer), 1u);
        // The run after the install sees the new generation and creates the recognizer again,
        // leaving the diarizer as it was.
        engine->transcribe(speechPath, QUuid::createUuid()).waitForFinished();
        QCOMPARE(m_recognizer->creates.load(), 2);
        QCOMPARE(m_diarizer->creates.load(), 1);
        // The same applies to the diarizer: only its instance is created again.
        engine->models()->install(SpeechModelKind::diarizer, file.fileName(), {}, {});
        engine->transcribe(speechPath, QUuid::createUuid()).waitForFinished();
        QCOMPARE(m_recognizer->creates.load(), 2);
        QCOMPARE(m_diarizer->creates.load(), 2);
    }

    // A build without the real models runs, and fails saying so: never a made-up transcript.
    void missingModelsFailWithASentence()
    {
        QTemporaryDir models;
        // Null providers stand for a build without the models.
        TranscriptionEngine withoutModels(nullptr, nullptr, models.path());
        // With both providers missing, the recognizer's sentence is the one reported.
        QCOMPARE(failureOf<std::runtime_error>(withoutModels.transcribe(speechPath, QUuid::createUuid())),
                 QStringLiteral("The speech recognizer is not available in this build."));
        TranscriptionEngine withoutDiarizer(std::make_shared<ScriptedRecognizerProvider>(m_recognizer), nullptr,
                                            models.path());
        QCOMPARE(failureOf<std::runtime_error>(withoutDiarizer.transcribe(speechPath, QUuid::createUuid())),
                 QStringLiteral("The speaker diarizer is not available in this build."));
    }

    // Both models go to the one folder the README names, whatever the application's
    // organisation and name (both "Kavrin", which would otherwise nest it one level deeper).
    void modelsDirectoryIsTheOneModelsFolder()
    {
        // Test mode sends QStandardPaths to test locations, so no real user data is touched.
        // Organisation and application are both set to "Kavrin" to check that the folder is not
        // nested one level deeper.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Kavrin"));
        QCoreApplication::setApplicationName(QStringLiteral("Kavrin"));
        // Restores the names and test mode however the test function exits, so later tests see the
        // normal settings.
        const auto restore = qScopeGuard([] {
            QCoreApplication::setOrganizationName(QString());
            QCoreApplication::setApplicationName(QStringLiteral("tst_transcription_engine"));
            QStandardPaths::setTestModeEnabled(false);
        });
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                 + QStringLiteral("/Kavrin/models");
        // Cleared before the run, so the folder's contents come only from this run.
        QDir(expected).removeRecursively();
        // The two-argument constructor uses the default models folder.
        TranscriptionEngine engine(std::make_shared<ScriptedRecognizerProvider>(m_recognizer),
                                   std::make_shared<ScriptedDiarizerProvider>(m_diarizer));
        QCOMPARE(engine.models()->modelsDirectory(), expected);
        engine.transcribe(speechPath, QUuid::createUuid()).waitForFinished();
        // The recognizer was asked to download into a folder under the one models folder.
        QCOMPARE(m_recognizer->downloadFolders,
                 std::vector<std::string>{QFile::encodeName(expected).toStdString()
                                          + "/models/test-org/whisper-test/openai_whisper-large-v3-v20240930_turbo"});
        // The diarizer's folder was created under the same models folder.
        QVERIFY(QFileInfo(expected + QStringLiteral("/diarizer/test-xvector")).isDir());
        QDir(expected).removeRecursively();
    }

    void unwritableModelsDirectoryFailsTheRun()
    {
        QTemporaryDir dir;
        // A plain file used as a parent folder, so the models folder inside it cannot be created.
        const QString blocker = dir.filePath(QStringLiteral("file"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        auto engine = makeEngine(blocker + QStringLiteral("/models"));
        // The failure arrives as a SpeechModelError saying the folder could not be created.
        QVERIFY(failureOf<SpeechModelError>(engine->transcribe(speechPath, QUuid::createUuid()))
                    .contains(QStringLiteral("could not be created")));
    }
};

// Runs the test object under a QCoreApplication without a GUI. The moc include is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TranscriptionEngineTest)
#include "tst_transcription_engine.moc"
