// The kernels in plain C++: what every processor runs, and the reference the vector kernels
// are tested against.
#include "KernelTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kavrin::whisper {

namespace {

BlockQ5 q5Block(const std::byte* row, std::int64_t b, std::int64_t blocks)
{
    const Q5Parts parts = q5Parts(row, b, blocks);
    BlockQ5 out;
    std::memcpy(&out.d, parts.d, 2);
    std::memcpy(out.qh, parts.qh, 4);
    std::memcpy(out.qs, parts.qs, 16);
    return out;
}

void unpackQ5(const BlockQ5& b, std::int8_t* q)
{
    std::uint32_t qh;
    std::memcpy(&qh, b.qh, 4);
    for (int j = 0; j < 16; ++j) {
        const int h0 = ((qh >> j) << 4) & 0x10;
        const int h1 = (qh >> (j + 12)) & 0x10;
        q[j] = static_cast<std::int8_t>(((b.qs[j] & 0x0F) | h0) - 16);
        q[j + 16] = static_cast<std::int8_t>(((b.qs[j] >> 4) | h1) - 16);
    }
}

void dequantizeF16Plain(const std::uint16_t* a, float* out, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = halfToFloat(a[i]);
}

void dequantizeQ8Plain(const std::byte* row, float* out, std::int64_t n)
{
    for (std::int64_t b = 0; b < n / 32; ++b) {
        const auto blk = loadBlock<BlockQ8>(row + b * sizeof(BlockQ8));
        const float d = halfToFloat(blk.d);
        for (int j = 0; j < 32; ++j)
            out[b * 32 + j] = d * float(blk.qs[j]);
    }
}

void dequantizeQ5Plain(const std::byte* row, float* out, std::int64_t n)
{
    std::int8_t q[32];
    for (std::int64_t b = 0; b < n / 32; ++b) {
        const auto blk = q5Block(row, b, n / 32);
        unpackQ5(blk, q);
        const float d = halfToFloat(blk.d);
        for (int j = 0; j < 32; ++j)
            out[b * 32 + j] = d * float(q[j]);
    }
}

float dotF32Plain(const float* a, const float* x, std::int64_t n)
{
    float s = 0;
    for (std::int64_t i = 0; i < n; ++i)
        s += a[i] * x[i];
    return s;
}

float dotF16Plain(const std::uint16_t* a, const float* x, std::int64_t n)
{
    float s = 0;
    for (std::int64_t i = 0; i < n; ++i)
        s += halfToFloat(a[i]) * x[i];
    return s;
}

float dotQ8Plain(const std::byte* row, const float* x, std::int64_t n)
{
    float s = 0;
    for (std::int64_t b = 0; b < n / 32; ++b) {
        const auto blk = loadBlock<BlockQ8>(row + b * sizeof(BlockQ8));
        float bs = 0;
        for (int j = 0; j < 32; ++j)
            bs += float(blk.qs[j]) * x[b * 32 + j];
        s += halfToFloat(blk.d) * bs;
    }
    return s;
}

float dotQ5Plain(const std::byte* row, const float* x, std::int64_t n)
{
    float s = 0;
    std::int8_t q[32];
    for (std::int64_t b = 0; b < n / 32; ++b) {
        const auto blk = q5Block(row, b, n / 32);
        unpackQ5(blk, q);
        float bs = 0;
        for (int j = 0; j < 32; ++j)
            bs += float(q[j]) * x[b * 32 + j];
        s += halfToFloat(blk.d) * bs;
    }
    return s;
}

void axpyF32Plain(float a, const float* x, float* y, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        y[i] += a * x[i];
}

double expScaledSumPlain(float* x, std::int64_t n, float scale, float shift)
{
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] * scale - shift);
        sum += x[i];
    }
    return sum;
}

void geluRowPlain(float* x, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + std::tanh(0.79788456080286535588f * v * (1.0f + 0.044715f * v * v)));
    }
}

float maxOfPlain(const float* x, std::int64_t n)
{
    float m = x[0];
    for (std::int64_t i = 1; i < n; ++i)
        m = std::max(m, x[i]);
    return m;
}

void scaleInPlacePlain(float* x, std::int64_t n, float a)
{
    for (std::int64_t i = 0; i < n; ++i)
        x[i] *= a;
}

void addInPlacePlain(float* y, const float* x, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        y[i] += x[i];
}

void floatToHalfRowPlain(const float* x, std::uint16_t* out, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = floatToHalf(x[i]);
}

float f32RowPlain(const std::byte* row, const Activation& a)
{
    return dotF32Plain(reinterpret_cast<const float*>(row), a.x, a.n);
}

float f16RowPlain(const std::byte* row, const Activation& a)
{
    return dotF16Plain(reinterpret_cast<const std::uint16_t*>(row), a.x, a.n);
}

