/*
 * Turns 16 kHz mono samples into time spans labelled SPEAKER_00, SPEAKER_01 and so on.
 * Diarizer::analyse builds log mel features and marks speech frames against a measured noise
 * floor. It groups speech into regions, turns their frames into noise-reduced cepstra and runs the
 * x-vector network over each region, pooling its outputs into overlapping windows with one
 * embedding each. assignSpeakers works from that SpeechAnalysis and a config alone:
 * clusterSpeakers groups a subset of the window embeddings, every embedded window takes its
 * nearest centroid, and the labels spread to frames, move turns into nearby pauses and become
 * spans. diarize runs the two in that order, with timings and a measure of how close another
 * speaker count came collected in DiarizationStats.
 */
#include "kavrin/diarizer/Diarizer.h"

#include "kavrin/diarizer/Errors.h"

#include <kavrin/model/CancellationError.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <limits>
#include <numeric>

// LAPACK's divide-and-conquer symmetric eigensolver, declared with the Fortran calling convention:
// every argument by pointer, and info set to 0 on success.
extern "C" void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
                        const int* lwork, int* iwork, const int* liwork, int* info);

namespace kavrin::diarization {
namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time in seconds, on the steady clock so that clock adjustments cannot make a
// stage's time jump or go negative.
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Checked once per block of audio or step of clustering, each well under a second of work
// on three hours of audio.
void checkStop(const std::stop_token& stop)
{
    // Throws rather than returns, so a stop unwinds through every caller up to whoever asked for
    // it, with no partial result.
    if (stop.stop_requested())
        throw CancellationError();
}

// The norm is summed in double. A zero vector comes back unchanged rather than divided by zero, so
// a vector with no direction stays all zeros.
std::vector<float> normalized(std::vector<float> v)
{
    double n = 0;
    for (float x : v)
        n += double(x) * x;
    n = std::sqrt(n);
    if (n > 0)
        for (float& x : v)
            x = static_cast<float>(x / n);
    return v;
}

// Sums over a's length, so b must be at least as long. On unit vectors this is their cosine, which
// is how every caller here uses it.
double dot(const std::vector<float>& a, const std::vector<float>& b)
{
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += double(a[i]) * b[i];
    return s;
}

// Normalised mean of each cluster's vectors; labels run from 0 without gaps.
std::vector<std::vector<float>> centroidsOf(const std::vector<std::vector<float>>& v, const std::vector<int>& labels)
{
    // k comes from the largest label, so a label left unused below it gives an all-zero centroid;
    // each label must lie in [0, k) and index v one to one.
    const int k = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
    const std::size_t dim = v.empty() ? 0 : v[0].size();
    std::vector<std::vector<float>> sums(k, std::vector<float>(dim, 0.0f));
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t d = 0; d < dim; ++d)
            sums[labels[i]][d] += v[i][d];
    // Normalising the sum gives the direction of the mean without dividing by the count; an empty
    // cluster stays all zeros.
    for (auto& s : sums)
        s = normalized(std::move(s));
    return sums;
}

int nearest(const std::vector<float>& x, const std::vector<std::vector<float>>& centroids)
{
    // -2 is below any cosine of unit vectors, so the first centroid is taken unless a later one is
    // strictly closer; ties keep the lower index. With no centroids the result is -1.
    int best = -1;
    double bestSim = -2;
    for (std::size_t c = 0; c < centroids.size(); ++c) {
        const double sim = dot(x, centroids[c]);
        if (sim > bestSim) {
            bestSim = sim;
            best = static_cast<int>(c);
        }
    }
    return best;
}

// Labels renumbered from 0 in order of first appearance.
std::vector<int> renumbered(const std::vector<int>& labels)
{
    // id is indexed by label, so every label must lie in [0, labels.size()]. Example: {3, 3, 1, 3,
    // 0} gives {0, 0, 1, 0, 2}.
    std::vector<int> id(labels.size() + 1, -1);
    std::vector<int> out(labels.size());
    int next = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (id[labels[i]] < 0)
            id[labels[i]] = next++;
        out[i] = id[labels[i]];
    }
    return out;
}

// The vectors less their mean, length-normalised again: what a recording adds to every window
// (its channel, its noise floor) is taken out, leaving what tells its speakers apart.
std::vector<std::vector<float>> centredVectors(const std::vector<std::vector<float>>& v)
{
    const std::size_t dim = v.empty() ? 0 : v[0].size();
    std::vector<double> mean(dim, 0.0);
    for (const auto& x : v)
        for (std::size_t d = 0; d < dim; ++d)
            mean[d] += x[d];
    for (double& m : mean)
        m /= double(v.size());
    std::vector<std::vector<float>> out;
    out.reserve(v.size());
    for (const auto& x : v) {
        std::vector<float> c(dim);
        for (std::size_t d = 0; d < dim; ++d)
            c[d] = static_cast<float>(x[d] - mean[d]);
        // A vector equal to the mean becomes all zeros, which normalized leaves as it is.
        out.push_back(normalized(std::move(c)));
    }
    return out;
}

// How alike two clusters are against how alike each is within: the mean cosine across them
// over the geometric mean of their mean cosines within. Near 1 for two parts of one voice
// whatever the recording adds to all windows; well under 1 for two voices.
struct Coherence {
    // Per cluster, the sum of its member vectors and how many members there are; members are taken
    // to be unit length.
    std::vector<std::vector<double>> sums;
    std::vector<double> counts;
    double within(std::size_t a) const
    {
        // For unit vectors |sum|^2 = n plus the sum of cosines over ordered pairs i != j, so (s2 -
        // n) / (n(n - 1)) is the mean cosine between distinct members. A singleton has no pairs
        // and counts as 1; the 1e-6 floor keeps the square root in ratio real and nonzero when
        // members point apart.
        const double n = counts[a];
        if (n < 2)
            return 1.0;
        double s2 = 0;
        for (double x : sums[a])
            s2 += x * x;
        return std::max((s2 - n) / (n * (n - 1)), 1e-6);
    }
    double ratio(std::size_t a, std::size_t b) const
    {
        // sum_a . sum_b is the sum of cosines over every cross pair, so dividing by both counts
        // gives their mean. Example: two singletons at cosine 0.8 give 0.8 / sqrt(1 * 1) = 0.8.
        double cross = 0;
        for (std::size_t d = 0; d < sums[a].size(); ++d)
            cross += sums[a][d] * sums[b][d];
        cross /= counts[a] * counts[b];
        return cross / std::sqrt(within(a) * within(b));
    }
};

