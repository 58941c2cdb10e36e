#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>

namespace kavrin {

// "yyyy-MM-dd HH:mm:ss.SSS" in UTC with millisecond precision: how createdAt/updatedAt
// are stored. Sub-millisecond parts do not exist in QDateTime, so the text round-trips.
QString storageTimestamp(const QDateTime& time);

// Reads the storage form back as a UTC QDateTime. Also accepts a 'T' separator, a missing
// seconds or fraction part and more than three fraction digits (truncated), as other
// SQLite tools write them. Returns none for anything else.
std::optional<QDateTime> parseStorageTimestamp(QStringView text);

// The same for ASCII bytes (database cells).
QByteArray storageTimestampUtf8(const QDateTime& time);
std::optional<QDateTime> parseStorageTimestamp(QByteArrayView text);

// The current time in UTC, truncated to what storage keeps (milliseconds).
QDateTime currentTimestamp();

} // namespace kavrin
