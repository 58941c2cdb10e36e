#pragma once
// Who spoke when: speech-activity detection, x-vector embeddings of short overlapping
// windows, agglomerative clustering with an estimated speaker count, refined turns.

#include "kavrin/diarization/Features.h"
#include "kavrin/diarization/XvectorNetwork.h"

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
    // Average-linkage clustering stops when the best pair of clusters is less similar
    // than this (cosine of whitened, length-normalised x-vectors). three-voices has its
    // three speakers from 0.39 to 0.47; the benchmark's 20 minutes of the same voices keep
    // them apart only from 0.415 to 0.42 (one real speaker merges below, one splits above).
    // Each single speaker here, whole files and turns cut from the fixtures, stays one up
    // to 0.55.
    double clusterThreshold = 0.42;
    double windowSeconds = 2.5;       // embedding window: shorter ones split one real speaker
    double clusterHopSeconds = 1.25;  // hop of the windows that are clustered
    double refineHopSeconds = 0.25;   // hop of the windows that place turn boundaries
    double minGapSeconds = 0.5;       // shorter pauses inside one speaker's turn are bridged
    double sadThreshold = 0.35;       // fraction of the frame-energy range above the floor
    double minDynamicRangeDb = 12.0;  // less range than this is steady noise, not speech
    int cmnWindowFrames = 300;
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
    double featureSeconds = 0;  // time in MFCC + SAD
    double networkSeconds = 0;  // time in the network
    double clusterSeconds = 0;  // time in clustering
};

class Diarizer {
public:
    // Loads and checks every model file; throws ModelError with a clear message.
    explicit Diarizer(const ModelFiles& files, DiarizerConfig config = {});

    // samples: 16 kHz mono float in [-1, 1]. Spans are ordered by start.
    std::vector<Span> diarize(const std::vector<float>& samples, DiarizationStats* stats = nullptr) const;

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
std::vector<int> clusterAverageLinkage(const std::vector<std::vector<float>>& unitVectors, double threshold);

} // namespace kavrin::diarization
