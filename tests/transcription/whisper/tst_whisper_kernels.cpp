// The numeric kernels of the recognizer: every vector kernel against the plain one and a
// double-precision reference, on sizes that leave tails, and the thread pool's chunking.
#include "Kernels.h"
#include "ThreadPool.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <tuple>

using namespace kavrin::whisper;

namespace {

// Random stored rows of any type: whole random blocks for the quantised types, so every bit
// pattern of the values and of q5_0's fifth bits occurs.
std::vector<std::byte> randomRows(TensorType type, int rows, int n, std::mt19937& rng)
{
    const std::size_t stride = rowBytes(type, n);
    std::vector<std::byte> out(stride * std::size_t(rows));
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int r = 0; r < rows; ++r) {
        std::byte* row = out.data() + std::size_t(r) * stride;
        if (type == TensorType::f32 || type == TensorType::f16) {
            for (int i = 0; i < n; ++i) {
                const float v = normal(rng);
                if (type == TensorType::f32) {
                    std::memcpy(row + i * 4, &v, 4);
                } else {
                    const std::uint16_t h = floatToHalf(v);
                    std::memcpy(row + i * 2, &h, 2);
                }
            }
            continue;
        }
        const std::size_t block = rowBytes(type, 32);
        for (int b = 0; b < n / 32; ++b) {
            std::byte* p = row + std::size_t(b) * block;
            for (std::size_t i = 2; i < block; ++i)
                p[i] = std::byte(byte(rng));
            if (type == TensorType::q8_0)
                for (std::size_t i = 2; i < block; ++i)
                    if (p[i] == std::byte(0x80)) // -128 is not a value quantisation produces
                        p[i] = std::byte(0x81);
            const std::uint16_t d = floatToHalf(0.01f + std::abs(normal(rng)) * 0.05f);
            std::memcpy(p, &d, 2);
        }
    }
    return out;
}

// The values of one stored row (the file's layout), decoded here independently of the
// engine: f16 scale, then for q8_0 32 signed bytes, for q5_0 32 fifth bits (bit i for value
// i) and 16 bytes whose low nibbles are values 0..15 and high nibbles 16..31, less 16.
std::vector<float> decodeStored(TensorType type, const std::byte* row, int n)
{
    std::vector<float> out(static_cast<std::size_t>(n));
    const std::size_t block = rowBytes(type, 32);
    for (int b = 0; b < n / 32; ++b) {
        const std::byte* p = row + std::size_t(b) * block;
        std::uint16_t h;
        std::memcpy(&h, p, 2);
        const float d = halfToFloat(h);
        for (int j = 0; j < 32; ++j) {
            int q;
            if (type == TensorType::q8_0) {
                q = static_cast<std::int8_t>(p[2 + j]);
            } else {
                std::uint32_t qh;
                std::memcpy(&qh, p + 2, 4);
                const int nibble = j < 16 ? int(p[6 + j]) & 0x0F : int(p[6 + j - 16]) >> 4;
                q = (nibble | int((qh >> j) & 1) << 4) - 16;
            }
            out[std::size_t(b * 32 + j)] = d * float(q);
        }
    }
    return out;
}

std::vector<float> randomVector(std::size_t n, std::mt19937& rng, float spread = 1.0f)
{
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> v(n);
    for (auto& x : v)
        x = normal(rng);
    return v;
}

const char* setName(KernelSet set)
{
    switch (set) {
    case KernelSet::plain: return "plain";
    case KernelSet::avx2: return "AVX2";
    case KernelSet::avx512: return "AVX-512";
    }
    return "?";
}

// Runs f with the plain kernels, then with each vector set the processor has.
template<class F>
void eachKernelSet(F&& f)
{
    for (const auto set : {KernelSet::plain, KernelSet::avx2, KernelSet::avx512}) {
        limitKernels(set);
        if (kernelSet() == set)
            f(set);
    }
    limitKernels(KernelSet::avx512);
}

} // namespace

class TestWhisperKernels : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { limitKernels(KernelSet::avx512); }
    void matVec_data();
    void matVec();
    void integerProducts_data();
    void integerProducts();
    void attention_data();
    void attention();
    void rowHelpers_data();
    void rowHelpers();
    void poolVisitsEveryIndexOnce_data();
    void poolVisitsEveryIndexOnce();
    void poolRethrowsAfterEveryChunk();
    void poolRunsStagesInOrder_data();
    void poolRunsStagesInOrder();
    void poolSkipsStagesAfterAnError();
};

