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
        auto number = [&] {
            char* end = nullptr;
            const double v = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0' || !std::isfinite(v))
                throw ModelError("Feature configuration " + path + ": " + key + " is not a number");
            return v;
        };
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
    const double shiftSamples = o.sampleRate * o.frameShiftMs / 1000.0;
    if (o.sampleRate < 1000 || o.sampleRate > 192000 || o.numMelBins < 2 || o.numCeps < 1 || o.numCeps > o.numMelBins
        || o.frameLengthMs <= 0 || o.frameLengthMs > 1000 || o.frameShiftMs <= 0 || o.frameShiftMs > 1000
        || frameSamples < 16 || shiftSamples < 1 || std::fabs(o.dither) > 1e6 || std::fabs(o.preemphasis) > 1
        || std::fabs(o.cepstralLifter) > 1e6 || std::fabs(o.lowFreq) > 1e6 || std::fabs(o.highFreq) > 1e6)
        throw ModelError("Feature configuration " + path + " has values out of range");
    return o;
}

Resampler::Resampler(int fromRate, int toRate) : fromRate_(fromRate), toRate_(toRate)
{
    const double cutoff = 0.99 * 0.5 * std::min(fromRate, toRate);
    const int numZeros = 6;
    const double windowWidth = numZeros / (2.0 * cutoff);
    // The filter phase repeats every `outStep` output samples when the rates have a common divisor.
    const int g = std::gcd(fromRate, toRate);
    inStep_ = fromRate / g;
    outStep_ = toRate / g;
    weights_.resize(outStep_);
    firstIndex_.resize(outStep_);
    for (int p = 0; p < outStep_; ++p) {
        const double t = static_cast<double>(p) / toRate;
        const long lo = static_cast<long>(std::ceil((t - windowWidth) * fromRate));
        const long hi = static_cast<long>(std::floor((t + windowWidth) * fromRate));
        firstIndex_[p] = lo;
        for (long j = lo; j <= hi; ++j) {
            const double dt = t - static_cast<double>(j) / fromRate;
            double w = 0;
            if (std::fabs(dt) < windowWidth) {
                w = 0.5 * (1 + std::cos(2 * std::numbers::pi * cutoff / numZeros * dt));
                w *= dt != 0 ? std::sin(2 * std::numbers::pi * cutoff * dt) / (std::numbers::pi * dt) : 2 * cutoff;
                w /= fromRate;
            }
            weights_[p].push_back(w);
        }
    }
}

std::size_t Resampler::outputSize(std::size_t inputSize) const
{
    return static_cast<std::size_t>(std::floor(static_cast<double>(inputSize) * toRate_ / fromRate_));
}

void Resampler::run(const float* input, std::size_t inputSize, std::size_t begin, std::size_t end, float* out) const
{
    const long n = static_cast<long>(inputSize);
    for (std::size_t i = begin; i < end; ++i) {
        const int p = static_cast<int>(i % outStep_);
        const long base = static_cast<long>(i / outStep_) * inStep_ + firstIndex_[p];
        const auto& w = weights_[p];
        double acc = 0;
        for (std::size_t k = 0; k < w.size(); ++k) {
            const long j = base + static_cast<long>(k);
            if (j >= 0 && j < n)
                acc += w[k] * input[j];
        }
        out[i - begin] = static_cast<float>(acc);
    }
}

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

double melScale(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// In-place iterative radix-2 FFT.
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

// Deterministic Gaussian noise for dithering (xorshift + Box-Muller), continuing from `s`.
class Dither {
public:
    explicit Dither(DitherState& s) : s_(s) {}
    double next()
    {
        if (s_.haveSpare) {
            s_.haveSpare = false;
            return s_.spare;
        }
        const double u1 = (static_cast<double>(bits() >> 11) + 1.0) / 9007199254740993.0;
        const double u2 = static_cast<double>(bits() >> 11) / 9007199254740992.0;
        const double r = std::sqrt(-2 * std::log(u1));
        s_.spare = r * std::sin(2 * std::numbers::pi * u2);
        s_.haveSpare = true;
        return r * std::cos(2 * std::numbers::pi * u2);
    }

private:
    std::uint64_t bits()
    {
        s_.bits ^= s_.bits << 13;
        s_.bits ^= s_.bits >> 7;
        s_.bits ^= s_.bits << 17;
        return s_.bits;
    }
    DitherState& s_;
};

// Frames per block of the front end: 30 s of audio, a piece of a megabyte at 8 kHz.
constexpr std::size_t kFramesPerBlock = 3000;

} // namespace

