#pragma once
// Model internals shared by the compute code.

#include <kavrin/whisper/Whisper.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kavrin::whisper {

struct AlignedFree {
    void operator()(std::byte* p) const;
};
using AlignedBytes = std::unique_ptr<std::byte[], AlignedFree>;
AlignedBytes allocateAligned(std::size_t bytes);

// One tensor as stored: ne[0] varies fastest, so a 2-D tensor is [ne1][ne0] row-major.
struct Tensor {
    TensorType type = TensorType::f32;
    std::int64_t ne[3] = {1, 1, 1};
    int nDims = 0;
    std::size_t bytes = 0;
    AlignedBytes data;

    std::int64_t rows() const { return ne[1] * ne[2]; }
    std::int64_t cols() const { return ne[0]; }
    std::size_t rowBytes() const;
    const float* f32() const { return reinterpret_cast<const float*>(data.get()); }
    const std::byte* row(std::int64_t r) const { return data.get() + r * rowBytes(); }
};

struct LayerNormWeights {
    const Tensor* w = nullptr;
    const Tensor* b = nullptr;
};

struct AttentionWeights {
    const Tensor* qW = nullptr;
    const Tensor* qB = nullptr;
    const Tensor* kW = nullptr;
    const Tensor* vW = nullptr;
    const Tensor* vB = nullptr;
    const Tensor* oW = nullptr;
    const Tensor* oB = nullptr;
};

struct EncoderLayer {
    LayerNormWeights attnLn, mlpLn;
    AttentionWeights attn;
    const Tensor* mlp0W = nullptr;
    const Tensor* mlp0B = nullptr;
    const Tensor* mlp2W = nullptr;
    const Tensor* mlp2B = nullptr;
};

struct DecoderLayer {
    LayerNormWeights attnLn, crossLn, mlpLn;
    AttentionWeights attn, cross;
    const Tensor* mlp0W = nullptr;
    const Tensor* mlp0B = nullptr;
    const Tensor* mlp2W = nullptr;
    const Tensor* mlp2B = nullptr;
};

struct Model::Impl {
    std::string path;
    std::uint64_t fileSize = 0;
    HyperParameters hp;
    SpecialTokens special;
    bool multilingual = false;
    TensorType weightType = TensorType::f32;
    std::vector<float> melFilters;  // nMels x 201
    std::vector<std::string> vocab; // bytes of ids below eot (and any others stored)
    std::map<std::string, Tensor, std::less<>> tensors;

    // Resolved weights.
    const Tensor* encPos = nullptr;
    const Tensor* conv1W = nullptr;
    const Tensor* conv1B = nullptr;
    const Tensor* conv2W = nullptr;
    const Tensor* conv2B = nullptr;
    LayerNormWeights encLnPost;
    std::vector<EncoderLayer> encoder;
    const Tensor* decPos = nullptr;
    const Tensor* tokenEmbedding = nullptr;
    LayerNormWeights decLn;
    std::vector<DecoderLayer> decoder;
};

} // namespace kavrin::whisper
