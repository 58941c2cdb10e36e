#include <kavrin/net/HttpExchange.h>

#include <kavrin/model/CancellationError.h>
#include <kavrin/net/Loopback.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTimer>

#include <cstring>

#include <QCoroNetworkReply>

namespace kavrin::detail {

namespace {

bool isTransportError(QNetworkReply::NetworkError error)
{
    // Qt numbers connection-level errors below 100 and proxy errors 101-199; everything
    // from 200 on describes an answer that did arrive (content, protocol, server status).
    return error != QNetworkReply::NoError && int(error) < 200;
}

// A name other than "localhost" is not looked up: what it resolves to is decided outside the
// program and can change between a check and the connection.
bool isLoopbackUrl(const QUrl& url)
{
    const QString scheme = url.scheme();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && isLoopbackHost(url.host());
}

// Lives as long as the exchange's Qt objects, not as long as the coroutine frame.
class ExchangeState : public QObject {
public:
    using QObject::QObject;
    bool deadlinePassed = false;
    bool cancelled = false;
    bool tooLarge = false;
};

// A request body that can be read once. Qt's HTTP layer sends a request again when the
// connection closes before any answer arrives; it rewinds the body for that, and a body that
// cannot be rewound ends the request with an error instead. A prompt must not run twice.
class SingleUseBody : public QIODevice {
public:
    SingleUseBody(QByteArray data, QObject* parent) : QIODevice(parent), m_data(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return m_data.size(); }
    bool reset() override { return pos() == 0; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(m_data.size()) - pos());
        if (count <= 0)
            return count < 0 ? -1 : 0;
        std::memcpy(data, m_data.constData() + pos(), size_t(count));
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
};

} // namespace

QCoro::Task<HttpExchange> sendHttp(QByteArray verb, QNetworkRequest request, QByteArray body,
                                   std::chrono::milliseconds timeout, qint64 maximumBody, PeerPolicy policy,
                                   std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancellationError{};
    if (policy == PeerPolicy::loopbackOnly && !isLoopbackUrl(request.url()))
        co_return HttpExchange{HttpExchange::Transport::notLocal, -1, {}};

    // Every Qt object of the exchange hangs off one manager that is released with
    // deleteLater: this coroutine resumes inside the reply's finished() signal, where the
    // reply, its timer and its manager must not be deleted outright. Requests are rare, so
    // a manager per request costs nothing that matters.
    auto* manager = new QNetworkAccessManager;
    const auto release = qScopeGuard([manager] { manager->deleteLater(); });
    if (policy == PeerPolicy::loopbackOnly) {
        manager->setProxy(QNetworkProxy::NoProxy);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    } else {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    // The deadline below is ours; Qt's own transfer time-out stays off so there is one clock.
    request.setTransferTimeout(0);

    QNetworkReply* reply = nullptr;
    if (verb == "GET" && body.isEmpty())
        reply = manager->get(request);
    else if (policy == PeerPolicy::loopbackOnly)
        reply = manager->sendCustomRequest(request, verb, new SingleUseBody(std::move(body), manager));
    else
        reply = manager->sendCustomRequest(request, verb, body);
    auto* state = new ExchangeState(manager);

    auto* deadline = new QTimer(manager);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(deadline, &QTimer::timeout, state, [state, reply] {
        state->deadlinePassed = true;
        reply->abort();
    });
    deadline->start(timeout);

    // The body is held in the reply's buffer until the end; past the limit the transfer stops
    // there. The buffer's own bound keeps Qt from reading far ahead of these checks.
    reply->setReadBufferSize(maximumBody + 1);
    const auto refuseIfTooLarge = [state, reply, maximumBody] {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (state->tooLarge
            || (reply->bytesAvailable() <= maximumBody && (!announced.isValid() || announced.toLongLong() <= maximumBody)))
            return;
        state->tooLarge = true;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, state, refuseIfTooLarge);
    QObject::connect(reply, &QNetworkReply::readyRead, state, refuseIfTooLarge);

    // A stop may be requested from any thread; the abort itself has to run on this one.
    // The queued call is bound to `state`, so it is dropped once the exchange is released.
    std::stop_callback onStop{stop, [state, reply] {
                                  QMetaObject::invokeMethod(
                                      state,
                                      [state, reply] {
                                          state->cancelled = true;
                                          reply->abort();
                                      },
                                      Qt::QueuedConnection);
                              }};

    if (!reply->isFinished())
        co_await reply;
    deadline->stop();

    if (state->cancelled || stop.stop_requested())
        throw CancellationError{};

    HttpExchange result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    if (state->tooLarge || reply->bytesAvailable() > maximumBody) {
        result.transport = HttpExchange::Transport::tooLarge;
    } else if (state->deadlinePassed || error == QNetworkReply::TimeoutError) {
        result.transport = HttpExchange::Transport::timedOut;
    } else if (isTransportError(error) || (error == QNetworkReply::ContentReSendError && !status.isValid())) {
        // A refused resend without an answer: the connection closed before the server said anything.
        result.transport = HttpExchange::Transport::failed;
    } else {
        result.transport = HttpExchange::Transport::completed;
        result.status = status.isValid() ? status.toInt() : -1;
        result.body = reply->readAll();
    }
    co_return result;
}

} // namespace kavrin::detail
