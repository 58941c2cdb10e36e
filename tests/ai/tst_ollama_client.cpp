// The connection to the local Ollama server, driven over real HTTP against a loopback
// server that speaks Ollama's API shapes.

#include "LoopbackHttpServer.h"
#include "OllamaTestServer.h"
#include "RunBlocking.h"

#include <kavrin/ai/OllamaClient.h>
#include <kavrin/model/CancellationError.h>

#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include <stop_token>
#include <variant>

using namespace kavrin;
using namespace kavrin::testing;
using namespace std::chrono_literals;
using Misbehaviour = OllamaTestServer::Misbehaviour;

// QTest data columns and QFETCH need registered metatypes. These declarations let Misbehaviour and
// the optional environment serve as column types in probe_data and generateOutcomes_data.
Q_DECLARE_METATYPE(Misbehaviour)
Q_DECLARE_METATYPE(std::optional<OllamaEnvironment>)

namespace {

// What a generate call ended in: the answer text, an empty result, or an error.
struct EmptyResult {};
using GenerateOutcome = std::variant<QString, EmptyResult, OllamaError>;

// Turns the three ways generate can end into one value: the text, EmptyResult for an empty
// optional, or the caught OllamaError. Other exceptions propagate to the caller. The prompt is
// fixed, because these tests check the transport and not the prompt content.
GenerateOutcome runGenerate(const QUrl& baseUrl, const QString& model, std::chrono::milliseconds timeout)
{
    try {
        const std::optional<QString> text = runBlocking(
            OllamaClient::generate(baseUrl, model, QStringLiteral("Say hi."), timeout));
        if (text)
            return *text;
        return EmptyResult{};
    } catch (const OllamaError& error) {
        return error;
    }
}

// Renders an outcome as "answer <text>", "empty result" or "error: <message>", matching the
// strings the data rows list, so a failed QCOMPARE prints readable text.
QString describe(const GenerateOutcome& outcome)
{
    if (const auto* text = std::get_if<QString>(&outcome))
        return QStringLiteral("answer ") + *text;
    if (std::holds_alternative<EmptyResult>(outcome))
        return QStringLiteral("empty result");
    return QStringLiteral("error: ") + std::get<OllamaError>(outcome).message();
}

// This computer's own address on a network interface, not loopback; empty when it has none.
QString ownNetworkAddress()
{
    // Returns the first IPv4 address that is neither loopback nor link-local; IPv6 addresses are
    // never returned.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() && !address.isLinkLocal())
            return address.toString();
    }
    return {};
}

// The model output the test server is told to return. generate is expected to return it unchanged,
// so tests compare against it byte for byte.
const QString kAnswer = QStringLiteral(R"({"code": "Pain point", "confidence": 0.8, "rationale": "Names a frustration."})");

} // namespace

// Tests OllamaClient in two layers. The pure helpers (error texts, model choice, endpoint
// building, response decoding) are called directly. Real HTTP exchanges run with OllamaTestServer
// or LoopbackHttpServer and are driven to completion by runBlocking.
class OllamaClientTest : public QObject {
    Q_OBJECT

private slots:
    void errorMessages();
    void preferredModel_data();
    void preferredModel();
    void endpointAppendsPathComponents_data();
    void endpointAppendsPathComponents();

    void probe_data();
    void probe();
    void probeByHostName();
    void probeWithNoServerListening();
    void probeGivesUpAfterTwoSeconds();

    void generateSendsOllamaRequest();
    void loadModelLoadsOnly();
    void loadModelFailures_data();
    void loadModelFailures();
    void thinkingModelAnswersInResponse();
    void decodeGenerateResponse_data();
    void decodeGenerateResponse();
    void serverErrorText_data();
    void serverErrorText();
    void generateOutcomes_data();
    void generateOutcomes();
    void generateWithNoServerListening();
    void generateDoesNotFollowRedirects();
    void generateCanBeStopped();
    void onlyThisComputerIsContacted_data();
    void onlyThisComputerIsContacted();
    void requestSentOnceWhenTheConnectionCloses_data();
    void requestSentOnceWhenTheConnectionCloses();
    void answersBeyondTheSizeLimit_data();
    void answersBeyondTheSizeLimit();
};

