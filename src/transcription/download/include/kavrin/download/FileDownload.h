#pragma once
// Blocking download of one URL to a file, for worker threads that fetch models.

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <stop_token>

namespace kavrin {

// A download that could not be completed. what() is a full sentence naming the URL.
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Called as bytes arrive: received so far and the expected total (-1 when the server
// does not say). Returning false cancels the download.
using DownloadProgressCallback = std::function<bool(qint64 received, qint64 total)>;

struct DownloadOptions {
    // The transfer is abandoned when no byte arrives for this long.
    std::chrono::milliseconds inactivityTimeout{60000};
    int maximumRedirects = 10;
    // A stop request (from any thread) aborts the transfer at once, also while no byte arrives.
    std::stop_token stop;
};

// Downloads `url` to `destinationPath`, following redirects. Runs its own event loop on the
// calling thread, so it may be called from any thread (each call uses its own network
// manager). The body goes to a temporary file beside the destination, which replaces the
// destination only once the transfer is complete (and as long as the server announced, when
// it did); on any failure or cancellation nothing is left at the destination or beside it.
// Creates missing parent folders. Throws kavrin::CancellationError when onProgress returned
// false or options.stop was requested, DownloadError on every other failure.
void downloadFile(const QUrl& url, const QString& destinationPath, const DownloadProgressCallback& onProgress = {},
                  const DownloadOptions& options = {});

} // namespace kavrin
