/*
 * Helpers for the QML save panel: naming the proposed file, building its name filter, adding a
 * missing extension to the chosen path, and writing bytes or text through ExportFile. All are
 * static except showInFolder, which goes through the folder opener set in the constructor. Writes
 * return an optional error, which the QML-facing saveTextTo and saveDataTo turn into a string.
 */
#include "FileExportWriter.h"

#include <kavrin/export/ExportFile.h>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>

namespace kavrin {

std::optional<QString> FileExportWriter::writeData(const QString& path, const QByteArray& data)
{
    return ExportFile::writeData(path, data);
}

std::optional<QString> FileExportWriter::writeText(const QString& path, const QString& text)
{
    return ExportFile::writeText(path, text);
}

QString FileExportWriter::proposedFileName(const QString& suggestedName, const QString& fileExtension)
{
    // Neither part is checked: "Notes" and "md" give "Notes.md", and an empty extension leaves
    // "Notes." with a trailing full stop.
    return suggestedName + QLatin1Char('.') + fileExtension;
}

QStringList FileExportWriter::nameFilters(const QString& fileExtension)
{
    const QString pattern = QStringLiteral("*.") + fileExtension;
    // A dummy name carrying the extension lets the MIME database match by extension alone.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + fileExtension,
                                                           QMimeDatabase::MatchExtension);
    // An unknown extension yields the default type, so "xyz" is labelled "XYZ file (*.xyz)".
    const QString label = type.isDefault() ? fileExtension.toUpper() + QStringLiteral(" file") : type.comment();
    return {QStringLiteral("%1 (%2)").arg(label, pattern)};
}

QString FileExportWriter::pathWithExtension(const QString& path, const QString& fileExtension)
{
    const QString suffix = QLatin1Char('.') + fileExtension;
    // An empty extension leaves every path as it is.
    if (fileExtension.isEmpty() || path.endsWith(suffix, Qt::CaseInsensitive))
        return path;
    // "Notes." gets the extension without a second full stop.
    return path.endsWith(QLatin1Char('.')) ? path + fileExtension : path + suffix;
}

QUrl FileExportWriter::urlWithExtension(const QUrl& url, const QString& fileExtension)
{
    // The drawn panel hands over a name typed in its field as a bare path, without "file:".
    const bool barePath = url.scheme().isEmpty() && QDir::isAbsolutePath(url.path());
    // Remote URLs are returned as given, since there is no local path to extend.
    if (!url.isLocalFile() && !barePath)
        return url;
    return QUrl::fromLocalFile(pathWithExtension(barePath ? url.path() : url.toLocalFile(), fileExtension));
}

QUrl FileExportWriter::defaultFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back when the platform reports no documents folder, or when the path it reports is not
    // a folder on disk.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(folder);
}

bool FileExportWriter::isExistingFile(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    // A folder at the URL counts as no existing file.
    return info.exists() && !info.isDir();
}

QString FileExportWriter::fileNameOf(const QUrl& url) { return QFileInfo(url.toLocalFile()).fileName(); }

FileExportWriter::FileExportWriter(QObject* parent)
    : QObject(parent), m_openFolder([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
}

QString FileExportWriter::savedNotice(const QUrl& url) { return QStringLiteral("Saved ") + fileNameOf(url); }

bool FileExportWriter::showInFolder(const QUrl& file) const
{
    if (!file.isLocalFile())
        return false;
    // Opens the folder that holds the file, not the file itself; false for a non-local URL or when
    // the opener refuses.
    return m_openFolder(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
}

QString FileExportWriter::folderNameOf(const QUrl& url)
{
    const QDir folder = QFileInfo(url.toLocalFile()).dir();
    // The root has no folder name of its own, so its path is shown in native form instead, such as
    // "/" or "C:\".
    return folder.isRoot() ? QDir::toNativeSeparators(folder.path()) : folder.dirName();
}

QUrl FileExportWriter::proposedFile(const QUrl& folder, const QString& suggestedName, const QString& fileExtension)
{
    return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(proposedFileName(suggestedName, fileExtension)));
}

QString FileExportWriter::saveTextTo(const QUrl& url, const QString& text)
{
    // No error maps to an empty string.
    return writeText(url.toLocalFile(), text).value_or(QString());
}

QString FileExportWriter::saveDataTo(const QUrl& url, const QByteArray& data)
{
    return writeData(url.toLocalFile(), data).value_or(QString());
}

} // namespace kavrin
