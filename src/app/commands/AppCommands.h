#pragma once
// The application's menu commands beyond the toolkit's own: "Check for Updates…" with its
// checking state and result alert, "Kavrin Help" and "Send Feedback…".

#include <kavrin/net/UpdateChecker.h>

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace kavrin {

class AppCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created once by the application")
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY changed)
    Q_PROPERTY(QString checkForUpdatesTitle READ checkForUpdatesTitle NOTIFY changed)
    Q_PROPERTY(QString alertKind READ alertKind NOTIFY changed)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY changed)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY changed)

public:
    // Opens a link in the desktop's browser or mail program; false when nothing took it.
    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit AppCommands(UpdateChecker checker = UpdateChecker(), QObject* parent = nullptr);

    const UpdateChecker& checker() const { return m_checker; }
    // Tests see the links the commands would open instead of a browser starting.
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    bool isChecking() const { return m_isChecking; }
    QString checkForUpdatesTitle() const;
    std::optional<UpdateCheckResult> result() const { return m_result; }

    // The result alert: "" while none is shown, else "upToDate", "updateAvailable", "failed".
    QString alertKind() const;
    QString alertTitle() const;
    QString alertMessage() const;
    static QString alertTitle(const UpdateCheckResult& result);
    static QString alertMessage(const UpdateCheckResult& result);

    // Starts a check unless one is running; the result alert follows (`checkFinished`).
    Q_INVOKABLE void checkForUpdates();
    // The update alert's "Download": the download page in the browser, and the alert closes.
    Q_INVOKABLE void download();
    // "OK" or "Later".
    Q_INVOKABLE void dismissAlert();

    Q_INVOKABLE void openHelp();
    Q_INVOKABLE void sendFeedback();

signals:
    void changed();
    void checkFinished();

private:
    void finishCheck(const UpdateCheckResult& result);

    UpdateChecker m_checker;
    UrlOpener m_openUrl;
    bool m_isChecking = false;
    std::optional<UpdateCheckResult> m_result;
};

} // namespace kavrin
