#include "Engine.h"
#include "Kernels.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kavrin::whisper {

namespace {

constexpr float kLayerNormEps = 1e-5f;

void layerNormRow(const float* xr, float* yr, int width, const LayerNormWeights& ln)
{
    const float* w = ln.w->f32();
    const float* b = ln.b->f32();
    double sum = 0;
    for (int i = 0; i < width; ++i)
        sum += xr[i];
    const double mean = sum / width;
    double var = 0;
    for (int i = 0; i < width; ++i) {
        const double d = xr[i] - mean;
        var += d * d;
    }
    const float scale = float(1.0 / std::sqrt(var / width + kLayerNormEps));
    const float fmean = float(mean);
    for (int i = 0; i < width; ++i)
        yr[i] = (xr[i] - fmean) * scale * w[i] + b[i];
}

void layerNorm(ThreadPool& pool, const float* x, float* y, int n, int width, const LayerNormWeights& ln)
{
    pool.parallelFor(n, 16, [&](std::int64_t r0, std::int64_t r1) {
        for (std::int64_t r = r0; r < r1; ++r)
            layerNormRow(x + r * width, y + r * width, width, ln);
    });
}

void geluInPlace(ThreadPool& pool, float* x, std::int64_t n)
{
    pool.parallelFor(n, 1 << 14, [&](std::int64_t a, std::int64_t b) { geluRow(x + a, b - a); });
}

// A query's softmax over the first `visible` scores, in place.
void softmaxInPlace(float* s, int visible, float scale)
{
    // scale > 0, so the largest scaled score is the scaled largest score.
    const float mx = maxOf(s, visible) * scale;
    scaleInPlace(s, visible, float(1.0 / expScaledSum(s, visible, scale, mx)));
}

// Softmax of one row of scores where only the first `visible` of `cols` columns count.
void softmaxRow(float* s, int cols, int visible, float scale)
{
    softmaxInPlace(s, visible, scale);
    std::fill(s + visible, s + cols, 0.0f);
}

// OpenBLAS kept at one thread for a scope in which our pool runs BLAS calls in parallel:
// its own workers would otherwise spin against ours.
class SingleThreadedBlas {
public:
    SingleThreadedBlas() : m_previous(openblas_get_num_threads())
    {
        if (m_previous != 1)
            openblas_set_num_threads(1);
    }
    ~SingleThreadedBlas()
    {
        if (m_previous != 1)
            openblas_set_num_threads(m_previous);
    }
    SingleThreadedBlas(const SingleThreadedBlas&) = delete;
    SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;

private:
    int m_previous;
};

// C[n][out] = A[n][k] . B[out][k]^T with the output columns split across our pool, OpenBLAS
// at one thread in each: its own workers spin (sched_yield) between calls, which on a
// machine with few cores takes time from ours.
void gemmSplit(ThreadPool& pool, int n, int out, int k, const float* a, const float* b, float* c)
{
    SingleThreadedBlas singleThreaded;
    const std::int64_t grain = (out + pool.size() - 1) / pool.size();
    pool.parallelFor(out, std::max<std::int64_t>(grain, 16), [&](std::int64_t c0, std::int64_t c1) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, int(c1 - c0), k, 1.0f, a, k, b + c0 * k, k, 0.0f, c + c0, out);
    });
}

// Head h of the attention of n query rows over a cache of nk keys, with `s` (nk floats) for
// the scores; our own dot and axpy kernels.
template<class Limit>
void attentionHead(const float* q, const float* k, const float* v, int n, int nk, int width, int heads, std::int64_t h,
                   float* s, Limit limit, float* out, float* probs)
{
    const int d = width / heads;
    const float scale = 1.0f / std::sqrt(float(d));
    for (int r = 0; r < n; ++r) {
        const float* qr = q + std::size_t(r) * width + h * d;
        const int visible = limit(r);
        float mx = -std::numeric_limits<float>::infinity();
        for (int j = 0; j < visible; ++j) {
            s[j] = dotF32(qr, k + std::size_t(j) * width + h * d, d);
            mx = std::max(mx, s[j] * scale);
        }
        const float inv = float(1.0 / expScaledSum(s, visible, scale, mx));
        float* o = out + std::size_t(r) * width + h * d;
        std::fill(o, o + d, 0.0f);
        for (int j = 0; j < visible; ++j) {
            s[j] *= inv;
            axpyF32(s[j], v + std::size_t(j) * width + h * d, o, d);
        }
        if (probs) {
            float* p = probs + (std::size_t(h) * n + r) * nk;
            std::copy(s, s + visible, p);
            std::fill(p + visible, p + nk, 0.0f);
        }
    }
}

