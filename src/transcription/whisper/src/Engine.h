#pragma once
// The network's forward passes and the per-context state they work on.

#include "ModelImpl.h"
#include "ThreadPool.h"

#include <functional>
#include <vector>

namespace kavrin::whisper {

struct Transcriber::State {
    State(const Model::Impl& model, int threads);

    const Model::Impl& m;
    ThreadPool pool;

    // Cross-attention keys and values of the last encoded window, per decoder layer,
    // each [nAudioCtx][nTextState].
    std::vector<std::vector<float>> crossK, crossV;
    bool haveWindow = false;
    // Self-attention cache, per layer [nTextCtx][nTextState].
    std::vector<std::vector<float>> selfK, selfV;
    int nPast = 0;

    // When set, decode() keeps the cross-attention probabilities of the upper half of the
    // layers, every head, for each new position: [layer][head][position][nAudioCtx].
    bool keepCrossAttention = false;
    std::vector<std::vector<float>> crossAttention;

    std::vector<float> scratchWeights; // dequantised weight matrix for batched products

    // Working buffers, kept across windows and tokens: fresh ones cost a page fault and a
    // zero fill per page every time.
    struct Buffers {
        std::vector<float> cols, x, h, q, k, v, att, mlp, scores;
    };
    Buffers enc, dec;

    // Asked between encoder layers whether to go on; a false answer throws Stopped, so a
    // long window can be abandoned without waiting for its end.
    std::function<bool()> keepGoing;
    struct Stopped {};

    // Runs the encoder on one mel window ([nMels][3000]) and fills crossK/crossV.
    std::vector<float> encode(const float* melWindow);
    // Feeds n tokens at positions nPast.. and returns the logits of the last one.
    std::vector<float> decode(const int* tokens, int n);
    void resetCache() { nPast = 0; }

    // Y[n][out] = X[n][in] . W^T (+ b)
    void linear(const Tensor& w, const Tensor* b, const float* x, int n, float* y);
};

} // namespace kavrin::whisper