void TestWhisperKernels::matVec_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("rows");
    for (const int n : {1, 7, 31, 33, 100, 515})
        for (const auto type : {TensorType::f32, TensorType::f16})
            QTest::addRow("%s n=%d", type == TensorType::f32 ? "f32" : "f16", n) << int(type) << n << 5;
    // Lengths with and without blocks past the last group of four, and an odd group count.
    for (const int n : {32, 96, 384, 544, 1280})
        for (const auto type : {TensorType::q8_0, TensorType::q5_0})
            QTest::addRow("%s n=%d", type == TensorType::q8_0 ? "q8_0" : "q5_0", n) << int(type) << n << 7;
}

// Every row against the double-precision product of the expanded row and the activation.
// f32/f16 rows see the floats, so only summation order differs; quantised rows see the
// activation rounded to 8-bit blocks, each value off by at most half a step of its block.
void TestWhisperKernels::matVec()
{
    QFETCH(int, type);
    QFETCH(int, n);
    QFETCH(int, rows);
    const auto t = TensorType(type);
    std::mt19937 rng(std::uint32_t(n * 31 + type));
    auto stored = randomRows(t, rows, n, rng);
    const auto x = randomVector(std::size_t(n), rng, 3.0f);
    const std::size_t stride = rowBytes(t, n);
    const bool quantised = t == TensorType::q8_0 || t == TensorType::q5_0;
    // The values as the file stores them; q5_0 rows are then regrouped as a model load does.
    std::vector<float> fileValues;
    if (quantised)
        for (int r = 0; r < rows; ++r) {
            const auto row = decodeStored(t, stored.data() + std::size_t(r) * stride, n);
            fileValues.insert(fileValues.end(), row.begin(), row.end());
        }
    if (t == TensorType::q5_0)
        regroupQ5Rows(stored.data(), stored.data(), rows, n);

    std::vector<float> plain, plainExpanded;
    eachKernelSet([&](KernelSet set) {
        // Expanding the rows to f32 is exact on every set: one product per value.
        std::vector<float> all(std::size_t(rows) * n);
        for (int r = 0; r < rows; ++r)
            dequantizeRow(t, stored.data() + std::size_t(r) * stride, all.data() + std::size_t(r) * n, n);
        if (quantised)
            QVERIFY2(all == fileValues, qPrintable(QString("%1 kernels expand rows unlike the file").arg(setName(set))));
        if (set == KernelSet::plain)
            plainExpanded = all;
        else
            QVERIFY2(all == plainExpanded, qPrintable(QString("%1 kernels expand rows differently").arg(setName(set))));

        Activation a;
        prepareActivation(t, x.data(), n, a);
        // Rows 1.. only, so a kernel writing outside [r0, r1) shows.
        std::vector<float> y(static_cast<std::size_t>(rows), -7.0f);
        ::kavrin::whisper::matVec(stored.data(), stride, 1, rows, a, y.data());
        QCOMPARE(y[0], -7.0f);
        std::vector<float> expanded(static_cast<std::size_t>(n));
        for (int r = 1; r < rows; ++r) {
            dequantizeRow(t, stored.data() + std::size_t(r) * stride, expanded.data(), n);
            double exact = 0, magnitude = 0, rounding = 0;
            for (int i = 0; i < n; ++i) {
                exact += double(expanded[std::size_t(i)]) * x[std::size_t(i)];
                magnitude += std::abs(double(expanded[std::size_t(i)]) * x[std::size_t(i)]);
                if (quantised)
                    rounding += std::abs(double(expanded[std::size_t(i)])) * a.scale[std::size_t(i / 32)] * 0.5;
            }
            const double tolerance = rounding * 1.001 + magnitude * 1e-5 + 1e-6;
            QVERIFY2(std::abs(y[std::size_t(r)] - exact) <= tolerance,
                     qPrintable(QString("%1 kernels, row %2: %3, expected %4 within %5")
                                    .arg(setName(set))
                                    .arg(r)
                                    .arg(y[std::size_t(r)])
                                    .arg(exact)
                                    .arg(tolerance)));
        }
        if (set == KernelSet::plain) {
            plain = y;
            return;
        }
        // The same integers on both paths for quantised rows: only float rounding differs.
        for (int r = 1; r < rows; ++r)
            QVERIFY(std::abs(y[std::size_t(r)] - plain[std::size_t(r)]) <= 1e-4f * (1.0f + std::abs(plain[std::size_t(r)])));
    });
}

