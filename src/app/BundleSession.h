#pragma once
// The application's project sessions: a project bundle on disk with its database, and the
// one transcription coordinator of the run.

#include "ProjectSession.h"

#include <memory>

namespace kavrin {

std::shared_ptr<ProjectOpener> makeBundleOpener();

} // namespace kavrin
