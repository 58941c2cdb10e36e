#pragma once
// Copying a model file the user chose into a staging folder: in pieces, with byte progress,
// stoppable, and with the file's SHA-1 computed on the way.

#include <kavrin/transcription/ModelTransfer.h>

#include <QByteArray>
#include <QString>

#include <stop_token>

namespace kavrin {

// Copies `from` to `to` (a new file) and returns the SHA-1 of the bytes as hex digits.
// Throws kavrin::CancellationError when onProgress returned false or `stop` was requested,
// ModelTransferError on failure: diskFull when the file does not fit (checked before the
// first byte is written, and on a failed write), wrongFile when `from` cannot be read, other
// otherwise. A partial copy is removed.
QByteArray copyModelFile(const QString& from, const QString& to, const transcription::ModelTransferProgress& onProgress,
                         std::stop_token stop);

// Bytes free for this user on the disk holding `path`; -1 when the system does not say.
qint64 freeDiskBytes(const QString& path);

} // namespace kavrin
