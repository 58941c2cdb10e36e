/*
 * Turns the OLLAMA_HOST text into the base URL this program connects to, keeping it only when its
 * host is this computer. fromOllamaHost() strips quotes, then splits off the scheme and path. It
 * separates host and port with splitHostAndPort(), maps the host through loopbackHostFor() and
 * checks the port with portNumber(). A refused value yields the default address plus a note from
 * setAside(). fromEnvironment() logs that note, and current() keeps the result for the run.
 */
#include <kavrin/ai/OllamaServerAddress.h>

#include "AiLog.h"

#include <QHostAddress>

#include <optional>

namespace kavrin {

namespace {

constexpr int kOllamaPort = 11434;

struct HostAndPort {
    QString host;
    QString port; // empty when the text names none
    bool hasPort = false;
};

// Go's net.SplitHostPort, which Ollama uses, followed by its fallback for a text without a
// port: a bare address (brackets allowed) or a name stands for itself, nothing for 127.0.0.1.
HostAndPort splitHostAndPort(const QString& text)
{
    // "[::1]:11500" gives ("::1", "11500") and ":11500" gives an empty host with that port. "::1"
    // has several colons and no bracket, so it falls through to the bare-address case.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close > 0 && close + 1 < text.size() && text.at(close + 1) == QLatin1Char(':'))
            return {text.mid(1, close - 1), text.mid(close + 2), true};
    } else if (text.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        return {text.left(colon), text.mid(colon + 1), true};
    }
    QString bare = text;
    while (bare.startsWith(QLatin1Char('[')))
        bare.remove(0, 1);
    while (bare.endsWith(QLatin1Char(']')))
        bare.chop(1);
    QHostAddress address;
    if (address.setAddress(bare))
        return {address.toString(), {}, false};
    return {text.isEmpty() ? QStringLiteral("127.0.0.1") : text, {}, false};
}

// The host a client connects to for what the server was told to listen on, or a null text when
// that is not this computer. An address is connected to in its normalised form, never as typed.
QString loopbackHostFor(const QString& host)
{
    if (host.isEmpty())
        return QStringLiteral("localhost"); // ":11500": every interface of this computer
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("localhost");
    QHostAddress address;
    // A name other than localhost fails setAddress, so no name is looked up. An address with a
    // scope id, such as "fe80::1%eth0", is refused as well.
    if (!address.setAddress(host) || !address.scopeId().isEmpty())
        return {};
    if (address == QHostAddress(QHostAddress::AnyIPv4))
        return QStringLiteral("127.0.0.1");
    if (address == QHostAddress(QHostAddress::AnyIPv6))
        return QStringLiteral("::1");
    if (address.isLoopback())
        return address.toString();
    return {};
}

std::optional<int> portNumber(const QString& text)
{
    // The length is checked before toInt. Five digits still allow 99999, which the range check
    // refuses; "08080" passes as 8080.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt; // 0 lets a server pick a port; a client cannot connect to it
    return port;
}

OllamaServerAddress setAside(const QString& value, const QString& reason)
{
    return {defaultOllamaBaseUrl(), QStringLiteral("OLLAMA_HOST=%1 %2; using localhost:11434 instead.").arg(value, reason)};
}

} // namespace

QUrl defaultOllamaBaseUrl() { return QUrl(QStringLiteral("http://localhost:11434")); }

QString ollamaHostAndPort(const QUrl& baseUrl)
{
    QString host = baseUrl.host();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const int port = baseUrl.port(baseUrl.scheme() == QLatin1String("https") ? 443 : 80);
    return host + QLatin1Char(':') + QString::number(port);
}

OllamaServerAddress OllamaServerAddress::fromOllamaHost(const QString& value)
{
    // Ollama trims spaces and quotes around the value.
    QString text = value.trimmed();
    while (!text.isEmpty() && (text.front() == QLatin1Char('"') || text.front() == QLatin1Char('\'')))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == QLatin1Char('"') || text.back() == QLatin1Char('\'')))
        text.chop(1);
    text = text.trimmed();
    if (text.isEmpty())
        return {defaultOllamaBaseUrl(), {}};

    QString scheme = QStringLiteral("http");
    int defaultPort = kOllamaPort;
    QString rest = text;
    if (const qsizetype separator = text.indexOf(QLatin1String("://")); separator >= 0) {
        scheme = text.left(separator).toLower();
        rest = text.mid(separator + 3);
        if (scheme == QLatin1String("http"))
            defaultPort = 80;
        else if (scheme == QLatin1String("https"))
            defaultPort = 443;
        else
            return setAside(text, QStringLiteral("names the scheme \"%1\", not http or https").arg(scheme));
    }

    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString hostPort = slash >= 0 ? rest.left(slash) : rest;
    QString path = slash >= 0 ? rest.mid(slash) : QString();
    // Trailing slashes are dropped because endpoint() adds its own.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);

    const HostAndPort parts = splitHostAndPort(hostPort);
    const QString host = loopbackHostFor(parts.host);
    if (host.isNull())
        return setAside(text, QStringLiteral("names an address outside this computer, where transcripts never go"));

    QString note;
    int port = defaultPort;
    if (parts.hasPort) {
        if (const std::optional<int> given = portNumber(parts.port))
            port = *given;
        else
            note = QStringLiteral("OLLAMA_HOST=%1 has no valid port; using port %2 as Ollama does.").arg(text).arg(defaultPort);
    }

    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    url.setPath(path);
    return {url, note};
}

OllamaServerAddress OllamaServerAddress::fromEnvironment()
{
    OllamaServerAddress address = fromOllamaHost(qEnvironmentVariable("OLLAMA_HOST"));
    if (!address.note.isEmpty())
        qCWarning(lcAi).noquote() << address.note;
    return address;
}

const OllamaServerAddress& OllamaServerAddress::current()
{
    // A function-local static is initialized once, even with concurrent first callers. So
    // OLLAMA_HOST is read and its note logged once, and later changes to the variable are not
    // seen.
    static const OllamaServerAddress address = fromEnvironment();
    return address;
}

} // namespace kavrin
