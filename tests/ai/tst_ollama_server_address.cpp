// Where the program finds the researcher's Ollama server: Ollama's own OLLAMA_HOST, followed
// only while it names this computer.

#include "OllamaTestServer.h"
#include "RunBlocking.h"

#include <kavrin/ai/OllamaClient.h>
#include <kavrin/ai/OllamaServerAddress.h>

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

using namespace kavrin;
using namespace kavrin::testing;
using namespace std::chrono_literals;

// Checks how OllamaServerAddress turns an OLLAMA_HOST value into a base URL, a host-and-port
// string and an optional note, how isLoopbackHost sorts host names, and that a parsed address
// reaches a local test server. Each _data function builds rows that the slot of the same name
// fetches and checks one by one. Only serverAddressFromOllamaHost changes the process environment,
// and it restores the variable after each row; the port test passes its value straight to
// fromOllamaHost. The macro registers std::optional<OllamaEnvironment> with Qt's meta-type system.
Q_DECLARE_METATYPE(std::optional<OllamaEnvironment>)

namespace {

// JSON text that the test server gives as the model's answer; generate must return it unchanged.
const QString kAnswer = QStringLiteral(R"({"code": "Pain point", "confidence": 0.8, "rationale": "Names a frustration."})");

} // namespace

class OllamaServerAddressTest : public QObject {
    Q_OBJECT

private slots:
    void serverAddressFromOllamaHost_data();
    void serverAddressFromOllamaHost();
    void ollamaHostOnAnotherPort_data();
    void ollamaHostOnAnotherPort();
    void loopbackHosts_data();
    void loopbackHosts();
};

void OllamaServerAddressTest::serverAddressFromOllamaHost_data()
{
    // A null QString unsets the variable, while "" sets it to an empty value; the test drives both
    // cases and both rows expect the fallback.
    QTest::addColumn<QString>("value"); // null: OLLAMA_HOST unset
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("hostAndPort");
    // When true, a warning that starts with "OLLAMA_HOST=" is expected and the address must carry
    // a non-empty note.
    QTest::addColumn<bool>("noted"); // set aside or changed, with a note in the log

    // Fallback: localhost on Ollama's default port 11434.
    const QString fallback = QStringLiteral("http://localhost:11434");
    const QString local = QStringLiteral("localhost:11434");
    QTest::newRow("unset") << QString() << fallback << local << false;
    QTest::newRow("empty") << "" << fallback << local << false;
    QTest::newRow("host and port") << "127.0.0.1:11500"
                                   << "http://127.0.0.1:11500"
                                   << "127.0.0.1:11500" << false;
    QTest::newRow("localhost and port") << "localhost:11500"
                                        << "http://localhost:11500"
                                        << "localhost:11500" << false;
    // A host with no port takes 11434, and the expected host is lower case.
    QTest::newRow("host only: Ollama's port") << "LocalHost" << fallback << local << false;
    QTest::newRow("port only") << ":11500"
                               << "http://localhost:11500"
                               << "localhost:11500" << false;
    QTest::newRow("every interface") << "0.0.0.0"
                                     << "http://127.0.0.1:11434"
                                     << "127.0.0.1:11434" << false;
    QTest::newRow("every interface, port") << "0.0.0.0:11500"
                                           << "http://127.0.0.1:11500"
                                           << "127.0.0.1:11500" << false;
    // An explicit scheme brings that scheme's default port: http gives 80, not 11434.
    QTest::newRow("scheme without port: the scheme's") << "http://127.0.0.1"
                                                       << "http://127.0.0.1:80"
                                                       << "127.0.0.1:80" << false;
    QTest::newRow("https") << "https://localhost:8443"
                           << "https://localhost:8443"
                           << "localhost:8443" << false;
    // The trailing slash is dropped but the path stays in baseUrl; hostAndPort never includes the
    // path.
    QTest::newRow("path kept") << "http://localhost:8080/ollama/"
                               << "http://localhost:8080/ollama"
                               << "localhost:8080" << false;
    QTest::newRow("IPv6 with port") << "[::1]:11500"
                                    << "http://[::1]:11500"
                                    << "[::1]:11500" << false;
    // A bare IPv6 address gains brackets in both forms.
    QTest::newRow("IPv6 without port") << "::1"
                                       << "http://[::1]:11434"
                                       << "[::1]:11434" << false;
    QTest::newRow("IPv6 in brackets without port") << "[::1]"
                                                   << "http://[::1]:11434"
                                                   << "[::1]:11434" << false;
    QTest::newRow("every IPv6 interface") << "[::]:11500"
                                          << "http://[::1]:11500"
                                          << "[::1]:11500" << false;
    // Any 127.x.x.x address counts as loopback and is kept as given.
    QTest::newRow("loopback network") << "127.0.0.2:11500"
                                      << "http://127.0.0.2:11500"
                                      << "127.0.0.2:11500" << false;
    // Surrounding spaces and quotes are stripped before parsing.
    QTest::newRow("quotes and spaces") << " '127.0.0.1:11500' "
                                       << "http://127.0.0.1:11500"
                                       << "127.0.0.1:11500" << false;
    QTest::newRow("double quotes") << "\"localhost:11500\""
                                   << "http://localhost:11500"
                                   << "localhost:11500" << false;
    // A port that is not a number keeps the host and falls back to 11434 with a note. An
    // out-of-range or empty port, in the rows that follow, discards the whole value.
    QTest::newRow("port not a number") << "127.0.0.1:abc"
                                       << "http://127.0.0.1:11434"
                                       << "127.0.0.1:11434" << true;
    QTest::newRow("port out of range") << "localhost:70000" << fallback << local << true;
    QTest::newRow("empty port") << "localhost:" << fallback << local << true;
    // Any host that is not loopback is set aside with a note, whether it is a LAN address, a DNS
    // name or a .local name.
    QTest::newRow("LAN address") << "192.168.1.20:11434" << fallback << local << true;
    QTest::newRow("private address without port") << "10.0.0.5" << fallback << local << true;
    QTest::newRow("host name") << "ollama.example.com" << fallback << local << true;
    QTest::newRow("local network name") << "http://studio.local:11434" << fallback << local << true;
    // User information, a scoped link-local address and a scheme other than http or https are each
    // rejected even when the host is loopback.
    QTest::newRow("user information") << "http://user@localhost:11434" << fallback << local << true;
    QTest::newRow("link-local with scope") << "[fe80::1%eth0]:11434" << fallback << local << true;
    QTest::newRow("another scheme") << "tcp://localhost:11434" << fallback << local << true;
}

