#pragma once
// Kaldi-compatible feature front end: resampling, MFCC and sliding mean normalisation.

#include <cstddef>
#include <string>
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
std::vector<float> resample(const std::vector<float>& samples, int fromRate, int toRate);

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

// Kaldi's sliding-window mean normalisation (centred window, no variance normalisation).
void slidingMeanNormalize(float* frames, std::size_t numFrames, int dim, int window = 300);

} // namespace kavrin::diarization
