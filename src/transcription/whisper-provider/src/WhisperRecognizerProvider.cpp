#include "kavrin/whisper-provider/WhisperRecognizerProvider.h"

#include <kavrin/download/ModelHosts.h>
#include <kavrin/download/StagingFolder.h>
#include <kavrin/whisper/Whisper.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace kavrin::transcription {

namespace {

using whisper::Model;
using whisper::TranscribeParams;
using whisper::Transcriber;

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;

[[noreturn]] void fail(const QString& sentence) { throw std::runtime_error(sentence.toStdString()); }

QString modelFileName(const QUrl& sourceUrl)
{
    const QString name = sourceUrl.fileName();
    return name.isEmpty() ? QStringLiteral("model.bin") : name;
}

// A download that is not a Whisper model (say an HTML page answered with 200) must never
// become a variant folder: the check looks at the magic and the hyper-parameters.
void checkModelHeader(const QString& path, const QUrl& sourceUrl)
{
    QFile file(path);
    std::array<std::int32_t, 12> header{};
    const qint64 size = static_cast<qint64>(sizeof header);
    const bool read = file.open(QIODevice::ReadOnly) && file.read(reinterpret_cast<char*>(header.data()), size) == size;
    bool plausible = read && static_cast<std::uint32_t>(header[0]) == kGgmlMagic;
    for (std::size_t i = 1; plausible && i < 11; ++i)
        plausible = header[i] > 0;
    if (!plausible)
        fail(QStringLiteral("The file downloaded from %1 is not a Whisper model.").arg(sourceUrl.toString()));
}

TranscribeParams toParams(const DecodingOptions& options)
{
    TranscribeParams p;
    p.language = options.language ? *options.language : (options.detectLanguage ? "auto" : "en");
    p.translate = options.task == RecognitionTask::translate;
    p.temperature = options.temperature;
    p.temperatureIncrement = options.temperatureIncrementOnFallback;
    p.temperatureFallbackCount = options.temperatureFallbackCount;
    p.topK = options.topK;
    p.compressionRatioThreshold = options.compressionRatioThreshold;
    p.logProbThreshold = options.logProbThreshold;
    p.firstTokenLogProbThreshold = options.firstTokenLogProbThreshold;
    p.noSpeechThreshold = options.noSpeechThreshold;
    p.noTimestamps = options.withoutTimestamps;
    p.wordTimestamps = options.wordTimestamps;
    p.maxInitialTimestamp = options.maxInitialTimestamp.value_or(0.0f); // none: no limit
    p.suppressBlank = options.suppressBlank;
    return p;
}

class WhisperSpeechRecognizer : public SpeechRecognizer {
public:
    WhisperSpeechRecognizer(std::shared_ptr<const Model> model, int threads) : m_transcriber(std::move(model), threads) {}

    std::vector<RecognitionResult> transcribe(const std::vector<float>& samples, const DecodingOptions& options,
                                              const RecognitionProgressCallback& onProgress) override
    {
        // One context holds the caches of one run; concurrent callers take turns.
        const std::lock_guard lock(m_run);
        const whisper::Result result = m_transcriber.transcribe(samples, toParams(options),
                                                                [&](double) { return onProgress ? onProgress() : true; });

        RecognitionResult out;
        out.language = result.language;
        out.segments.reserve(result.segments.size());
        for (const whisper::Segment& s : result.segments) {
            RecognizedSegment segment{s.start, s.end, s.text, std::nullopt};
            if (options.wordTimestamps) {
                std::vector<RecognizedWord> words;
                words.reserve(s.words.size());
                for (const whisper::Word& w : s.words)
                    words.push_back({w.text, w.start, w.end});
                segment.words = std::move(words);
            }
            out.segments.push_back(std::move(segment));
        }
        return {std::move(out)};
    }

    double progressFraction() const override { return m_transcriber.progress(); }

private:
    Transcriber m_transcriber;
    std::mutex m_run;
};

} // namespace

DownloadSource WhisperRecognizerProvider::defaultSource()
{
    return {QUrl(QString::fromLatin1(kDefaultSourceUrl)), recognizerModelDomains(), QByteArray(kDefaultSourceSha1)};
}

WhisperRecognizerProvider::WhisperRecognizerProvider(DownloadSource source, std::string repository, int threads)
    : m_source(std::move(source)), m_repository(std::move(repository)), m_threads(threads)
{
}

std::string WhisperRecognizerProvider::variantFolder(const std::string& variant, const std::string& downloadBase) const
{
    // The variant becomes one path component; it must not climb out of the models folder.
    if (variant.empty() || variant.find_first_of("/\\") != std::string::npos || variant == "." || variant == "..")
        throw std::invalid_argument("\"" + variant + "\" is not a model variant name.");
    return QDir(QString::fromStdString(downloadBase))
        .filePath(QStringLiteral("models/%1/openai_whisper-%2")
                      .arg(QString::fromStdString(m_repository), QString::fromStdString(variant)))
        .toStdString();
}

std::string WhisperRecognizerProvider::downloadVariant(const std::string& variant, const std::string& downloadBase,
                                                       const std::function<bool(double)>& onProgress)
{
    const QString folder = QString::fromStdString(variantFolder(variant, downloadBase));
    if (QFileInfo(folder).isDir())
        return folder.toStdString();

    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        fail(QStringLiteral("The models folder %1 could not be created.").arg(QDir::toNativeSeparators(parent)));
    const QString stagingPrefix = QStringLiteral(".%1.download-").arg(QFileInfo(folder).fileName());
    removeAbandonedStagingFolders(parent, stagingPrefix);
    // Removed again unless it becomes the variant folder.
    QTemporaryDir staging(parent + QLatin1Char('/') + stagingPrefix + QStringLiteral("XXXXXX"));
    if (!staging.isValid())
        fail(QStringLiteral("The models folder %1 is not writable.").arg(QDir::toNativeSeparators(parent)));

    const QString file = staging.filePath(modelFileName(m_source.url));
    downloadFile(m_source, file, [&](qint64 received, qint64 total) {
        return !onProgress || onProgress(total > 0 ? static_cast<double>(received) / static_cast<double>(total) : 0.0);
    });
    checkModelHeader(file, m_source.url);

    if (!QDir().rename(staging.path(), folder)) {
        // Another download may have finished first; its folder is as good as ours.
        if (!QFileInfo(folder).isDir())
            fail(QStringLiteral("The downloaded model could not be moved to %1.").arg(QDir::toNativeSeparators(folder)));
        return folder.toStdString();
    }
    staging.setAutoRemove(false);
    return folder.toStdString();
}

std::unique_ptr<SpeechRecognizer> WhisperRecognizerProvider::create(const std::string& modelFolder)
{
    const QDir dir(QString::fromStdString(modelFolder));
    QString path = dir.filePath(modelFileName(m_source.url));
    if (!QFileInfo(path).isFile()) {
        const QStringList candidates = dir.entryList({QStringLiteral("*.bin")}, QDir::Files);
        const QString shown = QDir::toNativeSeparators(dir.absolutePath());
        if (candidates.isEmpty())
            fail(QStringLiteral("The folder %1 holds no Whisper model file.").arg(shown));
        if (candidates.size() > 1)
            fail(QStringLiteral("The folder %1 holds several model files and none named %2.")
                     .arg(shown, modelFileName(m_source.url)));
        path = dir.filePath(candidates.first());
    }
    return std::make_unique<WhisperSpeechRecognizer>(Model::load(path.toStdString()), m_threads);
}

} // namespace kavrin::transcription
