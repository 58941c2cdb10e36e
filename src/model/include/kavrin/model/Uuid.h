#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <optional>

namespace kavrin {

// Canonical text of an identifier: upper-case, hyphenated, no braces
// ("0F8FAD5B-D9CB-469F-A165-70867728950E"). Used for database columns and media folders.
QString uuidText(const QUuid& id);

// Reads hyphenated UUID text in either letter case (with or without braces).
// Returns none for anything else.
std::optional<QUuid> parseUuidText(QStringView text);

// The same for UTF-8 bytes (database cells), without a detour through QString.
QByteArray uuidUtf8(const QUuid& id);
std::optional<QUuid> parseUuidText(QByteArrayView utf8);

} // namespace kavrin
