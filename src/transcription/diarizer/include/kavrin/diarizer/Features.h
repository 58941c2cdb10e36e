#pragma once
// Kaldi-compatible feature front end: resampling, MFCC and sliding mean normalisation.

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kavrin::diarization {

struct MfccOptions {
    double sampleRate = 16000; // rate of the features' input signal
    double frameLengthMs = 25;
    double frameShiftMs = 10;
    double preemphasis = 0.97;
    double dither = 1.0; // deterministic (fixed seed), in 16-bit sample units
    int numMelBins = 23;
    int numCeps = 13;
    double lowFreq = 20;
    double highFreq = 0; // <= 0: relative to Nyquist
    double cepstralLifter = 22;
    bool useEnergy = true;
    bool snipEdges = true;

    // Reads a Kaldi option file ("--num-ceps=23" lines); unknown options are ignored,
    // unsupported values throw ModelError.
    static MfccOptions fromConfigFile(const std::string& path);
};

// Windowed-sinc low-pass resampler with Kaldi's defaults (cutoff 0.99 of the lower Nyquist,
// six zero crossings).
class Resampler {
public:
    Resampler(int fromRate, int toRate);
    std::size_t outputSize(std::size_t inputSize) const;
    // Output samples [begin, end) of the whole `input` (`inputSize` samples) into `out`.
    void run(const float* input, std::size_t inputSize, std::size_t begin, std::size_t end, float* out) const;

private:
    int fromRate_ = 0;
    int toRate_ = 0;
    int inStep_ = 0;
    int outStep_ = 0;
    std::vector<std::vector<double>> weights_; // per filter phase
    std::vector<long> firstIndex_;
};

std::vector<float> resample(const std::vector<float>& samples, int fromRate, int toRate);

// Where a signal's dither noise has got to: frames computed in turn with one state get the
// noise that one pass over the whole signal gives them.
struct DitherState {
    std::uint64_t bits = 0x9E3779B97F4A7C15ull;
    double spare = 0;
    bool haveSpare = false;
};

class MfccComputer {
public:
    explicit MfccComputer(const MfccOptions& options);
    int frameLength() const { return frameLength_; }
    int frameShift() const { return frameShift_; }
    int dim() const { return options_.numCeps; }
    std::size_t numFrames(std::size_t numSamples) const;
    // samples in 16-bit units (a float signal in [-1, 1] times 32768), at options.sampleRate.
    // Returns numFrames x dim values; rawLogEnergy (when given) gets each frame's log energy.
    std::vector<float> compute(const std::vector<float>& samples, std::vector<float>* rawLogEnergy = nullptr) const;

    // The samples [first, last) that frames [begin, end) of a signal of numSamples read.
    std::pair<std::size_t, std::size_t> samplesOf(std::size_t begin, std::size_t end, std::size_t numSamples) const;
    // Frames [begin, end) of a signal of numSamples samples into out (and rawLogEnergy, when
    // given), from `piece`: the signal's samples from pieceStart on, at least those samplesOf
    // names. Frames computed in order from the first with one `dither` equal compute()'s.
    void computeFrames(std::size_t begin, std::size_t end, std::size_t numSamples, const float* piece,
                       std::size_t pieceStart, DitherState& dither, float* out, float* rawLogEnergy) const;

private:
    MfccOptions options_;
    int frameLength_ = 0;
    int frameShift_ = 0;
    int fftSize_ = 0;
    std::vector<float> window_;
    std::vector<std::vector<float>> melWeights_; // per bin, weights over FFT bins from melFirst_
    std::vector<int> melFirst_;
    std::vector<float> dct_; // numCeps x numMelBins
    std::vector<float> lifter_;
};

// The front end over 16 kHz samples in [-1, 1]: resampled to options.sampleRate, in 16-bit
// units (values that are not finite count as silence), MFCC. Computed a block of frames at a
// time, so that no copy of the whole signal at the features' rate is made; the values are
// those of resample() and one compute(). Returns numFrames x numCeps values; rawLogEnergy
// (when given) gets each frame's log energy. A stop request ends it after the current block
// with kavrin::CancellationError.
std::vector<float> computeFeatures(const std::vector<float>& samples, const MfccOptions& options,
                                   std::vector<float>* rawLogEnergy = nullptr, std::stop_token stop = {});

// Kaldi's sliding-window mean normalisation (centred window, no variance normalisation).
void slidingMeanNormalize(float* frames, std::size_t numFrames, int dim, int window = 300);

} // namespace kavrin::diarization
