#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of downloads: it runs on its own thread (so a
// client may block the test's thread), serves canned responses per path and can misbehave on
// purpose (slow bodies, connections closed mid-body).

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QStringList>
#include <QThread>
#include <QUrl>

namespace kavrin::testing {

struct HttpResponse {
    int status = 200;
    QByteArray reason = "OK";
    QByteArray body;
    qint64 repeat = 1; // the body is sent this many times over (large answers from a small buffer)
    QList<QPair<QByteArray, QByteArray>> headers;
    bool announceLength = true; // send Content-Length
    qint64 closeAfter = -1;     // drop the connection after this many body bytes
    qint64 chunkSize = 64 * 1024;
    int chunkDelayMs = 0; // pause between body pieces
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Unknown paths get 404.
    void setResponse(const QString& path, const HttpResponse& response);
    void setRedirect(const QString& path, const QString& target, int status = 302);
    QUrl url(const QString& path) const;
    // Paths of the requests received so far, in order.
    QStringList requests() const;

    // Used by the server thread.
    HttpResponse respond(const QString& path);

private:
    QThread m_thread;
    QObject* m_worker = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QMap<QString, HttpResponse> m_responses;
    QStringList m_requests;
};

} // namespace kavrin::testing