// Created without a detail, the not-running error names localhost:11434; generateOutcomes shows
// the same text naming the real host and port. what() returns the message as UTF-8, and the
// timed-out and invalid-response texts are pinned here because other tests build their expected
// strings from them.
void OllamaClientTest::errorMessages()
{
    QCOMPARE(OllamaError::ollamaNotRunning().message(),
             QStringLiteral("Could not reach the local Ollama server at localhost:11434. Make sure Ollama is "
                            "running (`ollama serve`) and try again."));
    QCOMPARE(OllamaError::timedOut().message(),
             QString::fromUtf8("The local Ollama server did not respond in time. The model may be loading for "
                               "the first time \xE2\x80\x94 try again in a moment."));
    const auto invalid = OllamaError::invalidResponse(QStringLiteral("HTTP status 500"));
    QCOMPARE(invalid.message(), QStringLiteral("Ollama returned an unexpected response: HTTP status 500"));
    QCOMPARE(QString::fromUtf8(invalid.what()), invalid.message());
    QCOMPARE(OllamaError::notThisComputer(QStringLiteral("10.0.0.1:11434")).message(),
             QStringLiteral("Nothing was sent to 10.0.0.1:11434: transcript text goes only to an Ollama server on "
                            "this computer, reached at localhost, 127.0.0.1 or [::1]. Run Ollama here and use "
                            "localhost:11434."));
    QCOMPARE(defaultOllamaBaseUrl(), QUrl(QStringLiteral("http://localhost:11434")));
    QCOMPARE(suggestionModel(std::nullopt), QStringLiteral("qwen2.5:1.5b"));
}

// The rows show how the model is chosen. The default model wins wherever the server lists it.
// Otherwise the fallbacks are tried in their own order rather than the server's. A name matching a
// preferred entry beats earlier installed names. Matching is case-sensitive, so "Qwen2:7b" is
// passed over and the first installed model is taken. With nothing installed there is no model.
void OllamaClientTest::preferredModel_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("expected"); // null: no model

    QTest::newRow("default model wins over earlier ones")
        << QStringList{"qwen2.5:7b", "llama3:8b", "qwen2.5:1.5b"} << "qwen2.5:1.5b";
    QTest::newRow("named fallback") << QStringList{"llama3:8b", "qwen2.5:7b"} << "qwen2.5:7b";
    QTest::newRow("fallbacks in their own order, not the server's")
        << QStringList{"qwen2.5:0.5b", "qwen3:8b", "qwen2.5:7b", "qwen2.5:3b"} << "qwen2.5:3b";
    QTest::newRow("qwen3:8b before qwen2.5:0.5b") << QStringList{"qwen2.5:0.5b", "qwen3:8b"} << "qwen3:8b";
    QTest::newRow("name prefix") << QStringList{"llama3", "qwen2:1.5b-instruct"} << "qwen2:1.5b-instruct";
    QTest::newRow("prefix is case-sensitive") << QStringList{"llama3", "Qwen2:7b"} << "llama3";
    QTest::newRow("exact names only") << QStringList{"mistral", "qwen2.5:1.5b-instruct-q8_0"} << "qwen2.5:1.5b-instruct-q8_0";
    QTest::newRow("first installed") << QStringList{"llama3", "mistral"} << "llama3";
    QTest::newRow("nothing installed") << QStringList{} << QString();
}

void OllamaClientTest::preferredModel()
{
    QFETCH(QStringList, installed);
    QFETCH(QString, expected);
    const OllamaEnvironment environment{installed};
    const std::optional<QString> chosen = environment.preferredSuggestionModel();
    QCOMPARE(chosen.has_value(), !expected.isNull());
    if (chosen)
        QCOMPARE(*chosen, expected);
    // suggestionModel returns the preferred model when the environment offers one, and otherwise
    // the default model that errorMessages pins.
    QCOMPARE(suggestionModel(environment), expected.isNull() ? QStringLiteral("qwen2.5:1.5b") : expected);
}

// endpoint appends the path as extra components. A trailing slash in the base does not double, and
// a prefix path such as /ollama is kept rather than replaced.
void OllamaClientTest::endpointAppendsPathComponents_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no path") << "http://localhost:11434"
                             << "http://localhost:11434/api/tags";
    QTest::newRow("slash") << "http://localhost:11434/"
                           << "http://localhost:11434/api/tags";
    QTest::newRow("prefix path") << "http://127.0.0.1:8080/ollama"
                                 << "http://127.0.0.1:8080/ollama/api/tags";
}

void OllamaClientTest::endpointAppendsPathComponents()
{
    QFETCH(QString, base);
    QFETCH(QString, expected);
    QCOMPARE(OllamaClient::endpoint(QUrl(base), QStringLiteral("api/tags")), QUrl(expected));
}

