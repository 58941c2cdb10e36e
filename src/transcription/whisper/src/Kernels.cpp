#include "Kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KAVRIN_WHISPER_X86 1
#endif

namespace kavrin::whisper {

namespace {

struct BlockQ8 { // 32 values: scale, then signed bytes
    std::uint16_t d;
    std::int8_t qs[32];
};
struct BlockQ5 { // 32 values: scale, 32 high bits, 16 bytes of low nibbles
    std::uint16_t d;
    std::uint8_t qh[4];
    std::uint8_t qs[16];
};
static_assert(sizeof(BlockQ8) == 34);
static_assert(sizeof(BlockQ5) == 22);

// Blocks sit at any byte offset, so they are read through memcpy.
template<class B>
B loadBlock(const std::byte* p)
{
    B b;
    std::memcpy(&b, p, sizeof(B));
    return b;
}

// q5_0 rows in memory: every four blocks regrouped as their four scales, four qh words and
// four times 16 bytes of nibbles (see regroupQ5Rows); blocks past the last whole group stay
// as stored.
constexpr std::int64_t kQ5Group = 4;
constexpr std::size_t kQ5GroupBytes = kQ5Group * sizeof(BlockQ5);

struct Q5Parts {
    const std::byte* d;  // f16 scale
    const std::byte* qh; // 32 fifth bits
    const std::byte* qs; // 16 bytes of nibbles
};

// Where block b of a q5_0 row of `blocks` blocks keeps its parts.
inline Q5Parts q5Parts(const std::byte* row, std::int64_t b, std::int64_t blocks)
{
    if (b < blocks / kQ5Group * kQ5Group) {
        const std::byte* g = row + std::size_t(b / kQ5Group) * kQ5GroupBytes;
        const std::int64_t i = b % kQ5Group;
        return {g + 2 * i, g + 2 * kQ5Group + 4 * i, g + 6 * kQ5Group + 16 * i};
    }
    const std::byte* p = row + std::size_t(b) * sizeof(BlockQ5);
    return {p, p + 2, p + 6};
}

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

float dotF32Scalar(const float* a, const float* x, std::int64_t n)
{
    float s = 0;
    for (std::int64_t i = 0; i < n; ++i)
        s += a[i] * x[i];
    return s;
}

float dotF16Scalar(const std::uint16_t* a, const float* x, std::int64_t n)
{
    float s = 0;
    for (std::int64_t i = 0; i < n; ++i)
        s += halfToFloat(a[i]) * x[i];
    return s;
}

float dotQ8Scalar(const std::byte* row, const float* x, std::int64_t n)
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

float dotQ5Scalar(const std::byte* row, const float* x, std::int64_t n)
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

// Plain row products: the reference for the vector kernels.
float f32RowPlain(const std::byte* row, const Activation& a)
{
    return dotF32Scalar(reinterpret_cast<const float*>(row), a.x, a.n);
}

float f16RowPlain(const std::byte* row, const Activation& a)
{
    return dotF16Scalar(reinterpret_cast<const std::uint16_t*>(row), a.x, a.n);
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

#ifdef KAVRIN_WHISPER_X86
#define KAVRIN_AVX2 __attribute__((target("avx2,fma,f16c")))

KAVRIN_AVX2 float hsum(__m256 v)
{
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_hadd_ps(lo, lo);
    lo = _mm_hadd_ps(lo, lo);
    return _mm_cvtss_f32(lo);
}

KAVRIN_AVX2 float dotF32Avx2(const float* a, const float* x, std::int64_t n)
{
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(x + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(x + i + 8), s1);
    }
    float s = hsum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i)
        s += a[i] * x[i];
    return s;
}

KAVRIN_AVX2 void axpyF32Avx2(float a, const float* x, float* y, std::int64_t n)
{
    const __m256 va = _mm256_set1_ps(a);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += a * x[i];
}

KAVRIN_AVX2 float dotF16Avx2(const std::uint16_t* a, const float* x, std::int64_t n)
{
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 a0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
        const __m256 a1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 8)));
        s0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(x + i), s0);
        s1 = _mm256_fmadd_ps(a1, _mm256_loadu_ps(x + i + 8), s1);
    }
    float s = hsum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i)
        s += halfToFloat(a[i]) * x[i];
    return s;
}

KAVRIN_AVX2 float f32RowAvx2(const std::byte* row, const Activation& a)
{
    return dotF32Avx2(reinterpret_cast<const float*>(row), a.x, a.n);
}

KAVRIN_AVX2 float f16RowAvx2(const std::byte* row, const Activation& a)
{
    return dotF16Avx2(reinterpret_cast<const std::uint16_t*>(row), a.x, a.n);
}

KAVRIN_AVX2 __m256 blockDot32(const std::int8_t* q, const float* x)
{
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
    const __m256 f0 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(b0));
    const __m256 f1 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(b0, 8)));
    const __m256 f2 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(b1));
    const __m256 f3 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(b1, 8)));
    __m256 s = _mm256_mul_ps(f0, _mm256_loadu_ps(x));
    s = _mm256_fmadd_ps(f1, _mm256_loadu_ps(x + 8), s);
    s = _mm256_fmadd_ps(f2, _mm256_loadu_ps(x + 16), s);
    s = _mm256_fmadd_ps(f3, _mm256_loadu_ps(x + 24), s);
    return s;
}