Coherence coherenceOf(const std::vector<std::vector<float>>& v, const std::vector<int>& labels)
{
    // Labels must run from 0 without gaps; the largest one sets the cluster count.
    const int k = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
    const std::size_t dim = v.empty() ? 0 : v[0].size();
    Coherence c{std::vector<std::vector<double>>(k, std::vector<double>(dim, 0.0)), std::vector<double>(k, 0.0)};
    for (std::size_t i = 0; i < v.size(); ++i) {
        c.counts[labels[i]] += 1;
        for (std::size_t d = 0; d < dim; ++d)
            c.sums[labels[i]][d] += v[i][d];
    }
    return c;
}

// Merges the most coherent pair of clusters while its ratio exceeds `ratio`; leastMerged
// gets the lowest ratio merged.
void mergeCoherent(const std::vector<std::vector<float>>& v, std::vector<int>& labels, double ratio, double& leastMerged,
                   const std::stop_token& stop, int leaveAtLeast = 1)
{
    // Each pass rebuilds the coherence from scratch after one merge: one sweep of v plus a dot
    // product of sums for every pair of clusters.
    for (;;) {
        checkStop(stop);
        const Coherence c = coherenceOf(v, labels);
        const std::size_t k = c.counts.size();
        double best = -2;
        std::size_t ba = 0, bb = 0;
        // Ties keep the first pair found, the one with the lowest indices.
        for (std::size_t a = 0; a < k; ++a)
            for (std::size_t b = a + 1; b < k; ++b)
                if (const double r = c.ratio(a, b); r > best) {
                    best = r;
                    ba = a;
                    bb = b;
                }
        // Tested after the search, so best is the pair's ratio; with fewer than two clusters best
        // stays -2. It stops when no pair beats `ratio` or when one more merge would leave fewer
        // than leaveAtLeast clusters.
        if (k < 2 || best <= ratio || static_cast<int>(k) <= leaveAtLeast)
            return;
        leastMerged = std::min(leastMerged, best);
        // bb folds into ba, then renumbering closes the gap bb left, so coherenceOf's no-gap rule
        // holds on the next pass.
        for (int& l : labels)
            if (l == static_cast<int>(bb))
                l = static_cast<int>(ba);
        labels = renumbered(labels);
    }
}

// Statistics of the network's frame outputs over one stretch of frames.
struct Block {
    // begin and end are absolute frame numbers, [begin, end); count is the speech frames added to
    // the sums, which can be fewer than end - begin.
    long begin = 0;
    long end = 0;
    double count = 0;
    std::vector<double> sum;
    std::vector<double> sumSquares;
};

// Runs of true in `mask` as [begin, end) pairs.
std::vector<std::pair<long, long>> runs(const std::vector<char>& mask)
{
    std::vector<std::pair<long, long>> out;
    const long n = static_cast<long>(mask.size());
    // Example: a mask 0 1 1 0 1 1 1 gives (1, 3) and (4, 7).
    for (long i = 0; i < n;) {
        if (!mask[i]) {
            ++i;
            continue;
        }
        long j = i;
        while (j < n && mask[j])
            ++j;
        out.emplace_back(i, j);
        i = j;
    }
    return out;
}

std::string speakerLabel(int index)
{
    char buf[32];
    // %02d pads to two digits but does not truncate: index 100 gives SPEAKER_100.
    std::snprintf(buf, sizeof buf, "SPEAKER_%02d", index);
    return buf;
}

} // namespace

ModelFiles ModelFiles::inDirectory(const std::string& directory)
{
    namespace fs = std::filesystem;
    const fs::path dir(directory);
    ModelFiles files;
    // Returns the first of `names` that is a regular file in dir. The error_code overload turns a
    // filesystem error into false, so an entry that cannot be inspected counts as missing. The
    // message names only the first alternative.
    auto need = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            std::error_code ec;
            if (fs::is_regular_file(dir / name, ec))
                return (dir / name).string();
        }
        throw ModelError("The speaker model in " + directory + " is incomplete: " + *names.begin() + " is missing");
    };
    // final.ext.raw is taken over final.raw when both exist.
    files.network = need({"final.ext.raw", "final.raw"});
    files.mean = need({"mean.vec"});
    files.transform = need({"transform.mat"});
    files.mfccConfig = need({"mfcc.conf"});
    return files;
}

Diarizer::Diarizer(const ModelFiles& files, DiarizerConfig config)
    : m_config(config), m_network(XvectorNetwork::load(files.network)),
      m_mfccOptions(MfccOptions::fromConfigFile(files.mfccConfig))
{
    const int dim = m_network.embeddingDim();
    // The cepstra go straight into the network, so their count must equal its input width.
    if (m_mfccOptions.numCeps != m_network.inputDim())
        throw ModelError("The feature configuration " + files.mfccConfig + " gives " + std::to_string(m_mfccOptions.numCeps)
                         + " coefficients but the network takes " + std::to_string(m_network.inputDim()));
    m_mean = readKaldiVector(files.mean);
    if (static_cast<int>(m_mean.size()) != dim)
        throw ModelError("The mean vector " + files.mean + " has " + std::to_string(m_mean.size())
                         + " values; the network's embeddings have " + std::to_string(dim));
    int rows = 0, cols = 0;
    std::vector<float> t = readKaldiMatrix(files.transform, rows, cols);
    // The column count is checked before the size, so a matrix of the wrong shape is reported by
    // shape rather than as truncated; the row check after it makes the transform square.
    if (cols != dim && cols != dim + 1)
        throw ModelError("The transform " + files.transform + " is " + std::to_string(rows) + " x " + std::to_string(cols)
                         + "; it does not fit embeddings of " + std::to_string(dim));
    if (rows <= 0 || static_cast<std::size_t>(rows) * cols != t.size())
        throw ModelError("The transform " + files.transform + " is truncated");
    if (rows != dim)
        throw ModelError("The transform " + files.transform + " is " + std::to_string(rows) + " x " + std::to_string(cols)
                         + "; it does not fit embeddings of " + std::to_string(dim));
    // Keep an affine transform as a linear one plus offset folded into the mean.
    m_transform.assign(static_cast<std::size_t>(rows) * dim, 0.0f);
    // Copies the first dim columns of each row, so m_transform is dim x dim, row-major, whatever
    // the file's column count.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < dim; ++c)
            m_transform[r * dim + c] = t[r * cols + c];
    if (cols == dim + 1)
        throw ModelError("The transform " + files.transform + " is affine; only linear transforms are supported");
    // Clustered windows are picked from the refine windows every clusterHop / refineHop of them,
    // so the cluster hop cannot be finer than the refine hop.
    if (m_config.windowSeconds <= 0 || m_config.refineHopSeconds <= 0 || m_config.clusterHopSeconds < m_config.refineHopSeconds)
        throw std::invalid_argument("Invalid diarizer window configuration");
}