void TestWhisperKernels::integerProducts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("n");   // activation rows
    QTest::addColumn<int>("out"); // weight rows (output columns)
    QTest::addColumn<int>("k");   // values per row
    for (const auto type : {TensorType::q8_0, TensorType::q5_0}) {
        const char* name = type == TensorType::q8_0 ? "q8_0" : "q5_0";
        // Row counts around every tile height, columns short of a strip, one strip, past a
        // panel; lengths with one block, whole groups of four and a tail.
        for (const auto& [n, out, k] :
             {std::tuple{1, 5, 32}, {7, 16, 128}, {13, 40, 544}, {6, 33, 160}, {25, 70, 96}, {12, 64, 1280}})
            QTest::addRow("%s %dx%dx%d", name, n, out, k) << int(type) << n << out << k;
    }
}

// Many activation rows against stored rows in integer arithmetic, on every kernel set: the
// activation rows rounded to 8-bit blocks (each value within half a step of its block), the
// product equal to the double-precision sum over the rounded activation and the stored
// weights, and the sets agreeing with the plain one up to float rounding. Nothing is written
// past the output.
void TestWhisperKernels::integerProducts()
{
    QFETCH(int, type);
    QFETCH(int, n);
    QFETCH(int, out);
    QFETCH(int, k);
    const auto t = TensorType(type);
    std::mt19937 rng(std::uint32_t(n * 131 + out * 7 + k + type));
    auto stored = randomRows(t, out, k, rng);
    const std::size_t stride = rowBytes(t, k);
    std::vector<float> weights;
    for (int r = 0; r < out; ++r) {
        const auto row = decodeStored(t, stored.data() + std::size_t(r) * stride, k);
        weights.insert(weights.end(), row.begin(), row.end());
    }
    if (t == TensorType::q5_0)
        regroupQ5Rows(stored.data(), stored.data(), out, k);
    auto x = randomVector(std::size_t(n) * k, rng, 3.0f);
    std::fill(x.begin(), x.begin() + std::min(k, 32), 0.0f); // a block of zeros: scale 0
    ThreadPool pool(2);

    bool vectorSetsRan = false;
    std::vector<float> plain;
    std::vector<double> magnitudes(std::size_t(n) * out);
    for (const auto set : {KernelSet::plain, KernelSet::avx2, KernelSet::avx512}) {
        limitKernels(set);
        if (kernelSet() != set) {
            qInfo("%s kernels: not on this processor, skipped", setName(set));
            continue;
        }
        vectorSetsRan = vectorSetsRan || set != KernelSet::plain;
        QuantRows xq;
        std::vector<float> y(std::size_t(n) * out + 1, -7.0f);
        integerProduct(pool, t, stored.data(), stride, out, x.data(), n, k, y.data(), xq);
        QCOMPARE(y.back(), -7.0f);
        QCOMPARE(xq.n, std::int64_t(n));
        for (int i = 0; i < n; ++i) {
            for (int b = 0; b < k / 32; ++b) {
                const float d = xq.d[std::size_t(i * (k / 32) + b)];
                std::int32_t sum = 0;
                for (int j = 0; j < 32; ++j) {
                    const int q = xq.row(i)[b * 32 + j];
                    sum += q;
                    QVERIFY(q >= -127 && q <= 127);
                    QVERIFY(std::abs(x[std::size_t(i) * k + b * 32 + j] - d * q) <= d * 0.5001f + 1e-30f);
                }
                QCOMPARE(xq.c[std::size_t(i * (k / 32) + b)], -xq.offset * sum);
            }
            for (int c = 0; c < out; ++c) {
                double exact = 0, magnitude = 0;
                for (int v = 0; v < k; ++v) {
                    const double a = double(xq.d[std::size_t(i * (k / 32) + v / 32)]) * xq.row(i)[v];
                    exact += a * weights[std::size_t(c) * k + v];
                    magnitude += std::abs(a * weights[std::size_t(c) * k + v]);
                }
                magnitudes[std::size_t(i) * out + c] = magnitude;
                const float got = y[std::size_t(i) * out + c];
                QVERIFY2(
                    std::abs(got - exact) <= magnitude * 1e-5 + 1e-6,
                    qPrintable(
                        QString("%1 kernels, row %2 column %3: %4, expected %5").arg(setName(set)).arg(i).arg(c).arg(got).arg(exact)));
            }
        }
        if (set == KernelSet::plain)
            plain = y;
        else // the same integers: only the float sums of the blocks differ
            for (std::size_t i = 0; i + 1 < y.size(); ++i)
                QVERIFY2(std::abs(y[i] - plain[i]) <= magnitudes[i] * 1e-5 + 1e-6,
                         qPrintable(
                             QString("%1 kernels, output %2: %3, plain %4").arg(setName(set)).arg(i).arg(y[i]).arg(plain[i])));
    }
    limitKernels(KernelSet::avx512);
    if (!vectorSetsRan)
        qInfo("only the plain kernels ran: the processor has no AVX2");
}

