#pragma once
// Every reader of outside JSON starts the same way: the text must be one JSON object.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace kavrin::detail {

inline std::optional<QJsonObject> parseJsonObject(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace kavrin::detail
