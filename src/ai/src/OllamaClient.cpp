/*
 * Builds and reads the bodies of the two Ollama requests and turns each HTTP exchange into either
 * a result or an OllamaError. probe() sends GET api/tags and folds every failure into an absent
 * result. loadModel() and generate() both post through postGenerate(), and throwIfFailed() then
 * maps the transport outcome and status to an error. Only a completed 200 exchange reaches the
 * decoders. No state is kept between calls.
 */
#include <kavrin/ai/OllamaClient.h>

#include <kavrin/net/HttpExchange.h>
#include <kavrin/net/JsonObject.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

#include <array>

namespace kavrin {

// Each step returns at its first hit, so the order of the checks is the preference order. With
// ["llama3", "qwen2:7b"], no pick and none of the named fallbacks installed, the prefix loop
// returns "qwen2:7b". With ["llama3"] it returns "llama3". Only an empty list gives absent.
std::optional<QString> OllamaEnvironment::preferredSuggestionModel(const QString& chosen) const
{
    // A pick whose model was removed since falls back to the usual order.
    if (!chosen.isEmpty() && installedModels.contains(chosen))
        return chosen;
    if (installedModels.contains(kDefaultSuggestionModel))
        return QString(kDefaultSuggestionModel);
    static constexpr std::array<QLatin1String, 4> fallbacks{QLatin1String("qwen2.5:3b"), QLatin1String("qwen2.5:7b"),
                                                            QLatin1String("qwen3:8b"), QLatin1String("qwen2.5:0.5b")};
    for (const auto& name : fallbacks) {
        if (installedModels.contains(name))
            return QString(name);
    }
    for (const auto& name : installedModels) {
        if (name.startsWith(QLatin1String("qwen")))
            return name;
    }
    if (!installedModels.isEmpty())
        return installedModels.first();
    return std::nullopt;
}

// An absent probe and a probe with no installed model both fall back to the default name.
QString suggestionModel(const std::optional<OllamaEnvironment>& environment, const QString& chosen)
{
    if (environment) {
        if (std::optional<QString> preferred = environment->preferredSuggestionModel(chosen))
            return *preferred;
    }
    return QString(kDefaultSuggestionModel);
}

// m_what is built from message(), which reads m_kind and m_detail. This works only because those
// members are declared, and so initialized, before m_what. Keeping the UTF-8 copy as a member
// gives what() a pointer that lives as long as the error.
OllamaError::OllamaError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)), m_what(message().toUtf8())
{
}

OllamaError OllamaError::ollamaNotRunning(QString server) { return {Kind::ollamaNotRunning, std::move(server)}; }

OllamaError OllamaError::notThisComputer(QString server) { return {Kind::notThisComputer, std::move(server)}; }

OllamaError OllamaError::timedOut() { return {Kind::timedOut, {}}; }

OllamaError OllamaError::invalidResponse(QString detail) { return {Kind::invalidResponse, std::move(detail)}; }

QString OllamaError::message() const
{
    switch (m_kind) {
    case Kind::ollamaNotRunning:
        return QStringLiteral("Could not reach the local Ollama server at %1. Make sure "
                              "Ollama is running (`ollama serve`) and try again.")
            .arg(m_detail);
    case Kind::timedOut:
        return QStringLiteral("The local Ollama server did not respond in time. The model may be "
                              "loading for the first time \u2014 try again in a moment.");
    case Kind::invalidResponse: return QStringLiteral("Ollama returned an unexpected response: ") + m_detail;
    case Kind::notThisComputer:
        return QStringLiteral("Nothing was sent to %1: transcript text goes only to an Ollama server on this "
                              "computer, reached at localhost, 127.0.0.1 or [::1]. Run Ollama here and use "
                              "localhost:11434.")
            .arg(m_detail);
    }
    return {};
}

QUrl OllamaClient::endpoint(const QUrl& baseUrl, const QString& path)
{
    QUrl url = baseUrl;
    QString basePath = url.path();
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    url.setPath(basePath + path);
    return url;
}