MfccComputer::MfccComputer(const MfccOptions& options) : options_(options)
{
    frameLength_ = static_cast<int>(options.sampleRate * options.frameLengthMs / 1000.0);
    frameShift_ = static_cast<int>(options.sampleRate * options.frameShiftMs / 1000.0);
    fftSize_ = 1;
    while (fftSize_ < frameLength_)
        fftSize_ <<= 1;
    window_.resize(frameLength_);
    for (int i = 0; i < frameLength_; ++i)
        window_[i] = static_cast<float>(std::pow(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (frameLength_ - 1)), 0.85));

    const double nyquist = 0.5 * options.sampleRate;
    const double high = options.highFreq > 0 ? options.highFreq : nyquist + options.highFreq;
    if (options.lowFreq < 0 || high <= options.lowFreq || high > nyquist)
        throw ModelError("Feature configuration has an invalid frequency range");
    const double melLow = melScale(options.lowFreq);
    const double melHigh = melScale(high);
    const double delta = (melHigh - melLow) / (options.numMelBins + 1);
    const int numFftBins = fftSize_ / 2;
    const double binWidth = options.sampleRate / fftSize_;
    melWeights_.resize(options.numMelBins);
    melFirst_.assign(options.numMelBins, -1);
    for (int b = 0; b < options.numMelBins; ++b) {
        const double left = melLow + b * delta, center = left + delta, right = center + delta;
        for (int i = 0; i < numFftBins; ++i) {
            const double mel = melScale(binWidth * i);
            if (mel > left && mel < right) {
                const double w = mel <= center ? (mel - left) / (center - left) : (right - mel) / (right - center);
                if (melFirst_[b] < 0)
                    melFirst_[b] = i;
                melWeights_[b].resize(i - melFirst_[b] + 1, 0.0f);
                melWeights_[b][i - melFirst_[b]] = static_cast<float>(w);
            }
        }
        if (melFirst_[b] < 0)
            throw ModelError("Feature configuration gives an empty mel bin");
    }
    const int nb = options.numMelBins;
    dct_.resize(static_cast<std::size_t>(options.numCeps) * nb);
    for (int k = 0; k < options.numCeps; ++k)
        for (int n = 0; n < nb; ++n)
            dct_[k * nb + n] = static_cast<float>(
                k == 0 ? std::sqrt(1.0 / nb) : std::sqrt(2.0 / nb) * std::cos(std::numbers::pi / nb * (n + 0.5) * k));
    lifter_.resize(options.numCeps);
    for (int i = 0; i < options.numCeps; ++i)
        lifter_[i] = static_cast<float>(
            options.cepstralLifter > 0
                ? 1.0 + 0.5 * options.cepstralLifter * std::sin(std::numbers::pi * i / options.cepstralLifter)
                : 1.0);
}

std::size_t MfccComputer::numFrames(std::size_t n) const
{
    if (options_.snipEdges)
        return n < static_cast<std::size_t>(frameLength_) ? 0 : 1 + (n - frameLength_) / frameShift_;
    return (n + frameShift_ / 2) / frameShift_;
}

std::pair<std::size_t, std::size_t> MfccComputer::samplesOf(std::size_t begin, std::size_t end, std::size_t n) const
{
    if (begin >= end)
        return {0, 0};
    if (options_.snipEdges)
        return {begin * frameShift_, (end - 1) * frameShift_ + frameLength_};
    // Without snipping, frames reach past the ends and read the signal mirrored there.
    const long len = static_cast<long>(n);
    const long first = static_cast<long>(begin) * frameShift_ + frameShift_ / 2 - frameLength_ / 2;
    const long last = static_cast<long>(end - 1) * frameShift_ + frameShift_ / 2 - frameLength_ / 2 + frameLength_;
    if (first < -len || last > 2 * len)
        return {0, n};
    long lo = std::max(0L, first), hi = std::min(len, last);
    if (first < 0)
        lo = 0, hi = std::max(hi, std::min(len, -first));
    if (last > len)
        hi = len, lo = std::min(lo, std::max(0L, 2 * len - last));
    return {static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)};
}

