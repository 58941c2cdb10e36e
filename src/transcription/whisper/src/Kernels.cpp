#include "Kernels.h"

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
template <class B>
B loadBlock(const std::byte* p) {
    B b;
    std::memcpy(&b, p, sizeof(B));
    return b;
}

void unpackQ5(const BlockQ5& b, std::int8_t* q) {
    std::uint32_t qh;
    std::memcpy(&qh, b.qh, 4);
    for (int j = 0; j < 16; ++j) {
        const int h0 = ((qh >> j) << 4) & 0x10;
        const int h1 = (qh >> (j + 12)) & 0x10;
        q[j] = static_cast<std::int8_t>(((b.qs[j] & 0x0F) | h0) - 16);
        q[j + 16] = static_cast<std::int8_t>(((b.qs[j] >> 4) | h1) - 16);
    }
}

float dotF32Scalar(const float* a, const float* x, std::int64_t n) {
    float s = 0;
    for (std::int64_t i = 0; i < n; ++i) s += a[i] * x[i];
    return s;
}

float dotF16Scalar(const std::uint16_t* a, const float* x, std::int64_t n) {
    float s = 0;
    for (std::int64_t i = 0; i < n; ++i) s += halfToFloat(a[i]) * x[i];
    return s;
}

float dotQ8Scalar(const std::byte* row, const float* x, std::int64_t n) {
    float s = 0;
    for (std::int64_t b = 0; b < n / 32; ++b) {
        const auto blk = loadBlock<BlockQ8>(row + b * sizeof(BlockQ8));
        float bs = 0;
        for (int j = 0; j < 32; ++j) bs += float(blk.qs[j]) * x[b * 32 + j];
        s += halfToFloat(blk.d) * bs;
    }
    return s;
}

float dotQ5Scalar(const std::byte* row, const float* x, std::int64_t n) {
    float s = 0;
    std::int8_t q[32];
    for (std::int64_t b = 0; b < n / 32; ++b) {
        const auto blk = loadBlock<BlockQ5>(row + b * sizeof(BlockQ5));
        unpackQ5(blk, q);
        float bs = 0;
        for (int j = 0; j < 32; ++j) bs += float(q[j]) * x[b * 32 + j];
        s += halfToFloat(blk.d) * bs;
    }
    return s;
}

#ifdef KAVRIN_WHISPER_X86
#define KAVRIN_AVX2 __attribute__((target("avx2,fma,f16c")))

KAVRIN_AVX2 float hsum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_hadd_ps(lo, lo);
    lo = _mm_hadd_ps(lo, lo);
    return _mm_cvtss_f32(lo);
}

KAVRIN_AVX2 float dotF32Avx2(const float* a, const float* x, std::int64_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(x + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(x + i + 8), s1);
    }
    float s = hsum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) s += a[i] * x[i];
    return s;
}

KAVRIN_AVX2 void axpyF32Avx2(float a, const float* x, float* y, std::int64_t n) {
    const __m256 va = _mm256_set1_ps(a);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * x[i];
}

KAVRIN_AVX2 float dotF16Avx2(const std::uint16_t* a, const float* x, std::int64_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 a0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
        const __m256 a1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 8)));
        s0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(x + i), s0);
        s1 = _mm256_fmadd_ps(a1, _mm256_loadu_ps(x + i + 8), s1);
    }
    float s = hsum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) s += halfToFloat(a[i]) * x[i];
    return s;
}

KAVRIN_AVX2 __m256 blockDot32(const std::int8_t* q, const float* x) {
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

KAVRIN_AVX2 float dotQ8Avx2(const std::byte* row, const float* x, std::int64_t n) {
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
KAVRIN_AVX2 void unpackQ5Avx2(const std::byte* block, std::int8_t* q) {
    std::uint32_t qh;
    std::memcpy(&qh, block + 2, 4);
    const __m128i qs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 6));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i lo = _mm_and_si128(qs, nibble);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(qs, 4), nibble);
    __m256i v = _mm256_set_m128i(hi, lo);
    // Spread qh: byte i gets byte i/8 of qh, then keep bit i%8.
    __m256i bits = _mm256_shuffle_epi8(_mm256_set1_epi32(int(qh)),
                                       _mm256_setr_epi64x(0x0000000000000000, 0x0101010101010101,
                                                          0x0202020202020202, 0x0303030303030303));
    const __m256i mask = _mm256_set1_epi64x(0x8040201008040201);
    bits = _mm256_cmpeq_epi8(_mm256_and_si256(bits, mask), mask);
    v = _mm256_or_si256(v, _mm256_and_si256(bits, _mm256_set1_epi8(0x10)));
    v = _mm256_sub_epi8(v, _mm256_set1_epi8(16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), v);
}

KAVRIN_AVX2 float dotQ5Avx2(const std::byte* row, const float* x, std::int64_t n) {
    __m256 acc = _mm256_setzero_ps();
    alignas(32) std::int8_t q[32];
    for (std::int64_t b = 0; b < n / 32; ++b) {
        const std::byte* p = row + b * sizeof(BlockQ5);
        unpackQ5Avx2(p, q);
        std::uint16_t d;
        std::memcpy(&d, p, 2);
        const __m256 bs = blockDot32(q, x + b * 32);
        acc = _mm256_fmadd_ps(_mm256_set1_ps(_cvtsh_ss(d)), bs, acc);
    }
    return hsum(acc);
}

KAVRIN_AVX2 void f16RowAvx2(const std::uint16_t* a, float* out, std::int64_t n) {
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i))));
    for (; i < n; ++i) out[i] = halfToFloat(a[i]);
}


