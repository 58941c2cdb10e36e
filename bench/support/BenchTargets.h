#pragma once
// What every benchmark does with its targets: one line per target that says "met" or
// "MISSED" beside the figure, and an exit status of 1 when any target was missed, so that a
// script running the benchmarks sees the miss.

#include <cstdio>
#include <string>
#include <vector>

namespace kavrin::bench {

class Targets {
public:
    // `value` against an upper bound, e.g. a time ratio against its baseline.
    bool atMost(const std::string& what, double value, double limit, const char* unit = "")
    {
        return record(what, value, unit, "<=", limit, value <= limit);
    }

    // `value` against a lower bound, e.g. a throughput against its baseline.
    bool atLeast(const std::string& what, double value, double limit, const char* unit = "")
    {
        return record(what, value, unit, ">=", limit, value >= limit);
    }

    // A goal that is not one number (a count and an error rate together): `figure` says what
    // was found, `goal` what was asked.
    bool holds(const std::string& what, bool met, const std::string& figure, const std::string& goal)
    {
        line(met, what, ": " + figure + " (goal: " + goal + ")");
        return met;
    }

    bool allMet() const { return m_missed.empty(); }

    // Prints the summary line and returns the exit status: 0 when every target was met.
    int finish() const
    {
        if (m_missed.empty()) {
            std::printf("all %d targets met\n", m_count);
            std::fflush(stdout);
            return 0;
        }
        std::printf("%d of %d targets MISSED:", int(m_missed.size()), m_count);
        for (const std::string& what : m_missed)
            std::printf(" [%s]", what.c_str());
        std::printf("\n");
        std::fflush(stdout);
        return 1;
    }

private:
    bool record(const std::string& what, double value, const char* unit, const char* op, double limit, bool met)
    {
        char figures[128];
        std::snprintf(figures, sizeof figures, ": %.2f%s (target %s %.2f%s)", value, unit, op, limit, unit);
        line(met, what, figures);
        return met;
    }

    void line(bool met, const std::string& what, const std::string& figures)
    {
        ++m_count;
        if (!met)
            m_missed.push_back(what);
        std::printf("%-7s %s%s\n", met ? "met" : "MISSED", what.c_str(), figures.c_str());
        std::fflush(stdout);
    }

    int m_count = 0;
    std::vector<std::string> m_missed;
};

} // namespace kavrin::bench
