#include "RandomModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kavrin::whisper {

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;
constexpr int kFftBins = 201;
constexpr int kQuantBlock = 32;
constexpr int kQuantVersionFactor = 1000;
constexpr int kQuantVersion = 2;

// ggml tensor type ids and ggml file types.
enum : int { typeF32 = 0, typeF16 = 1, typeQ5_0 = 6, typeQ8_0 = 8 };

class Random {
public:
    explicit Random(std::uint64_t seed)
    {
        for (auto& word : m_state) {
            seed += 0x9e3779b97f4a7c15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            word = z ^ (z >> 31);
        }
    }
    std::uint64_t next()
    {
        const std::uint64_t result = rotl(m_state[1] * 5, 7) * 9;
        const std::uint64_t t = m_state[1] << 17;
        m_state[2] ^= m_state[0];
        m_state[3] ^= m_state[1];
        m_state[1] ^= m_state[2];
        m_state[0] ^= m_state[3];
        m_state[2] ^= t;
        m_state[3] = rotl(m_state[3], 45);
        return result;
    }
    // Standard normal draw (Box-Muller, the second value kept for the next call).
    float normal()
    {
        if (m_hasSpare) {
            m_hasSpare = false;
            return m_spare;
        }
        const std::uint64_t bits = next();
        const float u1 = (static_cast<float>(bits >> 40) + 1.0f) * (1.0f / 16777217.0f);
        const float u2 = static_cast<float>((bits >> 16) & 0xffffff) * (1.0f / 16777216.0f);
        const float radius = std::sqrt(-2.0f * std::log(u1));
        const float angle = 6.28318530718f * u2;
        m_spare = radius * std::sin(angle);
        m_hasSpare = true;
        return radius * std::cos(angle);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<std::uint64_t, 4> m_state{};
    float m_spare = 0;
    bool m_hasSpare = false;
};

std::uint64_t nameHash(const std::string& name)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

std::uint16_t toHalf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude >= 0x7f800000u) // inf or nan
        return static_cast<std::uint16_t>(sign | 0x7c00u | (magnitude > 0x7f800000u ? 0x200u : 0u));
    if (magnitude >= 0x477ff000u) // rounds to beyond the largest half
        return static_cast<std::uint16_t>(sign | 0x7c00u);
    if (magnitude < 0x38800000u) {                           // subnormal half
        const float scaled = std::fabs(value) * 16777216.0f; // 2^24
        return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(std::nearbyint(scaled)));
    }
    const std::uint32_t rounded = magnitude + 0xfffu + ((magnitude >> 13) & 1u);
    return static_cast<std::uint16_t>(sign | ((rounded - 0x38000000u) >> 13));
}

// Block quantizers of the ggml formats (32 values per block, f16 scale first).
void quantizeQ8_0(const float* x, std::vector<unsigned char>& out)
{
    float amax = 0;
    for (int i = 0; i < kQuantBlock; ++i)
        amax = std::max(amax, std::fabs(x[i]));
    const float d = amax / 127.0f;
    const float id = d != 0 ? 1.0f / d : 0.0f;
    const std::uint16_t dh = toHalf(d);
    out.push_back(static_cast<unsigned char>(dh & 0xff));
    out.push_back(static_cast<unsigned char>(dh >> 8));
    for (int i = 0; i < kQuantBlock; ++i)
        out.push_back(static_cast<unsigned char>(static_cast<std::int8_t>(std::lround(x[i] * id))));
}

void quantizeQ5_0(const float* x, std::vector<unsigned char>& out)
{
    float amax = 0;
    float extreme = 0;
    for (int i = 0; i < kQuantBlock; ++i) {
        if (std::fabs(x[i]) > amax) {
            amax = std::fabs(x[i]);
            extreme = x[i];
        }
    }
    const float d = extreme / -16.0f;
    const float id = d != 0 ? 1.0f / d : 0.0f;
    const std::uint16_t dh = toHalf(d);
    out.push_back(static_cast<unsigned char>(dh & 0xff));
    out.push_back(static_cast<unsigned char>(dh >> 8));
    std::uint32_t qh = 0;
    std::array<unsigned char, 16> qs{};
    for (int j = 0; j < kQuantBlock / 2; ++j) {
        const int q0 = std::min(31, static_cast<int>(x[j] * id + 16.5f));
        const int q1 = std::min(31, static_cast<int>(x[j + 16] * id + 16.5f));
        qs[j] = static_cast<unsigned char>((q0 & 0x0f) | ((q1 & 0x0f) << 4));
        qh |= static_cast<std::uint32_t>((q0 & 0x10) >> 4) << j;
        qh |= static_cast<std::uint32_t>((q1 & 0x10) >> 4) << (j + 16);
    }
    for (int b = 0; b < 4; ++b)
        out.push_back(static_cast<unsigned char>((qh >> (8 * b)) & 0xff));
    out.insert(out.end(), qs.begin(), qs.end());
}

