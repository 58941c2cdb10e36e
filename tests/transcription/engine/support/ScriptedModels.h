#pragma once
// Scripted stand-ins for the recognizer and the diarizer: they return what the test says,
// count how they are used, and can be slow or fail on cue. The engine meets them only
// through the two interfaces, exactly as it meets the real models.

#include <kavrin/transcription/SpeakerDiarizer.h>
#include <kavrin/transcription/SpeechRecognizer.h>

#include <QDir>
#include <QThread>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace kavrin::testing {

using namespace kavrin::transcription;

struct RecognizerScript {
    std::vector<RecognitionResult> results;
    int progressSteps = 3;
    bool slowDownload = false; // keeps downloading until told to stop
    int createDelayMs = 0;
    QString failAt; // "download", "create" or "transcribe"
    bool throwWhenStopped = false;

    std::atomic<int> downloads = 0;
    std::atomic<int> creates = 0;
    std::atomic<int> transcribeCalls = 0;
    std::atomic<int> progressCalls = 0;
    std::atomic<size_t> lastSampleCount = 0;
    std::mutex mutex;
    std::vector<std::string> downloadBases;
};

class ScriptedRecognizer : public SpeechRecognizer {
public:
    explicit ScriptedRecognizer(std::shared_ptr<RecognizerScript> script) : m_script(std::move(script)) {}

    std::vector<RecognitionResult> transcribe(const std::vector<float>& samples, const DecodingOptions& options,
                                              const RecognitionProgressCallback& onProgress) override
    {
        ++m_script->transcribeCalls;
        m_script->lastSampleCount = samples.size();
        if (!options.wordTimestamps || options.detectLanguage != true || options.topK != 5)
            throw std::logic_error("unexpected decoding options");
        if (m_script->failAt == QLatin1String("transcribe"))
            throw std::runtime_error("The recognizer ran out of memory.");
        for (int step = 1; step <= m_script->progressSteps; ++step) {
            m_fraction = double(step) / m_script->progressSteps;
            ++m_script->progressCalls;
            if (!onProgress()) {
                if (m_script->throwWhenStopped)
                    throw std::runtime_error("decoding stopped");
                return {};
            }
        }
        return m_script->results;
    }

    double progressFraction() const override { return m_fraction; }

private:
    std::shared_ptr<RecognizerScript> m_script;
    std::atomic<double> m_fraction = 0;
};

class ScriptedRecognizerProvider : public SpeechRecognizerProvider {
public:
    explicit ScriptedRecognizerProvider(std::shared_ptr<RecognizerScript> script) : m_script(std::move(script)) {}

    std::string downloadVariant(const std::string& variant, const std::string& downloadBase,
                                const std::function<bool(double)>& onProgress) override
    {
        ++m_script->downloads;
        {
            std::lock_guard lock(m_script->mutex);
            m_script->downloadBases.push_back(downloadBase);
        }
        if (m_script->slowDownload) {
            for (double fraction = 0;; fraction = std::min(0.99, fraction + 0.01)) {
                if (!onProgress(fraction))
                    throw std::runtime_error("The download was interrupted.");
                QThread::msleep(5);
            }
        }
        for (double fraction : {0.0, 0.5, 1.0}) {
            if (!onProgress(fraction))
                throw std::runtime_error("The download was interrupted.");
        }
        if (m_script->failAt == QLatin1String("download"))
            throw std::runtime_error("The model server could not be reached.");
        const std::string folder = variantFolder(variant, downloadBase);
        QDir().mkpath(QString::fromStdString(folder));
        return folder;
    }

    std::string variantFolder(const std::string& variant, const std::string& downloadBase) const override
    {
        return downloadBase + "/models/test-org/whisper-test/openai_whisper-" + variant;
    }

    std::unique_ptr<SpeechRecognizer> create(const std::string& modelFolder) override
    {
        ++m_script->creates;
        if (m_script->createDelayMs > 0)
            QThread::msleep(m_script->createDelayMs);
        if (m_script->failAt == QLatin1String("create"))
            throw std::runtime_error("The model in " + modelFolder + " is damaged.");
        return std::make_unique<ScriptedRecognizer>(m_script);
    }

private:
    std::shared_ptr<RecognizerScript> m_script;
};

struct DiarizerScript {
    std::vector<DiarizedSpan> spans;
    QString failAt;                        // "prepare" or "process"
    QString slowAt;                        // "prepare" or "process": works until stopped (20 s at most), then fails
    std::atomic<bool> holdPrepare = false; // preparation waits until this is cleared

    std::atomic<int> creates = 0;
    std::atomic<int> prepares = 0;
    std::atomic<int> processCalls = 0;
};

class ScriptedDiarizer : public SpeakerDiarizer {
public:
    explicit ScriptedDiarizer(std::shared_ptr<DiarizerScript> script) : m_script(std::move(script)) {}

    void prepareModels(std::stop_token stop) override
    {
        ++m_script->prepares;
        while (m_script->holdPrepare)
            QThread::msleep(2);
        if (m_script->slowAt == QLatin1String("prepare"))
            workUntil(stop, "The model download was interrupted.");
        if (m_script->failAt == QLatin1String("prepare"))
            throw std::runtime_error("The diarization model archive is damaged.");
    }

    std::vector<DiarizedSpan> process(const std::vector<float>&, std::stop_token stop) override
    {
        ++m_script->processCalls;
        if (m_script->slowAt == QLatin1String("process"))
            workUntil(stop, "Diarization was interrupted.");
        if (m_script->failAt == QLatin1String("process"))
            throw std::runtime_error("Diarization failed.");
        return m_script->spans;
    }

private:
    // Long work that checks the stop between steps, as the real diarizer does per block.
    static void workUntil(const std::stop_token& stop, const char* interrupted)
    {
        for (int step = 0; step < 2000; ++step) {
            if (stop.stop_requested())
                throw std::runtime_error(interrupted);
            QThread::msleep(10);
        }
    }

    std::shared_ptr<DiarizerScript> m_script;
};

class ScriptedDiarizerProvider : public SpeakerDiarizerProvider {
public:
    explicit ScriptedDiarizerProvider(std::shared_ptr<DiarizerScript> script) : m_script(std::move(script)) {}

    std::unique_ptr<SpeakerDiarizer> create() override
    {
        ++m_script->creates;
        return std::make_unique<ScriptedDiarizer>(m_script);
    }

private:
    std::shared_ptr<DiarizerScript> m_script;
};

} // namespace kavrin::testing
