#pragma once
// Runs the real programs that read our exports (pandoc, ffmpeg, python3). A missing tool is
// a failure, not a skip: scripts/install-deps.sh installs all of them.

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace kavrin::test {

struct ToolResult {
    bool started = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString problem; // why it could not run, empty when it ran
};

inline ToolResult runTool(const QString& program, const QStringList& arguments, int timeoutMs = 30000)
{
    ToolResult result;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        result.problem = program + QStringLiteral(" is not installed (run scripts/install-deps.sh)");
        return result;
    }
    QProcess process;
    process.start(path, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.problem = program + QStringLiteral(" did not run to completion: ") + process.errorString();
        return result;
    }
    result.started = true;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (result.exitCode != 0)
        result.problem = program + QStringLiteral(" failed: ") + QString::fromUtf8(result.err);
    return result;
}

} // namespace kavrin::test

// Fails the current test with the tool's own complaint.
#define KAVRIN_REQUIRE_TOOL_OK(result) QVERIFY2((result).problem.isEmpty(), qPrintable((result).problem))