KAVRIN_AVX2 float dotQ8Avx2(const std::byte* row, const float* x, std::int64_t n)
{
    __m256 acc = _mm256_setzero_ps();
    for (std::int64_t b = 0; b < n / 32; ++b) {
        const std::byte* p = row + b * sizeof(BlockQ8);
        std::uint16_t d;
        std::memcpy(&d, p, 2);
        const __m256 bs = blockDot32(reinterpret_cast<const std::int8_t*>(p + 2), x + b * 32);
        acc = _mm256_fmadd_ps(_mm256_set1_ps(_cvtsh_ss(d)), bs, acc);
    }
    return hsum(acc);
}

// The 32 signed 5-bit values of a q5_0 block as bytes: low nibbles are values 0..15, high
// nibbles 16..31, and bit i of qh is the fifth bit of value i.
KAVRIN_AVX2 void unpackQ5Avx2(Q5Parts block, std::int8_t* q)
{
    std::uint32_t qh;
    std::memcpy(&qh, block.qh, 4);
    const __m128i qs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.qs));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i lo = _mm_and_si128(qs, nibble);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(qs, 4), nibble);
    __m256i v = _mm256_set_m128i(hi, lo);
    // Spread qh: byte i gets byte i/8 of qh, then keep bit i%8.
    __m256i bits = _mm256_shuffle_epi8(_mm256_set1_epi32(int(qh)), _mm256_setr_epi64x(0x0000000000000000, 0x0101010101010101,
                                                                                      0x0202020202020202, 0x0303030303030303));
    const __m256i mask = _mm256_set1_epi64x(0x8040201008040201);
    bits = _mm256_cmpeq_epi8(_mm256_and_si256(bits, mask), mask);
    v = _mm256_or_si256(v, _mm256_and_si256(bits, _mm256_set1_epi8(0x10)));
    v = _mm256_sub_epi8(v, _mm256_set1_epi8(16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), v);
}

KAVRIN_AVX2 float dotQ5Avx2(const std::byte* row, const float* x, std::int64_t n)
{
    __m256 acc = _mm256_setzero_ps();
    alignas(32) std::int8_t q[32];
    for (std::int64_t b = 0; b < n / 32; ++b) {
        const Q5Parts p = q5Parts(row, b, n / 32);
        unpackQ5Avx2(p, q);
        std::uint16_t d;
        std::memcpy(&d, p.d, 2);
        const __m256 bs = blockDot32(q, x + b * 32);
        acc = _mm256_fmadd_ps(_mm256_set1_ps(_cvtsh_ss(d)), bs, acc);
    }
    return hsum(acc);
}

KAVRIN_AVX2 void f16RowAvx2(const std::uint16_t* a, float* out, std::int64_t n)
{
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i))));
    for (; i < n; ++i)
        out[i] = halfToFloat(a[i]);
}

// Integer dot products of quantised rows with the activation's 8-bit blocks. One row per
// pass: on the machines measured, several rows in one pass (four interleaved streams) read
// memory markedly slower than one sequential stream, and the activation stays in L1 anyway.

// Sums of a weight block times the activation's block, eight lanes of partial sums.
KAVRIN_AVX2 inline __m256i q8SumsAvx2(const std::byte* row, const Activation& a, std::int64_t b)
{
    const std::byte* p = row + std::size_t(b) * sizeof(BlockQ8);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.q.data() + b * 32));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    // maddubs takes one unsigned operand: |w| against x with w's sign.
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_abs_epi8(w), _mm256_sign_epi8(x, w));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

// acc + the block's partial sums times its scale and the activation block's.
KAVRIN_AVX2 inline __m256 addScaled(__m256i sums, const std::byte* scale, float dx, __m256 acc)
{
    std::uint16_t d;
    std::memcpy(&d, scale, 2);
    return _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums), _mm256_set1_ps(_cvtsh_ss(d) * dx), acc);
}

// A row product from a block kernel, with two accumulators so consecutive blocks do not wait
// on each other's FMA. sums(row, a, b) gives block b's partial sums, scaleOf(row, a, b) where
// its f16 scale is. A macro, because the loop has to be compiled for the block kernel's
// instruction set.
#define KAVRIN_QUANTISED_ROW(name, target, sums, scaleOf)                                                                   \
    target float name(const std::byte* row, const Activation& a)                                                            \
    {                                                                                                                       \
        const auto step = [&](std::int64_t b, __m256 acc) target {                                                          \
            return addScaled(sums(row, a, b), scaleOf(row, a, b), a.scale[std::size_t(b)], acc);                            \
        };                                                                                                                  \
        __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0;                                                                     \
        std::int64_t b = 0;                                                                                                 \
        for (; b + 2 <= a.n / 32; b += 2) {                                                                                 \
            acc0 = step(b, acc0);                                                                                           \
            acc1 = step(b + 1, acc1);                                                                                       \
        }                                                                                                                   \
        if (b < a.n / 32)                                                                                                   \
            acc0 = step(b, acc0);                                                                                           \
        return hsum(_mm256_add_ps(acc0, acc1));                                                                             \
    }

