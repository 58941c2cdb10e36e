#include <kavrin/engine/TranscriptionEngine.h>

#include <kavrin/audio/AudioDecoder.h>
#include <kavrin/engine/TranscriptionMerge.h>
#include <kavrin/model/CancellationError.h>

#include "Workers.h"

#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace kavrin {

using namespace transcription;

TranscriptionEngineError::TranscriptionEngineError(Kind kind, const QString& path)
    : m_kind(kind), m_path(path), m_message(QStringLiteral("The audio file %1 was not found.").arg(path).toUtf8())
{
}

TranscriptionEngineError TranscriptionEngineError::audioFileNotFound(const QString& path)
{
    return TranscriptionEngineError(Kind::audioFileNotFound, path);
}

namespace {

void checkCancellation(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

void report(const TranscriptionProgress& onProgress, const TranscriptionPhase& phase)
{
    if (onProgress)
        onProgress(phase);
}

// A lazily filled slot. Runs that find it empty while another run is creating its value wait
// for that one creation; if it fails, the next waiter tries again with its own run.
template<class T>
class SharedSlot {
public:
    // `onEmpty` runs (outside the lock) when this run finds the slot empty, before it creates
    // the value or waits for another run's creation.
    // A value made from an older `generation` of its model is stale and made again.
    template<class Create, class OnEmpty>
    std::shared_ptr<T> get(const std::stop_token& stop, std::uint64_t generation, Create&& create, OnEmpty&& onEmpty)
    {
        std::unique_lock lock(m_mutex);
        if (m_value && m_generation != generation)
            m_value.reset();
        if (m_value)
            return m_value;
        lock.unlock();
        onEmpty();
        lock.lock();
        while (!m_value && m_creating) {
            if (!m_changed.wait(lock, stop, [&] { return m_value || !m_creating; }))
                throw CancellationError();
        }
        if (m_value)
            return m_value;
        m_creating = true;
        lock.unlock();
        try {
            std::shared_ptr<T> value = create();
            lock.lock();
            m_value = value;
            m_generation = generation;
            m_creating = false;
            m_changed.notify_all();
            return value;
        } catch (...) {
            lock.lock();
            m_creating = false; // a half-finished creation stores nothing
            m_changed.notify_all();
            throw;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::shared_ptr<T> m_value;
    std::uint64_t m_generation = 0;
    bool m_creating = false;
};

// One run at a time through the engine: the recognizer's progress and working memory belong
// to the run that is using it, and a run waiting for its turn holds no audio.
class UseGate {
public:
    class Pass {
    public:
        explicit Pass(UseGate& gate) : m_gate(gate) {}
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass()
        {
            std::lock_guard lock(m_gate.m_mutex);
            m_gate.m_busy = false;
            m_gate.m_changed.notify_all();
        }

    private:
        UseGate& m_gate;
    };

    Pass enter(const std::stop_token& stop)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait(lock, stop, [&] { return !m_busy; }))
            throw CancellationError();
        m_busy = true;
        return Pass(*this);
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_busy = false;
};

} // namespace

struct TranscriptionEngine::Private {
    std::shared_ptr<SpeechModels> models;

    SharedSlot<SpeechRecognizer> recognizer;
    SharedSlot<SpeakerDiarizer> diarizerManager;
    UseGate runGate;

    QThreadPool pool;

    TranscriptionPipelineResult run(const QString& audioPath, const QUuid& recordingId,
                                    const TranscriptionProgress& onProgress, const std::stop_token& stop,
                                    SpeakerCount speakers);
    std::shared_ptr<SpeechRecognizer> recognizerInstance(const TranscriptionProgress& onProgress, const std::stop_token& stop);
    std::shared_ptr<SpeakerDiarizer> diarizerManagerInstance(const TranscriptionProgress& onProgress,
                                                             const std::stop_token& stop);
    template<class Engine, class Create>
    std::shared_ptr<Engine> instance(SharedSlot<Engine>& slot, SpeechModelKind kind, const ModelTransferProgress& onDownload,
                                     const std::function<void()>& onEmpty, Create&& create, const std::stop_token& stop);
};

TranscriptionEngine::TranscriptionEngine(std::shared_ptr<SpeechRecognizerProvider> recognizerProvider,
                                         std::shared_ptr<SpeakerDiarizerProvider> diarizerProvider,
                                         std::optional<QString> modelsDirectory)
    : TranscriptionEngine(std::make_shared<SpeechModels>(std::move(recognizerProvider), std::move(diarizerProvider),
                                                         std::move(modelsDirectory)))
{
}

TranscriptionEngine::TranscriptionEngine(std::shared_ptr<SpeechModels> models) : d(std::make_unique<Private>())
{
    d->models = std::move(models);
    // Runs mostly wait on each other for the one recognizer; every run still needs a thread
    // of its own so that a waiting run can be cancelled at once.
    d->pool.setMaxThreadCount(16);
    d->pool.setExpiryTimeout(30000);
}

TranscriptionEngine::~TranscriptionEngine() { d->pool.waitForDone(); }

std::shared_ptr<SpeechModels> TranscriptionEngine::models() const { return d->models; }

QFuture<TranscriptionPipelineResult> TranscriptionEngine::transcribe(const QString& audioPath, const QUuid& recordingId,
                                                                     TranscriptionProgress onProgress,
                                                                     std::stop_token stopToken, SpeakerCount speakers)
{
    return detail::startOnPool(d->pool, [engine = d.get(), audioPath, recordingId, onProgress = std::move(onProgress),
                                         stopToken = std::move(stopToken), speakers] {
        return engine->run(audioPath, recordingId, onProgress, stopToken, speakers);
    });
}

TranscriptionPipelineResult TranscriptionEngine::Private::run(const QString& audioPath, const QUuid& recordingId,
                                                              const TranscriptionProgress& onProgress,
                                                              const std::stop_token& stop, SpeakerCount speakers)
{
    if (!QFileInfo::exists(audioPath))
        throw TranscriptionEngineError::audioFileNotFound(audioPath);
    checkCancellation(stop);

    report(onProgress, TranscriptionPhase::decodingAudio());
    // One run at a time from here to its end: a run waiting for its turn holds no audio, so a
    // queue of long recordings needs the memory of one.
    const UseGate::Pass turn = runGate.enter(stop);
    const std::vector<float> samples = audio::decodeAudioFile(audioPath, [&] { return stop.stop_requested(); });
    checkCancellation(stop);

    // Both models before recognition: a model that cannot be had fails the run now, not after
    // the hour that recognizing a long recording takes.
    const std::shared_ptr<SpeechRecognizer> recognizer = recognizerInstance(onProgress, stop);
    const std::shared_ptr<SpeakerDiarizer> diarizer = diarizerManagerInstance(onProgress, stop);
    checkCancellation(stop);
    std::vector<RecognizedSegment> segments;
    {
        std::vector<RecognitionResult> results;
        try {
            results = recognizer->transcribe(samples, DecodingOptions{}, [&] {
                if (stop.stop_requested())
                    return false;
                if (onProgress)
                    onProgress(TranscriptionPhase::transcribing(recognizer->progressFraction()));
                return true;
            });
        } catch (...) {
            // A recognizer that ends a stopped run by throwing has still been cancelled.
            checkCancellation(stop);
            throw;
        }
        for (RecognitionResult& result : results) {
            for (RecognizedSegment& segment : result.segments)
                segments.push_back(std::move(segment));
        }
    }
    checkCancellation(stop);

    report(onProgress, TranscriptionPhase::diarizing());
    std::vector<DiarizedSpan> spans;
    try {
        spans = diarizer->process(samples, speakers, stop,
                                  [&](double fraction) { report(onProgress, TranscriptionPhase::diarizing(fraction)); });
    } catch (...) {
        // A diarizer that ends a stopped run with its own error has still been cancelled.
        checkCancellation(stop);
        throw;
    }
    checkCancellation(stop);

    report(onProgress, TranscriptionPhase::merging());
    return mergeTranscription(recordingId, segments, spans, double(samples.size()) / audio::kSampleRate,
                              QDateTime::currentDateTimeUtc());
}

// Either model the same way: its files made present (a download reports through onDownload),
// then the engine created over them by `create(folder)`. A model in place that does not load
// is a SpeechModelError naming it.
template<class Engine, class Create>
std::shared_ptr<Engine> TranscriptionEngine::Private::instance(SharedSlot<Engine>& slot, SpeechModelKind kind,
                                                               const ModelTransferProgress& onDownload,
                                                               const std::function<void()>& onEmpty, Create&& create,
                                                               const std::stop_token& stop)
{
    return slot.get(
        stop, models->generation(kind),
        [&]() -> std::shared_ptr<Engine> {
            try {
                models->prepare(kind, onDownload, stop);
                const QString folder = models->status(kind).folder;
                try {
                    return create(QFile::encodeName(folder).toStdString());
                } catch (const CancellationError&) {
                    throw;
                } catch (const std::exception& e) {
                    checkCancellation(stop);
                    throw SpeechModelError::unusable(kind, folder, errorDescription(e));
                }
            } catch (...) {
                // The download's or loader's own error would hide that the user cancelled.
                checkCancellation(stop);
                throw;
            }
        },
        onEmpty);
}

std::shared_ptr<SpeechRecognizer> TranscriptionEngine::Private::recognizerInstance(const TranscriptionProgress& onProgress,
                                                                                   const std::stop_token& stop)
{
    const auto onDownload = [&](std::int64_t done, std::int64_t total) {
        if (stop.stop_requested())
            return false;
        const double fraction = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
        report(onProgress, TranscriptionPhase::downloadingWhisperModel(fraction));
        return true;
    };
    return instance(
        recognizer, SpeechModelKind::recognizer, onDownload, [] {},
        [&](const std::string& folder) { return models->recognizerProvider()->create(folder); }, stop);
}

std::shared_ptr<SpeakerDiarizer> TranscriptionEngine::Private::diarizerManagerInstance(const TranscriptionProgress& onProgress,
                                                                                       const std::stop_token& stop)
{
    // The diarizer's download is part of its preparation phase, which reports no fraction.
    return instance(
        diarizerManager, SpeechModelKind::diarizer, {}, [&] { report(onProgress, TranscriptionPhase::preparingDiarizer()); },
        [&](const std::string& folder) {
            std::unique_ptr<SpeakerDiarizer> diarizer = models->diarizerProvider()->create(folder);
            diarizer->prepareModels(stop);
            return diarizer;
        },
        stop);
}

} // namespace kavrin
