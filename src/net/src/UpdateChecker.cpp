/*
 * Runs the update check: check() hands the manifest address, fallback page, failure text and
 * time-out to fetchManifest, which makes one uncached GET through detail::sendHttp, decodes the
 * body with VersionManifest::decode and compares its version with the running one through
 * isVersion. Anything short of a completed exchange with status 200 and a decodable manifest
 * yields the failed result. The same file builds the site's page addresses and the feedback mail
 * link.
 */
#include <kavrin/net/UpdateChecker.h>

#include <kavrin/net/HttpExchange.h>
#include <kavrin/net/JsonObject.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QStringList>
#include <QSysInfo>

#include <algorithm>
#include <limits>

namespace kavrin {

namespace {

QUrl sitePage(QUrl site, const QString& path)
{
    site.setPath(path);
    return site;
}

// The download page a manifest names, if it is one a browser should be sent to: an absolute
// https address. Anything else (plain http, which anyone on the way could rewrite, no scheme,
// file:, custom handlers) is not followed.
std::optional<QUrl> webPage(const QString& text)
{
    // StrictMode makes malformed text invalid rather than repaired, an empty host rejects forms
    // such as "https:page", and the lower-cased comparison also accepts "HTTPS".
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.scheme().toLower() != QLatin1String("https"))
        return std::nullopt;
    return url;
}

// A whole decimal number with an optional sign; anything else, or one that does not fit,
// counts as 0.
qint64 versionComponent(QStringView text)
{
    // Worked examples: "12" gives 12, "-3" gives -3, "+" or "" gives 0, "0-rc1" gives 0 at the
    // "-", and "9223372036854775808" gives 0 once it passes the positive limit.
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return 0;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return 0;
        const int digit = c - u'0';
        // Accumulate towards the sign so that the most negative number still fits.
        if (negative) {
            // The mirror of the positive test: value * 10 - digit stays at or above the minimum
            // exactly when value is not below this quotient, which C++ truncates towards zero.
            if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
                return 0;
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
                return 0;
            value = value * 10 + digit;
        }
    }
    return value;
}

QCoro::Task<UpdateCheckResult> fetchManifest(QUrl versionURL, QUrl fallback, QString failure, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(versionURL);
    // AlwaysNetwork makes the answer come from the server and not from any local cache, so a newly
    // published manifest is seen at once.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    const detail::HttpExchange exchange = co_await detail::sendHttp(
        "GET", request, {}, timeout, UpdateChecker::kMaximumManifestBytes, detail::PeerPolicy::publicSite);
    // A time-out, an oversized answer, a transport failure and every status other than 200 all
    // give the same failed result.
    if (exchange.transport != detail::HttpExchange::Transport::completed || exchange.status != 200)
        co_return UpdateCheckResult::failed(failure);
    const std::optional<VersionManifest> manifest = VersionManifest::decode(exchange.body);
    if (!manifest)
        co_return UpdateCheckResult::failed(failure);

    const QString current = UpdateChecker::currentVersion();
    // Only a strictly newer manifest version counts; an equal or older one is up to date. E.g.
    // manifest "1.4.2" against running "1.4.10" compares 2 with 10 and gives upToDate.
    if (!UpdateChecker::isVersion(manifest->version, current))
        co_return UpdateCheckResult::upToDate(current);
    // A download entry that webPage rejects is replaced by the site's /beta.html; missing notes
    // become an empty string.
    co_return UpdateCheckResult::updateAvailable(current, manifest->version, webPage(manifest->download).value_or(fallback),
                                                 manifest->notes.value_or(QString()));
}

} // namespace

std::optional<VersionManifest> VersionManifest::decode(const QByteArray& json)
{
    const std::optional<QJsonObject> parsed = detail::parseJsonObject(json);
    if (!parsed)
        return std::nullopt;
    const QJsonObject& object = *parsed;
    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue download = object.value(QLatin1String("download"));
    const QJsonValue notes = object.value(QLatin1String("notes"));
    // Both keys are required strings; a number, array or null in either rejects the whole
    // manifest.
    if (!version.isString() || !download.isString())
        return std::nullopt;
    VersionManifest manifest{version.toString(), download.toString(), std::nullopt};
    // Absent or JSON null notes leave the field empty; any other non-string type rejects the
    // manifest instead of dropping the notes.
    if (notes.isString())
        manifest.notes = notes.toString();
    else if (!notes.isUndefined() && !notes.isNull())
        return std::nullopt;
    return manifest;
}

