#pragma once
// Scripted stand-ins for the recognizer and the diarizer: they return what the test says,
// count how they are used, and can be slow or fail on cue. The engine meets them only
// through the two interfaces, exactly as it meets the real models.

#include <kavrin/transcription/SpeakerDiarizer.h>
#include <kavrin/transcription/SpeechRecognizer.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace kavrin::testing {

using namespace kavrin::transcription;

struct RecognizerScript {
    std::vector<RecognitionResult> results;
    int progressSteps = 3;
    bool slowDownload = false;              // keeps downloading until told to stop
    std::atomic<bool> holdDownload = false; // the download waits halfway until this is cleared
    int createDelayMs = 0;
    QString failAt; // "download", "create" or "transcribe"
    bool throwWhenStopped = false;

    std::atomic<int> downloads = 0;
    std::atomic<int> creates = 0;
    std::atomic<int> transcribeCalls = 0;
    std::atomic<int> progressCalls = 0;
    std::atomic<size_t> lastSampleCount = 0;
    std::mutex mutex;
    std::vector<std::string> downloadFolders;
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

    std::string modelFolder(const std::string& modelsDirectory) const override
    {
        return modelsDirectory + "/models/test-org/whisper-test/openai_whisper-large-v3-v20240930_turbo";
    }

    void prepareModel(const std::string& folder, const ModelTransferProgress& onProgress, std::stop_token stop) override
    {
        ++m_script->downloads;
        {
            std::lock_guard lock(m_script->mutex);
            m_script->downloadFolders.push_back(folder);
        }
        if (m_script->slowDownload) {
            for (std::int64_t done = 0;; done = std::min<std::int64_t>(99, done + 1)) {
                if (stop.stop_requested() || !onProgress(done, 100))
                    throw std::runtime_error("The download was interrupted.");
                QThread::msleep(5);
            }
        }
        for (std::int64_t done : {0, 50, 100}) {
            while (done == 100 && m_script->holdDownload && !stop.stop_requested())
                QThread::msleep(2);
            if (stop.stop_requested() || !onProgress(done, 100))
                throw std::runtime_error("The download was interrupted.");
        }
        if (m_script->failAt == QLatin1String("download"))
            throw ModelTransferError(ModelTransferError::Reason::noConnection, "The model server could not be reached.");
        QDir().mkpath(QString::fromStdString(folder));
    }

    void installModel(const std::string& folder, const std::string& file, const ModelTransferProgress&, std::stop_token) override
    {
        const QString place = QString::fromStdString(folder);
        QDir(place).removeRecursively();
        QDir().mkpath(place);
        QFile::copy(QString::fromStdString(file), QDir(place).filePath(QFileInfo(QString::fromStdString(file)).fileName()));
    }

    std::string sourceAddress() const override { return "https://models.example/whisper-test/model.bin"; }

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
    QString failAt; // "download", "prepare" or "process"
    QString slowAt; // "download", "prepare" or "process": works until stopped (20 s at most), then fails
    std::atomic<bool> holdPrepare = false; // preparation waits until this is cleared

    std::atomic<int> downloads = 0;
    std::atomic<int> creates = 0;
    std::atomic<int> prepares = 0;
    std::atomic<int> processCalls = 0;
    std::atomic<int> lastMinimumSpeakers = -1; // the count the last process call was given
    std::atomic<int> lastMaximumSpeakers = -1;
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

    std::vector<DiarizedSpan> process(const std::vector<float>&, SpeakerCount speakers, std::stop_token stop,
                                      const std::function<void(double)>& onProgress) override
    {
        m_script->lastMinimumSpeakers = speakers.minimum;
        m_script->lastMaximumSpeakers = speakers.maximum;
        ++m_script->processCalls;
        if (m_script->slowAt == QLatin1String("process"))
            workUntil(stop, "Diarization was interrupted.");
        if (m_script->failAt == QLatin1String("process"))
            throw std::runtime_error("Diarization failed.");
        if (onProgress) {
            onProgress(0.5);
            onProgress(1.0);
        }
        return m_script->spans;
    }

    // Long work that checks the stop between steps, as the real diarizer does per block.
    static void workUntil(const std::stop_token& stop, const char* interrupted)
    {
        for (int step = 0; step < 2000; ++step) {
            if (stop.stop_requested())
                throw std::runtime_error(interrupted);
            QThread::msleep(10);
        }
    }

private:
    std::shared_ptr<DiarizerScript> m_script;
};

class ScriptedDiarizerProvider : public SpeakerDiarizerProvider {
public:
    explicit ScriptedDiarizerProvider(std::shared_ptr<DiarizerScript> script) : m_script(std::move(script)) {}

    std::string modelFolder(const std::string& modelsDirectory) const override
    {
        return modelsDirectory + "/diarizer/test-xvector";
    }
    void prepareModel(const std::string& folder, const ModelTransferProgress&, std::stop_token stop) override
    {
        ++m_script->downloads;
        if (m_script->slowAt == QLatin1String("download"))
            ScriptedDiarizer::workUntil(stop, "The model download was interrupted.");
        if (m_script->failAt == QLatin1String("download"))
            throw ModelTransferError(ModelTransferError::Reason::serverRefused,
                                     "Could not download the speaker model: the server answered with status 403.");
        QDir().mkpath(QString::fromStdString(folder));
    }
    void installModel(const std::string& folder, const std::string&, const ModelTransferProgress&, std::stop_token) override
    {
        QDir().mkpath(QString::fromStdString(folder));
    }
    std::unique_ptr<SpeakerDiarizer> create(const std::string&) override
    {
        ++m_script->creates;
        return std::make_unique<ScriptedDiarizer>(m_script);
    }
    std::string sourceAddress() const override { return "https://models.example/xvector.tar.gz"; }

private:
    std::shared_ptr<DiarizerScript> m_script;
};

} // namespace kavrin::testing