inline const std::byte* q8Scale(const std::byte* row, const Activation&, std::int64_t b)
{
    return row + std::size_t(b) * sizeof(BlockQ8);
}
inline const std::byte* q5Scale(const std::byte* row, const Activation& a, std::int64_t b)
{
    return q5Parts(row, b, a.n / 32).d;
}

KAVRIN_QUANTISED_ROW(q8RowAvx2, KAVRIN_AVX2, q8SumsAvx2, q8Scale)

// The 16 bytes of a q5_0 block's low nibbles as 32 values: the bytes in both halves, the
// upper half shifted right by 4, then masked.
KAVRIN_AVX2 inline __m256i q5Nibbles(const std::byte* qs16)
{
    const __m256i qs = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(qs16)));
    return _mm256_and_si256(_mm256_srlv_epi64(qs, _mm256_setr_epi64x(0, 0, 4, 4)), _mm256_set1_epi8(0x0F));
}

// A q5_0 block's 32 values as unsigned bytes 0..31 (the stored value + 16): low nibbles are
// values 0..15, high nibbles 16..31, and bit i of qh is the fifth bit of value i.
KAVRIN_AVX2 inline __m256i q5Unsigned(Q5Parts block)
{
    std::uint32_t qh;
    std::memcpy(&qh, block.qh, 4);
    const __m256i v = q5Nibbles(block.qs);
    // Byte i gets byte i/8 of qh, then keeps bit i%8.
    __m256i bits = _mm256_shuffle_epi8(_mm256_set1_epi32(int(qh)), _mm256_setr_epi64x(0x0000000000000000, 0x0101010101010101,
                                                                                      0x0202020202020202, 0x0303030303030303));
    const __m256i mask = _mm256_set1_epi64x(0x8040201008040201);
    bits = _mm256_cmpeq_epi8(_mm256_and_si256(bits, mask), mask);
    return _mm256_or_si256(v, _mm256_and_si256(bits, _mm256_set1_epi8(0x10)));
}

KAVRIN_AVX2 inline __m256i q5SumsAvx2(const std::byte* row, const Activation& a, std::int64_t b)
{
    const Q5Parts p = q5Parts(row, b, a.n / 32);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.q.data() + b * 32));
    const __m256i offset = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.pairs.data() + b * 16));
    // (w + 16) x summed in pairs, less 16 x: at most 2 * 31 * 127 before, no saturation.
    const __m256i pairs = _mm256_sub_epi16(_mm256_maddubs_epi16(q5Unsigned(p), x), offset);
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

KAVRIN_QUANTISED_ROW(q5RowAvx2, KAVRIN_AVX2, q5SumsAvx2, q5Scale)

// 32 signed bytes times a block scale, as floats.
KAVRIN_AVX2 inline void storeScaled(__m256i q, float d, float* out)
{
    const __m256 vd = _mm256_set1_ps(d);
    const __m128i lo = _mm256_castsi256_si128(q), hi = _mm256_extracti128_si256(q, 1);
    _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(lo)), vd));
    _mm256_storeu_ps(out + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(lo, 8))), vd));
    _mm256_storeu_ps(out + 16, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(hi)), vd));
    _mm256_storeu_ps(out + 24, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(hi, 8))), vd));
}

KAVRIN_AVX2 void dequantizeQ8Avx2(const std::byte* row, float* out, std::int64_t n)
{
    for (std::int64_t b = 0; b < n / 32; ++b) {
        const std::byte* p = row + b * sizeof(BlockQ8);
        std::uint16_t d;
        std::memcpy(&d, p, 2);
        storeScaled(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2)), _cvtsh_ss(d), out + b * 32);
    }
}

KAVRIN_AVX2 void dequantizeQ5Avx2(const std::byte* row, float* out, std::int64_t n)
{
    for (std::int64_t b = 0; b < n / 32; ++b) {
        const Q5Parts p = q5Parts(row, b, n / 32);
        std::uint16_t d;
        std::memcpy(&d, p.d, 2);
        storeScaled(_mm256_sub_epi8(q5Unsigned(p), _mm256_set1_epi8(16)), _cvtsh_ss(d), out + b * 32);
    }
}

// The same products with AVX-512 (BW, VL) and VNNI on 256-bit vectors: qh becomes a mask
// register that adds 16 to the chosen bytes, and vpdpbusd multiplies and sums groups of four
// bytes in one instruction.
#define KAVRIN_AVX512 __attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512vl,avx512vnni")))

KAVRIN_AVX512 inline __m256i q8SumsAvx512(const std::byte* row, const Activation& a, std::int64_t b)
{
    const std::byte* p = row + std::size_t(b) * sizeof(BlockQ8);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.q.data() + b * 32));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    return _mm256_dpbusd_epi32(_mm256_setzero_si256(), _mm256_abs_epi8(w), _mm256_sign_epi8(x, w));
}

