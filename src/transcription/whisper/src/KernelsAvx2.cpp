// The kernels with AVX2, FMA and F16C: eight floats per instruction, f16 converted in
// hardware, and the quantised rows as integer dot products with the prepared activation.
#include "KernelTable.h"

#ifdef KAVRIN_WHISPER_X86

#include "KernelsAvx2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kavrin::whisper {

namespace {

// Two accumulators take alternate groups of eight, so each FMA need not wait for the one before
// it. The loop covers 16 floats per pass and the scalar tail does the rest: with n = 20, one pass
// covers 0..15 and the tail covers 16..19. The summation order differs from a single running sum,
// so results can differ from the plain kernels in the last bits.
KAVRIN_AVX2 float dotF32Avx2(const float* a, const float* x, std::int64_t n)
{
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(x + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(x + i + 8), s1);
    }
    // The vector lanes are combined first; the tail's products (n mod 16 of them) are then added
    // one at a time to that float.
    float s = hsum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i)
        s += a[i] * x[i];
    return s;
}

// Eight floats per pass, each y read, updated with a fused multiply-add and written back; the
// scalar loop handles the last n mod 8.
KAVRIN_AVX2 void axpyF32Avx2(float a, const float* x, float* y, std::int64_t n)
{
    const __m256 va = _mm256_set1_ps(a);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += a * x[i];
}

// Like dotF32Avx2, but each 16-element pass first widens two groups of eight halves to float with
// F16C. The scalar tail uses halfToFloat instead.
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

// Widens 32 signed bytes to float in four groups of eight and multiplies them into x[0..32). The
// result is eight lanes of partial sums, not yet scaled. cvtepi8_epi32 reads only the low 8 bytes,
// so the byte shift by 8 brings each half's upper eight bytes down.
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

// Each stored block is a 2-byte f16 scale followed by 32 signed bytes. The scale is copied out
// with memcpy, converted in hardware and multiplied into the block's lane sums as they are added
// to acc. n/32 truncates, so n is taken as a whole number of blocks.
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
    // Values 0..15 (the low nibbles) go in the lower 128-bit half and values 16..31 (the high
    // nibbles) in the upper half. The mask after the 16-bit shift drops the bits shifted in from
    // the neighbouring byte.
    __m256i v = _mm256_set_m128i(hi, lo);
    // Spread qh: byte i gets byte i/8 of qh, then keep bit i%8.
    __m256i bits = _mm256_shuffle_epi8(_mm256_set1_epi32(int(qh)), _mm256_setr_epi64x(0x0000000000000000, 0x0101010101010101,
                                                                                      0x0202020202020202, 0x0303030303030303));
    // byte_shuffle works within each 128-bit half, and set1_epi32 puts qh's four bytes at the
    // start of both halves, so either half can pick any of them. The compare turns each kept bit
    // into 0xFF or 0x00.
    const __m256i mask = _mm256_set1_epi64x(0x8040201008040201);
    bits = _mm256_cmpeq_epi8(_mm256_and_si256(bits, mask), mask);
    v = _mm256_or_si256(v, _mm256_and_si256(bits, _mm256_set1_epi8(0x10)));
    // Adding the fifth bit and then subtracting 16 gives signed values -16..15. For example,
    // nibble 3 becomes -13 with the bit clear and 3 with it set.
    v = _mm256_sub_epi8(v, _mm256_set1_epi8(16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), v);
}

// q5Parts locates block b's scale, qh and nibbles in the regrouped layout. It takes the row's
// block count because blocks past the last whole group of four stay as stored.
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

KAVRIN_AVX2 void dequantizeF16Avx2(const std::uint16_t* a, float* out, std::int64_t n)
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
    // Block b of the q8_0 row, whose 32 weights start after the 2-byte scale; the activation's
    // block b is its 32 quantised bytes.
    const std::byte* p = row + std::size_t(b) * sizeof(BlockQ8);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.q.data() + b * 32));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    // maddubs takes one unsigned operand: |w| against x with w's sign.
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_abs_epi8(w), _mm256_sign_epi8(x, w));
    // Multiplying by ones adds adjacent 16-bit pair sums into 32-bit lanes: eight lanes, each the
    // sum of four products.
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