// Attention of a few query rows (a decoder step) over a cache. A per-head sgemm of one row
// costs more in BLAS dispatch than the product itself, so the heads are split across the
// pool.
template<class Limit>
void attentionFewRows(ThreadPool& pool, const float* q, const float* k, const float* v, int n, int nk, int width, int heads,
                      float* out, std::vector<float>& scores, Limit limit, float* probs)
{
    scores.resize(std::size_t(heads) * nk);
    // A short cache is less work than waking the pool for it.
    const std::int64_t grain = std::int64_t(n) * nk * width < (1 << 16) ? heads : 1;
    pool.parallelFor(heads, grain, [&](std::int64_t h0, std::int64_t h1) {
        for (std::int64_t h = h0; h < h1; ++h)
            attentionHead(q, k, v, n, nk, width, heads, h, scores.data() + h * nk, limit, out, probs);
    });
}

// out[n][width] = softmax(q k^T / sqrt(d)) v per head; q is [n][width], k and v [nk][width].
// `probs` (optional) receives [head][n][nk].
template<class Limit>
void attention(ThreadPool& pool, const float* q, const float* k, const float* v, int n, int nk, int width, int heads,
               float* out, std::vector<float>& scores, Limit limit, float* probs = nullptr)
{
    if (n < 8) {
        attentionFewRows(pool, q, k, v, n, nk, width, heads, out, scores, limit, probs);
        return;
    }
    const int d = width / heads;
    const float scale = 1.0f / std::sqrt(float(d));
    // Each head's queries in blocks of rows, every block one job of the pool: the block's
    // scores (kRows x nk) stay in the cache between the two products and the softmax, and
    // with many jobs a thread held up by the machine's other work does not hold the other
    // one up. (A whole head per thread wrote, read and read again 9 MB of scores per head
    // of a 30 s window.)
    constexpr int kRows = 128;
    const std::int64_t blocks = (n + kRows - 1) / kRows;
    const std::size_t matrix = std::size_t(n) * nk;
    SingleThreadedBlas singleThreaded;
    pool.parallelFor(heads * blocks, 1, [&](std::int64_t c0, std::int64_t c1) {
        thread_local std::vector<float> sc;
        sc.resize(std::size_t(kRows) * nk);
        for (std::int64_t c = c0; c < c1; ++c) {
            const std::int64_t h = c / blocks;
            const int r0 = int(c % blocks) * kRows;
            const int rows = std::min(kRows, n - r0);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, nk, d, 1.0f, q + std::size_t(r0) * width + h * d,
                        width, k + h * d, width, 0.0f, sc.data(), nk);
            for (int r = 0; r < rows; ++r)
                softmaxRow(sc.data() + std::size_t(r) * nk, nk, limit(r0 + r), scale);
            if (probs)
                std::memcpy(probs + std::size_t(h) * matrix + std::size_t(r0) * nk, sc.data(), sizeof(float) * rows * nk);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, d, nk, 1.0f, sc.data(), nk, v + h * d, width, 0.0f,
                        out + std::size_t(r0) * width + h * d, width);
        }
    });
}

// Head h of the cross-attention of n query rows, one at a time against the tiled keys, with
// `sc` (the padded key count of floats) for the scores.
template<class T>
void crossAttentionHead(const float* q, const T* k, const T* v, int n, int nk, int width, int heads, std::int64_t h,
                        float* sc, float* out, float* probs)
{
    const int d = width / heads;
    const float scale = 1.0f / std::sqrt(float(d));
    const std::int64_t padded = paddedKeys(nk);
    for (int r = 0; r < n; ++r) {
        dotColumns(q + std::size_t(r) * width + h * d, k + h * padded * d, d, nk, sc);
        softmaxInPlace(sc, nk, scale);
        weightedSum(sc, v + h * std::size_t(nk) * d, nk, d, d, out + std::size_t(r) * width + h * d);
        if (probs)
            std::copy(sc, sc + nk, probs + (std::size_t(h) * n + r) * nk);
    }
}

