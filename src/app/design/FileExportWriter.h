#pragma once
// The one save routine of the exports: the QML side shows the save panel (FileExport.qml),
// this side names and writes the chosen file atomically.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

class FileExportWriter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // Writes through a temporary file that replaces the target only when complete.
    // Returns the error's description, or nothing on success.
    static std::optional<QString> writeData(const QString& path, const QByteArray& data);
    // UTF-8 without a byte-order mark.
    static std::optional<QString> writeText(const QString& path, const QString& text);

    // The name the save panel proposes: the suggested name, a full stop and the extension.
    Q_INVOKABLE static QString proposedFileName(const QString& suggestedName, const QString& fileExtension);
    // The name filter for the extension ("Markdown (*.md)"); every extension is allowed a filter.
    Q_INVOKABLE static QStringList nameFilters(const QString& fileExtension);
    // The chosen path with the extension added when the name typed lacks it ("Notes" and
    // "Notes.v2" become "Notes.md" and "Notes.v2.md"; "Notes.MD" stays).
    static QString pathWithExtension(const QString& path, const QString& fileExtension);
    Q_INVOKABLE static QUrl urlWithExtension(const QUrl& url, const QString& fileExtension);
    // Where a save panel starts: the user's documents folder, else the home folder.
    Q_INVOKABLE static QUrl defaultFolder();
    // The file a save panel proposes in `folder`.
    Q_INVOKABLE static QUrl proposedFile(const QUrl& folder, const QString& suggestedName, const QString& fileExtension);

    // Whether a file (not a folder) is at the local `url`.
    Q_INVOKABLE static bool isExistingFile(const QUrl& url);
    // The file's name, and the name of the folder it is in, as a question about it shows them.
    Q_INVOKABLE static QString fileNameOf(const QUrl& url);
    Q_INVOKABLE static QString folderNameOf(const QUrl& url);

    // For QML: an empty text means success.
    Q_INVOKABLE static QString saveTextTo(const QUrl& url, const QString& text);
    Q_INVOKABLE static QString saveDataTo(const QUrl& url, const QByteArray& data);
};

} // namespace kavrin
