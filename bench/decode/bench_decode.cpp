// Decoding speed and peak memory of the audio decoder on a long interview-like recording.
//
//   bench_decode [minutes=60] [work folder=current folder]
//
// Makes a 48 kHz stereo AAC file of that length with ffmpeg once (kept in the work folder),
// then times `ffmpeg -i file -ar 16000 -ac 1 -f f32le` (the baseline) and our decoder on it,
// and reports the time ratio (target <= 1.2) and the memory used beyond the sample array
// (target <= 50 MB).

#include <BenchTargets.h>
#include <kavrin/audio/AudioDecoder.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>

namespace {

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

bool run(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"), arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int minutes = args.size() > 1 ? args[1].toInt() : 60;
    const QString folder = args.size() > 2 ? args[2] : QDir::currentPath();
    if (minutes <= 0) {
        std::fprintf(stderr, "usage: bench_decode [minutes] [work folder]\n");
        return 2;
    }
    const QString file = QDir(folder).filePath(QStringLiteral("interview-%1min-48k-stereo.m4a").arg(minutes));

    if (!QFileInfo::exists(file)) {
        std::printf("making %s ...\n", qPrintable(file));
        std::fflush(stdout);
        // Pink noise on one channel and a tone with tremolo on the other: stereo content the
        // encoder has to spend its bits on, not digital silence.
        const QString source = QStringLiteral("anoisesrc=color=pink:sample_rate=48000:amplitude=0.2:duration=%1,"
                                              "aformat=sample_fmts=fltp[l];"
                                              "sine=frequency=220:sample_rate=48000:duration=%1,tremolo=f=0.7:d=0.6,"
                                              "aformat=sample_fmts=fltp[r];"
                                              "[l][r]join=inputs=2:channel_layout=stereo")
                                   .arg(minutes * 60);
        if (!run({"-nostdin", "-v", "error", "-y", "-filter_complex", source, "-c:a", "aac", "-b:a", "128k", file + ".part.m4a"})
            || !QFile::rename(file + ".part.m4a", file)) {
            std::fprintf(stderr, "ffmpeg could not make the test file\n");
            return 1;
        }
    }

    QElapsedTimer timer;
    timer.start();
    if (!run({"-nostdin", "-v", "error", "-i", file, "-ar", "16000", "-ac", "1", "-f", "f32le", "-y", "/dev/null"})) {
        std::fprintf(stderr, "the ffmpeg baseline failed\n");
        return 1;
    }
    const double baselineSeconds = double(timer.nsecsElapsed()) / 1e9;

    const double residentBefore = residentMegabytes();
    timer.restart();
    const std::vector<float> samples = kavrin::audio::decodeAudioFile(file);
    const double oursSeconds = double(timer.nsecsElapsed()) / 1e9;
    const double peak = peakResidentMegabytes();
    const double arrayMegabytes = double(samples.capacity() * sizeof(float)) / (1024.0 * 1024.0);
    const double beyondArray = peak - residentBefore - arrayMegabytes;

    std::printf("file: %d min, 48 kHz stereo AAC 128 kb/s -> %zu samples (%.1f s at 16 kHz)\n", minutes, samples.size(),
                double(samples.size()) / kavrin::audio::kSampleRate);
    std::printf("ffmpeg -ar 16000 -ac 1 -f f32le: %.2f s\n", baselineSeconds);
    std::printf("kavrin decodeAudioFile:          %.2f s\n", oursSeconds);
    std::printf("sample array: %.1f MB\n", arrayMegabytes);
    kavrin::bench::Targets targets;
    targets.atMost("decoding time, ours / ffmpeg", oursSeconds / baselineSeconds, 1.2);
    targets.atMost("peak resident growth beyond the sample array", beyondArray, 50, " MB");
    return targets.finish();
}