KAVRIN_AVX512 inline __m256i q5SumsAvx512(const std::byte* row, const Activation& a, std::int64_t b)
{
    const Q5Parts p = q5Parts(row, b, a.n / 32);
    std::uint32_t qh;
    std::memcpy(&qh, p.qh, 4);
    const __m256i nibbles = q5Nibbles(p.qs);
    const __m256i u = _mm256_mask_add_epi8(nibbles, _cvtu32_mask32(qh), nibbles, _mm256_set1_epi8(16));
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.q.data() + b * 32));
    const __m256i offset = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.quads.data() + b * 8));
    return _mm256_dpbusd_epi32(offset, u, x);
}

// GCC 12's 512-bit intrinsics start from an "undefined" vector that its uninitialised-use
// warnings report inside them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// A group of four q5_0 blocks (88 bytes at g: four scales, four qh words, 64 bytes of
// nibbles), blocks b..b+3 of the activation, added to acc in two 512-bit passes of two
// blocks. Each block's 16 bytes of nibbles fill two 128-bit lanes (low nibbles, then high
// ones), so values and activation bytes line up in order and two consecutive qh words are
// the pass's fifth-bit mask as they are; the four scales come in one load. This is the
// kernel that bounds a decoder step.
KAVRIN_AVX512 inline __m512 q5GroupAvx512(const std::byte* g, const Activation& a, std::int64_t b, __m512 acc)
{
    // The weight scales times the activation's, then each over its block's 8 lanes.
    const __m512 scales = _mm512_zextps128_ps512(
        _mm_mul_ps(_mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g))), _mm_loadu_ps(a.scale.data() + b)));
    const __m512i shifts = _mm512_setr_epi64(0, 0, 4, 4, 0, 0, 4, 4);
    for (int half = 0; half < 2; ++half) {
        const std::byte* qs = g + 6 * kQ5Group + 32 * half;
        const __m512i both = _mm512_mask_broadcast_i32x4(
            _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(qs))), 0xFF00,
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs + 16)));
        const __m512i nibbles = _mm512_and_si512(_mm512_srlv_epi64(both, shifts), _mm512_set1_epi8(0x0F));
        std::uint64_t qh;
        std::memcpy(&qh, g + 2 * kQ5Group + 8 * half, 8);
        const __m512i u = _mm512_mask_add_epi8(nibbles, _cvtu64_mask64(qh), nibbles, _mm512_set1_epi8(16));
        const std::int64_t first = b + 2 * half;
        const __m512i sums = _mm512_dpbusd_epi32(_mm512_loadu_si512(a.quads.data() + first * 8), u,
                                                 _mm512_loadu_si512(a.q.data() + first * 32));
        const __m512i lanes = half ? _mm512_setr_epi32(2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3)
                                   : _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
        acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums), _mm512_permutexvar_ps(lanes, scales), acc);
    }
    return acc;
}

// One q5_0 row against the activation, groups alternating between two accumulators. One row
// at a time: two rows in one pass (two streams 880 bytes apart) read memory three times
// slower here.
KAVRIN_AVX512 float q5RowAvx512(const std::byte* row, const Activation& a)
{
    const std::int64_t blocks = a.n / 32, groups = blocks / kQ5Group;
    __m512 acc0 = _mm512_setzero_ps(), acc1 = acc0;
    std::int64_t g = 0;
    for (; g + 2 <= groups; g += 2) {
        acc0 = q5GroupAvx512(row + std::size_t(g) * kQ5GroupBytes, a, g * kQ5Group, acc0);
        acc1 = q5GroupAvx512(row + std::size_t(g + 1) * kQ5GroupBytes, a, (g + 1) * kQ5Group, acc1);
    }
    if (g < groups)
        acc0 = q5GroupAvx512(row + std::size_t(g) * kQ5GroupBytes, a, g * kQ5Group, acc0);
    float s = _mm512_reduce_add_ps(_mm512_add_ps(acc0, acc1));
    for (std::int64_t b = groups * kQ5Group; b < blocks; ++b)
        s += hsum(addScaled(q5SumsAvx512(row, a, b), q5Scale(row, a, b), a.scale[std::size_t(b)], _mm256_setzero_ps()));
    return s;
}

#pragma GCC diagnostic pop

KAVRIN_QUANTISED_ROW(q8RowAvx512, KAVRIN_AVX512, q8SumsAvx512, q8Scale)

KAVRIN_AVX2 inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
KAVRIN_AVX2 inline __m256 load8(const std::uint16_t* p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template<class T>
KAVRIN_AVX2 void dotColumnsAvx2(const float* q, const T* kt, int d, std::int64_t nk, float* out)
{
    static_assert(kKeyTile == 32);
    for (std::int64_t t = 0; t * kKeyTile < nk; ++t) {
        const T* tile = kt + t * kKeyTile * d;
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int i = 0; i < d; ++i) {
            const __m256 qi = _mm256_broadcast_ss(q + i);
            const T* row = tile + i * kKeyTile;
            a0 = _mm256_fmadd_ps(qi, load8(row), a0);
            a1 = _mm256_fmadd_ps(qi, load8(row + 8), a1);
            a2 = _mm256_fmadd_ps(qi, load8(row + 16), a2);
            a3 = _mm256_fmadd_ps(qi, load8(row + 24), a3);
        }
        float* o = out + t * kKeyTile;
        _mm256_storeu_ps(o, a0);
        _mm256_storeu_ps(o + 8, a1);
        _mm256_storeu_ps(o + 16, a2);
        _mm256_storeu_ps(o + 24, a3);
    }
}

