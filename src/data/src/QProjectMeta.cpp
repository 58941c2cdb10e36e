#include <kavrin/data/QProjectMeta.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>

namespace kavrin {

namespace {

QByteArray jsonString(const QString& text)
{
    // The compact writer's string escaping, plus "\/" for slashes as the descriptor
    // format has always written them.
    QByteArray quoted = QJsonDocument(QJsonObject{{QStringLiteral("v"), text}}).toJson(QJsonDocument::Compact);
    quoted = quoted.mid(5, quoted.size() - 6); // strip {"v": and }
    return quoted.replace("/", "\\/");
}

[[noreturn]] void fail(const QString& reason) { throw DecodingError(reason); }

} // namespace

QByteArray QProjectMeta::encode() const
{
    const QString created = createdAt.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    QByteArray out;
    out += "{\n";
    out += "  \"appVersion\" : " + jsonString(appVersion) + ",\n";
    out += "  \"createdAt\" : " + jsonString(created) + ",\n";
    out += "  \"schemaVersion\" : " + QByteArray::number(schemaVersion) + "\n";
    out += "}";
    return out;
}

QProjectMeta QProjectMeta::decode(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("not valid JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    if (!doc.isObject())
        fail(QStringLiteral("the content is not a JSON object"));
    const QJsonObject o = doc.object();

    const auto value = [&](const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            fail(QStringLiteral("the key \"%1\" is missing").arg(QLatin1String(key)));
        return v;
    };

    QProjectMeta meta;
    const QJsonValue version = value("schemaVersion");
    const double number = version.toDouble();
    if (!version.isDouble() || number != std::trunc(number) || std::abs(number) > 9007199254740992.0)
        fail(QStringLiteral("the value for \"schemaVersion\" is not an integer"));
    meta.schemaVersion = qint64(number);

    const QJsonValue app = value("appVersion");
    if (!app.isString())
        fail(QStringLiteral("the value for \"appVersion\" is not a string"));
    meta.appVersion = app.toString();

    // The internet date-time form: no fractional seconds, "Z" or a numeric offset.
    static const QRegularExpression internetDateTime(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    const QJsonValue created = value("createdAt");
    QDateTime createdAt;
    if (created.isString() && internetDateTime.match(created.toString()).hasMatch())
        createdAt = QDateTime::fromString(created.toString(), Qt::ISODate);
    if (!createdAt.isValid())
        fail(QStringLiteral("the value for \"createdAt\" is not an ISO 8601 date-time"));
    meta.createdAt = createdAt.toUTC();
    return meta;
}

} // namespace kavrin
