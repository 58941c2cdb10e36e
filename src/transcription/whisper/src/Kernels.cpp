// The kernels' entry points: the value conversions and layouts every instruction set
// shares, and the table of the instruction set in use.
#include "KernelTable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace kavrin::whisper {

namespace {

KernelSet cpuKernels()
{
#ifdef KAVRIN_WHISPER_X86
    static const KernelSet best = [] {
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") || !__builtin_cpu_supports("f16c"))
            return KernelSet::plain;
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
            && __builtin_cpu_supports("avx512vnni"))
            return KernelSet::avx512;
        return KernelSet::avx2;
    }();
    return best;
#else
    return KernelSet::plain;
#endif
}

const KernelTable& tableOf(KernelSet set)
{
#ifdef KAVRIN_WHISPER_X86
    switch (set) {
    case KernelSet::avx512: return avx512Kernels();
    case KernelSet::avx2: return avx2Kernels();
    case KernelSet::plain: break;
    }
#endif
    (void)set;
    return plainKernels();
}

// The table in use: chosen on first use, again only when tests limit the set.
std::atomic<const KernelTable*>& activeTable()
{
    static std::atomic<const KernelTable*> table{&tableOf(cpuKernels())};
    return table;
}

const KernelTable& kernels() { return *activeTable().load(std::memory_order_relaxed); }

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

KernelSet kernelSet() { return kernels().set; }

void limitKernels(KernelSet most) { activeTable().store(&tableOf(std::min(cpuKernels(), most)), std::memory_order_relaxed); }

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

void dequantizeRow(TensorType type, const std::byte* row, float* out, std::int64_t n)
{
    switch (type) {
    case TensorType::f32: std::memcpy(out, row, std::size_t(n) * 4); return;
    case TensorType::f16: return kernels().dequantizeF16(reinterpret_cast<const std::uint16_t*>(row), out, n);
    case TensorType::q8_0: return kernels().dequantizeQ8(row, out, n);
    case TensorType::q5_0: return kernels().dequantizeQ5(row, out, n);
    }
}

float dotRow(TensorType type, const std::byte* row, const float* x, std::int64_t n)
{
    switch (type) {
    case TensorType::f32: return kernels().dotF32(reinterpret_cast<const float*>(row), x, n);
    case TensorType::f16: return kernels().dotF16(reinterpret_cast<const std::uint16_t*>(row), x, n);
    case TensorType::q8_0: return kernels().dotQ8(row, x, n);
    case TensorType::q5_0: return kernels().dotQ5(row, x, n);
    }
    return 0;
}

void matVec(const std::byte* rows, std::size_t stride, std::int64_t r0, std::int64_t r1, const Activation& a, float* y)
{
    const KernelTable& k = kernels();
    switch (a.rowType) {
    case TensorType::f32: return runRows(k.rowF32, rows, stride, r0, r1, a, y);
    case TensorType::f16: return runRows(k.rowF16, rows, stride, r0, r1, a, y);
    case TensorType::q8_0: return runRows(k.rowQ8, rows, stride, r0, r1, a, y);
    case TensorType::q5_0: return runRows(k.rowQ5, rows, stride, r0, r1, a, y);
    }
}

float dotF32(const float* a, const float* x, std::int64_t n) { return kernels().dotF32(a, x, n); }
void axpyF32(float a, const float* x, float* y, std::int64_t n) { kernels().axpyF32(a, x, y, n); }
double expScaledSum(float* x, std::int64_t n, float scale, float shift)
{
    return kernels().expScaledSum(x, n, scale, shift);
}
void geluRow(float* x, std::int64_t n) { kernels().geluRow(x, n); }
float maxOf(const float* x, std::int64_t n) { return kernels().maxOf(x, n); }
void scaleInPlace(float* x, std::int64_t n, float a) { kernels().scaleInPlace(x, n, a); }
void addInPlace(float* y, const float* x, std::int64_t n) { kernels().addInPlace(y, x, n); }
void floatToHalfRow(const float* x, std::uint16_t* out, std::int64_t n) { kernels().floatToHalfRow(x, out, n); }

void dotColumns(const float* q, const float* kt, int d, std::int64_t nk, float* out)
{
    kernels().dotColumnsF32(q, kt, d, nk, out);
}

void dotColumns(const float* q, const std::uint16_t* kt, int d, std::int64_t nk, float* out)
{
    kernels().dotColumnsF16(q, kt, d, nk, out);
}

void weightedSum(const float* p, const float* v, std::int64_t nk, int d, std::int64_t ld, float* out)
{
    kernels().weightedSumF32(p, v, nk, d, ld, out);
}

void weightedSum(const float* p, const std::uint16_t* v, std::int64_t nk, int d, std::int64_t ld, float* out)
{
    kernels().weightedSumF16(p, v, nk, d, ld, out);
}

} // namespace kavrin::whisper
