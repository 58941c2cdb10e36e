#pragma once
// The network's forward passes and the per-context state they work on.

#include "Kernels.h"
#include "ModelImpl.h"
#include "ThreadPool.h"

#include <functional>
#include <initializer_list>
#include <vector>

namespace kavrin::whisper {

struct Transcriber::State {
    State(const Model::Impl& model, int threads);

    const Model::Impl& m;
    ThreadPool pool;

    // Cross-attention keys and values of the last encoded window, per decoder layer. Keys
    // per head in tiles (see dotColumns), values per head [nAudioCtx][dHead]. f16 unless the
    // model itself is f32: a decoder step reads all of them, more bytes than its weights
    // when they are quantised.
    struct CrossCache {
        std::vector<float> k32, v32;
        std::vector<std::uint16_t> k16, v16;
    };
    std::vector<CrossCache> cross;
    bool crossHalf = false;
    bool haveWindow = false;
    // Self-attention cache, per layer [nTextCtx][nTextState].
    std::vector<std::vector<float>> selfK, selfV;
    int nPast = 0;

    // When set, decode() keeps the cross-attention probabilities of the upper half of the
    // layers, every head, for each new position: [layer][head][position][nAudioCtx].
    bool keepCrossAttention = false;
    std::vector<std::vector<float>> crossAttention;

    std::vector<float> scratchWeights; // dequantised weight matrix for batched products
    // Batched products of quantised weights in integer arithmetic (else expanded to f32);
    // quantRows holds the quantised input of the current one.
    bool integerProducts = true;
    QuantRows quantRows;
    std::vector<Activation> activations; // the inputs of a few-row product, prepared once
    // activations[0..n) from the n rows of x (`in` values each), for rows of rowType.
    void prepareRows(TensorType rowType, const float* x, int n, int in);

    // Working buffers, kept across windows and tokens: fresh ones cost a page fault and a
    // zero fill per page every time.
    struct Buffers {
        std::vector<float> cols, x, h, q, k, v, att, mlp, scores, last, expanded;
    };
    Buffers enc, dec;

    // Asked between encoder layers whether to go on; a false answer throws Stopped, so a
    // long window can be abandoned without waiting for its end.
    std::function<bool()> keepGoing;
    struct Stopped {};

    // Runs the encoder on one mel window ([nMels][kWindowFrames]) and fills crossK/crossV.
    std::vector<float> encode(const float* melWindow);
    // Feeds n tokens at positions nPast.. and returns the logits of the last one.
    std::vector<float> decode(const int* tokens, int n);
    // decode() of one token when all the decoder's products share one weight type (so one
    // prepared input serves the query, key and value products).
    std::vector<float> decodeOne(int token);
    bool oneWeightType = true;
    void resetCache() { nPast = 0; }

    // Y[n][out] = X[n][in] . W^T (+ b)
    void linear(const Tensor& w, const Tensor* b, const float* x, int n, float* y);
    // Several products of the same input. For a few rows and weights of one type, the input
    // is prepared once and all of them run as one job of the pool.
    struct Product {
        const Tensor* w;
        const Tensor* b;
        float* y;
    };
    void linearShared(std::initializer_list<Product> products, const float* x, int n);
};

} // namespace kavrin::whisper