// A probe returns an environment only for a well-formed tags answer; unknown keys are ignored. A
// server error, a non-JSON body, a models value that is not a list, or any entry lacking "name"
// gives no environment, not a partial list. An empty list still yields an environment, which
// separates "running with no models" from "not reachable".
void OllamaClientTest::probe_data()
{
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<Misbehaviour>("misbehaviour");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<OllamaEnvironment>>("expected");

    const QStringList two{"llama3:8b", "qwen2.5:1.5b"};
    QTest::newRow("models in server order")
        << two << Misbehaviour::none << 0 << QByteArray() << std::optional(OllamaEnvironment{two});
    QTest::newRow("server without models")
        << QStringList() << Misbehaviour::none << 0 << QByteArray() << std::optional(OllamaEnvironment{});
    QTest::newRow("status 500") << two << Misbehaviour::status << 500 << QByteArray("boom")
                                << std::optional<OllamaEnvironment>();
    QTest::newRow("HTML") << two << Misbehaviour::rawBody << 0 << QByteArray("<html><body>Hi</body></html>")
                          << std::optional<OllamaEnvironment>();
    QTest::newRow("models not a list") << two << Misbehaviour::rawBody << 0 << QByteArray(R"({"models":{}})")
                                       << std::optional<OllamaEnvironment>();
    QTest::newRow("entry without a name") << two << Misbehaviour::rawBody << 0
                                          << QByteArray(R"({"models":[{"name":"a"},{"model":"b"}]})")
                                          << std::optional<OllamaEnvironment>();
    QTest::newRow("extra keys ignored") << two << Misbehaviour::rawBody << 0
                                        << QByteArray(R"({"models":[{"name":"a","size":1}],"x":null})")
                                        << std::optional(OllamaEnvironment{{"a"}});
    QTest::newRow("connection dropped") << two << Misbehaviour::closeConnection << 0 << QByteArray()
                                        << std::optional<OllamaEnvironment>();
    QTest::newRow("no answer in time") << two << Misbehaviour::silent << 0 << QByteArray()
                                       << std::optional<OllamaEnvironment>();
}

void OllamaClientTest::probe()
{
    QFETCH(QStringList, models);
    QFETCH(Misbehaviour, misbehaviour);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(std::optional<OllamaEnvironment>, expected);

    OllamaTestServer server;
    server.setInstalledModels(models);
    server.misbehave(misbehaviour, status, body);
    // The 300 ms deadline keeps the silent row short.
    const auto found = runBlocking(OllamaClient::probe(server.baseUrl(), 300ms));
    QCOMPARE(found, expected);

    // The request itself is checked as well: a single GET to /api/tags with an empty body, even in
    // rows where the answer is bad.
    QVERIFY(!server.requests().isEmpty());
    QCOMPARE(server.requests().first().method, QByteArray("GET"));
    QCOMPARE(server.requests().first().path, QStringLiteral("/api/tags"));
    QVERIFY(server.requests().first().body.isEmpty());
}

void OllamaClientTest::probeByHostName()
{
    // The real address names the host "localhost"; the server listens on 127.0.0.1 only,
    // as Ollama does by default.
    OllamaTestServer server;
    server.setInstalledModels({"qwen2.5:1.5b"});
    QUrl byName = server.baseUrl();
    // Only the host changes and the port stays the test server's, so the probe succeeds only if
    // "localhost" leads the client to the IPv4 loopback address the server listens on.
    byName.setHost(QStringLiteral("localhost"));
    QCOMPARE(runBlocking(OllamaClient::probe(byName)), std::optional(OllamaEnvironment{{"qwen2.5:1.5b"}}));
}

// Nothing listens on the port, so the connection is refused. probe has to report no environment in
// under 2.5 s, which is quicker than waiting out its default deadline.
void OllamaClientTest::probeWithNoServerListening()
{
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort()));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runBlocking(OllamaClient::probe(nowhere)), std::optional<OllamaEnvironment>());
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
}

void OllamaClientTest::probeGivesUpAfterTwoSeconds()
{
    // The default time-out, with a server that accepts and then says nothing.
    OllamaTestServer server;
    server.misbehave(Misbehaviour::silent);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runBlocking(OllamaClient::probe(server.baseUrl())), std::optional<OllamaEnvironment>());
    // The bounds, 1900 ms up to 6000 ms, allow timer slack around a two-second default. They still
    // reject a probe that gives up at once or waits far longer.
    QVERIFY2(clock.elapsed() >= 1900 && clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
}