void TestWhisperKernels::attention_data()
{
    QTest::addColumn<bool>("half");
    QTest::addColumn<int>("nk");
    QTest::addColumn<int>("d");
    for (const bool half : {false, true})
        for (const auto& [nk, d] : {std::pair{1, 1}, {5, 8}, {31, 13}, {32, 16}, {33, 64}, {100, 72}, {1500, 64}, {77, 128}})
            QTest::addRow("%s nk=%d d=%d", half ? "f16" : "f32", nk, d) << half << nk << d;
}

// Scores of one query against keys in tiles, and the weighted sum of value rows with a
// leading dimension wider than the head, against double-precision sums.
void TestWhisperKernels::attention()
{
    QFETCH(bool, half);
    QFETCH(int, nk);
    QFETCH(int, d);
    std::mt19937 rng(std::uint32_t(nk * 7 + d));
    const auto q = randomVector(std::size_t(d), rng);
    const auto keys = randomVector(std::size_t(nk) * d, rng); // [nk][d]
    const int ld = d + 5;
    const auto values = randomVector(std::size_t(nk) * ld, rng);
    auto p = randomVector(std::size_t(nk), rng);
    for (auto& v : p)
        v = std::abs(v);

    // Stored values as the kernels will read them (f16 rounding included in the reference).
    const auto stored = [&](float v) { return half ? halfToFloat(floatToHalf(v)) : v; };
    const std::int64_t padded = paddedKeys(nk);
    QCOMPARE(padded % kKeyTile, 0);
    QVERIFY(padded >= nk && padded < nk + kKeyTile);
    std::vector<float> tiles32(std::size_t(padded) * d, 0.0f);
    std::vector<std::uint16_t> tiles16(tiles32.size(), 0);
    for (int j = 0; j < nk; ++j)
        for (int i = 0; i < d; ++i) {
            const std::size_t at = std::size_t(j / kKeyTile) * kKeyTile * d + std::size_t(i) * kKeyTile + j % kKeyTile;
            tiles32[at] = keys[std::size_t(j) * d + i];
            tiles16[at] = floatToHalf(keys[std::size_t(j) * d + i]);
        }
    std::vector<std::uint16_t> values16(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        values16[i] = floatToHalf(values[i]);

    eachKernelSet([&](KernelSet set) {
        std::vector<float> scores(std::size_t(padded), -7.0f);
        if (half)
            dotColumns(q.data(), tiles16.data(), d, nk, scores.data());
        else
            dotColumns(q.data(), tiles32.data(), d, nk, scores.data());
        for (int j = 0; j < nk; ++j) {
            double exact = 0, magnitude = 0;
            for (int i = 0; i < d; ++i) {
                exact += double(q[std::size_t(i)]) * stored(keys[std::size_t(j) * d + i]);
                magnitude += std::abs(double(q[std::size_t(i)]) * keys[std::size_t(j) * d + i]);
            }
            QVERIFY2(std::abs(scores[std::size_t(j)] - exact) <= magnitude * 1e-5 + 1e-6,
                     qPrintable(QString("%1 kernels, key %2").arg(setName(set)).arg(j)));
        }
        for (std::int64_t j = nk; j < padded; ++j)
            QCOMPARE(scores[std::size_t(j)], 0.0f); // zero padding

        std::vector<float> out(std::size_t(d) + 1, -7.0f);
        if (half)
            weightedSum(p.data(), values16.data(), nk, d, ld, out.data());
        else
            weightedSum(p.data(), values.data(), nk, d, ld, out.data());
        QCOMPARE(out[std::size_t(d)], -7.0f);
        for (int i = 0; i < d; ++i) {
            double exact = 0, magnitude = 0;
            for (int j = 0; j < nk; ++j) {
                exact += double(p[std::size_t(j)]) * stored(values[std::size_t(j) * ld + i]);
                magnitude += std::abs(double(p[std::size_t(j)]) * values[std::size_t(j) * ld + i]);
            }
            QVERIFY2(std::abs(out[std::size_t(i)] - exact) <= magnitude * 1e-5 + 1e-6,
                     qPrintable(QString("%1 kernels, component %2").arg(setName(set)).arg(i)));
        }
    });
}

void TestWhisperKernels::rowHelpers_data()
{
    QTest::addColumn<int>("n");
    for (const int n : {1, 7, 8, 15, 16, 17, 33, 1500})
        QTest::addRow("n=%d", n) << n;
}

// Maximum, scaling, adding and f16 conversion on every kernel set. The f16 values include
// ties, subnormals, values that round up to the next binade and overflow to infinity; every
// set must round exactly as floatToHalf does.
void TestWhisperKernels::rowHelpers()
{
    QFETCH(int, n);
    std::mt19937 rng{std::uint32_t(n)};
    auto x = randomVector(std::size_t(n), rng, 100.0f);
    const float special[] = {0.0f,     -0.0f,   1.0f + 1.0f / 2048.0f, 1.0f + 3.0f / 2048.0f, 6.0e-8f, -3.0e-5f, 65519.0f,
                             65520.0f, -1.0e6f, 2.9802322e-8f,         5.9604645e-8f * 1.5f};
    for (std::size_t i = 0; i < x.size() && i < std::size(special); ++i)
        x[i] = special[i];
    const auto y0 = randomVector(std::size_t(n), rng);
    const float largest = *std::max_element(x.begin(), x.end());
    eachKernelSet([&](KernelSet set) {
        const QString name = setName(set);
        QCOMPARE(maxOf(x.data(), n), largest);
        auto scaled = x;
        scaleInPlace(scaled.data(), n, 0.37f);
        auto sum = y0;
        addInPlace(sum.data(), x.data(), n);
        std::vector<std::uint16_t> halves(std::size_t(n) + 1, 0xBEEF);
        floatToHalfRow(x.data(), halves.data(), n);
        QCOMPARE(halves[std::size_t(n)], std::uint16_t(0xBEEF));
        for (int i = 0; i < n; ++i) {
            QCOMPARE(scaled[std::size_t(i)], x[std::size_t(i)] * 0.37f);
            QCOMPARE(sum[std::size_t(i)], y0[std::size_t(i)] + x[std::size_t(i)]);
            QVERIFY2(halves[std::size_t(i)] == floatToHalf(x[std::size_t(i)]),
                     qPrintable(QString("%1 kernels: f16 of %2 is %3, expected %4")
                                    .arg(name)
                                    .arg(double(x[std::size_t(i)]))
                                    .arg(halves[std::size_t(i)], 4, 16)
                                    .arg(floatToHalf(x[std::size_t(i)]), 4, 16)));
        }
    });
}

void TestWhisperKernels::poolVisitsEveryIndexOnce_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("grain");
    QTest::newRow("one thread") << 1 << 1000 << 1;
    QTest::newRow("fewer items than threads") << 4 << 3 << 1;
    QTest::newRow("grain larger than the job") << 3 << 10 << 64;
    QTest::newRow("uneven chunks") << 3 << 1001 << 7;
    QTest::newRow("many small chunks") << 2 << 100000 << 1;
}

