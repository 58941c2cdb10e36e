/*
 * Static helpers for the privacy dashboard. They list the network hosts the program may reach,
 * measure and word the size of a project bundle on disk, and reveal the bundle in the desktop file
 * manager. bundleSize walks the bundle and sums its bytes, formatSize turns a byte count into
 * text, and sizeText chains the two so that QML gets a single string. All of them are stateless,
 * so QML can call any of them in any order.
 */
#include "ProjectFileInfo.h"

#include <kavrin/ai/OllamaServerAddress.h>
#include <kavrin/download/ModelHosts.h>
#include <kavrin/net/UpdateChecker.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

namespace kavrin {

QString ProjectFileInfo::updateSiteHost() { return kUpdateSiteHost; }

QString ProjectFileInfo::ollamaServer() { return OllamaServerAddress::current().hostAndPort(); }

QString ProjectFileInfo::modelDownloadHosts()
{
    return (recognizerModelDomains() + diarizerModelDomains()).join(QStringLiteral(", "));
}

QString ProjectFileInfo::formatSize(qint64 bytes)
{
    // A fixed English locale keeps the decimal point and digits the same whatever the system
    // language.
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const double mb = double(bytes) / 1e6;
    // Below 1000 MB the size is shown in megabytes with one decimal; from there it switches to
    // gigabytes with two, so 1,500,000,000 bytes becomes "1.50 GB".
    if (mb < 1000.0) {
        // The smallest unit shown is megabytes; a project of a few kilobytes is not "0 MB".
        const double shown = bytes > 0 && mb < 0.1 ? 0.1 : mb;
        return en.toString(shown, 'f', 1) + QStringLiteral(" MB");
    }
    return en.toString(mb / 1000.0, 'f', 2) + QStringLiteral(" GB");
}

std::optional<qint64> ProjectFileInfo::bundleSize(const QString& path)
{
    const QFileInfo root(path);
    // An empty path, a missing location or an unreadable one gives no size, so sizeText returns an
    // empty string rather than "0.0 MB".
    if (path.isEmpty() || !root.exists() || !root.isReadable())
        return std::nullopt;
    if (!root.isDir())
        return root.size();
    qint64 total = 0;
    // Hidden files are counted and every subfolder is walked; symbolic links are neither counted
    // nor descended into. An empty folder sums to 0.
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

QString ProjectFileInfo::fileName(const QString& path)
{
    QString p = path;
    // Trailing slashes are removed first because QFileInfo names nothing after a final slash, so
    // "/a/Proj/" gives "Proj". A lone "/" is kept as it is.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return QFileInfo(p).fileName();
}

QString ProjectFileInfo::sizeText(const QString& path)
{
    const auto size = bundleSize(path);
    return size ? formatSize(*size) : QString();
}

void ProjectFileInfo::showInFileManager(const QString& path)
{
    const QUrl item = QUrl::fromLocalFile(path);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of item URIs and a startup id, which is sent empty here.
    call << QStringList{item.toString()} << QString();
    // Blocks for at most 3000 ms. Any error, timeout or missing service falls through to opening
    // the containing folder instead.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace kavrin
