// The other program in the tests of a bundle shared between processes.
//
//   bundle_process_helper hold <bundle>   opens the bundle, prints "open", and keeps it open
//                                         until it reads a line on standard input (or is killed)
//   bundle_process_helper open <bundle>   tries to open the bundle: prints "opened" and exits
//                                         with 0, or prints the error and exits with 3
//   bundle_process_helper read <sqlite>   starts a read transaction on the database file,
//                                         prints "reading", and ends it as soon as another
//                                         process waits to commit; exits with 0 once it saw
//                                         that writer, with 3 when none came

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/data/Sqlite.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>

#include <cstdio>
#include <iostream>
#include <string>

using namespace kavrin;

namespace {

void say(const QString& text)
{
    std::puts(text.toUtf8().constData());
    std::fflush(stdout);
}

// Whether another process holds SQLite's pending lock on the file: a writer that waits for
// the readers to finish so that it can commit. (The pending byte of SQLite's locking scheme.)
bool writerIsWaiting(int fd)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000000;
    probe.l_len = 1;
    return ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
}

int readWhileAWriterWaits(const QString& sqlitePath)
{
    const auto connection = SqliteConnection::open(sqlitePath);
    // Kept open to the end: closing any descriptor of the file would drop SQLite's own locks.
    const int fd = ::open(QFile::encodeName(sqlitePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 2;
    connection->execute("BEGIN");
    connection->prepare(R"sql(SELECT COUNT(*) FROM "recording")sql").step(); // takes the shared lock
    say(QStringLiteral("reading"));
    QElapsedTimer timer;
    timer.start();
    bool seen = false;
    while (!(seen = writerIsWaiting(fd)) && timer.elapsed() < 30000)
        ::poll(nullptr, 0, 5);
    connection->execute("COMMIT");
    say(seen ? QStringLiteral("a writer waited") : QStringLiteral("no writer came"));
    return seen ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = argc == 3 ? QString::fromLatin1(argv[1]) : QString();
    const QString path = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    try {
        if (mode == QLatin1String("hold")) {
            const QProjectBundle bundle = QProjectBundle::open(path);
            say(QStringLiteral("open"));
            std::string line;
            std::getline(std::cin, line);
            return 0;
        }
        if (mode == QLatin1String("open")) {
            const QProjectBundle bundle = QProjectBundle::open(path);
            say(QStringLiteral("opened"));
            return 0;
        }
        if (mode == QLatin1String("read"))
            return readWhileAWriterWaits(path);
    } catch (const Error& e) {
        say(e.description());
        return 3;
    }
    std::fprintf(stderr, "usage: bundle_process_helper hold|open <bundle> | read <sqlite file>\n");
    return 2;
}
