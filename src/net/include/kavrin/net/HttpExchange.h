#pragma once
// One HTTP request with a hard deadline, awaited without blocking the calling thread.
// Shared by the local model client and the update checker (namespace detail: for this
// program's own clients, not a general HTTP API).

#include <QByteArray>
#include <QNetworkRequest>

#include <QCoroTask>

#include <chrono>
#include <stop_token>

namespace kavrin::detail {

struct HttpExchange {
    enum class Transport {
        completed, // a response arrived in full (any status)
        timedOut,  // the deadline passed first
        tooLarge,  // the body passed the size limit; the transfer was abandoned there
        failed,    // connection refused, reset, host lookup failed, TLS, ...
        notLocal,  // loopbackOnly and the address is not this computer's loopback: nothing was sent
    };
    Transport transport = Transport::failed;
    int status = -1; // the HTTP status, -1 when there is none
    QByteArray body; // only when completed
};

enum class PeerPolicy {
    // The researcher's own model server: an http or https address on this computer's loopback
    // interface ("localhost", 127.0.0.0/8, ::1), checked before any lookup or connection; no
    // proxy, no redirects, and a body sent once, so a request that carries transcript text can
    // only ever reach the address it was sent to, and only once.
    loopbackOnly,
    // The public update site: the user's proxy settings, redirects that keep HTTPS.
    publicSite,
};

// Sends `request` with `verb` ("GET"/"POST") and `body`. Completes after at most
// `timeout`. An answer whose body is announced or grows beyond `maximumBody` bytes is
// abandoned as soon as that shows (tooLarge), so a peer cannot fill the memory. A stop
// requested through `stop` aborts the request and throws kavrin::CancellationError.
QCoro::Task<HttpExchange> sendHttp(QByteArray verb, QNetworkRequest request, QByteArray body,
                                   std::chrono::milliseconds timeout, qint64 maximumBody, PeerPolicy policy,
                                   std::stop_token stop = {});

} // namespace kavrin::detail
