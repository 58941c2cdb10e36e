/*
 * Writes export files atomically through QSaveFile, and builds the save panel's proposed name and
 * name filter from an extension. Errors come back as a sentence that names the file.
 */
#include "FileExport.h"

#include <QMimeDatabase>
#include <QSaveFile>

namespace kavrin {

std::optional<QString> FileExport::writeData(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("The file “%1” couldn't be saved: %2.").arg(path, file.errorString());
    // A short write skips commit(), so the temporary file is discarded and the target keeps its
    // old content.
    if (file.write(data) != data.size() || !file.commit())
        return QStringLiteral("The file “%1” couldn't be saved: %2.").arg(path, file.errorString());
    return std::nullopt;
}

std::optional<QString> FileExport::writeText(const QString& path, const QString& text)
{
    return writeData(path, text.toUtf8());
}

QString FileExport::proposedFileName(const QString& suggestedName, const QString& fileExtension)
{
    return suggestedName + QLatin1Char('.') + fileExtension;
}

QStringList FileExport::nameFilters(const QString& fileExtension)
{
    const QString pattern = QStringLiteral("*.") + fileExtension;
    // The dummy name "x." plus the extension makes the MIME database match on the extension alone.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + fileExtension,
                                                           QMimeDatabase::MatchExtension);
    // An unknown extension yields the default type, labelled from the extension, e.g. "xyz" gives
    // "XYZ file (*.xyz)".
    const QString label = type.isDefault() ? fileExtension.toUpper() + QStringLiteral(" file") : type.comment();
    return {QStringLiteral("%1 (%2)").arg(label, pattern)};
}

QString FileExport::saveTextTo(const QUrl& url, const QString& text)
{
    return writeText(url.toLocalFile(), text).value_or(QString());
}

} // namespace kavrin
