#include "Kernels.h"
#include "ModelImpl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace kavrin::whisper {

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c; // "ggml", little-endian
constexpr int kFftBins = 201;

// Reads a model file front to back and never past its end: every length and count is
// checked against the bytes that remain before anything is allocated.
class Reader {
public:
    explicit Reader(const std::string& path) : m_path(path), m_in(path, std::ios::binary)
    {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            fail("no such model file");
        if (!m_in)
            fail("cannot open the model file");
        m_size = std::filesystem::file_size(path, ec);
        if (ec)
            fail("cannot read the size of the model file");
    }
    [[noreturn]] void fail(const std::string& problem) const { throw ModelError(m_path, problem); }
    std::uint64_t size() const { return m_size; }
    std::uint64_t remaining() const { return m_size - m_pos; }
    void read(void* dst, std::uint64_t n, const char* what)
    {
        if (n > remaining())
            fail(std::string("the file ends inside ") + what + " (truncated?)");
        m_in.read(static_cast<char*>(dst), std::streamsize(n));
        if (!m_in)
            fail(std::string("cannot read ") + what);
        m_pos += n;
    }
    std::int32_t i32(const char* what)
    {
        unsigned char b[4];
        read(b, 4, what);
        return std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16
                            | std::uint32_t(b[3]) << 24);
    }

private:
    std::string m_path;
    std::ifstream m_in;
    std::uint64_t m_size = 0;
    std::uint64_t m_pos = 0;
};

std::optional<TensorType> tensorType(std::int32_t t)
{
    switch (t) {
    case 0: return TensorType::f32;
    case 1: return TensorType::f16;
    case 6: return TensorType::q5_0;
    case 8: return TensorType::q8_0;
    default: return std::nullopt;
    }
}

std::string typeName(std::int32_t t)
{
    switch (t) {
    case 2: return "q4_0";
    case 3: return "q4_1";
    case 7: return "q5_1";
    default: return "type " + std::to_string(t);
    }
}

SpecialTokens deriveSpecialTokens(int nVocab, bool multilingual)
{
    // The English-only layout, shifted by one for the multilingual end-of-text token and by
    // the number of language tokens beyond the first release's 98.
    SpecialTokens s;
    s.eot = 50256;
    s.sot = 50257;
    s.translate = 50357;
    s.transcribe = 50358;
    s.startOfLm = 50359;
    s.startOfPrev = 50360;
    s.noSpeech = 50361;
    s.noTimestamps = 50362;
    s.timestampBegin = 50363;
    if (multilingual) {
        const int languages = nVocab - 51765 - 1;
        const int dt = languages - 98;
        s.eot += 1;
        s.sot += 1;
        for (int* t :
             {&s.translate, &s.transcribe, &s.startOfLm, &s.startOfPrev, &s.noSpeech, &s.noTimestamps, &s.timestampBegin})
            *t += dt;
        s.languageCount = languages;
    }
    return s;
}

HyperParameters readHyperParameters(Reader& in)
{
    if (in.size() < 4)
        in.fail("the file is too short to be a model");
    if (std::uint32_t(in.i32("the header")) != kMagic)
        in.fail("this is not a Whisper model in ggml format (wrong magic number)");

    HyperParameters hp;
    for (int* v : {&hp.nVocab, &hp.nAudioCtx, &hp.nAudioState, &hp.nAudioHead, &hp.nAudioLayer, &hp.nTextCtx, &hp.nTextState,
                   &hp.nTextHead, &hp.nTextLayer, &hp.nMels, &hp.ftype})
        *v = in.i32("the hyper-parameters");
    hp.ftype %= 1000; // quantised files add the quantisation version times 1000

    auto inRange = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (!inRange(hp.nVocab, 51864, 51866) || !inRange(hp.nAudioCtx, 1, 1500) || !inRange(hp.nTextCtx, 8, 448)
        || !inRange(hp.nAudioState, 1, 8192) || !inRange(hp.nTextState, 1, 8192) || !inRange(hp.nAudioHead, 1, 256)
        || !inRange(hp.nTextHead, 1, 256) || !inRange(hp.nAudioLayer, 1, 256) || !inRange(hp.nTextLayer, 1, 256)
        || !inRange(hp.nMels, 1, 256) || hp.nAudioState % hp.nAudioHead != 0 || hp.nTextState % hp.nTextHead != 0)
        in.fail("its hyper-parameters are not those of a Whisper model");
    return hp;
}

