#include "TestMedia.h"

#include <QFile>
#include <QProcess>

namespace kavrin::testing {

QString runTool(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return program + QStringLiteral(" could not be started");
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return program + QStringLiteral(" timed out");
    }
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

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace kavrin::testing
