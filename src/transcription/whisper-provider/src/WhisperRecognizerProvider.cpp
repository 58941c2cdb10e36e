/*
 * Connects the whisper library to the transcription interfaces. The provider puts a ggml model
 * file into a folder, either by download or from a file the user chose, and later loads it into a
 * recognizer. Both placement paths refuse a file whose header is not a plausible Whisper model
 * before it reaches the folder. create() then picks the file to load, preferring the source URL's
 * file name. WhisperSpeechRecognizer converts DecodingOptions into TranscribeParams, runs one
 * transcription at a time on its Transcriber, and copies the result into the interface's plain
 * structs.
 */
#include "kavrin/whisper-provider/WhisperRecognizerProvider.h"

#include "WhisperLog.h"

#include <kavrin/download/ModelDownload.h>
#include <kavrin/download/ModelFileCopy.h>
#include <kavrin/download/ModelHosts.h>
#include <kavrin/download/StagingFolder.h>
#include <kavrin/whisper/Whisper.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

using Reason = ModelTransferError::Reason;

// The first overload throws a plain std::runtime_error and is used by create(); the second carries
// a reason for the transfer paths.
[[noreturn]] void fail(const QString& sentence) { throw std::runtime_error(sentence.toStdString()); }
[[noreturn]] void fail(Reason reason, const QString& sentence) { throw ModelTransferError(reason, sentence.toStdString()); }

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// A URL with no file-name part yields "model.bin". The same name is used when writing, checking
// and loading, so all three agree.
QString fileNameOf(const QUrl& sourceUrl)
{
    const QString name = sourceUrl.fileName();
    return name.isEmpty() ? QStringLiteral("model.bin") : name;
}

// A file that is not a Whisper model (say an HTML page answered with 200, or the wrong file
// chosen) must never become a variant folder: the check looks at the magic and the
// hyper-parameters.
bool hasModelHeader(const QString& path)
{
    // Reads the first 48 bytes as twelve 32-bit integers in host byte order; a shorter file fails
    // the read and is refused. The first integer must equal kGgmlMagic, and header[1] through
    // header[10] must all be positive.
    QFile file(path);
    std::array<std::int32_t, 12> header{};
    const qint64 size = static_cast<qint64>(sizeof header);
    const bool read = file.open(QIODevice::ReadOnly) && file.read(reinterpret_cast<char*>(header.data()), size) == size;
    bool plausible = read && static_cast<std::uint32_t>(header[0]) == kGgmlMagic;
    for (std::size_t i = 1; plausible && i < 11; ++i)
        plausible = header[i] > 0;
    return plausible;
}

TranscribeParams toParams(const DecodingOptions& options)
{
    TranscribeParams p;
    // A forced language wins; otherwise "auto" is used when detection is on, and "en" when it is
    // off.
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
        // The library's fraction is ignored; only the callback's continue-or-stop answer is passed
        // on. When no callback was given, the run always continues.
        const whisper::Result result = m_transcriber.transcribe(samples, toParams(options),
                                                                [&](double) { return onProgress ? onProgress() : true; });

        RecognitionResult out;
        out.language = result.language;
        out.segments.reserve(result.segments.size());
        for (const whisper::Segment& s : result.segments) {
            RecognizedSegment segment{s.start, s.end, s.text, std::nullopt};
            // Without word timestamps, words stays nullopt, which mergeTranscription turns into an
            // empty word list.
            if (options.wordTimestamps) {
                std::vector<RecognizedWord> words;
                words.reserve(s.words.size());
                for (const whisper::Word& w : s.words)
                    words.push_back({w.text, w.start, w.end});
                segment.words = std::move(words);
            }
            out.segments.push_back(std::move(segment));
        }
        // Always exactly one result, covering the whole input.
        return {std::move(out)};
    }

    // Read without m_run, so it can be polled while transcribe() holds the lock.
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

WhisperRecognizerProvider::WhisperRecognizerProvider(DownloadSource source, std::string repository, int threads,
                                                     std::string variant)
    : m_source(std::move(source)), m_repository(std::move(repository)), m_threads(threads), m_variant(std::move(variant))
{
}

std::string WhisperRecognizerProvider::modelFolder(const std::string& modelsDirectory) const
{
    // The variant becomes one path component; it must not climb out of the models folder.
    if (m_variant.empty() || m_variant.find_first_of("/\\") != std::string::npos || m_variant == "." || m_variant == "..")
        throw std::invalid_argument("\"" + m_variant + "\" is not a model variant name.");
    // Only the variant is checked: ".." or "a/b" throws above. The repository is inserted as
    // given, so one with a slash spans two folders.
    return QDir(QString::fromStdString(modelsDirectory))
        .filePath(QStringLiteral("models/%1/openai_whisper-%2")
                      .arg(QString::fromStdString(m_repository), QString::fromStdString(m_variant)))
        .toStdString();
}