void OllamaClientTest::generateSendsOllamaRequest()
{
    OllamaTestServer server;
    server.setInstalledModels({"qwen2.5:1.5b"});
    server.setModelAnswer(kAnswer);
    // The prompt holds a line break, quotes, a backslash and non-ASCII text; after JSON encoding
    // it must arrive at the server unchanged.
    const QString prompt = QString::fromUtf8("Line one\n\"quoted\" \xE2\x80\x94 \xC3\xA9\\ end");
    const auto text = runBlocking(OllamaClient::generate(server.baseUrl(), "qwen2.5:1.5b", prompt, 5s));
    QCOMPARE(text, std::optional(kAnswer));

    QCOMPARE(server.requests().size(), 1);
    const RecordedRequest& request = server.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QStringLiteral("/api/generate"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    // The full body is compared, so an added or missing field fails. Streaming and thinking are
    // off, the format is json, and the options set a context of 8192 tokens and at most 1024
    // predicted tokens.
    const QJsonObject expected{
        {"model", "qwen2.5:1.5b"}, {"prompt", prompt}, {"stream", false},
        {"format", "json"},        {"think", false},   {"options", QJsonObject{{"num_ctx", 8192}, {"num_predict", 1024}}}};
    QCOMPARE(request.jsonBody(), expected);
}

void OllamaClientTest::loadModelLoadsOnly()
{
    // Ollama's way to load a model without running a prompt: a body without one. Its
    // context size must be the one the prompts ask for, or the prompt loads it again.
    OllamaTestServer server;
    server.setInstalledModels({"qwen2.5:1.5b"});
    // The 300 ms load delay is longer than the 250 ms deadline given to generate below, so that
    // prompt can only succeed if the earlier load left the model ready.
    server.setLoadDelay(300);
    server.setModelAnswer(kAnswer);
    runBlocking(OllamaClient::loadModel(server.baseUrl(), "qwen2.5:1.5b", 5s));
    const QJsonObject expected{{"model", "qwen2.5:1.5b"}, {"options", QJsonObject{{"num_ctx", 8192}}}};
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().jsonBody(), expected);
    // Completed loads are recorded as model@context size. The 8192 here matches the num_ctx that
    // generate sends.
    QCOMPARE(server.completedLoads(), QStringList{"qwen2.5:1.5b@8192"});

    // Loaded: the prompt is answered without loading again, well within a short deadline.
    QCOMPARE(runBlocking(OllamaClient::generate(server.baseUrl(), "qwen2.5:1.5b", "p", 250ms)), std::optional(kAnswer));
    QCOMPARE(server.completedLoads().size(), 1);
}

// A model that was never pulled reports the server's 404 reason. A 1500 ms load against a 250 ms
// deadline gives the timed-out error.
void OllamaClientTest::loadModelFailures_data()
{
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<int>("loadDelayMs");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("model not pulled") << QStringList() << 0 << 5000
                                      << "error: Ollama returned an unexpected response: HTTP status 404 (model "
                                         "\"qwen2.5:1.5b\" not found, try pulling it first)";
    QTest::newRow("load beyond its deadline")
        << QStringList{"qwen2.5:1.5b"} << 1500 << 250 << "error: " + OllamaError::timedOut().message();
}

void OllamaClientTest::loadModelFailures()
{
    QFETCH(QStringList, models);
    QFETCH(int, loadDelayMs);
    QFETCH(int, timeoutMs);
    QFETCH(QString, expected);
    OllamaTestServer server;
    server.setInstalledModels(models);
    server.setLoadDelay(loadDelayMs);
    // Starts as "loaded", so a call that wrongly succeeds shows up in the comparison with a clear
    // value.
    QString outcome = QStringLiteral("loaded");
    try {
        runBlocking(OllamaClient::loadModel(server.baseUrl(), "qwen2.5:1.5b", std::chrono::milliseconds(timeoutMs)));
    } catch (const OllamaError& error) {
        outcome = QStringLiteral("error: ") + error.message();
    }
    QCOMPARE(outcome, expected);
    // In neither case does the server record a completed load.
    QVERIFY(server.completedLoads().isEmpty());
}

void OllamaClientTest::thinkingModelAnswersInResponse()
{
    // A thinking model asked without "think": false puts the JSON into `thinking`; the
    // request says false, and an answer found only in `thinking` is read there.
    OllamaTestServer server;
    server.setInstalledModels({"qwen3:8b"});
    server.setThinkingModels({"qwen3:8b"});
    server.setModelAnswer(kAnswer);
    QCOMPARE(runBlocking(OllamaClient::generate(server.baseUrl(), "qwen3:8b", "p", 5s)), std::optional(kAnswer));
}

