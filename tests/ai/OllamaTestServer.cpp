/*
 * Serves a small HTTP/1.1 imitation of the Ollama API from a QTcpServer on the test's own event
 * loop. accept() makes each new socket a child of the server and connects it to read(). read()
 * buffers bytes per socket in m_pending until the head and the Content-Length body are complete,
 * records the request, then asks answerFor() for a reply. answerFor() checks the failing prompt
 * ordinal first, then the misbehaviour mode, and otherwise uses ollamaAnswer(). A model load is
 * written to m_loaded and m_completedLoads only when its answer is actually sent, either at once
 * or after a delay if the client is still connected. Every answer ends its connection.
 */
#include "OllamaTestServer.h"

#include <algorithm>

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

namespace kavrin::testing {

namespace {

// Maps the statuses the server is set up to send to their reason phrases. Any other code, say 418
// passed to misbehave(), still gets a complete status line, with the fallback word "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Builds Ollama's error shape, a compact object with one string member, e.g. {"error":"model is
// required"}.
QByteArray errorBody(const QString& message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact);
}

// UTC time with milliseconds, used for the created_at field of generate answers.
QString timestamp() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

} // namespace

// A body that is not a JSON object yields an empty object. Callers reading "prompt" or "model"
// from it then get empty strings instead of failing.
QJsonObject RecordedRequest::jsonBody() const { return QJsonDocument::fromJson(body).object(); }

// The connection is made before listening, so no incoming connection is missed. Port 0 lets the
// system choose a port, and a failed listen throws, so a test never runs without a server.
OllamaTestServer::OllamaTestServer(quint16 port, const QHostAddress& address)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    if (!m_server.listen(address, port))
        throw std::runtime_error("The Ollama test server could not listen on " + address.toString().toStdString() + '.');
}

OllamaTestServer::~OllamaTestServer() = default;

QUrl OllamaTestServer::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

// Counts only direct QTcpSocket children that are still connected. A socket that has disconnected
// but is still waiting for deleteLater fails the state check and is not counted.
int OllamaTestServer::connectedClients() const
{
    int count = 0;
    for (const QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            ++count;
    }
    return count;
}

// Sets the mode for every later request. The status and body are read only by the status and
// rawBody modes; the other modes ignore them.
void OllamaTestServer::misbehave(Misbehaviour how, int status, const QByteArray& body)
{
    m_misbehaviour = how;
    m_status = status;
    m_body = body;
}

// Drains all pending connections, because one newConnection signal may stand for several. On
// disconnect the socket's partial buffer is dropped and the socket is deleted later, so handlers
// still running on it see a valid object.
void OllamaTestServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        ++m_acceptedConnections;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

// Collects bytes per socket until a whole request has arrived, because readyRead can deliver it in
// pieces. Example: a head that ends at offset 120 with Content-Length 30 needs at least 154 bytes
// (120, plus 4 for the blank line, plus 30). With fewer bytes it returns and waits for the next
// readyRead.
void OllamaTestServer::read(QTcpSocket* socket)
{
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;

    RecordedRequest request;
    // Header names are lowered so that the content-length lookup matches whatever casing the
    // client uses. Lines with no colon, or with a colon at position 0, are skipped.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = QUrl(QString::fromLatin1(requestLine.value(1))).path();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing Content-Length counts as an empty body.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headEnd + 4 + length)
        return; // the body is still arriving
    request.body = buffer.mid(headEnd + 4, length);
    // The request is recorded before answering, so promptCount() already includes it when
    // answerFor() compares it with the failing ordinal.
    m_pending.remove(socket);
    m_requests.append(request);

    const std::optional<Answer> answer = answerFor(request);
    if (!answer) {
        // closeConnection aborts the socket at once and sends no response. silent leaves the
        // socket open, so only the client's own timeout ends the exchange.
        if (m_misbehaviour == Misbehaviour::closeConnection)
            socket->abort();
        return; // silent: keep the connection open and say nothing
    }
    // The load time is added only when the wanted model or context differs from the loaded one.
    // The answer delay is added only for requests with a prompt, so a load-only request waits just
    // for the load.
    const QString load = loadNeededFor(request);
    const bool hasPrompt = !request.jsonBody().value(QLatin1String("prompt")).toString().isEmpty();
    const int delay = (load.isEmpty() ? 0 : m_loadDelayMs) + (hasPrompt ? m_delayMs : 0);
    // With no delay, the load is committed and the answer sent synchronously, inside this
    // readyRead.
    if (delay <= 0) {
        if (!load.isEmpty()) {
            m_loaded = load;
            m_completedLoads.append(load);
        }
        send(socket, *answer);
        return;
    }
    // A load runs only while its client waits: Ollama abandons it when the client hangs up.
    QTimer::singleShot(delay, socket, [this, socket = QPointer<QTcpSocket>(socket), answer = *answer, load] {
        // The timer is owned by the socket and the socket is held through a QPointer, so a deleted
        // client cancels the callback. A disconnected client means the load is abandoned: m_loaded
        // keeps its old value, so the next request needs the same load again.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (!load.isEmpty()) {
            m_loaded = load;
            m_completedLoads.append(load);
        }
        send(socket, answer);
    });
}

