/*
 * Turns audio into per-frame spectral features: mel-filterbank log energies or cepstral
 * coefficients, with optional per-frame log energy. The feature options are read from a text file
 * of "--key=value" lines. Input is taken at 16 kHz and resampled to the configured rate in blocks.
 * Each block is resampled only over the samples its frames read. The same DitherState is threaded
 * through every block, so noise continues in frame order. Helpers then estimate a noise floor from
 * quiet frames, score frames against it, subtract it, and remove a sliding-window mean from
 * feature rows.
 */
#include "kavrin/diarizer/Features.h"

#include "kavrin/diarizer/Errors.h"

#include <kavrin/model/CancellationError.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <numeric>

namespace kavrin::diarization {

// Text after '#' is dropped and blank lines are skipped; any other line must start with "--" or
// parsing throws. "--num-mel-bins=23 # note" yields key "num-mel-bins" and value "23". A key with
// no '=' reads as "true". Keys not listed here are ignored, and numCeps starts at 13 unless the
// file sets it.
MfccOptions MfccOptions::fromConfigFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw ModelError("Cannot open feature configuration " + path);
    MfccOptions o;
    o.numCeps = 13;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (line.rfind("--", 0) != 0)
            throw ModelError("Feature configuration " + path + " has an unreadable line: " + line);
        const std::size_t eq = line.find('=');
        const std::string key = line.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const std::string value = eq == std::string::npos ? "true" : line.substr(eq + 1);
        // The whole value must parse as a finite double; trailing text such as "25ms" is rejected.
        auto number = [&] {
            char* end = nullptr;
            const double v = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0' || !std::isfinite(v))
                throw ModelError("Feature configuration " + path + ": " + key + " is not a number");
            return v;
        };
        // Integer-valued options must be whole numbers in 0..1024, so "23.5" or "-1" throws.
        auto count = [&] {
            const double v = number();
            if (v < 0 || v > 1024 || v != std::floor(v))
                throw ModelError("Feature configuration " + path + ": " + key + " is out of range");
            return static_cast<int>(v);
        };
        auto flag = [&] { return value == "true" || value == "1"; };
        if (key == "sample-frequency")
            o.sampleRate = number();
        else if (key == "frame-length")
            o.frameLengthMs = number();
        else if (key == "frame-shift")
            o.frameShiftMs = number();
        else if (key == "preemphasis-coefficient")
            o.preemphasis = number();
        else if (key == "dither")
            o.dither = number();
        else if (key == "num-mel-bins")
            o.numMelBins = count();
        else if (key == "num-ceps")
            o.numCeps = count();
        else if (key == "low-freq")
            o.lowFreq = number();
        else if (key == "high-freq")
            o.highFreq = number();
        else if (key == "cepstral-lifter")
            o.cepstralLifter = number();
        else if (key == "use-energy")
            o.useEnergy = flag();
        else if (key == "snip-edges")
            o.snipEdges = flag();
        else if (key == "window-type" && value != "povey")
            throw ModelError("Feature configuration " + path + ": only the povey window is supported");
    }
    // Frames of at least 16 samples and a shift of at least one, within a second; rates of
    // telephone to studio audio.
    const double frameSamples = o.sampleRate * o.frameLengthMs / 1000.0;
    // At 16 kHz with 25 ms frames and a 10 ms shift, this is 400 samples per frame and 160 per
    // shift.
    const double shiftSamples = o.sampleRate * o.frameShiftMs / 1000.0;
    if (o.sampleRate < 1000 || o.sampleRate > 192000 || o.numMelBins < 2 || o.numCeps < 1 || o.numCeps > o.numMelBins
        || o.frameLengthMs <= 0 || o.frameLengthMs > 1000 || o.frameShiftMs <= 0 || o.frameShiftMs > 1000
        || frameSamples < 16 || shiftSamples < 1 || std::fabs(o.dither) > 1e6 || std::fabs(o.preemphasis) > 1
        || std::fabs(o.cepstralLifter) > 1e6 || std::fabs(o.lowFreq) > 1e6 || std::fabs(o.highFreq) > 1e6)
        throw ModelError("Feature configuration " + path + " has values out of range");
    return o;
}

