#include "Schema.h"
#include "SearchIndex.h"

#include <QByteArray>

#include <iterator>

namespace kavrin::storage {

namespace {

struct Migration {
    const char* identifier;
    const char* sql;
};

// The schema as shipped. A migration never changes once released; later schema changes
// are new migrations appended to this list.
constexpr Migration migrations[] = {
    {"v1_initial",
     R"sql(
CREATE TABLE "project" (
  "title" TEXT NOT NULL,
  "notes" TEXT NOT NULL,
  "settings" TEXT NOT NULL
);
CREATE TABLE "recording" (
  "id" TEXT NOT NULL PRIMARY KEY,
  "projectId" TEXT NOT NULL,
  "displayName" TEXT NOT NULL,
  "originalRelpath" TEXT NOT NULL,
  "durationSeconds" DOUBLE NOT NULL,
  "sourceKind" TEXT NOT NULL,
  "status" TEXT NOT NULL,
  "language" TEXT,
  "model" TEXT,
  "createdAt" DATETIME NOT NULL,
  "updatedAt" DATETIME NOT NULL
);
CREATE TABLE "speaker" (
  "id" TEXT NOT NULL PRIMARY KEY,
  "recordingId" TEXT NOT NULL,
  "clusterLabel" TEXT NOT NULL,
  "displayName" TEXT NOT NULL,
  "colorHex" TEXT NOT NULL
);
CREATE TABLE "segment" (
  "id" TEXT NOT NULL PRIMARY KEY,
  "recordingId" TEXT NOT NULL,
  "speakerId" TEXT,
  "start" DOUBLE NOT NULL,
  "end" DOUBLE NOT NULL,
  "text" TEXT NOT NULL,
  "orderIndex" INTEGER NOT NULL,
  "wordsJSON" TEXT NOT NULL,
  "edited" BOOLEAN NOT NULL,
  "createdAt" DATETIME NOT NULL,
  "updatedAt" DATETIME NOT NULL
);
CREATE TABLE "diarization_segment" (
  "id" TEXT NOT NULL PRIMARY KEY,
  "recordingId" TEXT NOT NULL,
  "clusterLabel" TEXT NOT NULL,
  "start" DOUBLE NOT NULL,
  "end" DOUBLE NOT NULL
);
)sql"},
    {"v2_coding",
     R"sql(
CREATE TABLE "code" (
  "id" TEXT NOT NULL PRIMARY KEY,
  "projectId" TEXT NOT NULL,
  "name" TEXT NOT NULL,
  "colorHex" TEXT NOT NULL,
  "definition" TEXT NOT NULL,
  "createdAt" DATETIME NOT NULL,
  "updatedAt" DATETIME NOT NULL
);
CREATE TABLE "code_assignment" (
  "id" TEXT NOT NULL PRIMARY KEY,
  "segmentId" TEXT NOT NULL,
  "codeId" TEXT NOT NULL,
  "source" TEXT NOT NULL,
  "status" TEXT NOT NULL,
  "aiRationale" TEXT,
  "createdAt" DATETIME NOT NULL,
  "updatedAt" DATETIME NOT NULL
);
)sql"},
    // Indexes only: no row changes, so a project written now still opens in a build that
    // knows only the migrations above (it checks its own ledger rows and ignores the rest).
    {"v3_read_indexes",
     R"sql(
CREATE INDEX "segment_by_recording_order" ON "segment" ("recordingId", "orderIndex");
CREATE INDEX "speaker_by_recording" ON "speaker" ("recordingId");
CREATE INDEX "diarization_segment_by_recording" ON "diarization_segment" ("recordingId");
CREATE INDEX "code_assignment_by_segment" ON "code_assignment" ("segmentId");
CREATE INDEX "code_assignment_by_code" ON "code_assignment" ("codeId", "status");
)sql"},
    // Which local model made a suggestion, for the methodology report. Rows decided before
    // keep NULL: the model is not known for them.
    {"v4_suggestion_model",
     R"sql(
ALTER TABLE "code_assignment" ADD COLUMN "aiModel" TEXT;
)sql"},
    // The project's own id, kept once: exchange files derive their GUIDs from it, so two
    // exports of an unchanged project agree. An existing project takes the id its oldest
    // recording (or code) carries; a new one a fresh version 4 UUID. A new table only, so a
    // build that knows just the migrations above still opens the file.
    {"v5_project_identity",
     R"sql(
CREATE TABLE IF NOT EXISTS "project_identity" ("id" TEXT NOT NULL);
INSERT INTO "project_identity" ("id")
SELECT COALESCE(
  (SELECT "projectId" FROM "recording" ORDER BY "createdAt", "id" LIMIT 1),
  (SELECT "projectId" FROM "code" ORDER BY "createdAt", "id" LIMIT 1),
  upper(hex(randomblob(4))) || '-' || upper(hex(randomblob(2))) || '-4' || substr(upper(hex(randomblob(2))), 2)
    || '-' || substr('89AB', 1 + (random() & 3), 1) || substr(upper(hex(randomblob(2))), 2) || '-'
    || upper(hex(randomblob(6))))
WHERE NOT EXISTS (SELECT 1 FROM "project_identity");
)sql"},
    // How many people the researcher says speak in a recording, for its transcriptions; 0 leaves
    // a bound open. A table of its own: a build without it still reads every recording.
    {"v6_recording_speaker_count",
     R"sql(
CREATE TABLE "recording_speaker_count" (
  "recordingId" TEXT NOT NULL PRIMARY KEY,
  "minimum" INTEGER NOT NULL,
  "maximum" INTEGER NOT NULL
);
)sql"},
    // Search by trigrams of each segment's folded text (kavrin_fold, defined on every
    // connection), so a search reads the segments that match instead of folding them all.
    // The triggers use only SQL built in to SQLite, so a build that knows neither the folding
    // nor this index still writes segments: they queue the segments whose text changed, and
    // a connection of this build refolds them before the transaction commits (SearchIndex.h);
    // the search reads queued segments from their text.
    {"v7_folded_search",
     R"sql(
CREATE VIRTUAL TABLE "segment_search" USING fts5("folded", tokenize = 'trigram case_sensitive 1', columnsize = 0);
CREATE TABLE "segment_search_stale" ("segmentRowid" INTEGER NOT NULL PRIMARY KEY);
CREATE TRIGGER "segment_search_inserted" AFTER INSERT ON "segment" BEGIN
  INSERT OR IGNORE INTO "segment_search_stale" ("segmentRowid") VALUES (NEW.rowid);
END;
CREATE TRIGGER "segment_search_edited" AFTER UPDATE OF "text" ON "segment" BEGIN
  INSERT OR IGNORE INTO "segment_search_stale" ("segmentRowid") VALUES (NEW.rowid);
END;
CREATE TRIGGER "segment_search_deleted" AFTER DELETE ON "segment" BEGIN
  INSERT OR IGNORE INTO "segment_search_stale" ("segmentRowid") VALUES (OLD.rowid);
END;
INSERT INTO "segment_search" (rowid, "folded") SELECT rowid, kavrin_fold("text") FROM "segment";
)sql"},
};

} // namespace

QStringList migrationIdentifiers()
{
    QStringList names;
    for (const Migration& m : migrations)
        names.append(QString::fromLatin1(m.identifier));
    return names;
}

namespace {
bool isApplied(SqliteConnection& db, const char* identifier)
{
    SqliteStatement check = db.prepare(R"sql(SELECT 1 FROM "kavrin_migrations" WHERE "identifier" = ?1)sql");
    check.bindText(1, QByteArrayView(identifier));
    return check.step();
}

bool allApplied(SqliteConnection& db)
{
    // A plain read first, so an up-to-date database opens without writing anything (and a
    // read-only one can still be opened and read).
    SqliteTransaction transaction(db, SqliteTransaction::Kind::deferred);
    bool hasLedger = false;
    {
        SqliteStatement ledger = db.prepare(
            R"sql(SELECT 1 FROM "sqlite_master" WHERE "type" = 'table' AND "name" = 'kavrin_migrations')sql");
        hasLedger = ledger.step();
    }
    bool all = hasLedger;
    for (const Migration& migration : migrations) {
        if (!all)
            break;
        all = isApplied(db, migration.identifier);
    }
    transaction.commit();
    return all;
}
} // namespace

namespace {
void applyMissing(SqliteConnection& db)
{
    {
        SqliteTransaction transaction(db, SqliteTransaction::Kind::immediate);
        db.execute(R"sql(CREATE TABLE IF NOT EXISTS "kavrin_migrations" ("identifier" TEXT NOT NULL PRIMARY KEY))sql");
        transaction.commit();
    }
    for (const Migration& migration : migrations) {
        SqliteTransaction transaction(db, SqliteTransaction::Kind::immediate);
        if (!isApplied(db, migration.identifier)) {
            db.execute(migration.sql);
            SqliteStatement record = db.prepare(R"sql(INSERT INTO "kavrin_migrations" ("identifier") VALUES (?1))sql");
            record.bindText(1, QByteArrayView(migration.identifier));
            record.run();
        }
        transaction.commit();
    }
}
} // namespace

void migrate(DatabaseQueue& queue)
{
    queue.withConnection([](SqliteConnection& db) {
        if (!allApplied(db))
            applyMissing(db);
        keepSearchIndexCurrent(db);
    });
}

} // namespace kavrin::storage
