#include <kavrin/model/Timestamp.h>


namespace kavrin {

namespace {
void appendDigits(QString& out, int value, int width)
{
    char16_t buffer[8];
    for (int i = width - 1; i >= 0; --i) {
        buffer[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
    out.append(QStringView(buffer, width));
}

// Reads exactly `width` ASCII digits at `pos`, advancing it; -1 when they are not there.
int readDigits(QStringView text, qsizetype& pos, int width)
{
    if (pos + width > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < width; ++i) {
        const char16_t c = text[pos + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    pos += width;
    return value;
}

bool expect(QStringView text, qsizetype& pos, char16_t c)
{
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}
} // namespace

QString storageTimestamp(const QDateTime& time)
{
    // Written by hand: this runs for every stored row, and must never depend on a locale.
    const QDateTime utc = time.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    QString out;
    out.reserve(23);
    appendDigits(out, d.year(), 4);
    out.append(u'-');
    appendDigits(out, d.month(), 2);
    out.append(u'-');
    appendDigits(out, d.day(), 2);
    out.append(u' ');
    appendDigits(out, t.hour(), 2);
    out.append(u':');
    appendDigits(out, t.minute(), 2);
    out.append(u':');
    appendDigits(out, t.second(), 2);
    out.append(u'.');
    appendDigits(out, t.msec(), 3);
    return out;
}

std::optional<QDateTime> parseStorageTimestamp(QStringView text)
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
            while (pos < text.size() && text[pos].isDigit() && text[pos].unicode() < 128) {
                if (digits < 3)
                    msec = msec * 10 + (text[pos].unicode() - u'0');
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
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

QDateTime currentTimestamp()
{
    return QDateTime::currentDateTimeUtc();
}

} // namespace kavrin
