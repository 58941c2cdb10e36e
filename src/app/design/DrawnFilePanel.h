#pragma once
// Where the desktop has no file panel of its own, Qt draws one. Placed in a QtQuick.Dialogs
// file or folder panel, this mends two faults of the drawn one: its path bar stays white
// whatever the palette (the rest follows the window's palette), and a save panel forgets the
// proposed file name whenever the user enters or selects a folder (the name field empties, or
// takes the folder's name), and Return in its name field does nothing; with `keepsName` the
// field keeps the proposed name, or the one typed last, and Return saves. The desktop's own
// panels are left alone.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace kavrin {

class DrawnFilePanel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The panel (a FileDialog or FolderDialog of QtQuick.Dialogs).
    Q_PROPERTY(QObject* panel READ panel WRITE setPanel NOTIFY panelChanged)
    Q_PROPERTY(bool keepsName READ keepsName WRITE setKeepsName NOTIFY panelChanged)

public:
    using QObject::QObject;

    QObject* panel() const { return m_panel; }
    void setPanel(QObject* panel);
    bool keepsName() const { return m_keepsName; }
    void setKeepsName(bool keeps);

signals:
    void panelChanged();

private slots:
    void panelVisibilityChanged();
    void nameEdited();
    void keepName();
    void acceptFromNameField();

private:
    void attach(int attempts);
    // Connects the signal called `signalName` of `sender`, whatever its arguments, to `slot`.
    void follow(QObject* sender, const char* signalName, const char* slot);

    QPointer<QObject> m_panel;
    bool m_keepsName = false;
    QPointer<QObject> m_drawn;     // the panel Qt draws, once found
    QPointer<QObject> m_nameField; // its name field
    QString m_name;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace kavrin
