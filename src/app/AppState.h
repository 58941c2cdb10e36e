#pragma once
// The one application state of the run: the open project (at most one), the error of the
// last failed create or open, which the welcome screen shows, and the projects opened lately.
// A project closed while it transcribes stays in memory until its runs end; opening it again
// brings back the same session, runs and all.

#include "AppAlertError.h"
#include "ProjectSession.h"
#include "RecentProjects.h"

#include <kavrin/engine/SpeechModels.h>

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kavrin {

class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AppState is created once by the application")
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY currentBundleChanged)
    Q_PROPERTY(QString projectPath READ projectPath NOTIFY currentBundleChanged)
    Q_PROPERTY(bool hasPresentedError READ hasPresentedError NOTIFY presentedErrorChanged)
    Q_PROPERTY(QString presentedErrorTitle READ presentedErrorTitle NOTIFY presentedErrorChanged)
    Q_PROPERTY(QString presentedErrorMessage READ presentedErrorMessage NOTIFY presentedErrorChanged)
    Q_PROPERTY(bool canOpenAnyway READ canOpenAnyway NOTIFY presentedErrorChanged)
    Q_PROPERTY(QVariantList recentProjects READ recentProjects NOTIFY recentProjectsChanged)
    Q_PROPERTY(int activeRunCount READ activeRunCount NOTIFY activeRunsChanged)

public:
    // Without `recent`, the list of recent projects is kept in memory only.
    explicit AppState(std::shared_ptr<ProjectOpener> opener, std::shared_ptr<RecentProjects> recent = nullptr,
                      QObject* parent = nullptr);
    // Runs still going when the application ends are asked to stop.
    ~AppState() override;

    std::shared_ptr<ProjectSession> currentBundle() const { return m_currentBundle; }
    // The open project's database facade, for the screens that read it directly.
    std::optional<KavrinDatabase> currentDatabase() const
    {
        return m_currentBundle ? std::optional(m_currentBundle->database()) : std::nullopt;
    }
    void setCurrentBundle(std::shared_ptr<ProjectSession> bundle);
    std::optional<AppAlertError> presentedError() const { return m_presentedError; }

    bool hasProject() const { return m_currentBundle != nullptr; }
    QString projectPath() const;
    bool hasPresentedError() const { return m_presentedError.has_value(); }
    QString presentedErrorTitle() const { return m_presentedErrorTitle; }
    QString presentedErrorMessage() const { return m_presentedError ? m_presentedError->message : QString(); }
    // Whether the presented error is a project locked by another computer, which the user may
    // declare stale (openAnyway()).
    bool canOpenAnyway() const { return m_presentedError && !m_openAnywayPath.isEmpty(); }

    // The project title for a bundle location: its last path component without extension.
    static QString titleForBundle(const QUrl& url);
    // What the save panel's choice becomes: a ".qproj" name is kept, any other gets it.
    Q_INVOKABLE static QUrl bundleUrlForSaveChoice(const QUrl& chosen);
    // The bundle a chosen location belongs to: the nearest folder, the location itself or one
    // above it, whose name ends in ".qproj"; the location itself when there is none. So a
    // folder chosen inside a bundle (its media folder, say) opens that bundle.
    static QString bundleRootFor(const QString& path);
    // A project named on the command line: a path (relative to `workingDirectory`) or a
    // file URL. Empty when there is none.
    static QString projectPathFromArguments(const QStringList& positionalArguments, const QString& workingDirectory);

    Q_INVOKABLE void createProject(const QUrl& url);
    Q_INVOKABLE void openProject(const QUrl& url);
    Q_INVOKABLE void openProjectAt(const QString& path) { openProject(QUrl::fromLocalFile(path)); }
    // Opens the project named on the command line, if any.
    void openFromCommandLine(const QStringList& positionalArguments, const QString& workingDirectory);
    // Closing leaves the project's runs going: they belong to the project, not its window.
    Q_INVOKABLE void closeProject() { setCurrentBundle(nullptr); }
    Q_INVOKABLE void dismissError();
    // Opens the project the error named, removing the other computer's lock; the error is
    // dismissed once it is open, replaced by the next one if it fails again.
    Q_INVOKABLE void openAnyway();

    // Recent projects, most recent first: {path, name, folder, missing} each.
    QVariantList recentProjects() const;
    Q_INVOKABLE void removeRecentProject(const QString& path);
    // The researcher's name as exchange files name the coder, kept with the recent projects;
    // "Researcher" until one is given.
    QString coderName() const;
    void setCoderName(const QString& name);

    // Transcription runs under way in every project of this run, open or closed.
    int activeRunCount() const;
    // Asks every run to stop (before quitting).
    Q_INVOKABLE void stopAllRuns();

    // The speech models on disk (the engine's), for the Speech Models panel; may be null.
    std::shared_ptr<SpeechModels> speechModels() const { return m_speechModels; }
    void setSpeechModels(std::shared_ptr<SpeechModels> models) { m_speechModels = std::move(models); }

signals:
    void currentBundleChanged();
    void presentedErrorChanged();
    void recentProjectsChanged();
    void activeRunsChanged();

private:
    void present(const QString& title, const QString& message, const QString& openAnywayPath = {});
    void open(const QString& root, bool takingOverLock);
    void remember(const ProjectSession& session);
    void watchRuns(ProjectSession& session);
    void releaseFinishedSessions();

    std::shared_ptr<ProjectOpener> m_opener;
    std::shared_ptr<RecentProjects> m_recent;
    std::shared_ptr<ProjectSession> m_currentBundle;
    // Closed projects whose runs are still going.
    QList<std::shared_ptr<ProjectSession>> m_runningClosed;
    std::optional<AppAlertError> m_presentedError;
    QString m_presentedErrorTitle;
    // The project the presented error offers to open anyway; empty when it offers nothing.
    QString m_openAnywayPath;
    std::shared_ptr<SpeechModels> m_speechModels;
};

} // namespace kavrin
