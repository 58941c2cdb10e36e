/*
 * Downloads one address into a file while following redirects by hand. Each hop is a separate
 * request through one network manager, and each target is checked against the allowed hosts and
 * the no-downgrade rule before it is requested. Every hop writes through the same QSaveFile and
 * SHA-1 hash, but only 2xx bodies are written, so both end up holding only the final body. A stop
 * token is checked between hops and, within a hop, aborts the reply through a queued call on that
 * hop's loop. After the last hop, its status, its length, any network error and the checksum are
 * checked, in that order, before the file is committed.
 */
#include "kavrin/download/FileDownload.h"

#include <kavrin/model/CancellationError.h>

#include <QCryptographicHash>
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

QString shown(const QUrl& url) { return url.toDisplayString(QUrl::RemoveUserInfo); }

[[noreturn]] void fail(const QUrl& url, const QString& reason)
{
    throw DownloadError(QStringLiteral("Could not download %1: %2.").arg(shown(url), reason).toStdString());
}

bool isSuccess(int status) { return status >= 200 && status < 300; }

// Only these five codes are followed. Other 3xx answers, such as 300 or 304, end the loop and then
// fail as non-success statuses.
bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

bool isHttp(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Host names compare in their ASCII form, without case and without a closing dot.
QString hostName(const QString& host)
{
    // toAce gives the ASCII form of an international host and is empty when conversion fails; the
    // raw name is then lowercased instead. For example, "Example.COM." becomes "example.com".
    const QByteArray ace = QUrl::toAce(host);
    QString name = ace.isEmpty() ? host.toLower() : QString::fromLatin1(ace).toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name;
}

// Used only in messages: the allowed domains joined with commas, or the source's own host.
QString allowedHosts(const DownloadSource& source)
{
    return source.allowedDomains.isEmpty() ? hostName(source.url.host()) : source.allowedDomains.join(QStringLiteral(", "));
}

// One request: the body of a successful answer goes to `file`; a redirect is reported, not
// followed (each hop gets a fresh reply, so no header of an earlier hop can linger).
struct Exchange {
    // Stays 0 when no HTTP status arrived, for example when the connection failed.
    int status = 0;
    QString reasonPhrase;
    QUrl location;
    // Bytes written to the file during this exchange only.
    qint64 received = 0;
    qint64 announced = -1; // Content-Length of the answer, -1 when absent
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    // Non-empty when a write fell short. It holds the whole reason sentence.
    QString writeFailure;
    bool cancelled = false;
    std::exception_ptr callbackFailure;
};

// Runs one GET in its own event loop and returns once the reply has finished. A fresh Exchange is
// built for each hop.
Exchange exchange(QNetworkAccessManager& manager, const QUrl& url, QSaveFile& file, QCryptographicHash& checksum,
                  const DownloadProgressCallback& onProgress, const DownloadOptions& options)
{
    QNetworkRequest request(url);
    // Qt hands back the 3xx answer with its Location, so downloadFile can check the host and
    // scheme before going on.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(options.inactivityTimeout.count()));
    // The announced length must be the length of the bytes written, so no transfer encoding.
    request.setRawHeader("Accept-Encoding", "identity");

    Exchange result;
    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    const auto stopped = [&] { return result.cancelled || !result.writeFailure.isEmpty() || result.callbackFailure; };
    const auto status = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    const auto drain = [&] {
        if (!reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        // Redirect bodies fail the success check, so they never enter the file or the checksum.
        if (stopped() || chunk.isEmpty() || !isSuccess(status()))
            return;
        if (file.write(chunk) != chunk.size()) {
            result.writeFailure = QStringLiteral("%1 could not be written (%2)")
                                      .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
            reply->abort();
            return;
        }
        // The hash is fed exactly the bytes written, so it describes the file on disk.
        checksum.addData(chunk);
        result.received += chunk.size();
    };

    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64, qint64 total) {
        if (!onProgress || stopped() || !isSuccess(status()))
            return;
        // Exceptions must not cross the event loop: keep it and rethrow after the loop.
        try {
            if (!onProgress(result.received, total)) {
                result.cancelled = true;
                reply->abort();
            }
        } catch (...) {
            result.callbackFailure = std::current_exception();
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A stop may be requested from any thread; the abort itself has to run on this one. The
    // queued call is bound to `loop`, so it is dropped once this exchange is over.
    const std::stop_callback onStop(options.stop, [&] {
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                result.cancelled = true;
                reply->abort();
            },
            Qt::QueuedConnection);
    });
    // A reply that has already finished would never emit finished again, and exec would hang.
    if (!reply->isFinished())
        loop.exec();
    drain();

    result.status = status();
    result.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        result.announced = length.toLongLong();
    const QByteArray location = reply->rawHeader("Location");
    if (!location.isEmpty())
        result.location = url.resolved(QUrl::fromEncoded(location));
    result.error = reply->error();
    result.errorText = reply->errorString();
    return result;
}

} // namespace

