#pragma once
// Where the desktop has no file panel of its own, Qt draws one. Placed in a QtQuick.Dialogs
// file or folder panel, this mends two faults of the drawn one: its path bar stays white
// whatever the palette (the rest follows the window's palette), and a save panel forgets the
// proposed file name whenever the user enters or selects a folder (the name field empties, or
// takes the folder's name), and Return in its name field does nothing; with `keepsName` the
// field keeps the proposed name, or the one typed last, and Return saves. It also gives the
// drawn panel the keys as it opens: the name field, its name selected up to the extension, in a
// save panel; the file list in others. `drawn` says whether the panel shown last was the drawn
// one (which, unlike the desktop's, does not ask before replacing a file). The desktop's own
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
    Q_PROPERTY(bool drawn READ drawn NOTIFY drawnChanged)

public:
    using QObject::QObject;

    QObject* panel() const { return m_panel; }
    void setPanel(QObject* panel);
    bool keepsName() const { return m_keepsName; }
    void setKeepsName(bool keeps);
    bool drawn() const { return m_wasDrawn; }

signals:
    void panelChanged();
    void drawnChanged();

private slots:
    void panelVisibilityChanged();
    void nameEdited();
    void keepName();
    void acceptFromNameField();

private:
    void attach(int attempts);
    // Connects the signal called `signalName` of `sender`, whatever its arguments, to `slot`.
    void follow(QObject* sender, const char* signalName, const char* slot);
    void setDrawn(bool drawn);
    void focusDrawn();

    QPointer<QObject> m_panel;
    bool m_keepsName = false;
    bool m_wasDrawn = false;
    QPointer<QObject> m_drawn;     // the panel Qt draws, once found
    QPointer<QObject> m_nameField; // its name field
    QString m_name;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace kavrin
