#pragma once
// What the instruction-set kernel files share: the stored block layouts, and the table of
// kernels each of them fills. Kernels.cpp picks one table (the best the processor has,
// unless tests limit it) and every public kernel goes through it.

#include "Kernels.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The vector kernel files are built on x86 only.
#if defined(__x86_64__) || defined(__i386__)
#define KAVRIN_WHISPER_X86 1
#endif

namespace kavrin::whisper {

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

// One stored row against a prepared activation (matVec's inner product).
using RowKernel = float (*)(const std::byte* row, const Activation& a);

// One instruction set's kernels, with the contracts of the functions of the same names in
// Kernels.h.
struct KernelTable {
    KernelSet set;
    void (*dequantizeF16)(const std::uint16_t* row, float* out, std::int64_t n);
    void (*dequantizeQ8)(const std::byte* row, float* out, std::int64_t n);
    void (*dequantizeQ5)(const std::byte* row, float* out, std::int64_t n);
    float (*dotF32)(const float* a, const float* x, std::int64_t n);
    float (*dotF16)(const std::uint16_t* a, const float* x, std::int64_t n);
    float (*dotQ8)(const std::byte* row, const float* x, std::int64_t n);
    float (*dotQ5)(const std::byte* row, const float* x, std::int64_t n);
    void (*axpyF32)(float a, const float* x, float* y, std::int64_t n);
    double (*expScaledSum)(float* x, std::int64_t n, float scale, float shift);
    void (*geluRow)(float* x, std::int64_t n);
    float (*maxOf)(const float* x, std::int64_t n);
    void (*scaleInPlace)(float* x, std::int64_t n, float a);
    void (*addInPlace)(float* y, const float* x, std::int64_t n);
    void (*floatToHalfRow)(const float* x, std::uint16_t* out, std::int64_t n);
    RowKernel rowF32, rowF16, rowQ8, rowQ5;
    void (*dotColumnsF32)(const float* q, const float* kt, int d, std::int64_t nk, float* out);
    void (*dotColumnsF16)(const float* q, const std::uint16_t* kt, int d, std::int64_t nk, float* out);
    void (*weightedSumF32)(const float* p, const float* v, std::int64_t nk, int d, std::int64_t ld, float* out);
    void (*weightedSumF16)(const float* p, const std::uint16_t* v, std::int64_t nk, int d, std::int64_t ld, float* out);
    IntegerTiling tiling;
    void (*integerTile)(const QuantRows& x, std::int64_t i0, int mr, const PackedPanel& panel, float* out);
};

// KernelsPlain.cpp: plain C++, the reference for the others.
const KernelTable& plainKernels();
#ifdef KAVRIN_WHISPER_X86
// KernelsAvx2.cpp: AVX2, FMA and F16C.
const KernelTable& avx2Kernels();
// KernelsAvx512.cpp: the AVX2 table with AVX-512 BW/VL and VNNI for quantised rows.
const KernelTable& avx512Kernels();
#endif

} // namespace kavrin::whisper
