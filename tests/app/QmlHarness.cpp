/*
 * Records every message whose type compares at or above QtWarningMsg into one static list for as
 * long as a harness exists, then passes it on to the handler that was installed before. Item
 * lookup walks the item tree depth-first from above the content item, so popups in the overlay are
 * found too. It returns only items whose whole ancestor chain is visible. A click first runs the
 * event loop until its target is alive, shown, sized and polished. create builds a QML snippet in
 * the window's own engine and gives it a place in the window before its creation completes.
 */
#include "QmlHarness.h"

#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

namespace kavrin::test {

namespace {

// The handler that was current when the harness was built. Each message is passed to it when it is
// non-null, and the destructor puts it back.
QtMessageHandler previousHandler = nullptr;

// Each message whose type is QtWarningMsg or higher in the enum is recorded, except the offscreen
// notice. Every message is then forwarded, whether or not it was recorded.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The offscreen platform's own notice is not about our QML.
    if (type >= QtWarningMsg && !message.contains(QLatin1String("does not support propagateSizeHints")))
        QmlHarness::warnings().append(message);
    // Chaining keeps the output the handler before this one would have produced.
    if (previousHandler)
        previousHandler(type, context, message);
}

// An item counts as shown only if it and each ancestor up to the top are visible. An item with no
// parent is judged by its own flag.
bool isShown(QQuickItem* item)
{
    for (QQuickItem* i = item; i; i = i->parentItem()) {
        if (!i->isVisible())
            return false;
    }
    return true;
}

// Pre-order, depth-first search in child order, so the first shown match wins and later duplicates
// are never returned. A hidden item with the name is skipped, but its children are still searched.
QQuickItem* findIn(QQuickItem* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name && isShown(root))
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findIn(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

// A function-local static exists before the first message arrives and is shared by every harness.
// Tests read it, and filter it with removeIf, directly.
QStringList& QmlHarness::warnings()
{
    static QStringList list;
    return list;
}

// The window member is built before this body runs, so messages raised while AppWindow is
// constructed are not collected.
QmlHarness::QmlHarness(AppState* state, AppCommands* commands) : m_window(state, commands)
{
    previousHandler = qInstallMessageHandler(collect);
}

// Puts back the single handler saved in previousHandler.
QmlHarness::~QmlHarness() { qInstallMessageHandler(previousHandler); }

// Fails when AppWindow cannot load or when its root is not a QQuickWindow.
bool QmlHarness::load()
{
    if (!m_window.load())
        return false;
    QQuickWindow* w = window();
    // The offscreen screen is 800 points wide and drops input beyond it: use the
    // smallest window the project view allows.
    if (w)
        w->resize(940, 620);
    // Also fails if the window never becomes exposed.
    return w && QTest::qWaitForWindowExposed(w);
}

// Null when the loaded root object is not a QQuickWindow.
QQuickWindow* QmlHarness::window() const { return qobject_cast<QQuickWindow*>(m_window.window()); }

QQuickItem* QmlHarness::item(const QString& objectName) const
{
    QQuickWindow* w = window();
    // Without a window there is nothing to search.
    if (!w)
        return nullptr;
    // Popups (alerts, menus) live in the overlay, which is also below the content item's parent.
    return findIn(w->contentItem()->parentItem() ? w->contentItem()->parentItem() : w->contentItem(), objectName);
}

// Unlike item, this search uses findChild on the window object, so visibility does not matter and
// non-visual objects such as view models are found too.
QObject* QmlHarness::object(const QString& objectName) const
{
    QObject* w = m_window.window();
    return w ? w->findChild<QObject*>(objectName) : nullptr;
}

// Each check fails the current test function and returns, so no click is sent after a failed
// check.
void QmlHarness::click(QQuickItem* item, Qt::MouseButton button)
{
    QVERIFY2(item, "no item to click");
    // Click where a user would see the item: shown, and placed by the window's layout pass.
    // Waiting runs the event loop, where a view may replace its delegates: fail, don't crash.
    const QPointer<QQuickItem> guard(item);
    const QString name = item->objectName();
    // Retries until the item is alive, shown and has a nonzero width and height. On timeout the
    // item's name is the failure message.
    QTRY_VERIFY2(guard && isShown(item) && item->width() > 0 && item->height() > 0, qPrintable(name));
    // Waiting for pending polish lets mapToScene below use the final layout.
    QVERIFY(QQuickTest::qWaitForPolish(window()));
    QVERIFY2(guard, qPrintable(name + QStringLiteral(" was deleted before the click")));
    // The centre is taken in the item's own coordinates and then mapped into the scene, so a
    // 100×40 item gives (50, 20) before mapping.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    if (qEnvironmentVariableIsSet("KAVRIN_DEBUG_CLICKS"))
        qInfo() << "click" << item->objectName() << centre << window()->size();
    QTest::mouseClick(window(), button, Qt::NoModifier, centre.toPoint());
}

// Returns null when there is no window, or when the QML fails or its root is not an item.
QQuickItem* QmlHarness::create(const QByteArray& qml)
{
    QQuickWindow* w = window();
    if (!w)
        return nullptr;
    // The URL given to setData is the base from which relative references in the snippet resolve.
    QQmlComponent component(&m_window.engine());
    component.setData(qml, QUrl(QStringLiteral("qrc:/kavrin-test/Component.qml")));
    // beginCreate holds back completion so the item can be placed first. completeCreate then runs
    // completion with the item already in the window, where anchors.fill: parent can resolve.
    QObject* object = component.beginCreate(m_window.engine().rootContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        qWarning("%s", qPrintable(component.errorString()));
        delete object;
        return nullptr;
    }
    // setParent makes the content item the QObject owner, so the window deletes the item.
    // setParentItem puts it in the visual tree.
    item->setParent(w->contentItem());
    item->setParentItem(w->contentItem());
    component.completeCreate();
    return item;
}

// False when there is no window or when the image cannot be written to path.
bool QmlHarness::grab(const QString& path) const
{
    QQuickWindow* w = window();
    return w && w->grabWindow().save(path);
}

// Only each item's own visible flag is checked, so the walk stops at the first hidden item and
// nothing below it is reported. Texts come in pre-order.
QStringList visibleTexts(QQuickItem* root)
{
    QStringList texts;
    if (!root || !root->isVisible())
        return texts;
    if (root->inherits("QQuickText"))
        texts.append(root->property("text").toString());
    for (QQuickItem* child : root->childItems())
        texts.append(visibleTexts(child));
    return texts;
}

} // namespace kavrin::test
