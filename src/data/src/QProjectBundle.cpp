#include <kavrin/data/QProjectBundle.h>

#include <kavrin/model/Timestamp.h>
#include <kavrin/model/Uuid.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kavrin {

// ---- Errors

QProjectBundleError::QProjectBundleError(Case c, const QString& description) : Error(description), m_case(c) {}

QProjectBundleError QProjectBundleError::bundleAlreadyExistsError(const QString& path)
{
    QProjectBundleError e(bundleAlreadyExists, QStringLiteral("A project already exists at %1.").arg(path));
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
} // namespace

QProjectBundle::QProjectBundle(QString rootPath, KavrinDatabase database, QProjectMeta meta)
    : m_rootPath(std::move(rootPath)), m_database(std::move(database)), m_meta(std::move(meta))
{
}

QProjectBundle QProjectBundle::create(const QString& rootPath, const Project& project, const QString& appVersion)
{
    const QString root = displayPath(rootPath);
    const QFileInfo info(root);
    if (info.exists() || info.isSymLink())
        throw QProjectBundleError::bundleAlreadyExistsError(root);
    makeDirectory(root);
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

    return QProjectBundle(root, std::move(database), meta);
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

    KavrinDatabase database(root + QStringLiteral("/project.sqlite"));
    return QProjectBundle(root, std::move(database), meta);
}

QUrl QProjectBundle::rootURL() const { return QUrl::fromLocalFile(m_rootPath); }
QString QProjectBundle::sqlitePath() const { return m_rootPath + QStringLiteral("/project.sqlite"); }
QString QProjectBundle::metaPath() const { return m_rootPath + QStringLiteral("/meta.json"); }
QString QProjectBundle::mediaRootPath() const { return m_rootPath + QStringLiteral("/media"); }

QString QProjectBundle::mediaDirectory(const QUuid& recordingId) const
{
    return mediaRootPath() + u'/' + uuidText(recordingId);
}

} // namespace kavrin
