#pragma once
// Who spoke when: speech-activity detection, x-vector embeddings of short overlapping
// windows, agglomerative clustering with an estimated speaker count, refined turns.

#include "kavrin/diarizer/Features.h"
#include "kavrin/diarizer/XvectorNetwork.h"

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
    // Speakers are found in stages. (1) Average-linkage clustering of the windows (cosine of
    // whitened, length-normalised x-vectors) stops below clusterThreshold. (2) Clusters whose
    // centroids (normalised mean of their windows) are more alike than centroidThreshold
    // merge, most alike first: a centroid averages away the spread of single windows, so a
    // piece of one speaker lies close to that speaker's centroid even where average linkage
    // keeps it apart. (3) A cluster with less than minSpeakerSeconds of windows, or less than
    // minSpeakerShare of them, is absorbed by the nearest speaker. (4) Up to refineIterations
    // rounds of giving every window its nearest centroid.
    //
    // Chosen in the middle of the settings under which all of these hold (bench/diarizer
    // sweep_diarizer): three-voices has 3 speakers with DER <= 10%; jfk, librivox-0870 and
    // each three-voices speaker's turns alone stay one speaker; the benchmark's 3 and 20
    // minutes, 60 minutes of the files in another order, 60 minutes of their turns shuffled,
    // and the same with cut starts, gains and a noise floor keep the three real voices apart
    // and whole (the two synthetic ones stay one).
    //   clusterThreshold at centroid 0.64: 0.42-0.95; below 0.42 two real voices merge.
    //     (Average linkage alone: no threshold holds for all; 0.415-0.42 on the 20 minutes,
    //     0.39-0.47 on three-voices, 0.34-0.38 on the shuffled hour, none on the noisy one.)
    //   centroidThreshold at linkage 0.47: 0.63-0.65. Below, two real voices merge (centroid
    //     cosine 0.62); above, one voice heard in two recordings of the noisy hour stays two
    //     (0.65); with linkage 0.42-0.46 no merging is needed, so any value from 0.63 holds.
    //     The pair is the centre of [0.42, 0.52] x [0.63, 0.65], where every setting holds.
    //     That band is narrow because this network puts different speakers and one speaker
    //     under other conditions this close together.
    //   minSpeakerSeconds: 3-6 all hold. minSpeakerShare: 0.02-0.04 (0.015 keeps a window that
    //     recurs in the 20 minutes unlike the rest of its speaker; 0.05 drops the third
    //     speaker of the noisy hour).
    //   refineIterations: 0 and 5 give the same speakers and DER on all of these.
    double clusterThreshold = 0.47;
    double centroidThreshold = 0.64;
    double minSpeakerSeconds = 4.5;
    double minSpeakerShare = 0.03;
    int refineIterations = 5;
    double windowSeconds = 2.5;      // embedding window: shorter ones split one real speaker
    double clusterHopSeconds = 1.25; // hop of the windows that are clustered
    double refineHopSeconds = 0.25;  // hop of the windows that place turn boundaries
    double minGapSeconds = 0.5;      // shorter pauses inside one speaker's turn are bridged
    double sadThreshold = 0.35;      // fraction of the frame-energy range above the floor
    double minDynamicRangeDb = 12.0; // less range than this is steady noise, not speech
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

struct DiarizationStats {
    int speechRegions = 0;
    int clusteredWindows = 0;
    int refineWindows = 0;
    int speakers = 0;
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
    std::vector<Span> diarize(const std::vector<float>& samples, DiarizationStats* stats = nullptr,
                              std::stop_token stop = {}) const;

    // The two halves of diarize: the audio's speech and window embeddings, then speakers and
    // turns from them under `config`'s clustering and turn settings.
    SpeechAnalysis analyse(const std::vector<float>& samples, DiarizationStats* stats = nullptr,
                           std::stop_token stop = {}) const;
    static std::vector<Span> assignSpeakers(const SpeechAnalysis& analysis, const DiarizerConfig& config,
                                            DiarizationStats* stats = nullptr, std::stop_token stop = {});

    // The whitened, length-normalised x-vector of one stretch of audio (16 kHz), all of its
    // frames counting as speech. Empty when it is too short for the network.
    std::vector<float> embed(const std::vector<float>& samples) const;

    const DiarizerConfig& config() const { return config_; }
    // The front end alone (resampling and MFCC), for the speed baseline.
    std::vector<float> features(const std::vector<float>& samples) const;

private:
    std::vector<float> postprocess(std::vector<float> xvector) const;

    DiarizerConfig config_;
    XvectorNetwork network_;
    MfccOptions mfccOptions_;
    std::vector<float> mean_;
    std::vector<float> transform_; // embeddingDim x embeddingDim
};

// Average-linkage agglomerative clustering of unit vectors by cosine similarity (the
// nearest-neighbour chain algorithm: O(n^2) time and memory). Returns a cluster index per
// vector, clusters numbered from 0 in order of their first member.
std::vector<int> clusterAverageLinkage(const std::vector<std::vector<float>>& unitVectors, double threshold,
                                       std::stop_token stop = {});

// Speakers of unit vectors by the stages of DiarizerConfig, each vector standing for
// secondsPerVector of speech. Returns a cluster index per vector, numbered from 0 in order
// of first member. Cost: average linkage, O(n^2); then O(k^2) per centroid merge for the
// k clusters it leaves, and O(n k) per refinement round.
std::vector<int> clusterSpeakers(const std::vector<std::vector<float>>& unitVectors, double secondsPerVector,
                                 const DiarizerConfig& config, std::stop_token stop = {});

} // namespace kavrin::diarization