UpdateCheckResult UpdateCheckResult::upToDate(QString current)
{
    UpdateCheckResult result;
    result.kind = Kind::upToDate;
    result.current = std::move(current);
    return result;
}

UpdateCheckResult UpdateCheckResult::updateAvailable(QString current, QString latest, QUrl downloadURL, QString notes)
{
    UpdateCheckResult result;
    result.kind = Kind::updateAvailable;
    result.current = std::move(current);
    result.latest = std::move(latest);
    result.downloadURL = std::move(downloadURL);
    result.notes = std::move(notes);
    return result;
}

UpdateCheckResult UpdateCheckResult::failed(QString message)
{
    UpdateCheckResult result;
    result.kind = Kind::failed;
    result.message = std::move(message);
    return result;
}

QUrl UpdateChecker::defaultSiteURL() { return QUrl(QStringLiteral("https://") + kUpdateSiteHost + QLatin1Char('/')); }

UpdateChecker::UpdateChecker(QUrl siteURL, std::chrono::milliseconds timeout)
    : m_siteURL(std::move(siteURL)), m_timeout(timeout)
{
}

QUrl UpdateChecker::versionURL() const { return sitePage(m_siteURL, QStringLiteral("/version.json")); }

QUrl UpdateChecker::fallbackDownloadURL() const { return sitePage(m_siteURL, QStringLiteral("/beta.html")); }

QString UpdateChecker::failureMessage() const
{
    return QStringLiteral("Couldn't reach the update server. Check your connection and try again, or visit ")
           + m_siteURL.host() + QStringLiteral(" directly.");
}

QCoro::Task<UpdateCheckResult> UpdateChecker::check() const
{
    // Copied into the coroutine: the checker may be a temporary.
    return fetchManifest(versionURL(), fallbackDownloadURL(), failureMessage(), m_timeout);
}

QString UpdateChecker::currentVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    // An unset version becomes "0.0.0", so any manifest version with a positive component counts
    // as newer.
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

bool UpdateChecker::isVersion(const QString& version, const QString& newerThan)
{
    // SkipEmptyParts drops empty pieces, so "1..2" compares as 1.2 and an empty string as no
    // components, that is, all zeros.
    const QStringList a = version.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QStringList b = newerThan.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // The longer list sets the length and the shorter is padded with zeros: "1.10" against "1.9"
    // gives 1 = 1, then 10 > 9, so true; equal lists fall through to false.
    const qsizetype length = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 x = i < a.size() ? versionComponent(a.at(i)) : 0;
        const qint64 y = i < b.size() ? versionComponent(b.at(i)) : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

QUrl UpdateChecker::feedbackMailURL() { return feedbackMailURL(currentVersion(), QSysInfo::prettyProductName()); }

QUrl UpdateChecker::feedbackMailURL(const QString& version, const QString& operatingSystem)
{
    const QString subject = QStringLiteral("Kavrin Beta Feedback (v") + version + QLatin1Char(')');
    // The body opens with two empty lines for the sender's text, then a separator character on its
    // own line, the product name with its version, and the operating system last.
    const QString body = QStringLiteral("\n\n") + QChar(0x2014) + QStringLiteral("\nKavrin ") + version + QLatin1Char('\n')
                         + operatingSystem;
    // Every character outside the unreserved set is percent-encoded, so spaces, line
    // breaks, "&", "+" and "=" in either value reach the mail program as written.
    const QByteArray query = "subject=" + QUrl::toPercentEncoding(subject) + "&body=" + QUrl::toPercentEncoding(body);
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(kFeedbackAddress);
    // StrictMode makes a bad query invalidate the URL instead of being corrected; an invalid
    // result is replaced by a default-constructed QUrl.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

} // namespace kavrin
