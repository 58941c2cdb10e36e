#pragma once
// The speaker diarizer behind the engine's interface. On first use it downloads the public
// archive of the CALLHOME x-vector diarization model into the models folder, unpacks the
// files it needs and moves them into place only when they are complete and load.

#include <kavrin/diarizer/Diarizer.h>
#include <kavrin/download/FileDownload.h>
#include <kavrin/transcription/SpeakerDiarizer.h>

#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>
#include <stop_token>

namespace kavrin::diarization {

class XvectorSpeakerDiarizer : public transcription::SpeakerDiarizer {
public:
    // modelDirectory: the folder that holds (or will hold) the model files; source: the
    // model archive (.tar.gz or .zip) fetched when that folder does not exist yet.
    XvectorSpeakerDiarizer(QString modelDirectory, DownloadSource source, DiarizerConfig config = {});

    // Throws ModelError for a damaged model, kavrin::DownloadError when fetching fails,
    // kavrin::CancellationError when stopped (the download at once, unpacking within a block).
    void prepareModels(std::stop_token stop) override;
    std::vector<transcription::DiarizedSpan> process(const std::vector<float>& samples, std::stop_token stop) override;

private:
    QString modelDirectory_;
    DownloadSource source_;
    DiarizerConfig config_;
    std::mutex mutex_;
    std::shared_ptr<const Diarizer> diarizer_;
};

class XvectorDiarizerProvider : public transcription::SpeakerDiarizerProvider {
public:
    // Defaults (when empty): defaultModelDirectory() and defaultSource().
    explicit XvectorDiarizerProvider(QString modelDirectory = {}, DownloadSource source = {});
    std::unique_ptr<transcription::SpeakerDiarizer> create() override;

    // <application data>/models/diarizer/callhome_diarization_xvector; empty when the system
    // has no application data folder (prepareModels() then fails with a clear message).
    static QString defaultModelDirectory();
    // The publisher's archive, reached only on the publisher's own hosts.
    static DownloadSource defaultSource();

private:
    QString modelDirectory_;
    DownloadSource source_;
};

// Unpacks the model files found anywhere in `archivePath` (tar, optionally compressed, or
// zip) into `folder` under their plain names: final.ext.raw or final.raw, mean.vec,
// transform.mat, mfcc.conf. Entry paths in the archive are never used as file paths.
// Throws ModelError when the archive is unreadable or lacks a file, kavrin::CancellationError
// when stopped.
void unpackModelArchive(const QString& archivePath, const QString& folder, std::stop_token stop = {});

} // namespace kavrin::diarization
