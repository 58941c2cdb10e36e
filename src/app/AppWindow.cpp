#include "AppWindow.h"

#include "AppCommands.h"
#include "AppState.h"
#include "IconProvider.h"
#include "KavrinColor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickStyle>

#include <QtQml/qqmlextensionplugin.h>
#include <utility>

Q_IMPORT_QML_PLUGIN(KavrinQmlPlugin)

namespace kavrin {

namespace {

// The answer to every request for something outside this computer: an error, at once.
class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly);
        setError(ContentAccessDenied, QStringLiteral("%1 was not loaded: Kavrin's screens use nothing from the network.")
                                          .arg(request.url().toDisplayString()));
        // Ends once the caller has connected to the reply, as a network reply would.
        QMetaObject::invokeMethod(
            this,
            [this] {
                setFinished(true);
                emit errorOccurred(error());
                emit finished();
            },
            Qt::QueuedConnection);
    }
    void abort() override {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

// The screens show icons and files of this computer only. Markup that names an image on the
// web, in a file name shown by the toolkit's own file dialogs or in any text a future screen
// forgets to show as plain text, must not make the program call out.
class LocalOnlyAccessManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* outgoingData) override
    {
        const QString scheme = request.url().scheme().toLower();
        if (scheme == QLatin1String("file") || scheme == QLatin1String("qrc") || scheme == QLatin1String("data"))
            return QNetworkAccessManager::createRequest(operation, request, outgoingData);
        return new RefusedReply(operation, request, this);
    }
};

class LocalOnlyAccessFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override { return new LocalOnlyAccessManager(parent); }
};

} // namespace

AppWindow::AppWindow(AppState* state, AppCommands* commands)
    : m_state(state), m_ownCommands(commands ? nullptr : std::make_unique<AppCommands>()),
      m_commands(commands ? commands : m_ownCommands.get())
{
}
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

QString AppWindow::platformThemeFor(const QString& userChoice, const QString& desktop, const QStringList& dataDirs)
{
    if (!userChoice.isEmpty() || desktop.isEmpty())
        return {};
    // The desktops for which Qt itself picks its GTK theme, with the desktop's own panels. (On
    // KDE a Qt 6 program has the desktop's panels only through the portal, whose theme keeps
    // the desktop's own theme for everything else.)
    static const QStringList ownPanels{QStringLiteral("GNOME"), QStringLiteral("X-CINNAMON"), QStringLiteral("UNITY"),
                                       QStringLiteral("MATE"),  QStringLiteral("XFCE"),       QStringLiteral("LXDE")};
    for (const QString& name : desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (ownPanels.contains(name.trimmed().toUpper()))
            return {};
    }
    // Without the portal service and a back end that offers file panels, asking the portal
    // would show no panel at all; Qt then draws its own, which is the better outcome.
    bool service = false;
    bool fileChooser = false;
    for (const QString& dir : dataDirs) {
        if (dir.isEmpty())
            continue;
        service = service
                  || QFileInfo::exists(dir + QStringLiteral("/dbus-1/services/org.freedesktop.portal.Desktop.service"));
        const QDir portals(dir + QStringLiteral("/xdg-desktop-portal/portals"));
        for (const QString& file : portals.entryList({QStringLiteral("*.portal")}, QDir::Files)) {
            // A key file: "Interfaces=org.freedesktop.impl.portal.FileChooser;…" on a line of its own.
            QFile portal(portals.filePath(file));
            if (!portal.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            while (!portal.atEnd()) {
                const QString line = QString::fromUtf8(portal.readLine()).trimmed();
                if (line.startsWith(QLatin1String("Interfaces="))
                    && line.split(QLatin1Char('='))
                           .value(1)
                           .split(QLatin1Char(';'))
                           .contains(QLatin1String("org.freedesktop.impl.portal.FileChooser")))
                    fileChooser = true;
            }
        }
    }
    return service && fileChooser ? QStringLiteral("xdgdesktopportal") : QString();
}

void AppWindow::choosePlatformTheme()
{
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    const QString theme = platformThemeFor(qEnvironmentVariable("QT_QPA_PLATFORMTHEME"),
                                           qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                           dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts));
    if (!theme.isEmpty())
        qputenv("QT_QPA_PLATFORMTHEME", theme.toUtf8());
}

void AppWindow::setupEngine(QQmlEngine& engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("icon"), new IconProvider);
    // Stateless, so one serves every engine (the engine does not own its factory).
    static LocalOnlyAccessFactory localOnly;
    engine.setNetworkAccessManagerFactory(&localOnly);
}

bool AppWindow::load()
{
    prepareApplication();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    setupEngine(*m_engine);
    m_engine->setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(m_state)},
                                    {QStringLiteral("commands"), QVariant::fromValue(m_commands)}});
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
