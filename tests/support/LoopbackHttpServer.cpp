#include "LoopbackHttpServer.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

namespace kavrin::testing {

namespace {

class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, LoopbackHttpServer* server) : QObject(socket), m_socket(socket), m_server(server)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] { readRequest(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    // Requests on one connection are answered in turn (HTTP/1.1 keep-alive, as real servers do).
    void readRequest()
    {
        m_request += m_socket->readAll();
        if (m_answering)
            return;
        const qsizetype end = m_request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_answering = true;
        const QList<QByteArray> requestLine = m_request.left(m_request.indexOf("\r\n")).split(' ');
        const QString path = requestLine.size() >= 2 ? QUrl(QString::fromLatin1(requestLine[1])).path() : QString();
        m_request.remove(0, end + 4);
        m_response = m_server->respond(path);
        m_sent = 0;

        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' ' + m_response.reason + "\r\n";
        for (const auto& [name, value] : m_response.headers)
            head += name + ": " + value + "\r\n";
        if (m_response.announceLength)
            head += "Content-Length: " + QByteArray::number(bodySize()) + "\r\n";
        // Without a length only the end of the connection ends the body.
        if (!m_response.announceLength)
            head += "Connection: close\r\n";
        head += "\r\n";
        m_socket->write(head);
        m_limit = m_response.closeAfter >= 0 ? qMin<qint64>(m_response.closeAfter, bodySize()) : bodySize();
        sendNext();
    }

    void sendNext()
    {
        if (m_sent >= m_limit) {
            if (m_response.closeAfter >= 0) {
                m_socket->flush();
                m_socket->abort(); // an abrupt end in the middle of the body
            } else if (!m_response.announceLength) {
                m_socket->disconnectFromHost();
            } else {
                m_answering = false;
                readRequest();
            }
            return;
        }
        const qint64 piece = qMin(m_response.chunkSize, m_limit - m_sent);
        m_socket->write(bodyBytes(m_sent, piece));
        m_sent += piece;
        QTimer::singleShot(m_response.chunkDelayMs, this, [this] { sendNext(); });
    }

    qint64 bodySize() const { return m_response.body.size() * m_response.repeat; }

    QByteArray bodyBytes(qint64 from, qint64 size) const
    {
        const qint64 length = m_response.body.size();
        QByteArray bytes;
        bytes.reserve(size);
        for (qint64 at = from % length; size > 0; at = 0) {
            const qint64 take = qMin(size, length - at);
            bytes.append(m_response.body.constData() + at, take);
            size -= take;
        }
        return bytes;
    }

    QTcpSocket* m_socket;
    LoopbackHttpServer* m_server;
    QByteArray m_request;
    bool m_answering = false;
    HttpResponse m_response;
    qint64 m_sent = 0;
    qint64 m_limit = 0;
};

} // namespace

LoopbackHttpServer::LoopbackHttpServer()
{
    m_thread.start();
    auto* tcp = new QTcpServer;
    tcp->moveToThread(&m_thread);
    m_worker = tcp;
    bool listening = false;
    QMetaObject::invokeMethod(
        tcp,
        [this, tcp, &listening] {
            QObject::connect(tcp, &QTcpServer::newConnection, tcp, [this, tcp] {
                while (QTcpSocket* socket = tcp->nextPendingConnection())
                    new Connection(socket, this);
            });
            listening = tcp->listen(QHostAddress::LocalHost, 0);
            m_port = tcp->serverPort();
        },
        Qt::BlockingQueuedConnection);
    if (!listening)
        throw std::runtime_error("The loopback test server could not listen on 127.0.0.1.");
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    QMetaObject::invokeMethod(
        m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void LoopbackHttpServer::setResponse(const QString& path, const HttpResponse& response)
{
    QMutexLocker lock(&m_mutex);
    m_responses.insert(path, response);
}

void LoopbackHttpServer::setRedirect(const QString& path, const QString& target, int status)
{
    HttpResponse response;
    response.status = status;
    response.reason = "Found";
    response.headers.append({"Location", target.toUtf8()});
    setResponse(path, response);
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

QStringList LoopbackHttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

HttpResponse LoopbackHttpServer::respond(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(path);
    const auto found = m_responses.constFind(path);
    if (found != m_responses.cend())
        return *found;
    HttpResponse missing;
    missing.status = 404;
    missing.reason = "Not Found";
    missing.body = "not found";
    return missing;
}

} // namespace kavrin::testing