std::vector<float> readMelFilters(Reader& in, int nMels)
{
    const int nMel = in.i32("the mel filter header");
    const int nFft = in.i32("the mel filter header");
    if (nMel != nMels || nFft != kFftBins)
        in.fail("its mel filter bank has an unexpected shape");
    std::vector<float> filters(std::size_t(nMel) * nFft);
    in.read(filters.data(), filters.size() * 4, "the mel filters");
    return filters;
}

// The file holds the ordinary tokens; the special ones have no bytes.
std::vector<std::string> readVocabulary(Reader& in, int nVocab)
{
    const int nWords = in.i32("the vocabulary size");
    if (nWords < 0 || nWords > nVocab)
        in.fail("its vocabulary size is invalid");
    std::vector<std::string> vocab(static_cast<std::size_t>(nWords));
    for (int i = 0; i < nWords; ++i) {
        const std::uint32_t len = std::uint32_t(in.i32("the vocabulary"));
        if (len > 1024)
            in.fail("token " + std::to_string(i) + " of its vocabulary is corrupt");
        vocab[std::size_t(i)].resize(len);
        in.read(vocab[std::size_t(i)].data(), len, "the vocabulary");
    }
    return vocab;
}

// One tensor: its header, then its data (q5_0 rows regrouped for the kernels).
std::pair<std::string, Tensor> readTensor(Reader& in)
{
    const int nDims = in.i32("a tensor header");
    const int nameLen = in.i32("a tensor header");
    const int ttype = in.i32("a tensor header");
    if (nDims < 1 || nDims > 3 || nameLen <= 0 || nameLen > 256)
        in.fail("a tensor header is corrupt");
    Tensor t;
    t.nDims = nDims;
    std::uint64_t count = 1;
    for (int d = 0; d < nDims; ++d) {
        const int v = in.i32("a tensor header");
        if (v <= 0 || v > (1 << 24))
            in.fail("a tensor header has an invalid dimension");
        t.ne[d] = v;
        count *= std::uint64_t(v);
        if (count > (std::uint64_t(1) << 36))
            in.fail("a tensor is impossibly large");
    }
    std::string name(std::size_t(nameLen), '\0');
    in.read(name.data(), std::uint64_t(nameLen), "a tensor name");
    const auto type = tensorType(ttype);
    if (!type)
        in.fail("tensor \"" + name + "\" has " + typeName(ttype) + " weights, which this engine does not read");
    t.type = *type;
    if (t.ne[0] % blockSize(t.type) != 0)
        in.fail("tensor \"" + name + "\" has a row length that does not fit its block type");
    t.bytes = rowBytes(t.type, t.ne[0]) * std::size_t(t.ne[1] * t.ne[2]);
    if (t.bytes > in.remaining())
        in.fail("the file ends inside tensor \"" + name + "\" (truncated?)");
    t.data = allocateAligned(t.bytes);
    if (t.type == TensorType::q5_0) {
        // Regrouped for the kernels on the way in, a megabyte at a time through a buffer
        // that stays in the cache: a second pass over the whole tensor, just after the
        // read, cost as much as the read itself here.
        const std::int64_t rowsAtOnce = std::max<std::int64_t>(1, (std::int64_t(1) << 20) / std::int64_t(t.rowBytes()));
        std::vector<std::byte> stored(std::size_t(std::min(rowsAtOnce, t.rows())) * t.rowBytes());
        for (std::int64_t r = 0; r < t.rows(); r += rowsAtOnce) {
            const std::int64_t rows = std::min(rowsAtOnce, t.rows() - r);
            in.read(stored.data(), std::uint64_t(rows) * t.rowBytes(), "tensor data");
            regroupQ5Rows(stored.data(), t.data.get() + std::size_t(r) * t.rowBytes(), rows, t.ne[0]);
        }
    } else {
        in.read(t.data.get(), t.bytes, "tensor data");
    }
    return {std::move(name), std::move(t)};
}

