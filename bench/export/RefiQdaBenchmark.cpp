// Exports a coded 5,000-segment recording as a REFI-QDA project and compares the time with
// writing the plain-text export of the same transcript the way the program saves it (UTF-8,
// atomic save, flushed), in the same run: as a text source, and with a small media file as the
// media source whose synchronised transcript carries every coding twice (by text and by time);
// then exports it again with a large media file to show that media streams through without
// raising the peak memory.
//
//   cmake --build build --target bench_refi_qda && build/bench/export/bench_refi_qda [repetitions] [media MiB]

#include "ExportBench.h"

#include <BenchTargets.h>

#include <kavrin/export/RefiQdaExport.h>
#include <kavrin/export/TranscriptFormatter.h>

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

using namespace kavrin;
using namespace kavrin::bench;

namespace {

double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

qsizetype fileSize(const QString& path) { return QFileInfo(path).size(); }

// Every `codedEvery`-th segment coded, a fifth of those twice; every third code an accepted AI
// suggestion with its rationale; some rejected suggestions that are not exported.
RefiQdaSnapshot makeProject(const Transcript& t, const Recording& recording, int codedEvery)
{
    RefiQdaSnapshot project{"Benchmark study", QUuid::createUuid(), "Researcher", {}, {}, {}};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int c = 0; c < 12; ++c)
        project.codes.append(Code{QUuid::createUuid(),
                                  {},
                                  QStringLiteral("Code %1").arg(c),
                                  "#AA3355",
                                  QStringLiteral("What code %1 stands for.").arg(c),
                                  now,
                                  now});
    for (int i = 0; i < t.segments.size(); i += codedEvery) {
        const auto add = [&](int c, CodeAssignmentSource source, CodeAssignmentStatus status) {
            std::optional<QString> rationale;
            if (source == CodeAssignmentSource::aiSuggested)
                rationale = QStringLiteral("The speaker describes %1 in their own words.").arg(c);
            project.assignments.append(CodeAssignment{QUuid::createUuid(), t.segments[i].id,
                                                      project.codes[c % project.codes.size()].id, source, status, rationale,
                                                      now, now});
        };
        add(i, i % 3 == 0 ? CodeAssignmentSource::aiSuggested : CodeAssignmentSource::manual, CodeAssignmentStatus::accepted);
        if (i % 5 == 0)
            add(i + 5, CodeAssignmentSource::manual, CodeAssignmentStatus::accepted);
        if (i % 7 == 0)
            add(i + 3, CodeAssignmentSource::aiSuggested, CodeAssignmentStatus::rejected);
    }
    project.recordings.append({recording, t.segments, t.speakers, {}});
    return project;
}

// Written a block at a time, so making it costs no memory either.
bool writeMedia(const QString& path, qint64 mebibytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint32 state = 12345;
    for (qint64 m = 0; m < mebibytes; ++m) {
        for (char& byte : block) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    const qint64 mediaMiB = argc > 2 ? std::max(1, atoi(argv[2])) : 256;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;

    const QUuid recordingId = QUuid::createUuid();
    const Transcript t = makeTranscript(recordingId);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Recording recording{recordingId,
                              {},
                              "Interview 1",
                              "media/X/original.wav",
                              transcriptSeconds,
                              SourceKind::audio,
                              RecordingStatus::transcribed,
                              "en",
                              {},
                              now,
                              now};
    // Fully coded, a quarter of the segments coded, and fully coded with its (small) media.
    const QString smallMedia = dir.filePath("small.m4a");
    if (!writeMedia(smallMedia, 1))
        return 2;
    RefiQdaSnapshot projects[] = {makeProject(t, recording, 1), makeProject(t, recording, 4), makeProject(t, recording, 1)};
    projects[2].recordings[0].mediaPath = smallMedia;
    constexpr int variants = int(std::size(projects));
    const char* const names[variants] = {"all coded", "1 in 4", "all coded, with media"};
    const double peakBefore = peakMiB();

    const QString textPath = dir.filePath("Interview 1.txt");
    const QString qdpxPath = dir.filePath("Study.qdpx");
    Timing plain;
    Timing refi[variants];
    qsizetype selections[variants] = {};
    qsizetype qdpxBytes[variants] = {};
    for (int r = 0; r < repetitions; ++r) {
        plain.add(timeOnce([&] {
            QSaveFile file(textPath);
            const QByteArray bytes = TranscriptFormatter::plainText(t.segments, t.speakers).toUtf8();
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
                std::exit(2);
            return bytes.size();
        }));
        for (int p = 0; p < variants; ++p) {
            // Each variant replaces its own file, so none pays for dropping another's larger one.
            const QString variantPath = dir.filePath(QStringLiteral("Study %1.qdpx").arg(p));
            refi[p].add(timeOnce([&] { return selections[p] = RefiQdaExport::write(projects[p], variantPath).selections; }));
            qdpxBytes[p] = fileSize(variantPath);
        }
    }
    const double peakText = peakMiB();

    // The same project with its recording: a large media file, stored as it is.
    const QString mediaPath = dir.filePath("original.m4a");
    if (!writeMedia(mediaPath, mediaMiB))
        return 2;
    RefiQdaSnapshot& project = projects[0];
    project.recordings[0].mediaPath = mediaPath;
    const double peakMediaBefore = peakMiB();
    const double mediaMs = timeOnce([&] { return RefiQdaExport::write(project, qdpxPath).mediaSources; });
    const double peakMedia = peakMiB();

    std::printf("REFI-QDA export benchmark: %d segments, best of %d runs\n", segmentCount, repetitions);
    std::printf("%-44s %10s %10s %8s\n", "", "ms", "bytes", "ratio");
    std::printf("%-44s %10.2f %10lld %8s\n", "plain-text export, saved", plain.best,
                static_cast<long long>(fileSize(textPath)), "1.00x");
    for (int p = 0; p < variants; ++p)
        std::printf(".qdpx, %-37s %10.2f %10lld %7.2fx\n",
                    qPrintable(QStringLiteral("%1 codings (%2)").arg(selections[p]).arg(names[p])), refi[p].best,
                    static_cast<long long>(qdpxBytes[p]), refi[p].best / plain.best);
    std::printf(".qdpx with %lld MiB of media: %.0f ms, %.1f MiB written\n", static_cast<long long>(mediaMiB), mediaMs,
                double(fileSize(qdpxPath)) / (1 << 20));
    std::printf("peak memory (max RSS): %.1f MiB with the project loaded, %.1f MiB after the text exports, "
                "%.1f MiB after the media export (+%.1f MiB for %lld MiB of media)\n",
                peakBefore, peakText, peakMedia, peakMedia - peakMediaBefore, static_cast<long long>(mediaMiB));
    Targets targets;
    targets.atMost("fully coded .qdpx / plain-text export", refi[0].best / plain.best, 3);
    // With media every coding is written twice (by text and by time) between sync points at
    // every segment, and the media file is packed: bounded against the text-only form.
    targets.atMost("fully coded .qdpx with media / without", refi[2].best / refi[0].best, 3);
    return targets.finish();
}
