/*
 * Builds real media files for tests by running espeak-ng and ffmpeg as child processes. Each
 * helper reports its outcome as a string: empty on success, otherwise the program's name and the
 * cause. runTool is the one place processes are run; makeSpeechWav, encodeWith and makeVideo only
 * assemble argument lists for it. makeFlacClaiming first encodes through encodeWith and then
 * patches the stream-info block of the file ffmpeg just wrote.
 */
#include "TestMedia.h"

#include <QFile>
#include <QProcess>

namespace kavrin::testing {

QString runTool(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    // Failures are checked in order: the program never started, it outran timeoutMs, or it ended
    // badly. Each gives its own message.
    if (!process.waitForStarted())
        return program + QStringLiteral(" could not be started");
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waiting after kill lets the child end before the QProcess goes out of scope.
        process.waitForFinished();
        return program + QStringLiteral(" timed out");
    }
    // A crash counts as failure even when exitCode reads 0. The message carries stderr decoded in
    // the local 8-bit encoding.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
    return {};
}

QString makeSpeechWav(const QString& path, const QString& text)
{
    return runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text});
}

QString encodeWith(const QString& sourceWav, const QString& path, const QStringList& codecArguments)
{
    // -nostdin keeps ffmpeg off the test's standard input, -v error limits stderr to errors so a
    // failure message holds only those, and -y overwrites an existing output.
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-y"),       QStringLiteral("-i"), sourceWav};
    arguments << codecArguments << path;
    return runTool(QStringLiteral("ffmpeg"), arguments);
}

QString makeVideo(const QString& path, const QString& sourceWav, double videoSeconds)
{
    QStringList arguments{
        QStringLiteral("-nostdin"), QStringLiteral("-v"),
        QStringLiteral("error"),    QStringLiteral("-y"),
        QStringLiteral("-f"),       QStringLiteral("lavfi"),
        QStringLiteral("-i"),       QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(videoSeconds)};
    if (!sourceWav.isEmpty())
        arguments << QStringLiteral("-i") << sourceWav << QStringLiteral("-c:a") << QStringLiteral("aac");
    arguments << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << path;
    return runTool(QStringLiteral("ffmpeg"), arguments);
}

QString makeFlacClaiming(const QString& path, const QString& sourceWav, double claimedSeconds)
{
    // An encoding failure is passed on unchanged, and the file is then not touched.
    if (QString error = encodeWith(sourceWav, path, {QStringLiteral("-c:a"), QStringLiteral("flac")}); !error.isEmpty())
        return error;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return QStringLiteral("the FLAC file could not be opened");
    QByteArray bytes = file.readAll();
    // "fLaC", a block header, then the stream info: 10 bytes of block and frame sizes, then
    // 64 bits holding the sample rate (20), channels (3), bits per sample (5) and the total
    // sample count (36), big-endian.
    if (bytes.size() < 26 || !bytes.startsWith("fLaC") || (bytes[4] & 0x7f) != 0)
        return QStringLiteral("ffmpeg wrote no FLAC stream info");
    quint64 packed = 0;
    // Bytes 18 to 25 (4 for "fLaC", 4 for the block header, 10 for the sizes) are read big-endian
    // into one 64-bit value.
    for (int i = 18; i < 26; ++i)
        packed = (packed << 8) | quint8(bytes[i]);
    // The sample rate is the top 20 of the 64 bits, hence the shift by 44.
    const quint64 sampleRate = packed >> 44;
    // The count is truncated toward zero: claiming 5.0 s at 16000 Hz gives 80000 samples.
    const quint64 count = quint64(claimedSeconds * double(sampleRate));
    // The upper 28 bits (rate, channels, bits per sample) are kept and the low 36 replaced. The
    // mask keeps an oversized count from spilling into bits per sample.
    packed = (packed & ~((quint64(1) << 36) - 1)) | (count & ((quint64(1) << 36) - 1));
    // Written back from byte 25 down to 18, lowest byte first, restoring big-endian order.
    for (int i = 25; i >= 18; --i, packed >>= 8)
        bytes[i] = char(packed & 0xff);
    // The rewritten bytes have the same length as the file, so writing from offset 0 replaces them
    // without truncating.
    file.seek(0);
    return file.write(bytes) == bytes.size() ? QString() : QStringLiteral("the FLAC file could not be rewritten");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // WriteOnly truncates an existing file; a failed open or a short write returns false.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace kavrin::testing
