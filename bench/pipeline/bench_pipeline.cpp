// Memory of a whole transcription run on a long recording: the real decoder, recognizer,
// diarizer and engine, with the small fixture models, on hours of the fixture speech written
// to a WAV file. Prints the peak resident memory against the size of the decoded sample array
// (target <= 1.5x), without and with diarization, and where the memory goes.
//
//   cmake --build build --target bench_pipeline && build/bench/pipeline/bench_pipeline
//       [--hours 3] [--recognize-minutes 20 | --recognize-all] [--model B] [--threads 2] [--work DIR]

#include <BenchTargets.h>
#include <ResidentMemory.h>
#include <kavrin/audio/AudioDecoder.h>
#include <kavrin/diarizer-provider/XvectorDiarizerProvider.h>
#include <kavrin/engine/TranscriptionEngine.h>
#include <kavrin/whisper-provider/WhisperRecognizerProvider.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

using namespace kavrin;
using namespace kavrin::transcription;
using kavrin::bench::peakResidentBytes;
using kavrin::bench::residentBytes;

// Bytes per mebibyte: every "MB" the report prints is bytes divided by this, so a 691,200,000-byte
// array prints as 659 MB.
constexpr double kMB = 1024.0 * 1024.0;

struct Options {
    double hours = 3;
    double recognizeMinutes = 20; // < 0: the whole recording
    QString model = QStringLiteral("B");
    int threads = 2;
    // Parent for the temporary work folder; empty means the system's temp folder.
    QString work;
};

// Resident memory at one point of the run: now, and the peak since the run started.
struct Mark {
    double now = 0;
    double peak = 0;
    // Seconds since the Marks object was built; each report row subtracts two marks to get a
    // phase's duration.
    double seconds = 0;
};

// Named memory snapshots taken from the recognizer and the engine's phase callback; every take and
// lookup locks the mutex, so marks may come from callbacks on any thread.
class Marks {
public:
    // The clock starts at construction, so each mark's time counts from when main made Marks.
    Marks() { m_clock.start(); }
    void take(const char* name)
    {
        const std::lock_guard lock(m_mutex);
        // Only the name pointer is stored, not the text; every caller passes a string literal,
        // which lives for the whole program. A name taken twice is appended twice.
        m_marks.emplace_back(name, Mark{residentBytes(), peakResidentBytes(), double(m_clock.nsecsElapsed()) / 1e9});
    }
    // Linear search for the first mark with that name. A name never taken gives an all-zero Mark,
    // e.g. "first window" if progress never rose above zero.
    Mark at(const char* name) const
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& [n, m] : m_marks)
            if (std::strcmp(n, name) == 0)
                return m;
        return {};
    }

private:
    mutable std::mutex m_mutex;
    QElapsedTimer m_clock;
    std::vector<std::pair<const char*, Mark>> m_marks;
};

// The real recognizer, measured on the way in and out. With a bound, it stops once that much
// audio is decoded: the spectrogram's first pass still runs over the whole recording, and every
// later window uses the same buffers, so the memory picture is that of a whole run.
class MeasuredRecognizer : public SpeechRecognizer {
public:
    // A negative bound means none; main passes -1 for --recognize-all, else minutes times 60, e.g.
    // 20 minutes gives 1200.
    MeasuredRecognizer(std::unique_ptr<SpeechRecognizer> inner, Marks& marks, double boundSeconds)
        : m_inner(std::move(inner)), m_marks(marks), m_boundSeconds(boundSeconds)
    {
    }

    std::vector<RecognitionResult> transcribe(const std::vector<float>& samples, const DecodingOptions& options,
                                              const RecognitionProgressCallback& onProgress) override
    {
        // Size and capacity of the decoded array as handed in; main divides the peaks by the size
        // for its targets.
        sampleBytes = double(samples.size() * sizeof(float));
        sampleCapacityBytes = double(samples.capacity() * sizeof(float));
        // The recognizer exists before transcribe is called, so this mark stands for "decoded,
        // recognizer loaded".
        m_marks.take("decoded");
        // Recording length, e.g. 3 h of 16 kHz audio is 172,800,000 samples, 10,800 s.
        const double seconds = double(samples.size()) / audio::kSampleRate;
        bool first = true;
        // `first` is captured by reference, so only the first callback with progress above zero
        // takes "first window".
        auto results = m_inner->transcribe(samples, options, [&] {
            if (first && m_inner->progressFraction() > 0) {
                first = false;
                m_marks.take("first window");
            }
            // Progress times length estimates the audio done: with a 1200 s bound on 10,800 s this
            // returns false once the fraction reaches about 0.111.
            if (m_boundSeconds >= 0 && m_inner->progressFraction() * seconds >= m_boundSeconds) {
                recognizedSeconds = m_inner->progressFraction() * seconds;
                return false;
            }
            // Unbounded, or below the bound: the engine's own callback decides whether to go on.
            return onProgress();
        });
        // Still zero means the bound was never reached, so the whole recording counts as
        // recognized.
        if (recognizedSeconds == 0)
            recognizedSeconds = seconds;
        m_marks.take("recognized");
        return results;
    }