// Builds a windowed-sinc interpolation filter with a raised-cosine taper spanning numZeros zero
// crossings. The cutoff is set just under the lower rate's Nyquist frequency. One weight vector is
// stored per output phase. For 8000 to 16000 the gcd is 8000, so inStep is 1 and outStep is 2,
// giving two phases.
Resampler::Resampler(int fromRate, int toRate) : m_fromRate(fromRate), m_toRate(toRate)
{
    const double cutoff = 0.99 * 0.5 * std::min(fromRate, toRate);
    const int numZeros = 6;
    const double windowWidth = numZeros / (2.0 * cutoff);
    // The filter phase repeats every `outStep` output samples when the rates have a common divisor.
    const int g = std::gcd(fromRate, toRate);
    m_inStep = fromRate / g;
    m_outStep = toRate / g;
    m_weights.resize(m_outStep);
    m_firstIndex.resize(m_outStep);
    // Phase p is the output time p/toRate. Its taps cover every input index whose time lies within
    // windowWidth of it. m_firstIndex records the first such index, which may be negative.
    for (int p = 0; p < m_outStep; ++p) {
        const double t = static_cast<double>(p) / toRate;
        const long lo = static_cast<long>(std::ceil((t - windowWidth) * fromRate));
        const long hi = static_cast<long>(std::floor((t + windowWidth) * fromRate));
        m_firstIndex[p] = lo;
        for (long j = lo; j <= hi; ++j) {
            const double dt = t - static_cast<double>(j) / fromRate;
            double w = 0;
            if (std::fabs(dt) < windowWidth) {
                w = 0.5 * (1 + std::cos(2 * std::numbers::pi * cutoff / numZeros * dt));
                w *= dt != 0 ? std::sin(2 * std::numbers::pi * cutoff * dt) / (std::numbers::pi * dt) : 2 * cutoff;
                // Dividing by fromRate turns the continuous filter integral into a sum over input
                // samples.
                w /= fromRate;
            }
            m_weights[p].push_back(w);
        }
    }
}

// Floors the scaled length: 16000 samples from 16 kHz to 8 kHz give 8000.
std::size_t Resampler::outputSize(std::size_t inputSize) const
{
    return static_cast<std::size_t>(std::floor(static_cast<double>(inputSize) * m_toRate / m_fromRate));
}

// Writes outputs [begin, end) to out[0 .. end-begin). Each output depends only on its index, so
// pieces produced separately match one full run. Taps falling outside the input are skipped, which
// treats the signal as zero beyond its ends.
void Resampler::run(const float* input, std::size_t inputSize, std::size_t begin, std::size_t end, float* out) const
{
    const long n = static_cast<long>(inputSize);
    for (std::size_t i = begin; i < end; ++i) {
        const int p = static_cast<int>(i % m_outStep);
        // Output i reuses phase i % outStep, shifted by inStep inputs per full cycle. With inStep
        // 1 and outStep 2, output 5 uses phase 1 and starts at 2 + m_firstIndex[1].
        const long base = static_cast<long>(i / m_outStep) * m_inStep + m_firstIndex[p];
        const auto& w = m_weights[p];
        double acc = 0;
        for (std::size_t k = 0; k < w.size(); ++k) {
            const long j = base + static_cast<long>(k);
            if (j >= 0 && j < n)
                acc += w[k] * input[j];
        }
        out[i - begin] = static_cast<float>(acc);
    }
}