std::vector<float> Diarizer::features(const std::vector<float>& samples) const
{
    return computeFeatures(samples, m_mfccOptions);
}

std::vector<float> Diarizer::postprocess(std::vector<float> e) const
{
    // Subtract the mean, apply the dim x dim transform, then length-normalise, so that later
    // stages compare embeddings by dot product as cosines. e must hold at least dim values.
    const int dim = m_network.embeddingDim();
    std::vector<float> c(dim, 0.0f);
    for (int i = 0; i < dim; ++i)
        e[i] -= m_mean[i];
    for (int r = 0; r < dim; ++r) {
        double s = 0;
        for (int k = 0; k < dim; ++k)
            s += double(m_transform[r * dim + k]) * e[k];
        c[r] = static_cast<float>(s);
    }
    return normalized(std::move(c));
}

std::vector<float> Diarizer::embed(const std::vector<float>& samples) const
{
    // One embedding of the whole signal: every frame's network output counts, with no speech
    // detection or noise subtraction, unlike the windows of analyse.
    std::vector<float> feats = features(samples);
    const int featDim = m_network.inputDim();
    const long n = static_cast<long>(feats.size() / featDim);
    const long left = m_network.leftContext(), right = m_network.rightContext();
    // With no more frames than the network's combined context, no output row exists, and the
    // result is empty.
    if (n <= left + right)
        return {};
    slidingMeanNormalize(feats.data(), static_cast<std::size_t>(n), featDim, m_config.cmnWindowFrames);
    const std::vector<float> out = m_network.forwardFrames(feats.data(), static_cast<std::size_t>(n));
    const int outDim = m_network.frameOutputDim();
    const long rows = static_cast<long>(out.size() / outDim);
    std::vector<double> sum(outDim, 0.0), sq(outDim, 0.0);
    for (long i = 0; i < rows; ++i)
        for (int d = 0; d < outDim; ++d) {
            const double v = out[i * outDim + d];
            sum[d] += v;
            sq[d] += v * v;
        }
    return postprocess(m_network.embed(sum.data(), sq.data(), static_cast<double>(rows)));
}

std::vector<Span> Diarizer::diarize(const std::vector<float>& samples, DiarizationStats* stats, std::stop_token stop,
                                    const std::function<void(double)>& onProgress) const
{
    // Without a caller's stats, a local one collects the timings and is discarded.
    DiarizationStats local;
    DiarizationStats& st = stats ? *stats : local;
    const SpeechAnalysis analysis = analyse(samples, &st, stop, onProgress);
    return assignSpeakers(analysis, m_config, &st, stop);
}

