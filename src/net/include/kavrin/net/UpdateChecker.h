#pragma once
// The user-initiated update check against the static manifest on the maker's web site,
// and the addresses of that site (help page, fallback download page, feedback mail).

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace kavrin {

// The maker's web site (HTTPS) and feedback address.
inline constexpr QLatin1String kUpdateSiteHost{"kavrin.app"};
inline constexpr QLatin1String kFeedbackAddress{"feedback@kavrin.app"};

// The JSON document at /version.json.
struct VersionManifest {
    QString version;              // newest published version, e.g. "1.4.2"
    QString download;             // address of its download page
    std::optional<QString> notes; // release notes

    // Absent when the text is not such an object (a required key missing, a wrong type).
    static std::optional<VersionManifest> decode(const QByteArray& json);

    bool operator==(const VersionManifest&) const = default;
};

struct UpdateCheckResult {
    enum class Kind { upToDate, updateAvailable, failed };

    Kind kind = Kind::failed;
    QString current;  // upToDate, updateAvailable
    QString latest;   // updateAvailable
    QUrl downloadURL; // updateAvailable
    QString notes;    // updateAvailable; empty when the manifest has none
    QString message;  // failed

    static UpdateCheckResult upToDate(QString current);
    static UpdateCheckResult updateAvailable(QString current, QString latest, QUrl downloadURL, QString notes);
    static UpdateCheckResult failed(QString message);

    bool operator==(const UpdateCheckResult&) const = default;
};

class UpdateChecker {
public:
    static constexpr std::chrono::milliseconds kTimeout{10'000};
    // A manifest is a few hundred bytes; a larger answer is abandoned and fails the check.
    static constexpr qint64 kMaximumManifestBytes = 1024 * 1024;

    // https://kavrin.app/
    static QUrl defaultSiteURL();

    explicit UpdateChecker(QUrl siteURL = defaultSiteURL(), std::chrono::milliseconds timeout = kTimeout);

    QUrl siteURL() const { return m_siteURL; } // the root page ("Kavrin Help")
    QUrl versionURL() const;                   // /version.json
    QUrl fallbackDownloadURL() const;          // /beta.html
    QString failureMessage() const;            // names the site's host

    // One GET of the manifest, bypassing any cache. Never throws: every network or format
    // failure, and an answer larger than kMaximumManifestBytes, gives `failed` with
    // failureMessage(). A download page that is not an https address gives the fallback page.
    QCoro::Task<UpdateCheckResult> check() const;

    // The application version (QCoreApplication::applicationVersion), "0.0.0" when unset.
    static QString currentVersion();

    // Dotted numbers compared position by position; empty components are dropped, a
    // component that is not a whole (optionally signed) decimal number counts as 0 and a
    // missing one as 0, so 1.2 equals 1.2.0 and 2.0-rc1 equals 2.0.0.
    static bool isVersion(const QString& version, const QString& newerThan);

    // mailto: link to kFeedbackAddress with the subject "Kavrin Beta Feedback (v<version>)"
    // and a body ending in the version and the operating system's name. Invalid when it
    // cannot be built.
    static QUrl feedbackMailURL();
    static QUrl feedbackMailURL(const QString& version, const QString& operatingSystem);

private:
    QUrl m_siteURL;
    std::chrono::milliseconds m_timeout;
};

} // namespace kavrin
