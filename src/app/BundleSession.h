#pragma once
// The application's project sessions: a project bundle on disk with its database, and the
// one transcription coordinator of the run.

#include "ProjectSession.h"

#include <memory>

namespace kavrin {

class TranscriptionCoordinator;

// Every session the opener makes works through `coordinator`, which lives as long as the
// opener or any of its sessions.
std::shared_ptr<ProjectOpener> makeBundleOpener(std::shared_ptr<TranscriptionCoordinator> coordinator);

} // namespace kavrin