// In-place, unnormalised forward radix-2 transform with a negative exponent. The size must be a
// power of two; MfccComputer rounds its size up to one. The first loop puts elements in
// bit-reversed order, and the second merges butterflies of doubling length.
void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// Equal rates return a copy untouched; otherwise the whole output is produced in one run.
std::vector<float> resample(const std::vector<float>& samples, int fromRate, int toRate)
{
    if (fromRate == toRate)
        return samples;
    const Resampler resampler(fromRate, toRate);
    std::vector<float> out(resampler.outputSize(samples.size()));
    resampler.run(samples.data(), samples.size(), 0, out.size(), out.data());
    return out;
}

namespace {

// Mel frequency of hz, computed as 1127 times ln(1 + hz/700).
double melScale(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// Deterministic Gaussian noise for dithering (xorshift + Box-Muller), continuing from `s`.
class Dither {
public:
    explicit Dither(DitherState& s) : m_s(s) {}
    // Box-Muller yields two independent normals from two uniforms. The second is kept in the
    // shared state and returned on the next call.
    double next()
    {
        if (m_s.haveSpare) {
            m_s.haveSpare = false;
            return m_s.spare;
        }
        // Adding one keeps u1 above zero, so the logarithm stays finite.
        const double u1 = (static_cast<double>(bits() >> 11) + 1.0) / 9007199254740993.0;
        const double u2 = static_cast<double>(bits() >> 11) / 9007199254740992.0;
        const double r = std::sqrt(-2 * std::log(u1));
        m_s.spare = r * std::sin(2 * std::numbers::pi * u2);
        m_s.haveSpare = true;
        return r * std::cos(2 * std::numbers::pi * u2);
    }

private:
    // Xorshift step on the 64-bit state; the top 53 bits are used for the uniforms.
    std::uint64_t bits()
    {
        m_s.bits ^= m_s.bits << 13;
        m_s.bits ^= m_s.bits >> 7;
        m_s.bits ^= m_s.bits << 17;
        return m_s.bits;
    }
    DitherState& m_s;
};

// Frames per block of the front end: 30 s of audio, a piece of a megabyte at 8 kHz.
constexpr std::size_t kFramesPerBlock = 3000;

} // namespace

// Precomputes the frame geometry, the analysis window, the sparse mel filterbank, the DCT matrix
// and the lifter. At 16 kHz, 25 ms and 10 ms, that is 400 samples per frame, a shift of 160 and an
// FFT size of 512.
MfccComputer::MfccComputer(const MfccOptions& options) : m_options(options)
{
    m_frameLength = static_cast<int>(options.sampleRate * options.frameLengthMs / 1000.0);
    m_frameShift = static_cast<int>(options.sampleRate * options.frameShiftMs / 1000.0);
    m_fftSize = 1;
    while (m_fftSize < m_frameLength)
        m_fftSize <<= 1;
    m_window.resize(m_frameLength);
    for (int i = 0; i < m_frameLength; ++i)
        m_window[i] = static_cast<float>(std::pow(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (m_frameLength - 1)), 0.85));

