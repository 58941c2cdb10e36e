// The AVX2 kernels, with AVX-512 (BW, VL) and VNNI for the quantised rows that bound a
// decoder step.
#include "KernelTable.h"

#ifdef KAVRIN_WHISPER_X86

#include "KernelsAvx2.h"

#include <cstring>

namespace kavrin::whisper {

namespace {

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

// A tile of MR activation rows against T strips of a packed panel. Per block: each row's
// correction term starts the integer sums, eight vpdpbusd (a 4-byte activation group
// broadcast against 16 columns' four bytes) per row and strip, then the sums to float times
// the activation's scale and the columns' scales. MR = 6, T = 2 keeps 24 accumulators and the
// two weight vectors in registers; each weight load serves six rows.
template<int MR, int T, bool Signed>
KAVRIN_AVX512 void tileAvx512(const QuantRows& x, std::int64_t i0, const PackedPanel& panel, float* out)
{
    const std::int64_t blocks = panel.blocks;
    const std::int8_t* xr[MR];
    const float* xd[MR];
    const std::int32_t* xc[MR];
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
        xr[i] = x.row(i0 + i);
        xd[i] = x.d.data() + (i0 + i) * blocks;
        xc[i] = x.c.data() + (i0 + i) * blocks;
    }
    __m512 acc[MR][T];
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
        for (int t = 0; t < T; ++t)
            acc[i][t] = _mm512_setzero_ps();
    for (std::int64_t b = 0; b < blocks; ++b) {
        __m512i sums[MR][T];
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
            for (int t = 0; t < T; ++t)
                sums[i][t] = _mm512_set1_epi32(xc[i][b]);
        const std::uint8_t* wq = panel.q + std::size_t(b) * 8 * T * kStrip * 4;
#pragma GCC unroll 8
        for (int g = 0; g < 8; ++g) {
            __m512i w[T];
#pragma GCC unroll 4
            for (int t = 0; t < T; ++t)
                w[t] = _mm512_loadu_si512(wq + (g * T + t) * kStrip * 4);
#pragma GCC unroll 8
            for (int i = 0; i < MR; ++i) {
                std::int32_t group;
                std::memcpy(&group, xr[i] + b * 32 + g * 4, 4);
                const __m512i xb = _mm512_set1_epi32(group);
#pragma GCC unroll 4
                for (int t = 0; t < T; ++t) {
                    if constexpr (Signed)
                        sums[i][t] = _mm512_dpbusd_epi32(
                            sums[i][t], _mm512_abs_epi8(w[t]),
                            _mm512_mask_sub_epi8(xb, _mm512_movepi8_mask(w[t]), _mm512_setzero_si512(), xb));
                    else
                        sums[i][t] = _mm512_dpbusd_epi32(sums[i][t], w[t], xb);
                }
            }
        }
        __m512 dw[T];
#pragma GCC unroll 4
        for (int t = 0; t < T; ++t)
            dw[t] = _mm512_loadu_ps(panel.d + (b * T + t) * kStrip);
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i) {
            const __m512 dx = _mm512_set1_ps(xd[i][b]);
#pragma GCC unroll 4
            for (int t = 0; t < T; ++t)
                acc[i][t] = _mm512_fmadd_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(sums[i][t]), dx), dw[t], acc[i][t]);
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
        for (int t = 0; t < T; ++t)
            _mm512_storeu_ps(out + (i * T + t) * kStrip, acc[i][t]);
}

template<int T, bool Signed>
KAVRIN_AVX512 void integerTileRowsAvx512(const QuantRows& x, std::int64_t i0, int mr, const PackedPanel& panel, float* out)
{
    switch (mr) {
    case 1: return tileAvx512<1, T, Signed>(x, i0, panel, out);
    case 2: return tileAvx512<2, T, Signed>(x, i0, panel, out);
    case 3: return tileAvx512<3, T, Signed>(x, i0, panel, out);
    case 4: return tileAvx512<4, T, Signed>(x, i0, panel, out);
    case 5: return tileAvx512<5, T, Signed>(x, i0, panel, out);
    default: return tileAvx512<6, T, Signed>(x, i0, panel, out);
    }
}

KAVRIN_AVX512 void integerTileAvx512(const QuantRows& x, std::int64_t i0, int mr, const PackedPanel& panel, float* out)
{
    if (panel.signedWeights)
        return panel.strips == 1 ? integerTileRowsAvx512<1, true>(x, i0, mr, panel, out)
                                 : integerTileRowsAvx512<2, true>(x, i0, mr, panel, out);
    return panel.strips == 1 ? integerTileRowsAvx512<1, false>(x, i0, mr, panel, out)
                             : integerTileRowsAvx512<2, false>(x, i0, mr, panel, out);
}

#pragma GCC diagnostic pop

KAVRIN_QUANTISED_ROW(q8RowAvx512, KAVRIN_AVX512, q8SumsAvx512, q8Scale)

} // namespace

const KernelTable& avx512Kernels()
{
    static const KernelTable table = [] {
        KernelTable t = avx2Kernels();
        t.set = KernelSet::avx512;
        t.rowQ8 = q8RowAvx512;
        t.rowQ5 = q5RowAvx512;
        t.tiling = {.rows = 6, .strips = 2, .q8Offset = 128};
        t.integerTile = integerTileAvx512;
        return t;
    }();
    return table;
}

} // namespace kavrin::whisper

#endif