// Finds the tensors the network needs by name and checks their shapes.
class WeightResolver {
public:
    WeightResolver(Model::Impl& m, Reader& in) : m_m(m), m_in(in) {}

    // A weight matrix as stored.
    Tensor* get(const std::string& name, std::int64_t n0, std::int64_t n1 = 1, std::int64_t n2 = 1)
    {
        auto it = m_m.tensors.find(name);
        if (it == m_m.tensors.end())
            m_in.fail("tensor \"" + name + "\" is missing");
        Tensor& t = it->second;
        if (t.ne[0] != n0 || t.ne[1] != n1 || t.ne[2] != n2)
            m_in.fail("tensor \"" + name + "\" has an unexpected shape");
        return &t;
    }
    // Small tensors and convolution kernels are used as plain f32 arrays.
    const Tensor* dense(const std::string& name, std::int64_t n0, std::int64_t n1 = 1, std::int64_t n2 = 1)
    {
        Tensor* t = get(name, n0, n1, n2);
        if (t->type != TensorType::f32) {
            const std::int64_t rows = t->rows();
            auto data = allocateAligned(std::size_t(rows * t->ne[0]) * 4);
            auto* out = reinterpret_cast<float*>(data.get());
            for (std::int64_t r = 0; r < rows; ++r)
                dequantizeRow(t->type, t->row(r), out + r * t->ne[0], t->ne[0]);
            t->data = std::move(data);
            t->type = TensorType::f32;
            t->bytes = std::size_t(rows * t->ne[0]) * 4;
        }
        return t;
    }
    LayerNormWeights layerNorm(const std::string& prefix, std::int64_t n)
    {
        return LayerNormWeights{dense(prefix + ".weight", n), dense(prefix + ".bias", n)};
    }
    AttentionWeights attention(const std::string& prefix, std::int64_t n)
    {
        AttentionWeights a;
        a.qW = get(prefix + ".query.weight", n, n);
        a.qB = dense(prefix + ".query.bias", n);
        a.kW = get(prefix + ".key.weight", n, n);
        a.vW = get(prefix + ".value.weight", n, n);
        a.vB = dense(prefix + ".value.bias", n);
        a.oW = get(prefix + ".out.weight", n, n);
        a.oB = dense(prefix + ".out.bias", n);
        return a;
    }

    // A block's MLP (n -> 4n -> n) and its LayerNorm.
    template<class Layer>
    void mlp(const std::string& prefix, std::int64_t n, Layer& layer)
    {
        layer.mlpLn = layerNorm(prefix + ".mlp_ln", n);
        layer.mlp0W = get(prefix + ".mlp.0.weight", n, 4 * n);
        layer.mlp0B = dense(prefix + ".mlp.0.bias", 4 * n);
        layer.mlp2W = get(prefix + ".mlp.2.weight", 4 * n, n);
        layer.mlp2B = dense(prefix + ".mlp.2.bias", n);
    }

    void encoder()
    {
        const auto& hp = m_m.hp;
        const std::int64_t sa = hp.nAudioState;
        m_m.encPos = dense("encoder.positional_embedding", sa, hp.nAudioCtx);
        m_m.conv1W = dense("encoder.conv1.weight", 3, hp.nMels, sa);
        m_m.conv1B = dense("encoder.conv1.bias", 1, sa);
        m_m.conv2W = dense("encoder.conv2.weight", 3, sa, sa);
        m_m.conv2B = dense("encoder.conv2.bias", 1, sa);
        m_m.encLnPost = layerNorm("encoder.ln_post", sa);
        for (int l = 0; l < hp.nAudioLayer; ++l) {
            const std::string p = "encoder.blocks." + std::to_string(l);
            EncoderLayer e;
            e.attnLn = layerNorm(p + ".attn_ln", sa);
            e.attn = attention(p + ".attn", sa);
            mlp(p, sa, e);
            m_m.encoder.push_back(e);
        }
    }

