/*
 * Writes bytes, or text as UTF-8, to a path through QSaveFile. It returns an error message on
 * failure and nothing on success.
 */
#include <kavrin/export/ExportFile.h>

#include <QSaveFile>

namespace kavrin {

std::optional<QString> ExportFile::writeData(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("The file “%1” couldn't be saved: %2.").arg(path, file.errorString());
    // A short write also fails; without a successful commit QSaveFile leaves the destination as it
    // was.
    if (file.write(data) != data.size() || !file.commit())
        return QStringLiteral("The file “%1” couldn't be saved: %2.").arg(path, file.errorString());
    return std::nullopt;
}

std::optional<QString> ExportFile::writeText(const QString& path, const QString& text)
{
    return writeData(path, text.toUtf8());
}

} // namespace kavrin