namespace {

// Used by every generate request. The load body sends the same num_ctx, so the model loaded first
// matches the one the prompt asks for.
QJsonObject requestOptions()
{
    return QJsonObject{{QStringLiteral("num_ctx"), OllamaClient::kContextTokens},
                       {QStringLiteral("num_predict"), OllamaClient::kMaximumAnswerTokens}};
}

// How an error names an address: host and port, or the whole address when it is not http.
QString serverName(const QUrl& baseUrl)
{
    const QString scheme = baseUrl.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return ollamaHostAndPort(baseUrl);
    // For another scheme, such as ftp, the whole address is named, with any user name and password
    // removed.
    return baseUrl.toDisplayString(QUrl::RemoveUserInfo);
}

// A failed exchange as the caller's error; nothing for a 200 answer.
void throwIfFailed(const detail::HttpExchange& exchange, const QUrl& baseUrl)
{
    // The four failing outcomes throw before the status is looked at. Only a completed exchange
    // reaches the status check.
    switch (exchange.transport) {
    case detail::HttpExchange::Transport::timedOut: throw OllamaError::timedOut();
    case detail::HttpExchange::Transport::tooLarge:
        // With kMaximumAnswerBytes at 4 MiB, the detail reads "the answer is larger than 4 MB".
        throw OllamaError::invalidResponse(
            QStringLiteral("the answer is larger than %1 MB").arg(OllamaClient::kMaximumAnswerBytes / (1024 * 1024)));
    case detail::HttpExchange::Transport::failed: throw OllamaError::ollamaNotRunning(ollamaHostAndPort(baseUrl));
    case detail::HttpExchange::Transport::notLocal: throw OllamaError::notThisComputer(serverName(baseUrl));
    case detail::HttpExchange::Transport::completed: break;
    }
    if (exchange.status == 200)
        return;
    // Status 404 with {"error":"model not found"} gives "HTTP status 404 (model not found)". An
    // empty or HTML body leaves just "HTTP status 404".
    QString detail = QStringLiteral("HTTP status ") + QString::number(exchange.status);
    if (const QString text = OllamaClient::serverErrorText(exchange.body); !text.isEmpty())
        detail += QStringLiteral(" (") + text + QLatin1Char(')');
    throw OllamaError::invalidResponse(detail);
}

QCoro::Task<detail::HttpExchange> postGenerate(const QUrl& baseUrl, QByteArray body, std::chrono::milliseconds timeout,
                                               std::stop_token stop)
{
    QNetworkRequest request(OllamaClient::endpoint(baseUrl, QStringLiteral("api/generate")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return detail::sendHttp("POST", request, std::move(body), timeout, OllamaClient::kMaximumAnswerBytes,
                            detail::PeerPolicy::loopbackOnly, std::move(stop));
}

} // namespace

QByteArray OllamaClient::loadRequestBody(const QString& model)
{
    // No prompt: Ollama only loads the model. The options carry the context size, because a
    // model loaded with another one would be loaded again by the prompt that follows.
    QJsonObject body;
    body.insert(QStringLiteral("model"), model);
    body.insert(QStringLiteral("options"), QJsonObject{{QStringLiteral("num_ctx"), kContextTokens}});
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray OllamaClient::generateRequestBody(const QString& model, const QString& prompt)
{
    QJsonObject body;
    body.insert(QStringLiteral("model"), model);
    body.insert(QStringLiteral("prompt"), prompt);
    // Without streaming the server sends one JSON object, which is the shape
    // decodeGenerateResponse parses.
    body.insert(QStringLiteral("stream"), false);
    body.insert(QStringLiteral("format"), QStringLiteral("json"));
    // A model that can reason would otherwise put its whole answer into `thinking`; servers
    // that do not know the key ignore it, and a model that cannot think is not harmed.
    body.insert(QStringLiteral("think"), false);
    body.insert(QStringLiteral("options"), requestOptions());
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The order is: a non-empty response, else a non-empty thinking, else absent when response is
// missing or not text. {"response":""} with no usable thinking gives an empty string, not absent.
std::optional<QString> OllamaClient::decodeGenerateResponse(const QByteArray& body)
{
    const std::optional<QJsonObject> parsed = detail::parseJsonObject(body);
    if (!parsed)
        return std::nullopt;
    const QJsonValue response = parsed->value(QLatin1String("response"));
    if (response.isString() && !response.toString().isEmpty())
        return response.toString();
    // A server that thought anyway (one that ignores "think") leaves the answer there.
    const QJsonValue thinking = parsed->value(QLatin1String("thinking"));
    if (thinking.isString() && !thinking.toString().isEmpty())
        return thinking.toString();
    if (!response.isString())
        return std::nullopt; // absent, null, or not text
    return response.toString();
}

// From a JSON object only "error" is taken. Any other body is decoded only up to 1200 bytes, the
// most UTF-8 that 300 characters can take. Control characters turn into spaces and simplified()
// folds the runs, so "bad\n\tmodel" becomes "bad model".
QString OllamaClient::serverErrorText(const QByteArray& body)
{
    QString text;
    if (const std::optional<QJsonObject> parsed = detail::parseJsonObject(body))
        text = parsed->value(QLatin1String("error")).toString();
    else if (body.size() <= kMaximumServerErrorLength * 4)
        text = QString::fromUtf8(body);
    // One line of printable text: the server is outside the program.
    QString line;
    line.reserve(text.size());
    for (const QChar c : text)
        line.append(c.isPrint() ? c : QChar(u' '));
    line = line.simplified();
    if (line.startsWith(QLatin1Char('<')))
        return {}; // a web page, not a message
    // A 350-character line becomes its first 299 characters plus "…", 300 in all.
    if (line.size() > kMaximumServerErrorLength)
        line = line.left(kMaximumServerErrorLength - 1) + QChar(0x2026);
    return line;
}

// {"models":[]} gives an environment with an empty list.
std::optional<OllamaEnvironment> OllamaClient::decodeTagsResponse(const QByteArray& body)
{
    const std::optional<QJsonObject> parsed = detail::parseJsonObject(body);
    if (!parsed)
        return std::nullopt;
    const QJsonValue models = parsed->value(QLatin1String("models"));
    if (!models.isArray())
        return std::nullopt;
    OllamaEnvironment environment;
    for (const QJsonValue& entry : models.toArray()) {
        // toObject() of a non-object gives an empty object, so reading name first does no harm.
        // The isObject test still rejects such an entry.
        const QJsonValue name = entry.toObject().value(QLatin1String("name"));
        if (!entry.isObject() || !name.isString())
            return std::nullopt; // one malformed entry makes the whole list unreadable
        environment.installedModels.append(name.toString());
    }
    return environment;
}

QCoro::Task<std::optional<OllamaEnvironment>> OllamaClient::probe(QUrl baseUrl, std::chrono::milliseconds timeout)
{
    const QNetworkRequest request(endpoint(baseUrl, QStringLiteral("api/tags")));
    const detail::HttpExchange exchange = co_await detail::sendHttp("GET", request, {}, timeout, kMaximumAnswerBytes,
                                                                    detail::PeerPolicy::loopbackOnly);
    // Every outcome other than a completed 200, including notLocal and tooLarge, collapses to
    // absent, so callers of probe cannot tell why it failed.
    if (exchange.transport != detail::HttpExchange::Transport::completed || exchange.status != 200)
        co_return std::nullopt;
    co_return decodeTagsResponse(exchange.body);
}

QCoro::Task<> OllamaClient::loadModel(QUrl baseUrl, QString model, std::chrono::milliseconds timeout, std::stop_token stop)
{
    const detail::HttpExchange exchange = co_await postGenerate(baseUrl, loadRequestBody(model), timeout, std::move(stop));
    throwIfFailed(exchange, baseUrl);
}

QCoro::Task<std::optional<QString>> OllamaClient::generate(QUrl baseUrl, QString model, QString prompt,
                                                           std::chrono::milliseconds timeout, std::stop_token stop)
{
    const detail::HttpExchange exchange = co_await postGenerate(baseUrl, generateRequestBody(model, prompt), timeout,
                                                                std::move(stop));
    // The error check runs before decoding, so a non-200 body is never read as an answer.
    throwIfFailed(exchange, baseUrl);
    co_return decodeGenerateResponse(exchange.body);
}

} // namespace kavrin
