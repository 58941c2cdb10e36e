#pragma once
// Small file helpers shared by tests that check what ends up on disk.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/time.h>

#include <chrono>

namespace kavrin::testing {

// The whole file, or empty when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry of `folder`, hidden ones included, sorted by name.
inline QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Sets the modification time of `path` and of everything below it to `age` ago, for tests
// of clean-up rules that go by modification time.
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