template<class T>
void crossAttentionRows(ThreadPool& pool, const float* q, const T* k, const T* v, int n, int nk, int width, int heads,
                        float* out, std::vector<float>& scores, std::vector<float>& expanded, float* probs)
{
    const int d = width / heads;
    const float scale = 1.0f / std::sqrt(float(d));
    const std::int64_t padded = paddedKeys(nk);
    if (n < 8) {
        // Heads split across the pool.
        scores.resize(std::size_t(heads) * padded);
        pool.parallelFor(heads, 1, [&](std::int64_t h0, std::int64_t h1) {
            for (std::int64_t h = h0; h < h1; ++h)
                crossAttentionHead(q, k, v, n, nk, width, heads, h, scores.data() + h * padded, out, probs);
        });
        return;
    }
    // Many queries (a prompt): per head, keys and values expanded to f32 rows, then sgemm.
    const int slots = pool.size();
    const std::size_t matrix = std::size_t(n) * nk;
    const std::size_t rows = std::size_t(nk) * d;
    scores.resize(std::size_t(slots) * matrix);
    expanded.resize(std::size_t(slots) * 2 * rows);
    SingleThreadedBlas singleThreaded;
    pool.parallelFor(slots, 1, [&](std::int64_t s0, std::int64_t s1) {
        for (std::int64_t slot = s0; slot < s1; ++slot) {
            float* sc = scores.data() + std::size_t(slot) * matrix;
            float* kx = expanded.data() + std::size_t(slot) * 2 * rows;
            float* vx = kx + rows;
            for (std::int64_t h = slot; h < heads; h += slots) {
                const T* kh = k + h * padded * d;
                for (int j = 0; j < nk; ++j) {
                    const T* tile = kh + std::size_t(j / kKeyTile) * kKeyTile * d + j % kKeyTile;
                    for (int i = 0; i < d; ++i)
                        kx[std::size_t(j) * d + i] = toFloat(tile[i * kKeyTile]);
                    for (int i = 0; i < d; ++i)
                        vx[std::size_t(j) * d + i] = toFloat(v[(h * std::size_t(nk) + j) * d + i]);
                }
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, nk, d, 1.0f, q + h * d, width, kx, d, 0.0f, sc, nk);
                for (int r = 0; r < n; ++r)
                    softmaxRow(sc + std::size_t(r) * nk, nk, nk, scale);
                if (probs)
                    std::memcpy(probs + std::size_t(h) * matrix, sc, sizeof(float) * matrix);
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, d, nk, 1.0f, sc, nk, vx, d, 0.0f, out + h * d,
                            width);
            }
        }
    });
}

// Keys [nk][width] into per-head tiles (zero past nk), values into per-head rows
// [head][nk][d], so each head reads one contiguous block.
template<class T>
void packCross(ThreadPool& pool, const float* k, const float* v, int nk, int width, int heads, std::vector<T>& kt,
               std::vector<T>& vt)
{
    const int d = width / heads;
    const std::int64_t padded = paddedKeys(nk);
    kt.resize(std::size_t(heads) * padded * d);
    vt.resize(std::size_t(nk) * width);
    const auto store = [](const float* from, T* to, std::int64_t n) {
        if constexpr (std::is_same_v<T, float>)
            std::copy(from, from + n, to);
        else
            floatToHalfRow(from, to, n);
    };
    pool.parallelFor(heads, 1, [&](std::int64_t h0, std::int64_t h1) {
        std::vector<float> tile(std::size_t(kKeyTile) * d);
        for (std::int64_t h = h0; h < h1; ++h) {
            for (std::int64_t t = 0; t < padded / kKeyTile; ++t) {
                // Transposed in f32 first, then stored in one pass; keys past nk are zero.
                for (int c = 0; c < kKeyTile; ++c) {
                    const std::int64_t j = t * kKeyTile + c;
                    const float* kj = k + std::size_t(j) * width + h * d;
                    for (int i = 0; i < d; ++i)
                        tile[std::size_t(i) * kKeyTile + c] = j < nk ? kj[i] : 0.0f;
                }
                store(tile.data(), kt.data() + (h * padded + t * kKeyTile) * d, std::int64_t(tile.size()));
            }
            for (int j = 0; j < nk; ++j)
                store(v + std::size_t(j) * width + h * d, vt.data() + (h * std::size_t(nk) + j) * d, d);
        }
    });
}

} // namespace

