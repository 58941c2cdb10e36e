// Searching every transcript of the project, and the second connection that runs it off the
// user-interface thread.

#include <kavrin/data/KavrinDatabase.h>

#include "Columns.h"
#include "SearchIndex.h"

#include <kavrin/model/CancellationError.h>

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kavrin {

using namespace storage;

namespace {

void foldedContains(sqlite3_context* context, int, sqlite3_value** arguments)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const int textSize = sqlite3_value_bytes(arguments[0]);
    const auto* needle = reinterpret_cast<const char*>(sqlite3_value_text(arguments[1]));
    const int needleSize = sqlite3_value_bytes(arguments[1]);
    if (!text || !needle) {
        sqlite3_result_null(context);
        return;
    }
    // One buffer per thread, reused row after row.
    thread_local std::string folded;
    folded.clear();
    folding::appendFoldedUtf8(QByteArrayView(text, textSize), folded);
    sqlite3_result_int(context, std::string_view(folded).find(std::string_view(needle, size_t(needleSize)))
                                    != std::string_view::npos);
}

void fold(sqlite3_context* context, int, sqlite3_value** arguments)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    std::string folded;
    folding::appendFoldedUtf8(QByteArrayView(text, sqlite3_value_bytes(arguments[0])), folded);
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The index holds trigrams (three code points): a shorter query is found by reading every text.
bool indexServes(const QByteArray& foldedUtf8)
{
    int codePoints = 0;
    for (const char byte : foldedUtf8) {
        if ((byte & 0xC0) != 0x80 && ++codePoints >= 3)
            return true;
    }
    return false;
}

// The query as one FTS5 phrase: inside double quotes everything is literal but the quote,
// which is doubled.
QByteArray phrase(const QByteArray& foldedUtf8) { return '"' + QByteArray(foldedUtf8).replace('"', "\"\"") + '"'; }

// Lets a stop request interrupt a statement between two steps of SQLite's machine, so a
// superseded search on a long project ends at once.
class StopCheck {
public:
    StopCheck(sqlite3* db, const std::stop_token& stop) : m_db(db), m_stop(stop)
    {
        if (m_stop.stop_possible())
            sqlite3_progress_handler(m_db, 1000, &StopCheck::stopRequested, this);
    }
    ~StopCheck() { sqlite3_progress_handler(m_db, 0, nullptr, nullptr); }
    StopCheck(const StopCheck&) = delete;
    StopCheck& operator=(const StopCheck&) = delete;

private:
    static int stopRequested(void* self) { return static_cast<StopCheck*>(self)->m_stop.stop_requested() ? 1 : 0; }
    sqlite3* m_db;
    const std::stop_token& m_stop;
};

// Where a matching segment goes in the list.
struct HitKey {
    qsizetype recording; // position in the recordings' storage order
    double start;
    qint64 orderIndex;
    qint64 rowid;
    bool operator<(const HitKey& other) const
    {
        return std::tie(recording, start, orderIndex, rowid)
               < std::tie(other.recording, other.start, other.orderIndex, other.rowid);
    }
};

} // namespace

int storage::defineSearchFunction(sqlite3* db)
{
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    const int contains = sqlite3_create_function_v2(db, "kavrin_folded_contains", 2, flags, nullptr, &foldedContains,
                                                    nullptr, nullptr, nullptr);
    if (contains != SQLITE_OK)
        return contains;
    return sqlite3_create_function_v2(db, "kavrin_fold", 1, flags, nullptr, &fold, nullptr, nullptr, nullptr);
}

namespace {
bool anyQueued(SqliteConnection& db)
{
    SqliteStatement queued = db.prepare(R"sql(SELECT 1 FROM "segment_search_stale" LIMIT 1)sql");
    return queued.step();
}

// One statement for all queued segments: the full-text index writes each statement's rows in
// one go, row by row it would write and merge a piece of index per segment.
void refold(SqliteConnection& db)
{
    db.execute(R"sql(
DELETE FROM "segment_search" WHERE rowid IN (SELECT "segmentRowid" FROM "segment_search_stale");
INSERT INTO "segment_search" (rowid, "folded")
  SELECT rowid, kavrin_fold("text") FROM "segment" WHERE rowid IN (SELECT "segmentRowid" FROM "segment_search_stale");
DELETE FROM "segment_search_stale";
)sql");
}

// Before a transaction that wrote commits: the segments it queued, refolded in it. A read
// leaves what a plain write outside a transaction queued to the next write.
void refoldBeforeCommit(SqliteConnection& db)
{
    if (sqlite3_txn_state(db.handle(), "main") == SQLITE_TXN_WRITE && anyQueued(db))
        refold(db);
}
} // namespace

