#include <kavrin/data/QProjectBundle.h>

#include "DataLog.h"

#include <kavrin/model/Timestamp.h>
#include <kavrin/model/Uuid.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>
#include <QSysInfo>

#include <sqlite3.h>
#include <sys/stat.h>

#include <optional>

namespace kavrin {

// ---- Errors

QProjectBundleError::QProjectBundleError(Case c, const QString& description) : Error(description), m_case(c) {}

QProjectBundleError QProjectBundleError::bundleAlreadyExistsError(const QString& path)
{
    QProjectBundleError e(bundleAlreadyExists, QStringLiteral("A project already exists at %1.").arg(path));
    e.m_path = path;
    return e;
}

QProjectBundleError QProjectBundleError::bundleInUseError(const QString& path)
{
    QProjectBundleError e(bundleInUse,
                          QStringLiteral("%1 is already open in another Kavrin window or process. Close it there, "
                                         "then open it here.")
                              .arg(path));
    e.m_path = path;
    return e;
}

QProjectBundleError QProjectBundleError::bundleInUseOnAnotherComputerError(const QString& path, const QString& host,
                                                                           const QDateTime& since)
{
    QProjectBundleError e(bundleInUse,
                          QStringLiteral("%1 was opened on the computer \u201C%2\u201D (%3) and is marked as still open "
                                         "there. If Kavrin still has it open there, close it there first. If not (the "
                                         "project was moved or copied while open, or Kavrin ended unexpectedly), choose "
                                         "Open Anyway.")
                              .arg(path, host, since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    e.m_path = path;
    e.m_lockHost = host;
    e.m_lockTime = since;
    return e;
}

QProjectBundleError QProjectBundleError::databaseMissingError(const QString& path)
{
    QProjectBundleError e(databaseMissing,
                          QStringLiteral("%1 was not opened: its database, project.sqlite, is missing or damaged. Its "
                                         "recordings are still in %1/media, and nothing was changed. Put back "
                                         "project.sqlite from a backup, then open the project again.")
                              .arg(path));
    e.m_path = path;
    return e;
}

QProjectBundleError QProjectBundleError::metaFileMissingError(const QString& path)
{
    QProjectBundleError e(metaFileMissing,
                          QStringLiteral("%1 is missing meta.json, so it cannot be opened as a Kavrin project.").arg(path));
    e.m_path = path;
    return e;
}

QProjectBundleError QProjectBundleError::readOnlyOpenRefusedError(const QString& path)
{
    QProjectBundleError e(readOnlyOpenRefused,
                          QStringLiteral("%1 cannot be read without changing it: its database is missing, from an older "
                                         "version of Kavrin, or in the middle of an interrupted change. Open it in Kavrin "
                                         "once, then try again.")
                              .arg(path));
    e.m_path = path;
    return e;
}

QProjectBundleError QProjectBundleError::metaFileCorruptError(const QString& path, const QString& reason)
{
    QProjectBundleError e(
        metaFileCorrupt,
        QStringLiteral("%1's meta.json could not be read (%2), so it cannot be opened as a Kavrin project.").arg(path, reason));
    e.m_path = path;
    e.m_reason = reason;
    return e;
}

QProjectBundleError QProjectBundleError::unsupportedSchemaVersionError(qint64 found, qint64 supported)
{
    QProjectBundleError e(unsupportedSchemaVersion,
                          QStringLiteral("This project was created by a newer version of Kavrin (schema %1) than this "
                                         "build supports (schema %2). Update Kavrin to open it.")
                              .arg(found)
                              .arg(supported));
    e.m_found = found;
    e.m_supported = supported;
    return e;
}

// ---- Bundle

namespace {
// The path as users see it in messages: absolute, without a trailing separator.
QString displayPath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

void makeDirectory(const QString& path)
{
    if (!QDir().mkpath(path))
        throw FileSystemError(QStringLiteral("The folder %1 could not be created.").arg(path));
}

QString lockPathOf(const QString& root) { return root + QStringLiteral("/.kavrin.lock"); }

// How long opening waits for the lock: a window that was just closed may still be stopping a
// run that holds the bundle for a moment.
constexpr int lockWaitMilliseconds = 2000;

// The bundle's lock, or none when its folder cannot be written by this user (then nothing in
// it can be changed by any opener and there is nothing to protect, whatever lock file a
// backup or a read-only medium kept).
std::shared_ptr<QLockFile> lockBundle(const QString& root, QProjectBundle::LockTakeover takeover)
{
    if (!QFileInfo(root).isWritable())
        return nullptr;
    auto lock = std::make_shared<QLockFile>(lockPathOf(root));
    // A lock lasts as long as the project is open, hours perhaps: it is stale only when the
    // process that took it is gone, never because of its age.
    lock->setStaleLockTime(0);
    if (lock->tryLock(lockWaitMilliseconds))
        return lock;
    switch (lock->error()) {
    case QLockFile::LockFailedError: {
        // Whether a process of another computer is gone cannot be known here: its lock stays
        // until the user says it is stale.
        qint64 pid = 0;
        QString host;
        QString application;
        if (lock->getLockInfo(&pid, &host, &application) && !host.isEmpty() && host != QSysInfo::machineHostName()) {
            if (takeover == QProjectBundle::LockTakeover::fromAnotherComputer && lock->removeStaleLockFile()
                && lock->tryLock(0))
                return lock;
            const QDateTime since = QFileInfo(lockPathOf(root)).lastModified().toUTC();
            throw QProjectBundleError::bundleInUseOnAnotherComputerError(root, host, since);
        }
        throw QProjectBundleError::bundleInUseError(root);
    }
    case QLockFile::PermissionError: return nullptr;
    default:
        throw FileSystemError(
            QStringLiteral("The lock file %1 could not be created, so the project was not opened.").arg(lockPathOf(root)));
    }
}

// A media folder's name as the bundle writes it: a recording id in canonical upper-case text.
std::optional<QUuid> mediaFolderId(const QString& name)
{
    const QUuid id = QUuid::fromString(name);
    if (id.isNull() || uuidText(id) != name)
        return std::nullopt;
    return id;
}

// Hidden, so file managers and the media folder's readers pass it by.
const QString stagingPrefix = QStringLiteral(".import-");

// The recording id a staging folder's name carries.
std::optional<QUuid> stagingFolderId(const QString& name)
{
    if (!name.startsWith(stagingPrefix))
        return std::nullopt;
    return mediaFolderId(name.mid(stagingPrefix.size()));
}

// Reads meta.json, refusing anything but a regular file of sensible size: a pipe would block
// the open for ever and a device such as /dev/zero would never end.
QByteArray readMetaFile(const QString& root, const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        throw QProjectBundleError::metaFileCorruptError(root, QStringLiteral("it is not a regular file"));
    if (info.size() > QProjectBundle::maxMetaFileSize)
        throw QProjectBundleError::metaFileCorruptError(root, QStringLiteral("it is larger than 1 MiB"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw QProjectBundleError::metaFileCorruptError(root, file.errorString());
    // Bounded even if the file was swapped after the look above.
    const QByteArray bytes = file.read(QProjectBundle::maxMetaFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw QProjectBundleError::metaFileCorruptError(root, file.errorString());
    if (bytes.size() > QProjectBundle::maxMetaFileSize)
        throw QProjectBundleError::metaFileCorruptError(root, QStringLiteral("it is larger than 1 MiB"));
    return bytes;
}

// A database that is not there, or empty (a copy that failed), would be created afresh; with
// recordings in media/ that would be a project that has lost them.
void checkDatabaseFor(const QString& root)
{
    const QFileInfo database(root + QStringLiteral("/project.sqlite"));
    if (database.exists() && database.size() > 0)
        return;
    const QDir media(root + QStringLiteral("/media"));
    if (media.exists() && !media.isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        throw QProjectBundleError::databaseMissingError(root);
}

// The bundles this process has open, by root, as long as any copy of one is alive.
struct OpenBundles {
    QMutex mutex;
    QHash<QString, std::weak_ptr<const void>> byRoot;
};
OpenBundles& openBundles()
{
    static OpenBundles bundles;
    return bundles;
}

QString registryKey(const QString& root)
{
    const QString canonical = QFileInfo(root).canonicalFilePath();
    return canonical.isEmpty() ? root : canonical;
}
} // namespace

QProjectBundle::QProjectBundle(QString rootPath, std::shared_ptr<const Shared> shared)
    : m_rootPath(std::move(rootPath)), m_shared(std::move(shared))
{
}

namespace {

std::optional<std::pair<quint64, quint64>> fileIdentity(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return std::pair{quint64(st.st_dev), quint64(st.st_ino)};
}

} // namespace

bool QProjectBundle::holdsItsDatabaseFile() const
{
    const auto now = fileIdentity(m_rootPath + QStringLiteral("/project.sqlite"));
    return now && now == m_shared->databaseFile;
}

QProjectBundle QProjectBundle::make(const QString& root, std::shared_ptr<QLockFile> lock, KavrinDatabase database,
                                    QProjectMeta meta)
{
    auto shared = std::make_shared<const Shared>(Shared{std::move(lock), std::move(database), std::move(meta),
                                                        fileIdentity(root + QStringLiteral("/project.sqlite"))});
    OpenBundles& open = openBundles();
    const QMutexLocker locker(&open.mutex);
    open.byRoot.removeIf([](const auto& entry) { return entry.value().expired(); });
    open.byRoot.insert(registryKey(root), shared);
    return QProjectBundle(root, std::move(shared));
}

std::optional<QProjectBundle> QProjectBundle::findOpen(const QString& rootPath)
{
    const QString root = displayPath(rootPath);
    OpenBundles& open = openBundles();
    const QMutexLocker locker(&open.mutex);
    const auto it = open.byRoot.constFind(registryKey(root));
    if (it == open.byRoot.cend())
        return std::nullopt;
    auto shared = std::static_pointer_cast<const Shared>(it->lock());
    if (!shared)
        return std::nullopt;
    return QProjectBundle(root, std::move(shared));
}

QProjectBundle QProjectBundle::create(const QString& rootPath, const Project& project, const QString& appVersion)
{
    const QString root = displayPath(rootPath);
    const QFileInfo info(root);
    if (info.exists() || info.isSymLink())
        throw QProjectBundleError::bundleAlreadyExistsError(root);
    makeDirectory(root);
    std::shared_ptr<QLockFile> lock = lockBundle(root, LockTakeover::none);
    makeDirectory(root + QStringLiteral("/media"));

    KavrinDatabase database(root + QStringLiteral("/project.sqlite"));
    database.saveProject(project);

    // meta.json keeps whole seconds; keep the same value in memory so it equals a re-read.
    QDateTime now = currentTimestamp();
    now = now.addMSecs(-now.time().msec());
    const QProjectMeta meta{currentQProjectSchemaVersion, appVersion, now};

    QSaveFile file(root + QStringLiteral("/meta.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(meta.encode()) < 0 || !file.commit())
        throw FileSystemError(
            QStringLiteral("The file %1 could not be written (%2).").arg(file.fileName(), file.errorString()));

    return make(root, std::move(lock), std::move(database), meta);
}

QProjectBundle QProjectBundle::open(const QString& rootPath, LockTakeover takeover)
{
    const QString root = displayPath(rootPath);
    const QString metaPath = root + QStringLiteral("/meta.json");
    if (!QFileInfo::exists(metaPath))
        throw QProjectBundleError::metaFileMissingError(root);
    const QByteArray bytes = readMetaFile(root, metaPath);

    QProjectMeta meta;
    try {
        meta = QProjectMeta::decode(bytes);
    } catch (const DecodingError& e) {
        throw QProjectBundleError::metaFileCorruptError(root, e.description());
    }
    if (meta.schemaVersion > currentQProjectSchemaVersion)
        throw QProjectBundleError::unsupportedSchemaVersionError(meta.schemaVersion, currentQProjectSchemaVersion);

    std::shared_ptr<QLockFile> lock = lockBundle(root, takeover);
    checkDatabaseFor(root);
    KavrinDatabase database(root + QStringLiteral("/project.sqlite"));
    QProjectBundle bundle = make(root, std::move(lock), std::move(database), meta);
    if (bundle.holdsLock())
        bundle.finishInterruptedImports();
    return bundle;
}

QProjectBundle QProjectBundle::openReadOnly(const QString& rootPath)
{
    const QString root = displayPath(rootPath);
    const QString metaPath = root + QStringLiteral("/meta.json");
    if (!QFileInfo::exists(metaPath))
        throw QProjectBundleError::metaFileMissingError(root);
    QProjectMeta meta;
    try {
        meta = QProjectMeta::decode(readMetaFile(root, metaPath));
    } catch (const DecodingError& e) {
        throw QProjectBundleError::metaFileCorruptError(root, e.description());
    }
    if (meta.schemaVersion > currentQProjectSchemaVersion)
        throw QProjectBundleError::unsupportedSchemaVersionError(meta.schemaVersion, currentQProjectSchemaVersion);

    checkDatabaseFor(root);
    const QString sqlitePath = root + QStringLiteral("/project.sqlite");
    // open() would create a missing or empty database; a reader has nothing to read there.
    const QFileInfo database(sqlitePath);
    if (!database.exists() || database.size() == 0)
        throw QProjectBundleError::readOnlyOpenRefusedError(root);
    try {
        std::shared_ptr<DatabaseQueue> queue = DatabaseQueue::openReadOnly(sqlitePath);
        // A migration still to apply would be a write. (Rolling back an interrupted change
        // would be one too: SQLite refuses it on a read-only connection, as SQLITE_READONLY.)
        const QStringList applied = queue->read([](SqliteConnection& db) {
            QStringList identifiers;
            SqliteStatement ledger = db.prepare(
                R"sql(SELECT "name" FROM "sqlite_master" WHERE "type" = 'table' AND "name" = 'kavrin_migrations')sql");
            if (!ledger.step())
                return identifiers;
            SqliteStatement rows = db.prepare(R"sql(SELECT "identifier" FROM "kavrin_migrations")sql");
            while (rows.step())
                identifiers.append(rows.columnText(0));
            return identifiers;
        });
        for (const QString& identifier : KavrinDatabase::migrationIdentifiers()) {
            if (!applied.contains(identifier))
                throw QProjectBundleError::readOnlyOpenRefusedError(root);
        }
        KavrinDatabase reader(std::move(queue));
        auto shared = std::make_shared<const Shared>(
            Shared{nullptr, std::move(reader), std::move(meta), fileIdentity(root + QStringLiteral("/project.sqlite"))});
        return QProjectBundle(root, std::move(shared));
    } catch (const SqliteError& e) {
        if (e.primaryCode() == SQLITE_READONLY)
            throw QProjectBundleError::readOnlyOpenRefusedError(root);
        throw;
    }
}

QUrl QProjectBundle::rootURL() const { return QUrl::fromLocalFile(m_rootPath); }
QString QProjectBundle::sqlitePath() const { return m_rootPath + QStringLiteral("/project.sqlite"); }
QString QProjectBundle::metaPath() const { return m_rootPath + QStringLiteral("/meta.json"); }
QString QProjectBundle::mediaRootPath() const { return m_rootPath + QStringLiteral("/media"); }

QString QProjectBundle::mediaDirectory(const QUuid& recordingId) const
{
    return mediaRootPath() + u'/' + uuidText(recordingId);
}

QString QProjectBundle::lockPath() const { return lockPathOf(m_rootPath); }

QString QProjectBundle::mediaPathIn(const QString& rootPath, const QString& relativePath)
{
    if (relativePath.isEmpty() || QDir::isAbsolutePath(relativePath))
        return {};
    const QString root = QFileInfo(rootPath).canonicalFilePath();
    if (root.isEmpty())
        return {};
    const QString media = root + QStringLiteral("/media");
    if (QFileInfo(root + QStringLiteral("/media")).canonicalFilePath() != media)
        return {};
    // The system resolves ".." after a link from the link's target, so an existing file is
    // resolved as it will be opened.
    QString resolved = QFileInfo(root + u'/' + relativePath).canonicalFilePath();
    if (resolved.isEmpty()) {
        // Missing: the nearest folder above it that exists, resolved, and the rest as written.
        QString existing = QDir::cleanPath(root + u'/' + relativePath);
        QString rest;
        while (!QFileInfo::exists(existing) && existing.size() > root.size()) {
            if (QFileInfo(existing).isSymLink())
                return {}; // a link to nothing yet: whatever appears there later is not ours
            const qsizetype slash = existing.lastIndexOf(u'/');
            rest.prepend(existing.mid(slash));
            existing.truncate(slash);
        }
        const QString base = QFileInfo(existing).canonicalFilePath();
        if (base.isEmpty())
            return {};
        resolved = base + rest;
    }
    return resolved.startsWith(media + u'/') ? resolved : QString();
}

QString QProjectBundle::mediaStagingDirectory(const QUuid& recordingId) const
{
    return mediaRootPath() + u'/' + stagingPrefix + uuidText(recordingId);
}

bool QProjectBundle::publishMediaDirectory(const QUuid& recordingId) const
{
    const QString target = mediaDirectory(recordingId);
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink())
        return false;
    return QDir().rename(mediaStagingDirectory(recordingId), target);
}

bool QProjectBundle::removeMediaDirectory(const QUuid& recordingId) const { return removeMediaEntry(uuidText(recordingId)); }

bool QProjectBundle::removeMediaStagingDirectory(const QUuid& recordingId) const
{
    return removeMediaEntry(stagingPrefix + uuidText(recordingId));
}

bool QProjectBundle::removeMediaEntry(const QString& name) const
{
    const QString path = mediaRootPath() + u'/' + name;
    const QFileInfo entry(path);
    if (!entry.exists() && !entry.isSymLink())
        return true;
    // A shared or crafted bundle may have media/ lead elsewhere: whatever lies there is not ours.
    const QString root = QFileInfo(m_rootPath).canonicalFilePath();
    if (root.isEmpty() || QFileInfo(mediaRootPath()).canonicalFilePath() != root + QStringLiteral("/media"))
        return false;
    // Removing a link takes the link only; removeRecursively() does not follow the links it meets below.
    if (entry.isSymLink() || !entry.isDir())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

// An import killed while it copied, or before it stored its row, leaves its staging folder;
// one killed between storing the row and renaming the folder leaves a row whose folder is
// still staged, and the rename is done now. Folders under a real name are never touched:
// the database may be older than the media (put back from a backup). Only while this opener
// holds the lock, so no other opener's import is under way; a failure to read the database
// leaves everything as it is.
void QProjectBundle::finishInterruptedImports() const
{
    const QDir media(mediaRootPath());
    const QStringList names = media.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const auto id = stagingFolderId(name);
        if (!id)
            continue;
        bool stored = false;
        try {
            stored = database().fetchRecording(*id).has_value();
        } catch (const std::exception& e) {
            // The next opening tries again; until then the staged media stays where it is.
            qCWarning(lcData).noquote() << "Interrupted imports left for later:" << e.what();
            return;
        }
        const QFileInfo entry(media.filePath(name));
        if (entry.isSymLink())
            removeMediaStagingDirectory(*id);
        else if (entry.isDir() && stored)
            publishMediaDirectory(*id);
        else if (entry.isDir())
            removeMediaStagingDirectory(*id);
    }
}

} // namespace kavrin
