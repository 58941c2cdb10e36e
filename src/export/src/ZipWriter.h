#pragma once
// Writes a zip package with libzip: parts from memory, files from disk streamed in at close,
// either into a byte array or into a file saved as the program's other saves are (a
// temporary file, flushed to disk and renamed over the destination only when complete).

#include <QByteArray>
#include <QString>

#include <list>
#include <memory>
#include <stdexcept>

struct zip;
struct zip_source;

namespace kavrin::detail {

// What failed ("adding word/styles.xml") and why, for the caller's own sentence.
class ZipError : public std::runtime_error {
public:
    ZipError(const QString& step, const QString& reason)
        : std::runtime_error((step + QStringLiteral(": ") + reason).toStdString()), step(step), reason(reason)
    {
    }
    QString step;
    QString reason;
};

class ZipWriter {
public:
    enum class Compression { store, deflate };

    // An archive built in memory; close() returns its bytes.
    ZipWriter();
    // An archive saved at `path` by close(); until then, and after a failure, whatever was
    // at `path` stays as it was.
    explicit ZipWriter(const QString& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void addDirectory(const QString& name);
    // The bytes are kept until close.
    void addData(const QString& name, QByteArray data, Compression compression);
    // Read from disk only while closing, a block at a time.
    void addFile(const QString& name, const QString& path, Compression compression);

    // Writes the archive. For an in-memory archive returns the bytes, else an empty array.
    QByteArray close();

    class FileSink;

private:
    void add(const QString& name, zip_source* source, Compression compression);
    bool setTimeAndMode(quint64 index, quint32 mode);
    [[noreturn]] void fail(const QString& step);

    std::unique_ptr<FileSink> m_sink; // the saved file, when there is one
    zip_source* m_memory = nullptr;   // the in-memory archive's own bytes
    zip* m_archive = nullptr;
    std::list<QByteArray> m_data; // stable addresses for libzip's buffer sources
};

} // namespace kavrin::detail
