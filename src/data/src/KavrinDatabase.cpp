#include <kavrin/data/KavrinDatabase.h>

#include "Columns.h"
#include "DataLog.h"
#include "Schema.h"

#include <kavrin/model/Json.h>
#include <kavrin/model/Timestamp.h>
#include <kavrin/model/Uuid.h>

#include <QSet>

#include <limits>

namespace kavrin {

using namespace storage;

// ---- Opening

KavrinDatabase::KavrinDatabase(const QString& path) : KavrinDatabase(DatabaseQueue::open(path)) {}

KavrinDatabase::KavrinDatabase(std::shared_ptr<DatabaseQueue> dbQueue) : m_dbQueue(std::move(dbQueue))
{
    migrate(*m_dbQueue);
}

QStringList KavrinDatabase::migrationIdentifiers() { return storage::migrationIdentifiers(); }

// ---- Project

std::optional<Project> KavrinDatabase::fetchProject() const
{
    return m_dbQueue->read([](SqliteConnection& db) -> std::optional<Project> {
        SqliteStatement statement = db.prepare(R"sql(SELECT "title", "notes", "settings" FROM "project" LIMIT 1)sql");
        if (!statement.step())
            return std::nullopt;
        const Reader reader(statement, "project");
        QMap<QString, QString> settings;
        try {
            settings = decodeSettingsJson(reader.bytes(2).toByteArray());
        } catch (const DecodingError& e) {
            reader.fail("settings", e);
        }
        return Project{reader.text(0), reader.text(1), settings};
    });
}

QUuid KavrinDatabase::fetchProjectId() const
{
    return m_dbQueue->read([](SqliteConnection& db) -> QUuid {
        SqliteStatement statement = db.prepare(R"sql(SELECT "id" FROM "project_identity" LIMIT 1)sql");
        if (!statement.step())
            return {};
        return Reader(statement, "project_identity").uuid(0, "id");
    });
}

void KavrinDatabase::saveProject(const Project& project) const
{
    m_dbQueue->write([&](SqliteConnection& db) {
        db.prepare(R"sql(DELETE FROM "project")sql").run();
        SqliteStatement insert = db.prepare(
            R"sql(INSERT INTO "project" ("title", "notes", "settings") VALUES (?1, ?2, ?3))sql");
        Binder binder(insert);
        binder.text(1, project.title);
        binder.text(2, project.notes);
        binder.bytes(3, encodeSettingsJson(project.settings));
        insert.run();
    });
}

// ---- Row operations

namespace {
template<class R>
void insertOne(DatabaseQueue& queue, const R& record)
{
    queue.write([&](SqliteConnection& db) { insertRow(db, record); });
}

template<class R>
QList<R> fetchAll(DatabaseQueue& queue)
{
    return queue.read([](SqliteConnection& db) { return fetchAllRows<R>(db); });
}

template<class R>
std::optional<R> fetchOne(DatabaseQueue& queue, const QUuid& id)
{
    return queue.read([&](SqliteConnection& db) { return fetchRow<R>(db, id); });
}

template<class R>
void updateOne(DatabaseQueue& queue, const R& record)
{
    queue.write([&](SqliteConnection& db) { updateRow(db, record); });
}

template<class R>
bool deleteOne(DatabaseQueue& queue, const QUuid& id)
{
    return queue.write([&](SqliteConnection& db) { return deleteRow<R>(db, id); });
}
} // namespace

#define KAVRIN_ROW_OPERATIONS(Record, Name)                                                                                 \
    void KavrinDatabase::insert##Name(const Record& record) const { insertOne(*m_dbQueue, record); }                        \
    QList<Record> KavrinDatabase::fetchAll##Name##s() const { return fetchAll<Record>(*m_dbQueue); }                        \
    std::optional<Record> KavrinDatabase::fetch##Name(const QUuid& id) const { return fetchOne<Record>(*m_dbQueue, id); }   \
    void KavrinDatabase::update##Name(const Record& record) const { updateOne(*m_dbQueue, record); }                        \
    bool KavrinDatabase::delete##Name(const QUuid& id) const { return deleteOne<Record>(*m_dbQueue, id); }

KAVRIN_ROW_OPERATIONS(Recording, Recording)
KAVRIN_ROW_OPERATIONS(Speaker, Speaker)
KAVRIN_ROW_OPERATIONS(Segment, Segment)
KAVRIN_ROW_OPERATIONS(DiarizationSegment, DiarizationSegment)
KAVRIN_ROW_OPERATIONS(Code, Code)
KAVRIN_ROW_OPERATIONS(CodeAssignment, CodeAssignment)
#undef KAVRIN_ROW_OPERATIONS

// ---- Recordings and transcripts

namespace {
template<class R>
QList<R> rowsOfRecording(SqliteConnection& db, const QUuid& recordingId)
{
    // The index gives the rows in its own order; the callers are promised storage order.
    static const QByteArray sql = Table<R>::sql().selectAll + R"sql( WHERE "recordingId" = ?1 ORDER BY rowid)sql";
    SqliteStatement statement = db.prepare(sql.constData());
    const QByteArray key = uuidBytes(recordingId);
    statement.bindText(1, key);
    return readRows<R>(statement);
}

template<class R>
void insertAll(SqliteConnection& db, const QList<R>& records)
{
    for (const R& record : records)
        insertRow(db, record);
}

// The recording's assignments, segments, speakers and spans, inside the caller's transaction.
// Assignments go first, selected through their segments; a subquery rather than a bound
// id list, which would hit SQLite's limit on parameters for very long transcripts.
void deleteTranscriptionArtifacts(SqliteConnection& db, const QUuid& recordingId)
{
    runWithId(
        db,
        R"sql(DELETE FROM "code_assignment" WHERE "segmentId" IN (SELECT "id" FROM "segment" WHERE "recordingId" = ?1))sql",
        recordingId);
    runWithId(db, R"sql(DELETE FROM "segment" WHERE "recordingId" = ?1)sql", recordingId);
    runWithId(db, R"sql(DELETE FROM "speaker" WHERE "recordingId" = ?1)sql", recordingId);
    runWithId(db, R"sql(DELETE FROM "diarization_segment" WHERE "recordingId" = ?1)sql", recordingId);
}

bool hasTranscriptRows(SqliteConnection& db, const QUuid& recordingId)
{
    SqliteStatement statement = db.prepare(
        R"sql(SELECT EXISTS (SELECT 1 FROM "segment" WHERE "recordingId" = ?1)
                  OR EXISTS (SELECT 1 FROM "speaker" WHERE "recordingId" = ?1)
                  OR EXISTS (SELECT 1 FROM "diarization_segment" WHERE "recordingId" = ?1))sql");
    const QByteArray key = uuidBytes(recordingId);
    statement.bindText(1, key);
    return statement.step() && statement.columnInt64(0) != 0;
}

void markTranscribed(SqliteConnection& db, Recording recording)
{
    recording.status = RecordingStatus::transcribed;
    recording.updatedAt = currentTimestamp();
    updateRow(db, recording);
}
} // namespace

bool KavrinDatabase::hasTranscript(const QUuid& recordingId) const
{
    return m_dbQueue->read([&](SqliteConnection& db) { return hasTranscriptRows(db, recordingId); });
}

void KavrinDatabase::commitTranscriptionResult(const QUuid& recordingId, const QList<Segment>& segments,
                                               const QList<Speaker>& speakers,
                                               const QList<DiarizationSegment>& diarizationSegments) const
{
    m_dbQueue->write([&](SqliteConnection& db) {
        if (hasTranscriptRows(db, recordingId))
            throw KavrinDatabaseError::recordingAlreadyTranscribedError(recordingId);
        insertAll(db, segments);
        insertAll(db, speakers);
        insertAll(db, diarizationSegments);
        const auto recording = fetchRow<Recording>(db, recordingId);
        if (!recording)
            throw KavrinDatabaseError::recordingNotFoundError(recordingId);
        markTranscribed(db, *recording);
    });
}

void KavrinDatabase::replaceTranscriptionResult(const QUuid& recordingId, const QList<Segment>& segments,
                                                const QList<Speaker>& speakers,
                                                const QList<DiarizationSegment>& diarizationSegments) const
{
    m_dbQueue->write([&](SqliteConnection& db) {
        deleteTranscriptionArtifacts(db, recordingId);
        insertAll(db, speakers);
        insertAll(db, segments);
        insertAll(db, diarizationSegments);
        if (const auto recording = fetchRow<Recording>(db, recordingId))
            markTranscribed(db, *recording);
    });
}

void KavrinDatabase::deleteRecordingCascade(const QUuid& recordingId) const
{
    m_dbQueue->write([&](SqliteConnection& db) {
        if (!fetchRow<Recording>(db, recordingId))
            throw KavrinDatabaseError::recordingNotFoundError(recordingId);
        deleteTranscriptionArtifacts(db, recordingId);
        runWithId(db, R"sql(DELETE FROM "recording_speaker_count" WHERE "recordingId" = ?1)sql", recordingId);
        deleteRow<Recording>(db, recordingId);
    });
}

void KavrinDatabase::updateRecordingStatus(const QUuid& id, RecordingStatus status) const
{
    m_dbQueue->write([&](SqliteConnection& db) {
        auto recording = fetchRow<Recording>(db, id);
        if (!recording)
            throw KavrinDatabaseError::recordingNotFoundError(id);
        recording->status = status;
        recording->updatedAt = currentTimestamp();
        updateRow(db, *recording);
    });
}

QList<Segment> KavrinDatabase::fetchSegments(const QUuid& recordingId) const
{
    return m_dbQueue->read([&](SqliteConnection& db) { return rowsOfRecording<Segment>(db, recordingId); });
}

QList<Speaker> KavrinDatabase::fetchSpeakers(const QUuid& recordingId) const
{
    return m_dbQueue->read([&](SqliteConnection& db) { return rowsOfRecording<Speaker>(db, recordingId); });
}

// ---- Coding

QList<CodeAssignment> storage::assignmentsOf(SqliteConnection& db, const QUuid& segmentId)
{
    static const QByteArray sql = Table<CodeAssignment>::sql().selectAll + R"sql( WHERE "segmentId" = ?1)sql";
    SqliteStatement statement = db.prepare(sql.constData());
    const QByteArray key = uuidBytes(segmentId);
    statement.bindText(1, key);
    return readRows<CodeAssignment>(statement);
}

QList<CodeAssignment> KavrinDatabase::fetchCodeAssignments(const QUuid& segmentId) const
{
    return m_dbQueue->read([&](SqliteConnection& db) { return assignmentsOf(db, segmentId); });
}

QHash<QUuid, QList<CodeAssignment>> KavrinDatabase::fetchRecordingCodeAssignments(const QUuid& recordingId) const
{
    return m_dbQueue->read([&](SqliteConnection& db) {
        // A subquery rather than a bound id list, which would hit SQLite's parameter limit.
        static const QByteArray sql =
            Table<CodeAssignment>::sql().selectAll
            + R"sql( WHERE "segmentId" IN (SELECT "id" FROM "segment" WHERE "recordingId" = ?1) ORDER BY rowid)sql";
        SqliteStatement statement = db.prepare(sql.constData());
        const QByteArray key = uuidBytes(recordingId);
        statement.bindText(1, key);
        const Reader reader(statement, Table<CodeAssignment>::sql().table);
        QHash<QUuid, QList<CodeAssignment>> bySegment;
        QSet<QUuid> unreadable;
        while (statement.step()) {
            // Column 1 is segmentId. One that doesn't read names no segment the caller has.
            const auto segmentId = parseUuidText(reader.bytes(1));
            if (!segmentId)
                continue;
            try {
                bySegment[*segmentId].append(Table<CodeAssignment>::read(reader));
            } catch (const DecodingError& e) {
                qCWarning(lcData).noquote() << "Codes of segment" << uuidText(*segmentId)
                                            << "not shown, a stored assignment does not read:" << e.description();
                unreadable.insert(*segmentId);
            }
        }
        for (const QUuid& id : unreadable)
            bySegment.remove(id);
        return bySegment;
    });
}

namespace {
// The segment columns with an empty word list in place of the stored one.
const QByteArray& selectSegmentsWithoutWords()
{
    static const QByteArray sql = QByteArray(Table<Segment>::sql().selectAll).replace(R"("wordsJSON")", "'[]'");
    return sql;
}

// The neighbours of a stored segment inside the caller's transaction, read with or without
// their words.
KavrinDatabase::Context contextOf(SqliteConnection& db, const Segment& segment, bool withWords)
{
    static const QByteArray where = R"sql( WHERE "recordingId" = ?1 AND "orderIndex" = ?2 LIMIT 1)sql";
    static const QByteArray full = Table<Segment>::sql().selectAll + where;
    static const QByteArray light = selectSegmentsWithoutWords() + where;
    const QByteArray recording = uuidBytes(segment.recordingId);
    const auto neighbour = [&](qint64 orderIndex) -> std::optional<Segment> {
        SqliteStatement statement = db.prepare(withWords ? full.constData() : light.constData());
        statement.bindText(1, recording);
        statement.bindInt64(2, orderIndex);
        if (!statement.step())
            return std::nullopt;
        return Table<Segment>::read(Reader(statement, "segment"));
    };
    // An index at either end of the type's range has no neighbour beyond it.
    const qint64 index = segment.orderIndex;
    return KavrinDatabase::Context{index > std::numeric_limits<qint64>::min() ? neighbour(index - 1) : std::nullopt,
                                   index < std::numeric_limits<qint64>::max() ? neighbour(index + 1) : std::nullopt};
}
} // namespace

KavrinDatabase::Context KavrinDatabase::fetchContext(const QUuid& segmentId) const
{
    return m_dbQueue->read([&](SqliteConnection& db) {
        const auto segment = fetchRow<Segment>(db, segmentId);
        if (!segment)
            return Context{};
        return contextOf(db, *segment, true);
    });
}

bool KavrinDatabase::hasCodeAssignments() const
{
    return m_dbQueue->read([](SqliteConnection& db) {
        SqliteStatement statement = db.prepare(R"sql(SELECT EXISTS (SELECT 1 FROM "code_assignment"))sql");
        return statement.step() && statement.columnInt64(0) != 0;
    });
}

QList<CodeAssignment> KavrinDatabase::fetchAssignmentsOfCode(const QUuid& codeId,
                                                             std::optional<CodeAssignmentStatus> status) const
{
    return m_dbQueue->read([&](SqliteConnection& db) {
        static const QByteArray sql = Table<CodeAssignment>::sql().selectAll
                                      + R"sql( WHERE "codeId" = ?1 AND (?2 IS NULL OR "status" = ?2) ORDER BY rowid)sql";
        SqliteStatement statement = db.prepare(sql.constData());
        Binder binder(statement);
        binder.uuid(1, codeId);
        binder.text(2, status ? std::optional(rawValue(*status)) : std::nullopt);
        return readRows<CodeAssignment>(statement);
    });
}

QList<Segment> KavrinDatabase::fetchCodedSegments(std::optional<QUuid> codeId, std::optional<CodeAssignmentStatus> status) const
{
    return m_dbQueue->read([&](SqliteConnection& db) {
        static const QByteArray ofCode =
            selectSegmentsWithoutWords()
            + R"sql( WHERE "id" IN (SELECT "segmentId" FROM "code_assignment" WHERE "codeId" = ?1 AND (?2 IS NULL OR "status" = ?2)) ORDER BY rowid)sql";
        static const QByteArray ofAny = selectSegmentsWithoutWords()
                                        + R"sql( WHERE "id" IN (SELECT "segmentId" FROM "code_assignment") ORDER BY rowid)sql";
        SqliteStatement statement = db.prepare(codeId ? ofCode.constData() : ofAny.constData());
        Binder binder(statement);
        if (codeId) {
            binder.uuid(1, *codeId);
            binder.text(2, status ? std::optional(rawValue(*status)) : std::nullopt);
        }
        return readRows<Segment>(statement);
    });
}

QHash<QUuid, KavrinDatabase::Context> KavrinDatabase::fetchContexts(const QList<QUuid>& segmentIds) const
{
    return m_dbQueue->read([&](SqliteConnection& db) {
        static const QByteArray byId = selectSegmentsWithoutWords() + R"sql( WHERE "id" = ?1)sql";
        QHash<QUuid, Context> contexts;
        contexts.reserve(segmentIds.size());
        for (const QUuid& id : segmentIds) {
            SqliteStatement statement = db.prepare(byId.constData());
            const QByteArray key = uuidBytes(id);
            statement.bindText(1, key);
            if (!statement.step())
                continue;
            const Segment segment = Table<Segment>::read(Reader(statement, "segment"));
            contexts.insert(id, contextOf(db, segment, false));
        }
        return contexts;
    });
}

} // namespace kavrin
