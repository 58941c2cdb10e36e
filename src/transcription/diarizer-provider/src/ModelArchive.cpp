#include "kavrin/diarizer-provider/XvectorDiarizerProvider.h"

#include <kavrin/diarizer/Errors.h>
#include <kavrin/model/CancellationError.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <map>
#include <memory>

namespace kavrin::diarization {
namespace {

// No file of this model comes near this; a larger entry is not ours (or a decompression bomb).
constexpr qint64 kMaxEntryBytes = 512LL * 1024 * 1024;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string text(const QString& s) { return s.toStdString(); }

} // namespace

void unpackModelArchive(const QString& archivePath, const QString& folder, std::stop_token stop)
{
    const std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    archive_read_support_format_zip(a.get());
    const QByteArray nativePath = QFile::encodeName(archivePath);
    if (archive_read_open_filename(a.get(), nativePath.constData(), 64 * 1024) != ARCHIVE_OK)
        throw ModelError("The speaker model archive " + text(archivePath)
                         + " cannot be read: " + archive_error_string(a.get()));

    // Every wanted file is written under a numbered name first; which copy of a name is
    // used is decided once the whole archive is read.
    static const QStringList wanted = {"final.ext.raw", "final.raw", "mean.vec", "transform.mat", "mfcc.conf"};
    std::map<QString, QString> candidates; // entry path -> file in folder
    int counter = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        if (stop.stop_requested())
            throw CancellationError();
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            throw ModelError("The speaker model archive " + text(archivePath)
                             + " is damaged: " + archive_error_string(a.get()));
        const char* name = archive_entry_pathname(entry);
        const QString entryPath = name ? QString::fromUtf8(name) : QString();
        const QString base = entryPath.section('/', -1);
        if (archive_entry_filetype(entry) != AE_IFREG || !wanted.contains(base)) {
            archive_read_data_skip(a.get());
            continue;
        }
        const QString target = QDir(folder).filePath(QStringLiteral("entry-%1").arg(counter++));
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly))
            throw ModelError("Cannot write " + text(target) + ": " + text(out.errorString()));
        qint64 total = 0;
        char buffer[64 * 1024];
        for (;;) {
            if (stop.stop_requested())
                throw CancellationError();
            const la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0)
                throw ModelError("The speaker model archive " + text(archivePath)
                                 + " is damaged: " + archive_error_string(a.get()));
            total += n;
            if (total > kMaxEntryBytes)
                throw ModelError("The speaker model archive " + text(archivePath) + " holds an oversized " + text(base));
            if (out.write(buffer, n) != n)
                throw ModelError("Cannot write " + text(target) + ": " + text(out.errorString()));
        }
        if (!out.flush())
            throw ModelError("Cannot write " + text(target) + ": " + text(out.errorString()));
        candidates[entryPath] = target;
    }

    auto withName = [&](const QString& name) {
        QStringList paths;
        for (const auto& [path, file] : candidates)
            if (path.section('/', -1) == name)
                paths << path;
        return paths; // sorted: std::map order
    };
    auto place = [&](const QString& entryPath, const QString& name) {
        const QString target = QDir(folder).filePath(name);
        if (!QFile::rename(candidates.at(entryPath), target))
            throw ModelError("Cannot write " + text(target));
        candidates.erase(entryPath);
    };
    auto missing = [&](const char* what) {
        return ModelError("The speaker model archive " + text(archivePath) + " is incomplete: it has no " + what);
    };

    // The extraction network if the archive has one, else the training network (the
    // diarizer reads the embedding layer out of either).
    QStringList nets = withName("final.ext.raw");
    const QString netName = nets.isEmpty() ? QStringLiteral("final.raw") : QStringLiteral("final.ext.raw");
    if (nets.isEmpty())
        nets = withName("final.raw");
    if (nets.isEmpty())
        throw missing("final.ext.raw or final.raw");
    place(nets.first(), netName);

    // mean.vec and transform.mat from the same folder (the first such folder in name order).
    QString pairFolder;
    for (const QString& mean : withName("mean.vec")) {
        const QString dir = mean.section('/', 0, -2);
        const QString transform = dir.isEmpty() ? QStringLiteral("transform.mat") : dir + "/transform.mat";
        if (candidates.count(transform)) {
            pairFolder = dir;
            place(mean, "mean.vec");
            place(transform, "transform.mat");
            break;
        }
    }
    if (!QFile::exists(QDir(folder).filePath("mean.vec")))
        throw missing("mean.vec with a transform.mat beside it");

    const QStringList confs = withName("mfcc.conf");
    if (!confs.isEmpty()) {
        place(confs.first(), "mfcc.conf");
    } else {
        // The options the network was trained with, as published with the recipe.
        QFile conf(QDir(folder).filePath("mfcc.conf"));
        if (!conf.open(QIODevice::WriteOnly)
            || conf.write("--sample-frequency=8000\n--frame-length=25\n--low-freq=20\n--high-freq=3700\n--num-ceps=23\n") < 0)
            throw ModelError("Cannot write " + text(conf.fileName()));
    }
    for (const auto& [path, file] : candidates)
        QFile::remove(file);
}

} // namespace kavrin::diarization