Transcriber::State::State(const Model::Impl& model, int threads) : m(model), pool(threads)
{
    const auto& hp = m.hp;
    cross.resize(std::size_t(hp.nTextLayer));
    crossHalf = m.weightType != TensorType::f32;
    selfK.assign(std::size_t(hp.nTextLayer), std::vector<float>(std::size_t(hp.nTextCtx) * hp.nTextState));
    selfV.assign(std::size_t(hp.nTextLayer), std::vector<float>(std::size_t(hp.nTextCtx) * hp.nTextState));
    for (const auto& layer : m.decoder)
        for (const Tensor* w : {layer.attn.qW, layer.attn.kW, layer.attn.vW, layer.attn.oW, layer.cross.qW, layer.cross.oW,
                                layer.mlp0W, layer.mlp2W})
            oneWeightType = oneWeightType && w->type == m.decoder.front().attn.qW->type;
}

void Transcriber::State::prepareRows(TensorType rowType, const float* x, int n, int in)
{
    if (activations.size() < std::size_t(n))
        activations.resize(std::size_t(n));
    for (int i = 0; i < n; ++i)
        prepareActivation(rowType, x + std::size_t(i) * in, in, activations[std::size_t(i)]);
}

void Transcriber::State::linear(const Tensor& w, const Tensor* b, const float* x, int n, float* y)
{
    const int in = int(w.ne[0]);
    const int out = int(w.ne[1]);
    const bool quantised = w.type == TensorType::q8_0 || w.type == TensorType::q5_0;
    if (w.type == TensorType::f32 && n > 1) {
        gemmSplit(pool, n, out, in, x, w.f32(), y);
    } else if (n >= 8 && quantised && integerProducts) {
        integerProduct(pool, w.type, w.data.get(), w.rowBytes(), out, x, n, in, y, quantRows);
    } else if (n >= 8) {
        // Batched product: expand the stored rows once, then one large sgemm.
        scratchWeights.resize(std::size_t(in) * out);
        float* dst = scratchWeights.data();
        pool.parallelFor(out, 64, [&](std::int64_t r0, std::int64_t r1) {
            for (std::int64_t r = r0; r < r1; ++r)
                dequantizeRow(w.type, w.row(r), dst + r * in, in);
        });
        gemmSplit(pool, n, out, in, x, dst, y);
    } else {
        // A few rows of activations: each prepared once, then the weights streamed in
        // chunks of rows that stay in the cache while every activation row passes.
        prepareRows(w.type, x, n, in);
        pool.parallelFor(out, 16, [&](std::int64_t r0, std::int64_t r1) {
            for (int i = 0; i < n; ++i)
                matVec(w.data.get(), w.rowBytes(), r0, r1, activations[std::size_t(i)], y + std::size_t(i) * out);
        });
    }
    if (b) {
        const float* bias = b->f32();
        for (int i = 0; i < n; ++i)
            addInPlace(y + std::size_t(i) * out, bias, out);
    }
}

void Transcriber::State::linearShared(std::initializer_list<Product> products, const float* x, int n)
{
    const Tensor& first = *products.begin()->w;
    const bool together = n < 8 && std::all_of(products.begin(), products.end(), [&](const Product& p) {
                              return p.w->type == first.type && p.w->ne[0] == first.ne[0]
                                     && (first.type != TensorType::f32 || n == 1);
                          });
    if (!together) {
        for (const Product& p : products)
            linear(*p.w, p.b, x, n, p.y);
        return;
    }
    const int in = int(first.ne[0]);
    prepareRows(first.type, x, n, in);
    std::int64_t total = 0;
    for (const Product& p : products)
        total += p.w->ne[1];
    // One row space over all products; a chunk may span two of them.
    pool.parallelFor(total, 16, [&](std::int64_t r0, std::int64_t r1) {
        std::int64_t base = 0;
        for (const Product& p : products) {
            const std::int64_t out = p.w->ne[1];
            const std::int64_t a = std::max(r0, base) - base, z = std::min(r1, base + out) - base;
            for (int i = 0; a < z && i < n; ++i)
                matVec(p.w->data.get(), p.w->rowBytes(), a, z, activations[std::size_t(i)], p.y + std::size_t(i) * out);
            base += out;
        }
    });
    for (const Product& p : products)
        if (p.b)
            for (int i = 0; i < n; ++i)
                addInPlace(p.y + std::size_t(i) * p.w->ne[1], p.b->f32(), p.w->ne[1]);
}

