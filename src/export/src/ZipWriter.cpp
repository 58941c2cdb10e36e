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
    explicit FileSink(const QString& path) : m_file(path) { zip_error_init(&m_error); }
    ~FileSink() { zip_error_fini(&m_error); }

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
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&m_error, data, length);
        case ZIP_SOURCE_FREE: return 0; // owned by the ZipWriter
        case ZIP_SOURCE_BEGIN_WRITE:
            if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                problem = m_file.errorString();
                return failWith(ZIP_ER_OPEN, 0);
            }
            m_buffer.reserve(blockSize);
            return 0;
        case ZIP_SOURCE_WRITE:
            m_buffer.append(static_cast<const char*>(data), qsizetype(length));
            if (m_buffer.size() >= blockSize && !flush())
                return -1;
            return zip_int64_t(length);
        case ZIP_SOURCE_TELL_WRITE: return m_bufferStart + m_buffer.size();
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t position = m_bufferStart + m_buffer.size();
            const zip_int64_t offset = zip_source_seek_compute_offset(
                zip_uint64_t(position), zip_uint64_t(std::max(m_size, position)), data, length, &m_error);
            if (offset < 0 || !flush())
                return -1;
            if (!m_file.seek(offset)) {
                problem = m_file.errorString();
                return failWith(ZIP_ER_SEEK, 0);
            }
            m_bufferStart = offset;
            return 0;
        }
        case ZIP_SOURCE_COMMIT_WRITE:
            if (!flush())
                return -1;
            if (!m_file.commit()) {
                problem = m_file.errorString();
                return failWith(ZIP_ER_WRITE, 0);
            }
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            m_file.cancelWriting();
            m_file.commit(); // after cancelWriting: only removes the temporary file
            return 0;
        case ZIP_SOURCE_REMOVE:
            // An archive without entries: nothing to save, and the destination stays.
            return 0;
        default: return failWith(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    bool flush()
    {
        if (m_buffer.isEmpty())
            return true;
        if (m_file.write(m_buffer) != m_buffer.size()) {
            problem = m_file.errorString();
            failWith(ZIP_ER_WRITE, 0);
            return false;
        }
        m_bufferStart += m_buffer.size();
        m_size = std::max(m_size, m_bufferStart);
        m_buffer.truncate(0); // keeps the allocation
        return true;
    }

    zip_int64_t failWith(int zipCode, int systemCode)
    {
        zip_error_set(&m_error, zipCode, systemCode);
        return -1;
    }

    QSaveFile m_file;
    QByteArray m_buffer; // pending bytes, to be written at m_bufferStart
    zip_int64_t m_bufferStart = 0;
    zip_int64_t m_size = 0;
    zip_error_t m_error;
};

ZipWriter::ZipWriter()
{
    zip_error_t error;
    zip_error_init(&error);
    m_memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    m_archive = m_memory ? zip_open_from_source(m_memory, ZIP_TRUNCATE, &error) : nullptr;
    if (!m_archive) {
        const QString reason = reasonOf(&error);
        zip_error_fini(&error);
        throw ZipError(QStringLiteral("opening the package"), reason);
    }
    // The archive owns a reference now; keep ours so the bytes outlive zip_close.
    zip_source_keep(m_memory);
}

ZipWriter::ZipWriter(const QString& path) : m_sink(std::make_unique<FileSink>(path))
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source* output = zip_source_function_create(&FileSink::callback, m_sink.get(), &error);
    m_archive = output ? zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    if (!m_archive) {
        const QString reason = reasonOf(&error);
        zip_error_fini(&error);
        if (output)
            zip_source_free(output);
        throw ZipError(QStringLiteral("opening ") + path, reason);
    }
}

ZipWriter::~ZipWriter()
{
    if (m_archive)
        zip_discard(m_archive);
    if (m_memory)
        zip_source_free(m_memory);
}

void ZipWriter::fail(const QString& step)
{
    if (m_sink && !m_sink->problem.isEmpty())
        throw ZipError(step, m_sink->problem);
    throw ZipError(step, reasonOf(zip_get_error(m_archive)));
}

void ZipWriter::add(const QString& name, zip_source* source, Compression compression)
{
    const QString step = QStringLiteral("adding ") + name;
    if (!source)
        fail(step);
    const zip_int64_t index = zip_file_add(m_archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        fail(step);
    }
    const zip_int32_t method = compression == Compression::store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(m_archive, zip_uint64_t(index), method, 0) < 0
        || !setTimeAndMode(zip_uint64_t(index), 0100644))
        fail(step);
}

// A fixed time, and the modes of a file or folder the user made (unpacked as rw-r--r-- and
// rwxr-xr-x rather than writable by everyone).
bool ZipWriter::setTimeAndMode(quint64 index, quint32 mode)
{
    return zip_file_set_mtime(m_archive, index, packageTime, 0) == 0
           && zip_file_set_external_attributes(m_archive, index, 0, ZIP_OPSYS_UNIX, mode << 16) == 0;
}

void ZipWriter::addDirectory(const QString& name)
{
    const zip_int64_t index = zip_dir_add(m_archive, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
    if (index < 0 || !setTimeAndMode(zip_uint64_t(index), 040755))
        fail(QStringLiteral("adding ") + name);
}

void ZipWriter::addData(const QString& name, QByteArray data, Compression compression)
{
    const QByteArray& kept = m_data.emplace_back(std::move(data));
    add(name, zip_source_buffer(m_archive, kept.constData(), zip_uint64_t(kept.size()), 0), compression);
}

void ZipWriter::addFile(const QString& name, const QString& path, Compression compression)
{
    add(name, zip_source_file(m_archive, QFile::encodeName(path).constData(), 0, -1), compression);
}

QByteArray ZipWriter::close()
{
    if (zip_close(m_archive) < 0)
        fail(QStringLiteral("writing the package"));
    m_archive = nullptr; // zip_close freed it
    m_data.clear();
    if (!m_memory)
        return {};

    QByteArray bytes;
    if (zip_source_open(m_memory) < 0)
        throw ZipError(QStringLiteral("reading the package"), reasonOf(zip_source_error(m_memory)));
    bool ok = zip_source_seek(m_memory, 0, SEEK_END) == 0;
    const zip_int64_t size = ok ? zip_source_tell(m_memory) : -1;
    ok = ok && size >= 0 && zip_source_seek(m_memory, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(qsizetype(size));
        ok = zip_source_read(m_memory, bytes.data(), zip_uint64_t(size)) == size;
    }
    zip_source_close(m_memory);
    if (!ok)
        throw ZipError(QStringLiteral("reading the package"), reasonOf(zip_source_error(m_memory)));
    return bytes;
}

} // namespace kavrin::detail
