#pragma once
// Blocking download of one URL to a file, for worker threads that fetch models.

#include <kavrin/transcription/ModelTransfer.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <utility>

namespace kavrin {

// A download that could not be completed. what() is a full sentence naming the URL; reason()
// tells a missing connection from a refusing server, a full disk and a damaged file.
class DownloadError : public transcription::ModelTransferError {
public:
    using Reason = transcription::ModelTransferError::Reason;
    DownloadError(Reason reason, const std::string& sentence) : ModelTransferError(reason, sentence) {}
};

// Called as bytes arrive: received so far and the expected total (-1 when the server
// does not say). Returning false cancels the download.
using DownloadProgressCallback = std::function<bool(qint64 received, qint64 total)>;

// Where a file comes from and what is known about it beforehand.
struct DownloadSource {
    // A plain address converts: no checksum, and redirects only on that address's own host.
    DownloadSource(QUrl url = {}, QStringList allowedDomains = {}, QByteArray sha1 = {})
        : url(std::move(url)), allowedDomains(std::move(allowedDomains)), sha1(std::move(sha1))
    {
    }

    QUrl url;
    // The hosts the transfer may reach, the first request and every redirect, each together
    // with its subdomains ("hf.co" allows "cdn-lfs.hf.co"). Empty: only the host of `url`.
    QStringList allowedDomains;
    // The SHA-1 of the complete file as hex digits; empty: not checked.
    QByteArray sha1;
};

// Whether a download of `source` may reach the host of `url`: one of its allowed domains or
// a subdomain of one (compared without case and in ASCII form), or with no list, the host
// of the source's own address.
bool isAllowedHost(const QUrl& url, const DownloadSource& source);

struct DownloadOptions {
    // The transfer is abandoned when no byte arrives for this long.
    std::chrono::milliseconds inactivityTimeout{60000};
    int maximumRedirects = 10;
    // A stop request (from any thread) aborts the transfer at once, also while no byte arrives.
    std::stop_token stop;
};

// Downloads `source` to `destinationPath`, following redirects within its allowed hosts. Runs
// its own event loop on the calling thread, so it may be called from any thread (each call
// uses its own network manager). The body goes to a temporary file beside the destination,
// which replaces the destination only once the transfer is complete (as long as the server
// announced, when it did) and its SHA-1, computed as the bytes arrive, is the expected one;
// on any failure or cancellation nothing is left at the destination or beside it. A body
// announced larger than the free space of the destination's disk is refused before it is
// written (reason diskFull). Creates missing parent folders. Throws kavrin::CancellationError when onProgress returned false
// or options.stop was requested, DownloadError on every other failure.
void downloadFile(const DownloadSource& source, const QString& destinationPath,
                  const DownloadProgressCallback& onProgress = {}, const DownloadOptions& options = {});

} // namespace kavrin