// The rows show the decoding. A non-empty "response" string is used, and an empty, null or missing
// one falls back to a non-empty "thinking" string. If neither has text, a "response" string that
// is present but empty gives empty text. A body with neither key gives no result at all.
void OllamaClientTest::decodeGenerateResponse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // null: empty result
    QTest::newRow("response") << QByteArray(R"({"response":"a","thinking":"b"})") << "a";
    QTest::newRow("empty response, thinking") << QByteArray(R"({"response":"","thinking":"b"})") << "b";
    QTest::newRow("no response, thinking") << QByteArray(R"({"thinking":"b"})") << "b";
    QTest::newRow("null response, thinking") << QByteArray(R"({"response":null,"thinking":"b"})") << "b";
    QTest::newRow("empty both") << QByteArray(R"({"response":"","thinking":""})") << "";
    QTest::newRow("thinking not text") << QByteArray(R"({"response":"","thinking":{}})") << "";
    QTest::newRow("neither") << QByteArray(R"({"done":true})") << QString();
}

void OllamaClientTest::decodeGenerateResponse()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    const std::optional<QString> decoded = OllamaClient::decodeGenerateResponse(body);
    QCOMPARE(decoded.has_value(), !expected.isNull());
    if (decoded)
        QCOMPARE(*decoded, expected);
}

// The result is Ollama's "error" string, or a short plain-text body, as one printable line. Line
// breaks become spaces, control characters are dropped and the trailing newline is trimmed. A long
// error is cut to 299 characters plus one final mark, 300 in all. HTML, JSON without "error", an
// empty body and a 5000-byte plain body all give empty text.
void OllamaClientTest::serverErrorText_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Ollama's error") << QByteArray(R"({"error":"model 'qwen2.5:1.5b' not found"})")
                                    << "model 'qwen2.5:1.5b' not found";
    QTest::newRow("plain text") << QByteArray("404 page not found\n") << "404 page not found";
    QTest::newRow("one line, printable") << QByteArray("{\"error\":\"out of\\nmemory\\u0007 now\"}") << "out of memory now";
    QTest::newRow("cut when long") << QByteArray("{\"error\":\"" + QByteArray(500, 'e') + "\"}")
                                   << QString(299, QLatin1Char('e')) + QChar(0x2026);
    QTest::newRow("web page") << QByteArray("<html><body>Bad gateway</body></html>") << "";
    QTest::newRow("JSON without error") << QByteArray(R"({"status":"bad"})") << "";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("large plain body") << QByteArray(5000, 'x') << "";
}

void OllamaClientTest::serverErrorText()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QCOMPARE(OllamaClient::serverErrorText(body), expected);
}

void OllamaClientTest::generateOutcomes_data()
{
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<Misbehaviour>("misbehaviour");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("expected"); // what describe() says

    const QStringList installed{"qwen2.5:1.5b"};
    // %1: the test server's port
    const QString notRunning = QStringLiteral("error: Could not reach the local Ollama server at 127.0.0.1:%1. Make sure "
                                              "Ollama is running (`ollama serve`) and try again.");
    const QString timedOut = QStringLiteral("error: ") + OllamaError::timedOut().message();
    const QString invalid = QStringLiteral("error: Ollama returned an unexpected response: HTTP status ");

    // Beyond the plain answer, a 2xx body that yields no text is an empty result and not an error.
    // An HTTP error status becomes the invalid-response error, followed by the server's text in
    // parentheses when there is any. A late or silent answer times out. A dropped connection reads
    // as Ollama not running.
    QTest::newRow("answer") << installed << Misbehaviour::none << 0 << QByteArray() << 0 << 5000
                            << QStringLiteral("answer ") + kAnswer;
    QTest::newRow("late answer within the time-out")
        << installed << Misbehaviour::none << 0 << QByteArray() << 150 << 5000 << QStringLiteral("answer ") + kAnswer;
    QTest::newRow("null response") << installed << Misbehaviour::nullResponse << 0 << QByteArray() << 0 << 5000
                                   << "empty result";
    QTest::newRow("no response key") << installed << Misbehaviour::missingResponse << 0 << QByteArray() << 0 << 5000
                                     << "empty result";
    QTest::newRow("body not JSON") << installed << Misbehaviour::rawBody << 0 << QByteArray("<html>busy</html>") << 0 << 5000
                                   << "empty result";
    QTest::newRow("response not text") << installed << Misbehaviour::rawBody << 0
                                       << QByteArray(R"({"response": {"code": "x"}})") << 0 << 5000 << "empty result";
    QTest::newRow("JSON array") << installed << Misbehaviour::rawBody << 0 << QByteArray(R"(["response"])") << 0 << 5000
                                << "empty result";
    QTest::newRow("empty body") << installed << Misbehaviour::rawBody << 0 << QByteArray() << 0 << 5000 << "empty result";
    QTest::newRow("status 500") << installed << Misbehaviour::status << 500 << QByteArray("oops") << 0 << 5000
                                << invalid + "500 (oops)";
    QTest::newRow("out of memory")
        << installed << Misbehaviour::status << 500
        << QByteArray(R"x({"error":"model requires more system memory (5.6 GiB) than is available (3.1 GiB)"})x") << 0
        << 5000 << invalid + "500 (model requires more system memory (5.6 GiB) than is available (3.1 GiB))";
    // A 503 with an empty body shows only the status, with no empty parentheses.
    QTest::newRow("status 503") << installed << Misbehaviour::status << 503 << QByteArray() << 0 << 5000 << invalid + "503";
    QTest::newRow("model not pulled") << QStringList() << Misbehaviour::none << 0 << QByteArray() << 0 << 5000
                                      << invalid + "404 (model \"qwen2.5:1.5b\" not found, try pulling it first)";
    // The answer is delayed 1500 ms against a 250 ms deadline, so the client gives up first.
    QTest::newRow("answer too late") << installed << Misbehaviour::none << 0 << QByteArray() << 1500 << 250 << timedOut;
    QTest::newRow("no answer at all") << installed << Misbehaviour::silent << 0 << QByteArray() << 0 << 250 << timedOut;
    QTest::newRow("connection dropped") << installed << Misbehaviour::closeConnection << 0 << QByteArray() << 0 << 5000
                                        << notRunning;
}