void OllamaServerAddressTest::serverAddressFromOllamaHost()
{
    // The one test that reads the process environment: the rules of the variable itself.
    QFETCH(QString, value);
    QFETCH(QString, baseUrl);
    QFETCH(QString, hostAndPort);
    QFETCH(bool, noted);

    // The old value and whether it was set are saved separately, because set-but-empty differs
    // from unset. The guard restores that state on every exit, including the early return of a
    // failed QCOMPARE.
    const QByteArray saved = qgetenv("OLLAMA_HOST");
    const bool wasSet = qEnvironmentVariableIsSet("OLLAMA_HOST");
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("OLLAMA_HOST", saved);
        else
            qunsetenv("OLLAMA_HOST");
    });
    if (value.isNull())
        qunsetenv("OLLAMA_HOST");
    else
        qputenv("OLLAMA_HOST", value.toUtf8());
    // QTest fails the row if a message it was told to expect never arrives, so noted rows also
    // prove that the warning is logged.
    if (noted)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^OLLAMA_HOST=.*")));

    const OllamaServerAddress address = OllamaServerAddress::fromEnvironment();
    QCOMPARE(address.baseUrl, QUrl(baseUrl));
    QCOMPARE(address.hostAndPort(), hostAndPort);
    QCOMPARE(!address.note.isEmpty(), noted);
    // Every row, fallbacks included, must end on a loopback host.
    QVERIFY(isLoopbackHost(address.baseUrl.host()));
}

void OllamaServerAddressTest::ollamaHostOnAnotherPort_data()
{
    // %1 is replaced with the test server's port.
    QTest::addColumn<QString>("form"); // %1: the port
    QTest::newRow("host:port") << "127.0.0.1:%1";
    QTest::newRow("localhost:port") << "localhost:%1";
    QTest::newRow(":port") << ":%1";
    QTest::newRow("0.0.0.0:port") << "0.0.0.0:%1";
    QTest::newRow("scheme://host:port") << "http://127.0.0.1:%1";
}

void OllamaServerAddressTest::ollamaHostOnAnotherPort()
{
    // A researcher who runs Ollama on another port is served: the probe and a prompt both
    // reach it through the address OLLAMA_HOST gives.
    QFETCH(QString, form);
    // The fake server reports the installed models to the probe and returns kAnswer from generate.
    OllamaTestServer server;
    server.setInstalledModels({"qwen2.5:1.5b"});
    server.setModelAnswer(kAnswer);
    const OllamaServerAddress address = OllamaServerAddress::fromOllamaHost(form.arg(server.baseUrl().port()));
    QVERIFY(address.note.isEmpty());
    QVERIFY(address.hostAndPort().endsWith(QStringLiteral(":%1").arg(server.baseUrl().port())));
    // runBlocking waits for the asynchronous result. A probe that succeeds lists the model set
    // above.
    QCOMPARE(runBlocking(OllamaClient::probe(address.baseUrl)), std::optional(OllamaEnvironment{{"qwen2.5:1.5b"}}));
    // Prompt "p" with a five-second timeout; the answer must match kAnswer exactly.
    QCOMPARE(runBlocking(OllamaClient::generate(address.baseUrl, "qwen2.5:1.5b", "p", 5s)), std::optional(kAnswer));
}

void OllamaServerAddressTest::loopbackHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("LOCALHOST") << "LOCALHOST" << true;
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("127.255.0.9") << "127.255.0.9" << true;
    QTest::newRow("::1") << "::1" << true;
    // An empty host is not loopback.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("every interface") << "0.0.0.0" << false;
    QTest::newRow("LAN") << "192.168.1.20" << false;
    QTest::newRow("name") << "ollama.example.com" << false;
    // A name that only begins with "localhost" does not count.
    QTest::newRow("localhost with a dot") << "localhost.example.com" << false;
    QTest::newRow("link-local") << "fe80::1" << false;
}

void OllamaServerAddressTest::loopbackHosts()
{
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QCOMPARE(isLoopbackHost(host), loopback);
}

// Runs the tests without a GUI application. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(OllamaServerAddressTest)
#include "tst_ollama_server_address.moc"