KAVRIN_QUANTISED_ROW(q8RowAvx2, KAVRIN_AVX2, q8SumsAvx2, q8Scale)

// A q5_0 block's 32 values as unsigned bytes 0..31 (the stored value + 16): low nibbles are
// values 0..15, high nibbles 16..31, and bit i of qh is the fifth bit of value i.
KAVRIN_AVX2 inline __m256i q5Unsigned(Q5Parts block)
{
    std::uint32_t qh;
    std::memcpy(&qh, block.qh, 4);
    // Unlike unpackQ5Avx2, no 16 is subtracted here. Callers either subtract it themselves or
    // cancel it with the activation's precomputed offsets.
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
    // Both 128-bit halves are split into low and high eight bytes again, because cvtepi8_epi32
    // widens only eight bytes at a time.
    const __m256 vd = _mm256_set1_ps(d);
    const __m128i lo = _mm256_castsi256_si128(q), hi = _mm256_extracti128_si256(q, 1);
    _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(lo)), vd));
    _mm256_storeu_ps(out + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(lo, 8))), vd));
    _mm256_storeu_ps(out + 16, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(hi)), vd));
    _mm256_storeu_ps(out + 24, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(hi, 8))), vd));
}

// Same block layout as dotQ8Avx2: the f16 scale at p, the 32 signed bytes at p + 2; each block
// fills out[b*32 .. b*32+32).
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
        // Here the +16 carried by q5Unsigned is taken off directly, leaving signed -16..15 before
        // scaling.
        storeScaled(_mm256_sub_epi8(q5Unsigned(p), _mm256_set1_epi8(16)), _cvtsh_ss(d), out + b * 32);
    }
}

