/*
 * Runs the update check and holds its outcome for the alert the QML side shows, with links opened
 * through a replaceable opener. checkForUpdates sets the checking flag and clears any earlier
 * result; finishCheck stores the new result. The alert getters read that result until download or
 * dismissAlert clears it. Each state change emits changed, which every property notifies on.
 */
#include "AppCommands.h"

#include <QDesktopServices>

#include <QCoroTask>

namespace kavrin {

AppCommands::AppCommands(UpdateChecker checker, QObject* parent)
    : QObject(parent), m_checker(std::move(checker)),
      m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
}

QString AppCommands::checkForUpdatesTitle() const
{
    return m_isChecking ? QStringLiteral("Checking for Updates…") : QStringLiteral("Check for Updates…");
}

void AppCommands::checkForUpdates()
{
    if (m_isChecking)
        return;
    m_isChecking = true;
    m_result.reset();
    // One signal refreshes isChecking, the menu title and the alert properties together, so an
    // earlier alert disappears as the check begins.
    emit changed();
    // The reply is dropped with this object when the application quits mid-check.
    QCoro::connect(m_checker.check(), this, [this](const UpdateCheckResult& result) { finishCheck(result); });
}

void AppCommands::finishCheck(const UpdateCheckResult& result)
{
    m_isChecking = false;
    m_result = result;
    // The state is stored before either signal, so handlers of checkFinished already read the new
    // alert.
    emit changed();
    emit checkFinished();
}

QString AppCommands::alertKind() const
{
    if (!m_result)
        return QString();
    switch (m_result->kind) {
    case UpdateCheckResult::Kind::upToDate: return QStringLiteral("upToDate");
    case UpdateCheckResult::Kind::updateAvailable: return QStringLiteral("updateAvailable");
    case UpdateCheckResult::Kind::failed: return QStringLiteral("failed");
    }
    // Reached only for a kind outside the three handled.
    return QString();
}

QString AppCommands::alertTitle() const { return m_result ? alertTitle(*m_result) : QString(); }

QString AppCommands::alertMessage() const { return m_result ? alertMessage(*m_result) : QString(); }

QString AppCommands::alertTitle(const UpdateCheckResult& result)
{
    switch (result.kind) {
    case UpdateCheckResult::Kind::upToDate: return QStringLiteral("You're Up to Date");
    case UpdateCheckResult::Kind::updateAvailable:
        return QStringLiteral("Kavrin ") + result.latest + QStringLiteral(" Is Available");
    case UpdateCheckResult::Kind::failed: return QStringLiteral("Couldn't Check for Updates");
    }
    return QString();
}

QString AppCommands::alertMessage(const UpdateCheckResult& result)
{
    switch (result.kind) {
    case UpdateCheckResult::Kind::upToDate:
        return QStringLiteral("Kavrin ") + result.current + QStringLiteral(" is the latest beta build.");
    case UpdateCheckResult::Kind::updateAvailable: {
        // "You have " and the current version, then the release notes after a blank line when
        // there are any.
        QString text = QStringLiteral("You have ") + result.current + QLatin1Char('.');
        if (!result.notes.isEmpty())
            text += QStringLiteral("\n\n") + result.notes;
        return text;
    }
    case UpdateCheckResult::Kind::failed: return result.message;
    }
    return QString();
}

void AppCommands::download()
{
    if (m_result && m_result->kind == UpdateCheckResult::Kind::updateAvailable)
        m_openUrl(m_result->downloadURL);
    // Closes the alert whatever its kind; the page opens only when a result is present and it
    // reports an available update.
    dismissAlert();
}

void AppCommands::dismissAlert()
{
    // With no alert shown there is nothing to clear and no signal.
    if (!m_result)
        return;
    m_result.reset();
    emit changed();
}

void AppCommands::openHelp() { m_openUrl(m_checker.siteURL()); }

void AppCommands::sendFeedback()
{
    const QUrl mail = UpdateChecker::feedbackMailURL();
    if (mail.isValid())
        m_openUrl(mail);
}

} // namespace kavrin
