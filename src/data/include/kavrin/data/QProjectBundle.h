#pragma once
// An open project: a ".qproj" directory holding meta.json, project.sqlite and media/.
// Copies share the database connection; the connection closes with the last copy.

#include <kavrin/data/KavrinDatabase.h>
#include <kavrin/data/QProjectMeta.h>
#include <kavrin/model/Error.h>

#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>

class QLockFile;

namespace kavrin {

// Creating or opening a bundle failed. Descriptions are the sentences users see.
class QProjectBundleError : public Error {
public:
    enum Case { bundleAlreadyExists, metaFileMissing, metaFileCorrupt, unsupportedSchemaVersion, bundleInUse };

    static QProjectBundleError bundleAlreadyExistsError(const QString& path);
    // Another window or process holds the bundle's lock.
    static QProjectBundleError bundleInUseError(const QString& path);
    static QProjectBundleError metaFileMissingError(const QString& path);
    static QProjectBundleError metaFileCorruptError(const QString& path, const QString& reason);
    static QProjectBundleError unsupportedSchemaVersionError(qint64 found, qint64 supported);

    Case errorCase() const { return m_case; }
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }
    qint64 found() const { return m_found; }
    qint64 supported() const { return m_supported; }

    bool operator==(const QProjectBundleError& other) const
    {
        return m_case == other.m_case && m_path == other.m_path && m_reason == other.m_reason && m_found == other.m_found
               && m_supported == other.m_supported;
    }

private:
    QProjectBundleError(Case c, const QString& description);
    Case m_case;
    QString m_path;
    QString m_reason;
    qint64 m_found = 0;
    qint64 m_supported = 0;
};

// One bundle, one opener: creating or opening takes a lock file in the bundle root
// (lockPath()), held until the last copy of the bundle is gone, so a second window or
// process cannot open it meanwhile (bundleInUse). The lock of a process that crashed is
// taken over. A bundle in a folder this user cannot write is opened without the lock: no
// opener can change it there.
class QProjectBundle {
public:
    // Creates the bundle directory (with missing parents), takes its lock, creates media/,
    // project.sqlite with the given project row, and meta.json (written atomically). Fails
    // with bundleAlreadyExists if anything exists at rootPath. A failure part-way leaves what
    // was created. Throws QProjectBundleError, FileSystemError, SqliteError.
    static QProjectBundle create(const QString& rootPath, const Project& project, const QString& appVersion);

    // Reads and checks meta.json, takes the bundle's lock, opens (creating and migrating if it
    // is missing) project.sqlite, and removes media folders that no recording refers to (left
    // by an import that was killed before its row was stored). Throws QProjectBundleError,
    // FileSystemError, SqliteError.
    static QProjectBundle open(const QString& rootPath);

    QString rootPath() const { return m_rootPath; }
    const KavrinDatabase& database() const { return m_database; }
    const QProjectMeta& meta() const { return m_meta; }

    QUrl rootURL() const;
    QString sqlitePath() const;
    QString metaPath() const;
    QString mediaRootPath() const;
    // media/<RECORDING ID> inside the bundle.
    QString mediaDirectory(const QUuid& recordingId) const;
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
    // Whether this opener holds the bundle's lock (false only for an unwritable bundle).
    bool holdsLock() const { return m_lock != nullptr; }

    // Removes media/<RECORDING ID> with its contents, but only what really lies inside the
    // bundle: a symbolic link there is unlinked, never followed, and nothing is removed when
    // media/ itself leads out of the bundle. Returns whether nothing is left at that path.
    bool removeMediaDirectory(const QUuid& recordingId) const;

private:
    QProjectBundle(QString rootPath, std::shared_ptr<QLockFile> lock, KavrinDatabase database, QProjectMeta meta);
    void removeUnreferencedMedia() const;

    QString m_rootPath;
    std::shared_ptr<QLockFile> m_lock; // declared before the database: released after it closes
    KavrinDatabase m_database;
    QProjectMeta m_meta;
};

} // namespace kavrin
