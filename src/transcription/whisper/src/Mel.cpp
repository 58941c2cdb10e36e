#include "Mel.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace kavrin::whisper {

namespace {

constexpr int kFftSize = 400;
constexpr int kBins = kFftSize / 2 + 1;

// Single-precision FFT of the 400-point frame: radix-2 splits down to the odd length 25,
// which is transformed directly. Done in float with the same tables and order of
// operations as the published front end, so spectra agree to the last few bits.
struct Fft {
    float cosTable[kFftSize];
    float sinTable[kFftSize];
    Fft()
    {
        for (int i = 0; i < kFftSize; ++i) {
            const double theta = 2.0 * std::numbers::pi * i / kFftSize;
            cosTable[i] = float(std::cos(theta));
            sinTable[i] = float(std::sin(theta));
        }
    }

    void dft(const float* in, int n, float* out) const
    {
        const int step = kFftSize / n;
        for (int k = 0; k < n; ++k) {
            float re = 0, im = 0;
            for (int j = 0; j < n; ++j) {
                const int idx = (k * j * step) % kFftSize;
                re += in[j] * cosTable[idx];
                im -= in[j] * sinTable[idx];
            }
            out[2 * k] = re;
            out[2 * k + 1] = im;
        }
    }

    // `in` needs room for 2n values (scratch), `out` for 4n.
    void fft(float* in, int n, float* out) const
    {
        if (n == 1) {
            out[0] = in[0];
            out[1] = 0;
            return;
        }
        const int half = n / 2;
        if (n % 2 == 1) {
            dft(in, n, out);
            return;
        }
        float* part = in + n;
        for (int i = 0; i < half; ++i)
            part[i] = in[2 * i];
        float* evenFft = out + 2 * n;
        fft(part, half, evenFft);
        for (int i = 0; i < half; ++i)
            part[i] = in[2 * i + 1];
        float* oddFft = evenFft + n;
        fft(part, half, oddFft);
        const int step = kFftSize / n;
        for (int k = 0; k < half; ++k) {
            const float re = cosTable[k * step];
            const float im = -sinTable[k * step];
            const float reOdd = oddFft[2 * k];
            const float imOdd = oddFft[2 * k + 1];
            out[2 * k] = evenFft[2 * k] + re * reOdd - im * imOdd;
            out[2 * k + 1] = evenFft[2 * k + 1] + re * imOdd + im * reOdd;
            out[2 * (k + half)] = evenFft[2 * k] - re * reOdd + im * imOdd;
            out[2 * (k + half) + 1] = evenFft[2 * k + 1] - re * imOdd - im * reOdd;
        }
    }
};

const Fft& fftTables()
{
    static const Fft tables;
    return tables;
}

constexpr int kPad = kFftSize / 2;

float logPower(double sum) { return float(std::log10(std::max(sum, 1e-10))); }

// Clamped to 8 (80 dB) below the recording's maximum and scaled.
float normalised(float v, float floor) { return (std::max(v, floor) + 4.0f) / 4.0f; }

// Columns of the spectrogram of n samples: the audio plus 30 s of silence.
int melColumns(std::int64_t n) { return int((n + kWindowSamples) / kHopLength); }
// Columns that hold audio: where the window loop ends.
int melAudioColumns(std::int64_t n) { return int(1 + std::max<std::int64_t>(0, n + kPad - kFftSize) / kHopLength); }

} // namespace