SpeechAnalysis Diarizer::analyse(const std::vector<float>& samples, DiarizationStats* stats, std::stop_token stop,
                                 const std::function<void(double)>& onProgress) const
{
    DiarizationStats local;
    DiarizationStats& st = stats ? *stats : local;
    // Reset here, so nothing from an earlier call carries over into this one's stats.
    st = {};
    auto t0 = Clock::now();
    SpeechAnalysis an;

    // Front end at the network's rate, in 16-bit sample units: log mel energies first, for
    // the noise floor and speech activity, then cepstra in their place.
    std::vector<float> energy;
    // feats holds numFrames x numMelBins log mel values at first; the block further down rewrites
    // it as cepstra.
    std::vector<float> feats = computeLogMel(samples, m_mfccOptions, &energy, stop);
    const int featDim = m_mfccOptions.numCeps;
    const int numBins = m_mfccOptions.numMelBins;
    const long numFrames = static_cast<long>(energy.size());
    const double frameSeconds = m_mfccOptions.frameShiftMs / 1000.0;
    an.frameSeconds = frameSeconds;
    // Frame f covers samples [f*shift, f*shift + length), centred at f*shift + length/2; this
    // offset puts a span's edge half a shift before that centre, midway between two frame centres.
    // With 25 ms frames and a 10 ms shift, frame 3's edge is at 37.5 ms.
    an.frameOffset = 0.5 * (m_mfccOptions.frameLengthMs - m_mfccOptions.frameShiftMs) / 1000.0;
    // At least one frame, so no duration rounds down to zero; with 10 ms frames, 0.2 s is 20
    // frames.
    auto framesOf = [&](double seconds) { return std::max(1L, std::lround(seconds / frameSeconds)); };
    if (numFrames == 0)
        return an;

    // A recording whose frame energies hardly vary (silence, steady noise) has no speech.
    an.speech.assign(numFrames, 0);
    std::vector<char>& speech = an.speech;
    {
        std::vector<float> sorted(energy);
        std::sort(sorted.begin(), sorted.end());
        // Log energies are natural logs, so (hi - lo) * 10 / ln 10 is the spread in dB between the
        // 10th and 95th percentile frames. A one-frame recording has a spread of 0.
        const double lo = sorted[static_cast<std::size_t>(0.10 * (numFrames - 1))];
        const double hi = sorted[static_cast<std::size_t>(0.95 * (numFrames - 1))];
        // Returns with speech all zero and no regions or windows, so assignSpeakers produces no
        // spans.
        if ((hi - lo) * 10.0 / std::log(10.0) < m_config.minDynamicRangeDb) {
            st.featureSeconds = secondsSince(t0);
            return an;
        }
    }

    // Speech activity against the noise floor, and within reach of the recording's loud speech.
    const NoiseFloor floor = estimateNoiseFloor(feats.data(), energy.data(), static_cast<std::size_t>(numFrames), numBins);
    {
        std::vector<float> level(numFrames); // log energy above the floor
        for (long f = 0; f < numFrames; ++f)
            level[f] = static_cast<float>(std::log(std::max(std::exp(double(energy[f])) - floor.energy, 1e-10)));
        std::vector<float> sorted(level);
        const auto top = sorted.begin() + static_cast<std::ptrdiff_t>(0.95 * double(numFrames - 1));
        std::nth_element(sorted.begin(), top, sorted.end());
        // speechRangeDb turned into natural log units: 30 dB is 6.91, so a frame must be within 30
        // dB of the level that 95% of frames do not exceed.
        const double minLevel = *top - m_config.speechRangeDb * std::log(10.0) / 10.0;
        for (long f = 0; f < numFrames; ++f) {
            // Polled every 3000 frames, 30 s at a 10 ms shift, so that checking the stop request
            // stays off the per-frame cost.
            if (f % 3000 == 0)
                checkStop(stop);
            // A frame is speech only when it is both loud enough against the recording and shaped
            // unlike the noise floor.
            speech[f] = level[f] > minLevel
                        && speechLikelihood(feats.data() + f * numBins, floor) > m_config.speechLikelihoodThreshold;
        }
        // Bridge short dips inside words, then drop isolated blips.
        const long maxDip = framesOf(0.2);
        const long minRun = framesOf(0.1);
        long lastEnd = -1;
        // Gaps shorter than maxDip between runs are filled. Bridging comes first so that blips
        // near speech join it instead of being dropped. Example with maxDip 20: runs [0, 50) and
        // [60, 100) become [0, 100).
        for (auto [b, e] : runs(speech)) {
            if (lastEnd >= 0 && b - lastEnd < maxDip)
                std::fill(speech.begin() + lastEnd, speech.begin() + b, 1);
            lastEnd = e;
        }
        // Runs of the bridged mask shorter than minRun are cleared.
        for (auto [b, e] : runs(speech))
            if (e - b < minRun)
                std::fill(speech.begin() + b, speech.begin() + e, 0);
    }

    // Cepstra of the mel energies with the floor taken out, each frame written where its
    // mel energies began (numCeps <= numMelBins, so no later frame is overwritten).
    {
        const MfccComputer mfcc(m_mfccOptions);
        std::vector<float> mel(numBins);
        for (long f = 0; f < numFrames; ++f) {
            if (f % 3000 == 0)
                checkStop(stop);
            // The frame's mel values are copied out first because its cepstra overwrite the start
            // of that same slot.
            std::copy_n(feats.data() + f * numBins, numBins, mel.data());
            double logEnergy = energy[f];
            // With no positive over-subtraction the cepstra come from the raw energies.
            if (m_config.noiseOverSubtraction > 0)
                subtractNoise(mel.data(), logEnergy, floor, m_config.noiseOverSubtraction, m_config.noiseSpectralFloor);
            mfcc.cepstra(mel.data(), logEnergy, feats.data() + f * featDim);
        }
        // Drops the tail that the mel layout used beyond numFrames x numCeps.
        feats.resize(static_cast<std::size_t>(numFrames) * featDim);
    }

    // Regions: speech with pauses shorter than a second; each is normalised and run
    // through the network as one piece, so windows share frame-level work.
    std::vector<std::pair<long, long>>& regions = an.regions;
    // Runs of speech are joined across pauses shorter than a second. A region then includes its
    // short pauses: those frames are normalised and run through the network, but no statistics
    // count them.
    for (auto [b, e] : runs(speech)) {
        if (!regions.empty() && b - regions.back().second < framesOf(1.0))
            regions.back().second = e;
        else
            regions.emplace_back(b, e);
    }
    st.speechRegions = static_cast<int>(regions.size());
    st.featureSeconds = secondsSince(t0);
    if (regions.empty())
        return an;

    t0 = Clock::now();
    const int outDim = m_network.frameOutputDim();
    // A block is one refine hop of frames and a window is blocksPerWindow consecutive blocks, so
    // one window is emitted per refine hop. Example: 1.5 s windows over 0.25 s hops are 6 blocks
    // of 25 frames, and a 1.5 s cluster hop clusters every 6th window.
    const long blockFrames = framesOf(m_config.refineHopSeconds);
    const int blocksPerWindow = std::max(1, static_cast<int>(std::lround(m_config.windowSeconds / m_config.refineHopSeconds)));
    const int clusterEvery = std::max(1,
                                      static_cast<int>(std::lround(m_config.clusterHopSeconds / m_config.refineHopSeconds)));
    // Windows with less than 0.3 s of speech get no embedding.
    const double minWindowSpeech = framesOf(0.3);
    const long left = m_network.leftContext(), right = m_network.rightContext();
    // Frames per network call; each call also carries left + right context rows.
    const long chunk = 1000;

    std::vector<SpeechAnalysis::Window>& windows = an.windows;
    std::vector<std::size_t>& regionFirstWindow = an.regionFirstWindow;
    // The denominator of the progress fraction: all region frames, pauses included.
    long framesToRun = 0;
    for (auto [rb, re] : regions)
        framesToRun += re - rb;
    long framesRun = 0;
    for (auto [rb, re] : regions) {
        regionFirstWindow.push_back(windows.size());
        const long len = re - rb;
        // Regions do not overlap and each is read once: normalised where it lies.
        float* rf = feats.data() + rb * featDim;
        // Normalised in place within feats; the region's pauses count towards the sliding mean.
        slidingMeanNormalize(rf, static_cast<std::size_t>(len), featDim, m_config.cmnWindowFrames);

        // recent holds at most blocksPerWindow finished blocks; blocksSeen counts every block of
        // the region.
        std::deque<Block> recent;
        int blocksSeen = 0;
        Block cur;
        // Adds up the blocks from `from` to the newest into one window's statistics. Too little
        // speech leaves the embedding empty, which assignSpeakers reads as a window it cannot use.
        auto emit = [&](std::size_t from) {
            Block w;
            w.begin = recent[from].begin;
            w.end = recent.back().end;
            w.sum.assign(outDim, 0.0);
            w.sumSquares.assign(outDim, 0.0);
            for (std::size_t i = from; i < recent.size(); ++i) {
                w.count += recent[i].count;
                for (int d = 0; d < outDim; ++d) {
                    w.sum[d] += recent[i].sum[d];
                    w.sumSquares[d] += recent[i].sumSquares[d];
                }
            }
            SpeechAnalysis::Window win;
            win.begin = w.begin;
            win.end = w.end;
            if (w.count >= minWindowSpeech) {
                win.embedding = postprocess(m_network.embed(w.sum.data(), w.sumSquares.data(), w.count));
            }
            windows.push_back(std::move(win));
        };
        // Once recent is full, each new block emits a window over the last blocksPerWindow blocks,
        // so consecutive windows share all blocks but one.
        auto finishBlock = [&] {
            recent.push_back(std::move(cur));
            ++blocksSeen;
            if (static_cast<int>(recent.size()) > blocksPerWindow)
                recent.pop_front();
            if (static_cast<int>(recent.size()) == blocksPerWindow)
                emit(0);
            cur = Block{};
        };

        std::vector<float> input;
        for (long s = 0; s < len; s += chunk) {
            checkStop(stop);
            const long n = std::min(chunk, len - s);
            input.resize(static_cast<std::size_t>(n + left + right) * featDim);
            for (long i = 0; i < n + left + right; ++i) {
                // Context rows come from neighbouring frames of the same region, so a chunk
                // boundary inside a region still sees real frames; past the region's ends the
                // first or last frame is repeated.
                const long src = std::clamp(s - left + i, 0L, len - 1); // repeat the edge frames
                std::copy_n(rf + src * featDim, featDim, input.begin() + i * featDim);
            }
            const std::vector<float> out = m_network.forwardFrames(input.data(), static_cast<std::size_t>(n + left + right));
            framesRun += n;
            if (onProgress)
                onProgress(double(framesRun) / double(framesToRun));
            for (long i = 0; i < n; ++i) {
                const long f = rb + s + i;
                // An empty sum marks a block not yet started: its first frame sets begin.
                if (cur.sum.empty()) {
                    cur.begin = f;
                    cur.sum.assign(outDim, 0.0);
                    cur.sumSquares.assign(outDim, 0.0);
                }
                cur.end = f + 1;
                // Only speech frames enter the statistics; pause frames only move end.
                if (speech[f]) {
                    const float* row = out.data() + i * outDim;
                    cur.count += 1;
                    for (int d = 0; d < outDim; ++d) {
                        cur.sum[d] += row[d];
                        cur.sumSquares[d] += double(row[d]) * row[d];
                    }
                }
                // A block is complete at exactly blockFrames frames, whether or not they are
                // speech.
                if (cur.end - cur.begin == blockFrames)
                    finishBlock();
            }
        }
        // A trailing partial block still counts and, when recent is full, emits one more window
        // ending at the region's end.
        if (!cur.sum.empty())
            finishBlock();
        // A region shorter than one window emits no window in finishBlock; this gives it one over
        // all of its blocks.
        if (blocksSeen < blocksPerWindow && !recent.empty())
            emit(0);
        // Every clusterEvery-th window and the region's last one take part in clustering.
        for (std::size_t i = regionFirstWindow.back(); i < windows.size(); ++i) {
            // k restarts at each region, so a region's first window is always clustered, and its
            // last one as well.
            const std::size_t k = i - regionFirstWindow.back();
            windows[i].clustered = k % clusterEvery == 0 || i + 1 == windows.size();
        }
    }
    // Releases the cepstra before returning; the analysis no longer needs them.
    feats = {};
    st.refineWindows = static_cast<int>(windows.size());
    st.networkSeconds = secondsSince(t0);

    return an;
}

