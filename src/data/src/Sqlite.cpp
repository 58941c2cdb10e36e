/*
 * Wraps the SQLite C API in owning C++ types whose failures throw SqliteError. SqliteConnection
 * owns a handle and a cache of prepared statements that SqliteStatement only borrows.
 * SqliteTransaction opens a transaction on a connection, runs the connection's before-commit hook
 * inside it on commit, and rolls it back when destroyed uncommitted. DatabaseQueue owns one
 * connection and turns foreign keys on for it. Every connection opened here waits out busy locks
 * and has the search functions defined before it is handed out.
 */
#include <kavrin/data/Sqlite.h>

#include "SearchIndex.h"

#include <QFile>

#include <sqlite3.h>

namespace kavrin {

namespace {
// Builds the user-facing text. An empty or blank message falls back to SQLite's generic text for
// the code, and a final period is added when missing: "  database is locked " becomes "The project
// database reported an error: database is locked."
QString describe(int code, const QString& message)
{
    QString text = message.trimmed();
    if (text.isEmpty())
        text = QString::fromUtf8(sqlite3_errstr(code));
    if (!text.endsWith(u'.'))
        text.append(u'.');
    return QStringLiteral("The project database reported an error: %1").arg(text);
}
} // namespace

// Keeps the raw code and message beside the composed text so callers can branch on the code.
SqliteError::SqliteError(int code, const QString& message) : Error(describe(code, message)), m_code(code), m_message(message)
{
}

// ---- SqliteStatement

SqliteStatement::SqliteStatement(SqliteConnection* connection, sqlite3_stmt* statement)
    : m_connection(connection), m_statement(statement)
{
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_connection(other.m_connection), m_statement(other.m_statement)
{
    // Nulls the source so only the new object resets the shared cached handle.
    other.m_statement = nullptr;
}

// Resets rather than finalizes: the handle belongs to the connection's cache and is reused by the
// next prepare of the same SQL.
SqliteStatement::~SqliteStatement()
{
    if (m_statement) {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
}

// The connection reads the extended code and message off its handle; this always throws.
void SqliteStatement::fail(int rc) const
{
    Q_UNUSED(rc);
    m_connection->fail(rc);
}

void SqliteStatement::check(int rc) const
{
    if (rc != SQLITE_OK)
        fail(rc);
}

void SqliteStatement::bindNull(int index) { check(sqlite3_bind_null(m_statement, index)); }
void SqliteStatement::bindDouble(int index, double value) { check(sqlite3_bind_double(m_statement, index, value)); }
void SqliteStatement::bindInt64(int index, qint64 value) { check(sqlite3_bind_int64(m_statement, index, value)); }

void SqliteStatement::bindText(int index, QByteArrayView utf8)
{
    // An empty view may have no data pointer; SQLite would store NULL for that.
    const char* data = utf8.data() ? utf8.data() : "";
    // SQLITE_STATIC means SQLite does not copy the bytes, so the caller's buffer must outlive
    // every step of the statement.
    check(sqlite3_bind_text64(m_statement, index, data, sqlite3_uint64(utf8.size()), SQLITE_STATIC, SQLITE_UTF8));
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // fail throws, so control never falls off the end.
    fail(rc);
}

void SqliteStatement::run()
{
    // Steps until SQLITE_DONE, discarding any rows.
    while (step()) {}
}

bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
double SqliteStatement::columnDouble(int column) const { return sqlite3_column_double(m_statement, column); }
qint64 SqliteStatement::columnInt64(int column) const { return sqlite3_column_int64(m_statement, column); }

QByteArrayView SqliteStatement::columnBytes(int column) const
{
    // Text is fetched before its byte count, the order SQLite requires. A NULL column gives a null
    // pointer and an empty view.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    return QByteArrayView(text, text ? size : 0);
}

QString SqliteStatement::columnText(int column) const { return QString::fromUtf8(columnBytes(column)); }

// ---- SqliteConnection

SqliteConnection::SqliteConnection(sqlite3* db) : m_db(db) {}

SqliteConnection::~SqliteConnection()
{
    // Cached statements must be finalized before close, or the handle stays open.
    for (sqlite3_stmt* statement : std::as_const(m_cache))
        sqlite3_finalize(statement);
    sqlite3_close(m_db);
}

namespace {
sqlite3* openConnection(const QByteArray& name, int flags)
{
    sqlite3* db = nullptr;
    // NOMUTEX drops SQLite's per-connection mutex, so one connection must not be used by two
    // threads at once.
    const int rc = sqlite3_open_v2(name.constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // open_v2 can allocate a handle even on failure. Its message is read from it, and it is
        // closed before throwing.
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close(db);
        throw SqliteError(code, message);
    }
    // Makes every later error code an extended one, which fail and SqliteError report.
    sqlite3_extended_result_codes(db, 1);
    // Another process (a backup, a viewer, a second Kavrin on a project it could not lock)
    // may hold the file for a moment: wait for it rather than lose a finished transcript.
    sqlite3_busy_timeout(db, SqliteConnection::busyTimeoutMilliseconds);
    // Defined on read-only connections too, so queries using the search function work on any
    // connection.
    if (const int defined = storage::defineSearchFunction(db); defined != SQLITE_OK) {
        sqlite3_close(db);
        throw SqliteError(defined, QString());
    }
    return db;
}
} // namespace

std::unique_ptr<SqliteConnection> SqliteConnection::open(const QString& path)
{
    sqlite3* db = openConnection(QFile::encodeName(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    return std::unique_ptr<SqliteConnection>(new SqliteConnection(db));
}

std::unique_ptr<SqliteConnection> SqliteConnection::openReadOnly(const QString& path)
{
    sqlite3* db = openConnection(QFile::encodeName(path), SQLITE_OPEN_READONLY);
    return std::unique_ptr<SqliteConnection>(new SqliteConnection(db));
}

std::unique_ptr<SqliteConnection> SqliteConnection::openInMemory()
{
    sqlite3* db = openConnection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
    return std::unique_ptr<SqliteConnection>(new SqliteConnection(db));
}

void SqliteConnection::fail(int rc) const
{
    const int code = sqlite3_extended_errcode(m_db);
    throw SqliteError(code ? code : rc, QString::fromUtf8(sqlite3_errmsg(m_db)));
}

SqliteStatement SqliteConnection::prepare(const char* sql)
{
    // Inserts an empty slot on a miss. A failed prepare removes it again so a later call retries
    // instead of returning null.
    sqlite3_stmt*& cached = m_cache[sql];
    if (!cached) {
        const int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached, nullptr);
        if (rc != SQLITE_OK) {
            m_cache.remove(sql);
            fail(rc);
        }
    }
    // Every statement prepared from the same SQL wraps this one handle.
    return SqliteStatement(this, cached);
}

void SqliteConnection::execute(const char* sql)
{
    // exec may run several statements. The error code is taken from the connection, with
    // SQLITE_ERROR used only when none is recorded.
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(SQLITE_ERROR);
}

qint64 SqliteConnection::changes() const { return sqlite3_changes64(m_db); }
// Autocommit is off exactly while a transaction is open.
bool SqliteConnection::inTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }

// ---- SqliteTransaction

SqliteTransaction::SqliteTransaction(SqliteConnection& connection, Kind kind) : m_connection(connection)
{
    // IMMEDIATE takes the write lock at BEGIN, so the busy wait happens there rather than at the
    // first write.
    m_connection.execute(kind == Kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

SqliteTransaction::~SqliteTransaction()
{
    // Some errors (I/O, disk full) already rolled the transaction back inside SQLite.
    if (!m_done && m_connection.inTransaction())
        sqlite3_exec(m_connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit()
{
    // The hook runs inside the still-open transaction, so its writes commit with it. If it throws,
    // m_done stays false and the destructor rolls back.
    if (m_connection.m_beforeCommit)
        m_connection.m_beforeCommit(m_connection);
    m_connection.execute("COMMIT");
    // Set only after COMMIT succeeds; a failed COMMIT leaves the destructor to roll back.
    m_done = true;
}

// ---- DatabaseQueue

DatabaseQueue::DatabaseQueue(std::unique_ptr<SqliteConnection> connection) : m_connection(std::move(connection))
{
    m_connection->execute("PRAGMA foreign_keys = ON");
}

std::shared_ptr<DatabaseQueue> DatabaseQueue::open(const QString& path)
{
    return std::make_shared<DatabaseQueue>(SqliteConnection::open(path));
}

std::shared_ptr<DatabaseQueue> DatabaseQueue::openReadOnly(const QString& path)
{
    return std::make_shared<DatabaseQueue>(SqliteConnection::openReadOnly(path));
}

std::shared_ptr<DatabaseQueue> DatabaseQueue::openInMemory()
{
    return std::make_shared<DatabaseQueue>(SqliteConnection::openInMemory());
}

} // namespace kavrin
