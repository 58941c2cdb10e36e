#include <kavrin/download/StagingFolder.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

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

} // namespace kavrin
