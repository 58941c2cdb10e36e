#include "Words.h"

namespace kavrin::whisper {

void addWordTimings(Transcriber::State&, const Model&, const std::vector<int>&, std::span<Segment>, int, int) {}

} // namespace kavrin::whisper
