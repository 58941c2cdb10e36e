#include <kavrin/engine/TranscriptionEngine.h>

#include <kavrin/audio/AudioDecoder.h>
#include <kavrin/engine/TranscriptionMerge.h>
#include <kavrin/model/CancellationError.h>

#include "Workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>

#include <condition_variable>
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
    template<class Create, class OnEmpty>
    std::shared_ptr<T> get(const std::stop_token& stop, Create&& create, OnEmpty&& onEmpty)
    {
        std::unique_lock lock(m_mutex);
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
    std::shared_ptr<SpeechRecognizerProvider> recognizerProvider;
    std::shared_ptr<SpeakerDiarizerProvider> diarizerProvider;
    std::optional<QString> modelsDirectory;

    SharedSlot<SpeechRecognizer> recognizer;
    SharedSlot<SpeakerDiarizer> diarizerManager;
    UseGate runGate;

    QThreadPool pool;

    TranscriptionPipelineResult run(const QString& audioPath, const QUuid& recordingId,
                                    const TranscriptionProgress& onProgress, const std::stop_token& stop);
    std::shared_ptr<SpeechRecognizer> recognizerInstance(const TranscriptionProgress& onProgress, const std::stop_token& stop);
    std::shared_ptr<SpeakerDiarizer> diarizerManagerInstance(const TranscriptionProgress& onProgress,
                                                             const std::stop_token& stop);
    QString whisperModelsDirectory() const;
};

TranscriptionEngine::TranscriptionEngine(std::shared_ptr<SpeechRecognizerProvider> recognizerProvider,
                                         std::shared_ptr<SpeakerDiarizerProvider> diarizerProvider,
                                         std::optional<QString> modelsDirectory)
    : d(std::make_unique<Private>())
{
    d->recognizerProvider = std::move(recognizerProvider);
    d->diarizerProvider = std::move(diarizerProvider);
    d->modelsDirectory = std::move(modelsDirectory);
    // Runs mostly wait on each other for the one recognizer; every run still needs a thread
    // of its own so that a waiting run can be cancelled at once.
    d->pool.setMaxThreadCount(16);
    d->pool.setExpiryTimeout(30000);
}

TranscriptionEngine::~TranscriptionEngine() { d->pool.waitForDone(); }

QFuture<TranscriptionPipelineResult> TranscriptionEngine::transcribe(const QString& audioPath, const QUuid& recordingId,
                                                                     TranscriptionProgress onProgress,
                                                                     std::stop_token stopToken)
{
    return detail::startOnPool(
        d->pool, [engine = d.get(), audioPath, recordingId, onProgress = std::move(onProgress),
                  stopToken = std::move(stopToken)] { return engine->run(audioPath, recordingId, onProgress, stopToken); });
}

TranscriptionPipelineResult TranscriptionEngine::Private::run(const QString& audioPath, const QUuid& recordingId,
                                                              const TranscriptionProgress& onProgress,
                                                              const std::stop_token& stop)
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

    const std::shared_ptr<SpeechRecognizer> recognizer = recognizerInstance(onProgress, stop);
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

    const std::shared_ptr<SpeakerDiarizer> diarizer = diarizerManagerInstance(onProgress, stop);
    report(onProgress, TranscriptionPhase::diarizing());
    std::vector<DiarizedSpan> spans;
    try {
        spans = diarizer->process(samples, stop);
    } catch (...) {
        // A diarizer that ends a stopped run with its own error has still been cancelled.
        checkCancellation(stop);
        throw;
    }
    checkCancellation(stop);

    report(onProgress, TranscriptionPhase::merging());
    return mergeTranscription(recordingId, segments, spans, QDateTime::currentDateTimeUtc());
}

std::shared_ptr<SpeechRecognizer> TranscriptionEngine::Private::recognizerInstance(const TranscriptionProgress& onProgress,
                                                                                   const std::stop_token& stop)
{
    return recognizer.get(
        stop,
        [&]() -> std::shared_ptr<SpeechRecognizer> {
            if (!recognizerProvider)
                throw std::runtime_error("The speech recognizer is not available in this build.");
            const std::string downloadBase = QFile::encodeName(whisperModelsDirectory()).toStdString();
            try {
                std::string folder = recognizerProvider->variantFolder(whisperVariant, downloadBase);
                if (!QFileInfo(QFile::decodeName(folder.c_str())).isDir()) {
                    folder = recognizerProvider->downloadVariant(whisperVariant, downloadBase, [&](double fraction) {
                        if (stop.stop_requested())
                            return false;
                        report(onProgress, TranscriptionPhase::downloadingWhisperModel(fraction));
                        return true;
                    });
                }
                return recognizerProvider->create(folder);
            } catch (...) {
                // The download's or loader's own error would hide that the user cancelled.
                checkCancellation(stop);
                throw;
            }
        },
        [] {});
}

std::shared_ptr<SpeakerDiarizer> TranscriptionEngine::Private::diarizerManagerInstance(const TranscriptionProgress& onProgress,
                                                                                       const std::stop_token& stop)
{
    return diarizerManager.get(
        stop,
        [&]() -> std::shared_ptr<SpeakerDiarizer> {
            if (!diarizerProvider)
                throw std::runtime_error("The speaker diarizer is not available in this build.");
            std::shared_ptr<SpeakerDiarizer> diarizer = diarizerProvider->create();
            try {
                diarizer->prepareModels(stop);
            } catch (...) {
                // The download's own error would hide that the user cancelled.
                checkCancellation(stop);
                throw;
            }
            return diarizer;
        },
        [&] { report(onProgress, TranscriptionPhase::preparingDiarizer()); });
}

QString TranscriptionEngine::Private::whisperModelsDirectory() const
{
    QString directory;
    if (modelsDirectory) {
        directory = *modelsDirectory;
    } else {
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (appData.isEmpty())
            throw std::runtime_error("There is no application data folder to keep the speech model in.");
        directory = QDir(appData).filePath(QStringLiteral("models"));
    }
    if (!QDir().mkpath(directory)) {
        throw std::runtime_error(
            QStringLiteral("The folder for speech models, %1, could not be created.").arg(directory).toStdString());
    }
    return directory;
}

} // namespace kavrin
