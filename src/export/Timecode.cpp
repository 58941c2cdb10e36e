/*
 * Formats second counts as timecodes in two forms: a short one without fractions, and a full
 * HH:MM:SS form with milliseconds after a chosen separator. Each form either appends to a string
 * or returns a new one.
 */
#include <kavrin/export/Timecode.h>

#include <cmath>
#include <cstdint>

namespace kavrin {

namespace {

// Times come from the transcription and are finite and non-negative; anything else is
// clamped so the integer conversions below stay defined (about 31,700 years at most).
constexpr double maxSeconds = 1e12;

double clampedSeconds(double seconds)
{
    if (!(seconds > 0.0)) // also catches NaN
        return 0.0;
    return seconds > maxSeconds ? maxSeconds : seconds;
}

// Writes the decimal digits of a non-negative value, left-padded with zeros to at least width;
// larger values just take more digits, so 7 with width 2 gives "07" and 123 gives "123".
void appendPadded(QString& out, std::int64_t value, int width)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = count; i < width; ++i)
        out.append(QLatin1Char('0'));
    while (count > 0)
        out.append(QLatin1Char(digits[--count]));
}

} // namespace

void appendShortTimecode(QString& out, double seconds)
{
    // Fractions are dropped, and hours appear only from one hour on: 75.9 gives "01:15" and 3725
    // gives "1:02:05".
    const auto whole = static_cast<std::int64_t>(std::trunc(clampedSeconds(seconds)));
    if (whole < 3600) {
        appendPadded(out, whole / 60, 2);
    } else {
        appendPadded(out, whole / 3600, 1);
        out.append(QLatin1Char(':'));
        appendPadded(out, whole / 60 % 60, 2);
    }
    out.append(QLatin1Char(':'));
    appendPadded(out, whole % 60, 2);
}

void appendTimecode(QString& out, double seconds, QChar millisecondSeparator)
{
    // Rounding to whole milliseconds comes first, so a carry reaches every field: 59.9996 becomes
    // 60000 ms and prints as 00:01:00 with 000, while 3661.5 prints as 01:01:01 with 500.
    const std::int64_t ms = std::llround(clampedSeconds(seconds) * 1000.0);
    const std::int64_t hours = ms / 3'600'000;
    const std::int64_t minutes = ms / 60'000 - hours * 60;
    const std::int64_t secs = ms / 1000 - (ms / 60'000) * 60;
    appendPadded(out, hours, 2);
    out.append(QLatin1Char(':'));
    appendPadded(out, minutes, 2);
    out.append(QLatin1Char(':'));
    appendPadded(out, secs, 2);
    out.append(millisecondSeparator);
    appendPadded(out, ms % 1000, 3);
}

QString shortTimecode(double seconds)
{
    QString out;
    out.reserve(12);
    appendShortTimecode(out, seconds);
    return out;
}

QString timecode(double seconds, QChar millisecondSeparator)
{
    QString out;
    out.reserve(16);
    appendTimecode(out, seconds, millisecondSeparator);
    return out;
}

} // namespace kavrin
