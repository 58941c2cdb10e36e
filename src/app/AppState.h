#pragma once
// The one application state of the run: the open project (at most one) and the error of
// the last failed create or open, which the welcome screen shows.

#include "AppAlertError.h"
#include "ProjectSession.h"

#include <QObject>
#include <QUrl>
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
    Q_PROPERTY(QString presentedErrorMessage READ presentedErrorMessage NOTIFY presentedErrorChanged)

public:
    explicit AppState(std::shared_ptr<ProjectOpener> opener, QObject* parent = nullptr);

    std::shared_ptr<ProjectSession> currentBundle() const { return m_currentBundle; }
    // The open project's database facade, for the screens that read it directly.
    std::optional<KavrinDatabase> currentDatabase() const
    {
        return m_currentBundle ? m_currentBundle->database() : std::nullopt;
    }
    void setCurrentBundle(std::shared_ptr<ProjectSession> bundle);
    std::optional<AppAlertError> presentedError() const { return m_presentedError; }

    bool hasProject() const { return m_currentBundle != nullptr; }
    QString projectPath() const;
    bool hasPresentedError() const { return m_presentedError.has_value(); }
    QString presentedErrorMessage() const { return m_presentedError ? m_presentedError->message : QString(); }

    // The project title for a bundle location: its last path component without extension.
    static QString titleForBundle(const QUrl& url);
    // What the save panel's choice becomes: a ".qproj" name is kept, any other gets it.
    Q_INVOKABLE static QUrl bundleUrlForSaveChoice(const QUrl& chosen);

    Q_INVOKABLE void createProject(const QUrl& url);
    Q_INVOKABLE void openProject(const QUrl& url);
    Q_INVOKABLE void closeProject() { setCurrentBundle(nullptr); }
    Q_INVOKABLE void dismissError();

signals:
    void currentBundleChanged();
    void presentedErrorChanged();

private:
    void present(const QString& message);

    std::shared_ptr<ProjectOpener> m_opener;
    std::shared_ptr<ProjectSession> m_currentBundle;
    std::optional<AppAlertError> m_presentedError;
};

} // namespace kavrin
