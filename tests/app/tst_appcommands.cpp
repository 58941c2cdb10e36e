// The application's commands: "Check for Updates…" against a loopback stand-in for the
// maker's site (its checking state and the three result alerts), "Download", "Kavrin Help"
// and "Send Feedback…".

#include <AppCommands.h>
#include <LoopbackHttpServer.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QUrlQuery>

using namespace kavrin;
using namespace kavrin::testing;

namespace {

// A version manifest as the site serves it.
QByteArray manifest(const char* version, const char* download, const char* notes = nullptr)
{
    QJsonObject object{{QStringLiteral("version"), QString::fromUtf8(version)},
                       {QStringLiteral("download"), QString::fromUtf8(download)}};
    if (notes)
        object.insert(QStringLiteral("notes"), QString::fromUtf8(notes));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

HttpResponse answer(int status, const QByteArray& body)
{
    HttpResponse response;
    response.status = status;
    response.reason = status == 200 ? "OK" : "Not Found";
    response.body = body;
    return response;
}

} // namespace

class TestAppCommands : public QObject {
    Q_OBJECT

    QList<QUrl> opened;
    // Builds the commands with their update checker pointed at the given site. The URL opener only
    // records each URL in opened and returns true, so no browser or mail client starts, and the
    // checks compare against that list.
    std::unique_ptr<AppCommands> commandsFor(const QUrl& site)
    {
        auto commands = std::make_unique<AppCommands>(UpdateChecker(site, std::chrono::seconds(5)));
        commands->setUrlOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        return commands;
    }

private slots:
    // Runs before each test function and each data row. It empties the record of opened URLs and
    // fixes the running version at 0.1.0, which every expected "You have 0.1.0.", "Kavrin 0.1.0 …"
    // and "(v0.1.0)" text relies on.
    void init()
    {
        opened.clear();
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    }

    void checkShowsItsResult_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("download"); // what "Download" opens; "<site>" for the fallback page

