#include "AppWindow.h"

#include "AppState.h"
#include "IconProvider.h"
#include "KavrinColor.h"

#include <QFont>
#include <QGuiApplication>
#include <QQuickStyle>

#include <QtQml/qqmlextensionplugin.h>
#include <utility>

Q_IMPORT_QML_PLUGIN(KavrinQmlPlugin)

namespace kavrin {

AppWindow::AppWindow(AppState* state) : m_state(state) {}
AppWindow::~AppWindow() = default;

void AppWindow::prepareApplication()
{
    // Our own control looks are drawn over the Basic style, which allows full customisation.
    static bool styled = false;
    if (!std::exchange(styled, true))
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    QFont font(KavrinColor::sansFamily());
    font.setPixelSize(13);
    QGuiApplication::setFont(font);
}

void AppWindow::setupEngine(QQmlEngine& engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("icon"), new IconProvider);
}

bool AppWindow::load()
{
    prepareApplication();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    setupEngine(*m_engine);
    m_engine->setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(m_state)}});
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Kavrin/Main.qml")));
    return !m_engine->rootObjects().isEmpty();
}

QObject* AppWindow::window() const
{
    return m_engine && !m_engine->rootObjects().isEmpty() ? m_engine->rootObjects().constFirst() : nullptr;
}

KavrinColor* AppWindow::palette()
{
    return m_engine ? m_engine->singletonInstance<KavrinColor*>(qmlTypeId("Kavrin", 1, 0, "KavrinColor")) : nullptr;
}

} // namespace kavrin
