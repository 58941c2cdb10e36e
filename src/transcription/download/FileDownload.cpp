/*
 * Downloads one http or https address into a file at destinationPath and blocks the caller by
 * running a local event loop until the reply finishes. Qt follows redirects itself under a
 * no-downgrade policy. The body is streamed into a QSaveFile as data arrives, and the progress
 * callback may cancel the transfer. Outcomes noted inside the loop are kept in local flags and
 * turned into exceptions after it, in a fixed order. The file is committed into place only when
 * every check has passed.
 */
#include "kavrin/download/FileDownload.h"

#include <kavrin/model/CancellationError.h>

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <exception>
#include <memory>

namespace kavrin {

namespace {

// User info is removed, so credentials in an address never show in an error message.
QString shown(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

[[noreturn]] void fail(const QUrl& url, const QString& reason)
{
    throw DownloadError(QStringLiteral("Could not download %1: %2.").arg(shown(url), reason).toStdString());
}

// Any 2xx status counts as success: 204 is true, while 199 and 300 are false.
bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

} // namespace

void downloadFile(const QUrl& url, const QString& destinationPath, const DownloadProgressCallback& onProgress,
                  const DownloadOptions& options)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        fail(url, QStringLiteral("the address is not an http or https URL"));

    const QFileInfo destination(destinationPath);
    const QString folder = destination.absolutePath();
    // mkpath creates missing parents as well, and succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        fail(url, QStringLiteral("the folder %1 could not be created").arg(QDir::toNativeSeparators(folder)));

    // QSaveFile writes beside the destination and renames into place on commit(); an
    // uncommitted file is removed, so a failed transfer leaves nothing a later run could load.
    QSaveFile file(destination.absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly))
        fail(url, QStringLiteral("%1 could not be written (%2)")
                      .arg(QDir::toNativeSeparators(destination.absoluteFilePath()), file.errorString()));

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Qt follows redirects on its own under this policy, but never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(options.maximumRedirects);
    // The timeout is given in milliseconds, so the count of a milliseconds duration is passed as
    // is.
    request.setTransferTimeout(static_cast<int>(options.inactivityTimeout.count()));
    // The announced length must be the length of the bytes written, so no transfer encoding.
    request.setRawHeader("Accept-Encoding", "identity");

    // reply is declared after manager, so it is destroyed before the manager that made it.
    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    bool cancelled = false;
    QString writeFailure;
    std::exception_ptr callbackFailure;
    qint64 received = 0;

    // Once any outcome is recorded, further data is discarded and the callback is no longer
    // called.
    const auto stopped = [&] { return cancelled || !writeFailure.isEmpty() || callbackFailure; };
    const auto status = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    // Runs on each readyRead and once more after the loop, for data buffered when finished fired.
    const auto drain = [&] {
        // After an abort the reply is closed, and there is nothing left to read.
        if (!reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        // A non-2xx body, such as an error page, is read and dropped so it never reaches the file.
        if (stopped() || chunk.isEmpty() || !isSuccess(status()))
            return;
        // On a short write the transfer is aborted, and finished then ends the loop.
        if (file.write(chunk) != chunk.size()) {
            writeFailure = QStringLiteral("%1 could not be written (%2)")
                               .arg(QDir::toNativeSeparators(destination.absoluteFilePath()), file.errorString());
            reply->abort();
            return;
        }
        received += chunk.size();
    };

    // Each connection's context is loop, so it goes away with the loop.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64, qint64 total) {
        if (!onProgress || stopped() || !isSuccess(status()))
            return;
        // Exceptions must not cross the event loop: keep it and rethrow after the loop.
        try {
            // The callback is given the bytes actually written, not Qt's count, so its progress
            // matches the file.
            if (!onProgress(received, total)) {
                cancelled = true;
                reply->abort();
            }
        } catch (...) {
            callbackFailure = std::current_exception();
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished emitted finished before the connection was made, so exec
    // would never return.
    if (!reply->isFinished())
        loop.exec();
    drain();

    // Callback errors and cancellation are checked first. The abort they cause sets a reply error,
    // which must not be reported as a network failure.
    if (callbackFailure)
        std::rethrow_exception(callbackFailure);
    if (cancelled)
        throw CancellationError();
    if (!writeFailure.isEmpty())
        fail(url, writeFailure);

    // Status 0 means no HTTP answer arrived. It is checked last, so a network error's own text
    // wins.
    const int code = status();
    if (code != 0 && !isSuccess(code)) {
        const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        fail(url, phrase.isEmpty() ? QStringLiteral("the server answered with status %1").arg(code)
                                   : QStringLiteral("the server answered with status %1 (%2)").arg(code).arg(phrase));
    }
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // With identity encoding the announced length equals the body size. For example, 1000
    // announced and 600 received gives "ended after 600 of 1000 bytes".
    if (announced.isValid() && announced.toLongLong() != received)
        fail(url, QStringLiteral("the transfer ended after %1 of %2 bytes").arg(received).arg(announced.toLongLong()));
    if (reply->error() != QNetworkReply::NoError)
        fail(url, reply->errorString());
    if (code == 0)
        fail(url, QStringLiteral("the server sent no HTTP response"));

    // commit renames the temporary file over the destination.
    if (!file.commit())
        fail(url, QStringLiteral("%1 could not be saved (%2)")
                      .arg(QDir::toNativeSeparators(destination.absoluteFilePath()), file.errorString()));
    // A final call with total equal to received shows completion. Its return value is ignored,
    // because the file is already in place.
    if (onProgress)
        onProgress(received, received);
}

} // namespace kavrin
