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

// Timecodes are built in a small local buffer and appended once: formatters call these
// twice per cue for thousands of cues.
class Digits {
public:
    void padded(std::int64_t value, int width)
    {
        char16_t reversed[24];
        int count = 0;
        do {
            reversed[count++] = char16_t(u'0' + value % 10);
            value /= 10;
        } while (value > 0);
        for (int i = count; i < width; ++i)
            m_buffer[m_length++] = u'0';
        while (count > 0)
            m_buffer[m_length++] = reversed[--count];
    }
    void put(char16_t c) { m_buffer[m_length++] = c; }
    void appendTo(QString& out) const { out.append(reinterpret_cast<const QChar*>(m_buffer), m_length); }

private:
    char16_t m_buffer[64];
    qsizetype m_length = 0;
};

} // namespace

void appendShortTimecode(QString& out, double seconds)
{
    const auto whole = static_cast<std::int64_t>(std::trunc(clampedSeconds(seconds)));
    Digits digits;
    if (whole < 3600) {
        digits.padded(whole / 60, 2);
    } else {
        digits.padded(whole / 3600, 1);
        digits.put(u':');
        digits.padded(whole / 60 % 60, 2);
    }
    digits.put(u':');
    digits.padded(whole % 60, 2);
    digits.appendTo(out);
}

void appendTimecode(QString& out, double seconds, QChar millisecondSeparator)
{
    const std::int64_t ms = std::llround(clampedSeconds(seconds) * 1000.0);
    const std::int64_t hours = ms / 3'600'000;
    const std::int64_t minutes = ms / 60'000 - hours * 60;
    const std::int64_t secs = ms / 1000 - (ms / 60'000) * 60;
    Digits digits;
    digits.padded(hours, 2);
    digits.put(u':');
    digits.padded(minutes, 2);
    digits.put(u':');
    digits.padded(secs, 2);
    digits.put(millisecondSeparator.unicode());
    digits.padded(ms % 1000, 3);
    digits.appendTo(out);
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
