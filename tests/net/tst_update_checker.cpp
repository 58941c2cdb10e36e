// The update check against a loopback stand-in for the maker's site, version comparison
// and the feedback mail link.

#include "LoopbackHttpServer.h"
#include "OllamaTestServer.h"
#include "RunBlocking.h"

#include <kavrin/net/UpdateChecker.h>

#include <QCoreApplication>
#include <QSysInfo>
#include <QTest>
#include <QUrlQuery>

using namespace kavrin;
using namespace kavrin::testing;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(UpdateCheckResult)

namespace {

const QString kFailure = QStringLiteral(
    "Couldn't reach the update server. Check your connection and try again, or visit 127.0.0.1 directly.");

QUrl siteOf(const LoopbackHttpServer& server) { return server.url(QStringLiteral("/")); }

} // namespace

class UpdateCheckerTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QCoreApplication::setApplicationVersion(QString()); }

    void addresses();
    void isVersion_data();
    void isVersion();
    void currentVersion();
    void manifestDecoding_data();
    void manifestDecoding();

    void check_data();
    void check();
    void checkFollowsRedirectOnTheSite();
    void checkWithNoServer();
    void checkGivesUpAtTheTimeOut();

    void feedbackMail();
};

void UpdateCheckerTest::addresses()
{
    const UpdateChecker checker;
    QCOMPARE(checker.siteURL(), QUrl(QStringLiteral("https://kavrin.app/")));
    QCOMPARE(checker.versionURL(), QUrl(QStringLiteral("https://kavrin.app/version.json")));
    QCOMPARE(checker.fallbackDownloadURL(), QUrl(QStringLiteral("https://kavrin.app/beta.html")));
    QCOMPARE(checker.failureMessage(),
             QStringLiteral("Couldn't reach the update server. Check your connection and try again, or visit "
                            "kavrin.app directly."));
    QCOMPARE(UpdateChecker::kTimeout, 10'000ms);
}

void UpdateCheckerTest::isVersion_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("newer");

    QTest::newRow("1.10 vs 1.9: numbers, not text") << "1.10"
                                                    << "1.9" << true;
    QTest::newRow("1.9 vs 1.10") << "1.9"
                                 << "1.10" << false;
    QTest::newRow("1.2 equals 1.2.0") << "1.2"
                                      << "1.2.0" << false;
    QTest::newRow("1.2.0 equals 1.2") << "1.2.0"
                                      << "1.2" << false;
    QTest::newRow("1.2.1 vs 1.2") << "1.2.1"
                                  << "1.2" << true;
    QTest::newRow("2.0-rc1 vs 2.0.0: suffix counts as 0") << "2.0-rc1"
                                                          << "2.0.0" << false;
    QTest::newRow("2.1-rc1 vs 2.0.9: 2.0.0 against 2.0.9") << "2.1-rc1"
                                                           << "2.0.9" << false;
    QTest::newRow("1.2.0-beta is 1.2.0") << "1.2.0-beta"
                                         << "1.1.9" << true;
    QTest::newRow("letter prefix counts as 0") << "v2.0"
                                               << "1.0" << false;
    QTest::newRow("equal") << "0.1.0"
                           << "0.1.0" << false;
    QTest::newRow("empty components dropped") << "1..2"
                                              << "1.1" << true;
    QTest::newRow("leading and trailing dots") << ".1.2."
                                               << "1.2" << false;
    QTest::newRow("plus sign accepted") << "+2"
                                        << "1" << true;
    QTest::newRow("minus sign accepted") << "1.-1"
                                         << "1.0" << false;
    QTest::newRow("inner spaces make 0") << "1. 5"
                                         << "1.0" << false;
    QTest::newRow("bare sign is 0") << "1.+"
                                    << "1.0" << false;
    QTest::newRow("too large counts as 0") << "99999999999999999999"
                                           << "1" << false;
    QTest::newRow("largest 64-bit number") << "9223372036854775807"
                                           << "9223372036854775806" << true;
    QTest::newRow("non-ASCII digits count as 0") << QString::fromUtf8("\xD9\xA3") << "1" << false;
    QTest::newRow("anything above 0.0.0") << "0.0.1"
                                          << "0.0.0" << true;
    QTest::newRow("empty texts") << ""
                                 << "" << false;
    QTest::newRow("empty is 0") << "0.1"
                                << "" << true;
}

void UpdateCheckerTest::isVersion()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, newer);
    QCOMPARE(UpdateChecker::isVersion(a, b), newer);
}

