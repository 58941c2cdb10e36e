#include "kavrin/diarizer-provider/XvectorDiarizerProvider.h"

#include <kavrin/diarizer/Errors.h>
#include <kavrin/download/ModelFileCopy.h>
#include <kavrin/download/ModelHosts.h>
#include <kavrin/download/StagingFolder.h>
#include <kavrin/model/CancellationError.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace kavrin::diarization {
namespace {

using transcription::ModelTransferError;
using transcription::ModelTransferProgress;
using Reason = ModelTransferError::Reason;

std::string text(const QString& s) { return s.toStdString(); }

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

void downloadModelInto(const QString& modelDirectory, const DownloadSource& source, const ModelTransferProgress& onProgress,
                       std::stop_token stop)
{
    if (modelDirectory.isEmpty())
        throw ModelError("There is no data folder to keep the speaker model in.");
    if (QFileInfo::exists(modelDirectory))
        return;
    // Fetched and unpacked beside the final folder, so that the rename into place is atomic
    // and an interrupted attempt leaves nothing that looks like a model.
    const std::unique_ptr<QTemporaryDir> staging = makeStagingFolder(modelDirectory);
    const QString archivePath = staging->filePath("model.archive");
    DownloadOptions options;
    options.stop = stop;
    downloadFile(
        source, archivePath, [&](qint64 received, qint64 total) { return !onProgress || onProgress(received, total); },
        options);
    const QString unpacked = staging->filePath("model");
    if (!QDir().mkpath(unpacked))
        throw ModelError("Cannot create the folder " + text(unpacked));
    try {
        unpackModelArchive(archivePath, unpacked, stop);
        checkLoads(unpacked);
    } catch (const ModelError& e) {
        // What arrived is not the published model.
        throw DownloadError(Reason::damaged, e.what());
    }
    QFile::remove(archivePath);
    if (stop.stop_requested())
        throw CancellationError();
    if (!QDir().rename(unpacked, modelDirectory) && !QFileInfo::exists(modelDirectory)) // another process may have won
        throw ModelError("Cannot move the speaker model into " + text(modelDirectory));
}

XvectorSpeakerDiarizer::XvectorSpeakerDiarizer(QString modelDirectory, DownloadSource source, DiarizerConfig config)
    : m_modelDirectory(modelDirectory.isEmpty() ? QString() : QDir::cleanPath(std::move(modelDirectory))),
      m_source(std::move(source)), m_config(config)
{
}

void XvectorSpeakerDiarizer::prepareModels(std::stop_token stop)
{
    std::lock_guard lock(m_mutex);
    if (m_diarizer)
        return;
    if (stop.stop_requested())
        throw CancellationError();
    downloadModelInto(m_modelDirectory, m_source, {}, stop);
    try {
        m_diarizer = std::make_shared<const Diarizer>(ModelFiles::inDirectory(text(m_modelDirectory)), m_config);
    } catch (const ModelError& e) {
        throw ModelError(std::string(e.what()) + ". Delete the folder " + text(m_modelDirectory)
                         + " to download the speaker model again.");
    }
}

std::vector<transcription::DiarizedSpan> XvectorSpeakerDiarizer::process(const std::vector<float>& samples,
                                                                         std::stop_token stop,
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
    for (const Span& s : diarizer->diarize(samples, nullptr, stop, onProgress))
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
    return std::make_unique<XvectorSpeakerDiarizer>(QString::fromStdString(folder), m_source);
}

void XvectorDiarizerProvider::downloadModel(const std::string& folder, const ModelTransferProgress& onProgress,
                                            std::stop_token stop)
{
    try {
        downloadModelInto(QString::fromStdString(folder), m_source, onProgress, stop);
    } catch (const ModelError& e) {
        throw ModelTransferError(Reason::other, e.what());
    }
}

void XvectorDiarizerProvider::installModel(const std::string& folder, const std::string& file,
                                           const ModelTransferProgress& onProgress, std::stop_token stop)
{
    const QString modelDirectory = QString::fromStdString(folder);
    if (modelDirectory.isEmpty())
        throw ModelTransferError(Reason::other, "There is no data folder to keep the speaker model in.");
    const QFileInfo chosen(QString::fromStdString(file));
    if (!chosen.isFile())
        throw ModelTransferError(Reason::wrongFile,
                                 text(QStringLiteral("%1 is not a file.").arg(QDir::toNativeSeparators(chosen.filePath()))));
    const std::unique_ptr<QTemporaryDir> staging = makeStagingFolder(modelDirectory);
    const QString unpacked = staging->filePath("model");
    if (!QDir().mkpath(unpacked))
        throw ModelTransferError(Reason::other, "Cannot create the folder " + text(unpacked));
    static const QStringList modelFiles = {"final.ext.raw", "final.raw", "mean.vec", "transform.mat", "mfcc.conf"};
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
    if (stop.stop_requested())
        throw CancellationError();
    replaceFolder(modelDirectory, unpacked);
}

DownloadSource XvectorDiarizerProvider::defaultSource()
{
    // The CALLHOME x-vector diarization model published with the Kaldi recipes (Apache-2.0).
    return {QUrl(QStringLiteral("https://kaldi-asr.org/models/6/0006_callhome_diarization_v2_1a.tar.gz")),
            diarizerModelDomains()};
}

} // namespace kavrin::diarization