void OllamaClientTest::generateOutcomes()
{
    QFETCH(QStringList, models);
    QFETCH(Misbehaviour, misbehaviour);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, delayMs);
    QFETCH(int, timeoutMs);
    QFETCH(QString, expected);

    OllamaTestServer server;
    server.setInstalledModels(models);
    server.setModelAnswer(kAnswer);
    server.misbehave(misbehaviour, status, body);
    server.setAnswerDelay(delayMs);
    const auto outcome = runGenerate(server.baseUrl(), "qwen2.5:1.5b", std::chrono::milliseconds(timeoutMs));
    // The not-running message names the port the server actually listens on, which is only known
    // once the server exists, so it is filled in here.
    if (expected.contains(QLatin1String("%1")))
        expected = expected.arg(server.baseUrl().port());
    QCOMPARE(describe(outcome), expected);
    // One attempt, no retry: not by the client, nor by the network stack below it when the
    // connection drops before any answer (the model would run the prompt twice).
    QCOMPARE(server.requests().size(), 1);
}

// With nothing listening, generate reports ollamaNotRunning even under a 60 s deadline; a refused
// connection is not reported as a time-out.
void OllamaClientTest::generateWithNoServerListening()
{
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort()));
    const auto outcome = runGenerate(nowhere, "qwen2.5:1.5b", 60s);
    QVERIFY(std::holds_alternative<OllamaError>(outcome));
    QCOMPARE(std::get<OllamaError>(outcome).kind(), OllamaError::Kind::ollamaNotRunning);
}

void OllamaClientTest::generateDoesNotFollowRedirects()
{
    // A request carrying transcript text goes to the loopback address it was sent to and
    // nowhere else: a redirect is an unexpected answer, not a new destination.
    OllamaTestServer server;
    // A 307 status is reported like any other unexpected status, and the server records exactly
    // one request.
    server.misbehave(Misbehaviour::status, 307);
    const auto outcome = runGenerate(server.baseUrl(), "qwen2.5:1.5b", 5s);
    QCOMPARE(describe(outcome), QStringLiteral("error: Ollama returned an unexpected response: HTTP status 307"));
    QCOMPARE(server.requests().size(), 1);
}

