#include <kavrin/model/Uuid.h>

#include "CharAt.h"

namespace kavrin {

using detail::charAt;

namespace {
int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// 8-4-4-4-12 hexadecimal digits in either case, optionally in braces.
template<class View>
std::optional<QUuid> parse(View text)
{
    if (text.size() == 38 && charAt(text, 0) == u'{' && charAt(text, 37) == u'}')
        text = text.sliced(1, 36);
    if (text.size() != 36)
        return std::nullopt;
    uchar bytes[16];
    int n = 0;
    for (qsizetype i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (charAt(text, i) != u'-')
                return std::nullopt;
            continue;
        }
        const int high = hexValue(charAt(text, i));
        const int low = hexValue(charAt(text, ++i));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[n++] = uchar(high << 4 | low);
    }
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
}
} // namespace

QString uuidText(const QUuid& id) { return QString::fromLatin1(uuidUtf8(id)); }

QByteArray uuidUtf8(const QUuid& id)
{
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray raw = id.toRfc4122();
    QByteArray out(36, '-');
    int j = 0;
    for (int i = 0; i < 16; ++i) {
        if (j == 8 || j == 13 || j == 18 || j == 23)
            ++j;
        const auto b = static_cast<uchar>(raw[i]);
        out[j++] = digits[b >> 4];
        out[j++] = digits[b & 0xf];
    }
    return out;
}

std::optional<QUuid> parseUuidText(QStringView text) { return parse(text); }
std::optional<QUuid> parseUuidText(QByteArrayView utf8) { return parse(utf8); }

} // namespace kavrin
