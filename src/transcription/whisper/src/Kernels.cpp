// The kernels' entry points: the value conversions and layouts every instruction set
// shares, and the table of the instruction set in use.
#include "KernelTable.h"
#include "ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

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

constexpr std::pair<KernelSet, std::string_view> kSetNames[] = {
    {KernelSet::plain, "plain"}, {KernelSet::avx2, "avx2"}, {KernelSet::avx512, "avx512"}};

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

bool limitInstructionSet(std::string_view name)
{
    for (const auto& [set, label] : kSetNames)
        if (name == label) {
            limitKernels(set);
            return true;
        }
    return false;
}

std::string_view instructionSet()
{
    for (const auto& [set, label] : kSetNames)
        if (set == kernelSet())
            return label;
    return {};
}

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

void shapeQuantRows(QuantRows& rows, std::int64_t n, std::int64_t k, int offset)
{
    rows.n = n;
    rows.k = k;
    rows.offset = offset;
    rows.q.resize(std::size_t(n * k));
    rows.d.resize(std::size_t(n * (k / 32)));
    rows.c.resize(std::size_t(n * (k / 32)));
}

void quantiseRows(const float* x, std::int64_t r0, std::int64_t r1, QuantRows& rows)
{
    const std::int64_t blocks = rows.k / 32;
    for (std::int64_t r = r0; r < r1; ++r) {
        for (std::int64_t b = 0; b < blocks; ++b) {
            const float* xb = x + r * rows.k + b * 32;
            float amax = 0;
            for (int j = 0; j < 32; ++j)
                amax = std::max(amax, std::abs(xb[j]));
            const float d = amax / 127.0f;
            const float inv = d > 0 ? 1.0f / d : 0.0f;
            std::int8_t* qb = rows.q.data() + r * rows.k + b * 32;
            std::int32_t sum = 0;
            // Rounded to nearest even as prepareActivation does.
            for (int j = 0; j < 32; ++j) {
                qb[j] = static_cast<std::int8_t>((xb[j] * inv + 12582912.0f) - 12582912.0f);
                sum += qb[j];
            }
            rows.d[std::size_t(r * blocks + b)] = d;
            rows.c[std::size_t(r * blocks + b)] = -rows.offset * sum;
        }
    }
}

void packPanel(TensorType type, const std::byte* rows, std::size_t stride, std::int64_t cols, std::int64_t k, int offset,
               int strips, std::uint8_t* q, float* d)
{
    const std::int64_t blocks = k / 32;
    const std::int64_t width = std::int64_t(strips) * kStrip;
    std::int8_t values[32];
    for (std::int64_t col = 0; col < width; ++col) {
        const std::int64_t strip = col / kStrip, lane = col % kStrip;
        for (std::int64_t b = 0; b < blocks; ++b) {
            float scale = 0;
            if (col < cols) {
                const std::byte* row = rows + std::size_t(col) * stride;
                std::uint16_t half;
                if (type == TensorType::q8_0) {
                    const std::byte* p = row + std::size_t(b) * sizeof(BlockQ8);
                    std::memcpy(&half, p, 2);
                    std::memcpy(values, p + 2, 32);
                } else {
                    const Q5Parts p = q5Parts(row, b, blocks);
                    std::memcpy(&half, p.d, 2);
                    std::uint32_t qh;
                    std::memcpy(&qh, p.qh, 4);
                    for (int j = 0; j < 16; ++j) {
                        const auto qs = std::to_integer<int>(p.qs[j]);
                        values[j] = static_cast<std::int8_t>(((qs & 0x0F) | (((qh >> j) << 4) & 0x10)) - 16);
                        values[j + 16] = static_cast<std::int8_t>(((qs >> 4) | ((qh >> (j + 12)) & 0x10)) - 16);
                    }
                }
                scale = halfToFloat(half);
            } else {
                std::memset(values, 0, sizeof values);
            }
            d[std::size_t((b * strips + strip) * kStrip + lane)] = scale;
            for (int g = 0; g < 8; ++g) {
                std::uint8_t* to = q + std::size_t((((b * 8 + g) * strips + strip) * kStrip + lane) * 4);
                for (int e = 0; e < 4; ++e)
                    to[e] = static_cast<std::uint8_t>(values[g * 4 + e] + offset);
            }
        }
    }
}

IntegerTiling integerTiling() { return kernels().tiling; }

void integerTile(const QuantRows& x, std::int64_t i0, int mr, const PackedPanel& panel, float* out)
{
    kernels().integerTile(x, i0, mr, panel, out);
}

void integerProduct(ThreadPool& pool, TensorType type, const std::byte* rows, std::size_t stride, std::int64_t out,
                    const float* x, std::int64_t n, std::int64_t k, float* y, QuantRows& xq)
{
    // The table once for the whole product: packing and tiles must agree.
    const KernelTable& table = kernels();
    const IntegerTiling tiling = table.tiling;
    shapeQuantRows(xq, n, k, type == TensorType::q5_0 ? 16 : tiling.q8Offset);
    pool.parallelFor(n, 32, [&](std::int64_t r0, std::int64_t r1) { quantiseRows(x, r0, r1, xq); });
    const int width = tiling.strips * kStrip;
    const std::int64_t panels = (out + width - 1) / width;
    pool.parallelFor(panels, 1, [&](std::int64_t p0, std::int64_t p1) {
        // Per thread and kept: a panel of the largest products is a few hundred kilobytes.
        thread_local std::vector<std::uint8_t> q;
        thread_local std::vector<float> d, tile;
        q.resize(panelBytes(tiling.strips, k));
        d.resize(std::size_t(width) * std::size_t(k / 32));
        tile.resize(std::size_t(tiling.rows) * std::size_t(width));
        for (std::int64_t p = p0; p < p1; ++p) {
            const std::int64_t c0 = p * width;
            const std::int64_t cols = std::min<std::int64_t>(width, out - c0);
            const int strips = int((cols + kStrip - 1) / kStrip);
            packPanel(type, rows + std::size_t(c0) * stride, stride, cols, k, xq.offset, strips, q.data(), d.data());
            const PackedPanel panel{q.data(), d.data(), strips, k / 32, xq.offset == 0};
            const std::size_t tileWidth = std::size_t(strips) * kStrip;
            for (std::int64_t i0 = 0; i0 < n; i0 += tiling.rows) {
                const int mr = int(std::min<std::int64_t>(tiling.rows, n - i0));
                table.integerTile(xq, i0, mr, panel, tile.data());
                for (int r = 0; r < mr; ++r)
                    std::memcpy(y + (i0 + r) * out + c0, tile.data() + std::size_t(r) * tileWidth,
                                sizeof(float) * std::size_t(cols));
            }
        }
    });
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