// exp for 8 lanes: 2^n * p(r) with r = x - n ln 2 reduced in two parts; relative error
// about 2e-7 over the range softmax and GELU use.
KAVRIN_AVX2 __m256 exp8(__m256 x) {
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

KAVRIN_AVX2 double expScaledSumAvx2(float* x, std::int64_t n, float scale, float shift) {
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

KAVRIN_AVX2 void geluRowAvx2(float* x, std::int64_t n) {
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

bool hasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
        && __builtin_cpu_supports("f16c");
    return yes;
}
#else
bool hasAvx2() { return false; }
#endif

} // namespace

float halfToFloat(std::uint16_t h) {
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

std::uint16_t floatToHalf(float f) {
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    const std::uint32_t sign = (x >> 16) & 0x8000;
    const std::int32_t exp = std::int32_t((x >> 23) & 0xFF) - 127 + 15;
    std::uint32_t man = x & 0x7FFFFF;
    if (((x >> 23) & 0xFF) == 0xFF) return std::uint16_t(sign | 0x7C00 | (man ? 0x200 : 0));
    if (exp >= 31) return std::uint16_t(sign | 0x7C00);
    if (exp <= 0) {
        if (exp < -10) return std::uint16_t(sign);
        man |= 0x800000;
        const int shift = 14 - exp;
        std::uint32_t half = man >> shift;
        const std::uint32_t rest = man & ((1u << shift) - 1);
        const std::uint32_t mid = 1u << (shift - 1);
        if (rest > mid || (rest == mid && (half & 1))) ++half;
        return std::uint16_t(sign | half);
    }
    std::uint32_t half = (std::uint32_t(exp) << 10) | (man >> 13);
    const std::uint32_t rest = man & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
    return std::uint16_t(sign | half);
}

int blockSize(TensorType type) {
    switch (type) {
    case TensorType::q8_0:
    case TensorType::q5_0: return 32;
    default: return 1;
    }
}

std::size_t rowBytes(TensorType type, std::int64_t n) {
    switch (type) {
    case TensorType::f32: return std::size_t(n) * 4;
    case TensorType::f16: return std::size_t(n) * 2;
    case TensorType::q8_0: return std::size_t(n / 32) * sizeof(BlockQ8);
    case TensorType::q5_0: return std::size_t(n / 32) * sizeof(BlockQ5);
    }
    return 0;
}

void dequantizeRow(TensorType type, const std::byte* row, float* out, std::int64_t n) {
    switch (type) {
    case TensorType::f32:
        std::memcpy(out, row, std::size_t(n) * 4);
        return;
    case TensorType::f16: {
        const auto* a = reinterpret_cast<const std::uint16_t*>(row);
#ifdef KAVRIN_WHISPER_X86
        if (hasAvx2()) {
            f16RowAvx2(a, out, n);
            return;
        }
#endif
        for (std::int64_t i = 0; i < n; ++i) out[i] = halfToFloat(a[i]);
        return;
    }
    case TensorType::q8_0:
        for (std::int64_t b = 0; b < n / 32; ++b) {
            const auto blk = loadBlock<BlockQ8>(row + b * sizeof(BlockQ8));
            const float d = halfToFloat(blk.d);
            for (int j = 0; j < 32; ++j) out[b * 32 + j] = d * float(blk.qs[j]);
        }
        return;
    case TensorType::q5_0: {
        std::int8_t q[32];
        for (std::int64_t b = 0; b < n / 32; ++b) {
            const auto blk = loadBlock<BlockQ5>(row + b * sizeof(BlockQ5));
            unpackQ5(blk, q);
            const float d = halfToFloat(blk.d);
            for (int j = 0; j < 32; ++j) out[b * 32 + j] = d * float(q[j]);
        }
        return;
    }
    }
}

float dotRow(TensorType type, const std::byte* row, const float* x, std::int64_t n) {
    const bool avx = hasAvx2();
    switch (type) {
    case TensorType::f32: {
        const auto* a = reinterpret_cast<const float*>(row);
#ifdef KAVRIN_WHISPER_X86
        if (avx) return dotF32Avx2(a, x, n);
#endif
        return dotF32Scalar(a, x, n);
    }
    case TensorType::f16: {
        const auto* a = reinterpret_cast<const std::uint16_t*>(row);
#ifdef KAVRIN_WHISPER_X86
        if (avx) return dotF16Avx2(a, x, n);
#endif
        return dotF16Scalar(a, x, n);
    }
    case TensorType::q8_0:
#ifdef KAVRIN_WHISPER_X86
        if (avx) return dotQ8Avx2(row, x, n);
#endif
        return dotQ8Scalar(row, x, n);
    case TensorType::q5_0:
#ifdef KAVRIN_WHISPER_X86
        if (avx) return dotQ5Avx2(row, x, n);
#endif
        return dotQ5Scalar(row, x, n);
    }
    (void)avx;
    return 0;
}

float dotF32(const float* a, const float* x, std::int64_t n) {
#ifdef KAVRIN_WHISPER_X86
    if (hasAvx2())
        return dotF32Avx2(a, x, n);
#endif
    return dotF32Scalar(a, x, n);
}

void axpyF32(float a, const float* x, float* y, std::int64_t n) {
#ifdef KAVRIN_WHISPER_X86
    if (hasAvx2()) {
        axpyF32Avx2(a, x, y, n);
        return;
    }
#endif
    for (std::int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}

double expScaledSum(float* x, std::int64_t n, float scale, float shift) {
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

void geluRow(float* x, std::int64_t n) {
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

} // namespace kavrin::whisper
