#pragma once
// Low-level numeric kernels: half-precision and block-quantised rows, dot products.

#include <kavrin/whisper/Whisper.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavrin::whisper {

float halfToFloat(std::uint16_t h);
std::uint16_t floatToHalf(float f);
// A stored f32 or f16 value as float, for code written once for both.
inline float toFloat(float v) { return v; }
inline float toFloat(std::uint16_t v) { return halfToFloat(v); }

// Bytes of one row of n elements of the given type (n a multiple of the block size for
// quantised types).
std::size_t rowBytes(TensorType type, std::int64_t n);
int blockSize(TensorType type);

// q5_0 rows are kept in memory with every four blocks regrouped: their four scales, then
// their four qh words, then their four times 16 bytes of nibbles; the same bytes, in the order
// the vector kernels load them. Blocks past a row's last whole group stay as stored. Every
// q5_0 function below reads rows in this layout; this writes `count` stored rows of n values
// to `out` in it (out may be `stored` itself).
void regroupQ5Rows(const std::byte* stored, std::byte* out, std::int64_t count, std::int64_t n);

// Converts one row of n elements to f32.
void dequantizeRow(TensorType type, const std::byte* row, float* out, std::int64_t n);
// Dot product of one stored row with an f32 vector of n elements.
float dotRow(TensorType type, const std::byte* row, const float* x, std::int64_t n);

// Dot product of two f32 vectors; y[i] += a * x[i] for i < n.
float dotF32(const float* a, const float* x, std::int64_t n);
void axpyF32(float a, const float* x, float* y, std::int64_t n);

// Largest of x[0..n) (n > 0); x[i] *= a; y[i] += x[i]; f16 of each x[i], rounded to nearest even.
float maxOf(const float* x, std::int64_t n);
void scaleInPlace(float* x, std::int64_t n, float a);
void addInPlace(float* y, const float* x, std::int64_t n);
void floatToHalfRow(const float* x, std::uint16_t* out, std::int64_t n);

// x[i] = exp(x[i] * scale - shift) for i < n; returns the sum (for a softmax).
double expScaledSum(float* x, std::int64_t n, float scale, float shift);
// The tanh form of GELU, in place.
void geluRow(float* x, std::int64_t n);

// An activation vector prepared once for products with many stored rows of one type. f32
// and f16 rows use the floats as they are; q8_0 and q5_0 rows use the vector quantised to
// 8-bit blocks of 32 (scale amax/127), so each weight block costs an integer dot product
// instead of expanding every weight to float.
struct Activation {
    TensorType rowType = TensorType::f32;
    std::int64_t n = 0;
    const float* x = nullptr;   // the floats (not owned)
    std::vector<std::int8_t> q; // quantised values, n
    std::vector<float> scale;   // per block
    // q5_0 values are read as stored + 16; these are the 16 x q terms to take off again, per
    // block summed in pairs (16 per block) and, negated, in fours (8 per block).
    std::vector<std::int16_t> pairs;
    std::vector<std::int32_t> quads;
};
void prepareActivation(TensorType rowType, const float* x, std::int64_t n, Activation& a);

// y[r] = row r . a for r in [r0, r1); rows of a.n elements of a.rowType, `stride` bytes apart.
void matVec(const std::byte* rows, std::size_t stride, std::int64_t r0, std::int64_t r1, const Activation& a, float* y);

// Products of many activation rows (the encoder's 1500) with block-quantised weights, in
// integer arithmetic. Each activation row is quantised once to 8-bit blocks of 32 (scale
// amax/127); the weights are unpacked a panel of columns at a time into bytes laid out for the
// tile kernel: per block of 32 values and per group of four values, kStrip columns' four bytes
// side by side, so one 4-byte activation group meets kStrip columns in one instruction. Stored
// bytes are the weight plus `offset` (16 for q5_0, 128 for q8_0 where the kernel multiplies
// unsigned by signed bytes, 0 where it takes signed weights); the activation rows carry
// -offset times each block's sum to take it off again.
constexpr int kStrip = 16;
struct QuantRows {
    std::int64_t n = 0, k = 0; // rows, values per row
    int offset = 0;
    std::vector<std::int8_t> q;  // [n][k]
    std::vector<float> d;        // [n][k / 32] scales
    std::vector<std::int32_t> c; // [n][k / 32] -offset x the block's sum
    const std::int8_t* row(std::int64_t i) const { return q.data() + i * k; }
};
// Sizes rows for n rows of k values (k a multiple of 32); then quantiseRows fills [r0, r1)
// from x ([n][k]), so threads can share the work.
void shapeQuantRows(QuantRows& rows, std::int64_t n, std::int64_t k, int offset);
void quantiseRows(const float* x, std::int64_t r0, std::int64_t r1, QuantRows& rows);

