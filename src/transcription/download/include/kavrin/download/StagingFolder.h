#pragma once
// Model downloads are staged in hidden folders beside their final place and renamed into it
// when complete. A crash or a killed process leaves such a folder behind, often holding
// hundreds of megabytes of a partial model; the next download clears them away.

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace kavrin {

// Removes every folder in `parentFolder` whose name starts with `namePrefix` and in which
// nothing has changed for `idleFor` (a download in progress, even in another process, keeps
// touching its file, and gives up after a minute without data). Returns how many were removed.
int removeAbandonedStagingFolders(const QString& parentFolder, const QString& namePrefix,
                                  std::chrono::seconds idleFor = std::chrono::minutes(10));

// A new hidden staging folder beside `folder` (".<name>.download-XXXXXX"), removed with the
// returned object unless its auto-removal is turned off; abandoned ones are cleared first.
// Creates the parent folder. Throws ModelTransferError (other) when it cannot be made.
std::unique_ptr<QTemporaryDir> makeStagingFolder(const QString& folder);

// Puts the complete folder `staged` in the place of `folder` (a sibling): renamed into place
// when `folder` does not exist, else swapped with it, the old contents then removed. Either
// the old or the new folder is in place at every moment. Throws ModelTransferError (other)
// when the swap fails; `staged` is then still where it was.
void replaceFolder(const QString& folder, const QString& staged);

} // namespace kavrin
