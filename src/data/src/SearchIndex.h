#pragma once

struct sqlite3;

namespace kavrin {
class SqliteConnection;
}

namespace kavrin::storage {

// Defines the SQL functions of the search on a connection (an SQLite result code back):
//  - kavrin_fold(text): the folded text (TextFolding.h), what the search index holds;
//  - kavrin_folded_contains(text, foldedQuery): whether the folded text contains
//    foldedQuery, the query folded by the caller.
int defineSearchFunction(sqlite3* db);

// On a writable connection: refolds the segments the schema's triggers queue as stale in
// each transaction just before it commits, and now those a build without the index queued.
void keepSearchIndexCurrent(SqliteConnection& db);

} // namespace kavrin::storage
