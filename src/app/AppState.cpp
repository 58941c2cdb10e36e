#include "AppState.h"

#include "FileExportWriter.h"

#include <QDir>
#include <QFileInfo>

namespace kavrin {

namespace {

QString localPath(const QUrl& url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

AppState::AppState(std::shared_ptr<ProjectOpener> opener, QObject* parent) : QObject(parent), m_opener(std::move(opener)) {}

void AppState::setCurrentBundle(std::shared_ptr<ProjectSession> bundle)
{
    if (bundle == m_currentBundle)
        return;
    m_currentBundle = std::move(bundle);
    emit currentBundleChanged();
}

QString AppState::projectPath() const { return m_currentBundle ? m_currentBundle->rootPath() : QString(); }

QString AppState::titleForBundle(const QUrl& url) { return QFileInfo(localPath(url)).completeBaseName(); }

QUrl AppState::bundleUrlForSaveChoice(const QUrl& chosen)
{
    return QUrl::fromLocalFile(FileExportWriter::pathWithExtension(localPath(chosen), QStringLiteral("qproj")));
}

void AppState::createProject(const QUrl& url)
{
    try {
        const Project project{titleForBundle(url), QString(), {}};
        setCurrentBundle(m_opener->create(localPath(url), project));
    } catch (...) {
        present(currentExceptionDescription(std::current_exception()));
    }
}

void AppState::openProject(const QUrl& url)
{
    try {
        setCurrentBundle(m_opener->open(localPath(url)));
    } catch (...) {
        present(currentExceptionDescription(std::current_exception()));
    }
}

void AppState::present(const QString& message)
{
    m_presentedError = AppAlertError::make(message);
    emit presentedErrorChanged();
}

void AppState::dismissError()
{
    if (!m_presentedError)
        return;
    m_presentedError.reset();
    emit presentedErrorChanged();
}

} // namespace kavrin
