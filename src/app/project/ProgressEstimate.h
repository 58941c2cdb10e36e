#pragma once
// The processing pane's detail line for a long step (recognition, diarization): how much is
// done and, once enough is done to judge the pace, about how long the rest will take.

#include <QString>

#include <optional>

namespace kavrin {

class ProgressEstimate {
public:
    // The step's completed fraction (0 to 1) at `seconds` on a steady clock.
    void add(double fraction, double seconds);
    // "42%", then "42% · about 12 minutes left" once a few 30-second windows of the
    // recording's `mediaSeconds` are done (or half of a short recording).
    QString detail(double mediaSeconds) const;
    // Seconds left at the pace so far; none until a few windows are done.
    std::optional<double> secondsLeft(double mediaSeconds) const;

private:
    std::optional<double> m_firstFraction;
    double m_firstSeconds = 0;
    double m_fraction = 0;
    double m_seconds = 0;
};

// "less than a minute left", "about a minute left", "about 12 minutes left",
// "about 1 hour 20 minutes left", "about 2 hours left".
QString timeLeftText(double seconds);

} // namespace kavrin