std::vector<Span> Diarizer::assignSpeakers(const SpeechAnalysis& an, const DiarizerConfig& config, DiarizationStats* stats,
                                           std::stop_token stop)
{
    DiarizationStats local;
    DiarizationStats& st = stats ? *stats : local;
    const std::vector<char>& speech = an.speech;
    const std::vector<std::pair<long, long>>& regions = an.regions;
    const std::vector<SpeechAnalysis::Window>& windows = an.windows;
    const std::vector<std::size_t>& regionFirstWindow = an.regionFirstWindow;
    const long numFrames = static_cast<long>(speech.size());
    const double frameSeconds = an.frameSeconds;
    // Time of frame f's leading edge; see analyse for the offset.
    auto frameTime = [&](long f) { return f * frameSeconds + an.frameOffset; };
    auto framesOf = [&](double seconds) { return std::max(1L, std::lround(seconds / frameSeconds)); };

    // Cluster the coarse windows; then give every window the nearest cluster centre.
    auto t0 = Clock::now();
    st.separation = {};
    std::vector<std::vector<float>> vecs;
    // Only clustered windows with an embedding are clustered. secondsPerVector is the cluster hop,
    // the speech time each clustered vector stands for.
    for (const SpeechAnalysis::Window& w : windows)
        if (w.clustered && !w.embedding.empty())
            vecs.push_back(w.embedding);
    st.clusteredWindows = static_cast<int>(vecs.size());
    std::vector<int> windowLabel(windows.size(), -1);
    std::vector<std::vector<float>> centroids;
    if (!vecs.empty()) {
        const std::vector<int> labels = clusterSpeakers(vecs, config.clusterHopSeconds, config, stop, &st.separation);
        centroids = centroidsOf(vecs, labels);
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (!windows[i].embedding.empty())
                windowLabel[i] = nearest(windows[i].embedding, centroids);
    }
    st.clusterSeconds = secondsSince(t0);

    // Frame labels: each speech frame takes the label of the nearest labelled window centre
    // in its region; speech without any labelled window nearby takes the nearest frame's.
    std::vector<int> frameLabel(numFrames, -1);
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const std::size_t first = regionFirstWindow[r];
        const std::size_t last = r + 1 < regions.size() ? regionFirstWindow[r + 1] : windows.size();
        std::vector<std::size_t> labelled;
        for (std::size_t i = first; i < last; ++i)
            if (windowLabel[i] >= 0)
                labelled.push_back(i);
        if (labelled.empty())
            continue;
        std::size_t j = 0;
        for (long f = regions[r].first; f < regions[r].second; ++f) {
            if (!speech[f])
                continue;
            // The labelled windows and the frames both run forward, so the nearest window only
            // moves forward: j advances while the next centre is no farther from f + 0.5, the
            // middle of frame f. Ties go to the later window.
            while (j + 1 < labelled.size()
                   && std::fabs(windows[labelled[j + 1]].center() - (f + 0.5))
                          <= std::fabs(windows[labelled[j]].center() - (f + 0.5)))
                ++j;
            frameLabel[f] = windowLabel[labelled[j]];
        }
    }
    {
        bool any = false;
        for (long f = 0; f < numFrames; ++f)
            any = any || frameLabel[f] >= 0;
        if (!any) {
            // Speech too short to embed: one speaker.
            for (long f = 0; f < numFrames; ++f)
                if (speech[f])
                    frameLabel[f] = 0;
        } else {
            // The nearest labelled frame at or before, and at or after, each frame; -1 where there
            // is none.
            std::vector<long> prevLabelled(numFrames, -1), nextLabelled(numFrames, -1);
            long p = -1;
            for (long f = 0; f < numFrames; ++f) {
                if (frameLabel[f] >= 0)
                    p = f;
                prevLabelled[f] = p;
            }
            p = -1;
            for (long f = numFrames - 1; f >= 0; --f) {
                if (frameLabel[f] >= 0)
                    p = f;
                nextLabelled[f] = p;
            }
            for (long f = 0; f < numFrames; ++f) {
                if (!speech[f] || frameLabel[f] >= 0)
                    continue;
                const long a = prevLabelled[f], b = nextLabelled[f];
                // The nearer labelled frame wins, the earlier on a tie; with one side only, that
                // side. Example: labelled frames 10 and 20; frame 15 takes 10's label, frame 16
                // takes 20's.
                const long src = a < 0 ? b : b < 0 ? a : (f - a <= b - f ? a : b);
                frameLabel[f] = frameLabel[src];
            }
        }
    }

    // A change of speaker inside continuous speech but close to a pause belongs in the
    // pause: windows straddling the turn blur it by up to half a window hop.
    {
        // Two refine hops; with 0.25 s hops and 10 ms frames, 50 frames on either side of a turn.
        const long reach = framesOf(2 * config.refineHopSeconds);
        for (long f = 1; f < numFrames; ++f) {
            // Only a change between two adjacent speech frames is a turn to move.
            if (!speech[f - 1] || !speech[f] || frameLabel[f - 1] == frameLabel[f])
                continue;
            // d grows from 1, so the nearest pause wins, and at equal distance one before the turn
            // wins. Before: frames f-d to f-1 take the new speaker, moving the turn back to the
            // pause. After: frames f to f+d-1 keep the old speaker and the scan jumps past them. A
            // turn with no pause within reach stays.
            for (long d = 1; d <= reach; ++d) {
                if (f - 1 - d >= 0 && !speech[f - 1 - d]) {
                    for (long g = f - d; g < f; ++g)
                        frameLabel[g] = frameLabel[f];
                    break;
                }
                if (f + d < numFrames && !speech[f + d]) {
                    for (long g = f; g < f + d; ++g)
                        frameLabel[g] = frameLabel[f - 1];
                    f += d;
                    break;
                }
            }
        }
    }

    // Spans: runs of one label over speech, bridging that speaker's short pauses.
    struct Raw {
        int label;
        long begin, end;
    };
    std::vector<Raw> raw;
    // The shortest pause that ends a speaker's span; framesOf keeps it at least one frame.
    const long minGap = framesOf(config.minGapSeconds);
    for (long f = 0; f < numFrames; ++f) {
        if (frameLabel[f] < 0)
            continue;
        // A frame extends the last span only when its label matches and the gap is under minGap.
        // Another speaker's frame in between has already started a new span, so only unlabelled
        // frames are bridged.
        if (!raw.empty() && raw.back().label == frameLabel[f] && f - raw.back().end < minGap) {
            raw.back().end = f + 1;
            continue;
        }
        raw.push_back({frameLabel[f], f, f + 1});
    }
    // Sized at least 1 for the case with no embeddings, where label 0 is used without any
    // centroid. Speakers are named in order of first appearance in time.
    std::vector<int> rename(std::max<std::size_t>(centroids.size(), 1), -1);
    int next = 0;
    std::vector<Span> spans;
    for (const Raw& r : raw) {
        if (rename[r.label] < 0)
            rename[r.label] = next++;
        spans.push_back({speakerLabel(rename[r.label]), frameTime(r.begin), frameTime(r.end)});
    }
    st.speakers = next;
    // Example: 4 centroids, only 3 of which kept speech, and 5 alternative speakers give max(1, 5
    // + 3 - 4) = 4.
    if (st.separation.alternativeSpeakers > 0) // counted against the speakers that kept any speech
        st.separation.alternativeSpeakers = std::max(1, st.separation.alternativeSpeakers + next
                                                            - static_cast<int>(centroids.size()));
    return spans;
}

