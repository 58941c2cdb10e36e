/*
 * Downloads a model into its folder unless a folder is already there. placeModelFolder provides
 * the staging folder. The callback downloads the archive beside the staged folder, unpacks it into
 * that folder and deletes the archive. Placement::keepExisting keeps a folder another download
 * placed first.
 */
#include "kavrin/download/ModelDownload.h"

#include <kavrin/download/StagingFolder.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kavrin {

void downloadModelFolder(const QString& folder, const DownloadSource& source, const UnpackModel& unpack,
                         const transcription::ModelTransferProgress& onProgress, std::stop_token stop)
{
    if (QFileInfo(folder).isDir())
        return;
    placeModelFolder(
        folder, Placement::keepExisting,
        [&](const QString& staged) {
            // Beside the staged folder, inside the staging folder that is removed in any case.
            const QString downloaded = QDir(QFileInfo(staged).absolutePath()).filePath(QStringLiteral("downloaded"));
            DownloadOptions options;
            options.stop = stop;
            downloadFile(
                source, downloaded,
                [&](qint64 received, qint64 total) { return !onProgress || onProgress(received, total); }, options);
            unpack(downloaded, staged);
            QFile::remove(downloaded);
        },
        stop);
}

} // namespace kavrin