// Many jobs back to back: a worker that wakes late must never run a chunk of a job that
// has already ended, nor skip or repeat one of the current job.
void TestWhisperKernels::poolVisitsEveryIndexOnce()
{
    QFETCH(int, threads);
    QFETCH(int, n);
    QFETCH(int, grain);
    ThreadPool pool(threads);
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(n));
    for (int job = 1; job <= 200; ++job) {
        pool.parallelFor(n, grain, [&](std::int64_t begin, std::int64_t end) {
            QVERIFY(begin < end);
            for (std::int64_t i = begin; i < end; ++i)
                visits[std::size_t(i)].fetch_add(1);
        });
        for (int i = 0; i < n; ++i)
            if (visits[std::size_t(i)].load() != job)
                QFAIL(qPrintable(
                    QString("job %1: index %2 visited %3 times in all").arg(job).arg(i).arg(visits[std::size_t(i)].load())));
    }
}

void TestWhisperKernels::poolRethrowsAfterEveryChunk()
{
    ThreadPool pool(3);
    std::atomic<int> done{0}, failed{0};
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, pool.parallelFor(64, 1, [&](std::int64_t begin, std::int64_t end) {
        if (begin == 0) {
            failed = int(end - begin);
            throw std::runtime_error("chunk failed");
        }
        done += int(end - begin);
    }));
    QVERIFY(failed > 0);
    QCOMPARE(done.load(), 64 - failed.load()); // all other chunks ran to the end
    // The pool stays usable.
    std::atomic<int> sum{0};
    pool.parallelFor(10, 1, [&](std::int64_t begin, std::int64_t end) { sum += int(end - begin); });
    QCOMPARE(sum.load(), 10);
}