// A host matches a domain exactly or as a subdomain. "cdn-lfs.hf.co" matches "hf.co", but
// "evilhf.co" does not, because the dot is required.
bool isAllowedHost(const QUrl& url, const DownloadSource& source)
{
    const QString host = hostName(url.host());
    // An address with no host is never allowed.
    if (host.isEmpty())
        return false;
    if (source.allowedDomains.isEmpty())
        return host == hostName(source.url.host());
    for (const QString& entry : source.allowedDomains) {
        const QString domain = hostName(entry);
        if (!domain.isEmpty() && (host == domain || host.endsWith(QLatin1Char('.') + domain)))
            return true;
    }
    return false;
}

void downloadFile(const DownloadSource& source, const QString& destinationPath, const DownloadProgressCallback& onProgress,
                  const DownloadOptions& options)
{
    const QUrl& url = source.url;
    // The first address must pass the same scheme and host checks as every redirect.
    if (!isHttp(url))
        fail(url, QStringLiteral("the address is not an http or https URL"));
    if (!isAllowedHost(url, source))
        fail(url, QStringLiteral("its host is not one of the hosts it may come from (%1)").arg(allowedHosts(source)));

    const QFileInfo destination(destinationPath);
    const QString folder = destination.absolutePath();
    if (!QDir().mkpath(folder))
        fail(url, QStringLiteral("the folder %1 could not be created").arg(QDir::toNativeSeparators(folder)));

    // QSaveFile writes beside the destination and renames into place on commit(); an
    // uncommitted file is removed, so a failed transfer leaves nothing a later run could load.
    QSaveFile file(destination.absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly))
        fail(url, QStringLiteral("%1 could not be written (%2)")
                      .arg(QDir::toNativeSeparators(destination.absoluteFilePath()), file.errorString()));

    QNetworkAccessManager manager;
    QCryptographicHash checksum(QCryptographicHash::Sha1);
    // current is the hop being requested. Error messages always name the original address.
    QUrl current = url;
    Exchange answer;
    // hops counts the redirects followed so far. With maximumRedirects 10, ten redirects are
    // followed and the eleventh fails; with 0, the first one fails.
    for (int hops = 0;; ++hops) {
        // A stop that arrives between hops ends the download before the next request.
        if (options.stop.stop_requested())
            throw CancellationError();
        answer = exchange(manager, current, file, checksum, onProgress, options);
        if (answer.callbackFailure)
            std::rethrow_exception(answer.callbackFailure);
        if (answer.cancelled)
            throw CancellationError();
        if (!answer.writeFailure.isEmpty())
            fail(url, answer.writeFailure);
        // A redirect without a Location also ends the loop, and it then fails below because of its
        // status.
        if (!isRedirect(answer.status) || answer.location.isEmpty())
            break;
        if (hops >= options.maximumRedirects)
            fail(url, QStringLiteral("the server redirected it more than %1 times").arg(options.maximumRedirects));
        // Same rule as browsers: never from https down to plain http.
        if (!isHttp(answer.location)
            || (current.scheme().toLower() == QLatin1String("https")
                && answer.location.scheme().toLower() != QLatin1String("https")))
            fail(url,
                 QStringLiteral("the server redirected it to %1, which is not a secure address").arg(shown(answer.location)));
        if (!isAllowedHost(answer.location, source))
            fail(url, QStringLiteral("the server redirected it to %1, which is not one of the hosts it may come from (%2)")
                          .arg(shown(answer.location), allowedHosts(source)));
        current = answer.location;
    }

    // Every check below looks at the last hop only, which is also the only hop whose body was
    // written.
    if (answer.status != 0 && !isSuccess(answer.status))
        fail(url, answer.reasonPhrase.isEmpty()
                      ? QStringLiteral("the server answered with status %1").arg(answer.status)
                      : QStringLiteral("the server answered with status %1 (%2)").arg(answer.status).arg(answer.reasonPhrase));
    if (answer.announced >= 0 && answer.announced != answer.received)
        fail(url, QStringLiteral("the transfer ended after %1 of %2 bytes").arg(answer.received).arg(answer.announced));
    if (answer.error != QNetworkReply::NoError)
        fail(url, answer.errorText);
    // No status and no network error: nothing usable was received.
    if (answer.status == 0)
        fail(url, QStringLiteral("the server sent no HTTP response"));
    // Before the file takes its place: a file that is not the published one is never kept.
    const QByteArray sha1 = checksum.result().toHex();
    // toHex yields lowercase, so the expected value is lowercased before comparing. An empty
    // expected value skips the check.
    if (!source.sha1.isEmpty() && sha1 != source.sha1.toLower())
        fail(url, QStringLiteral("the downloaded file's SHA-1 checksum is %1, not the expected %2, so it was discarded")
                      .arg(QString::fromLatin1(sha1), QString::fromLatin1(source.sha1.toLower())));

    // Until commit the destination is untouched, and an uncommitted temporary file is removed.
    if (!file.commit())
        fail(url, QStringLiteral("%1 could not be saved (%2)")
                      .arg(QDir::toNativeSeparators(destination.absoluteFilePath()), file.errorString()));
    // A final call with total equal to received marks completion. Its return value no longer
    // matters, because the file is already committed.
    if (onProgress)
        onProgress(answer.received, answer.received);
}

} // namespace kavrin