    const double nyquist = 0.5 * options.sampleRate;
    // A non-positive highFreq is an offset from Nyquist: -400 at 16 kHz gives 7600 Hz.
    const double high = options.highFreq > 0 ? options.highFreq : nyquist + options.highFreq;
    if (options.lowFreq < 0 || high <= options.lowFreq || high > nyquist)
        throw ModelError("Feature configuration has an invalid frequency range");
    const double melLow = melScale(options.lowFreq);
    const double melHigh = melScale(high);
    // Bins are triangles equally spaced in mel. Each starts one step after the previous one, and
    // each edge is the neighbour's centre.
    const double delta = (melHigh - melLow) / (options.numMelBins + 1);
    const int numFftBins = m_fftSize / 2;
    // With a 512-point FFT at 16 kHz, each bin spans 31.25 Hz; the Nyquist bin is left out of the
    // filters.
    const double binWidth = options.sampleRate / m_fftSize;
    m_melWeights.resize(options.numMelBins);
    m_melFirst.assign(options.numMelBins, -1);
    for (int b = 0; b < options.numMelBins; ++b) {
        const double left = melLow + b * delta, center = left + delta, right = center + delta;
        for (int i = 0; i < numFftBins; ++i) {
            const double mel = melScale(binWidth * i);
            if (mel > left && mel < right) {
                const double w = mel <= center ? (mel - left) / (center - left) : (right - mel) / (right - center);
                if (m_melFirst[b] < 0)
                    m_melFirst[b] = i;
                // Only the span from the first nonzero bin is stored; bins skipped inside the span
                // stay zero.
                m_melWeights[b].resize(i - m_melFirst[b] + 1, 0.0f);
                m_melWeights[b][i - m_melFirst[b]] = static_cast<float>(w);
            }
        }
        // Too many mel bins for the FFT resolution can leave a triangle with no FFT bin inside it,
        // which is rejected here.
        if (m_melFirst[b] < 0)
            throw ModelError("Feature configuration gives an empty mel bin");
    }
    const int nb = options.numMelBins;
    m_dct.resize(static_cast<std::size_t>(options.numCeps) * nb);
    // Orthonormal type-II DCT stored row-major, one row per cepstrum and one column per mel bin.
    for (int k = 0; k < options.numCeps; ++k)
        for (int n = 0; n < nb; ++n)
            m_dct[k * nb + n] = static_cast<float>(
                k == 0 ? std::sqrt(1.0 / nb) : std::sqrt(2.0 / nb) * std::cos(std::numbers::pi / nb * (n + 0.5) * k));
    m_lifter.resize(options.numCeps);
    // Sinusoidal lifter: with cepstralLifter 22, coefficient 0 gets 1 and coefficient 11 gets 12.
    for (int i = 0; i < options.numCeps; ++i)
        m_lifter[i] = static_cast<float>(
            options.cepstralLifter > 0
                ? 1.0 + 0.5 * options.cepstralLifter * std::sin(std::numbers::pi * i / options.cepstralLifter)
                : 1.0);
}

// With snipping, only whole frames count: 16000 samples give 1 + (16000-400)/160 = 98. Without
// snipping, frames are centred every shift and rounded: (16000+80)/160 = 100.
std::size_t MfccComputer::numFrames(std::size_t n) const
{
    if (m_options.snipEdges)
        return n < static_cast<std::size_t>(m_frameLength) ? 0 : 1 + (n - m_frameLength) / m_frameShift;
    return (n + m_frameShift / 2) / m_frameShift;
}

// Returns the range of signal samples that frames [begin, end) read, so a caller can fill only
// that piece. Mirroring near an edge can pull in samples further inside. Frames 0..2 at 16 kHz
// without snipping span -120..600. Sample -120 mirrors to 119, so [0, 600) suffices.
std::pair<std::size_t, std::size_t> MfccComputer::samplesOf(std::size_t begin, std::size_t end, std::size_t n) const
{
    if (begin >= end)
        return {0, 0};
    if (m_options.snipEdges)
        return {begin * m_frameShift, (end - 1) * m_frameShift + m_frameLength};
    // Without snipping, frames reach past the ends and read the signal mirrored there.
    const long len = static_cast<long>(n);
    const long first = static_cast<long>(begin) * m_frameShift + m_frameShift / 2 - m_frameLength / 2;
    const long last = static_cast<long>(end - 1) * m_frameShift + m_frameShift / 2 - m_frameLength / 2 + m_frameLength;
    // A reach of more than a full signal length past an edge takes repeated reflections, so the
    // whole signal is returned.
    if (first < -len || last > 2 * len)
        return {0, n};
    long lo = std::max(0L, first), hi = std::min(len, last);
    if (first < 0)
        lo = 0, hi = std::max(hi, std::min(len, -first));
    if (last > len)
        hi = len, lo = std::min(lo, std::max(0L, 2 * len - last));
    return {static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)};
}

