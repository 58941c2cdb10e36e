#pragma once
// Who spoke when: speech-activity detection, x-vector embeddings of short overlapping
// windows, agglomerative clustering with an estimated speaker count, refined turns.

#include "kavrin/diarizer/Features.h"
#include "kavrin/diarizer/XvectorNetwork.h"

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace kavrin::diarization {

struct Span {
    std::string label; // "SPEAKER_00", "SPEAKER_01", ... in order of first appearance
    double start = 0;  // seconds
    double end = 0;
    bool operator==(const Span&) const = default;
};

struct DiarizerConfig {
    // Speakers are found in stages. (1) Average-linkage clustering of the windows stops below
    // clusterThreshold, by the cosine of their x-vectors less the recording's mean x-vector:
    // what the recording adds to every window (its channel, a noise floor, the room) raises
    // the cosine of all windows alike and would merge its voices under one global threshold.
    // (2) A cluster with less than minSpeakerSeconds of windows, or less than minSpeakerShare
    // of them, is absorbed by the nearest speaker. (3) Clusters merge, most coherent pair
    // first, while the mean cosine across a pair over the geometric mean of the mean cosines
    // within each exceeds mergeRatio: near 1 for two parts of one voice in any condition, at
    // most 0.80 between the voices of three-voices under every condition of the sweep.
    // (4) Up to refineIterations rounds of giving every window its nearest centroid.
    //
    // Chosen by bench/diarizer sweep_conditions (README there) over three-voices, jfk,
    // librivox-0870, each three-voices speaker's turns alone and the benchmark's first 3
    // minutes, clean, under white, pink, brown and babble noise down to 20 dB SNR, 20 and 30 dB
    // lower levels and reverberation (3 noise seeds): 5 of 273 rows miss their goal, 4 of them
    // under babble. The centred cosine's scale depends on how many voices share the mean:
    // three-voices alone holds best at 0.05 and the 4 voices of the 3 minutes at 0.15, where
    // over-split parts of one voice are merged again by their coherence.
    //   clusterThreshold at merge 0.85: 0.14-0.15 (5 rows fail); 0.12 and 0.16: 6-7; 0.18: 12;
    //     at 0.05 the 3 minutes lose a voice in every condition.
    //   mergeRatio at 0.15: 0.80-0.85 (5 rows); 0.88 and above: 10; no merging: 11.
    //   minSpeakerSeconds: 4.5, minSpeakerShare: 0.03, as before.
    double clusterThreshold = 0.15;
    // The speaker count when the researcher knows it (0: open). Within them the stages' count
    // stands; above the maximum the most coherent speakers merge, below the minimum the
    // dendrogram is cut finer (see clusterSpeakers). A maximum of 1 clusters nothing.
    int minSpeakers = 0;
    int maxSpeakers = 0;
    double mergeRatio = 0.85;
    double minSpeakerSeconds = 4.5;
    double minSpeakerShare = 0.03;
    int refineIterations = 5;
    double windowSeconds = 2.5;      // embedding window: shorter ones split one real speaker
    double clusterHopSeconds = 1.25; // hop of the windows that are clustered
    double refineHopSeconds = 0.25;  // hop of the windows that place turn boundaries
    double minGapSeconds = 0.5;      // shorter pauses inside one speaker's turn are bridged
    // Speech activity, against the recording's own noise floor (NoiseFloor): a frame is speech
    // when its bands speak for speech over the floor (speechLikelihood above
    // speechLikelihoodThreshold) and its energy above the floor lies within speechRangeDb of
    // the recording's loud speech (its 95th percentile), which keeps the quiet background of
    // a clip inside a cleaner recording out.
    double speechLikelihoodThreshold = 1.0;
    double speechRangeDb = 30.0;
    double minDynamicRangeDb = 12.0; // less range than this is steady noise, not speech
    // The floor is subtracted from the mel energies before the cepstra (subtractNoise); 0
    // switches it off.
    double noiseOverSubtraction = 1.0;
    double noiseSpectralFloor = 0.05;
    int cmnWindowFrames = 300;
};

// What the diarizer learns from the audio before it decides on speakers: the speech frames
// and the embedded windows. Deciding again with other clustering settings is cheap.
struct SpeechAnalysis {
    struct Window {
        long begin = 0; // frames, absolute
        long end = 0;
        bool clustered = false;       // one of the coarse windows that are clustered
        std::vector<float> embedding; // unit length; empty with too little speech
        double center() const { return 0.5 * double(begin + end); }
    };
    double frameSeconds = 0.01;
    double frameOffset = 0;                     // time of frame 0's centre minus half a shift
    std::vector<char> speech;                   // per frame
    std::vector<std::pair<long, long>> regions; // speech with short pauses, [begin, end) frames
    std::vector<std::size_t> regionFirstWindow;
    std::vector<Window> windows; // ordered; every region's windows in one run
};

// The model files of one x-vector model in a directory.
struct ModelFiles {
    std::string network;   // final.ext.raw (or final.raw)
    std::string mean;      // mean.vec
    std::string transform; // transform.mat
    std::string mfccConfig;
    // The files of `directory`; throws ModelError naming what is missing.
    static ModelFiles inDirectory(const std::string& directory);
};

// How clearly a recording's speakers separate: the distance, on the coherence ratio that
// decides whether two clusters are one speaker (DiarizerConfig::mergeRatio), from the closest
// decision to its threshold. Under about 0.05 the speaker count is doubtful:
// alternativeSpeakers is what it would have been had that decision gone the other way
// (0 when no decision was made: a single voice with no second cluster of any size).
struct SpeakerSeparation {
    double margin = 1.0;
    int alternativeSpeakers = 0;
};

struct DiarizationStats {
    int speechRegions = 0;
    int clusteredWindows = 0;
    int refineWindows = 0;
    int speakers = 0;
    SpeakerSeparation separation;
    double featureSeconds = 0; // time in MFCC + SAD
    double networkSeconds = 0; // time in the network
    double clusterSeconds = 0; // time in clustering
};

class Diarizer {
public:
    // Loads and checks every model file; throws ModelError with a clear message.
    explicit Diarizer(const ModelFiles& files, DiarizerConfig config = {});

    // samples: 16 kHz mono float in [-1, 1]. Spans are ordered by start. A stop request ends
    // the work within a block of audio or a step of clustering with kavrin::CancellationError.
    // onProgress receives the completed fraction of the network's work (most of the time
    // taken) after each block of audio.
    std::vector<Span> diarize(const std::vector<float>& samples, DiarizationStats* stats = nullptr,
                              std::stop_token stop = {}, const std::function<void(double)>& onProgress = {}) const;

    // The two halves of diarize: the audio's speech and window embeddings, then speakers and
    // turns from them under `config`'s clustering and turn settings.
    SpeechAnalysis analyse(const std::vector<float>& samples, DiarizationStats* stats = nullptr, std::stop_token stop = {},
                           const std::function<void(double)>& onProgress = {}) const;
    static std::vector<Span> assignSpeakers(const SpeechAnalysis& analysis, const DiarizerConfig& config,
                                            DiarizationStats* stats = nullptr, std::stop_token stop = {});

    // The whitened, length-normalised x-vector of one stretch of audio (16 kHz), all of its
    // frames counting as speech. Empty when it is too short for the network.
    std::vector<float> embed(const std::vector<float>& samples) const;

    const DiarizerConfig& config() const { return m_config; }
    // The front end alone (resampling and MFCC), for the speed baseline.
    std::vector<float> features(const std::vector<float>& samples) const;

private:
    std::vector<float> postprocess(std::vector<float> xvector) const;

    DiarizerConfig m_config;
    XvectorNetwork m_network;
    MfccOptions m_mfccOptions;
    std::vector<float> m_mean;
    std::vector<float> m_transform; // embeddingDim x embeddingDim
};

// Average-linkage agglomerative clustering of unit vectors by cosine similarity (the
// nearest-neighbour chain algorithm: O(n^2) time and memory). Returns a cluster index per
// vector, clusters numbered from 0 in order of their first member.
std::vector<int> clusterAverageLinkage(const std::vector<std::vector<float>>& unitVectors, double threshold,
                                       std::stop_token stop = {});

// Speakers of unit vectors by the stages of DiarizerConfig, each vector standing for
// secondsPerVector of speech. Returns a cluster index per vector, numbered from 0 in order
// of first member; `separation` (when given) gets how near the count came to another. Cost:
// average linkage, O(n^2); then O(n + k^2) vector sums per coherent merge for the k clusters
// it leaves, and O(n k) per refinement round.
std::vector<int> clusterSpeakers(const std::vector<std::vector<float>>& unitVectors, double secondsPerVector,
                                 const DiarizerConfig& config, std::stop_token stop = {},
                                 SpeakerSeparation* separation = nullptr);

} // namespace kavrin::diarization