        const QString failure = QStringLiteral(
            "Couldn't reach the update server. Check your connection and try again, or visit 127.0.0.1 directly.");
        QTest::newRow("up to date") << 200 << manifest("0.1.0", "https://kavrin.app/") << "upToDate"
                                    << "You're Up to Date"
                                    << "Kavrin 0.1.0 is the latest beta build."
                                    << "";
        // Versions compare part by part as numbers, not as text: published 0.10 gives parts 0 and
        // 10, running 0.1.0 gives 0, 1 and 0. In the second part 10 > 1, so an update is offered.
        QTest::newRow("0.10 published, 0.1.0 running: numbers compared")
            << 200 << manifest("0.10", "https://kavrin.app/0.10") << "updateAvailable"
            << "Kavrin 0.10 Is Available"
            << "You have 0.1.0."
            << "https://kavrin.app/0.10";
        QTest::newRow("update available with notes")
            << 200 << manifest("0.2.0", "https://kavrin.app/download/0.2.0", "Faster export.\nNew menus.") << "updateAvailable"
            << "Kavrin 0.2.0 Is Available"
            << "You have 0.1.0.\n\nFaster export.\nNew menus."
            << "https://kavrin.app/download/0.2.0";
        // A suffixed build of the running version counts as up to date. The download column stays
        // empty because only the updateAvailable branch opens anything.
        QTest::newRow("release candidate of the running version")
            << 200 << manifest("0.1.0-rc1", "https://kavrin.app/") << "upToDate"
            << "You're Up to Date"
            << "Kavrin 0.1.0 is the latest beta build."
            << "";
        // When the manifest's download field is not a web address, Download falls back to the
        // beta.html page on the site. The "<site>/" placeholder is filled in at run time.
        QTest::newRow("download page not a web address") << 200 << manifest("0.2", "see the web site") << "updateAvailable"
                                                         << "Kavrin 0.2 Is Available"
                                                         << "You have 0.1.0."
                                                         << "<site>/beta.html";
        QTest::newRow("404") << 404 << QByteArray("Not Found") << "failed"
                             << "Couldn't Check for Updates" << failure << "";
        QTest::newRow("HTML page") << 200 << QByteArray("<!DOCTYPE html><html><title>Kavrin</title></html>") << "failed"
                                   << "Couldn't Check for Updates" << failure << "";
        // Status 0 marks the unreachable case: the server is destroyed after its URL is taken.
        QTest::newRow("unreachable") << 0 << QByteArray() << "failed"
                                     << "Couldn't Check for Updates" << failure << "";
    }
    void checkShowsItsResult()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, download);

        auto server = std::make_unique<LoopbackHttpServer>();
        // The URL is taken before any reset, so in the unreachable row it still names the closed
        // loopback port.
        const QUrl site = server->url(QStringLiteral("/"));
        if (status == 0)
            server.reset(); // nothing listens there any more
        else
            server->setResponse(QStringLiteral("/version.json"), answer(status, body));
        auto commands = commandsFor(site);

        QCOMPARE(commands->checkForUpdatesTitle(), QStringLiteral("Check for Updates…"));
        QSignalSpy finished(commands.get(), &AppCommands::checkFinished);
        commands->checkForUpdates();
        QVERIFY(commands->isChecking());
        QCOMPARE(commands->checkForUpdatesTitle(), QStringLiteral("Checking for Updates…"));
        QCOMPARE(commands->alertKind(), QString());
        // This call happens while a check is already running. The single checkFinished signal and
        // the single /version.json request checked below show it started nothing.
        commands->checkForUpdates(); // the item is disabled meanwhile; a second check does not start
        QVERIFY(finished.wait(10'000));
        QCOMPARE(finished.count(), 1);
        // Requests can only be counted while the server exists, so the unreachable row skips this
        // check.
        if (server)
            QCOMPARE(server->requests(), QStringList{QStringLiteral("/version.json")});

        QVERIFY(!commands->isChecking());
        QCOMPARE(commands->checkForUpdatesTitle(), QStringLiteral("Check for Updates…"));
        QCOMPARE(commands->alertKind(), kind);
        QCOMPARE(commands->alertTitle(), title);
        QCOMPARE(commands->alertMessage(), message);

        if (kind == QLatin1String("updateAvailable")) {
            commands->download();
            // The expected URL becomes site.toString() followed by beta.html, matching the
            // fallback page on the loopback server.
            download.replace(QStringLiteral("<site>/"), site.toString());
            QCOMPARE(opened, QList<QUrl>{QUrl(download)});
        } else {
            commands->dismissAlert();
            QVERIFY(opened.isEmpty());
        }
        // Both Download and dismissAlert clear the alert.
        QCOMPARE(commands->alertKind(), QString());
    }

    // Manifest version 9 is above 0.1.0, so the alert offers an update. Dismissing it, as "Later"
    // does, opens nothing. A second check sends a new request rather than reusing the first
    // answer, so the server sees two.
    void laterOpensNothing()
    {
        LoopbackHttpServer server;
        server.setResponse(QStringLiteral("/version.json"), answer(200, manifest("9", "https://kavrin.app/9")));
        auto commands = commandsFor(server.url(QStringLiteral("/")));
        QSignalSpy finished(commands.get(), &AppCommands::checkFinished);
        commands->checkForUpdates();
        QVERIFY(finished.wait(10'000));
        QCOMPARE(commands->alertKind(), QStringLiteral("updateAvailable"));
        commands->dismissAlert();
        QCOMPARE(commands->alertKind(), QString());
        QVERIFY(opened.isEmpty());
        // Each check asks afresh.
        commands->checkForUpdates();
        QVERIFY(finished.wait(10'000));
        QCOMPARE(server.requests().size(), 2);
    }

    // Uses the default site, so Help opens its root page. Feedback builds a mailto URL whose
    // subject and body are checked fully decoded.
    void helpAndFeedback()
    {
        auto commands = commandsFor(UpdateChecker::defaultSiteURL());
        commands->openHelp();
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://kavrin.app/"))});

        commands->sendFeedback();
        QCOMPARE(opened.size(), 2);
        const QUrl mail = opened.last();
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        QCOMPARE(mail.path(), QStringLiteral("feedback@kavrin.app"));
        const QUrlQuery query(mail);
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                 QStringLiteral("Kavrin Beta Feedback (v0.1.0)"));
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
                 QStringLiteral("\n\n\u2014\nKavrin 0.1.0\n") + QSysInfo::prettyProductName());
    }
};

// Runs the tests under QCoreApplication with no GUI. The moc include is required because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestAppCommands)
#include "tst_appcommands.moc"
