#include "LocalModelProbe.h"

#include <kavrin/ai/OllamaCodeSuggestionProvider.h>
#include <kavrin/ai/OllamaServerAddress.h>

#include <QClipboard>
#include <QGuiApplication>

namespace kavrin {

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
    return m_environment ? m_environment->preferredSuggestionModel().value_or(QString()) : QString();
}

void LocalModelProbe::probe()
{
    const int generation = ++m_generation;
    m_probing = true;
    emit changed();
    QCoro::connect(OllamaCodeSuggestionProvider::probeEnvironment(m_baseUrl), this,
                   [this, generation](std::optional<OllamaEnvironment> environment) {
                       if (generation != m_generation)
                           return;
                       m_environment = std::move(environment);
                       m_probing = false;
                       emit changed();
                   });
}

void Clipboard::setText(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QString Clipboard::text()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

} // namespace kavrin
