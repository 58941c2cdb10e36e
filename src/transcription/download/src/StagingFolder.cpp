#include <kavrin/download/StagingFolder.h>

#include <kavrin/model/CancellationError.h>
#include <kavrin/transcription/ModelTransfer.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace kavrin {

namespace {

[[noreturn]] void fail(const QString& sentence)
{
    throw transcription::ModelTransferError(transcription::ModelTransferError::Reason::other, sentence.toStdString());
}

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

namespace {

// A new hidden staging folder beside `folder`, removed with the returned object; abandoned
// ones are cleared first.
std::unique_ptr<QTemporaryDir> makeStagingFolder(const QString& folder)
{
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        fail(QStringLiteral("The models folder %1 could not be created.").arg(QDir::toNativeSeparators(parent)));
    const QString prefix = QStringLiteral(".%1.download-").arg(QFileInfo(folder).fileName());
    removeAbandonedStagingFolders(parent, prefix);
    auto staging = std::make_unique<QTemporaryDir>(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!staging->isValid())
        fail(QStringLiteral("The models folder %1 is not writable.").arg(QDir::toNativeSeparators(parent)));
    return staging;
}

// Puts `staged` in the place of `folder` (a sibling): renamed into place when `folder` does not
// exist, else swapped with it; `staged` stays where it was when that fails.
void replaceFolder(const QString& folder, const QString& staged)
{
    const auto failed = [&] {
        fail(QStringLiteral("The model could not be moved to %1.").arg(QDir::toNativeSeparators(folder)));
    };
    if (!QFileInfo::exists(folder)) {
        if (!QDir().rename(staged, folder))
            failed();
        return;
    }
    // The old folder goes into a hidden sibling first; a rename keeps it whole until the new
    // one has taken its place.
    const QFileInfo place(folder);
    QTemporaryDir old(place.absolutePath() + QStringLiteral("/.") + place.fileName() + QStringLiteral(".old-XXXXXX"));
    if (!old.isValid())
        failed();
    const QString oldPath = old.filePath(QStringLiteral("model"));
    if (!QDir().rename(folder, oldPath))
        failed();
    if (!QDir().rename(staged, folder)) {
        QDir().rename(oldPath, folder);
        failed();
    }
    // `old` removes the previous model with itself.
}

} // namespace

void placeModelFolder(const QString& folder, Placement placement, const std::function<void(const QString& staged)>& fill,
                      std::stop_token stop)
{
    const std::unique_ptr<QTemporaryDir> staging = makeStagingFolder(folder);
    const QString staged = staging->filePath(QStringLiteral("model"));
    if (!QDir().mkpath(staged))
        fail(QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(staged)));
    fill(staged);
    if (stop.stop_requested())
        throw CancellationError();
    if (placement == Placement::replace)
        replaceFolder(folder, staged);
    else if (!QDir().rename(staged, folder) && !QFileInfo(folder).isDir()) // another download may have finished first
        fail(QStringLiteral("The model could not be moved to %1.").arg(QDir::toNativeSeparators(folder)));
}

} // namespace kavrin
