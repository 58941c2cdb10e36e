#pragma once
// The connection to the researcher's own Ollama server on this machine: the address, the
// two endpoints ("api/tags", "api/generate"), the wire bodies, the time-outs and the errors.

#include <kavrin/ai/OllamaServerAddress.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <stop_token>

namespace kavrin {

// The model callers use when a probe found none to prefer.
inline constexpr QLatin1String kDefaultSuggestionModel{"qwen2.5:1.5b"};

// What a successful probe found.
struct OllamaEnvironment {
    QList<QString> installedModels; // in the order the server lists them

    // The model the suggestion features use: `chosen` (the researcher's pick) when installed,
    // else "qwen2.5:1.5b" when installed, then the first installed of "qwen2.5:3b",
    // "qwen2.5:7b", "qwen3:8b", "qwen2.5:0.5b", then the first installed model whose name
    // begins with "qwen", then the first installed model.
    std::optional<QString> preferredSuggestionModel(const QString& chosen = {}) const;

    bool operator==(const OllamaEnvironment&) const = default;
};

// The model a feature asks for: the probe's preferred model (given the researcher's pick), or
// "qwen2.5:1.5b" when there was no probe result or no installed model.
QString suggestionModel(const std::optional<OllamaEnvironment>& environment, const QString& chosen = {});

// Every failure of a request to the local model server, whichever feature made it.
class OllamaError : public std::exception {
public:
    enum class Kind { ollamaNotRunning, timedOut, invalidResponse, notThisComputer };

    // `server` names the address tried ("localhost:11434" unless OLLAMA_HOST moved it).
    static OllamaError ollamaNotRunning(QString server = QStringLiteral("localhost:11434"));
    // The address given is not this computer's loopback interface, so nothing was sent there.
    static OllamaError notThisComputer(QString server);
    static OllamaError timedOut();
    static OllamaError invalidResponse(QString detail);

    Kind kind() const { return m_kind; }
    // The server for ollamaNotRunning and notThisComputer, the detail for invalidResponse.
    QString detail() const { return m_detail; }
    QString message() const; // the sentence shown to the user
    const char* what() const noexcept override { return m_what.constData(); }

    bool operator==(const OllamaError& other) const { return m_kind == other.m_kind && m_detail == other.m_detail; }

private:
    OllamaError(Kind kind, QString detail);
    Kind m_kind;
    QString m_detail;
    QByteArray m_what;
};

// The two requests both providers make. Stateless; every call is one attempt, no retry, and
// a request is sent once even when the connection closes before an answer. Only an http or
// https address on this computer's loopback interface is contacted ("localhost", 127.0.0.0/8,
// ::1; no other name is looked up): any other fails before a lookup or a connection.
class OllamaClient {
public:
    static constexpr std::chrono::milliseconds kProbeTimeout{2000};
    // Loading a model from disk into memory on a CPU can take minutes; Ollama abandons a load
    // whose client hangs up, so the load gets a deadline of its own, well beyond the prompt's.
    static constexpr std::chrono::milliseconds kLoadTimeout{300'000};
    // The context window asked for: the longest prompt the theme discovery builds (40 excerpts
    // of 240 characters plus the instructions and the codebook, about 11,000 characters) and
    // its answer fit with room to spare. Ollama's default is smaller and it cuts an overlong
    // prompt from the front, which would remove the instructions. Every request asks for the
    // same size: a model loaded with another size is loaded again.
    static constexpr int kContextTokens = 8192;
    // The most tokens one answer may run to; six themes take a few hundred.
    static constexpr int kMaximumAnswerTokens = 1024;
    // The largest answer read from the server (a model list or one generated answer is far
    // smaller); a larger one is abandoned as soon as it shows.
    static constexpr qint64 kMaximumAnswerBytes = 4 * 1024 * 1024;
    // The most of the server's own error text that is shown to the user.
    static constexpr qsizetype kMaximumServerErrorLength = 300;

    // GET <baseUrl>/api/tags. Never fails: no server, an address elsewhere, a time-out, a
    // non-200 status, a body larger than kMaximumAnswerBytes or an unreadable one all give an
    // absent result. An empty model list is a valid result.
    static QCoro::Task<std::optional<OllamaEnvironment>> probe(QUrl baseUrl = defaultOllamaBaseUrl(),
                                                               std::chrono::milliseconds timeout = kProbeTimeout);

    // POST <baseUrl>/api/generate with only the model (and the context size): Ollama loads the
    // model into memory and answers at once when it is loaded already. Throws as generate().
    static QCoro::Task<> loadModel(QUrl baseUrl, QString model, std::chrono::milliseconds timeout = kLoadTimeout,
                                   std::stop_token stop = {});

    // POST <baseUrl>/api/generate with {"model","prompt","stream":false,"format":"json",
    // "think":false,"options":{"num_ctx","num_predict"}}. Gives the model's `response` text
    // (its `thinking` text when `response` is empty), or absent when a 200 answer cannot be
    // read or carries neither. Throws OllamaError for a time-out, any other
    // transport failure, a status other than 200 (with the server's own error text) or an
    // answer larger than kMaximumAnswerBytes (invalidResponse), an address elsewhere
    // (notThisComputer); kavrin::CancellationError when `stop` is requested.
    static QCoro::Task<std::optional<QString>> generate(QUrl baseUrl, QString model, QString prompt,
                                                        std::chrono::milliseconds timeout, std::stop_token stop = {});

    // The wire bodies, exposed for tests and for hostile-input checks.
    static QByteArray loadRequestBody(const QString& model);
    static QByteArray generateRequestBody(const QString& model, const QString& prompt);
    static std::optional<QString> decodeGenerateResponse(const QByteArray& body);
    static std::optional<OllamaEnvironment> decodeTagsResponse(const QByteArray& body);
    // The text a failed answer carries: Ollama's {"error": "..."} or a short plain text, on one
    // line and cut to kMaximumServerErrorLength characters; empty when there is none.
    static QString serverErrorText(const QByteArray& body);

    // baseUrl with the path component appended ("api/tags" -> http://host:port/api/tags).
    static QUrl endpoint(const QUrl& baseUrl, const QString& path);
};

} // namespace kavrin