// Slaney-scale mel filter bank with area normalisation (sr 16000, n_fft 400, 0 to 8000 Hz).
std::vector<float> melFilters(int nMels)
{
    const auto hzToMel = [](double hz) {
        const double linear = hz / (200.0 / 3.0);
        return hz >= 1000.0 ? 15.0 + std::log(hz / 1000.0) / (std::log(6.4) / 27.0) : linear;
    };
    const auto melToHz = [](double mel) {
        return mel >= 15.0 ? 1000.0 * std::exp((std::log(6.4) / 27.0) * (mel - 15.0)) : mel * (200.0 / 3.0);
    };
    std::vector<double> points(nMels + 2);
    const double low = hzToMel(0.0);
    const double high = hzToMel(8000.0);
    for (int i = 0; i < nMels + 2; ++i)
        points[i] = melToHz(low + (high - low) * i / (nMels + 1));
    std::vector<float> filters(static_cast<std::size_t>(nMels) * kFftBins);
    for (int m = 0; m < nMels; ++m) {
        const double norm = 2.0 / (points[m + 2] - points[m]);
        for (int k = 0; k < kFftBins; ++k) {
            const double f = 8000.0 * k / (kFftBins - 1);
            const double lower = (f - points[m]) / (points[m + 1] - points[m]);
            const double upper = (points[m + 2] - f) / (points[m + 2] - points[m + 1]);
            filters[static_cast<std::size_t>(m) * kFftBins + k] = static_cast<float>(std::max(0.0, std::min(lower, upper))
                                                                                     * norm);
        }
    }
    return filters;
}

std::string tokenText(int id, int count)
{
    static const char* const words[] = {
        " the",  " of",    " and",   " to",  " a",    " in",    " is",   " that",  " it",   " was",   " for",  " on",
        " are",  " as",    " with",  " his", " they", " at",    " be",   " this",  " have", " from",  " or",   " one",
        " had",  " by",    " word",  " but", " not",  " what",  " all",  " were",  " we",   " when",  " your", " can",
        " said", " there", " use",   " an",  " each", " which", " she",  " do",    " how",  " their", " if",   " will",
        " up",   " other", " about", " out", " many", " then",  " them", " these", " so",   " some",  " her",  " would"};
    constexpr int nWords = static_cast<int>(sizeof(words) / sizeof(words[0]));
    if (id < 256)
        return std::string(1, static_cast<char>(id));
    if (id == count - 1 && count == 50257)
        return {}; // the empty last entry of the multilingual files
    if (id - 256 < nWords)
        return words[id - 256];
    return " w" + std::to_string(id);
}

class Writer {
public:
    explicit Writer(const std::string& path) : m_path(path), m_file(std::fopen(path.c_str(), "wb"))
    {
        if (!m_file)
            throw std::runtime_error("Could not create " + path + ": " + std::strerror(errno) + ".");
        std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
    }
    ~Writer()
    {
        if (m_file)
            std::fclose(m_file);
    }
    void bytes(const void* data, std::size_t size)
    {
        if (size && std::fwrite(data, 1, size, m_file) != size)
            throw std::runtime_error("Could not write " + m_path + ": " + std::strerror(errno) + ".");
    }
    void i32(std::int32_t value) { bytes(&value, 4); }
    void close()
    {
        const int status = std::fclose(m_file);
        m_file = nullptr;
        if (status != 0)
            throw std::runtime_error("Could not write " + m_path + ": " + std::strerror(errno) + ".");
    }

private:
    std::string m_path;
    std::FILE* m_file;
};

struct TensorSpec {
    std::string name;
    std::vector<int> ne;
    std::function<float(Random&, std::size_t row, std::size_t col)> draw;
    int storage = typeF32;
};