// The overloads let the attention templates below load eight keys or values the same way from f32
// or f16 storage.
KAVRIN_AVX2 inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
KAVRIN_AVX2 inline __m256 load8(const std::uint16_t* p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template<class T>
KAVRIN_AVX2 void dotColumnsAvx2(const float* q, const T* kt, int d, std::int64_t nk, float* out)
{
    static_assert(kKeyTile == 32);
    // One pass per tile of 32 keys. All 32 outputs of each tile are written, padding keys
    // included, so out must hold paddedKeys(nk) floats. For example, nk = 33 runs two tiles and
    // writes 64 values.
    for (std::int64_t t = 0; t * kKeyTile < nk; ++t) {
        const T* tile = kt + t * kKeyTile * d;
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int i = 0; i < d; ++i) {
            const __m256 qi = _mm256_broadcast_ss(q + i);
            // Inside a tile, component i of all 32 keys is contiguous. q[i] is broadcast once and
            // meets the 32 keys in four loads.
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
    // Value rows are ld elements apart, and output components are taken 64, then 8, then 1 at a
    // time. With d = 72, one 64-wide pass and one 8-wide pass cover everything, and the scalar
    // loop does nothing.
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
        // Even and odd keys go to separate accumulators to split the dependency chain. An odd last
        // key goes to acc0 alone, and the two are added at the store.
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
    // Starting from x[0] needs n > 0. When n >= 16, the first 16 floats seed the two vector maxima
    // and the loop continues from 16: with n = 40, the loop reads 16..31 and the scalar tail
    // 32..39.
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

// cvtps_ph with round-to-nearest gives the ties-to-even rounding the header promises. The last n
// mod 8 values use floatToHalf.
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
    // The input is clamped to a fixed range before n = round(x log2 e) is taken.
    x = _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(88.3762626647949f)), _mm256_set1_ps(-87.3365478515625f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // x - n ln 2 is subtracted in two steps, a short leading part of ln 2 and then a small
    // correction, as the comment above describes. The polynomial then approximates exp on the
    // small remainder r.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // Adding the bias 127 to n and shifting it into the float exponent field builds 2^n directly.
    // The product with p(r) is the result.
    const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(e));
}

// fmsub forms x * scale - shift in one step, and the exponentials overwrite x. The vector lanes
// add into float lanes; the scalar tail's values are added to the double afterwards.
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
    // k and c are the constants of the tanh GELU, 0.5 v (1 + tanh(k v (1 + c v^2))). y below is
    // the tanh argument.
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

// Strip t of the panel (two 256-bit halves of 8 columns) for rows i0..i0+MR, into out (rows
// of the panel's width); MR <= 2, as a third row's accumulators, sums and broadcast groups
// would not fit the 16 registers. maddubs multiplies unsigned by signed bytes into saturating
// 16-bit pair sums: q5_0's bytes (0..31) against the activation (-127..127) stay far from the
// limit, so four groups are summed in 16 bits before madd widens them; q8_0's signed weights
// go through abs/sign one group at a time (128 x 127 x 2 leaves no room for a second).
template<int MR, bool Signed>
KAVRIN_AVX2 void integerStripAvx2(const QuantRows& x, std::int64_t i0, const PackedPanel& panel, int t, float* out)
{
    // The panel is read as q[blocks][8][strips][kStrip][4]. Each block of 32 activation values
    // splits into eight groups of four bytes.
    const std::int64_t strips = panel.strips;
    constexpr int kGroups = Signed ? 1 : 4;
    const std::int64_t blocks = panel.blocks;
    const __m256i ones = _mm256_set1_epi16(1);
    __m256 acc[MR][2];
#pragma GCC unroll 4
    for (int i = 0; i < MR; ++i)
        acc[i][0] = acc[i][1] = _mm256_setzero_ps();
    for (std::int64_t b = 0; b < blocks; ++b) {
        // The start of block b, strip t. Group g adds g x strips x kStrip x 4 bytes, and half h
        // adds 8 columns x 4 bytes (one 256-bit load).
        const std::uint8_t* wq = panel.q + std::size_t(b * 8 * strips + t) * kStrip * 4;
        __m256i sums[MR][2];
#pragma GCC unroll 4
        for (int i = 0; i < MR; ++i)
            sums[i][0] = sums[i][1] = _mm256_set1_epi32(x.c[std::size_t((i0 + i) * blocks + b)]);
#pragma GCC unroll 8
        for (int g0 = 0; g0 < 8; g0 += kGroups) {
#pragma GCC unroll 4
            for (int i = 0; i < MR; ++i) {
                __m256i xb[kGroups];
#pragma GCC unroll 4
                for (int g = 0; g < kGroups; ++g) {
                    std::int32_t group;
                    std::memcpy(&group, x.row(i0 + i) + b * 32 + (g0 + g) * 4, 4);
                    // The activation's four bytes for this group are broadcast to every 32-bit
                    // lane. maddubs then multiplies each column's four weight bytes by the same
                    // four activations.
                    xb[g] = _mm256_set1_epi32(group);
                }
#pragma GCC unroll 2
                for (int h = 0; h < 2; ++h) {
                    __m256i pairs = _mm256_setzero_si256();
#pragma GCC unroll 4
                    for (int g = 0; g < kGroups; ++g) {
                        const __m256i w = _mm256_loadu_si256(
                            reinterpret_cast<const __m256i*>(wq + ((g0 + g) * strips * kStrip + 8 * h) * 4));
                        if constexpr (Signed)
                            pairs = _mm256_maddubs_epi16(_mm256_abs_epi8(w), _mm256_sign_epi8(xb[g], w));
                        else
                            pairs = _mm256_add_epi16(pairs, _mm256_maddubs_epi16(w, xb[g]));
                    }
                    // madd with ones adds each column's two 16-bit pair sums into its own 32-bit
                    // lane, so one lane holds one column's sum.
                    sums[i][h] = _mm256_add_epi32(sums[i][h], _mm256_madd_epi16(pairs, ones));
                }
            }
        }
        // Column scales for this block and strip, [blocks][strips][kStrip]; padding columns carry
        // zero scales and so give zero.
        const float* d = panel.d + (b * strips + t) * kStrip;
        const __m256 dw0 = _mm256_loadu_ps(d), dw1 = _mm256_loadu_ps(d + 8);
#pragma GCC unroll 4
        for (int i = 0; i < MR; ++i) {
            const __m256 dx = _mm256_set1_ps(x.d[std::size_t((i0 + i) * blocks + b)]);
            // The block's integer sum is turned to float and scaled by the activation row's block
            // scale, then by each column's weight scale, and accumulated over blocks.
            acc[i][0] = _mm256_fmadd_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(sums[i][0]), dx), dw0, acc[i][0]);
            acc[i][1] = _mm256_fmadd_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(sums[i][1]), dx), dw1, acc[i][1]);
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < MR; ++i) {
        // Output row i has strips x kStrip floats, so strip t's 16 columns start at (i x strips +
        // t) x kStrip.
        _mm256_storeu_ps(out + (i * strips + t) * kStrip, acc[i][0]);
        _mm256_storeu_ps(out + (i * strips + t) * kStrip + 8, acc[i][1]);
    }
}

