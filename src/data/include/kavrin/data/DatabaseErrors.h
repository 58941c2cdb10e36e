#pragma once
// The errors the database facade throws besides SQLite's, decoding and encoding errors; a header
// of their own so the row readers can throw them without the facade.

#include <kavrin/model/Error.h>

#include <QString>
#include <QUuid>

namespace kavrin {

// The facade's own errors: an operation that needs an existing recording, and a first
// transcript committed for a recording that already holds one.
class KavrinDatabaseError : public Error {
public:
    enum Case { recordingNotFound, recordingAlreadyTranscribed };

    static KavrinDatabaseError recordingNotFoundError(const QUuid& id);
    static KavrinDatabaseError recordingAlreadyTranscribedError(const QUuid& id);

    Case errorCase() const { return m_case; }
    QUuid id() const { return m_id; }
    bool operator==(const KavrinDatabaseError& other) const { return m_case == other.m_case && m_id == other.m_id; }

private:
    KavrinDatabaseError(Case c, const QUuid& id, const QString& description);
    Case m_case;
    QUuid m_id;
};

// An update that matched no row.
class RecordNotFoundError : public Error {
public:
    RecordNotFoundError(const QString& table, const QUuid& id);
    QString table() const { return m_table; }
    QUuid id() const { return m_id; }

private:
    QString m_table;
    QUuid m_id;
};

} // namespace kavrin
