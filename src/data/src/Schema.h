#pragma once

#include <kavrin/data/Sqlite.h>

#include <QStringList>

namespace kavrin::storage {

// Applies every migration not yet in the ledger, in order, each in its own transaction
// together with its ledger row.
void migrate(DatabaseQueue& queue);

QStringList migrationIdentifiers();

} // namespace kavrin::storage
