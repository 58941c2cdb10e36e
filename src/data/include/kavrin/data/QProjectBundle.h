#pragma once
// An open project: a ".qproj" directory holding meta.json, project.sqlite and media/.
// Copies share the database connection; the connection closes with the last copy.

#include <kavrin/data/KavrinDatabase.h>
#include <kavrin/data/QProjectMeta.h>
#include <kavrin/model/Error.h>

#include <QString>
#include <QUrl>
#include <QUuid>

namespace kavrin {

// Creating or opening a bundle failed. Descriptions are the sentences users see.
class QProjectBundleError : public Error {
public:
    enum Case { bundleAlreadyExists, metaFileMissing, metaFileCorrupt, unsupportedSchemaVersion };

    static QProjectBundleError bundleAlreadyExistsError(const QString& path);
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

class QProjectBundle {
public:
    // Creates the bundle directory (with missing parents), media/, project.sqlite with the
    // given project row, and meta.json (written atomically). Fails with bundleAlreadyExists
    // if anything exists at rootPath. A failure part-way leaves what was created.
    // Throws QProjectBundleError, FileSystemError, SqliteError.
    static QProjectBundle create(const QString& rootPath, const Project& project, const QString& appVersion);

    // Reads and checks meta.json, then opens (creating and migrating if it is missing)
    // project.sqlite. Throws QProjectBundleError, SqliteError.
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

private:
    QProjectBundle(QString rootPath, KavrinDatabase database, QProjectMeta meta);
    QString m_rootPath;
    KavrinDatabase m_database;
    QProjectMeta m_meta;
};

} // namespace kavrin
