#pragma once
// An open project: a ".qproj" directory holding meta.json, project.sqlite and media/.
// Copies share the database connection; the connection closes with the last copy.

#include <kavrin/data/KavrinDatabase.h>
#include <kavrin/data/QProjectMeta.h>
#include <kavrin/model/Error.h>

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

class QLockFile;

namespace kavrin {

// Creating or opening a bundle failed. Descriptions are the sentences users see.
class QProjectBundleError : public Error {
public:
    enum Case {
        bundleAlreadyExists,
        metaFileMissing,
        metaFileCorrupt,
        unsupportedSchemaVersion,
        bundleInUse,
        databaseMissing,
        readOnlyOpenRefused
    };

    static QProjectBundleError bundleAlreadyExistsError(const QString& path);
    // Another window or process holds the bundle's lock.
    static QProjectBundleError bundleInUseError(const QString& path);
    // The lock was taken on another computer (`host`, at `since`): a Kavrin there may still
    // have the project open, or it crashed or the bundle was moved while open. lockHost()
    // tells the two bundleInUse errors apart.
    static QProjectBundleError bundleInUseOnAnotherComputerError(const QString& path, const QString& host,
                                                                 const QDateTime& since);
    // project.sqlite is missing or empty while media/ holds recordings.
    static QProjectBundleError databaseMissingError(const QString& path);
    static QProjectBundleError metaFileMissingError(const QString& path);
    // A reader that changes nothing cannot open the database as it is: it needs migrating to
    // this version's schema, or a write to it was interrupted and must be rolled back.
    static QProjectBundleError readOnlyOpenRefusedError(const QString& path);
    static QProjectBundleError metaFileCorruptError(const QString& path, const QString& reason);
    static QProjectBundleError unsupportedSchemaVersionError(qint64 found, qint64 supported);

    Case errorCase() const { return m_case; }
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }
    qint64 found() const { return m_found; }
    qint64 supported() const { return m_supported; }
    // The computer that holds the lock, for a bundle in use on another one; empty otherwise.
    QString lockHost() const { return m_lockHost; }
    QDateTime lockTime() const { return m_lockTime; }

    bool operator==(const QProjectBundleError& other) const
    {
        return m_case == other.m_case && m_path == other.m_path && m_reason == other.m_reason && m_found == other.m_found
               && m_supported == other.m_supported && m_lockHost == other.m_lockHost && m_lockTime == other.m_lockTime;
    }

private:
    QProjectBundleError(Case c, const QString& description);
    Case m_case;
    QString m_path;
    QString m_reason;
    qint64 m_found = 0;
    qint64 m_supported = 0;
    QString m_lockHost;
    QDateTime m_lockTime;
};

// One bundle, one opener: creating or opening takes a lock file in the bundle root
// (lockPath()), held until the last copy of the bundle is gone, so a second window or
// process cannot open it meanwhile (bundleInUse). The lock of a process of this computer
// that crashed is taken over; one taken on another computer only when the opener says so.
// A bundle in a folder this user cannot write is opened without the lock (whatever lock
// file lies there): no opener can change it there.
//
// A recording's media folder, media/<RECORDING ID>, is written under a staging name first
// (mediaStagingDirectory()) and gets its real name only once its row is stored; so a folder
// under a real name is never removed for lack of a row, and a staging folder left by a killed
// import is what opening removes.
class QProjectBundle {
public:
    enum class LockTakeover {
        none,
        // The user confirmed that a lock of another computer is stale: it is removed.
        fromAnotherComputer
    };

    // Creates the bundle directory (with missing parents), takes its lock, creates media/,
    // project.sqlite with the given project row, and meta.json (written atomically). Fails
    // with bundleAlreadyExists if anything exists at rootPath. A failure part-way leaves what
    // was created. Throws QProjectBundleError, FileSystemError, SqliteError.
    static QProjectBundle create(const QString& rootPath, const Project& project, const QString& appVersion);

