#pragma once
// Base of the program's typed errors: each carries a complete, user-facing sentence.
// Screens show description(); what() gives the same text as UTF-8 for logs and tests.

#include <QByteArray>
#include <QString>

#include <exception>

namespace kavrin {

class Error : public std::exception {
public:
    explicit Error(QString description) : m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}

    QString description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// A keyed document (JSON) or a stored cell that does not have the expected shape.
class DecodingError : public Error {
public:
    using Error::Error;
};

// A value that has no stored or keyed form (a word time that is not a finite number).
class EncodingError : public Error {
public:
    using Error::Error;
};

// A failed file-system operation (creating a folder, writing or copying a file).
class FileSystemError : public Error {
public:
    using Error::Error;
};

// The user-facing text of any exception: description() for our own errors, what() otherwise.
inline QString errorDescription(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const Error*>(&e))
        return own->description();
    return QString::fromUtf8(e.what());
}

} // namespace kavrin
