#pragma once
// A small RAII layer over the SQLite C API: one connection, cached prepared statements,
// transactions that roll back unless committed, and DatabaseQueue, the serialised
// connection that every copy of the database facade shares.

#include <kavrin/model/Error.h>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace kavrin {

// An error reported by the database engine, passed on as it is (constraint violations,
// I/O errors, "file is not a database", a locked database).
class SqliteError : public Error {
public:
    SqliteError(int code, const QString& message);
    int code() const { return m_code; }               // extended result code
    int primaryCode() const { return m_code & 0xff; } // SQLITE_CONSTRAINT, SQLITE_BUSY, ...
    QString engineMessage() const { return m_message; }

private:
    int m_code;
    QString m_message;
};

class SqliteConnection;

// A prepared statement borrowed from the connection's cache. Parameters are 1-based, columns
// 0-based. Text handed to bindText must outlive step(): it is not copied.
class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    ~SqliteStatement(); // resets the statement and clears its bindings

    void bindNull(int index);
    void bindDouble(int index, double value);
    void bindInt64(int index, qint64 value);
    void bindText(int index, QByteArrayView utf8);

    // True while a row is available; false when done. Throws SqliteError.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    bool isNull(int column) const;
    double columnDouble(int column) const;
    qint64 columnInt64(int column) const;
    QByteArrayView columnBytes(int column) const; // valid until the next step
    QString columnText(int column) const;

private:
    friend class SqliteConnection;
    SqliteStatement(SqliteConnection* connection, sqlite3_stmt* statement);
    [[noreturn]] void fail(int rc) const;
    void check(int rc) const;

    SqliteConnection* m_connection;
    sqlite3_stmt* m_statement;
};

class SqliteConnection {
public:
    // How long a statement waits for another process's lock on the file before it fails
    // with "database is locked".
    static constexpr int busyTimeoutMilliseconds = 5000;

    // Opens (creating when missing) the database file at path. Throws SqliteError.
    static std::unique_ptr<SqliteConnection> open(const QString& path);
    // Opens an existing database file for reading only. Throws SqliteError.
    static std::unique_ptr<SqliteConnection> openReadOnly(const QString& path);
    // A private in-memory database.
    static std::unique_ptr<SqliteConnection> openInMemory();

    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Prepares sql once per connection and lends it out. sql must be a string literal (the
    // cache is keyed by its address) holding quoted identifiers and ? parameters only:
    // values are always bound, never spliced into SQL text.
    SqliteStatement prepare(const char* sql);
    // Runs one or more statements without parameters.
    void execute(const char* sql);

    qint64 changes() const;
    bool inTransaction() const;
    sqlite3* handle() const { return m_db; }

    // Work run in every transaction of this connection just before it commits, so what it
    // writes commits with the rest (none by default). Throwing fails the commit.
    void setBeforeCommit(std::function<void(SqliteConnection&)> work) { m_beforeCommit = std::move(work); }

    [[noreturn]] void fail(int rc) const;

private:
    explicit SqliteConnection(sqlite3* db);
    friend class SqliteTransaction;
    sqlite3* m_db;
    QHash<const char*, sqlite3_stmt*> m_cache; // keyed by the SQL literal's address
    std::function<void(SqliteConnection&)> m_beforeCommit;
};

// Runs a transaction and rolls it back unless commit() was reached.
class SqliteTransaction {
public:
    enum class Kind { deferred, immediate };
    SqliteTransaction(SqliteConnection& connection, Kind kind);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    void commit();

private:
    SqliteConnection& m_connection;
    bool m_done = false;
};

// One connection whose every use is serialised: at most one read or write runs at a time,
// the others wait on the caller's thread. Shared (through shared_ptr) by every copy of the
// database facade. Foreign-key enforcement is on, the journal is SQLite's default rollback
// journal, and a database locked by another process is waited for up to
// SqliteConnection::busyTimeoutMilliseconds, then reported as locked.
// The work passed to read/write/withConnection must not call back into the facade: the
// queue's lock is not re-entrant.
class DatabaseQueue {
public:
    static std::shared_ptr<DatabaseQueue> open(const QString& path);
    static std::shared_ptr<DatabaseQueue> openReadOnly(const QString& path);
    static std::shared_ptr<DatabaseQueue> openInMemory();

    explicit DatabaseQueue(std::unique_ptr<SqliteConnection> connection);

    // One write transaction (BEGIN IMMEDIATE ... COMMIT); an exception rolls it back and
    // propagates unchanged.
    template<class F>
    auto write(F&& work) -> std::invoke_result_t<F, SqliteConnection&>
    {
        return inTransaction(SqliteTransaction::Kind::immediate, std::forward<F>(work));
    }

    // One read: a deferred transaction, so several statements see one committed state.
    template<class F>
    auto read(F&& work) -> std::invoke_result_t<F, SqliteConnection&>
    {
        return inTransaction(SqliteTransaction::Kind::deferred, std::forward<F>(work));
    }

    // Exclusive use without a transaction (migrations manage their own).
    template<class F>
    auto withConnection(F&& work) -> std::invoke_result_t<F, SqliteConnection&>
    {
        std::lock_guard lock(m_mutex);
        return work(*m_connection);
    }

private:
    template<class F>
    auto inTransaction(SqliteTransaction::Kind kind, F&& work) -> std::invoke_result_t<F, SqliteConnection&>
    {
        std::lock_guard lock(m_mutex);
        SqliteTransaction transaction(*m_connection, kind);
        if constexpr (std::is_void_v<std::invoke_result_t<F, SqliteConnection&>>) {
            work(*m_connection);
            transaction.commit();
        } else {
            auto result = work(*m_connection);
            transaction.commit();
            return result;
        }
    }

    std::mutex m_mutex;
    std::unique_ptr<SqliteConnection> m_connection;
};

} // namespace kavrin