template<class T>
KAVRIN_AVX2 void weightedSumAvx2(const float* p, const T* v, std::int64_t nk, int d, std::int64_t ld, float* out)
{
    int c = 0;
    // Eight accumulators across 64 components keep the adds independent.
    for (; c + 64 <= d; c += 64) {
        __m256 acc[8];
        _Pragma("GCC unroll 8") for (auto& x : acc) x = _mm256_setzero_ps();
        for (std::int64_t j = 0; j < nk; ++j) {
            const __m256 pj = _mm256_broadcast_ss(p + j);
            const T* row = v + j * ld + c;
            _Pragma("GCC unroll 8") for (int k = 0; k < 8; ++k) acc[k] = _mm256_fmadd_ps(pj, load8(row + 8 * k), acc[k]);
        }
        _Pragma("GCC unroll 8") for (int k = 0; k < 8; ++k) _mm256_storeu_ps(out + c + 8 * k, acc[k]);
    }
    for (; c + 8 <= d; c += 8) {
        __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0;
        std::int64_t j = 0;
        for (; j + 2 <= nk; j += 2) {
            acc0 = _mm256_fmadd_ps(_mm256_broadcast_ss(p + j), load8(v + j * ld + c), acc0);
            acc1 = _mm256_fmadd_ps(_mm256_broadcast_ss(p + j + 1), load8(v + (j + 1) * ld + c), acc1);
        }
        if (j < nk)
            acc0 = _mm256_fmadd_ps(_mm256_broadcast_ss(p + j), load8(v + j * ld + c), acc0);
        _mm256_storeu_ps(out + c, _mm256_add_ps(acc0, acc1));
    }
    for (; c < d; ++c) {
        float s = 0;
        for (std::int64_t j = 0; j < nk; ++j)
            s += p[j] * toFloat(v[j * ld + c]);
        out[c] = s;
    }
}

KAVRIN_AVX2 float maxOfAvx2(const float* x, std::int64_t n)
{
    std::int64_t i = 0;
    float m = x[0];
    if (n >= 16) {
        __m256 m0 = _mm256_loadu_ps(x), m1 = _mm256_loadu_ps(x + 8);
        for (i = 16; i + 16 <= n; i += 16) {
            m0 = _mm256_max_ps(m0, _mm256_loadu_ps(x + i));
            m1 = _mm256_max_ps(m1, _mm256_loadu_ps(x + i + 8));
        }
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, _mm256_max_ps(m0, m1));
        for (float v : lanes)
            m = std::max(m, v);
    }
    for (; i < n; ++i)
        m = std::max(m, x[i]);
    return m;
}

KAVRIN_AVX2 void scaleAvx2(float* x, std::int64_t n, float a)
{
    const __m256 va = _mm256_set1_ps(a);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), va));
    for (; i < n; ++i)
        x[i] *= a;
}

KAVRIN_AVX2 void addAvx2(float* y, const float* x, std::int64_t n)
{
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_add_ps(_mm256_loadu_ps(y + i), _mm256_loadu_ps(x + i)));
    for (; i < n; ++i)
        y[i] += x[i];
}

KAVRIN_AVX2 void floatToHalfAvx2(const float* x, std::uint16_t* out, std::int64_t n)
{
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    for (; i < n; ++i)
        out[i] = floatToHalf(x[i]);
}

// exp for 8 lanes: 2^n * p(r) with r = x - n ln 2 reduced in two parts; relative error
// about 2e-7 over the range softmax and GELU use.
KAVRIN_AVX2 __m256 exp8(__m256 x)
{
    x = _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(88.3762626647949f)), _mm256_set1_ps(-87.3365478515625f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(e));
}

KAVRIN_AVX2 double expScaledSumAvx2(float* x, std::int64_t n, float scale, float shift)
{
    const __m256 vs = _mm256_set1_ps(scale), vm = _mm256_set1_ps(shift);
    __m256 acc = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 e = exp8(_mm256_fmsub_ps(_mm256_loadu_ps(x + i), vs, vm));
        _mm256_storeu_ps(x + i, e);
        acc = _mm256_add_ps(acc, e);
    }
    double sum = hsum(acc);
    for (; i < n; ++i) {
        x[i] = std::exp(x[i] * scale - shift);
        sum += x[i];
    }
    return sum;
}

