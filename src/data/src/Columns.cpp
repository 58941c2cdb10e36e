/*
 * Maps each stored table to its SQL text and to the functions that move a domain record in and out
 * of a prepared statement. TableSql builds the quoted column list and the INSERT, SELECT, UPDATE
 * and DELETE statements from a table name and its ordered columns. Each Table<T>::bind sets
 * parameter n for the n-th column (1-based), and read takes column n-1 (0-based), so the column
 * list, bind and read must stay in the same order. Binder keeps the bytes it binds alive, and
 * Reader turns a stored value it cannot parse into a DecodingError naming the table and column.
 */
#include "Columns.h"

#include <kavrin/data/DatabaseErrors.h>
#include <kavrin/model/Timestamp.h>
#include <kavrin/model/Uuid.h>

namespace kavrin::storage {

QByteArray uuidBytes(const QUuid& id) { return uuidUtf8(id); }

// An absent id is stored as SQL NULL; a present one goes through the plain uuid overload.
void Binder::uuid(int index, const std::optional<QUuid>& id)
{
    if (id)
        uuid(index, *id);
    else
        m_statement.bindNull(index);
}

void Binder::text(int index, const std::optional<QString>& value)
{
    if (value)
        text(index, *value);
    else
        m_statement.bindNull(index);
}

// bindText does not copy, so the bytes are first moved into m_buffers, which holds them for the
// Binder's lifetime, long enough to outlive step().
void Binder::bytes(int index, QByteArray value)
{
    m_buffers.append(std::move(value));
    m_statement.bindText(index, m_buffers.last());
}

void Binder::timestamp(int index, const QDateTime& value) { bytes(index, storageTimestampUtf8(value)); }

// fail() always throws, so *id is only reached when parsing succeeded.
QUuid Reader::uuid(int column, const char* name) const
{
    const auto id = parseUuidText(bytes(column));
    if (!id)
        fail(name, "a UUID");
    return *id;
}

// NULL gives nullopt; a non-NULL value must still parse as a UUID or the read throws.
std::optional<QUuid> Reader::optionalUuid(int column, const char* name) const
{
    if (m_statement.isNull(column))
        return std::nullopt;
    return uuid(column, name);
}

std::optional<QString> Reader::optionalText(int column) const
{
    if (m_statement.isNull(column))
        return std::nullopt;
    return text(column);
}

// Timestamps are stored as text written by storageTimestampUtf8 and parsed back here; text that
// does not parse is reported through fail().
QDateTime Reader::timestamp(int column, const char* name) const
{
    const auto time = parseStorageTimestamp(bytes(column));
    if (!time)
        fail(name, "a timestamp");
    return *time;
}

// Example: table "recording", column "createdAt", expected "a timestamp" gives "A stored recording
// row could not be read: its createdAt value is not a timestamp."
void Reader::fail(const char* column, const char* expected) const
{
    throw DecodingError(QStringLiteral("A stored %1 row could not be read: its %2 value is not %3.")
                            .arg(QLatin1String(m_table), QLatin1String(column), QLatin1String(expected)));
}

// Keeps the inner decoder's description after the table and column, so the user sees both where
// and why.
void Reader::fail(const char* column, const DecodingError& error) const
{
    throw DecodingError(QStringLiteral("A stored %1 row could not be read: its %2 value is unreadable. %3")
                            .arg(QLatin1String(m_table), QLatin1String(column), error.description()));
}

// Example: columns {"id", "name"} of table "code" give insert INSERT INTO "code" ("id", "name")
// VALUES (?1, ?2) and update UPDATE "code" SET "id" = ?1, "name" = ?2 WHERE "id" = ?1. Numbered
// parameters let ?1 serve both the SET and the WHERE, so the first column must be "id", as it is
// in every table here.
TableSql::TableSql(const char* tableName, std::initializer_list<const char*> columns) : table(tableName)
{
    const QByteArray quotedTable = '"' + QByteArray(tableName) + '"';
    QByteArray placeholders;
    QByteArray assignments;
    int index = 1;
    for (const char* column : columns) {
        const QByteArray number = QByteArray::number(index++);
        // Separators go only between items: an empty columnList marks the first column.
        if (!columnList.isEmpty()) {
            columnList += ", ";
            placeholders += ", ";
            assignments += ", ";
        }
        columnList += '"' + QByteArray(column) + '"';
        placeholders += '?' + number;
        assignments += '"' + QByteArray(column) + "\" = ?" + number;
    }
    insert = "INSERT INTO " + quotedTable + " (" + columnList + ") VALUES (" + placeholders + ")";
    selectAll = "SELECT " + columnList + " FROM " + quotedTable;
    // Reuses the SELECT text, so selectById returns the same columns in the same order as
    // selectAll.
    selectById = selectAll + " WHERE \"id\" = ?1";
    update = "UPDATE " + quotedTable + " SET " + assignments + " WHERE \"id\" = ?1";
    deleteById = "DELETE FROM " + quotedTable + " WHERE \"id\" = ?1";
}

void throwRecordNotFound(const char* table, const QUuid& id) { throw RecordNotFoundError(QString::fromLatin1(table), id); }

// The key lives in a local QByteArray because bindText keeps only a view; it must outlive run().
void runWithId(SqliteConnection& db, const char* sql, const QUuid& id)
{
    SqliteStatement statement = db.prepare(sql);
    const QByteArray key = uuidBytes(id);
    statement.bindText(1, key);
    statement.run();
}

// ---- recording

const TableSql& Table<Recording>::sql()
{
    // The order here fixes both the bind indices and the read columns below; adding a column means
    // updating all three together.
    static const TableSql sql("recording", {"id", "projectId", "displayName", "originalRelpath", "durationSeconds",
                                            "sourceKind", "status", "language", "model", "createdAt", "updatedAt"});
    return sql;
}

void Table<Recording>::bind(Binder& b, const Recording& r)
{
    b.uuid(1, r.id);
    b.uuid(2, r.projectId);
    b.text(3, r.displayName);
    b.text(4, r.originalRelpath);
    b.real(5, r.durationSeconds);
    b.enumeration(6, r.sourceKind);
    b.enumeration(7, r.status);
    b.text(8, r.language);
    b.text(9, r.model);
    b.timestamp(10, r.createdAt);
    b.timestamp(11, r.updatedAt);
}

// Fields are built in the Recording's declaration order; the first column that fails to parse
// throws and no record is returned.
Recording Table<Recording>::read(const Reader& r)
{
    return Recording{
        r.uuid(0, "id"),
        r.uuid(1, "projectId"),
        r.text(2),
        r.text(3),
        r.real(4),
        r.enumeration<SourceKind>(5, "sourceKind"),
        r.enumeration<RecordingStatus>(6, "status"),
        r.optionalText(7),
        r.optionalText(8),
        r.timestamp(9, "createdAt"),
        r.timestamp(10, "updatedAt"),
    };
}

// ---- speaker

const TableSql& Table<Speaker>::sql()
{
    static const TableSql sql("speaker", {"id", "recordingId", "clusterLabel", "displayName", "colorHex"});
    return sql;
}

void Table<Speaker>::bind(Binder& b, const Speaker& r)
{
    b.uuid(1, r.id);
    b.uuid(2, r.recordingId);
    b.text(3, r.clusterLabel);
    b.text(4, r.displayName);
    b.text(5, r.colorHex);
}

Speaker Table<Speaker>::read(const Reader& r)
{
    return Speaker{r.uuid(0, "id"), r.uuid(1, "recordingId"), r.text(2), r.text(3), r.text(4)};
}

// ---- segment

const TableSql& Table<Segment>::sql()
{
    static const TableSql sql("segment", {"id", "recordingId", "speakerId", "start", "end", "text", "orderIndex",
                                          "wordsJSON", "edited", "createdAt", "updatedAt"});
    return sql;
}

void Table<Segment>::bind(Binder& b, const Segment& r)
{
    b.uuid(1, r.id);
    b.uuid(2, r.recordingId);
    b.uuid(3, r.speakerId);
    b.real(4, r.start);
    b.real(5, r.end);
    b.text(6, r.text);
    b.integer(7, r.orderIndex);
    b.bytes(8, encodeWordsJson(r.words));
    b.boolean(9, r.edited);
    b.timestamp(10, r.createdAt);
    b.timestamp(11, r.updatedAt);
}

// The words are decoded first so a bad wordsJSON is reported through fail() with the column name;
// fail() throws, so a record with an empty word list is never returned after an error.
Segment Table<Segment>::read(const Reader& r)
{
    QList<Word> words;
    try {
        const QByteArrayView json = r.bytes(7);
        // fromRawData wraps the column bytes without copying; they stay valid only until the next
        // step, and decoding finishes before then.
        words = decodeWordsJson(QByteArray::fromRawData(json.data(), json.size()));
    } catch (const DecodingError& e) {
        r.fail("wordsJSON", e);
    }
    return Segment{
        r.uuid(0, "id"),
        r.uuid(1, "recordingId"),
        r.optionalUuid(2, "speakerId"),
        r.real(3),
        r.real(4),
        r.text(5),
        r.integer(6),
        std::move(words),
        r.boolean(8),
        r.timestamp(9, "createdAt"),
        r.timestamp(10, "updatedAt"),
    };
}

// ---- diarization_segment

const TableSql& Table<DiarizationSegment>::sql()
{
    static const TableSql sql("diarization_segment", {"id", "recordingId", "clusterLabel", "start", "end"});
    return sql;
}

void Table<DiarizationSegment>::bind(Binder& b, const DiarizationSegment& r)
{
    b.uuid(1, r.id);
    b.uuid(2, r.recordingId);
    b.text(3, r.clusterLabel);
    b.real(4, r.start);
    b.real(5, r.end);
}

DiarizationSegment Table<DiarizationSegment>::read(const Reader& r)
{
    return DiarizationSegment{r.uuid(0, "id"), r.uuid(1, "recordingId"), r.text(2), r.real(3), r.real(4)};
}

// ---- code

const TableSql& Table<Code>::sql()
{
    static const TableSql sql("code", {"id", "projectId", "name", "colorHex", "definition", "createdAt", "updatedAt"});
    return sql;
}

void Table<Code>::bind(Binder& b, const Code& r)
{
    b.uuid(1, r.id);
    b.uuid(2, r.projectId);
    b.text(3, r.name);
    b.text(4, r.colorHex);
    b.text(5, r.definition);
    b.timestamp(6, r.createdAt);
    b.timestamp(7, r.updatedAt);
}

Code Table<Code>::read(const Reader& r)
{
    return Code{r.uuid(0, "id"),
                r.uuid(1, "projectId"),
                r.text(2),
                r.text(3),
                r.text(4),
                r.timestamp(5, "createdAt"),
                r.timestamp(6, "updatedAt")};
}

// ---- code_assignment

const TableSql& Table<CodeAssignment>::sql()
{
    // aiModel comes after the timestamps, so it binds as parameter 9 and reads from column 8.
    static const TableSql sql("code_assignment", {"id", "segmentId", "codeId", "source", "status", "aiRationale",
                                                  "createdAt", "updatedAt", "aiModel"});
    return sql;
}

void Table<CodeAssignment>::bind(Binder& b, const CodeAssignment& r)
{
    b.uuid(1, r.id);
    b.uuid(2, r.segmentId);
    b.uuid(3, r.codeId);
    b.enumeration(4, r.source);
    b.enumeration(5, r.status);
    b.text(6, r.aiRationale);
    b.timestamp(7, r.createdAt);
    b.timestamp(8, r.updatedAt);
    b.text(9, r.aiModel);
}

CodeAssignment Table<CodeAssignment>::read(const Reader& r)
{
    return CodeAssignment{
        r.uuid(0, "id"),
        r.uuid(1, "segmentId"),
        r.uuid(2, "codeId"),
        r.enumeration<CodeAssignmentSource>(3, "source"),
        r.enumeration<CodeAssignmentStatus>(4, "status"),
        r.optionalText(5),
        r.timestamp(6, "createdAt"),
        r.timestamp(7, "updatedAt"),
        r.optionalText(8),
    };
}

} // namespace kavrin::storage
