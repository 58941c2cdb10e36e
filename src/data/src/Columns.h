#pragma once
// Value encodings of project.sqlite columns, and the per-table SQL and row mapping shared by
// the facade's operations. Internal to kavrin_data.

#include <kavrin/data/Sqlite.h>
#include <kavrin/model/Error.h>
#include <kavrin/model/Json.h>
#include <kavrin/model/Records.h>

#include <QByteArray>
#include <QVarLengthArray>

#include <initializer_list>

namespace kavrin::storage {

// Upper-case hyphenated UUID text as UTF-8 bytes.
QByteArray uuidBytes(const QUuid& id);

// Binds one row's values. Holds the UTF-8 buffers until the statement has run.
class Binder {
public:
    explicit Binder(SqliteStatement& statement) : m_statement(statement) {}

    void uuid(int index, const QUuid& id) { bytes(index, uuidBytes(id)); }
    void uuid(int index, const std::optional<QUuid>& id);
    void text(int index, const QString& value) { bytes(index, value.toUtf8()); }
    void text(int index, const std::optional<QString>& value);
    void bytes(int index, QByteArray value);
    void real(int index, double value) { m_statement.bindDouble(index, value); }
    void integer(int index, qint64 value) { m_statement.bindInt64(index, value); }
    void boolean(int index, bool value) { m_statement.bindInt64(index, value ? 1 : 0); }
    void timestamp(int index, const QDateTime& value);
    template<class E>
    void enumeration(int index, E value)
    {
        text(index, rawValue(value));
    }

private:
    SqliteStatement& m_statement;
    QVarLengthArray<QByteArray, 12> m_buffers;
};

// Reads one row's values; a value that cannot be read throws DecodingError naming the
// table and column.
class Reader {
public:
    Reader(const SqliteStatement& statement, const char* table) : m_statement(statement), m_table(table) {}

    QUuid uuid(int column, const char* name) const;
    std::optional<QUuid> optionalUuid(int column, const char* name) const;
    QString text(int column) const { return m_statement.columnText(column); }
    std::optional<QString> optionalText(int column) const;
    QByteArrayView bytes(int column) const { return m_statement.columnBytes(column); }
    double real(int column) const { return m_statement.columnDouble(column); }
    qint64 integer(int column) const { return m_statement.columnInt64(column); }
    bool boolean(int column) const { return m_statement.columnInt64(column) != 0; }
    QDateTime timestamp(int column, const char* name) const;
    template<class E>
    E enumeration(int column, const char* name) const
    {
        const auto value = fromRawValue<E>(text(column));
        if (!value)
            fail(name, "a known value");
        return *value;
    }

    [[noreturn]] void fail(const char* column, const char* expected) const;
    [[noreturn]] void fail(const char* column, const DecodingError& error) const;

private:
    const SqliteStatement& m_statement;
    const char* m_table;
};

// The generated statements of one table. Built once; the SQL's addresses stay stable for
// the connection's statement cache.
struct TableSql {
    TableSql(const char* table, std::initializer_list<const char*> columns);
    const char* table;
    QByteArray columnList; // "id", "recordingId", ...
    QByteArray insert;     // INSERT INTO "t" (...) VALUES (?1, ...)
    QByteArray selectAll;  // SELECT ... FROM "t"
    QByteArray selectById; // ... WHERE "id" = ?1
    QByteArray update;     // UPDATE "t" SET "id" = ?1, ... WHERE "id" = ?1
    QByteArray deleteById; // DELETE FROM "t" WHERE "id" = ?1
};

// One trait per record type: its table's SQL and how a record maps to a row (columns bound
// 1..n in table order, read 0..n-1 in the same order).
template<class R>
struct Table;

#define KAVRIN_TABLE(Record)                                                                                                \
    template<>                                                                                                              \
    struct Table<Record> {                                                                                                  \
        static const TableSql& sql();                                                                                       \
        static void bind(Binder& b, const Record& r);                                                                       \
        static Record read(const Reader& r);                                                                                \
        static QUuid id(const Record& r) { return r.id; }                                                                   \
    };
KAVRIN_TABLE(Recording)
KAVRIN_TABLE(Speaker)
KAVRIN_TABLE(Segment)
KAVRIN_TABLE(DiarizationSegment)
KAVRIN_TABLE(Code)
KAVRIN_TABLE(CodeAssignment)
#undef KAVRIN_TABLE

// ---- Generic row operations, inside the caller's transaction.

template<class R>
void insertRow(SqliteConnection& db, const R& record)
{
    SqliteStatement statement = db.prepare(Table<R>::sql().insert.constData());
    Binder binder(statement);
    Table<R>::bind(binder, record);
    statement.run();
}

template<class R>
QList<R> readRows(SqliteStatement& statement)
{
    QList<R> rows;
    const Reader reader(statement, Table<R>::sql().table);
    while (statement.step())
        rows.append(Table<R>::read(reader));
    return rows;
}

template<class R>
QList<R> fetchAllRows(SqliteConnection& db)
{
    SqliteStatement statement = db.prepare(Table<R>::sql().selectAll.constData());
    return readRows<R>(statement);
}

template<class R>
std::optional<R> fetchRow(SqliteConnection& db, const QUuid& id)
{
    SqliteStatement statement = db.prepare(Table<R>::sql().selectById.constData());
    const QByteArray key = uuidBytes(id);
    statement.bindText(1, key);
    if (!statement.step())
        return std::nullopt;
    return Table<R>::read(Reader(statement, Table<R>::sql().table));
}

void throwRecordNotFound(const char* table, const QUuid& id);

template<class R>
void updateRow(SqliteConnection& db, const R& record)
{
    SqliteStatement statement = db.prepare(Table<R>::sql().update.constData());
    Binder binder(statement);
    Table<R>::bind(binder, record);
    statement.run();
    if (db.changes() == 0)
        throwRecordNotFound(Table<R>::sql().table, Table<R>::id(record));
}

template<class R>
bool deleteRow(SqliteConnection& db, const QUuid& id)
{
    SqliteStatement statement = db.prepare(Table<R>::sql().deleteById.constData());
    const QByteArray key = uuidBytes(id);
    statement.bindText(1, key);
    statement.run();
    return db.changes() > 0;
}

// The assignments of one segment, in storage order.
QList<CodeAssignment> assignmentsOf(SqliteConnection& db, const QUuid& segmentId);

// Runs a statement whose only parameter ?1 is the given id.
void runWithId(SqliteConnection& db, const char* sql, const QUuid& id);

} // namespace kavrin::storage