void writeTensor(Writer& out, const TensorSpec& spec, std::uint64_t seed)
{
    out.i32(static_cast<std::int32_t>(spec.ne.size()));
    out.i32(static_cast<std::int32_t>(spec.name.size()));
    out.i32(spec.storage);
    std::size_t rows = 1;
    for (std::size_t i = 0; i < spec.ne.size(); ++i) {
        out.i32(spec.ne[i]);
        if (i > 0)
            rows *= static_cast<std::size_t>(spec.ne[i]);
    }
    out.bytes(spec.name.data(), spec.name.size());

    const std::size_t rowLength = static_cast<std::size_t>(spec.ne[0]);
    if ((spec.storage == typeQ8_0 || spec.storage == typeQ5_0) && rowLength % kQuantBlock != 0)
        throw std::runtime_error("Tensor " + spec.name + " has rows of " + std::to_string(rowLength)
                                 + " values, not a multiple of 32, and cannot be quantized.");
    Random random(seed ^ nameHash(spec.name));
    std::vector<float> row(rowLength);
    std::vector<unsigned char> encoded;
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < rowLength; ++c)
            row[c] = spec.draw(random, r, c);
        encoded.clear();
        switch (spec.storage) {
        case typeF32: out.bytes(row.data(), row.size() * sizeof(float)); continue;
        case typeF16:
            for (float v : row) {
                const std::uint16_t h = toHalf(v);
                encoded.push_back(static_cast<unsigned char>(h & 0xff));
                encoded.push_back(static_cast<unsigned char>(h >> 8));
            }
            break;
        case typeQ8_0:
            for (std::size_t b = 0; b < rowLength; b += kQuantBlock)
                quantizeQ8_0(row.data() + b, encoded);
            break;
        case typeQ5_0:
            for (std::size_t b = 0; b < rowLength; b += kQuantBlock)
                quantizeQ5_0(row.data() + b, encoded);
            break;
        }
        out.bytes(encoded.data(), encoded.size());
    }
}

} // namespace

std::optional<RandomModelShape> randomModelPreset(std::string_view name)
{
    const auto same = [](int vocab, int state, int head, int layers, int mels, int textLayers) {
        return RandomModelShape{vocab, 1500, state, head, layers, 448, state, head, textLayers, mels};
    };
    if (name == "tiny")
        return same(51865, 384, 6, 4, 80, 4);
    if (name == "base")
        return same(51865, 512, 8, 6, 80, 6);
    if (name == "small")
        return same(51865, 768, 12, 12, 80, 12);
    if (name == "medium")
        return same(51865, 1024, 16, 24, 80, 24);
    if (name == "large-v3")
        return same(51866, 1280, 20, 32, 128, 32);
    if (name == "large-v3-turbo")
        return same(51866, 1280, 20, 32, 128, 4);
    return std::nullopt;
}

std::vector<std::string> randomModelPresetNames()
{
    return {"tiny", "base", "small", "medium", "large-v3", "large-v3-turbo"};
}

std::optional<RandomModelType> randomModelTypeFromName(std::string_view name)
{
    if (name == "f32")
        return RandomModelType::f32;
    if (name == "f16")
        return RandomModelType::f16;
    if (name == "q8_0")
        return RandomModelType::q8_0;
    if (name == "q5_0")
        return RandomModelType::q5_0;
    return std::nullopt;
}