void WhisperRecognizerProvider::prepareModel(const std::string& folder, const ModelTransferProgress& onProgress,
                                             std::stop_token stop)
{
    // The lambda receives the downloaded file and the folder being filled. The header check runs
    // before the rename, so a file that is not a model is never moved in under the model's name.
    downloadModelFolder(
        QString::fromStdString(folder), m_source,
        [&](const QString& downloaded, const QString& into) {
            if (!hasModelHeader(downloaded))
                throw DownloadError(Reason::damaged, QStringLiteral("The file downloaded from %1 is not a Whisper model.")
                                                         .arg(m_source.url.toString())
                                                         .toStdString());
            // Stored under the URL's file name, which is the name create() looks for first.
            if (!QFile::rename(downloaded, QDir(into).filePath(fileNameOf(m_source.url))))
                fail(Reason::other, QStringLiteral("The downloaded model could not be moved to %1.").arg(shown(into)));
        },
        onProgress, stop);
    // Reached only when the download, the check and the move all succeeded.
    qCDebug(lcWhisper).noquote() << "Speech model downloaded from" << m_source.url.toString() << "into"
                                 << QString::fromStdString(folder);
}

void WhisperRecognizerProvider::installModel(const std::string& folder, const std::string& file,
                                             const ModelTransferProgress& onProgress, std::stop_token stop)
{
    const QString chosen = QString::fromStdString(file);
    const QFileInfo info(chosen);
    // Both checks run on the chosen file before anything is copied, so a wrong file fails without
    // touching the folder.
    if (!info.isFile())
        fail(Reason::wrongFile, QStringLiteral("%1 is not a file.").arg(shown(chosen)));
    if (!hasModelHeader(chosen))
        fail(Reason::wrongFile, QStringLiteral("%1 is not a Whisper model in the ggml format.").arg(info.fileName()));

    QString name = info.fileName();
    // Example: "model" becomes "model.bin", while "large.BIN" keeps its name because the test
    // ignores case.
    if (!name.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive))
        name += QLatin1String(".bin");
    placeModelFolder(
        QString::fromStdString(folder), Placement::replace,
        [&](const QString& staged) {
            // copyModelFile returns the copy's SHA-1, which is compared with the source's checksum
            // in lower case. The comparison applies only under the published file name and only
            // when the source has a checksum; a copy under any other name is accepted on its
            // header alone. A failure throws from inside placeModelFolder.
            const QByteArray sha1 = copyModelFile(chosen, QDir(staged).filePath(name), onProgress, stop);
            // The published file under its own name must be that file: a download cut short or
            // altered on the way has the same name and header.
            const QString published = fileNameOf(m_source.url);
            if (name == published && !m_source.sha1.isEmpty() && sha1 != m_source.sha1.toLower())
                fail(Reason::wrongFile,
                     QStringLiteral("%1 is not the published model file: its SHA-1 checksum is %2, not %3. It may be "
                                    "incomplete; download it again.")
                         .arg(name, QString::fromLatin1(sha1), QString::fromLatin1(m_source.sha1.toLower())));
        },
        stop);
    qCDebug(lcWhisper).noquote() << "Speech model installed from" << chosen << "into" << QString::fromStdString(folder);
}

std::unique_ptr<SpeechRecognizer> WhisperRecognizerProvider::create(const std::string& modelFolder)
{
    const QDir dir(QString::fromStdString(modelFolder));
    // The file named after the source URL is preferred. Otherwise exactly one .bin file must be
    // present; none or several throw a std::runtime_error naming the folder.
    QString path = dir.filePath(fileNameOf(m_source.url));
    if (!QFileInfo(path).isFile()) {
        const QStringList candidates = dir.entryList({QStringLiteral("*.bin")}, QDir::Files);
        const QString shown = QDir::toNativeSeparators(dir.absolutePath());
        if (candidates.isEmpty())
            fail(QStringLiteral("The folder %1 holds no Whisper model file.").arg(shown));
        if (candidates.size() > 1)
            fail(QStringLiteral("The folder %1 holds several model files and none named %2.")
                     .arg(shown, fileNameOf(m_source.url)));
        path = dir.filePath(candidates.first());
    }
    // The recognizer holds the loaded model through a shared_ptr to const and runs it with
    // m_threads, where 0 or less means all cores.
    return std::make_unique<WhisperSpeechRecognizer>(Model::load(path.toStdString()), m_threads);
}

} // namespace kavrin::transcription