// The silent server never answers. A timer requests a stop after 100 ms, and generate must throw
// CancellationError long before its 60 s deadline, within 5 s of the start.
void OllamaClientTest::generateCanBeStopped()
{
    OllamaTestServer server;
    server.misbehave(Misbehaviour::silent);
    std::stop_source stop;
    QTimer::singleShot(100, [&stop] { stop.request_stop(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY_THROWS_EXCEPTION(
        CancellationError,
        runBlocking(OllamaClient::generate(server.baseUrl(), "qwen2.5:1.5b", QStringLiteral("p"), 60s, stop.get_token())));
    QVERIFY(clock.elapsed() < 5000);
}

void OllamaClientTest::onlyThisComputerIsContacted_data()
{
    QTest::addColumn<QString>("host"); // as written in the address; empty: not available here
    QTest::addColumn<bool>("accepted");
    // Whether the host is this computer, where a connection that should not happen is safe to
    // let happen and is counted by the test server; any other host must never be contacted.
    QTest::addColumn<bool>("onThisComputer");

    QTest::newRow("127.0.0.1") << "127.0.0.1" << true << true;
    QTest::newRow("127.x.y.z") << "127.42.7.9" << true << true;
    QTest::newRow("localhost") << "localhost" << true << true;
    QTest::newRow("[::1]") << "[::1]" << true << true;
    QTest::newRow("own network address") << ownNetworkAddress() << false << true;
    // Resolves to loopback on most systems; no name but "localhost" is looked up at all.
    QTest::newRow("this computer's name") << QHostInfo::localHostName() << false << true;
    QTest::newRow("every interface") << "0.0.0.0" << false << true;
    QTest::newRow("private network") << "10.0.0.1" << false << false;
    QTest::newRow("public name") << "example.org" << false << false;
    // A name that merely begins with "localhost" is refused, so the host is compared in full.
    QTest::newRow("name beginning with localhost") << "localhost.example.org" << false << false;
}

void OllamaClientTest::onlyThisComputerIsContacted()
{
    // The client itself refuses an address that is not this computer's loopback, whoever
    // hands it one: the prompt carries transcript text.
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    QFETCH(bool, onThisComputer);
    if (host.isEmpty())
        QSKIP("This computer has no network address besides loopback.");

    OllamaTestServer server(0, QHostAddress::Any); // every interface of this computer
    server.setInstalledModels({"qwen2.5:1.5b"});
    server.setModelAnswer(kAnswer);
    const QUrl base(QStringLiteral("http://%1:%2").arg(host).arg(server.baseUrl().port()));
    QVERIFY(base.isValid());
    // ollamaHostAndPort gives the host:port text that a refusal must carry, both as its detail and
    // inside its message.
    const QString name = ollamaHostAndPort(base);

    // Both requests that carry text. Elsewhere, a refusal has to complete within the call: Qt
    // starts a POST only from the event loop, so no lookup or connection was begun. On this
    // computer the test server's count of connections shows it.
    const auto check = [&](QCoro::Task<std::optional<QString>> request, const char* what) {
        // qFatal ends the whole process instead of failing the row, so the event loop never gets
        // to start a request headed off this computer.
        if (!onThisComputer && !request.isReady())
            qFatal("The %s to %s was not refused at once; stopping before it can leave this computer.", what,
                   qPrintable(name));
        try {
            const std::optional<QString> text = runBlocking(std::move(request));
            // Reaching this point means the request completed, which is allowed only for accepted
            // hosts.
            QVERIFY2(accepted, qPrintable(QStringLiteral("sent to ") + name));
            QCOMPARE(text, std::optional(kAnswer));
        } catch (const OllamaError& error) {
            QVERIFY2(!accepted, qPrintable(error.message()));
            QCOMPARE(error.kind(), OllamaError::Kind::notThisComputer);
            QCOMPARE(error.detail(), name);
            QVERIFY2(error.message().contains(name), qPrintable(error.message()));
        }
    };
    check(OllamaClient::generate(base, "qwen2.5:1.5b", QStringLiteral("A segment's text."), 5s), "prompt");
    // A failing QVERIFY or QCOMPARE inside the lambda only returns from the lambda, so the slot
    // checks the failure flag itself before going on.
    if (QTest::currentTestFailed())
        return;
    // loadModel returns no text, so it is wrapped in a coroutine that yields kAnswer after
    // loading. The lambda is invoked at once, so check can see whether the task is already
    // finished.
    check(
        [](QUrl url) -> QCoro::Task<std::optional<QString>> {
            co_await OllamaClient::loadModel(url, "qwen2.5:1.5b", 5s);
            co_return kAnswer;
        }(base),
        "model load");
    if (QTest::currentTestFailed())
        return;

    if (onThisComputer) {
        // A GET starts at once, so the probe goes only where a stray connection is ours.
        const auto found = runBlocking(OllamaClient::probe(base, 5s));
        QCOMPARE(found.has_value(), accepted);
        // Processing pending events lets the server register its connections and requests before
        // they are counted.
        QCoreApplication::processEvents();
        // When the host is accepted there are three connections and three requests: the prompt,
        // the model load and the probe. When it is refused there are none, so nothing reached the
        // server even through this computer's own addresses.
        QCOMPARE(server.acceptedConnections(), accepted ? 3 : 0);
        QCOMPARE(server.requests().size(), accepted ? 3 : 0);
    }
}

void OllamaClientTest::requestSentOnceWhenTheConnectionCloses_data()
{
    QTest::addColumn<bool>("prompt"); // a prompt, or a model load
    QTest::newRow("prompt") << true;
    QTest::newRow("model load") << false;
}

void OllamaClientTest::requestSentOnceWhenTheConnectionCloses()
{
    // A server that reads the request and closes the connection without a word: the model may
    // have run the prompt, so sending it again would run it twice and double the wait.
    QFETCH(bool, prompt);
    OllamaTestServer server;
    server.setInstalledModels({"qwen2.5:1.5b"});
    server.misbehave(Misbehaviour::closeConnection);
    try {
        if (prompt)
            runBlocking(OllamaClient::generate(server.baseUrl(), "qwen2.5:1.5b", QStringLiteral("p"), 5s));
        else
            runBlocking(OllamaClient::loadModel(server.baseUrl(), "qwen2.5:1.5b", 5s));
        QFAIL("The closed connection was not reported.");
    } catch (const OllamaError& error) {
        // A connection closed without an answer reads as Ollama not running, with the server's
        // host and port as the detail.
        QCOMPARE(error.kind(), OllamaError::Kind::ollamaNotRunning);
        QCOMPARE(error.detail(), ollamaHostAndPort(server.baseUrl()));
    }
    // One request over one connection shows that neither the client nor the network layer below it
    // sent the request again.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.acceptedConnections(), 1);
    // Nothing follows once the failure is reported.
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), 1);
}

void OllamaClientTest::answersBeyondTheSizeLimit_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("repeat");
    QTest::addColumn<bool>("announceLength");
    QTest::addColumn<QString>("expected"); // describe() of a generate, the model list of a probe

    const qint64 limit = OllamaClient::kMaximumAnswerBytes;
    // The limit is pinned at 4 MiB, which the tooLarge text calls 4 MB; changing the constant
    // means changing that text too.
    QCOMPARE(limit, qint64(4 * 1024 * 1024));
    // Valid answers, padded with white space (still valid JSON) to the size of the row.
    const auto padded = [](QByteArray json, qint64 size) { return json + QByteArray(size - json.size(), ' '); };
    const QByteArray tags = R"({"models":[{"name":"qwen2.5:1.5b"}]})";
    const QByteArray answer = R"({"response":"hi","done":true})";
    const QString tooLarge = QStringLiteral("error: Ollama returned an unexpected response: the answer is larger than 4 MB");

    // At exactly the limit both calls succeed, so the limit is inclusive. One byte over, a probe
    // gives no environment, announced length or not, while generate throws the too-large error.
    QTest::newRow("model list at the limit") << "/api/tags" << padded(tags, limit) << qint64(1) << true << "qwen2.5:1.5b";
    QTest::newRow("model list one byte over") << "/api/tags" << padded(tags, limit + 1) << qint64(1) << true << "none";
    QTest::newRow("model list over, length not announced")
        << "/api/tags" << padded(tags, limit + 1) << qint64(1) << false << "none";
    QTest::newRow("answer at the limit") << "/api/generate" << padded(answer, limit) << qint64(1) << true << "answer hi";
    QTest::newRow("answer one byte over") << "/api/generate" << padded(answer, limit + 1) << qint64(1) << true << tooLarge;
    // 1 GB in 16 kB pieces a few milliseconds apart: the client has to give up at the limit.
    QTest::newRow("endless answer, length announced")
        << "/api/generate" << QByteArray(16 * 1024, ' ') << qint64(65536) << true << tooLarge;
    QTest::newRow("endless answer, no length")
        << "/api/generate" << QByteArray(16 * 1024, ' ') << qint64(65536) << false << tooLarge;
}

