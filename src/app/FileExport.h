#pragma once
// The one save routine of the exports: the QML side shows the save panel (FileExport.qml),
// this side writes the chosen file atomically.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

class FileExport : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(FileExportWriter)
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
    // For QML: an empty text means success.
    Q_INVOKABLE static QString saveTextTo(const QUrl& url, const QString& text);
};

} // namespace kavrin