// Reports a load only for /api/generate with an installed model while no misbehaviour is set.
// Example: model m with num_ctx 4096 while "m@2048" is loaded returns "m@4096". The same request
// after that load completes returns empty.
QString OllamaTestServer::loadNeededFor(const RecordedRequest& request) const
{
    if (m_misbehaviour != Misbehaviour::none || request.path != QLatin1String("/api/generate"))
        return {};
    const QJsonObject body = request.jsonBody();
    const QString model = body.value(QLatin1String("model")).toString();
    if (!m_models.contains(model))
        return {};
    // A missing options object, or a missing num_ctx inside it, falls back to
    // kDefaultContextTokens (2048).
    const int context =
        body.value(QLatin1String("options")).toObject().value(QLatin1String("num_ctx")).toInt(kDefaultContextTokens);
    const QString wanted = model + QLatin1Char('@') + QString::number(context);
    return wanted == m_loaded ? QString() : wanted;
}

// Counts recorded /api/generate requests whose prompt is non-empty, parsing every body again on
// each call. Load-only requests and other routes are not counted.
int OllamaTestServer::promptCount() const
{
    return int(std::count_if(m_requests.cbegin(), m_requests.cend(), [](const RecordedRequest& r) {
        return r.path == QLatin1String("/api/generate") && !r.jsonBody().value(QLatin1String("prompt")).toString().isEmpty();
    }));
}

// A failing ordinal of 0 turns the feature off. Otherwise only the exact n-th prompt gets the
// configured status and body, and this check runs before every misbehaviour mode.
std::optional<OllamaTestServer::Answer> OllamaTestServer::answerFor(const RecordedRequest& request) const
{
    // `request` is already recorded, so it is the promptCount()-th prompt.
    if (m_failingPrompt > 0 && request.path == QLatin1String("/api/generate")
        && !request.jsonBody().value(QLatin1String("prompt")).toString().isEmpty() && promptCount() == m_failingPrompt)
        return Answer{m_failingStatus, m_failingBody};
    switch (m_misbehaviour) {
    case Misbehaviour::none: return ollamaAnswer(request);
    case Misbehaviour::status: return Answer{m_status, m_body, "text/plain; charset=utf-8"};
    case Misbehaviour::rawBody: return Answer{200, m_body, "text/html; charset=utf-8"};
    // Builds the normal answer, then rewrites only successful generate replies. Errors such as the
    // 404 for an unknown model, and the tags listing, pass through unchanged.
    case Misbehaviour::nullResponse:
    case Misbehaviour::missingResponse: {
        Answer answer = ollamaAnswer(request);
        if (answer.status == 200 && request.path == QLatin1String("/api/generate")) {
            QJsonObject object = QJsonDocument::fromJson(answer.body).object();
            if (m_misbehaviour == Misbehaviour::nullResponse)
                object.insert(QStringLiteral("response"), QJsonValue::Null);
            else
                object.remove(QStringLiteral("response"));
            answer.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        }
        return answer;
    }
    case Misbehaviour::closeConnection:
    // No answer is built; read() then either aborts the connection or leaves it hanging.
    case Misbehaviour::silent: return std::nullopt;
    }
    // Reached only for an enum value outside the listed cases.
    return std::nullopt;
}