void OllamaClientTest::answersBeyondTheSizeLimit()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(qint64, repeat);
    QFETCH(bool, announceLength);
    QFETCH(QString, expected);

    LoopbackHttpServer server;
    HttpResponse response;
    response.body = body;
    response.repeat = repeat;
    response.announceLength = announceLength;
    response.chunkSize = body.size();
    // Each copy of the body goes out as one chunk, with a 2 ms pause only in the repeated rows. At
    // 2 ms per 16 KB chunk, the 256 chunks that make up 4 MB take about half a second, while all
    // 65536 would take over two minutes.
    response.chunkDelayMs = repeat > 1 ? 2 : 0;
    server.setResponse(path, response);
    const QUrl base = server.url(QString());
    // The deadline is far beyond what the transfer up to the limit takes, and far short of the
    // whole endless answer: a client that reads on to the end times out instead.
    if (path == QLatin1String("/api/tags")) {
        const auto found = runBlocking(OllamaClient::probe(base, 20s));
        // The found model names are joined so that a found list and an absent result ("none")
        // compare as plain text.
        QCOMPARE(found ? found->installedModels.join(QLatin1Char(',')) : QStringLiteral("none"), expected);
    } else {
        QCOMPARE(describe(runGenerate(base, "qwen2.5:1.5b", 20s)), expected);
    }
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication with no GUI, which is enough for the
// sockets and timers used here.
QTEST_GUILESS_MAIN(OllamaClientTest)
#include "tst_ollama_client.moc"