    // Reads and checks meta.json (a regular file of at most maxMetaFileSize bytes), takes the
    // bundle's lock, opens project.sqlite (creating and migrating it when it is missing or
    // empty and media/ holds no recording; databaseMissing when it does), and finishes what
    // killed imports left in media/. Throws QProjectBundleError, FileSystemError, SqliteError.
    static QProjectBundle open(const QString& rootPath, LockTakeover takeover = LockTakeover::none);

    // Opens the bundle for reading only, changing nothing in it: meta.json is checked as open()
    // does, no lock is taken (a window of this or another process may have the project open
    // and keep saving; each read sees what was committed), project.sqlite is opened read-only
    // and media/ is left as it is. The copy is not one findOpen() returns. Throws
    // QProjectBundleError (readOnlyOpenRefused when the database would have to be changed
    // first), FileSystemError, SqliteError.
    static QProjectBundle openReadOnly(const QString& rootPath);

    // A copy of the bundle at rootPath that this process has open (a window, or an import
    // still running after its window closed), if any copy of it is alive.
    static std::optional<QProjectBundle> findOpen(const QString& rootPath);

    // Whether <root>/project.sqlite is still the file this copy opened: false once it has been
    // deleted, emptied into a new file or put back from a backup while the copy stayed open
    // (its connection would go on writing to the old file).
    bool holdsItsDatabaseFile() const;

    static constexpr qint64 maxMetaFileSize = 1024 * 1024;

    QString rootPath() const { return m_rootPath; }
    const KavrinDatabase& database() const { return m_shared->database; }
    const QProjectMeta& meta() const { return m_shared->meta; }

    QUrl rootURL() const;
    QString sqlitePath() const;
    QString metaPath() const;
    QString mediaRootPath() const;
    // media/<RECORDING ID> inside the bundle.
    QString mediaDirectory(const QUuid& recordingId) const;
    // Where an import writes the recording's media before its row is stored: a hidden folder
    // in media/ that publishMediaDirectory() renames to mediaDirectory().
    QString mediaStagingDirectory(const QUuid& recordingId) const;
    // Gives the staging folder its real name. Returns false (and leaves both as they are)
    // when it cannot be renamed.
    bool publishMediaDirectory(const QUuid& recordingId) const;
    // The file a recording's stored media path names, with every link resolved, when it lies
    // under this bundle's own media/ folder; empty when it does not (an absolute path, one that
    // climbs out with "..", a link leading elsewhere, media/ itself a link). The stored path
    // comes from a project file that may have been edited or shared, and what it names may be
    // read and packed into files made to be shared. A file that does not exist is judged by
    // the folders above it that do, so its reader can still report it missing.
    QString mediaPath(const QString& relativePath) const { return mediaPathIn(m_rootPath, relativePath); }
    // The same for the bundle at rootPath, for readers that hold only its path.
    static QString mediaPathIn(const QString& rootPath, const QString& relativePath);
    // The hidden lock file in the bundle root; present while the bundle is open.
    QString lockPath() const;
    // Whether this opener holds the bundle's lock (false for an unwritable bundle and for
    // openReadOnly()).
    bool holdsLock() const { return m_shared->lock != nullptr; }

    // Removes media/<RECORDING ID> with its contents, but only what really lies inside the
    // bundle: a symbolic link there is unlinked, never followed, and nothing is removed when
    // media/ itself leads out of the bundle. Returns whether nothing is left at that path.
    bool removeMediaDirectory(const QUuid& recordingId) const;
    // The same for the recording's staging folder.
    bool removeMediaStagingDirectory(const QUuid& recordingId) const;

private:
    // What every copy shares.
    struct Shared {
        std::shared_ptr<QLockFile> lock; // declared before the database: released after it closes
        KavrinDatabase database;
        QProjectMeta meta;
        std::optional<std::pair<quint64, quint64>> databaseFile; // device and inode at open
    };
    QProjectBundle(QString rootPath, std::shared_ptr<const Shared> shared);
    static QProjectBundle make(const QString& root, std::shared_ptr<QLockFile> lock, KavrinDatabase database,
                               QProjectMeta meta);
    bool removeMediaEntry(const QString& name) const;
    void finishInterruptedImports() const;

    QString m_rootPath;
    std::shared_ptr<const Shared> m_shared;
};

} // namespace kavrin
