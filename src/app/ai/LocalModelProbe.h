#pragma once
// Whether the local model server runs and which model the suggestion features would use:
// what the setup sheet shows. Probes when asked ("Re-check"); the result of an older probe
// that returns after a newer one started is dropped.

#include <kavrin/ai/OllamaClient.h>

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

class LocalModelProbe : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Read-only for QML, like every exposed server address; setBaseUrl() is for tests.
    Q_PROPERTY(QUrl baseUrl READ baseUrl NOTIFY baseUrlChanged)
    Q_PROPERTY(bool isProbing READ isProbing NOTIFY changed)
    Q_PROPERTY(bool hasEnvironment READ hasEnvironment NOTIFY changed)
    Q_PROPERTY(QString preferredModel READ preferredModel NOTIFY changed) // empty: none
    Q_PROPERTY(QString pullCommand READ pullCommand CONSTANT)

public:
    explicit LocalModelProbe(QObject* parent = nullptr);

    QUrl baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QUrl& url);
    bool isProbing() const { return m_probing; }
    bool hasEnvironment() const { return m_environment.has_value(); }
    const std::optional<OllamaEnvironment>& environment() const { return m_environment; }
    QString preferredModel() const;
    static QString pullCommand() { return QStringLiteral("ollama pull qwen2.5:1.5b"); }

    Q_INVOKABLE void probe();

signals:
    void baseUrlChanged();
    void changed();

private:
    QUrl m_baseUrl;
    std::optional<OllamaEnvironment> m_environment;
    bool m_probing = false;
    int m_generation = 0;
};

// The general clipboard, for "Copy" buttons.
class Clipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // Replaces the clipboard's content with `text` as plain text.
    Q_INVOKABLE static void setText(const QString& text);
    Q_INVOKABLE static QString text();
};

} // namespace kavrin
