#pragma once
// meta.json, the descriptor at the root of a ".qproj" bundle.

#include <kavrin/model/Error.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace kavrin {

inline constexpr int currentQProjectSchemaVersion = 1;

struct QProjectMeta {
    qint64 schemaVersion = currentQProjectSchemaVersion;
    QString appVersion;
    QDateTime createdAt; // whole seconds, UTC

    bool operator==(const QProjectMeta&) const = default;

    // Pretty-printed, keys sorted, two-space indentation, " : " between key and value,
    // createdAt as ISO 8601 UTC without fractional seconds ("2025-03-01T09:30:00Z").
    QByteArray encode() const;

    // Requires schemaVersion (an integer), appVersion (a string) and createdAt (an ISO 8601
    // internet date-time); unknown keys are ignored. Throws DecodingError whose description
    // is a short reason ("the key \"appVersion\" is missing").
    static QProjectMeta decode(const QByteArray& json);
};

} // namespace kavrin