std::vector<float> Transcriber::State::encode(const float* mel)
{
    const auto& hp = m.hp;
    const int nMels = hp.nMels;
    const int s = hp.nAudioState;
    const int nFrames = 2 * hp.nAudioCtx; // conv1 runs on all mel columns of the window
    const int nCtx = hp.nAudioCtx;

    auto& b = enc;
    std::vector<float>& cols = b.cols;
    std::vector<float>& x = b.x;
    std::vector<float>& h = b.h;
    std::vector<float>& q = b.q;
    std::vector<float>& att = b.att;
    std::vector<float>& mlp = b.mlp;
    std::vector<float>& scores = b.scores;

    // conv1 (kernel 3, padding 1) as one product: columns [t][i*3+k] = mel[i][t+k-1].
    cols.resize(std::size_t(nFrames) * nMels * 3);
    pool.parallelFor(nFrames, 64, [&](std::int64_t t0, std::int64_t t1) {
        for (std::int64_t t = t0; t < t1; ++t) {
            float* c = cols.data() + t * nMels * 3;
            for (int i = 0; i < nMels; ++i)
                for (int k = 0; k < 3; ++k) {
                    const std::int64_t src = t + k - 1;
                    c[i * 3 + k] = (src >= 0 && src < nFrames) ? mel[std::size_t(i) * kWindowFrames + src] : 0.0f;
                }
        }
    });
    // conv1's output lives in the MLP buffer, which is free until the first block.
    mlp.resize(std::size_t(nCtx) * 4 * s);
    float* h1 = mlp.data();
    gemmSplit(pool, nFrames, s, nMels * 3, cols.data(), m.conv1W->f32(), h1);
    for (int t = 0; t < nFrames; ++t)
        addInPlace(h1 + std::size_t(t) * s, m.conv1B->f32(), s);
    geluInPlace(pool, h1, std::int64_t(nFrames) * s);

    // conv2 (kernel 3, stride 2, padding 1): columns [t][i*3+k] = h1[2t+k-1][i].
    cols.resize(std::size_t(nCtx) * s * 3);
    pool.parallelFor(nCtx, 32, [&](std::int64_t t0, std::int64_t t1) {
        for (std::int64_t t = t0; t < t1; ++t) {
            float* c = cols.data() + t * s * 3;
            for (int k = 0; k < 3; ++k) {
                const std::int64_t src = 2 * t + k - 1;
                if (src < 0 || src >= nFrames) {
                    for (int i = 0; i < s; ++i)
                        c[i * 3 + k] = 0.0f;
                    continue;
                }
                const float* hrow = h1 + src * s;
                for (int i = 0; i < s; ++i)
                    c[i * 3 + k] = hrow[i];
            }
        }
    });
    x.resize(std::size_t(nCtx) * s);
    gemmSplit(pool, nCtx, s, s * 3, cols.data(), m.conv2W->f32(), x.data());
    for (int t = 0; t < nCtx; ++t)
        addInPlace(x.data() + std::size_t(t) * s, m.conv2B->f32(), s);
    geluInPlace(pool, x.data(), std::int64_t(x.size()));
    addInPlace(x.data(), m.encPos->f32(), std::int64_t(nCtx) * s);

    // Transformer blocks.
    std::vector<float>& k = b.k;
    std::vector<float>& v = b.v;
    for (auto* buffer : {&h, &q, &k, &v, &att})
        buffer->resize(x.size());
    for (const auto& layer : m.encoder) {
        layerNorm(pool, x.data(), h.data(), nCtx, s, layer.attnLn);
        linear(*layer.attn.qW, layer.attn.qB, h.data(), nCtx, q.data());
        linear(*layer.attn.kW, nullptr, h.data(), nCtx, k.data());
        linear(*layer.attn.vW, layer.attn.vB, h.data(), nCtx, v.data());
        attention(pool, q.data(), k.data(), v.data(), nCtx, nCtx, s, hp.nAudioHead, att.data(), scores,
                  [nCtx](int) { return nCtx; });
        linear(*layer.attn.oW, layer.attn.oB, att.data(), nCtx, h.data());
        addInPlace(x.data(), h.data(), std::int64_t(x.size()));

        layerNorm(pool, x.data(), h.data(), nCtx, s, layer.mlpLn);
        linear(*layer.mlp0W, layer.mlp0B, h.data(), nCtx, mlp.data());
        geluInPlace(pool, mlp.data(), std::int64_t(mlp.size()));
        linear(*layer.mlp2W, layer.mlp2B, mlp.data(), nCtx, h.data());
        addInPlace(x.data(), h.data(), std::int64_t(x.size()));
        if (keepGoing && !keepGoing())
            throw Stopped{};
    }
    std::vector<float> out(x.size());
    layerNorm(pool, x.data(), out.data(), nCtx, s, m.encLnPost);

    // Keys and values for the decoder's cross-attention: once per window.
    for (std::size_t l = 0; l < m.decoder.size(); ++l) {
        const auto& weights = m.decoder[l].cross;
        linear(*weights.kW, nullptr, out.data(), nCtx, k.data());
        linear(*weights.vW, weights.vB, out.data(), nCtx, v.data());
        auto& c = cross[l];
        if (crossHalf)
            packCross(pool, k.data(), v.data(), nCtx, hp.nTextState, hp.nTextHead, c.k16, c.v16);
        else
            packCross(pool, k.data(), v.data(), nCtx, hp.nTextState, hp.nTextHead, c.k32, c.v32);
    }
    haveWindow = true;
    return out;
}