KAVRIN_AVX2 void geluRowAvx2(float* x, std::int64_t n)
{
    const __m256 k = _mm256_set1_ps(0.79788456080286535588f), c = _mm256_set1_ps(0.044715f);
    const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f), two = _mm256_set1_ps(2.0f);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256 y = _mm256_mul_ps(_mm256_mul_ps(k, v), _mm256_fmadd_ps(_mm256_mul_ps(c, v), v, one));
        // tanh(y) = 1 - 2 / (exp(2y) + 1), saturating cleanly at both ends.
        const __m256 t = _mm256_sub_ps(one, _mm256_div_ps(two, _mm256_add_ps(exp8(_mm256_mul_ps(two, y)), one)));
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, t)));
    }
    for (; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + std::tanh(0.79788456080286535588f * v * (1.0f + 0.044715f * v * v)));
    }
}

KernelSet cpuKernels()
{
    static const KernelSet best = [] {
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") || !__builtin_cpu_supports("f16c"))
            return KernelSet::plain;
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
            && __builtin_cpu_supports("avx512vnni"))
            return KernelSet::avx512;
        return KernelSet::avx2;
    }();
    return best;
}
#else
KernelSet cpuKernels() { return KernelSet::plain; }
#endif

std::atomic<KernelSet> g_kernelLimit{KernelSet::avx512};

bool hasAvx2() { return kernelSet() >= KernelSet::avx2; }
[[maybe_unused]] bool hasAvx512() { return kernelSet() >= KernelSet::avx512; }

using RowKernel = float (*)(const std::byte*, const Activation&);

void runRows(RowKernel kernel, const std::byte* rows, std::size_t stride, std::int64_t r0, std::int64_t r1,
             const Activation& a, float* y)
{
    for (std::int64_t r = r0; r < r1; ++r)
        y[r] = kernel(rows + std::size_t(r) * stride, a);
}

} // namespace

float halfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    const std::uint32_t exp = (h >> 10) & 0x1F;
    const std::uint32_t man = h & 0x3FF;
    std::uint32_t bits;
    if (exp == 0) {
        if (man == 0) {
            bits = sign;
        } else { // subnormal: value = man * 2^-24
            const float v = std::ldexp(float(man), -24);
            std::memcpy(&bits, &v, 4);
            bits |= sign;
        }
    } else if (exp == 31) {
        bits = sign | 0x7F800000u | (man << 13);
    } else {
        bits = sign | ((exp + 112) << 23) | (man << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::uint16_t floatToHalf(float f)
{
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    const std::uint32_t sign = (x >> 16) & 0x8000;
    const std::int32_t exp = std::int32_t((x >> 23) & 0xFF) - 127 + 15;
    std::uint32_t man = x & 0x7FFFFF;
    if (((x >> 23) & 0xFF) == 0xFF)
        return std::uint16_t(sign | 0x7C00 | (man ? 0x200 : 0));
    if (exp >= 31)
        return std::uint16_t(sign | 0x7C00);
    if (exp <= 0) {
        if (exp < -10)
            return std::uint16_t(sign);
        man |= 0x800000;
        const int shift = 14 - exp;
        std::uint32_t half = man >> shift;
        const std::uint32_t rest = man & ((1u << shift) - 1);
        const std::uint32_t mid = 1u << (shift - 1);
        if (rest > mid || (rest == mid && (half & 1)))
            ++half;
        return std::uint16_t(sign | half);
    }
    std::uint32_t half = (std::uint32_t(exp) << 10) | (man >> 13);
    const std::uint32_t rest = man & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1)))
        ++half;
    return std::uint16_t(sign | half);
}

int blockSize(TensorType type)
{
    switch (type) {
    case TensorType::q8_0:
    case TensorType::q5_0: return 32;
    default: return 1;
    }
}

std::size_t rowBytes(TensorType type, std::int64_t n)
{
    switch (type) {
    case TensorType::f32: return std::size_t(n) * 4;
    case TensorType::f16: return std::size_t(n) * 2;
    case TensorType::q8_0: return std::size_t(n / 32) * sizeof(BlockQ8);
    case TensorType::q5_0: return std::size_t(n / 32) * sizeof(BlockQ5);
    }
    return 0;
}

void regroupQ5Rows(const std::byte* stored, std::byte* out, std::int64_t count, std::int64_t n)
{
    const std::size_t stride = rowBytes(TensorType::q5_0, n);
    const std::int64_t groups = n / 32 / kQ5Group;
    std::byte group[kQ5GroupBytes];
    for (std::int64_t r = 0; r < count; ++r) {
        const std::byte* from = stored + std::size_t(r) * stride;
        std::byte* to = out + std::size_t(r) * stride;
        for (std::int64_t g = 0; g < groups; ++g) {
            const std::byte* p = from + std::size_t(g) * kQ5GroupBytes;
            for (std::int64_t i = 0; i < kQ5Group; ++i) {
                const std::byte* block = p + std::size_t(i) * sizeof(BlockQ5);
                std::memcpy(group + 2 * i, block, 2);
                std::memcpy(group + 2 * kQ5Group + 4 * i, block + 2, 4);
                std::memcpy(group + 6 * kQ5Group + 16 * i, block + 6, 16);
            }
            std::memcpy(to + std::size_t(g) * kQ5GroupBytes, group, kQ5GroupBytes);
        }
        const std::size_t tail = std::size_t(groups) * kQ5GroupBytes;
        if (to != from)
            std::memcpy(to + tail, from + tail, stride - tail);
    }
}

