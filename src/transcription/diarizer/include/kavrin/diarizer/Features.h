#pragma once
// Kaldi-compatible feature front end: resampling, MFCC and sliding mean normalisation.

#include <complex>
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
    int m_fromRate = 0;
    int m_toRate = 0;
    int m_inStep = 0;
    int m_outStep = 0;
    std::vector<std::vector<double>> m_weights; // per filter phase
    std::vector<long> m_firstIndex;
};

std::vector<float> resample(const std::vector<float>& samples, int fromRate, int toRate);

// In-place iterative radix-2 FFT (forward) of a power-of-two length.
void fft(std::vector<std::complex<double>>& a);

// Where a signal's dither noise has got to: frames computed in turn with one state get the
// noise that one pass over the whole signal gives them.
struct DitherState {
    std::uint64_t bits = 0x9E3779B97F4A7C15ull;
    double spare = 0;
    bool haveSpare = false;
};

// What the front end gives per frame: cepstra (numCeps) or log mel energies (numMelBins).
enum class FrameValues { Cepstra, LogMel };

class MfccComputer {
public:
    explicit MfccComputer(const MfccOptions& options);
    int frameLength() const { return m_frameLength; }
    int frameShift() const { return m_frameShift; }
    int dim() const { return m_options.numCeps; }
    int numBins() const { return m_options.numMelBins; }
    std::size_t numFrames(std::size_t numSamples) const;
    // samples in 16-bit units (a float signal in [-1, 1] times 32768), at options.sampleRate.
    // Returns numFrames x dim values; rawLogEnergy (when given) gets each frame's log energy.
    std::vector<float> compute(const std::vector<float>& samples, std::vector<float>* rawLogEnergy = nullptr) const;

    // The samples [first, last) that frames [begin, end) of a signal of numSamples read.
    std::pair<std::size_t, std::size_t> samplesOf(std::size_t begin, std::size_t end, std::size_t numSamples) const;
    // Frames [begin, end) of a signal of numSamples samples into out (and rawLogEnergy, when
    // given), from `piece`: the signal's samples from pieceStart on, at least those samplesOf
    // names. Frames computed in order from the first with one `dither` equal compute()'s.
    void computeFrames(std::size_t begin, std::size_t end, std::size_t numSamples, const float* piece, std::size_t pieceStart,
                       DitherState& dither, float* out, float* rawLogEnergy, FrameValues values = FrameValues::Cepstra) const;
    // One frame's cepstra (numCeps values into out) from its log mel energies and log energy.
    template<class T>
    void cepstra(const T* logMel, double logEnergy, float* out) const;

private:
    MfccOptions m_options;
    int m_frameLength = 0;
    int m_frameShift = 0;
    int m_fftSize = 0;
    std::vector<float> m_window;
    std::vector<std::vector<float>> m_melWeights; // per bin, weights over FFT bins from m_melFirst
    std::vector<int> m_melFirst;
    std::vector<float> m_dct; // numCeps x numMelBins
    std::vector<float> m_lifter;
};

// The front end over 16 kHz samples in [-1, 1]: resampled to options.sampleRate, in 16-bit
// units (values that are not finite count as silence), MFCC. Computed a block of frames at a
// time, so that no copy of the whole signal at the features' rate is made; the values are
// those of resample() and one compute(). Returns numFrames x numCeps values; rawLogEnergy
// (when given) gets each frame's log energy. A stop request ends it after the current block
// with kavrin::CancellationError.
std::vector<float> computeFeatures(const std::vector<float>& samples, const MfccOptions& options,
                                   std::vector<float>* rawLogEnergy = nullptr, std::stop_token stop = {});

// The same front end giving log mel energies (numFrames x numMelBins) in place of cepstra:
// the cepstra follow from them by MfccComputer::cepstra.
std::vector<float> computeLogMel(const std::vector<float>& samples, const MfccOptions& options,
                                 std::vector<float>* rawLogEnergy = nullptr, std::stop_token stop = {});

// A recording's steady noise: the mean power, per mel band and of the whole frame, of its
// quietest frames (log energy within marginDb of the energy's `quantile`). Means of power,
// not of logs: power is what adds to speech. A recording without pauses gives its softest
// speech, which is then treated as the floor.
struct NoiseFloor {
    std::vector<double> bands; // per mel band, linear power
    double energy = 0;         // raw frame energy, linear
    std::size_t frames = 0;    // frames measured
};
NoiseFloor estimateNoiseFloor(const float* logMel, const float* logEnergy, std::size_t numFrames, int numBands,
                              double quantile = 0.05, double marginDb = 2.0);

// How much one frame's log mel energies speak for speech over the floor: the mean over bands
// of the log-likelihood ratio of speech in Gaussian noise at the bands' measured SNR
// (gamma - ln gamma - 1 for a band gamma times its floor, 0 at or below it). Noise alone
// stays near 0; a band well above its floor counts in proportion to its SNR.
double speechLikelihood(const float* logMel, const NoiseFloor& floor);

// Spectral subtraction of the floor from one frame's log mel energies and log energy:
// max(power - overSubtraction * noise, spectralFloor * power) per band.
void subtractNoise(float* logMel, double& logEnergy, const NoiseFloor& floor, double overSubtraction, double spectralFloor);

// Kaldi's sliding-window mean normalisation (centred window, no variance normalisation).
void slidingMeanNormalize(float* frames, std::size_t numFrames, int dim, int window = 300);

} // namespace kavrin::diarization