// A panel of `strips` strips of kStrip weight columns, `blocks` blocks of 32 values deep:
// q [blocks][8][strips][kStrip][4] bytes, d [blocks][strips][kStrip] scales (zero for the
// padding columns past the matrix's last one).
struct PackedPanel {
    const std::uint8_t* q = nullptr;
    const float* d = nullptr;
    int strips = 0;
    std::int64_t blocks = 0;
    bool signedWeights = false; // bytes are signed weights (offset 0)
};
// Bytes of a panel of `strips` strips for rows of k values.
inline std::size_t panelBytes(int strips, std::int64_t k) { return std::size_t(strips) * kStrip * std::size_t(k); }
// Packs `cols` (<= strips x kStrip) stored rows of k values from `rows` (stride bytes apart)
// into q and d, as a PackedPanel with the given offset.
void packPanel(TensorType type, const std::byte* rows, std::size_t stride, std::int64_t cols, std::int64_t k, int offset,
               int strips, std::uint8_t* q, float* d);

// What the kernel set in use wants: rows and strips per tile, and q8_0's byte offset.
struct IntegerTiling {
    int rows;
    int strips;
    int q8Offset;
};
IntegerTiling integerTiling();
// out[i][j] = activation row i0 + i . panel column j for i < mr (<= tiling rows), j < strips x
// kStrip; out rows are strips x kStrip floats.
void integerTile(const QuantRows& x, std::int64_t i0, int mr, const PackedPanel& panel, float* out);

class ThreadPool;
// y[n][out] = x[n][k] . W^T for `out` stored q8_0/q5_0 rows of k values (stride bytes apart)
// in integer arithmetic: x quantised once into xq, then panels of output columns split
// across the pool, each unpacked once into a buffer that stays in the cache while every row
// tile of x passes through it.
void integerProduct(ThreadPool& pool, TensorType type, const std::byte* rows, std::size_t stride, std::int64_t out,
                    const float* x, std::int64_t n, std::int64_t k, float* y, QuantRows& xq);

// Attention over keys stored per head in tiles of kKeyTile keys, each tile [d][kKeyTile]
// (component-major, so a query meets 32 keys with whole vector loads), as f32 or f16. The
// key count is padded to whole tiles; out[j] = sum_i q[i] k_j[i] for every j of the padded
// count.
constexpr int kKeyTile = 32;
inline std::int64_t paddedKeys(std::int64_t nk) { return (nk + kKeyTile - 1) / kKeyTile * kKeyTile; }
void dotColumns(const float* q, const float* kt, int d, std::int64_t nk, float* out);
void dotColumns(const float* q, const std::uint16_t* kt, int d, std::int64_t nk, float* out);
// out[i] = sum_j p[j] v[j ld + i] for i < d: the probability-weighted sum of value rows.
void weightedSum(const float* p, const float* v, std::int64_t nk, int d, std::int64_t ld, float* out);
void weightedSum(const float* p, const std::uint16_t* v, std::int64_t nk, int d, std::int64_t ld, float* out);

// The kernels in use: plain C++, AVX2/FMA/F16C, or (for quantised rows) AVX-512 BW/VL with
// VNNI on top; the best the processor has, unless limited. Tests limit them to compare each
// set with the plain one. Each set is one file (KernelsPlain.cpp, KernelsAvx2.cpp,
// KernelsAvx512.cpp) that fills a table of the functions above (KernelTable.h).
enum class KernelSet { plain, avx2, avx512 };
KernelSet kernelSet();
void limitKernels(KernelSet most);

} // namespace kavrin::whisper
