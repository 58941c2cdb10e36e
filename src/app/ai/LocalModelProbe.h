#pragma once
// Whether the local model server runs, which models it holds and which one the suggestion
// features use: what the setup sheet shows. Probes when asked ("Re-check"); the result of an
// older probe that returns after a newer one started is dropped. The researcher's pick of a
// model is kept in the application's settings, so every window and the next start use it.

#include <kavrin/ai/OllamaClient.h>

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QSettings;

namespace kavrin {

class LocalModelProbe : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Read-only for QML, like every exposed server address; setBaseUrl() is for tests.
    Q_PROPERTY(QUrl baseUrl READ baseUrl NOTIFY baseUrlChanged)
    Q_PROPERTY(bool isProbing READ isProbing NOTIFY changed)
    Q_PROPERTY(bool hasEnvironment READ hasEnvironment NOTIFY changed)
    Q_PROPERTY(QString preferredModel READ preferredModel NOTIFY changed) // empty: none
    Q_PROPERTY(QStringList installedModels READ installedModels NOTIFY changed)
    // The researcher's pick; empty: none made, the usual order decides.
    Q_PROPERTY(QString chosenModel READ chosenModel WRITE setChosenModel NOTIFY changed)
    Q_PROPERTY(QString pullCommand READ pullCommand CONSTANT)

public:
    explicit LocalModelProbe(QObject* parent = nullptr);

    QUrl baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QUrl& url);
    bool isProbing() const { return m_probing; }
    bool hasEnvironment() const { return m_environment.has_value(); }
    const std::optional<OllamaEnvironment>& environment() const { return m_environment; }
    QString preferredModel() const;
    // The model a request names: the preferred one, or the default when none is installed.
    QString suggestionModel() const;
    QStringList installedModels() const;
    QString chosenModel() const;
    void setChosenModel(const QString& model);
    // Keeps the pick in the INI file at `path` instead of the user's settings (tests).
    void setSettingsPath(const QString& path);
    static QString pullCommand() { return QStringLiteral("ollama pull qwen2.5:1.5b"); }

    Q_INVOKABLE void probe();

signals:
    void baseUrlChanged();
    void changed();

private:
    std::unique_ptr<QSettings> settings() const;

    QUrl m_baseUrl;
    QString m_settingsPath; // empty: the user's settings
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