std::vector<float> MfccComputer::compute(const std::vector<float>& samples, std::vector<float>* rawLogEnergy) const
{
    const std::size_t frames = numFrames(samples.size());
    std::vector<float> out(frames * options_.numCeps);
    if (rawLogEnergy)
        rawLogEnergy->assign(frames, 0.0f);
    DitherState dither;
    computeFrames(0, frames, samples.size(), samples.data(), 0, dither, out.data(),
                  rawLogEnergy ? rawLogEnergy->data() : nullptr);
    return out;
}

void MfccComputer::computeFrames(std::size_t begin, std::size_t end, std::size_t numSamples, const float* piece,
                                 std::size_t pieceStart, DitherState& ditherState, float* out, float* rawLogEnergy) const
{
    const int nc = options_.numCeps;
    const int nb = options_.numMelBins;
    Dither dither(ditherState);
    std::vector<double> frame(frameLength_);
    std::vector<std::complex<double>> spectrum(fftSize_);
    std::vector<double> power(fftSize_ / 2 + 1);
    std::vector<double> mel(nb);
    const long n = static_cast<long>(numSamples);
    const long offset = static_cast<long>(pieceStart);
    for (std::size_t f = begin; f < end; ++f) {
        long start = static_cast<long>(f) * frameShift_;
        if (!options_.snipEdges)
            start += frameShift_ / 2 - frameLength_ / 2;
        for (int i = 0; i < frameLength_; ++i) {
            long j = start + i;
            // Reflect at the edges, as the reference front end does without snipping.
            while (j < 0 || j >= n)
                j = j < 0 ? -j - 1 : 2 * n - 1 - j;
            frame[i] = piece[j - offset];
        }
        if (options_.dither != 0)
            for (double& x : frame)
                x += options_.dither * dither.next();
        double mean = 0;
        for (double x : frame)
            mean += x;
        mean /= frameLength_;
        double energy = 0;
        for (double& x : frame) {
            x -= mean;
            energy += x * x;
        }
        const double logEnergy = std::log(std::max(energy, double(FLT_EPSILON)));
        if (rawLogEnergy)
            rawLogEnergy[f - begin] = static_cast<float>(logEnergy);
        for (int i = frameLength_ - 1; i > 0; --i)
            frame[i] -= options_.preemphasis * frame[i - 1];
        frame[0] -= options_.preemphasis * frame[0];
        for (int i = 0; i < fftSize_; ++i)
            spectrum[i] = i < frameLength_ ? frame[i] * window_[i] : 0.0;
        fft(spectrum);
        for (int i = 0; i <= fftSize_ / 2; ++i)
            power[i] = std::norm(spectrum[i]);
        for (int b = 0; b < nb; ++b) {
            double e = 0;
            const auto& w = melWeights_[b];
            for (std::size_t k = 0; k < w.size(); ++k)
                e += w[k] * power[melFirst_[b] + k];
            mel[b] = std::log(std::max(e, double(FLT_EPSILON)));
        }
        float* row = out + (f - begin) * nc;
        for (int k = 0; k < nc; ++k) {
            double c = 0;
            for (int b = 0; b < nb; ++b)
                c += dct_[k * nb + b] * mel[b];
            row[k] = static_cast<float>(c * lifter_[k]);
        }
        if (options_.useEnergy)
            row[0] = static_cast<float>(logEnergy);
    }
}

std::vector<float> computeFeatures(const std::vector<float>& samples, const MfccOptions& options,
                                   std::vector<float>* rawLogEnergy, std::stop_token stop)
{
    const int rate = static_cast<int>(options.sampleRate);
    const Resampler resampler(16000, rate);
    const std::size_t numSamples = rate == 16000 ? samples.size() : resampler.outputSize(samples.size());
    const MfccComputer mfcc(options);
    const std::size_t frames = mfcc.numFrames(numSamples);
    const int dim = mfcc.dim();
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
                           rawLogEnergy ? rawLogEnergy->data() + begin : nullptr);
    }
    return out;
}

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
        for (; have < end; ++have) {
            const double* from = prefix(have);
            double* to = prefix(have + 1);
            for (int d = 0; d < dim; ++d)
                to[d] = from[d] + frames[have * dim + d];
        }
        const double count = static_cast<double>(end - begin);
        const double* hi = prefix(end);
        const double* lo = prefix(begin);
        for (int d = 0; d < dim; ++d)
            frames[t * dim + d] -= static_cast<float>((hi[d] - lo[d]) / count);
    }
}

} // namespace kavrin::diarization
