/*
 * Turns progress samples from a long step into a percentage and a rough time left. add keeps the
 * first sample as a baseline and the latest one as the current point. secondsLeft projects the
 * pace between those two samples over what remains, but only once enough of the media has been
 * processed. detail joins the two into one line, and timeLeftText rounds the seconds into words.
 */
#include "ProgressEstimate.h"

#include <algorithm>
#include <cmath>

namespace kavrin {

namespace {

// The recognizer works through 30-second windows; its pace means something after a few.
constexpr double kWindowSeconds = 30.0;
// With 30-second windows this asks for 90 media seconds of progress before any estimate is given.
constexpr int kWindowsBeforeEstimate = 3;

} // namespace

void ProgressEstimate::add(double fraction, double seconds)
{
    // A NaN or infinite fraction counts as 0, and any value is clamped into 0 to 1.
    fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    // Only the first sample sets the baseline, so work done before it was observed never counts
    // toward the pace.
    if (!m_firstFraction) {
        m_firstFraction = fraction;
        m_firstSeconds = seconds;
    }
    // The fraction never moves backward, while the time always takes the latest sample.
    m_fraction = std::max(m_fraction, fraction);
    m_seconds = seconds;
}

std::optional<double> ProgressEstimate::secondsLeft(double mediaSeconds) const
{
    // There is no estimate before any sample and none once the step is complete.
    if (!m_firstFraction || m_fraction >= 1.0)
        return std::nullopt;
    const double doneSinceFirst = m_fraction - *m_firstFraction;
    const double elapsed = m_seconds - m_firstSeconds;
    // For a 3600 s recording this is 90 media seconds, so 2.5% of progress is needed; for a 100 s
    // recording it is 50 seconds, half of it.
    const double needed = std::min(kWindowsBeforeEstimate * kWindowSeconds, mediaSeconds / 2);
    // The negated comparison also rejects a NaN media length.
    if (doneSinceFirst <= 0 || elapsed <= 0 || !(mediaSeconds > 0) || doneSinceFirst * mediaSeconds < needed)
        return std::nullopt;
    // Example: the first sample is 0.10 at t=100 and the latest is 0.30 at t=700. That is 600 s
    // for 0.2 of the work, so 0.7 remaining takes 2100 s.
    return elapsed / doneSinceFirst * (1.0 - m_fraction);
}

QString ProgressEstimate::detail(double mediaSeconds) const
{
    // Flooring means 99.9% shows as "99%", so "100%" appears only when the step is truly done.
    const QString percent = QStringLiteral("%1%").arg(int(std::floor(m_fraction * 100)));
    const auto left = secondsLeft(mediaSeconds);
    return left ? percent + QStringLiteral(" · ") + timeLeftText(*left) : percent;
}

QString timeLeftText(double seconds)
{
    if (seconds < 45)
        return QStringLiteral("less than a minute left");
    // From 45 to 89 seconds this rounds to 1 minute; 90 seconds rounds up to "about 2 minutes".
    const long minutes = std::lround(seconds / 60);
    if (minutes <= 1)
        return QStringLiteral("about a minute left");
    // Anything below 3570 s stays in minutes, because 59.5 minutes would round to 60.
    if (minutes < 60)
        return QStringLiteral("about %1 minutes left").arg(minutes);
    // Past an hour, to the nearest ten minutes: the pace is not known any closer.
    const long tens = std::lround(seconds / 600);
    const long hours = tens / 6;
    const long rest = (tens % 6) * 10;
    const QString hourText = hours == 1 ? QStringLiteral("1 hour") : QStringLiteral("%1 hours").arg(hours);
    return rest == 0 ? QStringLiteral("about %1 left").arg(hourText)
                     : QStringLiteral("about %1 %2 minutes left").arg(hourText).arg(rest);
}

} // namespace kavrin
