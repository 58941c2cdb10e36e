#include "Mel.h"

#include <algorithm>
#include <cmath>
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

} // namespace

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
    const int nMels = model.hp.nMels;
    const std::int64_t n = std::int64_t(samples.size());
    constexpr int kPad = kFftSize / 2;

    // Reflection at the start, the samples, then 30 s of silence plus half a frame.
    std::vector<float> padded(std::size_t(kPad + n + kWindowSamples + kPad), 0.0f);
    for (int k = 0; k < kPad; ++k) {
        const std::int64_t src = kPad - k;
        padded[std::size_t(k)] = src < n ? samples[std::size_t(src)] : 0.0f;
    }
    std::copy(samples.begin(), samples.end(), padded.begin() + kPad);

    LogMel mel;
    mel.nMels = nMels;
    mel.nLen = int((n + kWindowSamples) / kHopLength);
    mel.nLenOrg = int(1 + std::max<std::int64_t>(0, n + kPad - kFftSize) / kHopLength);
    mel.data.assign(std::size_t(nMels) * mel.nLen, 0.0f);

    float hann[kFftSize];
    for (int i = 0; i < kFftSize; ++i)
        hann[i] = float(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / kFftSize)));

    // Each band's filter is non-zero only over a few bins.
    const float* filters = model.melFilters.data();
    std::vector<std::pair<int, int>> support(static_cast<std::size_t>(nMels));
    for (int b = 0; b < nMels; ++b) {
        int lo = kBins, hi = 0;
        for (int k = 0; k < kBins; ++k)
            if (filters[b * kBins + k] != 0.0f) {
                lo = std::min(lo, k);
                hi = k + 1;
            }
        support[std::size_t(b)] = {lo, std::max(lo, hi)};
    }

    const Fft& fft = fftTables();
    pool.parallelFor(mel.nLen, 256, [&](std::int64_t f0, std::int64_t f1) {
        std::vector<float> frame(2 * kFftSize), spec(8 * kFftSize);
        float power[kBins];
        for (std::int64_t f = f0; f < f1; ++f) {
            const float* src = padded.data() + f * kHopLength;
            for (int i = 0; i < kFftSize; ++i)
                frame[std::size_t(i)] = hann[i] * src[i];
            fft.fft(frame.data(), kFftSize, spec.data());
            for (int k = 0; k < kBins; ++k)
                power[k] = spec[std::size_t(2 * k)] * spec[std::size_t(2 * k)]
                           + spec[std::size_t(2 * k + 1)] * spec[std::size_t(2 * k + 1)];
            for (int b = 0; b < nMels; ++b) {
                const float* filter = filters + b * kBins;
                double sum = 0;
                // Four products at a time in single precision, as the reference does.
                const auto [lo, hi] = support[std::size_t(b)];
                int k = lo - lo % 4;
                for (; k + 4 <= hi; k += 4)
                    sum += power[k] * filter[k] + power[k + 1] * filter[k + 1] + power[k + 2] * filter[k + 2]
                           + power[k + 3] * filter[k + 3];
                for (; k < hi; ++k)
                    sum += power[k] * filter[k];
                mel.data[std::size_t(b) * mel.nLen + f] = float(std::log10(std::max(sum, 1e-10)));
            }
        }
    });

    const float mx = *std::max_element(mel.data.begin(), mel.data.end());
    const float floor = mx - 8.0f;
    for (float& v : mel.data)
        v = (std::max(v, floor) + 4.0f) / 4.0f;
    return mel;
}

} // namespace kavrin::whisper