void dequantizeRow(TensorType type, const std::byte* row, float* out, std::int64_t n)
{
    switch (type) {
    case TensorType::f32: std::memcpy(out, row, std::size_t(n) * 4); return;
    case TensorType::f16: {
        const auto* a = reinterpret_cast<const std::uint16_t*>(row);
#ifdef KAVRIN_WHISPER_X86
        if (hasAvx2()) {
            f16RowAvx2(a, out, n);
            return;
        }
#endif
        for (std::int64_t i = 0; i < n; ++i)
            out[i] = halfToFloat(a[i]);
        return;
    }
    case TensorType::q8_0:
#ifdef KAVRIN_WHISPER_X86
        if (hasAvx2())
            return dequantizeQ8Avx2(row, out, n);
#endif
        for (std::int64_t b = 0; b < n / 32; ++b) {
            const auto blk = loadBlock<BlockQ8>(row + b * sizeof(BlockQ8));
            const float d = halfToFloat(blk.d);
            for (int j = 0; j < 32; ++j)
                out[b * 32 + j] = d * float(blk.qs[j]);
        }
        return;
    case TensorType::q5_0: {
#ifdef KAVRIN_WHISPER_X86
        if (hasAvx2())
            return dequantizeQ5Avx2(row, out, n);
#endif
        std::int8_t q[32];
        for (std::int64_t b = 0; b < n / 32; ++b) {
            const auto blk = q5Block(row, b, n / 32);
            unpackQ5(blk, q);
            const float d = halfToFloat(blk.d);
            for (int j = 0; j < 32; ++j)
                out[b * 32 + j] = d * float(q[j]);
        }
        return;
    }
    }
}

float dotRow(TensorType type, const std::byte* row, const float* x, std::int64_t n)
{
    const bool avx = hasAvx2();
    switch (type) {
    case TensorType::f32: {
        const auto* a = reinterpret_cast<const float*>(row);
#ifdef KAVRIN_WHISPER_X86
        if (avx)
            return dotF32Avx2(a, x, n);
#endif
        return dotF32Scalar(a, x, n);
    }
    case TensorType::f16: {
        const auto* a = reinterpret_cast<const std::uint16_t*>(row);
#ifdef KAVRIN_WHISPER_X86
        if (avx)
            return dotF16Avx2(a, x, n);
#endif
        return dotF16Scalar(a, x, n);
    }
    case TensorType::q8_0:
#ifdef KAVRIN_WHISPER_X86
        if (avx)
            return dotQ8Avx2(row, x, n);
#endif
        return dotQ8Scalar(row, x, n);
    case TensorType::q5_0:
#ifdef KAVRIN_WHISPER_X86
        if (avx)
            return dotQ5Avx2(row, x, n);
#endif
        return dotQ5Scalar(row, x, n);
    }
    (void)avx;
    return 0;
}

float dotF32(const float* a, const float* x, std::int64_t n)
{
#ifdef KAVRIN_WHISPER_X86
    if (hasAvx2())
        return dotF32Avx2(a, x, n);
#endif
    return dotF32Scalar(a, x, n);
}

void axpyF32(float a, const float* x, float* y, std::int64_t n)
{
#ifdef KAVRIN_WHISPER_X86
    if (hasAvx2()) {
        axpyF32Avx2(a, x, y, n);
        return;
    }
#endif
    for (std::int64_t i = 0; i < n; ++i)
        y[i] += a * x[i];
}

double expScaledSum(float* x, std::int64_t n, float scale, float shift)
{
#ifdef KAVRIN_WHISPER_X86
    if (hasAvx2())
        return expScaledSumAvx2(x, n, scale, shift);
#endif
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] * scale - shift);
        sum += x[i];
    }
    return sum;
}

void geluRow(float* x, std::int64_t n)
{
#ifdef KAVRIN_WHISPER_X86
    if (hasAvx2()) {
        geluRowAvx2(x, n);
        return;
    }
#endif
    for (std::int64_t i = 0; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + std::tanh(0.79788456080286535588f * v * (1.0f + 0.044715f * v * v)));
    }
}

KernelSet kernelSet() { return std::min(cpuKernels(), g_kernelLimit.load(std::memory_order_relaxed)); }

void limitKernels(KernelSet most) { g_kernelLimit.store(most, std::memory_order_relaxed); }

