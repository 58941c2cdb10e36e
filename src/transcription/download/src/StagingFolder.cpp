#include <kavrin/download/StagingFolder.h>

#include <kavrin/transcription/ModelTransfer.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

namespace kavrin {

namespace {

QDateTime lastChangeWithin(const QString& folder)
{
    QDateTime newest = QFileInfo(folder).lastModified();
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QDateTime changed = it.nextFileInfo().lastModified();
        if (changed > newest)
            newest = changed;
    }
    return newest;
}

} // namespace

int removeAbandonedStagingFolders(const QString& parentFolder, const QString& namePrefix, std::chrono::seconds idleFor)
{
    if (namePrefix.isEmpty())
        return 0; // would match every folder
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-idleFor.count());
    int removed = 0;
    const QDir parent(parentFolder);
    const QFileInfoList candidates = parent.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& candidate : candidates) {
        if (!candidate.fileName().startsWith(namePrefix))
            continue;
        if (lastChangeWithin(candidate.absoluteFilePath()) >= cutoff)
            continue;
        if (QDir(candidate.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

std::unique_ptr<QTemporaryDir> makeStagingFolder(const QString& folder)
{
    const QString parent = QFileInfo(folder).absolutePath();
    const auto fail = [&](const char* problem) {
        throw transcription::ModelTransferError(transcription::ModelTransferError::Reason::other,
                                                QStringLiteral("The models folder %1 %2.")
                                                    .arg(QDir::toNativeSeparators(parent), QLatin1String(problem))
                                                    .toStdString());
    };
    if (!QDir().mkpath(parent))
        fail("could not be created");
    const QString prefix = QStringLiteral(".%1.download-").arg(QFileInfo(folder).fileName());
    removeAbandonedStagingFolders(parent, prefix);
    auto staging = std::make_unique<QTemporaryDir>(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!staging->isValid())
        fail("is not writable");
    return staging;
}

void replaceFolder(const QString& folder, const QString& staged)
{
    const auto fail = [&] {
        throw transcription::ModelTransferError(
            transcription::ModelTransferError::Reason::other,
            QStringLiteral("The model could not be moved to %1.").arg(QDir::toNativeSeparators(folder)).toStdString());
    };
    if (!QFileInfo::exists(folder)) {
        if (!QDir().rename(staged, folder))
            fail();
        return;
    }
    // The old folder goes into a hidden sibling first; a rename keeps it whole until the new
    // one has taken its place.
    const QFileInfo place(folder);
    QTemporaryDir old(place.absolutePath() + QStringLiteral("/.") + place.fileName() + QStringLiteral(".old-XXXXXX"));
    if (!old.isValid())
        fail();
    const QString oldPath = old.filePath(QStringLiteral("model"));
    if (!QDir().rename(folder, oldPath))
        fail();
    if (!QDir().rename(staged, folder)) {
        QDir().rename(oldPath, folder);
        fail();
    }
    // `old` removes the previous model with itself.
}

} // namespace kavrin