float q8RowPlain(const std::byte* row, const Activation& a)
{
    float s = 0;
    for (std::int64_t b = 0; b < a.n / 32; ++b) {
        const auto blk = loadBlock<BlockQ8>(row + b * sizeof(BlockQ8));
        const std::int8_t* x = a.q.data() + b * 32;
        std::int32_t sum = 0;
        for (int j = 0; j < 32; ++j)
            sum += std::int32_t(blk.qs[j]) * x[j];
        s += float(sum) * (halfToFloat(blk.d) * a.scale[std::size_t(b)]);
    }
    return s;
}

float q5RowPlain(const std::byte* row, const Activation& a)
{
    float s = 0;
    std::int8_t w[32];
    for (std::int64_t b = 0; b < a.n / 32; ++b) {
        const auto blk = q5Block(row, b, a.n / 32);
        unpackQ5(blk, w);
        const std::int8_t* x = a.q.data() + b * 32;
        std::int32_t sum = 0;
        for (int j = 0; j < 32; ++j)
            sum += std::int32_t(w[j]) * x[j];
        s += float(sum) * (halfToFloat(blk.d) * a.scale[std::size_t(b)]);
    }
    return s;
}

template<class T>
void dotColumnsPlain(const float* q, const T* kt, int d, std::int64_t nk, float* out)
{
    for (std::int64_t t = 0; t * kKeyTile < nk; ++t) {
        const T* tile = kt + t * kKeyTile * d;
        float acc[kKeyTile] = {};
        for (int i = 0; i < d; ++i)
            for (int c = 0; c < kKeyTile; ++c)
                acc[c] += q[i] * toFloat(tile[i * kKeyTile + c]);
        std::memcpy(out + t * kKeyTile, acc, sizeof acc);
    }
}

template<class T>
void weightedSumPlain(const float* p, const T* v, std::int64_t nk, int d, std::int64_t ld, float* out)
{
    std::fill(out, out + d, 0.0f);
    for (std::int64_t j = 0; j < nk; ++j)
        for (int i = 0; i < d; ++i)
            out[i] += p[j] * toFloat(v[j * ld + i]);
}

void integerTilePlain(const QuantRows& x, std::int64_t i0, int mr, const PackedPanel& panel, float* out)
{
    const int width = panel.strips * kStrip;
    const std::int64_t blocks = panel.blocks;
    for (int i = 0; i < mr; ++i) {
        const std::int8_t* xr = x.row(i0 + i);
        const std::size_t at = std::size_t((i0 + i) * blocks);
        for (int col = 0; col < width; ++col) {
            const int strip = col / kStrip, lane = col % kStrip;
            float acc = 0;
            for (std::int64_t b = 0; b < blocks; ++b) {
                std::int32_t sum = x.c[at + std::size_t(b)];
                for (int g = 0; g < 8; ++g) {
                    const std::uint8_t* w = panel.q + std::size_t((((b * 8 + g) * panel.strips + strip) * kStrip + lane) * 4);
                    for (int e = 0; e < 4; ++e) {
                        const int weight = panel.signedWeights ? int(static_cast<std::int8_t>(w[e])) : int(w[e]);
                        sum += weight * xr[b * 32 + g * 4 + e];
                    }
                }
                acc += float(sum) * x.d[at + std::size_t(b)]
                       * panel.d[std::size_t((b * panel.strips + strip) * kStrip + lane)];
            }
            out[std::size_t(i) * width + col] = acc;
        }
    }
}

} // namespace

const KernelTable& plainKernels()
{
    static const KernelTable table{
        .set = KernelSet::plain,
        .dequantizeF16 = dequantizeF16Plain,
        .dequantizeQ8 = dequantizeQ8Plain,
        .dequantizeQ5 = dequantizeQ5Plain,
        .dotF32 = dotF32Plain,
        .dotF16 = dotF16Plain,
        .dotQ8 = dotQ8Plain,
        .dotQ5 = dotQ5Plain,
        .axpyF32 = axpyF32Plain,
        .expScaledSum = expScaledSumPlain,
        .geluRow = geluRowPlain,
        .maxOf = maxOfPlain,
        .scaleInPlace = scaleInPlacePlain,
        .addInPlace = addInPlacePlain,
        .floatToHalfRow = floatToHalfRowPlain,
        .rowF32 = f32RowPlain,
        .rowF16 = f16RowPlain,
        .rowQ8 = q8RowPlain,
        .rowQ5 = q5RowPlain,
        .dotColumnsF32 = dotColumnsPlain<float>,
        .dotColumnsF16 = dotColumnsPlain<std::uint16_t>,
        .weightedSumF32 = weightedSumPlain<float>,
        .weightedSumF16 = weightedSumPlain<std::uint16_t>,
        .tiling = {.rows = 4, .strips = 2, .q8Offset = 128},
        .integerTile = integerTilePlain,
    };
    return table;
}

} // namespace kavrin::whisper