template<bool Signed>
KAVRIN_AVX2 void integerStripsAvx2(const QuantRows& x, std::int64_t i0, int mr, const PackedPanel& panel, float* out)
{
    // Each strip is taken separately: activation rows two at a time, and an odd last row with the
    // one-row version. With mr = 3 that is a pair and then a single row.
    for (int t = 0; t < panel.strips; ++t) {
        int i = 0;
        for (; i + 2 <= mr; i += 2)
            integerStripAvx2<2, Signed>(x, i0 + i, panel, t, out + std::size_t(i) * panel.strips * kStrip);
        if (i < mr)
            integerStripAvx2<1, Signed>(x, i0 + i, panel, t, out + std::size_t(i) * panel.strips * kStrip);
    }
}

KAVRIN_AVX2 void integerTileAvx2(const QuantRows& x, std::int64_t i0, int mr, const PackedPanel& panel, float* out)
{
    // Signed panels (q8_0 here, since q8Offset is 0) use the abs/sign path one group at a time.
    // Offset panels sum four groups before widening.
    if (panel.signedWeights)
        integerStripsAvx2<true>(x, i0, mr, panel, out);
    else
        integerStripsAvx2<false>(x, i0, mr, panel, out);
}

} // namespace

const KernelTable& avx2Kernels()
{
    // The table is built once on first call, and every later call returns the same object.
    static const KernelTable table{
        .set = KernelSet::avx2,
        .dequantizeF16 = dequantizeF16Avx2,
        .dequantizeQ8 = dequantizeQ8Avx2,
        .dequantizeQ5 = dequantizeQ5Avx2,
        .dotF32 = dotF32Avx2,
        .dotF16 = dotF16Avx2,
        .dotQ8 = dotQ8Avx2,
        .dotQ5 = dotQ5Avx2,
        .axpyF32 = axpyF32Avx2,
        .expScaledSum = expScaledSumAvx2,
        .geluRow = geluRowAvx2,
        .maxOf = maxOfAvx2,
        .scaleInPlace = scaleAvx2,
        .addInPlace = addAvx2,
        .floatToHalfRow = floatToHalfAvx2,
        .rowF32 = f32RowAvx2,
        .rowF16 = f16RowAvx2,
        .rowQ8 = q8RowAvx2,
        .rowQ5 = q5RowAvx2,
        .dotColumnsF32 = dotColumnsAvx2<float>,
        .dotColumnsF16 = dotColumnsAvx2<std::uint16_t>,
        .weightedSumF32 = weightedSumAvx2<float>,
        .weightedSumF16 = weightedSumAvx2<std::uint16_t>,
        .tiling = {.rows = 2, .strips = 1, .q8Offset = 0},
        .integerTile = integerTileAvx2,
    };
    return table;
}

} // namespace kavrin::whisper

#endif
