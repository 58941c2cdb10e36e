#pragma once
// Sets up the QML engine the way the application and its tests both need it: the Kavrin
// module, the icon provider, the control style and fonts, and the main window over AppState.

#include <QQmlApplicationEngine>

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
    static void setupEngine(QQmlEngine& engine);

private:
    AppState* m_state;
    std::unique_ptr<AppCommands> m_ownCommands;
    AppCommands* m_commands;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

} // namespace kavrin