// Single-pass version over an already prepared signal, starting from a fresh dither state.
std::vector<float> MfccComputer::compute(const std::vector<float>& samples, std::vector<float>* rawLogEnergy) const
{
    const std::size_t frames = numFrames(samples.size());
    std::vector<float> out(frames * m_options.numCeps);
    if (rawLogEnergy)
        rawLogEnergy->assign(frames, 0.0f);
    DitherState dither;
    computeFrames(0, frames, samples.size(), samples.data(), 0, dither, out.data(),
                  rawLogEnergy ? rawLogEnergy->data() : nullptr);
    return out;
}

// Computes frames [begin, end) into out and, if requested, rawLogEnergy, both indexed from begin.
// piece holds signal samples starting at pieceStart and must cover the range samplesOf gives for
// these frames. ditherState carries on, so consecutive calls draw one continuous noise sequence.
void MfccComputer::computeFrames(std::size_t begin, std::size_t end, std::size_t numSamples, const float* piece,
                                 std::size_t pieceStart, DitherState& ditherState, float* out, float* rawLogEnergy,
                                 FrameValues values) const
{
    const int nc = m_options.numCeps;
    const int nb = m_options.numMelBins;
    Dither dither(ditherState);
    std::vector<double> frame(m_frameLength);
    std::vector<std::complex<double>> spectrum(m_fftSize);
    std::vector<double> power(m_fftSize / 2 + 1);
    std::vector<double> mel(nb);
    const long n = static_cast<long>(numSamples);
    const long offset = static_cast<long>(pieceStart);
    for (std::size_t f = begin; f < end; ++f) {
        long start = static_cast<long>(f) * m_frameShift;
        if (!m_options.snipEdges)
            start += m_frameShift / 2 - m_frameLength / 2;
        for (int i = 0; i < m_frameLength; ++i) {
            long j = start + i;
            // Reflect at the edges, as the reference front end does without snipping.
            while (j < 0 || j >= n)
                j = j < 0 ? -j - 1 : 2 * n - 1 - j;
            frame[i] = piece[j - offset];
        }
        if (m_options.dither != 0)
            for (double& x : frame)
                x += m_options.dither * dither.next();
        // The DC offset is removed before energy, so the energy measures only the signal's
        // variation.
        double mean = 0;
        for (double x : frame)
            mean += x;
        mean /= m_frameLength;
        double energy = 0;
        for (double& x : frame) {
            x -= mean;
            energy += x * x;
        }
        // This energy is taken before pre-emphasis and windowing, and its floor keeps a silent
        // frame from giving log(0).
        const double logEnergy = std::log(std::max(energy, double(FLT_EPSILON)));
        if (rawLogEnergy)
            rawLogEnergy[f - begin] = static_cast<float>(logEnergy);
        // Runs backwards so each sample subtracts its predecessor before that predecessor is
        // changed; the first sample is scaled by its own value.
        for (int i = m_frameLength - 1; i > 0; --i)
            frame[i] -= m_options.preemphasis * frame[i - 1];
        frame[0] -= m_options.preemphasis * frame[0];
        // The windowed frame is zero-padded up to the FFT size.
        for (int i = 0; i < m_fftSize; ++i)
            spectrum[i] = i < m_frameLength ? frame[i] * m_window[i] : 0.0;
        fft(spectrum);
        for (int i = 0; i <= m_fftSize / 2; ++i)
            power[i] = std::norm(spectrum[i]);
        for (int b = 0; b < nb; ++b) {
            double e = 0;
            const auto& w = m_melWeights[b];
            for (std::size_t k = 0; k < w.size(); ++k)
                e += w[k] * power[m_melFirst[b] + k];
            // Log mel energies are floored like the frame energy, so empty bands stay finite.
            mel[b] = std::log(std::max(e, double(FLT_EPSILON)));
        }
        if (values == FrameValues::LogMel) {
            float* row = out + (f - begin) * nb;
            for (int b = 0; b < nb; ++b)
                row[b] = static_cast<float>(mel[b]);
        } else {
            cepstra(mel.data(), logEnergy, out + (f - begin) * nc);
        }
    }
}

