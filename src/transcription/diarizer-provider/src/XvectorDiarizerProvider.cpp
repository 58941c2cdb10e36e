#include "kavrin/diarizer-provider/XvectorDiarizerProvider.h"

#include "DiarizerLog.h"

#include <kavrin/diarizer/Errors.h>
#include <kavrin/download/ModelDownload.h>
#include <kavrin/download/ModelFileCopy.h>
#include <kavrin/download/ModelHosts.h>
#include <kavrin/download/StagingFolder.h>
#include <kavrin/model/CancellationError.h>

#include <QDir>
#include <QFileInfo>

namespace kavrin::diarization {
namespace {

using transcription::ModelTransferError;
using transcription::ModelTransferProgress;
using Reason = ModelTransferError::Reason;

std::string text(const QString& s) { return s.toStdString(); }

const char* const kNoFolder = "There is no data folder to keep the speaker model in.";

// The model's folder as a path; there is none without a data folder.
QString modelDirectoryOf(const std::string& folder)
{
    if (folder.empty())
        throw ModelTransferError(Reason::other, kNoFolder);
    return QString::fromStdString(folder);
}

// Throws ModelError unless `folder` holds a model the diarizer loads.
void checkLoads(const QString& folder) { [[maybe_unused]] const Diarizer loaded(ModelFiles::inDirectory(text(folder))); }

// The model's own files, as they lie in a models folder: `chosen` is one of them.
void copyModelFiles(const QFileInfo& chosen, const QString& into, const ModelTransferProgress& onProgress, std::stop_token stop)
{
    const QDir from = chosen.absoluteDir();
    const QString network = from.exists("final.ext.raw") ? QStringLiteral("final.ext.raw") : QStringLiteral("final.raw");
    QStringList names{network, "mean.vec", "transform.mat"};
    for (const QString& name : names) {
        if (!QFileInfo(from.filePath(name)).isFile())
            throw ModelTransferError(
                Reason::wrongFile,
                text(QStringLiteral("The folder %1 has no %2 beside %3. Choose the model's archive, or "
                                    "a file of a folder that holds final.ext.raw, mean.vec and "
                                    "transform.mat.")
                         .arg(QDir::toNativeSeparators(from.absolutePath()),
                              name == network ? QStringLiteral("final.ext.raw or final.raw") : name, chosen.fileName())));
    }
    if (from.exists("mfcc.conf"))
        names << "mfcc.conf";
    else
        writeDefaultMfccConfig(QDir(into).filePath("mfcc.conf"));
    qint64 total = 0;
    for (const QString& name : names)
        total += QFileInfo(from.filePath(name)).size();
    qint64 before = 0;
    for (const QString& name : names) {
        copyModelFile(
            from.filePath(name), QDir(into).filePath(name),
            [&](std::int64_t done, std::int64_t) { return !onProgress || onProgress(before + done, total); }, stop);
        before += QFileInfo(from.filePath(name)).size();
    }
}

} // namespace

XvectorSpeakerDiarizer::XvectorSpeakerDiarizer(QString modelDirectory, DiarizerConfig config)
    : m_modelDirectory(modelDirectory.isEmpty() ? QString() : QDir::cleanPath(std::move(modelDirectory))), m_config(config)
{
}

void XvectorSpeakerDiarizer::prepareModels(std::stop_token stop)
{
    std::lock_guard lock(m_mutex);
    if (m_diarizer)
        return;
    if (stop.stop_requested())
        throw CancellationError();
    if (m_modelDirectory.isEmpty())
        throw ModelError(kNoFolder);
    try {
        m_diarizer = std::make_shared<const Diarizer>(ModelFiles::inDirectory(text(m_modelDirectory)), m_config);
    } catch (const ModelError& e) {
        throw ModelError(std::string(e.what()) + ". Delete the folder " + text(m_modelDirectory)
                         + " to download the speaker model again.");
    }
}

std::vector<transcription::DiarizedSpan> XvectorSpeakerDiarizer::process(const std::vector<float>& samples,
                                                                         SpeakerCount speakers, std::stop_token stop,
                                                                         const std::function<void(double)>& onProgress)
{
    std::shared_ptr<const Diarizer> diarizer;
    {
        std::lock_guard lock(m_mutex);
        diarizer = m_diarizer;
    }
    if (!diarizer)
        throw ModelError("The speaker model is not prepared");
    std::vector<transcription::DiarizedSpan> out;
    DiarizerConfig config = diarizer->config();
    speakers = speakers.normalized();
    config.minSpeakers = speakers.minimum;
    config.maxSpeakers = speakers.maximum;
    const SpeechAnalysis analysis = diarizer->analyse(samples, nullptr, stop, onProgress);
    for (const Span& s : Diarizer::assignSpeakers(analysis, config, nullptr, stop))
        out.push_back({s.label, static_cast<float>(s.start), static_cast<float>(s.end)});
    return out;
}

XvectorDiarizerProvider::XvectorDiarizerProvider(QString modelDirectory, DownloadSource source)
    : m_modelDirectory(std::move(modelDirectory)), m_source(source.url.isEmpty() ? defaultSource() : std::move(source))
{
}

std::string XvectorDiarizerProvider::modelFolder(const std::string& modelsDirectory) const
{
    if (!m_modelDirectory.isEmpty())
        return text(m_modelDirectory);
    if (modelsDirectory.empty())
        return {};
    return text(QDir(QString::fromStdString(modelsDirectory)).filePath("diarizer/callhome_diarization_xvector"));
}

std::unique_ptr<transcription::SpeakerDiarizer> XvectorDiarizerProvider::create(const std::string& folder)
{
    return std::make_unique<XvectorSpeakerDiarizer>(QString::fromStdString(folder));
}

void XvectorDiarizerProvider::prepareModel(const std::string& folder, const ModelTransferProgress& onProgress,
                                           std::stop_token stop)
{
    downloadModelFolder(
        modelDirectoryOf(folder), m_source,
        [&](const QString& archive, const QString& into) {
            try {
                unpackModelArchive(archive, into, stop);
                checkLoads(into);
            } catch (const ModelError& e) {
                // What arrived is not the published model.
                throw DownloadError(Reason::damaged, e.what());
            }
        },
        onProgress, stop);
    qCDebug(lcDiarizer).noquote() << "Speaker model downloaded from" << m_source.url.toString() << "into"
                                  << modelDirectoryOf(folder);
}

void XvectorDiarizerProvider::installModel(const std::string& folder, const std::string& file,
                                           const ModelTransferProgress& onProgress, std::stop_token stop)
{
    const QString modelDirectory = modelDirectoryOf(folder);
    const QFileInfo chosen(QString::fromStdString(file));
    if (!chosen.isFile())
        throw ModelTransferError(Reason::wrongFile,
                                 text(QStringLiteral("%1 is not a file.").arg(QDir::toNativeSeparators(chosen.filePath()))));
    static const QStringList modelFiles = {"final.ext.raw", "final.raw", "mean.vec", "transform.mat", "mfcc.conf"};
    placeModelFolder(
        modelDirectory, Placement::replace,
        [&](const QString& unpacked) {
            try {
                if (modelFiles.contains(chosen.fileName())) {
                    copyModelFiles(chosen, unpacked, onProgress, stop);
                } else {
                    // The archive is read where it lies; only the model's files are written.
                    if (onProgress && !onProgress(0, chosen.size()))
                        throw CancellationError();
                    unpackModelArchive(chosen.absoluteFilePath(), unpacked, stop);
                    if (onProgress && !onProgress(chosen.size(), chosen.size()))
                        throw CancellationError();
                }
                checkLoads(unpacked);
            } catch (const ModelError& e) {
                QString problem = QString::fromStdString(e.what());
                if (problem.endsWith(QLatin1Char('.')))
                    problem.chop(1);
                throw ModelTransferError(
                    Reason::wrongFile,
                    text(QStringLiteral("%1 holds no speaker model Kavrin can use: %2.").arg(chosen.fileName(), problem)));
            }
        },
        stop);
    qCDebug(lcDiarizer).noquote() << "Speaker model installed from" << chosen.absoluteFilePath() << "into" << modelDirectory;
}

DownloadSource XvectorDiarizerProvider::defaultSource()
{
    // The CALLHOME x-vector diarization model published with the Kaldi recipes (Apache-2.0).
    return {QUrl(QStringLiteral("https://kaldi-asr.org/models/6/0006_callhome_diarization_v2_1a.tar.gz")),
            diarizerModelDomains()};
}

} // namespace kavrin::diarization
