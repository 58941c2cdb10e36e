#include "kavrin/diarizer-provider/XvectorDiarizerProvider.h"

#include <kavrin/diarizer/Errors.h>
#include <kavrin/download/ModelHosts.h>
#include <kavrin/download/StagingFolder.h>
#include <kavrin/model/CancellationError.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace kavrin::diarization {
namespace {

std::string text(const QString& s) { return s.toStdString(); }

} // namespace

XvectorSpeakerDiarizer::XvectorSpeakerDiarizer(QString modelDirectory, DownloadSource source, DiarizerConfig config)
    : modelDirectory_(QDir::cleanPath(std::move(modelDirectory))), source_(std::move(source)), config_(config)
{
}

void XvectorSpeakerDiarizer::prepareModels(std::stop_token stop)
{
    std::lock_guard lock(mutex_);
    if (diarizer_)
        return;
    if (stop.stop_requested())
        throw CancellationError();
    if (modelDirectory_.isEmpty())
        throw ModelError("There is no application data folder to keep the speaker model in.");
    if (!QFileInfo::exists(modelDirectory_)) {
        // Fetch and unpack beside the final folder, so that the rename into place is atomic
        // and an interrupted attempt leaves nothing that looks like a model.
        const QFileInfo target(modelDirectory_);
        if (!QDir().mkpath(target.absolutePath()))
            throw ModelError("Cannot create the folder " + text(target.absolutePath()));
        const QString stagingPrefix = "." + target.fileName() + "-";
        kavrin::removeAbandonedStagingFolders(target.absolutePath(), stagingPrefix);
        QTemporaryDir staging(target.absolutePath() + "/" + stagingPrefix + "XXXXXX");
        if (!staging.isValid())
            throw ModelError("Cannot create a temporary folder in " + text(target.absolutePath()) + ": "
                             + text(staging.errorString()));
        const QString archivePath = staging.filePath("model.archive");
        kavrin::DownloadOptions options;
        options.stop = stop;
        kavrin::downloadFile(source_, archivePath, {}, options);
        const QString unpacked = staging.filePath("model");
        if (!QDir().mkpath(unpacked))
            throw ModelError("Cannot create the folder " + text(unpacked));
        unpackModelArchive(archivePath, unpacked, stop);
        QFile::remove(archivePath);
        // Only a model that loads is moved into place.
        auto diarizer = std::make_shared<const Diarizer>(ModelFiles::inDirectory(text(unpacked)), config_);
        if (stop.stop_requested())
            throw CancellationError();
        if (!QDir().rename(unpacked, modelDirectory_)) {
            if (!QFileInfo::exists(modelDirectory_)) // another process may have won the race
                throw ModelError("Cannot move the speaker model into " + text(modelDirectory_));
        } else {
            diarizer_ = std::move(diarizer);
            return;
        }
    }
    try {
        diarizer_ = std::make_shared<const Diarizer>(ModelFiles::inDirectory(text(modelDirectory_)), config_);
    } catch (const ModelError& e) {
        throw ModelError(std::string(e.what()) + ". Delete the folder " + text(modelDirectory_)
                         + " to download the speaker model again.");
    }
}

std::vector<transcription::DiarizedSpan> XvectorSpeakerDiarizer::process(const std::vector<float>& samples,
                                                                         std::stop_token stop)
{
    std::shared_ptr<const Diarizer> diarizer;
    {
        std::lock_guard lock(mutex_);
        diarizer = diarizer_;
    }
    if (!diarizer)
        throw ModelError("The speaker model is not prepared");
    std::vector<transcription::DiarizedSpan> out;
    for (const Span& s : diarizer->diarize(samples, nullptr, stop))
        out.push_back({s.label, static_cast<float>(s.start), static_cast<float>(s.end)});
    return out;
}

XvectorDiarizerProvider::XvectorDiarizerProvider(QString modelDirectory, DownloadSource source)
    : modelDirectory_(modelDirectory.isEmpty() ? defaultModelDirectory() : std::move(modelDirectory)),
      source_(source.url.isEmpty() ? defaultSource() : std::move(source))
{
}

std::unique_ptr<transcription::SpeakerDiarizer> XvectorDiarizerProvider::create()
{
    return std::make_unique<XvectorSpeakerDiarizer>(modelDirectory_, source_);
}

QString XvectorDiarizerProvider::defaultModelDirectory()
{
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return appData.isEmpty() ? QString() : appData + "/models/diarizer/callhome_diarization_xvector";
}

DownloadSource XvectorDiarizerProvider::defaultSource()
{
    // The CALLHOME x-vector diarization model published with the Kaldi recipes (Apache-2.0).
    return {QUrl(QStringLiteral("https://kaldi-asr.org/models/6/0006_callhome_diarization_v2_1a.tar.gz")),
            diarizerModelDomains()};
}

} // namespace kavrin::diarization
