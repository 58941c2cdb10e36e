#pragma once
// Building blocks of the AVX2 kernels that the AVX-512 ones use as well. Included only by
// the x86 kernel files; each function carries its instruction set, so the files need no
// compile flags of their own.

#include "KernelTable.h"

#include <immintrin.h>

namespace kavrin::whisper {

#define KAVRIN_AVX2 __attribute__((target("avx2,fma,f16c")))

KAVRIN_AVX2 inline float hsum(__m256 v)
{
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_hadd_ps(lo, lo);
    lo = _mm_hadd_ps(lo, lo);
    return _mm_cvtss_f32(lo);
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

// The 16 bytes of a q5_0 block's low nibbles as 32 values: the bytes in both halves, the
// upper half shifted right by 4, then masked.
KAVRIN_AVX2 inline __m256i q5Nibbles(const std::byte* qs16)
{
    const __m256i qs = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(qs16)));
    return _mm256_and_si256(_mm256_srlv_epi64(qs, _mm256_setr_epi64x(0, 0, 4, 4)), _mm256_set1_epi8(0x0F));
}

} // namespace kavrin::whisper
