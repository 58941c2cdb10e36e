#pragma once
// Makes files look as if nothing had touched them for a while, for tests of clean-up rules
// that go by modification time.

#include <QDirIterator>
#include <QFile>
#include <QString>

#include <sys/time.h>

#include <chrono>

namespace kavrin::testing {

// Sets the modification time of `path` and of everything below it to `age` ago.
inline bool makeOlder(const QString& path, std::chrono::seconds age)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    const timeval then{now.tv_sec - static_cast<time_t>(age.count()), 0};
    const timeval times[2] = {then, then};
    bool ok = true;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        ok = ::utimes(QFile::encodeName(it.next()).constData(), times) == 0 && ok;
    // Entries first: changing them must not leave the folder looking recent.
    return ::utimes(QFile::encodeName(path).constData(), times) == 0 && ok;
}

} // namespace kavrin::testing
