// Searching every transcript of the project, and the second connection that runs it off the
// user-interface thread.

#include <kavrin/data/KavrinDatabase.h>

#include "Columns.h"
#include "SearchFunction.h"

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
    return sqlite3_create_function_v2(db, "kavrin_folded_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, &foldedContains, nullptr, nullptr, nullptr);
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

            // One pass over the texts for the order and the count; the page's rows after.
            std::vector<HitKey> keys;
            SqliteStatement scan = db.prepare(
                R"sql(SELECT "recordingId", "start", "orderIndex", rowid FROM "segment" WHERE kavrin_folded_contains("text", ?1))sql");
            scan.bindText(1, needle);
            while (scan.step()) {
                const auto position = recordingPosition.constFind(scan.columnBytes(0).toByteArray());
                if (position != recordingPosition.cend())
                    keys.push_back(HitKey{*position, scan.columnDouble(1), scan.columnInt64(2), scan.columnInt64(3)});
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
