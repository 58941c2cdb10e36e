#include "DrawnFilePanel.h"

#include <QColor>
#include <QFileInfo>
#include <QMetaProperty>
#include <QQuickItem>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace kavrin {

namespace {

// The drawn panel showing for `panel`: Qt makes it a child of the panel's window, of a class
// derived from QQuickFileDialogImpl or QQuickFolderDialogImpl, with the same title.
QObject* drawnPanelOf(QObject* panel)
{
    auto* window = panel->property("parentWindow").value<QWindow*>();
    if (!window)
        return nullptr;
    const QString title = panel->property("title").toString();
    for (QObject* candidate : window->findChildren<QObject*>()) {
        const bool drawn = candidate->inherits("QQuickFileDialogImpl") || candidate->inherits("QQuickFolderDialogImpl");
        if (drawn && candidate->property("visible").toBool() && candidate->property("title").toString() == title)
            return candidate;
    }
    return nullptr;
}

} // namespace

void DrawnFilePanel::setPanel(QObject* panel)
{
    if (panel == m_panel)
        return;
    if (m_panel)
        disconnect(m_panel, nullptr, this, nullptr);
    m_panel = panel;
    if (m_panel)
        connect(m_panel, SIGNAL(visibleChanged()), this, SLOT(panelVisibilityChanged()));
    emit panelChanged();
}

void DrawnFilePanel::setKeepsName(bool keeps)
{
    if (keeps == m_keepsName)
        return;
    m_keepsName = keeps;
    emit panelChanged();
}

void DrawnFilePanel::setDrawn(bool drawn)
{
    if (drawn == m_wasDrawn)
        return;
    m_wasDrawn = drawn;
    emit drawnChanged();
}

void DrawnFilePanel::follow(QObject* sender, const char* signalName, const char* slot)
{
    const QMetaObject* meta = sender->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod signal = meta->method(i);
        if (signal.methodType() == QMetaMethod::Signal && signal.name() == signalName) {
            const QMetaMethod receiver = metaObject()->method(metaObject()->indexOfSlot(slot));
            m_connections.append(connect(sender, signal, this, receiver));
            return;
        }
    }
}

void DrawnFilePanel::panelVisibilityChanged()
{
    for (const QMetaObject::Connection& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_drawn = nullptr;
    m_nameField = nullptr;
    if (!m_panel || !m_panel->property("visible").toBool())
        return;
    setDrawn(false);
    // The proposal the panel opens with.
    m_name = m_panel->property("selectedFile").toUrl().fileName();
    attach(3);
}

void DrawnFilePanel::attach(int attempts)
{
    if (!m_panel || !m_panel->property("visible").toBool())
        return;
    QObject* drawn = drawnPanelOf(m_panel);
    if (!drawn) {
        // A native panel never turns up; a drawn one may show a moment after its panel.
        if (attempts > 1)
            QTimer::singleShot(0, this, [this, attempts] { attach(attempts - 1); });
        return;
    }
    m_drawn = drawn;
    setDrawn(true);
    // Once it has opened, as opening gives the keys to the panel as a whole.
    if (drawn->property("opened").toBool())
        focusDrawn();
    else
        follow(drawn, "opened", "focusDrawn()");
    // The path bar's background is a plain white rectangle; without it the header shows through.
    for (QObject* bar : drawn->findChildren<QObject*>()) {
        if (bar->inherits("QQuickFolderBreadcrumbBar")) {
            if (auto* background = bar->property("background").value<QObject*>())
                background->setProperty("color", QColor(Qt::transparent));
        }
    }
    if (!m_keepsName)
        return;
    m_nameField = drawn->findChild<QObject*>(QStringLiteral("fileNameTextField"));
    if (m_nameField) {
        follow(m_nameField, "textEdited", "nameEdited()");
        follow(m_nameField, "accepted", "acceptFromNameField()");
    }
    follow(drawn, "selectedFileChanged", "keepName()");
}

void DrawnFilePanel::focusDrawn()
{
    if (!m_drawn)
        return;
    auto* field = qobject_cast<QQuickItem*>(m_drawn->findChild<QObject*>(QStringLiteral("fileNameTextField")));
    if (field && field->isVisible()) {
        field->forceActiveFocus(Qt::TabFocusReason);
        // The name without its extension, ready to be typed over.
        const QString name = field->property("text").toString();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        QMetaObject::invokeMethod(field, "select", Q_ARG(int, 0), Q_ARG(int, int(dot > 0 ? dot : name.size())));
        return;
    }
    if (auto* list = qobject_cast<QQuickItem*>(m_drawn->findChild<QObject*>(QStringLiteral("fileDialogListView"))))
        list->forceActiveFocus(Qt::TabFocusReason);
}

void DrawnFilePanel::acceptFromNameField()
{
    if (!m_drawn || !m_panel)
        return;
    // The panel's own accept button ("Save"), pressed as a click would.
    const QString label = m_panel->property("acceptLabel").toString();
    for (QObject* button : m_drawn->findChildren<QObject*>()) {
        if (button->inherits("QQuickAbstractButton") && button->property("text").toString() == label
            && button->property("enabled").toBool()) {
            QMetaObject::invokeMethod(button, "clicked");
            return;
        }
    }
}

void DrawnFilePanel::nameEdited()
{
    if (m_nameField)
        m_name = m_nameField->property("text").toString().trimmed();
}

void DrawnFilePanel::keepName()
{
    if (!m_drawn || m_name.isEmpty())
        return;
    // A file the user picked (to replace it) keeps its name; a folder or nothing doesn't.
    const QUrl selected = m_drawn->property("selectedFile").toUrl();
    if (!selected.isEmpty() && !QFileInfo(selected.toLocalFile()).isDir())
        return;
    const QUrl folder = m_drawn->property("currentFolder").toUrl();
    const QUrl kept = QUrl::fromLocalFile(folder.toLocalFile() + QLatin1Char('/') + m_name);
    if (kept != selected)
        m_drawn->setProperty("selectedFile", kept);
}

} // namespace kavrin
