#include "Decoding.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kavrin::whisper {

namespace {
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

void logSoftmax(const std::vector<float>& logits, std::vector<float>& logprobs)
{
    const float mx = *std::max_element(logits.begin(), logits.end());
    float sum = 0;
    for (float l : logits)
        if (l > kNegInf)
            sum += std::exp(l - mx);
    const float lse = std::log(sum) + mx;
    logprobs.resize(logits.size());
    for (std::size_t i = 0; i < logits.size(); ++i)
        logprobs[i] = logits[i] > kNegInf ? logits[i] - lse : kNegInf;
}
} // namespace

void processLogits(std::vector<float>& logits, const FilterConfig& c, const DecoderPosition& pos, float temperature,
                   std::vector<float>& logprobs, std::vector<float>& probs)
{
    const int n = int(logits.size());
    const auto& st = c.special;
    const auto& tokens = *pos.tokens;
    const bool initial = tokens.empty();
    const int beg = st.timestampBegin;
    auto suppress = [&](int id) {
        if (id >= 0 && id < n)
            logits[std::size_t(id)] = kNegInf;
    };

    if (temperature > 0.0f)
        for (float& l : logits)
            l /= temperature;

    if (c.suppressBlank && initial) {
        suppress(st.eot);
        suppress(c.blankId);
    }
    suppress(st.noTimestamps);
    if (c.noTimestamps)
        for (int i = beg; i < n; ++i)
            suppress(i);
    for (int id : {st.sot, st.noSpeech, st.startOfLm, st.translate, st.transcribe, st.startOfPrev})
        suppress(id);
    // All hundred language slots, as the published decoders do, even where a model has fewer.
    for (int l = 0; l < 100; ++l)
        suppress(st.sot + 1 + l);

    // Timestamps come in pairs, except directly before the end of text.
    const bool lastWasTs = !tokens.empty() && tokens.back().id >= beg;
    const bool penultimateWasTs = tokens.size() < 2 || tokens[tokens.size() - 2].id >= beg;
    if (lastWasTs) {
        if (penultimateWasTs)
            for (int i = beg; i < n; ++i)
                suppress(i);
        else
            for (int i = 0; i < st.eot; ++i)
                suppress(i);
    }
    if (initial && c.maxInitialTimestamp > 0.0f) {
        const int last = int(std::round(c.maxInitialTimestamp / c.timePrecision));
        for (int i = beg + last + 1; i < n; ++i)
            suppress(i);
    }
    // Timestamps never go back within a window.
    if (pos.hasTimestamp)
        for (int i = beg; i < beg + pos.seekDelta / 2 && i < n; ++i)
            suppress(i);

    logSoftmax(logits, logprobs);

    // When the timestamps together outweigh every single text token, a timestamp it is.
    float tsLogprob = kNegInf;
    {
        const float mx = *std::max_element(logprobs.begin() + beg, logprobs.end());
        float sum = 0;
        for (int i = beg; i < n; ++i)
            if (logprobs[std::size_t(i)] > kNegInf)
                sum += std::exp(logprobs[std::size_t(i)] - mx);
        if (sum > 0)
            tsLogprob = std::log(sum) + mx;
    }
    const float maxText = *std::max_element(logprobs.begin(), logprobs.begin() + beg);
    if (tsLogprob > maxText)
        for (int i = 0; i < beg; ++i) {
            logits[std::size_t(i)] = kNegInf;
            logprobs[std::size_t(i)] = kNegInf;
        }

    probs.resize(logits.size());
    for (std::size_t i = 0; i < logits.size(); ++i)
        probs[i] = logits[i] == kNegInf ? 0.0f : std::exp(logprobs[i]);
}

TokenData sampleToken(const std::vector<float>& probs, const std::vector<float>& logprobs, int beg, bool greedy, int topK,
                      std::mt19937& rng)
{
    TokenData r;
    const int n = int(probs.size());
    r.tid = beg;
    double sumTs = 0, maxTs = 0;
    for (int i = beg; i < n; ++i) {
        sumTs += probs[std::size_t(i)];
        if (maxTs < probs[std::size_t(i)]) {
            maxTs = probs[std::size_t(i)];
            r.tid = i;
        }
    }
    r.pt = float(maxTs / (sumTs + 1e-10));
    r.ptsum = float(sumTs);

    if (greedy) {
        for (int i = 0; i < n; ++i)
            if (r.p < probs[std::size_t(i)]) {
                r.id = i;
                r.p = probs[std::size_t(i)];
                r.plog = logprobs[std::size_t(i)];
            }
    } else {
        // Draw among the k most probable tokens, in proportion to their probabilities.
        const int k = std::clamp(topK, 1, n);
        std::vector<int> ids(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            ids[std::size_t(i)] = i;
        std::partial_sort(ids.begin(), ids.begin() + k, ids.end(), [&](int a, int b) {
            return probs[std::size_t(a)] > probs[std::size_t(b)] || (probs[std::size_t(a)] == probs[std::size_t(b)] && a < b);
        });
        double total = 0;
        for (int j = 0; j < k; ++j)
            total += probs[std::size_t(ids[std::size_t(j)])];
        std::uniform_real_distribution<double> uniform(0.0, total);
        const double u = uniform(rng);
        double acc = 0;
        int chosen = ids[0];
        for (int j = 0; j < k; ++j) {
            acc += probs[std::size_t(ids[std::size_t(j)])];
            if (u < acc) {
                chosen = ids[std::size_t(j)];
                break;
            }
        }
        r.id = chosen;
        r.p = probs[std::size_t(chosen)];
        r.plog = logprobs[std::size_t(chosen)];
    }
    if (r.id >= beg) {
        r.tid = r.id;
        r.pt = r.p;
    }
    return r;
}

double compressionRatio(std::string_view text)
{
    if (text.empty())
        return 0.0;
    uLongf bound = compressBound(uLong(text.size()));
    std::vector<Bytef> out(bound);
    if (compress(out.data(), &bound, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size())) != Z_OK)
        return 0.0;
    return double(text.size()) / double(bound);
}

bool isNoSpeech(const DecodeQuality& q, const TranscribeParams& p)
{
    return p.noSpeechThreshold && p.logProbThreshold && q.noSpeechProb > *p.noSpeechThreshold
           && q.avgLogProb < *p.logProbThreshold;
}

bool needsFallback(const DecodeQuality& q, const TranscribeParams& p)
{
    if (q.failed)
        return true;
    // Silence is not retried: its text is dropped instead.
    if (isNoSpeech(q, p))
        return false;
    if (p.compressionRatioThreshold && q.compressionRatio > *p.compressionRatioThreshold)
        return true;
    if (p.logProbThreshold && q.avgLogProb < *p.logProbThreshold)
        return true;
    if (p.firstTokenLogProbThreshold && q.firstTokenLogProb < *p.firstTokenLogProbThreshold)
        return true;
    return false;
}

} // namespace kavrin::whisper
