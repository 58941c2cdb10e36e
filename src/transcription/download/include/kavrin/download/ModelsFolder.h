#pragma once
// The one folder the speech models are kept in: "Kavrin/models" in the user's data folder
// (~/.local/share/Kavrin/models, or $XDG_DATA_HOME/Kavrin/models), the folder the README tells
// users of offline computers to fill by hand. It is named here rather than derived from the
// application's organisation and name, which would put it one "Kavrin" deeper.

#include <QDir>
#include <QStandardPaths>
#include <QString>

namespace kavrin {

// Empty when the system names no data folder for the user.
inline QString defaultModelsDirectory()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral("Kavrin/models"));
}

} // namespace kavrin