std::vector<float> Transcriber::State::decode(const int* tokens, int n)
{
    const auto& hp = m.hp;
    const int s = hp.nTextState;
    if (!haveWindow)
        throw std::logic_error("decode before encode");
    if (n <= 0 || nPast + n > hp.nTextCtx)
        throw std::out_of_range("the decoder's context is full");
    for (int i = 0; i < n; ++i)
        if (tokens[i] < 0 || tokens[i] >= hp.nVocab)
            throw std::out_of_range("token id out of range");
    if (n == 1 && oneWeightType)
        return decodeOne(tokens[0]);

    const Tensor& emb = *m.tokenEmbedding;
    auto& b = dec;
    std::vector<float>& x = b.x;
    std::vector<float>& h = b.h;
    std::vector<float>& q = b.q;
    std::vector<float>& att = b.att;
    std::vector<float>& mlp = b.mlp;
    std::vector<float>& scores = b.scores;
    for (auto* buffer : {&x, &h, &q, &att})
        buffer->resize(std::size_t(n) * s);
    mlp.resize(std::size_t(n) * 4 * s);
    for (int i = 0; i < n; ++i) {
        float* xr = x.data() + std::size_t(i) * s;
        dequantizeRow(emb.type, emb.row(tokens[i]), xr, s);
        addInPlace(xr, m.decPos->f32() + std::size_t(nPast + i) * s, s);
    }
    const int past = nPast;
    if (keepCrossAttention)
        crossAttention.assign(m.decoder.size(), {});

    for (std::size_t l = 0; l < m.decoder.size(); ++l) {
        const auto& layer = m.decoder[l];
        float* kc = selfK[l].data();
        float* vc = selfV[l].data();

        layerNorm(pool, x.data(), h.data(), n, s, layer.attnLn);
        linearShared({{layer.attn.qW, layer.attn.qB, q.data()},
                      {layer.attn.kW, nullptr, kc + std::size_t(past) * s},
                      {layer.attn.vW, layer.attn.vB, vc + std::size_t(past) * s}},
                     h.data(), n);
        attention(pool, q.data(), kc, vc, n, past + n, s, hp.nTextHead, att.data(), scores,
                  [past](int r) { return past + r + 1; });
        linear(*layer.attn.oW, layer.attn.oB, att.data(), n, h.data());
        addInPlace(x.data(), h.data(), std::int64_t(x.size()));

        layerNorm(pool, x.data(), h.data(), n, s, layer.crossLn);
        linear(*layer.cross.qW, layer.cross.qB, h.data(), n, q.data());
        float* probs = nullptr;
        if (keepCrossAttention && l >= m.decoder.size() / 2) {
            crossAttention[l].resize(std::size_t(hp.nTextHead) * n * hp.nAudioCtx);
            probs = crossAttention[l].data();
        }
        const int nCtx = hp.nAudioCtx;
        const auto& c = cross[l];
        if (crossHalf)
            crossAttentionRows(pool, q.data(), c.k16.data(), c.v16.data(), n, nCtx, s, hp.nTextHead, att.data(), scores,
                               b.expanded, probs);
        else
            crossAttentionRows(pool, q.data(), c.k32.data(), c.v32.data(), n, nCtx, s, hp.nTextHead, att.data(), scores,
                               b.expanded, probs);
        linear(*layer.cross.oW, layer.cross.oB, att.data(), n, h.data());
        addInPlace(x.data(), h.data(), std::int64_t(x.size()));

        layerNorm(pool, x.data(), h.data(), n, s, layer.mlpLn);
        linear(*layer.mlp0W, layer.mlp0B, h.data(), n, mlp.data());
        geluInPlace(pool, mlp.data(), std::int64_t(mlp.size()));
        linear(*layer.mlp2W, layer.mlp2B, mlp.data(), n, h.data());
        addInPlace(x.data(), h.data(), std::int64_t(x.size()));
    }
    nPast += n;

    // Logits of the last position against the tied embedding.
    std::vector<float>& last = b.last;
    last.resize(std::size_t(s));
    layerNorm(pool, x.data() + std::size_t(n - 1) * s, last.data(), 1, s, m.decLn);
    if (activations.empty())
        activations.resize(1);
    Activation& a = activations.front();
    prepareActivation(emb.type, last.data(), s, a);
    std::vector<float> logits(std::size_t(hp.nVocab));
    pool.parallelFor(hp.nVocab, 256, [&](std::int64_t r0, std::int64_t r1) {
        matVec(emb.data.get(), emb.rowBytes(), r0, r1, a, logits.data());
    });
    return logits;
}