// Matches exact path and method: GET /api/tags and POST /api/generate. Everything else falls
// through to the plain-text 404 at the end.
OllamaTestServer::Answer OllamaTestServer::ollamaAnswer(const RecordedRequest& request) const
{
    // Ollama answers unknown routes and wrong methods with a plain-text 404.
    if (request.path == QLatin1String("/api/tags") && request.method == "GET") {
        // Every installed model gets the same fixed metadata; only the name and model fields
        // change.
        QJsonArray models;
        for (const QString& name : m_models) {
            models.append(QJsonObject{
                {QStringLiteral("name"), name},
                {QStringLiteral("model"), name},
                {QStringLiteral("modified_at"), QStringLiteral("2024-11-02T09:41:07.3127012+01:00")},
                {QStringLiteral("size"), 986061892},
                {QStringLiteral("digest"), QStringLiteral("65ec06548149f1c4c2e5a08f2b36a7bfbd6c1b2f36ec8f86")},
                {QStringLiteral("details"), QJsonObject{{QStringLiteral("parent_model"), QString()},
                                                        {QStringLiteral("format"), QStringLiteral("gguf")},
                                                        {QStringLiteral("family"), QStringLiteral("qwen2")},
                                                        {QStringLiteral("families"), QJsonArray{QStringLiteral("qwen2")}},
                                                        {QStringLiteral("parameter_size"), QStringLiteral("1.5B")},
                                                        {QStringLiteral("quantization_level"), QStringLiteral("Q4_K_M")}}},
            });
        }
        return Answer{200, QJsonDocument(QJsonObject{{QStringLiteral("models"), models}}).toJson(QJsonDocument::Compact)};
    }
    if (request.path == QLatin1String("/api/generate") && request.method == "POST") {
        // A body that fails to parse, or parses to something other than an object such as an
        // array, gets a 400 before any field is read.
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return Answer{400, errorBody(QStringLiteral("invalid character in request body"))};
        const QJsonObject body = document.object();
        const QString model = body.value(QLatin1String("model")).toString();
        if (model.isEmpty())
            return Answer{400, errorBody(QStringLiteral("model is required"))};
        // The checks run in order: an empty model gets 400, then an unknown model gets 404 with
        // its name quoted, and only after that is the prompt examined.
        if (!m_models.contains(model))
            return Answer{404, errorBody(QStringLiteral("model \"%1\" not found, try pulling it first").arg(model))};
        const QString prompt = body.value(QLatin1String("prompt")).toString();
        if (prompt.isEmpty()) {
            // Only a load: no prompt, nothing generated.
            const QJsonObject loaded{
                {QStringLiteral("model"), model},
                {QStringLiteral("created_at"), timestamp()},
                {QStringLiteral("response"), QString()},
                {QStringLiteral("done"), true},
                {QStringLiteral("done_reason"), QStringLiteral("load")},
            };
            return Answer{200, QJsonDocument(loaded).toJson(QJsonDocument::Compact)};
        }
        // About four characters a token. A prompt beyond the context loses its beginning,
        // where the instructions are.
        const int context =
            body.value(QLatin1String("options")).toObject().value(QLatin1String("num_ctx")).toInt(kDefaultContextTokens);
        // The token estimate rounds up. An 8193-character prompt counts as (8193+3)/4 = 2049
        // tokens, which is over the default 2048, so the prose answer replaces the configured one.
        // An 8192-character prompt counts as exactly 2048 and keeps the configured answer.
        const QString text = (prompt.size() + 3) / 4 > context ? proseAnswer() : m_answer;
        // A thinking model reasons unless told not to, and the answer lands in `thinking`.
        const bool thinks = m_thinkingModels.contains(model) && body.value(QLatin1String("think")) != QJsonValue(false);
        QJsonObject answer{
            {QStringLiteral("model"), model},
            {QStringLiteral("created_at"), timestamp()},
            {QStringLiteral("response"), thinks ? QString() : text},
            {QStringLiteral("done"), true},
            {QStringLiteral("done_reason"), QStringLiteral("stop")},
            {QStringLiteral("context"), QJsonArray{151644, 8948, 198}},
            {QStringLiteral("total_duration"), 5043500667LL},
            {QStringLiteral("load_duration"), 5025959LL},
            {QStringLiteral("prompt_eval_count"), 26},
            {QStringLiteral("prompt_eval_duration"), 325953000LL},
            {QStringLiteral("eval_count"), 290},
            {QStringLiteral("eval_duration"), 4709213000LL},
        };
        // For a thinking model `response` stays empty and the text goes here instead. Only an
        // explicit JSON false for think turns this off; think: 0 or "false" compares unequal to
        // false, so the model still thinks.
        if (thinks)
            answer.insert(QStringLiteral("thinking"), text);
        return Answer{200, QJsonDocument(answer).toJson(QJsonDocument::Compact)};
    }
    return Answer{404, "404 page not found", "text/plain"};
}

// Writes the whole response in one call with Connection: close, then disconnects, so each
// connection carries exactly one exchange. A 3xx status also gets a Location header.
// Content-Length is the body's byte count.
void OllamaTestServer::send(QTcpSocket* socket, const Answer& answer)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    head += "Content-Type: " + answer.contentType + "\r\n";
    if (answer.status >= 300 && answer.status < 400)
        head += "Location: /api/elsewhere\r\n";
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += "Date: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head + answer.body);
    socket->disconnectFromHost();
}

// Binds port 0 on loopback to learn a free port, then closes the probe so the number can be given
// to a test as a port that nothing listens on.
quint16 unusedLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("No free loopback port.");
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace kavrin::testing