void prepareActivation(TensorType rowType, const float* x, std::int64_t n, Activation& a)
{
    a.rowType = rowType;
    a.n = n;
    a.x = x;
    if (rowType != TensorType::q8_0 && rowType != TensorType::q5_0)
        return;
    const std::int64_t blocks = n / 32;
    a.q.resize(std::size_t(n));
    a.scale.resize(std::size_t(blocks));
    a.pairs.resize(rowType == TensorType::q5_0 ? std::size_t(blocks) * 16 : 0);
    a.quads.resize(rowType == TensorType::q5_0 ? std::size_t(blocks) * 8 : 0);
    for (std::int64_t b = 0; b < blocks; ++b) {
        const float* xb = x + b * 32;
        float amax = 0;
        for (int j = 0; j < 32; ++j)
            amax = std::max(amax, std::abs(xb[j]));
        const float d = amax / 127.0f;
        const float inv = d > 0 ? 1.0f / d : 0.0f;
        std::int8_t* qb = a.q.data() + b * 32;
        // Round to nearest even without a library call: adding and taking off 1.5 * 2^23
        // leaves no fraction bits (|x * inv| <= 127).
        for (int j = 0; j < 32; ++j)
            qb[j] = static_cast<std::int8_t>((xb[j] * inv + 12582912.0f) - 12582912.0f);
        a.scale[std::size_t(b)] = d;
        if (rowType == TensorType::q5_0) {
            for (int k = 0; k < 16; ++k)
                a.pairs[std::size_t(b * 16 + k)] = static_cast<std::int16_t>(16 * (qb[2 * k] + qb[2 * k + 1]));
            for (int k = 0; k < 8; ++k)
                a.quads[std::size_t(b * 8 + k)] = -(a.pairs[std::size_t(b * 16 + 2 * k)]
                                                    + a.pairs[std::size_t(b * 16 + 2 * k + 1)]);
        }
    }
}

void matVec(const std::byte* rows, std::size_t stride, std::int64_t r0, std::int64_t r1, const Activation& a, float* y)
{
#ifdef KAVRIN_WHISPER_X86
    if (hasAvx512()) {
        if (a.rowType == TensorType::q8_0)
            return runRows(q8RowAvx512, rows, stride, r0, r1, a, y);
        if (a.rowType == TensorType::q5_0)
            return runRows(q5RowAvx512, rows, stride, r0, r1, a, y);
    }
    if (hasAvx2()) {
        switch (a.rowType) {
        case TensorType::f32: return runRows(f32RowAvx2, rows, stride, r0, r1, a, y);
        case TensorType::f16: return runRows(f16RowAvx2, rows, stride, r0, r1, a, y);
        case TensorType::q8_0: return runRows(q8RowAvx2, rows, stride, r0, r1, a, y);
        case TensorType::q5_0: return runRows(q5RowAvx2, rows, stride, r0, r1, a, y);
        }
    }
#endif
    switch (a.rowType) {
    case TensorType::f32: return runRows(f32RowPlain, rows, stride, r0, r1, a, y);
    case TensorType::f16: return runRows(f16RowPlain, rows, stride, r0, r1, a, y);
    case TensorType::q8_0: return runRows(q8RowPlain, rows, stride, r0, r1, a, y);
    case TensorType::q5_0: return runRows(q5RowPlain, rows, stride, r0, r1, a, y);
    }
}

template<class T>
void dotColumnsAny(const float* q, const T* kt, int d, std::int64_t nk, float* out)
{
#ifdef KAVRIN_WHISPER_X86
    if (hasAvx2())
        return dotColumnsAvx2(q, kt, d, nk, out);
#endif
    dotColumnsPlain(q, kt, d, nk, out);
}

void dotColumns(const float* q, const float* kt, int d, std::int64_t nk, float* out) { dotColumnsAny(q, kt, d, nk, out); }

void dotColumns(const float* q, const std::uint16_t* kt, int d, std::int64_t nk, float* out)
{
    dotColumnsAny(q, kt, d, nk, out);
}

template<class T>
void weightedSumAny(const float* p, const T* v, std::int64_t nk, int d, std::int64_t ld, float* out)
{
#ifdef KAVRIN_WHISPER_X86
    if (hasAvx2())
        return weightedSumAvx2(p, v, nk, d, ld, out);
#endif
    weightedSumPlain(p, v, nk, d, ld, out);
}

void weightedSum(const float* p, const float* v, std::int64_t nk, int d, std::int64_t ld, float* out)
{
    weightedSumAny(p, v, nk, d, ld, out);
}

void weightedSum(const float* p, const std::uint16_t* v, std::int64_t nk, int d, std::int64_t ld, float* out)
{
    weightedSumAny(p, v, nk, d, ld, out);
}

float maxOf(const float* x, std::int64_t n)
{
#ifdef KAVRIN_WHISPER_X86
    if (hasAvx2())
        return maxOfAvx2(x, n);
#endif
    float m = x[0];
    for (std::int64_t i = 1; i < n; ++i)
        m = std::max(m, x[i]);
    return m;
}

void scaleInPlace(float* x, std::int64_t n, float a)
{
#ifdef KAVRIN_WHISPER_X86
    if (hasAvx2())
        return scaleAvx2(x, n, a);
#endif
    for (std::int64_t i = 0; i < n; ++i)
        x[i] *= a;
}

void addInPlace(float* y, const float* x, std::int64_t n)
{
#ifdef KAVRIN_WHISPER_X86
    if (hasAvx2())
        return addAvx2(y, x, n);
#endif
    for (std::int64_t i = 0; i < n; ++i)
        y[i] += x[i];
}

void floatToHalfRow(const float* x, std::uint16_t* out, std::int64_t n)
{
#ifdef KAVRIN_WHISPER_X86
    if (hasAvx2())
        return floatToHalfAvx2(x, out, n);
#endif
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = floatToHalf(x[i]);
}

} // namespace kavrin::whisper
