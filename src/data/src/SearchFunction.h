#pragma once

struct sqlite3;

namespace kavrin::storage {

// Defines the SQL function kavrin_folded_contains(text, foldedQuery) on a connection: whether
// the folded text (TextFolding.h) contains foldedQuery, the query folded by the caller.
// Returns an SQLite result code.
int defineSearchFunction(sqlite3* db);

} // namespace kavrin::storage
