#pragma once
// Sets up the QML engine the way the application and its tests both need it: the Kavrin
// module, the icon provider, the control style and fonts, and the main window over AppState.

#include <QQmlApplicationEngine>
#include <QStringList>

#include <memory>
#include <optional>

namespace kavrin {

class AppCommands;
class AppState;
class KavrinColor;

class AppWindow {
public:
    // Without `commands` the window makes its own, checking the maker's site for updates.
    explicit AppWindow(AppState* state, AppCommands* commands = nullptr);
    ~AppWindow();

    // Call once a QGuiApplication exists. Returns false when the window could not be made.
    bool load();
    QQmlApplicationEngine& engine() { return *m_engine; }
    QObject* window() const;
    // The palette singleton of this engine (to force an appearance for screenshots).
    KavrinColor* palette();

    // Style and fonts, before any engine exists.
    static void prepareApplication();
    // The platform theme to ask Qt for, so file panels are the desktop's own wherever it has
    // them: none (Qt's own choice) when the user chose one and on GTK desktops (Qt takes its GTK
    // theme); elsewhere, KDE included, the desktop portal, when one is installed that offers
    // file panels. `dataDirs` are the XDG data folders where D-Bus services and portals are declared.
    static QString platformThemeFor(const QString& userChoice, const QString& desktop, const QStringList& dataDirs);
    // Before the application object exists: sets QT_QPA_PLATFORMTHEME from the above.
    static void choosePlatformTheme();
    static void setupEngine(QQmlEngine& engine);

private:
    AppState* m_state;
    std::unique_ptr<AppCommands> m_ownCommands;
    AppCommands* m_commands;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

} // namespace kavrin
