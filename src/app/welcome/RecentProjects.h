#pragma once
// The projects opened lately, most recent first, so the welcome screen can offer them again,
// and the name the researcher gave as the coder in exchange files, so it is asked for once.
// Both live in a settings file (QSettings); tests give it a file of their own.

#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

namespace kavrin {

class RecentProjects {
public:
    static constexpr int maxCount = 10;

    // Kept in memory only, for a run that must not touch any settings file.
    RecentProjects();
    // Kept in the INI file at `settingsPath`.
    explicit RecentProjects(const QString& settingsPath);
    ~RecentProjects();
    // The user's own settings of the application (QSettings' default location for the
    // organisation and application names).
    static std::shared_ptr<RecentProjects> inUserSettings();

    QStringList paths() const;
    // Puts the project first (once), dropping the oldest beyond maxCount.
    void add(const QString& path);
    void remove(const QString& path);

    // Empty until one is given.
    QString coderName() const;
    void setCoderName(const QString& name);

private:
    explicit RecentProjects(std::unique_ptr<QSettings> settings);
    void store(const QStringList& paths);

    std::unique_ptr<QSettings> m_settings;
    QStringList m_paths; // without settings
    QString m_coderName; // without settings
};

} // namespace kavrin
