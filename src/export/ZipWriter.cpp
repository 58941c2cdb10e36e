#include "ZipWriter.h"

#include <QFile>
#include <QSaveFile>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace kavrin::detail {

namespace {

// A fixed modification time keeps a package a pure function of its content.
constexpr time_t packageTime = 315532800; // 1980-01-01, the earliest zip time

QString reasonOf(zip_error_t* error)
{
    QString reason = error ? QString::fromUtf8(zip_error_strerror(error)) : QString();
    return reason.isEmpty() ? QStringLiteral("unknown error") : reason;
}

} // namespace

// The archive file as libzip's output. libzip hands its data over a few kilobytes at a time;
// written as they come that is a system call per block, so they are gathered into large
// writes. QSaveFile does the rest: a temporary file beside the destination, flushed to disk
// and renamed into place on commit, removed on rollback.
class ZipWriter::FileSink {
public:
    explicit FileSink(const QString& path) : file_(path) { zip_error_init(&error_); }
    ~FileSink() { zip_error_fini(&error_); }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<FileSink*>(state)->handle(data, length, command);
    }

    QString problem; // the file's own complaint, clearer than libzip's code

private:
    static constexpr qsizetype blockSize = 64 * 1024; // small enough to stay in the cache

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT:
            // Always a new archive: libzip reads "no such file" as nothing to keep.
            return failWith(ZIP_ER_READ, ENOENT);
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_FREE: return 0; // owned by the ZipWriter
        case ZIP_SOURCE_BEGIN_WRITE:
            if (!file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                problem = file_.errorString();
                return failWith(ZIP_ER_OPEN, 0);
            }
            buffer_.reserve(blockSize);
            return 0;
        case ZIP_SOURCE_WRITE:
            buffer_.append(static_cast<const char*>(data), qsizetype(length));
            if (buffer_.size() >= blockSize && !flush())
                return -1;
            return zip_int64_t(length);
        case ZIP_SOURCE_TELL_WRITE: return bufferStart_ + buffer_.size();
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t position = bufferStart_ + buffer_.size();
            const zip_int64_t offset = zip_source_seek_compute_offset(
                zip_uint64_t(position), zip_uint64_t(std::max(size_, position)), data, length, &error_);
            if (offset < 0 || !flush())
                return -1;
            if (!file_.seek(offset)) {
                problem = file_.errorString();
                return failWith(ZIP_ER_SEEK, 0);
            }
            bufferStart_ = offset;
            return 0;
        }
        case ZIP_SOURCE_COMMIT_WRITE:
            if (!flush())
                return -1;
            if (!file_.commit()) {
                problem = file_.errorString();
                return failWith(ZIP_ER_WRITE, 0);
            }
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            file_.cancelWriting();
            file_.commit(); // after cancelWriting: only removes the temporary file
            return 0;
        case ZIP_SOURCE_REMOVE:
            // An archive without entries: nothing to save, and the destination stays.
            return 0;
        default: return failWith(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    bool flush()
    {
        if (buffer_.isEmpty())
            return true;
        if (file_.write(buffer_) != buffer_.size()) {
            problem = file_.errorString();
            failWith(ZIP_ER_WRITE, 0);
            return false;
        }
        bufferStart_ += buffer_.size();
        size_ = std::max(size_, bufferStart_);
        buffer_.truncate(0); // keeps the allocation
        return true;
    }

    zip_int64_t failWith(int zipCode, int systemCode)
    {
        zip_error_set(&error_, zipCode, systemCode);
        return -1;
    }

    QSaveFile file_;
    QByteArray buffer_; // pending bytes, to be written at bufferStart_
    zip_int64_t bufferStart_ = 0;
    zip_int64_t size_ = 0;
    zip_error_t error_;
};

ZipWriter::ZipWriter()
{
    zip_error_t error;
    zip_error_init(&error);
    memory_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    archive_ = memory_ ? zip_open_from_source(memory_, ZIP_TRUNCATE, &error) : nullptr;
    if (!archive_) {
        const QString reason = reasonOf(&error);
        zip_error_fini(&error);
        throw ZipError(QStringLiteral("opening the package"), reason);
    }
    // The archive owns a reference now; keep ours so the bytes outlive zip_close.
    zip_source_keep(memory_);
}

ZipWriter::ZipWriter(const QString& path) : sink_(std::make_unique<FileSink>(path))
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source* output = zip_source_function_create(&FileSink::callback, sink_.get(), &error);
    archive_ = output ? zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    if (!archive_) {
        const QString reason = reasonOf(&error);
        zip_error_fini(&error);
        if (output)
            zip_source_free(output);
        throw ZipError(QStringLiteral("opening ") + path, reason);
    }
}

ZipWriter::~ZipWriter()
{
    if (archive_)
        zip_discard(archive_);
    if (memory_)
        zip_source_free(memory_);
}

void ZipWriter::fail(const QString& step)
{
    if (sink_ && !sink_->problem.isEmpty())
        throw ZipError(step, sink_->problem);
    throw ZipError(step, reasonOf(zip_get_error(archive_)));
}

void ZipWriter::add(const QString& name, zip_source* source, Compression compression)
{
    const QString step = QStringLiteral("adding ") + name;
    if (!source)
        fail(step);
    const zip_int64_t index = zip_file_add(archive_, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        fail(step);
    }
    const zip_int32_t method = compression == Compression::store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(archive_, zip_uint64_t(index), method, 0) < 0
        || !setTimeAndMode(zip_uint64_t(index), 0100644))
        fail(step);
}

// A fixed time, and the modes of a file or folder the user made (unpacked as rw-r--r-- and
// rwxr-xr-x rather than writable by everyone).
bool ZipWriter::setTimeAndMode(quint64 index, quint32 mode)
{
    return zip_file_set_mtime(archive_, index, packageTime, 0) == 0
           && zip_file_set_external_attributes(archive_, index, 0, ZIP_OPSYS_UNIX, mode << 16) == 0;
}

void ZipWriter::addDirectory(const QString& name)
{
    const zip_int64_t index = zip_dir_add(archive_, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
    if (index < 0 || !setTimeAndMode(zip_uint64_t(index), 040755))
        fail(QStringLiteral("adding ") + name);
}

void ZipWriter::addData(const QString& name, QByteArray data, Compression compression)
{
    const QByteArray& kept = data_.emplace_back(std::move(data));
    add(name, zip_source_buffer(archive_, kept.constData(), zip_uint64_t(kept.size()), 0), compression);
}

void ZipWriter::addFile(const QString& name, const QString& path, Compression compression)
{
    add(name, zip_source_file(archive_, QFile::encodeName(path).constData(), 0, -1), compression);
}

QByteArray ZipWriter::close()
{
    if (zip_close(archive_) < 0)
        fail(QStringLiteral("writing the package"));
    archive_ = nullptr; // zip_close freed it
    data_.clear();
    if (!memory_)
        return {};

    QByteArray bytes;
    if (zip_source_open(memory_) < 0)
        throw ZipError(QStringLiteral("reading the package"), reasonOf(zip_source_error(memory_)));
    bool ok = zip_source_seek(memory_, 0, SEEK_END) == 0;
    const zip_int64_t size = ok ? zip_source_tell(memory_) : -1;
    ok = ok && size >= 0 && zip_source_seek(memory_, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(qsizetype(size));
        ok = zip_source_read(memory_, bytes.data(), zip_uint64_t(size)) == size;
    }
    zip_source_close(memory_);
    if (!ok)
        throw ZipError(QStringLiteral("reading the package"), reasonOf(zip_source_error(memory_)));
    return bytes;
}

} // namespace kavrin::detail
