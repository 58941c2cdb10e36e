#include <kavrin/model/Timestamp.h>

#include "CharAt.h"

namespace kavrin {

using detail::charAt;

namespace {
char* putDigits(char* out, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// Reads exactly `width` ASCII digits at `pos`, advancing it; -1 when they are not there.
template<class View>
int readDigits(View text, qsizetype& pos, int width)
{
    if (pos + width > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < width; ++i) {
        const auto c = charAt(text, pos + i);
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    pos += width;
    return value;
}

template<class View>
bool expect(View text, qsizetype& pos, char16_t c)
{
    if (pos < text.size() && charAt(text, pos) == c) {
        ++pos;
        return true;
    }
    return false;
}
} // namespace

QByteArray storageTimestampUtf8(const QDateTime& time)
{
    // Written by hand: this runs for every stored row, and must never depend on a locale.
    const QDateTime utc = time.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    QByteArray out(23, Qt::Uninitialized);
    char* p = putDigits(out.data(), d.year(), 4);
    *p++ = '-';
    p = putDigits(p, d.month(), 2);
    *p++ = '-';
    p = putDigits(p, d.day(), 2);
    *p++ = ' ';
    p = putDigits(p, t.hour(), 2);
    *p++ = ':';
    p = putDigits(p, t.minute(), 2);
    *p++ = ':';
    p = putDigits(p, t.second(), 2);
    *p++ = '.';
    putDigits(p, t.msec(), 3);
    return out;
}

QString storageTimestamp(const QDateTime& time) { return QString::fromLatin1(storageTimestampUtf8(time)); }

namespace {
template<class View>
std::optional<QDateTime> parse(View text)
{
    qsizetype pos = 0;
    const int year = readDigits(text, pos, 4);
    if (year < 0 || !expect(text, pos, u'-'))
        return std::nullopt;
    const int month = readDigits(text, pos, 2);
    if (month < 0 || !expect(text, pos, u'-'))
        return std::nullopt;
    const int day = readDigits(text, pos, 2);
    if (day < 0 || !(expect(text, pos, u' ') || expect(text, pos, u'T')))
        return std::nullopt;
    const int hour = readDigits(text, pos, 2);
    if (hour < 0 || !expect(text, pos, u':'))
        return std::nullopt;
    const int minute = readDigits(text, pos, 2);
    if (minute < 0)
        return std::nullopt;
    int second = 0;
    int msec = 0;
    if (expect(text, pos, u':')) {
        second = readDigits(text, pos, 2);
        if (second < 0)
            return std::nullopt;
        if (expect(text, pos, u'.')) {
            int digits = 0;
            while (pos < text.size() && charAt(text, pos) >= u'0' && charAt(text, pos) <= u'9') {
                if (digits < 3)
                    msec = msec * 10 + (charAt(text, pos) - u'0');
                ++digits;
                ++pos;
            }
            if (digits == 0)
                return std::nullopt;
            for (int i = digits; i < 3; ++i)
                msec *= 10;
        }
    }
    if (pos != text.size())
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid() || !QTime::isValid(hour, minute, second, msec))
        return std::nullopt;
    // From the epoch directly: much cheaper than a date/time/zone construction per cell.
    constexpr qint64 msPerDay = 86400000;
    const qint64 ms = (date.toJulianDay() - 2440588) * msPerDay + ((hour * 60 + minute) * 60 + second) * 1000 + msec;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}
} // namespace

std::optional<QDateTime> parseStorageTimestamp(QStringView text) { return parse(text); }
std::optional<QDateTime> parseStorageTimestamp(QByteArrayView text) { return parse(text); }

QDateTime currentTimestamp() { return QDateTime::currentDateTimeUtc(); }

} // namespace kavrin
