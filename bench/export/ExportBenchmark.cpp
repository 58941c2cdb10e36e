// Formats a 3-hour transcript of 5,000 segments in each export format and compares each
// against building the same number of lines with plain string appends, in the same run.
//
//   cmake --build build --target bench_export && build/bench/export/bench_export [repetitions]

#include "ExportBench.h"

#include <BenchTargets.h>

#include <kavrin/export/TranscriptFormatter.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kavrin;
using namespace kavrin::bench;

namespace {

// The same number of lines, each a segment's text or a fixed line of similar length.
QString plainAppends(const Transcript& t, int linesPerSegment)
{
    QString out;
    for (const Segment& segment : t.segments) {
        for (int line = 1; line < linesPerSegment; ++line)
            out += QLatin1String("00:00:00,000 --> 00:00:02,000\n");
        out += QLatin1String("Speaker: ");
        out += segment.text;
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    const Transcript t = makeTranscript();

    struct Case {
        const char* name;
        int linesPerSegment;
        std::function<qsizetype()> work;
        double target; // 0: no target
        Timing format;
        Timing baseline;
    };
    qsizetype docxSize = 0;
    std::vector<Case> cases{
        {"plain text", 1, [&] { return TranscriptFormatter::plainText(t.segments, t.speakers).size(); }, 3, {}, {}},
        {"SubRip", 4, [&] { return TranscriptFormatter::srt(t.segments, t.speakers).size(); }, 3, {}, {}},
        {"WebVTT", 3, [&] { return TranscriptFormatter::vtt(t.segments, t.speakers).size(); }, 3, {}, {}},
        {"Word document",
         2,
         [&] { return docxSize = TranscriptFormatter::docx("Interview 1", t.segments, t.speakers).size(); },
         0,
         {},
         {}},
    };

    for (int r = 0; r < repetitions; ++r) {
        for (Case& c : cases) {
            c.baseline.add(timeOnce([&] { return plainAppends(t, c.linesPerSegment).size(); }));
            c.format.add(timeOnce(c.work));
        }
    }

    std::printf("Export benchmark: %d segments over %.0f hours, best of %d runs\n", segmentCount, transcriptSeconds / 3600,
                repetitions);
    std::printf("%-18s %10s %12s %8s\n", "format", "format ms", "appends ms", "ratio");
    for (const Case& c : cases)
        std::printf("%-18s %10.2f %12.2f %7.2fx\n", c.name, c.format.best, c.baseline.best, c.format.best / c.baseline.best);
    std::printf(".docx size: %lld bytes (%.1f KiB)\n", static_cast<long long>(docxSize), double(docxSize) / 1024);
    Targets targets;
    for (const Case& c : cases)
        if (c.target > 0)
            targets.atMost(std::string(c.name) + " / plain appends", c.format.best / c.baseline.best, c.target);
    return targets.finish();
}