void UpdateCheckerTest::currentVersion()
{
    QCoreApplication::setApplicationVersion(QString());
    QCOMPARE(UpdateChecker::currentVersion(), QStringLiteral("0.0.0"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QCOMPARE(UpdateChecker::currentVersion(), QStringLiteral("0.1.0"));
}

void UpdateCheckerTest::manifestDecoding_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("notes"); // null: none

    QTest::newRow("all keys") << QByteArray(R"({"version":"1.0","download":"https://x/","notes":"n"})") << true << "n";
    QTest::newRow("no notes") << QByteArray(R"({"version":"1.0","download":"https://x/"})") << true << QString();
    QTest::newRow("null notes") << QByteArray(R"({"version":"1.0","download":"d","notes":null})") << true << QString();
    QTest::newRow("other keys ignored") << QByteArray(R"({"version":"1","download":"d","sha":[1]})") << true << QString();
    QTest::newRow("no version") << QByteArray(R"({"download":"d"})") << false << QString();
    QTest::newRow("no download") << QByteArray(R"({"version":"1.0"})") << false << QString();
    QTest::newRow("number version") << QByteArray(R"({"version":1.1,"download":"d"})") << false << QString();
    QTest::newRow("notes of wrong type") << QByteArray(R"({"version":"1","download":"d","notes":["a"]})") << false
                                         << QString();
    QTest::newRow("array") << QByteArray(R"([{"version":"1","download":"d"}])") << false << QString();
    QTest::newRow("HTML") << QByteArray("<!DOCTYPE html><title>Kavrin</title>") << false << QString();
}

void UpdateCheckerTest::manifestDecoding()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, readable);
    QFETCH(QString, notes);
    const auto manifest = VersionManifest::decode(json);
    QCOMPARE(manifest.has_value(), readable);
    if (manifest)
        QCOMPARE(manifest->notes, notes.isNull() ? std::nullopt : std::optional(notes));
}

void UpdateCheckerTest::check_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<UpdateCheckResult>("expected");

    const QUrl page(QStringLiteral("https://kavrin.app/download/1.10"));
    // The fallback page is on the site the checker was pointed at; filled in by check().
    const QUrl fallback(QStringLiteral("fallback:"));

    QTest::newRow("1.10 published, 1.9 running")
        << "1.9" << 200
        << QByteArray(R"({"version":"1.10","download":"https://kavrin.app/download/1.10","notes":"Faster export."})")
        << UpdateCheckResult::updateAvailable("1.9", "1.10", page, "Faster export.");
    QTest::newRow("without notes") << "1.9" << 200
                                   << QByteArray(R"({"version":"1.10","download":"https://kavrin.app/download/1.10"})")
                                   << UpdateCheckResult::updateAvailable("1.9", "1.10", page, "");
    QTest::newRow("1.2 published, 1.2.0 running")
        << "1.2.0" << 200 << QByteArray(R"({"version":"1.2","download":"https://kavrin.app/"})")
        << UpdateCheckResult::upToDate("1.2.0");
    QTest::newRow("2.0-rc1 published, 2.0.0 running")
        << "2.0.0" << 200 << QByteArray(R"({"version":"2.0-rc1","download":"https://kavrin.app/"})")
        << UpdateCheckResult::upToDate("2.0.0");
    QTest::newRow("older published") << "0.2.0" << 200
                                     << QByteArray(R"({"version":"0.1.9","download":"https://kavrin.app/"})")
                                     << UpdateCheckResult::upToDate("0.2.0");
    QTest::newRow("no application version is 0.0.0")
        << "" << 200 << QByteArray(R"({"version":"0.0.1","download":"https://kavrin.app/d"})")
        << UpdateCheckResult::updateAvailable("0.0.0", "0.0.1", QUrl("https://kavrin.app/d"), "");
    QTest::newRow("download not a URL") << "0.1.0" << 200
                                        << QByteArray(R"({"version":"0.2.0","download":"see our web site"})")
                                        << UpdateCheckResult::updateAvailable("0.1.0", "0.2.0", fallback, "");
    QTest::newRow("download not a web page")
        << "0.1.0" << 200 << QByteArray(R"({"version":"0.2.0","download":"file:///etc/passwd"})")
        << UpdateCheckResult::updateAvailable("0.1.0", "0.2.0", fallback, "");
    QTest::newRow("download relative") << "0.1.0" << 200 << QByteArray(R"({"version":"0.2.0","download":"beta.html"})")
                                       << UpdateCheckResult::updateAvailable("0.1.0", "0.2.0", fallback, "");
    // Anyone on the way could rewrite a plain http page; only https opens.
    QTest::newRow("download over plain http")
        << "0.1.0" << 200 << QByteArray(R"({"version":"0.2.0","download":"http://kavrin.app/download/0.2.0"})")
        << UpdateCheckResult::updateAvailable("0.1.0", "0.2.0", fallback, "");
    // Valid manifests padded with white space (still valid JSON) to the limit and just past it.
    const QByteArray small = R"({"version":"0.2.0","download":"https://kavrin.app/download/1.10"})";
    const qint64 limit = UpdateChecker::kMaximumManifestBytes;
    QTest::newRow("manifest at the size limit") << "0.1.0" << 200 << small + QByteArray(limit - small.size(), ' ')
                                                << UpdateCheckResult::updateAvailable("0.1.0", "0.2.0", page, "");
    QTest::newRow("manifest past the size limit")
        << "0.1.0" << 200 << small + QByteArray(limit + 1 - small.size(), ' ') << UpdateCheckResult::failed(kFailure);
    QTest::newRow("404") << "0.1.0" << 404 << QByteArray("Not Found") << UpdateCheckResult::failed(kFailure);
    QTest::newRow("500 with a manifest") << "0.1.0" << 500
                                         << QByteArray(R"({"version":"0.2.0","download":"https://kavrin.app/"})")
                                         << UpdateCheckResult::failed(kFailure);
    QTest::newRow("HTML page") << "0.1.0" << 200 << QByteArray("<!DOCTYPE html><html><body>Kavrin</body></html>")
                               << UpdateCheckResult::failed(kFailure);
    QTest::newRow("manifest without download")
        << "0.1.0" << 200 << QByteArray(R"({"version":"0.2.0"})") << UpdateCheckResult::failed(kFailure);
}

void UpdateCheckerTest::check()
{
    QFETCH(QString, running);
    QFETCH(int, status);
    QFETCH(QByteArray, manifest);
    QFETCH(UpdateCheckResult, expected);

    LoopbackHttpServer server;
    HttpResponse response;
    response.status = status;
    response.body = manifest;
    response.headers.append(
        qMakePair(QByteArray("Content-Type"), QByteArray(status == 200 ? "application/json" : "text/plain")));
    server.setResponse(QStringLiteral("/version.json"), response);
    QCoreApplication::setApplicationVersion(running);

    const UpdateChecker checker(siteOf(server), 5s);
    if (expected.downloadURL == QUrl(QStringLiteral("fallback:")))
        expected.downloadURL = checker.fallbackDownloadURL();
    QCOMPARE(runBlocking(checker.check()), expected);
    QCOMPARE(server.requests(), QStringList{QStringLiteral("/version.json")});
}

void UpdateCheckerTest::checkFollowsRedirectOnTheSite()
{
    LoopbackHttpServer server;
    server.setRedirect(QStringLiteral("/version.json"), server.url(QStringLiteral("/v2/version.json")).toString());
    HttpResponse response;
    response.body = R"({"version":"9.0","download":"https://kavrin.app/9"})";
    server.setResponse(QStringLiteral("/v2/version.json"), response);
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    const auto result = runBlocking(UpdateChecker(siteOf(server), 5s).check());
    QCOMPARE(result.kind, UpdateCheckResult::Kind::updateAvailable);
    QCOMPARE(result.latest, QStringLiteral("9.0"));
}

void UpdateCheckerTest::checkWithNoServer()
{
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1/").arg(unusedLoopbackPort()));
    QCOMPARE(runBlocking(UpdateChecker(nowhere).check()), UpdateCheckResult::failed(kFailure));
}

void UpdateCheckerTest::checkGivesUpAtTheTimeOut()
{
    OllamaTestServer silent; // accepts the connection, never answers
    silent.misbehave(OllamaTestServer::Misbehaviour::silent);
    QCOMPARE(runBlocking(UpdateChecker(silent.baseUrl(), 300ms).check()), UpdateCheckResult::failed(kFailure));
    QCOMPARE(silent.requests().size(), 1);
    QCOMPARE(silent.requests().first().path, QStringLiteral("/version.json"));
}

void UpdateCheckerTest::feedbackMail()
{
    const QString os = QStringLiteral("Debian GNU/Linux 12 (bookworm) & co + more = 100%");
    const QUrl url = UpdateChecker::feedbackMailURL(QStringLiteral("0.1.0"), os);
    QVERIFY(url.isValid());
    QCOMPARE(url.scheme(), QStringLiteral("mailto"));
    QCOMPARE(url.path(), QStringLiteral("feedback@kavrin.app"));

    // What a mail program reads back out of the link.
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("Kavrin Beta Feedback (v0.1.0)"));
    QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
             QString::fromUtf8("\n\n\xE2\x80\x94\nKavrin 0.1.0\n") + os);
    QCOMPARE(query.queryItems().size(), 2);

    const QByteArray encoded = url.toEncoded();
    QVERIFY2(encoded.startsWith("mailto:feedback@kavrin.app?subject=Kavrin%20Beta%20Feedback%20"), encoded.constData());
    QVERIFY2(encoded.contains("&body=%0A%0A%E2%80%94%0AKavrin%200.1.0%0A"), encoded.constData());
    QVERIFY2(!encoded.contains(' ') && !encoded.contains('+'), encoded.constData());

    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    const QUrlQuery running(UpdateChecker::feedbackMailURL());
    QVERIFY(running.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded)
                .endsWith(QStringLiteral("\nKavrin 0.1.0\n") + QSysInfo::prettyProductName()));
}

QTEST_GUILESS_MAIN(UpdateCheckerTest)
#include "tst_update_checker.moc"