void writeRandomModel(const std::string& path, const RandomModelShape& shape, RandomModelType type, std::uint64_t seed)
{
    const RandomModelShape& s = shape;
    if (s.nVocab < 51864 || s.nAudioState <= 0 || s.nTextState <= 0 || s.nAudioHead <= 0 || s.nTextHead <= 0
        || s.nAudioState % s.nAudioHead != 0 || s.nTextState % s.nTextHead != 0 || s.nAudioLayer <= 0 || s.nTextLayer <= 0
        || s.nAudioCtx <= 0 || s.nTextCtx <= 0 || s.nMels <= 0)
        throw std::runtime_error("The model shape is not one the Whisper architecture allows.");

    int matrixType = typeF32;
    int convType = typeF32;
    int fileType = 0;
    switch (type) {
    case RandomModelType::f32: break;
    case RandomModelType::f16:
        matrixType = convType = typeF16;
        fileType = 1;
        break;
    case RandomModelType::q8_0:
        matrixType = typeQ8_0;
        convType = typeF16;
        fileType = kQuantVersion * kQuantVersionFactor + 7;
        break;
    case RandomModelType::q5_0:
        matrixType = typeQ5_0;
        convType = typeF16;
        fileType = kQuantVersion * kQuantVersionFactor + 8;
        break;
    }

    const std::string partial = path + ".part";
    try {
        Writer out(partial);
        out.i32(static_cast<std::int32_t>(kMagic));
        for (int v : {s.nVocab, s.nAudioCtx, s.nAudioState, s.nAudioHead, s.nAudioLayer, s.nTextCtx, s.nTextState,
                      s.nTextHead, s.nTextLayer, s.nMels, fileType})
            out.i32(v);

        out.i32(s.nMels);
        out.i32(kFftBins);
        const std::vector<float> filters = melFilters(s.nMels);
        out.bytes(filters.data(), filters.size() * sizeof(float));

        const int vocabInFile = s.nVocab >= 51865 ? 50257 : 50256;
        out.i32(vocabInFile);
        for (int id = 0; id < vocabInFile; ++id) {
            const std::string text = tokenText(id, vocabInFile);
            out.i32(static_cast<std::int32_t>(text.size()));
            out.bytes(text.data(), text.size());
        }

        // Random weights scaled as a trained model's are (unit-variance activations), with two
        // nudges that make the decoder behave like a real one: a shared direction in the
        // timestamp embeddings and a strong final norm, so timestamps and ends occur.
        const auto normal = [](float sigma, float mean = 0.0f) {
            return [=](Random& r, std::size_t, std::size_t) { return mean + sigma * r.normal(); };
        };
        const auto linear = [&](int fanIn, float scale = 1.0f) { return normal(scale / std::sqrt(float(fanIn))); };
        const auto bias = normal(0.1f);
        const auto normWeight = normal(0.1f, 1.0f);

        const int st = s.nTextState;
        Random directionRandom(seed ^ 0x5eedu);
        std::vector<float> direction(st);
        double length = 0;
        for (float& v : direction) {
            v = directionRandom.normal();
            length += double(v) * v;
        }
        for (float& v : direction)
            v = static_cast<float>(v / std::sqrt(length));
        const std::size_t timestampBegin = static_cast<std::size_t>(s.nVocab - 1501);

        std::vector<TensorSpec> tensors;
        const auto add = [&](std::string name, std::vector<int> ne, auto draw, int storage) {
            tensors.push_back({std::move(name), std::move(ne), draw, storage});
        };
        const auto block = [&](const std::string& prefix, int n, bool cross) {
            const auto attention = [&](const std::string& name) {
                add(prefix + name + "_ln.weight", {n}, normWeight, typeF32);
                add(prefix + name + "_ln.bias", {n}, bias, typeF32);
                add(prefix + name + ".query.weight", {n, n}, linear(n, 1.7f), matrixType);
                add(prefix + name + ".query.bias", {n}, bias, typeF32);
                add(prefix + name + ".key.weight", {n, n}, linear(n, 1.7f), matrixType);
                add(prefix + name + ".value.weight", {n, n}, linear(n), matrixType);
                add(prefix + name + ".value.bias", {n}, bias, typeF32);
                add(prefix + name + ".out.weight", {n, n}, linear(n), matrixType);
                add(prefix + name + ".out.bias", {n}, bias, typeF32);
            };
            attention("attn");
            if (cross)
                attention("cross_attn");
            add(prefix + "mlp_ln.weight", {n}, normWeight, typeF32);
            add(prefix + "mlp_ln.bias", {n}, bias, typeF32);
            add(prefix + "mlp.0.weight", {n, 4 * n}, linear(n), matrixType);
            add(prefix + "mlp.0.bias", {4 * n}, bias, typeF32);
            add(prefix + "mlp.2.weight", {4 * n, n}, linear(4 * n), matrixType);
            add(prefix + "mlp.2.bias", {n}, bias, typeF32);
        };

        const int sa = s.nAudioState;
        add("encoder.positional_embedding", {sa, s.nAudioCtx}, normal(0.5f), typeF32);
        add("encoder.conv1.weight", {3, s.nMels, sa}, linear(3 * s.nMels), convType);
        add("encoder.conv1.bias", {1, sa}, bias, typeF32);
        add("encoder.conv2.weight", {3, sa, sa}, linear(3 * sa), convType);
        add("encoder.conv2.bias", {1, sa}, bias, typeF32);
        for (int l = 0; l < s.nAudioLayer; ++l)
            block("encoder.blocks." + std::to_string(l) + ".", sa, false);
        add("encoder.ln_post.weight", {sa}, normWeight, typeF32);
        add("encoder.ln_post.bias", {sa}, bias, typeF32);

        add("decoder.positional_embedding", {st, s.nTextCtx}, normal(1.0f), typeF32);
        const float embeddingSigma = 0.75f / std::sqrt(float(st));
        add(
            "decoder.token_embedding.weight", {st, s.nVocab},
            [&, embeddingSigma](Random& r, std::size_t row, std::size_t col) {
                const float v = embeddingSigma * r.normal();
                return row >= timestampBegin ? v + 0.07f * direction[col] : v;
            },
            matrixType);
        for (int l = 0; l < s.nTextLayer; ++l)
            block("decoder.blocks." + std::to_string(l) + ".", st, true);
        add("decoder.ln.weight", {st}, normal(0.8f, 8.0f), typeF32);
        add(
            "decoder.ln.bias", {st},
            [&](Random& r, std::size_t, std::size_t col) { return 0.1f * r.normal() + 16.0f * direction[col]; }, typeF32);

        for (const TensorSpec& spec : tensors)
            writeTensor(out, spec, seed);
        out.close();
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error) {
        std::filesystem::remove(partial);
        throw std::runtime_error("Could not rename " + partial + " to " + path + ": " + error.message() + ".");
    }
}

} // namespace kavrin::whisper
