#pragma once
// The speaker diarizer behind the engine's interface. Its model is the public archive of the
// CALLHOME x-vector diarization model: downloaded into the models folder on first use, or
// placed there from a file the user chose; the files it needs are unpacked and moved into
// place only when they are complete and load. The diarizer itself only loads them.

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
    // modelDirectory: the folder that holds the model files (see XvectorDiarizerProvider).
    explicit XvectorSpeakerDiarizer(QString modelDirectory, DiarizerConfig config = {});

    // Loads the model files; throws ModelError for a missing or damaged model, saying how to
    // get it again, and kavrin::CancellationError when stopped before.
    void prepareModels(std::stop_token stop) override;
    std::vector<transcription::DiarizedSpan> process(const std::vector<float>& samples, SpeakerCount speakers,
                                                     std::stop_token stop,
                                                     const std::function<void(double)>& onProgress) override;

private:
    QString m_modelDirectory;
    DiarizerConfig m_config;
    std::mutex m_mutex;
    std::shared_ptr<const Diarizer> m_diarizer;
};

class XvectorDiarizerProvider : public transcription::SpeakerDiarizerProvider {
public:
    // modelDirectory: the model's folder, whatever the models folder; empty: the folder
    // "diarizer/callhome_diarization_xvector" in it. source: empty for defaultSource().
    explicit XvectorDiarizerProvider(QString modelDirectory = {}, DownloadSource source = {});

    std::string modelFolder(const std::string& modelsDirectory) const override;
    // The archive's model files are unpacked and must load; an archive without such a model is
    // a kavrin::DownloadError (damaged). Unpacking stops within a block of a stop request.
    void prepareModel(const std::string& folder, const transcription::ModelTransferProgress& onProgress,
                      std::stop_token stop) override;
    // Accepts the publisher's archive (tar, optionally compressed, or zip), or one of the
    // model's files (final.ext.raw, final.raw, mean.vec, transform.mat, mfcc.conf) lying in a
    // folder with the others, as in another computer's models folder.
    void installModel(const std::string& folder, const std::string& file,
                      const transcription::ModelTransferProgress& onProgress, std::stop_token stop) override;
    std::unique_ptr<transcription::SpeakerDiarizer> create(const std::string& modelFolder) override;
    std::string sourceAddress() const override { return m_source.url.toString().toStdString(); }

    // The publisher's archive, reached only on the publisher's own hosts.
    static DownloadSource defaultSource();

private:
    QString m_modelDirectory;
    DownloadSource m_source;
};

// Unpacks the model files found anywhere in `archivePath` (tar, optionally compressed, or
// zip) into `folder` under their plain names: final.ext.raw or final.raw, mean.vec,
// transform.mat, mfcc.conf. Entry paths in the archive are never used as file paths.
// Throws ModelError when the archive is unreadable or lacks a file, kavrin::CancellationError
// when stopped.
void unpackModelArchive(const QString& archivePath, const QString& folder, std::stop_token stop = {});

// Writes the MFCC options the network was trained with, for a model that comes without them.
void writeDefaultMfccConfig(const QString& path);

} // namespace kavrin::diarization