    void decoder()
    {
        const auto& hp = m_m.hp;
        const std::int64_t st = hp.nTextState;
        m_m.decPos = dense("decoder.positional_embedding", st, hp.nTextCtx);
        m_m.tokenEmbedding = get("decoder.token_embedding.weight", st, hp.nVocab);
        m_m.decLn = layerNorm("decoder.ln", st);
        for (int l = 0; l < hp.nTextLayer; ++l) {
            const std::string p = "decoder.blocks." + std::to_string(l);
            DecoderLayer d;
            d.attnLn = layerNorm(p + ".attn_ln", st);
            d.attn = attention(p + ".attn", st);
            d.crossLn = layerNorm(p + ".cross_attn_ln", st);
            d.cross = attention(p + ".cross_attn", st);
            mlp(p, st, d);
            m_m.decoder.push_back(d);
        }
    }

private:
    Model::Impl& m_m;
    Reader& m_in;
};

} // namespace

void AlignedFree::operator()(std::byte* p) const { std::free(p); }

AlignedBytes allocateAligned(std::size_t bytes)
{
    const std::size_t rounded = (bytes + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, rounded == 0 ? 64 : rounded);
    if (!p)
        throw std::bad_alloc();
    return AlignedBytes(static_cast<std::byte*>(p));
}

std::size_t Tensor::rowBytes() const { return kavrin::whisper::rowBytes(type, ne[0]); }

ModelError::ModelError(const std::string& path, const std::string& problem)
    : std::runtime_error("Cannot load the speech model \"" + path + "\": " + problem + "."), m_path(path)
{
}

Model::Model(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Model::~Model() = default;

const std::string& Model::path() const { return m_impl->path; }
std::uint64_t Model::fileSize() const { return m_impl->fileSize; }
const HyperParameters& Model::hparams() const { return m_impl->hp; }
const SpecialTokens& Model::tokens() const { return m_impl->special; }
bool Model::isMultilingual() const { return m_impl->multilingual; }
TensorType Model::weightType() const { return m_impl->weightType; }
std::span<const float> Model::melFilters() const { return m_impl->melFilters; }

std::string_view Model::tokenBytes(int id) const
{
    if (id < 0 || id >= m_impl->special.eot || id >= int(m_impl->vocab.size()))
        return {};
    return m_impl->vocab[std::size_t(id)];
}

// The file front to back: header and hyper-parameters, mel filters, vocabulary, tensors;
// then the network's weights looked up among the tensors.
std::shared_ptr<const Model> Model::load(const std::string& path)
{
    Reader in(path);
    auto m = std::make_unique<Impl>();
    m->path = path;
    m->fileSize = in.size();

    m->hp = readHyperParameters(in);
    const auto& hp = m->hp;
    m->multilingual = hp.nVocab >= 51865;
    m->special = deriveSpecialTokens(hp.nVocab, m->multilingual);
    if (m->special.timestampBegin + 1501 != hp.nVocab)
        in.fail("its vocabulary size does not match the special tokens");

    m->melFilters = readMelFilters(in, hp.nMels);
    m->vocab = readVocabulary(in, hp.nVocab);
    while (in.remaining() > 0) {
        auto [name, tensor] = readTensor(in);
        if (m->tensors.count(name))
            in.fail("tensor \"" + name + "\" appears twice");
        m->tensors.emplace(std::move(name), std::move(tensor));
    }

    WeightResolver weights(*m, in);
    weights.encoder();
    weights.decoder();
    if (hp.nTextState != hp.nAudioState)
        in.fail("its encoder and decoder widths differ");
    m->weightType = m->encoder.front().mlp0W->type;

    return std::shared_ptr<const Model>(new Model(std::move(m)));
}

} // namespace kavrin::whisper
