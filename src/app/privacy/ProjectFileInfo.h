#pragma once
// What the privacy dashboard shows about the project bundle on disk, and the hosts the
// program itself may contact.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

class ProjectFileInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString updateSiteHost READ updateSiteHost CONSTANT)
    Q_PROPERTY(QString modelDownloadHosts READ modelDownloadHosts CONSTANT)
    Q_PROPERTY(QString ollamaServer READ ollamaServer CONSTANT)
public:
    using QObject::QObject;

    // The host the update check asks.
    static QString updateSiteHost();
    // The domains the model downloads may reach (with their subdomains), as the downloads
    // themselves are limited to them.
    static QString modelDownloadHosts();
    // Where the local model server is reached this run ("localhost:11434" unless OLLAMA_HOST
    // names another address on this computer).
    static QString ollamaServer();

    // Bytes as megabytes or gigabytes (decimal units, as file managers count them).
    static QString formatSize(qint64 bytes);
    // Total size of the bundle's files; none when the location cannot be read.
    static std::optional<qint64> bundleSize(const QString& path);

    Q_INVOKABLE static QString fileName(const QString& path);
    // The size line's text, empty when there is no size to show.
    Q_INVOKABLE static QString sizeText(const QString& path);
    // Selects the bundle in the file manager where it supports that, else opens its parent.
    Q_INVOKABLE static void showInFileManager(const QString& path);
};

} // namespace kavrin
