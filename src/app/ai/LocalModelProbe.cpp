/*
 * Implements the local-model probe and the QML clipboard helper. probe() asks the server at the
 * base URL for its environment asynchronously and stores the answer. The model getters combine
 * that stored environment with the researcher's pick, which is read from and written to settings
 * on each call rather than cached.
 */
#include "LocalModelProbe.h"

#include <kavrin/ai/OllamaCodeSuggestionProvider.h>
#include <kavrin/ai/OllamaServerAddress.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSettings>

namespace kavrin {

namespace {

const QString chosenModelKey = QStringLiteral("localAI/suggestionModel");

} // namespace

// The probe starts at the current server address, and setBaseUrl affects only later probes.
LocalModelProbe::LocalModelProbe(QObject* parent) : QObject(parent), m_baseUrl(OllamaServerAddress::current().baseUrl) {}

void LocalModelProbe::setBaseUrl(const QUrl& url)
{
    if (m_baseUrl == url)
        return;
    m_baseUrl = url;
    emit baseUrlChanged();
}

QString LocalModelProbe::preferredModel() const
{
    return m_environment ? m_environment->preferredSuggestionModel(chosenModel()).value_or(QString()) : QString();
}

QString LocalModelProbe::suggestionModel() const { return kavrin::suggestionModel(m_environment, chosenModel()); }

QStringList LocalModelProbe::installedModels() const
{
    return m_environment ? QStringList(m_environment->installedModels) : QStringList();
}

std::unique_ptr<QSettings> LocalModelProbe::settings() const
{
    // A fresh QSettings is made on each call, so a path set later takes effect at once.
    return m_settingsPath.isEmpty() ? std::make_unique<QSettings>()
                                    : std::make_unique<QSettings>(m_settingsPath, QSettings::IniFormat);
}

QString LocalModelProbe::chosenModel() const { return settings()->value(chosenModelKey).toString(); }

void LocalModelProbe::setChosenModel(const QString& model)
{
    if (model == chosenModel())
        return;
    const auto stored = settings();
    // An empty pick removes the key instead of storing an empty string, so chosenModel reads back
    // empty either way.
    if (model.isEmpty())
        stored->remove(chosenModelKey);
    else
        stored->setValue(chosenModelKey, model);
    emit changed();
}

void LocalModelProbe::setSettingsPath(const QString& path)
{
    m_settingsPath = path;
    emit changed();
}

void LocalModelProbe::probe()
{
    // Each probe raises the generation, so with probes 1 and 2 in flight a late answer to 1 is
    // discarded. m_probing stays true until the newest probe answers.
    const int generation = ++m_generation;
    m_probing = true;
    emit changed();
    QCoro::connect(OllamaCodeSuggestionProvider::probeEnvironment(m_baseUrl), this,
                   [this, generation](std::optional<OllamaEnvironment> environment) {
                       if (generation != m_generation)
                           return;
                       // A nullopt answer clears any earlier environment, so hasEnvironment
                       // becomes false.
                       m_environment = std::move(environment);
                       m_probing = false;
                       emit changed();
                   });
}

void Clipboard::setText(const QString& text)
{
    // Without a clipboard, setText does nothing and text() returns an empty string.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QString Clipboard::text()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

} // namespace kavrin
