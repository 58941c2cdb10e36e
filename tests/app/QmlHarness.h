#pragma once
// Runs the real QML window headless for tests: every QML warning is collected so a test
// can fail on it, and items are found by objectName and clicked like a user would.

#include <AppState.h>
#include <AppWindow.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>

namespace kavrin::test {

class QmlHarness {
public:
    explicit QmlHarness(AppState* state, AppCommands* commands = nullptr);
    ~QmlHarness();

    bool load();
    QQuickWindow* window() const;
    // The first visible item (or any object) with that objectName below the window.
    QQuickItem* item(const QString& objectName) const;
    QObject* object(const QString& objectName) const;
    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton);
    void click(const QString& objectName) { click(item(objectName)); }
    // A piece of QML made in the window's engine and placed over the window's content, for
    // checking one component on its own. Null (with the errors as a warning) if it fails.
    QQuickItem* create(const QByteArray& qml);
    // Grabs the window to a PNG (for the screenshot script).
    bool grab(const QString& path) const;

    static QStringList& warnings();

private:
    AppWindow m_window;
};

// The texts of every visible Text item below `root` (to check what a screen shows).
QStringList visibleTexts(QQuickItem* root);

} // namespace kavrin::test
