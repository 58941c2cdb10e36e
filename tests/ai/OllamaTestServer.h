#pragma once
// A stand-in for the researcher's Ollama server on 127.0.0.1 (ephemeral port) that speaks
// the shapes of the real API: GET /api/tags lists models, POST /api/generate with
// "stream": false answers one JSON object. It runs on the test's thread (the client under
// test is asynchronous) and can be told to misbehave: answer late or never, answer with a
// status, with a body that is not JSON, with a null `response`, or drop the connection.
//
// Like the real server it loads a model before its first answer (a request without a prompt
// only loads it and answers done_reason "load"), abandons a load whose client hung up, loads
// again for another context size, answers a thinking model's prompt in `thinking` unless
// asked "think": false, and cuts a prompt longer than the context from the front, after
// which the model no longer sees its instructions and answers in prose.

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <optional>

namespace kavrin::testing {

struct RecordedRequest {
    QByteArray method;
    QString path;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QJsonObject jsonBody() const;
};

class OllamaTestServer : public QObject {
public:
    enum class Misbehaviour {
        none,            // answer like Ollama
        status,          // answer every request with the configured status and body
        rawBody,         // 200 with the configured body as it is (HTML, truncated JSON, ...)
        nullResponse,    // /api/generate answers with "response": null
        missingResponse, // /api/generate answers without a "response" key
        closeConnection, // read the request, then drop the connection without a word
        silent,          // read the request and never answer
    };

    // Listens on `port` of `address` (127.0.0.1 unless a test needs every interface), or on a
    // free one.
    explicit OllamaTestServer(quint16 port = 0, const QHostAddress& address = QHostAddress::LocalHost);
    ~OllamaTestServer() override;

    QUrl baseUrl() const; // http://127.0.0.1:<port>, no path

    void setInstalledModels(const QStringList& names) { m_models = names; }
    // The text the model "writes": what /api/generate carries in `response`.
    void setModelAnswer(const QString& text) { m_answer = text; }
    void misbehave(Misbehaviour how, int status = 500, const QByteArray& body = {});
    // The n-th prompt (counted from 1 over the server's life) gets this status and body, as a
    // model that runs out of memory mid-way through a batch would.
    void failPrompt(int ordinal, int status, const QByteArray& body)
    {
        m_failingPrompt = ordinal;
        m_failingStatus = status;
        m_failingBody = body;
    }
    // Prompts received so far (load requests not counted).
    int promptCount() const;
    // Hold every answer to a prompt back this long before sending it.
    void setAnswerDelay(int milliseconds) { m_delayMs = milliseconds; }
    // How long loading a model into memory takes (nothing by default).
    void setLoadDelay(int milliseconds) { m_loadDelayMs = milliseconds; }
    // Models that reason before answering (qwen3, deepseek-r1, ...).
    void setThinkingModels(const QStringList& names) { m_thinkingModels = names; }
    // The context a model gets when a request names none (Ollama's default).
    static constexpr int kDefaultContextTokens = 2048;
    // What a model writes when its instructions were cut off.
    static QString proseAnswer() { return QStringLiteral("Sure! These excerpts talk about many things."); }
    // Which loads finished ("model@num_ctx"), in order; a load abandoned by its client is not among them.
    const QStringList& completedLoads() const { return m_completedLoads; }

    const QList<RecordedRequest>& requests() const { return m_requests; }
    // Clients whose connection is open (waiting for an answer or not yet closed).
    int connectedClients() const;
    // Connections accepted over the server's life, answered or not.
    int acceptedConnections() const { return m_acceptedConnections; }

private:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json; charset=utf-8";
    };

    void accept();
    void read(QTcpSocket* socket);
    std::optional<Answer> answerFor(const RecordedRequest& request) const;
    // "model@num_ctx" when the request needs that model loaded first, empty otherwise.
    QString loadNeededFor(const RecordedRequest& request) const;
    Answer ollamaAnswer(const RecordedRequest& request) const;
    void send(QTcpSocket* socket, const Answer& answer);

    QTcpServer m_server;
    QStringList m_models;
    QString m_answer;
    Misbehaviour m_misbehaviour = Misbehaviour::none;
    int m_status = 500;
    QByteArray m_body;
    int m_delayMs = 0;
    int m_failingPrompt = 0;
    int m_failingStatus = 500;
    QByteArray m_failingBody;
    int m_loadDelayMs = 0;
    QStringList m_thinkingModels;
    QString m_loaded; // "model@num_ctx": one model in memory at a time
    QStringList m_completedLoads;
    QList<RecordedRequest> m_requests;
    int m_acceptedConnections = 0;
    QMap<QTcpSocket*, QByteArray> m_pending;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
quint16 unusedLoopbackPort();

} // namespace kavrin::testing