void TestWhisperKernels::poolRunsStagesInOrder_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("two threads") << 2;
    QTest::newRow("three threads") << 3;
}

// Stages of every size back to back, some without a `then`: a stage's chunks start only
// after every index of the previous stage was visited once and its `then` ran, and its own
// `then` runs once, after all of its chunks.
void TestWhisperKernels::poolRunsStagesInOrder()
{
    QFETCH(int, threads);
    ThreadPool pool(threads);
    constexpr int kStages = 60;
    const std::int64_t sizes[] = {1000, 0, 1, 7, 64, 5000};
    std::vector<std::vector<std::atomic<int>>> visits(kStages);
    std::vector<std::atomic<int>> thens(kStages);
    std::atomic<int> faults{0};
    const auto hasThen = [](int s) { return s % 5 != 3; };
    // Everything stage s may rely on: the previous stage complete, its own `then` not yet run.
    const auto check = [&](int s) {
        if (thens[std::size_t(s)].load() != 0)
            ++faults;
        if (s == 0)
            return;
        for (const auto& v : visits[std::size_t(s - 1)])
            if (v.load() != 1)
                ++faults;
        if (thens[std::size_t(s - 1)].load() != (hasThen(s - 1) ? 1 : 0))
            ++faults;
    };
    std::vector<ThreadPool::Stage> stages;
    for (int s = 0; s < kStages; ++s) {
        const std::int64_t n = sizes[s % 6];
        visits[std::size_t(s)] = std::vector<std::atomic<int>>(static_cast<std::size_t>(n));
        ThreadPool::Stage stage{n,
                                s % 4 + 1,
                                [&, s](std::int64_t begin, std::int64_t end) {
                                    check(s);
                                    for (std::int64_t i = begin; i < end; ++i)
                                        visits[std::size_t(s)][std::size_t(i)].fetch_add(1);
                                },
                                {}};
        if (hasThen(s))
            stage.then = [&, s] {
                check(s);
                for (const auto& v : visits[std::size_t(s)])
                    if (v.load() != 1)
                        ++faults;
                thens[std::size_t(s)].fetch_add(1);
            };
        stages.push_back(std::move(stage));
    }
    for (int round = 0; round < 20; ++round) {
        for (int s = 0; s < kStages; ++s) {
            thens[std::size_t(s)] = 0;
            for (auto& v : visits[std::size_t(s)])
                v = 0;
        }
        pool.run(stages);
        QCOMPARE(faults.load(), 0);
        for (int s = 0; s < kStages; ++s)
            QCOMPARE(thens[std::size_t(s)].load(), hasThen(s) ? 1 : 0);
    }
}

void TestWhisperKernels::poolSkipsStagesAfterAnError()
{
    ThreadPool pool(2);
    std::atomic<int> done{0}, thens{0}, after{0};
    std::vector<ThreadPool::Stage> stages;
    stages.push_back({64, 1, [&](std::int64_t begin, std::int64_t end) { done += int(end - begin); }, [&] { ++thens; }});
    stages.push_back({64, 1,
                      [&](std::int64_t begin, std::int64_t end) {
                          if (begin == 0)
                              throw std::runtime_error("chunk failed");
                          done += int(end - begin);
                      },
                      [&] { ++thens; }});
    stages.push_back({64, 1, [&](std::int64_t, std::int64_t) { ++after; }, [&] { ++after; }});
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, pool.run(stages));
    QCOMPARE(thens.load(), 1); // the failed stage's `then` does not run
    QCOMPARE(after.load(), 0);
    QVERIFY(done.load() > 64);
    std::atomic<int> sum{0};
    pool.parallelFor(10, 1, [&](std::int64_t begin, std::int64_t end) { sum += int(end - begin); });
    QCOMPARE(sum.load(), 10);
}

QTEST_GUILESS_MAIN(TestWhisperKernels)
#include "tst_whisper_kernels.moc"
