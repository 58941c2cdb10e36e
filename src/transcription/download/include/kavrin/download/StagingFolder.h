#pragma once
// Model downloads are staged in hidden folders beside their final place and renamed into it
// when complete. A crash or a killed process leaves such a folder behind, often holding
// hundreds of megabytes of a partial model; the next download clears them away.

#include <QString>

#include <chrono>
#include <functional>
#include <stop_token>

namespace kavrin {

// Removes every folder in `parentFolder` whose name starts with `namePrefix` and in which
// nothing has changed for `idleFor` (a download in progress, even in another process, keeps
// touching its file, and gives up after a minute without data). Returns how many were removed.
int removeAbandonedStagingFolders(const QString& parentFolder, const QString& namePrefix,
                                  std::chrono::seconds idleFor = std::chrono::minutes(10));

// How a staged model folder takes its place.
enum class Placement {
    keepExisting, // a folder already there (another download finished first) stays
    replace       // swapped with the folder there, whose old contents are then removed
};

// Makes the model folder `folder` appear, or change, only complete: `fill(staged)` writes the
// model's files into `staged`, a new folder inside a hidden staging folder beside `folder`
// (".<name>.download-XXXXXX"; abandoned ones are cleared first), which is then renamed into
// place. Either the old or the new folder is in place at every moment, and whatever `fill`
// throws, or a stop requested before the rename (kavrin::CancellationError), leaves nothing
// staged behind. Creates the parent folder. Throws ModelTransferError (other) when the staging
// folder cannot be made or the new folder cannot be moved into place.
void placeModelFolder(const QString& folder, Placement placement, const std::function<void(const QString& staged)>& fill,
                      std::stop_token stop);

} // namespace kavrin
