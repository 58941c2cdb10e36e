#pragma once
// Small file helpers shared by tests that check what ends up on disk.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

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

// While alive, file permissions bind this process even when it runs as root (as CI does),
// so a test of an unwritable folder really meets one: a root process hands `folder` and
// everything in it to the unprivileged user "nobody" and takes that user's real and
// effective ids (access() checks the real one), keeping root as its saved id to take back
// on destruction. For any other user nothing changes. The ids are the whole process's:
// keep the scope to the few calls that need it.
class OrdinaryUser {
public:
    static constexpr uid_t nobody = 65534;

    explicit OrdinaryUser(const QString& folder)
    {
        if (::geteuid() != 0)
            return;
        bool handedOver = ::chown(QFile::encodeName(folder).constData(), nobody, nobody) == 0;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            handedOver = ::lchown(QFile::encodeName(it.next()).constData(), nobody, nobody) == 0 && handedOver;
        // The group first: once the user is nobody, the group cannot be changed any more.
        m_switched = handedOver && ::setresgid(nobody, nobody, 0) == 0;
        if (m_switched && ::setresuid(nobody, nobody, 0) != 0) {
            [[maybe_unused]] const int group = ::setresgid(0, 0, 0);
            m_switched = false;
        }
        m_valid = m_switched;
    }
    ~OrdinaryUser()
    {
        if (m_switched) {
            [[maybe_unused]] const int user = ::setresuid(0, 0, 0);
            [[maybe_unused]] const int group = ::setresgid(0, 0, 0);
        }
    }
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

    // False when root could not become an ordinary user; the test cannot check then.
    bool isValid() const { return m_valid; }

private:
    bool m_switched = false;
    bool m_valid = true;
};

} // namespace kavrin::testing
