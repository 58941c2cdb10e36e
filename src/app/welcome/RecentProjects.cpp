/*
 * Keeps the recent-project list and the coder name either in a QSettings store or, without one, in
 * members; every read and write branches on m_settings. add and remove read the current list
 * through paths(), edit it, and write it back through store, which syncs the settings at once.
 */
#include "RecentProjects.h"

#include <QDir>
#include <QSettings>

namespace kavrin {

namespace {

const QString key = QStringLiteral("recentProjects");
const QString coderNameKey = QStringLiteral("coderName");

// Relative paths resolve against the process's current directory, and cleanPath removes "." and
// "..", so "a/../b" from "/home" becomes "/home/b".
QString normalized(const QString& path) { return QDir::cleanPath(QDir::current().absoluteFilePath(path)); }

} // namespace

RecentProjects::RecentProjects() = default;

RecentProjects::RecentProjects(const QString& settingsPath)
    : RecentProjects(std::make_unique<QSettings>(settingsPath, QSettings::IniFormat))
{
}

RecentProjects::RecentProjects(std::unique_ptr<QSettings> settings) : m_settings(std::move(settings)) {}

RecentProjects::~RecentProjects() = default;

std::shared_ptr<RecentProjects> RecentProjects::inUserSettings()
{
    return std::shared_ptr<RecentProjects>(new RecentProjects(std::make_unique<QSettings>()));
}

QStringList RecentProjects::paths() const
{
    if (!m_settings)
        return m_paths;
    QStringList paths = m_settings->value(key).toStringList();
    // Empty entries are dropped and only the first maxCount are kept, whatever the file holds.
    paths.removeAll(QString());
    return paths.mid(0, maxCount);
}

void RecentProjects::add(const QString& path)
{
    const QString entry = normalized(path);
    // An entry already listed is removed before being put first, so a path appears once.
    QStringList list = paths();
    list.removeAll(entry);
    list.prepend(entry);
    store(list.mid(0, maxCount));
}

void RecentProjects::remove(const QString& path)
{
    QStringList list = paths();
    list.removeAll(path);
    // Both the path as given and its normalized form are removed, so either spelling matches.
    list.removeAll(normalized(path));
    store(list);
}

QString RecentProjects::coderName() const { return m_settings ? m_settings->value(coderNameKey).toString() : m_coderName; }

void RecentProjects::setCoderName(const QString& name)
{
    if (!m_settings) {
        m_coderName = name;
        return;
    }
    m_settings->setValue(coderNameKey, name);
    // Each write is synced at once rather than left for a later flush.
    m_settings->sync();
}

void RecentProjects::store(const QStringList& paths)
{
    if (!m_settings) {
        m_paths = paths;
        return;
    }
    m_settings->setValue(key, paths);
    m_settings->sync();
}

} // namespace kavrin