// The fixed parts of the front end: the window function and where each band's filter is
// non-zero (only over a few bins).
class MelFrontEnd {
public:
    explicit MelFrontEnd(const Model::Impl& model) : m_nMels(model.hp.nMels), m_filters(model.melFilters.data())
    {
        for (int i = 0; i < kFftSize; ++i)
            m_hann[i] = float(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / kFftSize)));
        m_support.resize(std::size_t(m_nMels));
        for (int b = 0; b < m_nMels; ++b) {
            int lo = kBins, hi = 0;
            for (int k = 0; k < kBins; ++k)
                if (m_filters[b * kBins + k] != 0.0f) {
                    lo = std::min(lo, k);
                    hi = k + 1;
                }
            m_support[std::size_t(b)] = {lo, std::max(lo, hi)};
        }
    }

    int nMels() const { return m_nMels; }

    struct Scratch {
        std::vector<float> frame = std::vector<float>(2 * kFftSize);
        std::vector<float> spec = std::vector<float>(8 * kFftSize);
    };

    // log10 band energies (not yet normalised) of the 400 samples at `src`, band b to out[b * stride].
    void frame(const float* src, float* out, std::ptrdiff_t stride, Scratch& scratch) const
    {
        float* frame = scratch.frame.data();
        float* spec = scratch.spec.data();
        for (int i = 0; i < kFftSize; ++i)
            frame[i] = m_hann[i] * src[i];
        fftTables().fft(frame, kFftSize, spec);
        float power[kBins];
        for (int k = 0; k < kBins; ++k)
            power[k] = spec[2 * k] * spec[2 * k] + spec[2 * k + 1] * spec[2 * k + 1];
        for (int b = 0; b < m_nMels; ++b) {
            const float* filter = m_filters + b * kBins;
            double sum = 0;
            // Four products at a time in single precision, as the reference does.
            const auto [lo, hi] = m_support[std::size_t(b)];
            int k = lo - lo % 4;
            for (; k + 4 <= hi; k += 4)
                sum += power[k] * filter[k] + power[k + 1] * filter[k + 1] + power[k + 2] * filter[k + 2]
                       + power[k + 3] * filter[k + 3];
            for (; k < hi; ++k)
                sum += power[k] * filter[k];
            out[b * stride] = logPower(sum);
        }
    }

private:
    int m_nMels;
    const float* m_filters;
    float m_hann[kFftSize];
    std::vector<std::pair<int, int>> m_support;
};

std::vector<float> LogMel::window(int seek) const
{
    std::vector<float> out(std::size_t(nMels) * kWindowFrames, 0.0f);
    if (seek < 0)
        return out;
    const int i0 = std::min(seek, nLen);
    const int i1 = std::min(seek + kWindowFrames, nLen);
    for (int j = 0; j < nMels; ++j)
        std::copy(data.begin() + std::ptrdiff_t(j) * nLen + i0, data.begin() + std::ptrdiff_t(j) * nLen + i1,
                  out.begin() + std::ptrdiff_t(j) * kWindowFrames);
    return out;
}

LogMel computeLogMel(const Model::Impl& model, ThreadPool& pool, std::span<const float> samples)
{
    const MelFrontEnd frontEnd(model);
    const int nMels = frontEnd.nMels();
    const std::int64_t n = std::int64_t(samples.size());

    // Reflection at the start, the samples, then 30 s of silence plus half a frame.
    std::vector<float> padded(std::size_t(kPad + n + kWindowSamples + kPad), 0.0f);
    for (int k = 0; k < kPad; ++k) {
        const std::int64_t src = kPad - k;
        padded[std::size_t(k)] = src < n ? samples[std::size_t(src)] : 0.0f;
    }
    std::copy(samples.begin(), samples.end(), padded.begin() + kPad);

    LogMel mel;
    mel.nMels = nMels;
    mel.nLen = melColumns(n);
    mel.nLenOrg = melAudioColumns(n);
    mel.data.assign(std::size_t(nMels) * mel.nLen, 0.0f);

    pool.parallelFor(mel.nLen, 256, [&](std::int64_t f0, std::int64_t f1) {
        MelFrontEnd::Scratch scratch;
        for (std::int64_t f = f0; f < f1; ++f)
            frontEnd.frame(padded.data() + f * kHopLength, mel.data.data() + f, mel.nLen, scratch);
    });

    const float mx = *std::max_element(mel.data.begin(), mel.data.end());
    const float floor = mx - 8.0f;
    for (float& v : mel.data)
        v = normalised(v, floor);
    return mel;
}

