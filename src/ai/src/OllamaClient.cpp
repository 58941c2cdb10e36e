#include <kavrin/ai/OllamaClient.h>

#include "HttpExchange.h"
#include "JsonObject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

#include <array>

namespace kavrin {

QUrl defaultOllamaBaseUrl() { return QUrl(QStringLiteral("http://localhost:11434")); }

std::optional<QString> OllamaEnvironment::preferredSuggestionModel() const
{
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

QString suggestionModel(const std::optional<OllamaEnvironment>& environment)
{
    if (environment) {
        if (std::optional<QString> preferred = environment->preferredSuggestionModel())
            return *preferred;
    }
    return QString(kDefaultSuggestionModel);
}

OllamaCodeSuggestionError::OllamaCodeSuggestionError(Kind kind, QString detail)
    : m_kind(kind), m_detail(std::move(detail)), m_what(message().toUtf8())
{
}

OllamaCodeSuggestionError OllamaCodeSuggestionError::ollamaNotRunning() { return {Kind::ollamaNotRunning, {}}; }

OllamaCodeSuggestionError OllamaCodeSuggestionError::timedOut() { return {Kind::timedOut, {}}; }

OllamaCodeSuggestionError OllamaCodeSuggestionError::invalidResponse(QString detail)
{
    return {Kind::invalidResponse, std::move(detail)};
}

QString OllamaCodeSuggestionError::message() const
{
    switch (m_kind) {
    case Kind::ollamaNotRunning:
        return QStringLiteral("Could not reach the local Ollama server at localhost:11434. Make sure "
                              "Ollama is running (`ollama serve`) and try again.");
    case Kind::timedOut:
        return QStringLiteral("The local Ollama server did not respond in time. The model may be "
                              "loading for the first time \u2014 try again in a moment.");
    case Kind::invalidResponse: return QStringLiteral("Ollama returned an unexpected response: ") + m_detail;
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

QByteArray OllamaClient::generateRequestBody(const QString& model, const QString& prompt)
{
    QJsonObject body;
    body.insert(QStringLiteral("model"), model);
    body.insert(QStringLiteral("prompt"), prompt);
    body.insert(QStringLiteral("stream"), false);
    body.insert(QStringLiteral("format"), QStringLiteral("json"));
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

std::optional<QString> OllamaClient::decodeGenerateResponse(const QByteArray& body)
{
    const std::optional<QJsonObject> parsed = detail::parseJsonObject(body);
    if (!parsed)
        return std::nullopt;
    const QJsonValue response = parsed->value(QLatin1String("response"));
    if (!response.isString())
        return std::nullopt; // absent, null, or not text
    return response.toString();
}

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
    if (exchange.transport != detail::HttpExchange::Transport::completed || exchange.status != 200)
        co_return std::nullopt;
    co_return decodeTagsResponse(exchange.body);
}

QCoro::Task<std::optional<QString>> OllamaClient::generate(QUrl baseUrl, QString model, QString prompt,
                                                           std::chrono::milliseconds timeout, std::stop_token stop)
{
    QNetworkRequest request(endpoint(baseUrl, QStringLiteral("api/generate")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const detail::HttpExchange exchange = co_await detail::sendHttp("POST", request, generateRequestBody(model, prompt),
                                                                    timeout, kMaximumAnswerBytes,
                                                                    detail::PeerPolicy::loopbackOnly, std::move(stop));
    switch (exchange.transport) {
    case detail::HttpExchange::Transport::timedOut: throw OllamaCodeSuggestionError::timedOut();
    case detail::HttpExchange::Transport::tooLarge:
        throw OllamaCodeSuggestionError::invalidResponse(
            QStringLiteral("the answer is larger than %1 MB").arg(kMaximumAnswerBytes / (1024 * 1024)));
    case detail::HttpExchange::Transport::failed: throw OllamaCodeSuggestionError::ollamaNotRunning();
    case detail::HttpExchange::Transport::completed: break;
    }
    if (exchange.status != 200)
        throw OllamaCodeSuggestionError::invalidResponse(QStringLiteral("HTTP status ") + QString::number(exchange.status));
    co_return decodeGenerateResponse(exchange.body);
}

} // namespace kavrin