    double progressFraction() const override { return m_inner->progressFraction(); }

    // Public so main can read the measurements after the run through the provider's `created`
    // pointer.
    double sampleBytes = 0;
    double sampleCapacityBytes = 0;
    double recognizedSeconds = 0;

private:
    std::unique_ptr<SpeechRecognizer> m_inner;
    Marks& m_marks;
    double m_boundSeconds;
};

class MeasuredRecognizerProvider : public SpeechRecognizerProvider {
public:
    // Wraps a real WhisperRecognizerProvider with its default source and repository; threads go to
    // it, marks and bound to each recognizer it creates.
    MeasuredRecognizerProvider(int threads, Marks& marks, double boundSeconds)
        : m_inner(WhisperRecognizerProvider::defaultSource(), WhisperRecognizerProvider::kDefaultRepository, threads),
          m_marks(marks), m_boundSeconds(boundSeconds)
    {
    }

    std::string modelFolder(const std::string& modelsDirectory) const override
    {
        return m_inner.modelFolder(modelsDirectory);
    }
    // Only checks that the folder main linked the fixture model into exists; nothing is fetched,
    // and a missing folder ends the run with an exception.
    void prepareModel(const std::string& folder, const ModelTransferProgress&, std::stop_token) override
    {
        if (!QFileInfo(QString::fromStdString(folder)).isDir())
            throw std::runtime_error("the benchmark's model folder is missing");
    }
    // Throws on any install, so no model is fetched during the benchmark.
    void installModel(const std::string&, const std::string&, const ModelTransferProgress&, std::stop_token) override
    {
        throw std::runtime_error("the benchmark installs no model");
    }
    std::string sourceAddress() const override { return m_inner.sourceAddress(); }
    std::unique_ptr<SpeechRecognizer> create(const std::string& modelFolder) override
    {
        auto recognizer = std::make_unique<MeasuredRecognizer>(m_inner.create(modelFolder), m_marks, m_boundSeconds);
        // A non-owning pointer to the last recognizer made; the engine owns the object itself.
        created = recognizer.get();
        return recognizer;
    }

    MeasuredRecognizer* created = nullptr;

private:
    WhisperRecognizerProvider m_inner;
    Marks& m_marks;
    double m_boundSeconds;
};

// Writes the low `bytes` bytes of value, least significant first, as WAV headers need; at most 4.
// E.g. 16 in 4 bytes gives 10 00 00 00.
void putLe(QFile& file, quint32 value, int bytes)
{
    char b[4];
    for (int i = 0; i < bytes; ++i)
        b[i] = char((value >> (8 * i)) & 0xff);
    file.write(b, bytes);
}

