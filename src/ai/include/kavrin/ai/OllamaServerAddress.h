#pragma once
// Where the researcher's Ollama server listens, as this program reaches it. Ollama's own
// convention is the OLLAMA_HOST environment variable; it is followed only while it names this
// computer, because the requests carry transcript text.

#include <kavrin/net/Loopback.h>

#include <QString>
#include <QUrl>

namespace kavrin {

// http://localhost:11434, the Ollama server's default address.
QUrl defaultOllamaBaseUrl();

// "localhost:11434", "127.0.0.1:11500", "[::1]:11434": the host and port of a base URL, as the
// privacy dashboard and the error messages name the server.
QString ollamaHostAndPort(const QUrl& baseUrl);

struct OllamaServerAddress {
    QUrl baseUrl; // http://localhost:11434 unless OLLAMA_HOST names another address on this computer
    QString note; // why OLLAMA_HOST was set aside or changed (for the log); empty otherwise

    QString hostAndPort() const { return ollamaHostAndPort(baseUrl); }

    // Ollama's reading of OLLAMA_HOST ("host", "host:port", "scheme://host:port/path", IPv6 in
    // brackets; no port: 11434, or 80/443 after "http://"/"https://"; an invalid port: the
    // default one), kept only when the host is this computer. "0.0.0.0", "::" and an empty
    // host mean "every interface" to the server; a client reaches that through loopback.
    // An empty `value` (unset) gives the default address.
    static OllamaServerAddress fromOllamaHost(const QString& value);

    // OLLAMA_HOST of this process, read now; the note, if any, goes to the diagnostic log.
    static OllamaServerAddress fromEnvironment();

    // fromEnvironment() read once for the run: the address every screen uses.
    static const OllamaServerAddress& current();

    bool operator==(const OllamaServerAddress&) const = default;
};

} // namespace kavrin
