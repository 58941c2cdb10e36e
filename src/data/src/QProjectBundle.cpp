#include <kavrin/data/QProjectBundle.h>

#include <kavrin/model/Timestamp.h>
#include <kavrin/model/Uuid.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSet>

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

QProjectBundleError QProjectBundleError::metaFileMissingError(const QString& path)
{
    QProjectBundleError e(metaFileMissing,
                          QStringLiteral("%1 is missing meta.json, so it cannot be opened as a Kavrin project.").arg(path));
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
// it can be changed by any opener and there is nothing to protect).
std::shared_ptr<QLockFile> lockBundle(const QString& root)
{
    auto lock = std::make_shared<QLockFile>(lockPathOf(root));
    // A lock lasts as long as the project is open, hours perhaps: it is stale only when the
    // process that took it is gone, never because of its age.
    lock->setStaleLockTime(0);
    if (lock->tryLock(lockWaitMilliseconds))
        return lock;
    switch (lock->error()) {
    case QLockFile::LockFailedError: throw QProjectBundleError::bundleInUseError(root);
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
} // namespace

QProjectBundle::QProjectBundle(QString rootPath, std::shared_ptr<QLockFile> lock, KavrinDatabase database, QProjectMeta meta)
    : m_rootPath(std::move(rootPath)), m_lock(std::move(lock)), m_database(std::move(database)), m_meta(std::move(meta))
{
}

QProjectBundle QProjectBundle::create(const QString& rootPath, const Project& project, const QString& appVersion)
{
    const QString root = displayPath(rootPath);
    const QFileInfo info(root);
    if (info.exists() || info.isSymLink())
        throw QProjectBundleError::bundleAlreadyExistsError(root);
    makeDirectory(root);
    std::shared_ptr<QLockFile> lock = lockBundle(root);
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

    return QProjectBundle(root, std::move(lock), std::move(database), meta);
}

QProjectBundle QProjectBundle::open(const QString& rootPath)
{
    const QString root = displayPath(rootPath);
    const QString metaPath = root + QStringLiteral("/meta.json");
    if (!QFileInfo::exists(metaPath))
        throw QProjectBundleError::metaFileMissingError(root);

    QFile file(metaPath);
    if (!file.open(QIODevice::ReadOnly))
        throw QProjectBundleError::metaFileCorruptError(root, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw QProjectBundleError::metaFileCorruptError(root, file.errorString());

    QProjectMeta meta;
    try {
        meta = QProjectMeta::decode(bytes);
    } catch (const DecodingError& e) {
        throw QProjectBundleError::metaFileCorruptError(root, e.description());
    }
    if (meta.schemaVersion > currentQProjectSchemaVersion)
        throw QProjectBundleError::unsupportedSchemaVersionError(meta.schemaVersion, currentQProjectSchemaVersion);

    std::shared_ptr<QLockFile> lock = lockBundle(root);
    KavrinDatabase database(root + QStringLiteral("/project.sqlite"));
    QProjectBundle bundle(root, std::move(lock), std::move(database), meta);
    if (bundle.holdsLock())
        bundle.removeUnreferencedMedia();
    return bundle;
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

bool QProjectBundle::removeMediaDirectory(const QUuid& recordingId) const
{
    const QString path = mediaDirectory(recordingId);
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

// An import killed after copying its file and before storing its row leaves a folder that no
// recording names and nothing else would ever remove. Only folders named like a recording id
// go, and only while this opener holds the lock, so no other opener's import is under way.
// A failure to read the recordings or to remove a folder leaves things as they are.
void QProjectBundle::removeUnreferencedMedia() const
{
    QSet<QString> referenced;
    try {
        for (const Recording& recording : m_database.fetchAllRecordings()) {
            referenced.insert(uuidText(recording.id));
            // The stored path is what the recording reads; it could name another folder.
            const QStringList parts = QDir::cleanPath(recording.originalRelpath).split(u'/');
            if (parts.size() > 2 && parts[0] == QLatin1String("media"))
                referenced.insert(parts[1]);
        }
    } catch (const std::exception&) {
        return;
    }
    const QDir media(mediaRootPath());
    const QStringList names = media.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const auto id = mediaFolderId(name);
        const QFileInfo entry(media.filePath(name));
        if (id && !referenced.contains(name) && (entry.isSymLink() || entry.isDir()))
            removeMediaDirectory(*id);
    }
}

} // namespace kavrin