namespace {

struct LinkageMerge {
    // a is the cluster that survives and b the one absorbed, both as indices into the input
    // vectors.
    std::size_t a, b;
    float height; // 1 - cosine, average over the two clusters' members
};

// The average-linkage dendrogram of unit vectors (nearest-neighbour chain): its n - 1 merges,
// lowest first.
std::vector<LinkageMerge> linkageMerges(const std::vector<std::vector<float>>& v, const std::stop_token& stop)
{
    const std::size_t n = v.size();
    if (n < 2)
        return {};
    // Condensed distance matrix (1 - cosine), upper triangle.
    std::vector<float> dist(n * (n - 1) / 2);
    auto at = [&](std::size_t i, std::size_t j) -> float& {
        if (i > j)
            std::swap(i, j);
        // Row i starts after the i earlier rows of n-1, n-2, ... entries. Example n = 4: (0, 1) is
        // 0, (0, 3) is 2, (1, 2) is 3, (2, 3) is 5.
        return dist[i * n - i * (i + 1) / 2 + (j - i - 1)];
    };
    for (std::size_t i = 0; i < n; ++i) {
        checkStop(stop);
        for (std::size_t j = i + 1; j < n; ++j)
            at(i, j) = static_cast<float>(1.0 - dot(v[i], v[j]));
    }

    std::vector<char> active(n, 1);
    std::vector<double> size(n, 1.0);
    std::vector<LinkageMerge> merges;
    std::vector<std::size_t> chain;
    std::size_t remaining = n;
    // Nearest-neighbour chain: follow nearest neighbours until two clusters are each other's
    // nearest, then merge them. Average linkage is reducible, so this gives the same merges as
    // always joining the globally closest pair, though not in height order.
    while (remaining > 1) {
        checkStop(stop);
        if (chain.empty()) {
            for (std::size_t i = 0; i < n; ++i)
                if (active[i]) {
                    chain.push_back(i);
                    break;
                }
        }
        const std::size_t a = chain.back();
        const std::size_t prev = chain.size() >= 2 ? chain[chain.size() - 2] : n;
        std::size_t b = n;
        float best = std::numeric_limits<float>::infinity();
        // Seeding best with the previous chain element makes a tie resolve to it, so the chain
        // cannot cycle between equal distances.
        if (prev != n) {
            b = prev;
            best = at(a, prev);
        }
        for (std::size_t c = 0; c < n; ++c) {
            if (!active[c] || c == a)
                continue;
            const float d = at(a, c);
            if (d < best) {
                best = d;
                b = c;
            }
        }
        // a and b are mutual nearest neighbours, so both leave the chain and merge.
        if (b == prev) {
            chain.pop_back();
            chain.pop_back();
            // Merge b into a (Lance-Williams update for average linkage).
            for (std::size_t c = 0; c < n; ++c) {
                if (!active[c] || c == a || c == b)
                    continue;
                // The new distance is the size-weighted mean of the old ones, which keeps each
                // entry the average distance over all member pairs.
                at(a, c) = static_cast<float>((size[a] * at(a, c) + size[b] * at(b, c)) / (size[a] + size[b]));
            }
            size[a] += size[b];
            active[b] = 0;
            --remaining;
            merges.push_back({a, b, best});
        } else {
            chain.push_back(b);
        }
    }
    // Merges come out of the chain out of height order; stable sorting keeps equal heights in the
    // order they were found.
    std::stable_sort(merges.begin(), merges.end(),
                     [](const LinkageMerge& x, const LinkageMerge& y) { return x.height < y.height; });
    return merges;
}

// The clusters after the first `count` merges (lowest first), numbered from 0 in order of
// their first member.
std::vector<int> labelsAfterMerges(std::size_t n, const std::vector<LinkageMerge>& merges, std::size_t count)
{
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    // Union-find with path halving: each step points i at its grandparent.
    auto find = [&](std::size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    for (std::size_t m = 0; m < count && m < merges.size(); ++m)
        parent[find(merges[m].b)] = find(merges[m].a);
    std::vector<int> out(n, -1);
    std::vector<int> id(n, -1);
    int next = 0;
    // Clusters are numbered in order of their first member.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = find(i);
        if (id[r] < 0)
            id[r] = next++;
        out[i] = id[r];
    }
    return out;
}

int clusterCount(const std::vector<int>& labels)
{
    // Assumes labels run from 0 without gaps.
    return labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
}

} // namespace