void storage::keepSearchIndexCurrent(SqliteConnection& db)
{
    if (sqlite3_db_readonly(db.handle(), "main") != 0)
        return;
    {
        SqliteStatement hasIndex = db.prepare(
            R"sql(SELECT 1 FROM "sqlite_master" WHERE "type" = 'table' AND "name" = 'segment_search_stale')sql");
        if (!hasIndex.step())
            return;
    }
    db.setBeforeCommit(&refoldBeforeCommit);
    // What a build without the index queued; nothing is written when nothing is queued.
    SqliteTransaction transaction(db, SqliteTransaction::Kind::deferred);
    if (anyQueued(db))
        refold(db);
    transaction.commit();
}

KavrinDatabase KavrinDatabase::openReader() const
{
    const QString path = m_dbQueue->withConnection([](SqliteConnection& db) {
        const char* file = sqlite3_db_filename(db.handle(), "main");
        return file ? QFile::decodeName(file) : QString();
    });
    if (path.isEmpty())
        return *this;
    return KavrinDatabase(DatabaseQueue::openReadOnly(path));
}

KavrinDatabase::SearchResult KavrinDatabase::searchTranscripts(const QString& query, qsizetype offset, qsizetype limit,
                                                               std::stop_token stop) const
{
    const QByteArray needle = folding::fold(query).toUtf8();
    if (needle.isEmpty())
        return {};
    try {
        return m_dbQueue->read([&](SqliteConnection& db) {
            const StopCheck stopCheck(db.handle(), stop);

            QHash<QByteArray, qsizetype> recordingPosition;
            QStringList recordingNames;
            SqliteStatement recordings = db.prepare(R"sql(SELECT "id", "displayName" FROM "recording")sql");
            while (recordings.step()) {
                recordingPosition.insert(recordings.columnBytes(0).toByteArray(), recordingNames.size());
                recordingNames.append(recordings.columnText(1));
            }

            // The order keys of every matching segment, for the count and the order; the page's rows after.
            std::vector<HitKey> keys;
            // The index's segments that contain the query, and those queued for refolding
            // (written by a build without the index) read from their text.
            const bool useIndex = indexServes(needle);
            SqliteStatement found = useIndex ? db.prepare(R"sql(
SELECT "recordingId", "start", "orderIndex", rowid FROM "segment"
WHERE rowid IN (SELECT rowid FROM "segment_search" WHERE "segment_search" MATCH ?2)
  AND rowid NOT IN (SELECT "segmentRowid" FROM "segment_search_stale")
UNION ALL
SELECT "recordingId", "start", "orderIndex", rowid FROM "segment"
WHERE rowid IN (SELECT "segmentRowid" FROM "segment_search_stale") AND kavrin_folded_contains("text", ?1))sql")
                                             : db.prepare(R"sql(
SELECT "recordingId", "start", "orderIndex", rowid FROM "segment" WHERE kavrin_folded_contains("text", ?1))sql");
            // Bound without a copy: it must outlive the statement's steps.
            const QByteArray match = useIndex ? phrase(needle) : QByteArray();
            found.bindText(1, needle);
            if (useIndex)
                found.bindText(2, match);
            while (found.step()) {
                const auto position = recordingPosition.constFind(found.columnBytes(0).toByteArray());
                if (position != recordingPosition.cend())
                    keys.push_back(HitKey{*position, found.columnDouble(1), found.columnInt64(2), found.columnInt64(3)});
            }
            std::sort(keys.begin(), keys.end());

            SearchResult result;
            result.totalCount = qsizetype(keys.size());
            const qsizetype first = std::clamp<qsizetype>(offset, 0, result.totalCount);
            const qsizetype last = std::clamp<qsizetype>(first + std::max<qsizetype>(limit, 0), first, result.totalCount);
            QHash<QByteArray, QString> speakerNames;
            for (qsizetype i = first; i < last; ++i) {
                const HitKey& key = keys[size_t(i)];
                SqliteStatement row = db.prepare(
                    R"sql(SELECT "id", "recordingId", "speakerId", "text" FROM "segment" WHERE rowid = ?1)sql");
                row.bindInt64(1, key.rowid);
                if (!row.step())
                    continue;
                const Reader reader(row, "segment");
                SearchHit hit;
                hit.segmentId = reader.uuid(0, "id");
                hit.recordingId = reader.uuid(1, "recordingId");
                hit.recordingName = recordingNames.at(key.recording);
                hit.start = key.start;
                hit.text = reader.text(3);
                if (!row.isNull(2)) {
                    const QByteArray speakerId = reader.bytes(2).toByteArray();
                    auto name = speakerNames.constFind(speakerId);
                    if (name == speakerNames.cend()) {
                        SqliteStatement speaker = db.prepare(R"sql(SELECT "displayName" FROM "speaker" WHERE "id" = ?1)sql");
                        speaker.bindText(1, speakerId);
                        name = speakerNames.insert(speakerId, speaker.step() ? speaker.columnText(0) : QString());
                    }
                    hit.speakerName = *name;
                }
                hit.matches = folding::matches(hit.text, query);
                result.hits.append(std::move(hit));
            }
            return result;
        });
    } catch (const SqliteError& error) {
        if (error.primaryCode() == SQLITE_INTERRUPT && stop.stop_requested())
            throw CancellationError();
        throw;
    }
}

} // namespace kavrin