// `seconds` of the fixture speech clips in turn, each at its own level and followed by a pause
// of faint noise, as 16 kHz mono 16-bit WAV. Written as it is made: nothing of it stays in memory.
bool writeRecording(const QString& path, double seconds)
{
    // Only the four decoded fixture clips stay in memory while the file is written.
    std::vector<std::vector<float>> clips;
    for (const char* name : {"three-voices", "jfk", "two-voices-synth", "librivox-0870"})
        clips.push_back(audio::decodeAudioFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/%1.wav").arg(name)));

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Sample count; at 2 bytes each, 3 h gives 172,800,000 samples and 345,600,000 data bytes,
    // which still fit the 32-bit size fields.
    const quint32 total = quint32(seconds * audio::kSampleRate);
    file.write("RIFF");
    // RIFF chunk size: the whole file less its first 8 bytes, that is 36 header bytes plus the
    // data.
    putLe(file, 36 + total * 2, 4);
    file.write("WAVEfmt ");
    putLe(file, 16, 4);
    putLe(file, 1, 2); // PCM
    putLe(file, 1, 2); // mono
    putLe(file, audio::kSampleRate, 4);
    // Byte rate: 2 bytes per mono 16-bit sample; then block align 2 and 16 bits per sample.
    putLe(file, audio::kSampleRate * 2, 4);
    putLe(file, 2, 2);
    putLe(file, 16, 2);
    file.write("data");
    putLe(file, total * 2, 4);

    std::vector<qint16> block;
    quint32 written = 0;
    unsigned seed = 1;
    for (std::size_t k = 0; written < total; ++k) {
        const std::vector<float>& clip = clips[k % clips.size()];
        // Clip k is k mod 4 and gain steps 0.5 to 1.1 with k mod 7, so a clip's level repeats only
        // every 28 clips.
        const float gain = 0.5f + 0.1f * float(k % 7);
        block.clear();
        for (float v : clip)
            block.push_back(qint16(std::clamp(v * gain, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
        // Pause of 0.5, 1 or 1.5 s as k mod 3 is 0, 1 or 2.
        for (int i = 0; i < audio::kSampleRate * (1 + int(k % 3)) / 2; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte minus 128 spans -128..127; divided by 16 it spans -8..7, a faint noise.
            block.push_back(qint16(int(seed >> 24) - 128) / 16);
        }
        // The last block is cut so exactly `total` samples are written, matching the header's
        // sizes.
        const quint32 n = std::min<quint32>(quint32(block.size()), total - written);
        file.write(reinterpret_cast<const char*>(block.data()), qint64(n) * 2);
        written += n;
    }
    // Individual writes are unchecked; the file's error state after them all decides.
    return file.error() == QFileDevice::NoError;
}

// Options may come in any order, a later one overriding an earlier; an unknown option, or a value
// option without a value, rejects the whole command line.
bool parse(const QStringList& args, Options& o)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--hours") && hasValue)
            o.hours = args[++i].toDouble();
        else if (a == QLatin1String("--recognize-minutes") && hasValue)
            o.recognizeMinutes = args[++i].toDouble();
        else if (a == QLatin1String("--recognize-all"))
            o.recognizeMinutes = -1;
        else if (a == QLatin1String("--model") && hasValue)
            o.model = args[++i];
        else if (a == QLatin1String("--threads") && hasValue)
            o.threads = args[++i].toInt();
        else if (a == QLatin1String("--work") && hasValue)
            o.work = args[++i];
        else
            return false;
    }
    // A non-numeric --hours or --threads converts to 0 and fails here; the usage text gives 8
    // hours as the media limit.
    return o.hours > 0 && o.hours * 3600 <= audio::kMaxMediaSeconds && o.threads > 0
           && (o.model == QLatin1String("A") || o.model == QLatin1String("B"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    if (!parse(app.arguments(), o)) {
        std::fprintf(stderr, "usage: bench_pipeline [--hours H (<= 8)] [--recognize-minutes M | --recognize-all] "
                             "[--model A|B] [--threads N] [--work DIR]\n");
        return 2;
    }
    // QTemporaryDir fills in the XXXXXX to make a unique folder and removes it with its contents
    // when main returns.
    QTemporaryDir work(o.work.isEmpty() ? QDir::tempPath() + QStringLiteral("/kavrin-bench-pipeline-XXXXXX")
                                        : QDir(o.work).filePath(QStringLiteral("kavrin-bench-pipeline-XXXXXX")));
    if (!work.isValid()) {
        std::fprintf(stderr, "no work folder\n");
        return 1;
    }

    const QString recording = work.filePath(QStringLiteral("interview.wav"));
    std::printf("writing %.1f h of fixture speech to %s ...\n", o.hours, qPrintable(recording));
    // Flushed so the message shows before the long write.
    std::fflush(stdout);
    if (!writeRecording(recording, o.hours * 3600)) {
        std::fprintf(stderr, "the recording could not be written\n");
        return 1;
    }

    // The fixture models where the engine looks for them: the recognizer's model folder
    // below the models folder (a link to the fixture), the diarizer's folder as it is.
    Marks marks;
    const double bound = o.recognizeMinutes < 0 ? -1.0 : o.recognizeMinutes * 60;
    auto recognizers = std::make_shared<MeasuredRecognizerProvider>(o.threads, marks, bound);
    const QString models = work.filePath(QStringLiteral("models"));
    // The wrapped provider says where it expects the model below the models folder, so the link
    // goes where the engine will look.
    const QString variant = QString::fromStdString(recognizers->modelFolder(QFile::encodeName(models).toStdString()));
    const QString modelFile = QStringLiteral(KAVRIN_FIXTURES_DIR "/whisper-ref/models/%1.bin").arg(o.model);
    // The fixture model is linked, not copied, under the name model.bin.
    if (!QDir().mkpath(variant) || !QFile::link(modelFile, QDir(variant).filePath(QStringLiteral("model.bin")))) {
        std::fprintf(stderr, "the models folder could not be made\n");
        return 1;
    }
    auto diarizers = std::make_shared<diarization::XvectorDiarizerProvider>(QStringLiteral(KAVRIN_FIXTURES_DIR "/xvector"),
                                                                            QUrl(QStringLiteral("file:///nonexistent")));
    TranscriptionEngine engine(recognizers, diarizers, models);

    const double before = residentBytes();
    // The baseline is read before the peak is reset, so every peak below counts from here and
    // "before" shows what was already resident.
    kavrin::bench::resetPeakResident();
    marks.take("start");
    TranscriptionPipelineResult result;
    try {
        result = engine
                     .transcribe(recording, QUuid::createUuid(),
                                 [&](const TranscriptionPhase& phase) {
                                     // Diarizing is reported from its start on, with its progress.
                                     if (phase.kind == TranscriptionPhase::Kind::diarizing && phase.fraction == 0)
                                         marks.take("diarizing");
                                     else if (phase.kind == TranscriptionPhase::Kind::merging)
                                         marks.take("diarized");
                                 })
                     .result();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the run failed: %s\n", e.what());
        return 1;
    }
    marks.take("end");

    // Set by create during the run.
    const MeasuredRecognizer& recognizer = *recognizers->created;
    const double samples = recognizer.sampleBytes;
    // A mark never taken reads as zeros, so its row prints 0.
    const Mark decoded = marks.at("decoded"), recognized = marks.at("recognized"), diarizing = marks.at("diarizing"),
               diarized = marks.at("diarized"), end = marks.at("end");

    // Bytes / 4 / 16,000 / 3600 gives hours, e.g. 691,200,000 bytes is 3.00 h.
    std::printf("\nrecording: %.2f h, 16 kHz mono; sample array %.0f MB (capacity %.0f MB)\n",
                samples / sizeof(float) / audio::kSampleRate / 3600, samples / kMB, recognizer.sampleCapacityBytes / kMB);
    std::printf("models: whisper-ref %s (%.0f MB), x-vector fixture; %d threads\n", qPrintable(o.model),
                double(QFileInfo(modelFile).size()) / kMB, o.threads);
    std::printf("recognized: %.1f min of %.1f min%s\n", recognizer.recognizedSeconds / 60,
                samples / sizeof(float) / audio::kSampleRate / 60,
                o.recognizeMinutes < 0 ? "" : " (bounded: --recognize-all for all of it)");
    // To compare the transcript of two builds.
    QByteArray transcript;
    // Start and end to 9 significant digits plus the text; the first 12 hex digits of the SHA-1
    // compare two builds' transcripts.
    for (const Segment& segment : result.segments)
        transcript += QByteArray::number(segment.start, 'g', 9) + ' ' + QByteArray::number(segment.end, 'g', 9) + ' '
                      + segment.text.toUtf8() + '\n';
    std::printf("%zu segments (checksum %s), %zu speakers, %zu speaker spans\n\n", std::size_t(result.segments.size()),
                QCryptographicHash::hash(transcript, QCryptographicHash::Sha1).toHex().left(12).constData(),
                std::size_t(result.speakers.size()), std::size_t(result.diarizationSegments.size()));

    std::printf("resident memory before the run: %.0f MB\n", before / kMB);
    std::printf("%-34s %10s %10s %8s\n", "", "now MB", "peak MB", "time s");
    // Each row's time counts from the previous phase's mark, not from the start.
    auto row = [&](const char* label, const Mark& m, const Mark& from) {
        std::printf("%-34s %10.0f %10.0f %8.1f\n", label, m.now / kMB, m.peak / kMB, m.seconds - from.seconds);
    };
    row("after decode (recognizer loaded)", decoded, marks.at("start"));
    row("first window decoded", marks.at("first window"), decoded);
    row("after recognition", recognized, marks.at("first window"));
    row("after diarization (model loaded)", diarized, diarizing);
    row("end of the run (merged)", end, diarized);

    std::printf("\n");
    kavrin::bench::Targets targets;
    // The diarizing mark's peak covers decoding and recognition only; for 3 h the 659 MB array
    // allows a peak of about 989 MB.
    targets.atMost("peak / sample array, without diarization", diarizing.peak / samples, 1.5);
    targets.atMost("peak / sample array, whole run", end.peak / samples, 1.5);
    // The same ratios with the memory resident before the run subtracted, showing only the run's
    // own growth.
    std::printf("  (the run's own growth beyond the %.0f MB before it: %.2f and %.2f)\n", before / kMB,
                (diarizing.peak - before) / samples, (end.peak - before) / samples);
    // The exit status comes from Targets, after both checks are recorded.
    return targets.finish();
}
