#pragma once
// A stand-in for the researcher's Ollama server on 127.0.0.1 (ephemeral port) that speaks
// the shapes of the real API: GET /api/tags lists models, POST /api/generate with
// "stream": false answers one JSON object. It runs on the test's thread (the client under
// test is asynchronous) and can be told to misbehave: answer late or never, answer with a
// status, with a body that is not JSON, with a null `response`, or drop the connection.

#include <QByteArray>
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

    OllamaTestServer();
    ~OllamaTestServer() override;

    QUrl baseUrl() const; // http://127.0.0.1:<port>, no path

    void setInstalledModels(const QStringList& names) { m_models = names; }
    // The text the model "writes": what /api/generate carries in `response`.
    void setModelAnswer(const QString& text) { m_answer = text; }
    void misbehave(Misbehaviour how, int status = 500, const QByteArray& body = {});
    // Hold every answer back this long before sending it.
    void setAnswerDelay(int milliseconds) { m_delayMs = milliseconds; }

    const QList<RecordedRequest>& requests() const { return m_requests; }

private:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json; charset=utf-8";
    };

    void accept();
    void read(QTcpSocket* socket);
    std::optional<Answer> answerFor(const RecordedRequest& request) const;
    Answer ollamaAnswer(const RecordedRequest& request) const;
    void send(QTcpSocket* socket, const Answer& answer);

    QTcpServer m_server;
    QStringList m_models;
    QString m_answer;
    Misbehaviour m_misbehaviour = Misbehaviour::none;
    int m_status = 500;
    QByteArray m_body;
    int m_delayMs = 0;
    QList<RecordedRequest> m_requests;
    QMap<QTcpSocket*, QByteArray> m_pending;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
quint16 unusedLoopbackPort();

} // namespace kavrin::testing
