#pragma once
// Token selection rules of the decoding loop, separate from the network so they can be
// tested on synthetic logits.

#include <kavrin/whisper/Whisper.h>

#include <random>
#include <vector>

namespace kavrin::whisper {

struct TokenData {
    int id = 0;
    int tid = 0;     // most probable timestamp token at this step
    float p = 0;     // probability of the chosen token
    float plog = 0;  // its log-probability
    float pt = 0;    // probability of tid among the timestamps
    float ptsum = 0; // total timestamp probability
};

// Where the decoder stands within a window, as the logit rules see it.
struct DecoderPosition {
    const std::vector<TokenData>* tokens = nullptr; // sampled so far in this window
    bool hasTimestamp = false;
    int seekDelta = 0; // frames covered by the last timestamp
};

struct FilterConfig {
    SpecialTokens special;
    int nVocab = 0;
    int blankId = -1; // the token that is a single space
    bool suppressBlank = true;
    bool noTimestamps = false;
    float maxInitialTimestamp = 1.0f;
    float timePrecision = 0.02f; // seconds per timestamp step
};

// Applies temperature and the suppression and timestamp rules to `logits` (in place) and
// fills log-probabilities and probabilities.
void processLogits(std::vector<float>& logits, const FilterConfig& config, const DecoderPosition& position,
                   float temperature, std::vector<float>& logprobs, std::vector<float>& probs);

// Greedy (temperature 0: arg-max, ties to the lowest id) or top-k sampling.
TokenData sampleToken(const std::vector<float>& probs, const std::vector<float>& logprobs, int timestampBegin, bool greedy,
                      int topK, std::mt19937& rng);

} // namespace kavrin::whisper
