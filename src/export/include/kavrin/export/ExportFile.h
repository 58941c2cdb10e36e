#pragma once
// How every export reaches the disk, in the app and on the command line: through a temporary
// file that replaces the target only once it is complete, so a failed write never leaves a
// truncated file behind under the chosen name.

#include <QByteArray>
#include <QString>

#include <optional>

namespace kavrin {

class ExportFile {
public:
    // Returns the error's description, a complete sentence, or nothing on success.
    static std::optional<QString> writeData(const QString& path, const QByteArray& data);
    // UTF-8 without a byte-order mark.
    static std::optional<QString> writeText(const QString& path, const QString& text);
};

} // namespace kavrin