template<class T>
void MfccComputer::cepstra(const T* logMel, double logEnergy, float* out) const
{
    const int nc = m_options.numCeps;
    const int nb = m_options.numMelBins;
    for (int k = 0; k < nc; ++k) {
        double c = 0;
        for (int b = 0; b < nb; ++b)
            c += m_dct[k * nb + b] * logMel[b];
        out[k] = static_cast<float>(c * m_lifter[k]);
    }
    if (m_options.useEnergy)
        out[0] = static_cast<float>(logEnergy);
}

template void MfccComputer::cepstra(const float*, double, float*) const;
template void MfccComputer::cepstra(const double*, double, float*) const;

namespace {

// Samples are treated as 16 kHz and, for other rates, resampled block by block. Each block is
// resampled only over the range samplesOf reports, so memory stays bounded by the block size. A
// stop request is checked before each block and raises CancellationError. The shared dither state
// lets all blocks continue one noise sequence.
std::vector<float> computeFrameValues(const std::vector<float>& samples, const MfccOptions& options,
                                      std::vector<float>* rawLogEnergy, std::stop_token stop, FrameValues values)
{
    const int rate = static_cast<int>(options.sampleRate);
    const Resampler resampler(16000, rate);
    const std::size_t numSamples = rate == 16000 ? samples.size() : resampler.outputSize(samples.size());
    const MfccComputer mfcc(options);
    const std::size_t frames = mfcc.numFrames(numSamples);
    const int dim = values == FrameValues::LogMel ? options.numMelBins : mfcc.dim();
    std::vector<float> out(frames * dim);
    if (rawLogEnergy)
        rawLogEnergy->assign(frames, 0.0f);
    DitherState dither;
    std::vector<float> piece;
    for (std::size_t begin = 0; begin < frames; begin += kFramesPerBlock) {
        if (stop.stop_requested())
            throw CancellationError();
        const std::size_t end = std::min(frames, begin + kFramesPerBlock);
        const auto [first, last] = mfcc.samplesOf(begin, end, numSamples);
        piece.resize(last - first);
        if (rate == 16000)
            std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first),
                      samples.begin() + static_cast<std::ptrdiff_t>(last), piece.begin());
        else
            resampler.run(samples.data(), samples.size(), first, last, piece.data());
        for (float& v : piece)
            v = std::isfinite(v) ? v * 32768.0f : 0.0f;
        mfcc.computeFrames(begin, end, numSamples, piece.data(), first, dither, out.data() + begin * dim,
                           rawLogEnergy ? rawLogEnergy->data() + begin : nullptr, values);
    }
    return out;
}

} // namespace

std::vector<float> computeFeatures(const std::vector<float>& samples, const MfccOptions& options,
                                   std::vector<float>* rawLogEnergy, std::stop_token stop)
{
    return computeFrameValues(samples, options, rawLogEnergy, stop, FrameValues::Cepstra);
}

std::vector<float> computeLogMel(const std::vector<float>& samples, const MfccOptions& options,
                                 std::vector<float>* rawLogEnergy, std::stop_token stop)
{
    return computeFrameValues(samples, options, rawLogEnergy, stop, FrameValues::LogMel);
}

// Picks frames whose log energy lies within marginDb of the chosen quantile and averages their
// linear energy and band powers. For 101 frames and quantile 0.1, element 10 of the sorted
// energies is the reference. quantile is expected in [0, 1].
NoiseFloor estimateNoiseFloor(const float* logMel, const float* logEnergy, std::size_t numFrames, int numBands,
                              double quantile, double marginDb)
{
    NoiseFloor floor;
    floor.bands.assign(numBands, 0.0);
    if (numFrames == 0)
        return floor;
    std::vector<float> sorted(logEnergy, logEnergy + numFrames);
    const auto q = sorted.begin() + static_cast<std::ptrdiff_t>(quantile * double(numFrames - 1));
    std::nth_element(sorted.begin(), q, sorted.end());
    // Decibels become natural-log units: 3 dB adds about 0.69.
    const double limit = *q + marginDb * std::log(10.0) / 10.0;
    for (std::size_t f = 0; f < numFrames; ++f) {
        if (logEnergy[f] > limit)
            continue;
        ++floor.frames;
        floor.energy += std::exp(double(logEnergy[f]));
        for (int b = 0; b < numBands; ++b)
            floor.bands[b] += std::exp(double(logMel[f * numBands + b]));
    }
    floor.energy /= double(floor.frames);
    for (double& v : floor.bands)
        v /= double(floor.frames);
    return floor;
}

