/*
 * Copies a file the user chose to a new path and returns the SHA-1 hex of exactly the bytes
 * written. Free space is checked first, an existing target is refused, and copying goes in 1 MiB
 * blocks with stop and progress checked between them. Any throw removes the partial target, and
 * failures become ModelTransferError with a reason and a native path.
 */
#include "kavrin/download/ModelFileCopy.h"

#include <kavrin/model/CancellationError.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace kavrin {

using transcription::ModelTransferError;
using Reason = ModelTransferError::Reason;

namespace {

[[noreturn]] void fail(Reason reason, const QString& sentence) { throw ModelTransferError(reason, sentence.toStdString()); }

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

} // namespace

qint64 freeDiskBytes(const QString& path)
{
    const QStorageInfo storage(path);
    // -1 means unknown, and callers then skip their space check.
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

QByteArray copyModelFile(const QString& from, const QString& to, const transcription::ModelTransferProgress& onProgress,
                         std::stop_token stop)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        fail(Reason::wrongFile, QStringLiteral("%1 cannot be read (%2).").arg(shown(from), in.errorString()));
    const qint64 total = in.size();
    const QString folder = QFileInfo(to).absolutePath();
    const qint64 free = freeDiskBytes(folder);
    // For example, 500 bytes to copy with 400 free fails as diskFull before writing; with -1 the
    // check is skipped and a short write catches it later.
    if (free >= 0 && total > free)
        fail(Reason::diskFull, QStringLiteral("%1 needs %2 bytes, and the disk holding %3 has only %4 free.")
                                   .arg(QFileInfo(from).fileName())
                                   .arg(total)
                                   .arg(shown(folder))
                                   .arg(free));
    QFile out(to);
    // The guard below exists only after this open succeeds, so a target that already existed is
    // never removed.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        fail(Reason::other, QStringLiteral("%1 could not be written (%2).").arg(shown(to), out.errorString()));
    // Deletes the target when an exception leaves the scope before done is set, which covers
    // cancellation and every fail below.
    struct RemoveUnlessDone {
        QFile& file;
        bool done = false;
        ~RemoveUnlessDone()
        {
            if (!done)
                file.remove();
        }
    } partial{out};

    QCryptographicHash sha1(QCryptographicHash::Sha1);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 done = 0;
    if (onProgress && !onProgress(0, total))
        throw CancellationError();
    for (;;) {
        if (stop.stop_requested())
            throw CancellationError();
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            fail(Reason::wrongFile, QStringLiteral("%1 cannot be read (%2).").arg(shown(from), in.errorString()));
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n) {
            const qint64 left = freeDiskBytes(folder);
            // A short write counts as diskFull on a resource error or when less room remains than
            // the block needed.
            fail(out.error() == QFileDevice::ResourceError || (left >= 0 && left < n) ? Reason::diskFull : Reason::other,
                 QStringLiteral("%1 could not be written (%2).").arg(shown(to), out.errorString()));
        }
        sha1.addData(QByteArrayView(buffer.constData(), n));
        done += n;
        if (onProgress && !onProgress(done, total))
            throw CancellationError();
    }
    if (!out.flush())
        fail(out.error() == QFileDevice::ResourceError ? Reason::diskFull : Reason::other,
             QStringLiteral("%1 could not be written (%2).").arg(shown(to), out.errorString()));
    out.close();
    // Set only after flush and close succeed, so only a complete copy is kept.
    partial.done = true;
    return sha1.result().toHex();
}

} // namespace kavrin
