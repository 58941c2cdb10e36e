#pragma once
// The one-time download of a model, the same for every model: the publisher's file is fetched
// into a staging folder, turned into the model's files there and checked, and only then
// renamed into the model's place.

#include <kavrin/download/FileDownload.h>
#include <kavrin/transcription/ModelTransfer.h>

#include <QString>

#include <functional>
#include <stop_token>

namespace kavrin {

// Turns the downloaded file `downloaded` into the model's files in the folder `into` (it may
// move the file there) and checks that they are the model; throws DownloadError (damaged) when
// they are not.
using UnpackModel = std::function<void(const QString& downloaded, const QString& into)>;

// Makes the model present in `folder`: nothing happens when that folder exists, else `source`
// is downloaded (downloadFile: its allowed hosts and SHA-1) into a staging folder, handed to
// `unpack`, and the model's folder renamed into place (placeModelFolder), so it exists only
// complete. Throws kavrin::CancellationError when onProgress returned false or `stop` was
// requested, ModelTransferError (a DownloadError for the transfer) on other failures.
void downloadModelFolder(const QString& folder, const DownloadSource& source, const UnpackModel& unpack,
                         const transcription::ModelTransferProgress& onProgress, std::stop_token stop);

} // namespace kavrin