// Per band, gamma is the band power over the noise power. Bands above the noise add gamma -
// ln(gamma) - 1, which grows with gamma; gamma = e adds about 0.72. The result is the mean over
// all bands, and bands at or below the noise add nothing.
double speechLikelihood(const float* logMel, const NoiseFloor& floor)
{
    const std::size_t nb = floor.bands.size();
    double sum = 0;
    for (std::size_t b = 0; b < nb; ++b) {
        const double gamma = std::exp(double(logMel[b])) / std::max(floor.bands[b], 1e-30);
        if (gamma > 1)
            sum += gamma - std::log(gamma) - 1;
    }
    return nb ? sum / double(nb) : 0.0;
}

// Subtracts scaled noise power in the linear domain, but never below spectralFloor times the
// original power. With power 10, noise 4 and over-subtraction 2, the result is log 2, since the
// floor of 0.1 times 10 is only 1. Both the bands and logEnergy are updated in place.
void subtractNoise(float* logMel, double& logEnergy, const NoiseFloor& floor, double overSubtraction, double spectralFloor)
{
    auto clean = [&](double logPower, double noise) {
        const double p = std::exp(logPower);
        return std::log(std::max(p - overSubtraction * noise, spectralFloor * p));
    };
    for (std::size_t b = 0; b < floor.bands.size(); ++b)
        logMel[b] = static_cast<float>(clean(logMel[b], floor.bands[b]));
    logEnergy = clean(logEnergy, floor.energy);
}

// Subtracts from each row the mean of a window of rows around it. Near the ends the window is
// shifted inward rather than shrunk. With 10 rows and window 4, row 9 uses rows 6..9.
void slidingMeanNormalize(float* frames, std::size_t numFrames, int dim, int window)
{
    if (numFrames == 0)
        return;
    const long n = static_cast<long>(numFrames);
    // Running sums from the first frame, kept only for the window around the current frame
    // (the windows' starts and ends only move forward): prefix(t) sums frames [0, t). Each
    // sum is taken before the frames in it are normalised.
    const long ringRows = std::max(1, window) + 2;
    std::vector<double> ring(static_cast<std::size_t>(ringRows) * dim, 0.0);
    auto prefix = [&](long t) { return ring.data() + (t % ringRows) * dim; };
    long have = 0; // prefix(0 .. have) are known
    for (long t = 0; t < n; ++t) {
        long begin = t - window / 2;
        long end = begin + window;
        if (begin < 0) {
            end -= begin;
            begin = 0;
        }
        if (end > n) {
            begin = std::max(0L, begin - (end - n));
            end = n;
        }
        // Prefix sums are extended only up to the current window's end.
        for (; have < end; ++have) {
            const double* from = prefix(have);
            double* to = prefix(have + 1);
            for (int d = 0; d < dim; ++d)
                to[d] = from[d] + frames[have * dim + d];
        }
        // The window mean is the difference of two prefix sums divided by the row count.
        const double count = static_cast<double>(end - begin);
        const double* hi = prefix(end);
        const double* lo = prefix(begin);
        for (int d = 0; d < dim; ++d)
            frames[t * dim + d] -= static_cast<float>((hi[d] - lo[d]) / count);
    }
}

} // namespace kavrin::diarization