std::vector<int> clusterAverageLinkage(const std::vector<std::vector<float>>& v, double threshold, std::stop_token stop)
{
    const std::size_t n = v.size();
    if (n == 0)
        return {};
    const std::vector<LinkageMerge> merges = linkageMerges(v, stop);
    std::size_t below = 0;
    // Merges are sorted by height, so those with average cosine at least `threshold` form a
    // prefix. Example: threshold 0.4 applies every merge up to height 0.6.
    while (below < merges.size() && merges[below].height <= 1.0 - threshold)
        ++below;
    return labelsAfterMerges(n, merges, below);
}

namespace {

// At least `minimum` speakers where the stages found fewer: the dendrogram of the centred
// vectors is cut ever finer until `minimum` of its clusters hold enough speech for a speaker
// (DiarizerConfig's minimums); were there never that many, the cut whose minimum-th
// largest cluster is largest. The rest join their nearest speaker. Needs n >= minimum.
std::vector<int> splitToAtLeast(const std::vector<std::vector<float>>& v, double secondsPerVector,
                                const DiarizerConfig& config, int minimum, const std::stop_token& stop)
{
    const std::size_t n = v.size();
    // The dendrogram is built on the centred vectors, but the centroids for reassignment below
    // come from the uncentred ones.
    const std::vector<LinkageMerge> merges = linkageMerges(centredVectors(v), stop);
    const auto enough = [&](int size) {
        return size * secondsPerVector >= config.minSpeakerSeconds && size >= config.minSpeakerShare * double(n);
    };
    std::vector<int> best;
    int bestSmallest = -1;
    // Finer cuts than a few per speaker only break voices into fragments.
    const std::size_t finest = std::min(n, static_cast<std::size_t>(minimum) * 8 + 16);
    for (std::size_t clusters = static_cast<std::size_t>(minimum); clusters <= finest; ++clusters) {
        checkStop(stop);
        // Applying n - clusters merges leaves exactly `clusters` clusters.
        std::vector<int> labels = labelsAfterMerges(n, merges, n - clusters);
        std::vector<int> size(clusters, 0);
        for (int l : labels)
            ++size[l];
        std::vector<int> order(clusters);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return size[a] > size[b]; });
        // The size of the minimum-th largest cluster, the smallest one that would be kept.
        const int smallestKept = size[order[minimum - 1]];
        // Only a cut that improves on every earlier one is rebuilt: its minimum largest clusters
        // stay and every other vector goes to the nearest of their centroids.
        if (smallestKept > bestSmallest) {
            bestSmallest = smallestKept;
            std::vector<char> keep(clusters, 0);
            for (int i = 0; i < minimum; ++i)
                keep[order[i]] = 1;
            const std::vector<std::vector<float>> all = centroidsOf(v, labels);
            std::vector<std::vector<float>> kept;
            std::vector<int> keptId;
            for (std::size_t c = 0; c < clusters; ++c)
                if (keep[c]) {
                    kept.push_back(all[c]);
                    keptId.push_back(static_cast<int>(c));
                }
            for (std::size_t i = 0; i < n; ++i)
                if (!keep[labels[i]])
                    labels[i] = keptId[nearest(v[i], kept)];
            best = renumbered(labels);
        }
        // The first cut whose smallest kept cluster has enough speech ends the search; otherwise
        // the best cut over all of them stands.
        if (enough(smallestKept))
            break;
    }
    return best;
}

