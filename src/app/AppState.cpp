/*
 * AppState holds the open ProjectSession and any closed sessions whose transcription runs still
 * go, routes create and open through ProjectOpener, remembers each success in RecentProjects and
 * turns failures into a single presented alert. setCurrentBundle is the one place the current
 * session changes: it parks a session with live runs in m_runningClosed and watches its run count,
 * so that releaseFinishedSessions drops the session once it is idle. Opening first resolves a
 * chosen location to its bundle root and reuses the current or a parked session at the same place
 * before asking the opener. A lock held by another host becomes an error that offers openAnyway,
 * which retries by taking over the lock.
 */
#include "AppState.h"

#include "FileExportWriter.h"

#include <kavrin/data/QProjectBundle.h>

#include <QDir>
#include <QFileInfo>

namespace kavrin {

namespace {

// Non-file URLs pass through as text. Trailing slashes are removed but a lone "/" stays, so
// "/a/b/" becomes "/a/b".
QString localPath(const QUrl& url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Whether two locations name the same folder (links and "..", when it exists, resolved).
bool samePlace(const QString& a, const QString& b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    // canonicalFilePath is empty for paths that do not exist, so it is compared only when both
    // exist. Otherwise the cleaned absolute paths are compared, which resolves ".." textually but
    // not links.
    if (first.exists() && second.exists())
        return first.canonicalFilePath() == second.canonicalFilePath();
    return QDir::cleanPath(first.absoluteFilePath()) == QDir::cleanPath(second.absoluteFilePath());
}

const QString createTitle = QStringLiteral("Couldn't Create Project");
const QString openTitle = QStringLiteral("Couldn't Open Project");

} // namespace

AppState::AppState(std::shared_ptr<ProjectOpener> opener, std::shared_ptr<RecentProjects> recent, QObject* parent)
    : QObject(parent), m_opener(std::move(opener)), m_recent(recent ? std::move(recent) : std::make_shared<RecentProjects>())
{
}

AppState::~AppState() { stopAllRuns(); }

void AppState::setCurrentBundle(std::shared_ptr<ProjectSession> bundle)
{
    // Setting the same session again emits nothing.
    if (bundle == m_currentBundle)
        return;
    // A project left while it transcribes is kept until its runs end; the runs store their
    // results through it, and opening the project again brings it back.
    if (m_currentBundle && m_currentBundle->transcriptionRuns().count() > 0)
        m_runningClosed.append(m_currentBundle);
    // A parked session that is reopened leaves the list, so activeRunCount does not count its runs
    // twice. When closing, removing null finds nothing.
    m_runningClosed.removeAll(bundle);
    m_currentBundle = std::move(bundle);
    if (m_currentBundle)
        watchRuns(*m_currentBundle);
    emit currentBundleChanged();
    // The welcome screen shows again: whether each recent project still exists is read anew.
    emit recentProjectsChanged();
}

void AppState::watchRuns(ProjectSession& session)
{
    // UniqueConnection because a reopened session is watched again; without it each count change
    // would call releaseFinishedSessions once per reopening.
    connect(&session.transcriptionRuns(), &ProjectRuns::countChanged, this, &AppState::releaseFinishedSessions,
            Qt::UniqueConnection);
}

void AppState::releaseFinishedSessions()
{
    // Finished sessions are gathered first and removed afterwards, so the list is not changed
    // while it is iterated.
    QList<std::shared_ptr<ProjectSession>> finished;
    for (const std::shared_ptr<ProjectSession>& closed : std::as_const(m_runningClosed)) {
        if (closed->transcriptionRuns().count() == 0)
            finished.append(closed);
    }
    for (const std::shared_ptr<ProjectSession>& closed : finished)
        m_runningClosed.removeAll(closed);
    // The last reference to a closed project goes once its runs' signal has returned; its
    // bundle and lock go with it.
    if (!finished.isEmpty())
        QMetaObject::invokeMethod(
            this, [finished] { Q_UNUSED(finished) }, Qt::QueuedConnection);
    // Emitted on every run-count change of any watched session, the current one included.
    emit activeRunsChanged();
}

QString AppState::projectPath() const { return m_currentBundle ? m_currentBundle->rootPath() : QString(); }

QString AppState::titleForBundle(const QUrl& url) { return QFileInfo(localPath(url)).completeBaseName(); }

QUrl AppState::bundleUrlForSaveChoice(const QUrl& chosen)
{
    return QUrl::fromLocalFile(FileExportWriter::pathWithExtension(localPath(chosen), QStringLiteral("qproj")));
}

QString AppState::bundleRootFor(const QString& path)
{
    // A relative path is resolved against the process's current directory. The walk stops at the
    // filesystem root, whose parent is itself.
    const QString chosen = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    for (QString candidate = chosen; !candidate.isEmpty();) {
        if (QFileInfo(candidate).fileName().endsWith(QLatin1String(".qproj"), Qt::CaseInsensitive))
            return candidate;
        const QString parent = QFileInfo(candidate).path();
        if (parent == candidate)
            break;
        candidate = parent;
    }
    return chosen;
}

QString AppState::projectPathFromArguments(const QStringList& positionalArguments, const QString& workingDirectory)
{
    if (positionalArguments.isEmpty() || positionalArguments.first().isEmpty())
        return {};
    // AssumeLocalFile makes a bare word a file relative to workingDirectory rather than a host
    // name; any non-file URL yields empty.
    const QUrl url = QUrl::fromUserInput(positionalArguments.first(), workingDirectory,
                                         QUrl::UserInputResolutionOption::AssumeLocalFile);
    if (!url.isLocalFile())
        return {};
    return QDir::cleanPath(url.toLocalFile());
}

void AppState::createProject(const QUrl& url)
{
    try {
        // The title comes from the bundle's name; the description starts empty.
        const Project project{titleForBundle(url), QString(), {}};
        setCurrentBundle(m_opener->create(localPath(url), project));
        remember(*m_currentBundle);
    } catch (...) {
        present(createTitle, currentExceptionDescription(std::current_exception()));
    }
}

void AppState::openProject(const QUrl& url)
{
    const QString root = bundleRootFor(localPath(url));
    // Opening the project already shown does nothing, and a presented error stays as it is.
    if (m_currentBundle && samePlace(m_currentBundle->rootPath(), root))
        return;
    // A parked session comes back with its runs, and the opener is not called.
    for (const std::shared_ptr<ProjectSession>& closed : m_runningClosed) {
        if (samePlace(closed->rootPath(), root)) {
            setCurrentBundle(closed);
            remember(*m_currentBundle);
            return;
        }
    }
    open(root, false);
}

void AppState::open(const QString& root, bool takingOverLock)
{
    try {
        setCurrentBundle(takingOverLock ? m_opener->openTakingOverLock(root) : m_opener->open(root));
        remember(*m_currentBundle);
        // Only now: the alert stays up, with the next error, should this attempt fail too.
        if (takingOverLock)
            dismissError();
    } catch (const QProjectBundleError& e) {
        // Open-anyway is offered only for a bundle in use whose lock names a host; the root is
        // kept for the retry.
        const bool lockedElsewhere = e.errorCase() == QProjectBundleError::bundleInUse && !e.lockHost().isEmpty();
        present(openTitle, currentExceptionDescription(std::current_exception()), lockedElsewhere ? root : QString());
    } catch (...) {
        present(openTitle, currentExceptionDescription(std::current_exception()));
    }
}

void AppState::openAnyway()
{
    // Copied because open() goes through dismissError or present, which clear or replace
    // m_openAnywayPath while the path is still in use.
    const QString root = m_openAnywayPath;
    if (!canOpenAnyway())
        return;
    open(root, true);
}

void AppState::openFromCommandLine(const QStringList& positionalArguments, const QString& workingDirectory)
{
    const QString path = projectPathFromArguments(positionalArguments, workingDirectory);
    if (!path.isEmpty())
        openProject(QUrl::fromLocalFile(path));
}

void AppState::remember(const ProjectSession& session)
{
    m_recent->add(session.rootPath());
    emit recentProjectsChanged();
}

QString AppState::coderName() const
{
    const QString name = m_recent->coderName().trimmed();
    return name.isEmpty() ? QStringLiteral("Researcher") : name;
}

void AppState::setCoderName(const QString& name) { m_recent->setCoderName(name.trimmed()); }

QVariantList AppState::recentProjects() const
{
    const QString home = QDir::homePath();
    QVariantList list;
    for (const QString& path : m_recent->paths()) {
        const QFileInfo info(path);
        // The folder it is in, the home folder written "~" as file managers do.
        QString folder = info.path();
        // The slash check keeps a sibling such as "/home/me2" from matching home "/home/me";
        // "/home/me/Studies" becomes "~/Studies".
        if (folder == home || folder.startsWith(home + QLatin1Char('/')))
            folder = QLatin1Char('~') + folder.mid(home.size());
        list.append(QVariantMap{{QStringLiteral("path"), path},
                                {QStringLiteral("name"), info.completeBaseName()},
                                {QStringLiteral("folder"), folder},
                                {QStringLiteral("missing"), !info.isDir()}});
    }
    return list;
}

void AppState::removeRecentProject(const QString& path)
{
    m_recent->remove(path);
    emit recentProjectsChanged();
}

int AppState::activeRunCount() const
{
    // Counts the current session plus every parked one.
    int count = m_currentBundle ? m_currentBundle->transcriptionRuns().count() : 0;
    for (const std::shared_ptr<ProjectSession>& closed : m_runningClosed)
        count += closed->transcriptionRuns().count();
    return count;
}

void AppState::stopAllRuns()
{
    if (m_currentBundle)
        m_currentBundle->transcriptionRuns().stopAll();
    for (const std::shared_ptr<ProjectSession>& closed : m_runningClosed)
        closed->transcriptionRuns().stopAll();
}

void AppState::present(const QString& title, const QString& message, const QString& openAnywayPath)
{
    // A fresh id each time, so a repeated message still shows as a new alert; the title and the
    // open-anyway path are replaced together.
    m_presentedError = AppAlertError::make(message);
    m_openAnywayPath = openAnywayPath;
    m_presentedErrorTitle = title;
    emit presentedErrorChanged();
}

void AppState::dismissError()
{
    // Emits nothing when no error is shown.
    if (!m_presentedError)
        return;
    m_presentedError.reset();
    m_openAnywayPath.clear();
    emit presentedErrorChanged();
}

} // namespace kavrin