// The same computation for one token as a sequence of pool stages: products and attention
// heads in parallel, the short serial steps between them (residuals, layer norms, preparing
// the next product's input) on whichever thread finished the stage before. With a parallelFor
// per product, the caller often ran out of chunks first and slept until the worker's last
// one ended, then took a wake-up on the critical path; about 30 times a step.
std::vector<float> Transcriber::State::decodeOne(int token)
{
    const auto& hp = m.hp;
    const int s = hp.nTextState;
    const int heads = hp.nTextHead;
    const int d = s / heads;
    const int past = nPast;
    const int nCtx = hp.nAudioCtx;
    const std::int64_t padded = paddedKeys(nCtx);
    const Tensor& emb = *m.tokenEmbedding;
    auto& b = dec;
    for (auto* buffer : {&b.x, &b.h, &b.q, &b.att})
        buffer->resize(std::size_t(s));
    b.mlp.resize(std::size_t(4) * s);
    b.last.resize(std::size_t(s));
    b.scores.resize(std::size_t(heads) * std::max<std::int64_t>(padded, past + 1));
    float* x = b.x.data();
    float* h = b.h.data();
    float* q = b.q.data();
    float* att = b.att.data();
    float* mlp = b.mlp.data();
    float* scores = b.scores.data();
    float* last = b.last.data();
    if (activations.empty())
        activations.resize(1);
    Activation& a = activations.front();
    std::vector<float> logits(std::size_t(hp.nVocab));

    dequantizeRow(emb.type, emb.row(token), x, s);
    addInPlace(x, m.decPos->f32() + std::size_t(past) * s, s);
    layerNormRow(x, h, s, m.decoder.front().attnLn);
    prepareActivation(m.decoder.front().attn.qW->type, h, s, a);
    if (keepCrossAttention)
        crossAttention.assign(m.decoder.size(), {});

    // y[r] = row r of w . a (+ bias) for r in [r0, r1).
    const auto rows = [&a](const Tensor& w, const Tensor* bias, std::int64_t r0, std::int64_t r1, float* y) {
        matVec(w.data.get(), w.rowBytes(), r0, r1, a, y);
        if (bias)
            addInPlace(y + r0, bias->f32() + r0, r1 - r0);
    };
    // x += h, then the layer norm of x as the next product's input.
    const auto residualThenNorm = [=, this, &a](const LayerNormWeights& ln, float* normed, const Tensor& next) {
        addInPlace(x, h, s);
        layerNormRow(x, normed, s, ln);
        prepareActivation(next.type, normed, s, a);
    };

    std::vector<ThreadPool::Stage> stages;
    for (std::size_t l = 0; l < m.decoder.size(); ++l) {
        const auto& layer = m.decoder[l];
        const bool lastLayer = l + 1 == m.decoder.size();
        float* kc = selfK[l].data();
        float* vc = selfV[l].data();
        float* probs = nullptr;
        if (keepCrossAttention && l >= m.decoder.size() / 2) {
            crossAttention[l].resize(std::size_t(heads) * nCtx);
            probs = crossAttention[l].data();
        }
        const auto& c = cross[l];
        // Per head: its rows of the query, key and value products, then its attention.
        stages.push_back({heads, 1,
                          [=, &layer](std::int64_t h0, std::int64_t h1) {
                              for (std::int64_t i = h0; i < h1; ++i) {
                                  rows(*layer.attn.qW, layer.attn.qB, i * d, (i + 1) * d, q);
                                  rows(*layer.attn.kW, nullptr, i * d, (i + 1) * d, kc + std::size_t(past) * s);
                                  rows(*layer.attn.vW, layer.attn.vB, i * d, (i + 1) * d, vc + std::size_t(past) * s);
                                  attentionHead(
                                      q, kc, vc, 1, past + 1, s, heads, i, scores + i * (past + 1),
                                      [past](int) { return past + 1; }, att, nullptr);
                              }
                          },
                          [=, &layer, &a] { prepareActivation(layer.attn.oW->type, att, s, a); }});
        stages.push_back({s, 16,
                          [=, &layer](std::int64_t r0, std::int64_t r1) { rows(*layer.attn.oW, layer.attn.oB, r0, r1, h); },
                          [=, &layer] { residualThenNorm(layer.crossLn, h, *layer.cross.qW); }});
        stages.push_back({heads, 1,
                          [=, this, &layer, &c](std::int64_t h0, std::int64_t h1) {
                              for (std::int64_t i = h0; i < h1; ++i) {
                                  rows(*layer.cross.qW, layer.cross.qB, i * d, (i + 1) * d, q);
                                  float* sc = scores + i * padded;
                                  if (crossHalf)
                                      crossAttentionHead(q, c.k16.data(), c.v16.data(), 1, nCtx, s, heads, i, sc, att, probs);
                                  else
                                      crossAttentionHead(q, c.k32.data(), c.v32.data(), 1, nCtx, s, heads, i, sc, att, probs);
                              }
                          },
                          [=, &layer, &a] { prepareActivation(layer.cross.oW->type, att, s, a); }});
        stages.push_back({s, 16,
                          [=, &layer](std::int64_t r0, std::int64_t r1) { rows(*layer.cross.oW, layer.cross.oB, r0, r1, h); },
                          [=, &layer] { residualThenNorm(layer.mlpLn, h, *layer.mlp0W); }});
        stages.push_back({4 * s, 16,
                          [=, &layer](std::int64_t r0, std::int64_t r1) { rows(*layer.mlp0W, layer.mlp0B, r0, r1, mlp); },
                          [=, &layer, &a] {
                              geluRow(mlp, 4 * s);
                              prepareActivation(layer.mlp2W->type, mlp, 4 * s, a);
                          }});
        stages.push_back({s, 16, [=, &layer](std::int64_t r0, std::int64_t r1) { rows(*layer.mlp2W, layer.mlp2B, r0, r1, h); },
                          [=, this, &layer, &emb] {
                              if (lastLayer)
                                  residualThenNorm(m.decLn, last, emb);
                              else
                                  residualThenNorm(m.decoder[l + 1].attnLn, h, *m.decoder[l + 1].attn.qW);
                          }});
    }
    // Logits against the tied embedding.
    stages.push_back(
        {hp.nVocab,
         256,
         [&](std::int64_t r0, std::int64_t r1) { matVec(emb.data.get(), emb.rowBytes(), r0, r1, a, logits.data()); },
         {}});
    pool.run(stages);
    ++nPast;
    return logits;
}

} // namespace kavrin::whisper