// Fewer speakers, most coherent pair first, until at most `maximum` are left.
void mergeToAtMost(const std::vector<std::vector<float>>& v, std::vector<int>& labels, int maximum, const std::stop_token& stop)
{
    double leastMerged = std::numeric_limits<double>::infinity();
    // A ratio of minus infinity lets any pair qualify, so merging stops only at `maximum`
    // clusters; the least merged ratio is discarded.
    mergeCoherent(v, labels, -std::numeric_limits<double>::infinity(), leastMerged, stop, maximum);
}

} // namespace

std::vector<int> clusterSpeakers(const std::vector<std::vector<float>>& v, double secondsPerVector,
                                 const DiarizerConfig& config, std::stop_token stop, SpeakerSeparation* separation)
{
    if (separation)
        *separation = {};
    if (v.empty())
        return {};
    // A maximum of 0 means no upper bound; a maximum below the minimum is raised to it, so min 3
    // and max 2 give 3.
    const int minimum = std::max(config.minSpeakers, 0);
    const int maximum = config.maxSpeakers > 0 ? std::max(config.maxSpeakers, minimum) : 0;
    if (maximum == 1) // one voice by the researcher's word: nothing to cluster
        return std::vector<int>(v.size(), 0);
    // Clustered on the centred vectors, so what the recording adds to every window does not join
    // speakers.
    std::vector<int> labels = clusterAverageLinkage(centredVectors(v), config.clusterThreshold, stop);

    // Too little speech for a speaker: a cough, overlap, a turn's transition, or a stretch that
    // recurs unlike the rest of its speaker. Absorbed by the nearest speaker.
    auto absorbSmall = [&] {
        // labels is not empty here, since an empty v returned above.
        const int k = *std::max_element(labels.begin(), labels.end()) + 1;
        std::vector<int> size(k, 0);
        for (int l : labels)
            ++size[l];
        std::vector<char> keep(k, 0);
        bool any = false;
        for (int c = 0; c < k; ++c) {
            // Both rules must hold. Example: 1.5 s per vector and a 10 s minimum need 7 vectors,
            // since 7 x 1.5 = 10.5.
            keep[c] = size[c] * secondsPerVector >= config.minSpeakerSeconds
                      && size[c] >= config.minSpeakerShare * double(v.size());
            any = any || keep[c];
        }
        if (!any) // too little speech to tell speakers apart: one speaker
            keep[std::max_element(size.begin(), size.end()) - size.begin()] = 1;
        const std::vector<std::vector<float>> all = centroidsOf(v, labels);
        std::vector<std::vector<float>> kept;
        std::vector<int> keptId;
        for (int c = 0; c < k; ++c)
            if (keep[c]) {
                kept.push_back(all[c]);
                keptId.push_back(c);
            }
        for (std::size_t i = 0; i < v.size(); ++i)
            if (!keep[labels[i]])
                labels[i] = keptId[nearest(v[i], kept)];
        labels = renumbered(labels);
    };
    absorbSmall();
    double closestMerge = std::numeric_limits<double>::infinity(); // least coherent pair merged
    // closestMerge gets the least coherent ratio merged here; it stays infinite when nothing
    // merges.
    mergeCoherent(v, labels, config.mergeRatio, closestMerge, stop);

    // The count the researcher gave wins over the stages' own: fewer by merging the most
    // coherent speakers, more by cutting the dendrogram finer.
    const bool bounded = minimum > 0 || maximum > 0;
    // Merging comes before splitting; with the maximum raised to the minimum, both cannot be
    // needed at once.
    if (maximum > 0 && clusterCount(labels) > maximum)
        mergeToAtMost(v, labels, maximum, stop);
    // Splitting needs at least `minimum` vectors, one per speaker.
    if (minimum > 1 && clusterCount(labels) < minimum && static_cast<int>(v.size()) >= minimum)
        labels = splitToAtLeast(v, secondsPerVector, config, minimum, stop);

    // Every vector to its nearest centroid, a few rounds. A round may not take the count below
    // the researcher's minimum.
    for (int round = 0; round < config.refineIterations; ++round) {
        checkStop(stop);
        const std::vector<std::vector<float>> centroids = centroidsOf(v, labels);
        std::vector<int> next(v.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            next[i] = nearest(v[i], centroids);
        next = renumbered(next);
        // The round is dropped before it is applied when it would lose speakers below the minimum.
        if (bounded && clusterCount(next) < std::min(minimum, clusterCount(labels)))
            break;
        const bool same = next == labels;
        labels = std::move(next);
        const std::vector<int> beforeAbsorbing = labels;
        absorbSmall();
        // Absorbing small clusters is undone when it would leave fewer speakers than the minimum.
        if (clusterCount(labels) < minimum)
            labels = beforeAbsorbing;
        // An unchanged assignment has converged; it is still absorbed once more before the loop
        // ends.
        if (same)
            break;
    }

    // How near the speaker count came to another: the most coherent pair of speakers kept
    // apart, and the least coherent pair merged, against mergeRatio.
    if (separation) {
        const Coherence c = coherenceOf(v, labels);
        const int k = static_cast<int>(c.counts.size());
        double closestKept = -std::numeric_limits<double>::infinity();
        for (int a = 0; a < k; ++a)
            for (int b = a + 1; b < k; ++b)
                closestKept = std::max(closestKept, c.ratio(a, b));
        const double keptMargin = config.mergeRatio - closestKept, mergedMargin = closestMerge - config.mergeRatio;
        // The smaller margin names the nearer alternative. Example: mergeRatio 0.6, closestKept
        // 0.5 and closestMerge 0.65 give margins 0.1 and 0.05, so {0.05, k + 1}. With one speaker
        // keptMargin is infinite; with neither margin finite, separation stays reset.
        if (keptMargin <= mergedMargin && std::isfinite(keptMargin))
            *separation = {keptMargin, k - 1};
        else if (std::isfinite(mergedMargin))
            *separation = {mergedMargin, k + 1};
    }
    return labels;
}

} // namespace kavrin::diarization
