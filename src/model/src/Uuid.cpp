#include <kavrin/model/Uuid.h>

namespace kavrin {

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuidText(QStringView text)
{
    // QUuid::fromString maps anything malformed to the null UUID, which is itself a
    // valid identifier; tell the two apart by the text.
    const QUuid id = QUuid::fromString(text);
    if (id.isNull()) {
        QStringView core = text;
        if (core.size() == 38 && core.front() == u'{' && core.back() == u'}')
            core = core.mid(1, 36);
        if (core != u"00000000-0000-0000-0000-000000000000")
            return std::nullopt;
    }
    return id;
}

} // namespace kavrin
