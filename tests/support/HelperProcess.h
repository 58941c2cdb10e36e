#pragma once
// A small test program run as a second process: started, awaited until it says it reached a
// point, and then asked to quit, killed like a crash, or left to finish.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

namespace kavrin::testing {

class HelperProcess {
public:
    explicit HelperProcess(QString program) : m_program(std::move(program)) {}
    ~HelperProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Starts the program and, given a word, waits until its standard output holds it.
    bool start(const QStringList& arguments, const QByteArray& word = {}, int timeoutMs = 30000)
    {
        m_process.start(m_program, arguments);
        if (!m_process.waitForStarted()) {
            m_failure = m_process.errorString().toUtf8();
            return false;
        }
        return word.isEmpty() || waitFor(word, timeoutMs);
    }

    // Waits until standard output holds `word`; false when the program ended or time ran out.
    bool waitFor(const QByteArray& word, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_output.contains(word) && timer.elapsed() < timeoutMs) {
            if (m_process.state() != QProcess::Running && m_process.bytesAvailable() == 0)
                break;
            m_process.waitForReadyRead(100);
            m_output += m_process.readAllStandardOutput();
        }
        if (m_output.contains(word))
            return true;
        m_failure = "no \"" + word + "\" in the output: " + m_output + m_process.readAllStandardError();
        return false;
    }

    // Sends one line to its standard input.
    void send(const QByteArray& line)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten();
    }

    // Kills it as a crash would (no clean-up of its own); true when it died that way.
    bool crash()
    {
        m_process.kill();
        return m_process.waitForFinished() && m_process.exitStatus() == QProcess::CrashExit;
    }

    // Waits for it to end on its own; its exit code, or -1 when it crashed or did not end.
    int finish(int timeoutMs = 30000)
    {
        if (!m_process.waitForFinished(timeoutMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        m_output += m_process.readAllStandardOutput();
        return m_process.exitCode();
    }

    QByteArray output() const { return m_output; }
    QProcess& process() { return m_process; }
    // What went wrong, for a test's failure message.
    const char* failure() const { return m_failure.constData(); }

private:
    QString m_program;
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_failure;
};

} // namespace kavrin::testing