MelWindows::MelWindows(const Model::Impl& model, ThreadPool& pool, std::span<const float> samples,
                       const std::function<void()>& checkpoint)
    : m_frontEnd(std::make_unique<MelFrontEnd>(model)), m_pool(pool), m_samples(samples), m_nMels(model.hp.nMels),
      m_nLen(melColumns(std::int64_t(samples.size()))), m_nLenOrg(melAudioColumns(std::int64_t(samples.size()))),
      m_window(std::size_t(m_nMels) * kWindowFrames, 0.0f)
{
    // The scale comes from the whole recording. Frames past the end of the audio are silence,
    // whose value is logPower(0); that value stands in for all of them.
    const std::int64_t n = std::int64_t(samples.size());
    const int withAudio = int(std::min<std::int64_t>(m_nLen, (kPad + n + kHopLength - 1) / kHopLength));
    // In blocks of frames: the pool hands each thread an eighth of a job at once, and that much
    // of the spectrogram would be hundreds of MB for a long recording. Parts of 16 blocks
    // (about two and three-quarter minutes of audio) between checkpoints.
    constexpr int kBlock = 1024;
    constexpr int kPart = 16 * kBlock;
    float mx = logPower(0.0);
    std::mutex mutex;
    for (int p0 = 0; p0 < withAudio; p0 += kPart) {
        if (p0 > 0 && checkpoint)
            checkpoint();
        const int p1 = std::min(withAudio, p0 + kPart);
        m_pool.parallelFor((p1 - p0 + kBlock - 1) / kBlock, 1, [&](std::int64_t b0, std::int64_t b1) {
            std::vector<float> values(std::size_t(m_nMels) * kBlock);
            float blocksMax = logPower(0.0);
            for (std::int64_t b = b0; b < b1; ++b) {
                const int f0 = p0 + int(b) * kBlock;
                const int f1 = std::min(p1, f0 + kBlock);
                computeFrames(f0, f1, values.data(), f1 - f0);
                blocksMax = std::max(blocksMax,
                                     *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(m_nMels) * (f1 - f0)));
            }
            const std::lock_guard lock(mutex);
            mx = std::max(mx, blocksMax);
        });
    }
    m_floor = mx - 8.0f;
}

MelWindows::~MelWindows() = default;

// Raw values of frames f0 .. f1 - 1 (all below nLen), band b of frame f at out[b * stride + f - f0].
void MelWindows::computeFrames(int f0, int f1, float* out, std::ptrdiff_t stride) const
{
    const std::int64_t n = std::int64_t(m_samples.size());
    // The padded signal around these frames: the start's reflection, the samples, then zeros.
    const std::int64_t from = std::int64_t(f0) * kHopLength;
    std::vector<float> padded(std::size_t(f1 - f0 - 1) * kHopLength + kFftSize);
    for (std::size_t i = 0; i < padded.size(); ++i) {
        const std::int64_t k = from + std::int64_t(i);
        const std::int64_t src = k < kPad ? kPad - k : k - kPad;
        padded[i] = src < n ? m_samples[std::size_t(src)] : 0.0f;
    }
    MelFrontEnd::Scratch scratch;
    for (int f = f0; f < f1; ++f)
        m_frontEnd->frame(padded.data() + std::size_t(f - f0) * kHopLength, out + (f - f0), stride, scratch);
}

const std::vector<float>& MelWindows::window(int seek)
{
    if (m_seek == seek)
        return m_window;
    if (seek < 0) {
        std::fill(m_window.begin(), m_window.end(), 0.0f);
        m_seek = seek;
        return m_window;
    }
    // The window loop moves forward by less than a window: the columns both windows share
    // are moved, not computed again.
    int first = 0;
    if (m_seek >= 0 && seek > m_seek && seek - m_seek < kWindowFrames) {
        const int shift = seek - m_seek;
        first = kWindowFrames - shift;
        for (int b = 0; b < m_nMels; ++b) {
            float* row = m_window.data() + std::ptrdiff_t(b) * kWindowFrames;
            std::copy(row + shift, row + kWindowFrames, row);
        }
    }
    // Columns past the spectrogram's end are zeros, as LogMel::window gives them.
    const int last = std::clamp(m_nLen - seek, first, kWindowFrames);
    m_pool.parallelFor(last - first, 128, [&](std::int64_t c0, std::int64_t c1) {
        float* out = m_window.data() + first + c0;
        computeFrames(seek + first + int(c0), seek + first + int(c1), out, kWindowFrames);
        for (int b = 0; b < m_nMels; ++b)
            for (std::int64_t c = 0; c < c1 - c0; ++c)
                out[std::ptrdiff_t(b) * kWindowFrames + c] = normalised(out[std::ptrdiff_t(b) * kWindowFrames + c], m_floor);
    });
    for (int b = 0; b < m_nMels; ++b) {
        float* row = m_window.data() + std::ptrdiff_t(b) * kWindowFrames;
        std::fill(row + last, row + kWindowFrames, 0.0f);
    }
    m_seek = seek;
    return m_window;
}

} // namespace kavrin::whisper
