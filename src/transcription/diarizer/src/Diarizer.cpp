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

namespace kavrin::diarization {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Checked once per block of audio or step of clustering, each well under a second of work
// on three hours of audio.
void checkStop(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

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
    const int k = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
    const std::size_t dim = v.empty() ? 0 : v[0].size();
    std::vector<std::vector<float>> sums(k, std::vector<float>(dim, 0.0f));
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t d = 0; d < dim; ++d)
            sums[labels[i]][d] += v[i][d];
    for (auto& s : sums)
        s = normalized(std::move(s));
    return sums;
}

int nearest(const std::vector<float>& x, const std::vector<std::vector<float>>& centroids)
{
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

// Statistics of the network's frame outputs over one stretch of frames.
struct Block {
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
    std::snprintf(buf, sizeof buf, "SPEAKER_%02d", index);
    return buf;
}

} // namespace

ModelFiles ModelFiles::inDirectory(const std::string& directory)
{
    namespace fs = std::filesystem;
    const fs::path dir(directory);
    ModelFiles files;
    auto need = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            std::error_code ec;
            if (fs::is_regular_file(dir / name, ec))
                return (dir / name).string();
        }
        throw ModelError("The speaker model in " + directory + " is incomplete: " + *names.begin() + " is missing");
    };
    files.network = need({"final.ext.raw", "final.raw"});
    files.mean = need({"mean.vec"});
    files.transform = need({"transform.mat"});
    files.mfccConfig = need({"mfcc.conf"});
    return files;
}

Diarizer::Diarizer(const ModelFiles& files, DiarizerConfig config)
    : config_(config), network_(XvectorNetwork::load(files.network)),
      mfccOptions_(MfccOptions::fromConfigFile(files.mfccConfig))
{
    const int dim = network_.embeddingDim();
    if (mfccOptions_.numCeps != network_.inputDim())
        throw ModelError("The feature configuration " + files.mfccConfig + " gives " + std::to_string(mfccOptions_.numCeps)
                         + " coefficients but the network takes " + std::to_string(network_.inputDim()));
    mean_ = readKaldiVector(files.mean);
    if (static_cast<int>(mean_.size()) != dim)
        throw ModelError("The mean vector " + files.mean + " has " + std::to_string(mean_.size())
                         + " values; the network's embeddings have " + std::to_string(dim));
    int rows = 0, cols = 0;
    std::vector<float> t = readKaldiMatrix(files.transform, rows, cols);
    if (cols != dim && cols != dim + 1)
        throw ModelError("The transform " + files.transform + " is " + std::to_string(rows) + " x " + std::to_string(cols)
                         + "; it does not fit embeddings of " + std::to_string(dim));
    if (rows <= 0 || static_cast<std::size_t>(rows) * cols != t.size())
        throw ModelError("The transform " + files.transform + " is truncated");
    if (rows != dim)
        throw ModelError("The transform " + files.transform + " is " + std::to_string(rows) + " x " + std::to_string(cols)
                         + "; it does not fit embeddings of " + std::to_string(dim));
    // Keep an affine transform as a linear one plus offset folded into the mean.
    transform_.assign(static_cast<std::size_t>(rows) * dim, 0.0f);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < dim; ++c)
            transform_[r * dim + c] = t[r * cols + c];
    if (cols == dim + 1)
        throw ModelError("The transform " + files.transform + " is affine; only linear transforms are supported");
    if (config_.windowSeconds <= 0 || config_.refineHopSeconds <= 0 || config_.clusterHopSeconds < config_.refineHopSeconds)
        throw std::invalid_argument("Invalid diarizer window configuration");
}

std::vector<float> Diarizer::features(const std::vector<float>& samples) const
{
    return computeFeatures(samples, mfccOptions_);
}

std::vector<float> Diarizer::postprocess(std::vector<float> e) const
{
    const int dim = network_.embeddingDim();
    std::vector<float> c(dim, 0.0f);
    for (int i = 0; i < dim; ++i)
        e[i] -= mean_[i];
    for (int r = 0; r < dim; ++r) {
        double s = 0;
        for (int k = 0; k < dim; ++k)
            s += double(transform_[r * dim + k]) * e[k];
        c[r] = static_cast<float>(s);
    }
    return normalized(std::move(c));
}

std::vector<float> Diarizer::embed(const std::vector<float>& samples) const
{
    std::vector<float> feats = features(samples);
    const int featDim = network_.inputDim();
    const long n = static_cast<long>(feats.size() / featDim);
    const long left = network_.leftContext(), right = network_.rightContext();
    if (n <= left + right)
        return {};
    slidingMeanNormalize(feats.data(), static_cast<std::size_t>(n), featDim, config_.cmnWindowFrames);
    const std::vector<float> out = network_.forwardFrames(feats.data(), static_cast<std::size_t>(n));
    const int outDim = network_.frameOutputDim();
    const long rows = static_cast<long>(out.size() / outDim);
    std::vector<double> sum(outDim, 0.0), sq(outDim, 0.0);
    for (long i = 0; i < rows; ++i)
        for (int d = 0; d < outDim; ++d) {
            const double v = out[i * outDim + d];
            sum[d] += v;
            sq[d] += v * v;
        }
    return postprocess(network_.embed(sum.data(), sq.data(), static_cast<double>(rows)));
}

std::vector<Span> Diarizer::diarize(const std::vector<float>& samples, DiarizationStats* stats, std::stop_token stop) const
{
    DiarizationStats local;
    DiarizationStats& st = stats ? *stats : local;
    const SpeechAnalysis analysis = analyse(samples, &st, stop);
    return assignSpeakers(analysis, config_, &st, stop);
}

SpeechAnalysis Diarizer::analyse(const std::vector<float>& samples, DiarizationStats* stats, std::stop_token stop) const
{
    DiarizationStats local;
    DiarizationStats& st = stats ? *stats : local;
    st = {};
    auto t0 = Clock::now();
    SpeechAnalysis an;

    // Front end at the network's rate, in 16-bit sample units.
    std::vector<float> energy;
    std::vector<float> feats = computeFeatures(samples, mfccOptions_, &energy, stop);
    const int featDim = mfccOptions_.numCeps;
    const long numFrames = static_cast<long>(energy.size());
    const double frameSeconds = mfccOptions_.frameShiftMs / 1000.0;
    an.frameSeconds = frameSeconds;
    an.frameOffset = 0.5 * (mfccOptions_.frameLengthMs - mfccOptions_.frameShiftMs) / 1000.0;
    auto framesOf = [&](double seconds) { return std::max(1L, std::lround(seconds / frameSeconds)); };
    if (numFrames == 0)
        return an;

    // Speech activity: frames well above the recording's own energy floor. A recording
    // whose frame energies hardly vary (silence, steady noise) has no speech.
    an.speech.assign(numFrames, 0);
    std::vector<char>& speech = an.speech;
    {
        std::vector<float> sorted(energy);
        std::sort(sorted.begin(), sorted.end());
        const double lo = sorted[static_cast<std::size_t>(0.10 * (numFrames - 1))];
        const double hi = sorted[static_cast<std::size_t>(0.95 * (numFrames - 1))];
        const double rangeDb = (hi - lo) * 10.0 / std::log(10.0);
        if (rangeDb < config_.minDynamicRangeDb) {
            st.featureSeconds = secondsSince(t0);
            return an;
        }
        const double threshold = lo + config_.sadThreshold * (hi - lo);
        for (long f = 0; f < numFrames; ++f)
            speech[f] = energy[f] > threshold;
        // Bridge short dips inside words, then drop isolated blips.
        const long maxDip = framesOf(0.2);
        const long minRun = framesOf(0.1);
        long lastEnd = -1;
        for (auto [b, e] : runs(speech)) {
            if (lastEnd >= 0 && b - lastEnd < maxDip)
                std::fill(speech.begin() + lastEnd, speech.begin() + b, 1);
            lastEnd = e;
        }
        for (auto [b, e] : runs(speech))
            if (e - b < minRun)
                std::fill(speech.begin() + b, speech.begin() + e, 0);
    }

    // Regions: speech with pauses shorter than a second; each is normalised and run
    // through the network as one piece, so windows share frame-level work.
    std::vector<std::pair<long, long>>& regions = an.regions;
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
    const int outDim = network_.frameOutputDim();
    const long blockFrames = framesOf(config_.refineHopSeconds);
    const int blocksPerWindow = std::max(1, static_cast<int>(std::lround(config_.windowSeconds / config_.refineHopSeconds)));
    const int clusterEvery = std::max(1, static_cast<int>(std::lround(config_.clusterHopSeconds / config_.refineHopSeconds)));
    const double minWindowSpeech = framesOf(0.3);
    const long left = network_.leftContext(), right = network_.rightContext();
    const long chunk = 1000;

    std::vector<SpeechAnalysis::Window>& windows = an.windows;
    std::vector<std::size_t>& regionFirstWindow = an.regionFirstWindow;
    for (auto [rb, re] : regions) {
        regionFirstWindow.push_back(windows.size());
        const long len = re - rb;
        // Regions do not overlap and each is read once: normalised where it lies.
        float* rf = feats.data() + rb * featDim;
        slidingMeanNormalize(rf, static_cast<std::size_t>(len), featDim, config_.cmnWindowFrames);

        std::deque<Block> recent;
        int blocksSeen = 0;
        Block cur;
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
                win.embedding = postprocess(network_.embed(w.sum.data(), w.sumSquares.data(), w.count));
            }
            windows.push_back(std::move(win));
        };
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
                const long src = std::clamp(s - left + i, 0L, len - 1); // repeat the edge frames
                std::copy_n(rf + src * featDim, featDim, input.begin() + i * featDim);
            }
            const std::vector<float> out = network_.forwardFrames(input.data(), static_cast<std::size_t>(n + left + right));
            for (long i = 0; i < n; ++i) {
                const long f = rb + s + i;
                if (cur.sum.empty()) {
                    cur.begin = f;
                    cur.sum.assign(outDim, 0.0);
                    cur.sumSquares.assign(outDim, 0.0);
                }
                cur.end = f + 1;
                if (speech[f]) {
                    const float* row = out.data() + i * outDim;
                    cur.count += 1;
                    for (int d = 0; d < outDim; ++d) {
                        cur.sum[d] += row[d];
                        cur.sumSquares[d] += double(row[d]) * row[d];
                    }
                }
                if (cur.end - cur.begin == blockFrames)
                    finishBlock();
            }
        }
        if (!cur.sum.empty())
            finishBlock();
        if (blocksSeen < blocksPerWindow && !recent.empty())
            emit(0);
        // Every clusterEvery-th window and the region's last one take part in clustering.
        for (std::size_t i = regionFirstWindow.back(); i < windows.size(); ++i) {
            const std::size_t k = i - regionFirstWindow.back();
            windows[i].clustered = k % clusterEvery == 0 || i + 1 == windows.size();
        }
    }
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
    auto frameTime = [&](long f) { return f * frameSeconds + an.frameOffset; };
    auto framesOf = [&](double seconds) { return std::max(1L, std::lround(seconds / frameSeconds)); };

    // Cluster the coarse windows; then give every window the nearest cluster centre.
    auto t0 = Clock::now();
    std::vector<std::vector<float>> vecs;
    for (const SpeechAnalysis::Window& w : windows)
        if (w.clustered && !w.embedding.empty())
            vecs.push_back(w.embedding);
    st.clusteredWindows = static_cast<int>(vecs.size());
    std::vector<int> windowLabel(windows.size(), -1);
    std::vector<std::vector<float>> centroids;
    if (!vecs.empty()) {
        const std::vector<int> labels = clusterSpeakers(vecs, config.clusterHopSeconds, config, stop);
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
                const long src = a < 0 ? b : b < 0 ? a : (f - a <= b - f ? a : b);
                frameLabel[f] = frameLabel[src];
            }
        }
    }

    // A change of speaker inside continuous speech but close to a pause belongs in the
    // pause: windows straddling the turn blur it by up to half a window hop.
    {
        const long reach = framesOf(2 * config.refineHopSeconds);
        for (long f = 1; f < numFrames; ++f) {
            if (!speech[f - 1] || !speech[f] || frameLabel[f - 1] == frameLabel[f])
                continue;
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
    const long minGap = framesOf(config.minGapSeconds);
    for (long f = 0; f < numFrames; ++f) {
        if (frameLabel[f] < 0)
            continue;
        if (!raw.empty() && raw.back().label == frameLabel[f] && f - raw.back().end < minGap) {
            raw.back().end = f + 1;
            continue;
        }
        raw.push_back({frameLabel[f], f, f + 1});
    }
    std::vector<int> rename(std::max<std::size_t>(centroids.size(), 1), -1);
    int next = 0;
    std::vector<Span> spans;
    for (const Raw& r : raw) {
        if (rename[r.label] < 0)
            rename[r.label] = next++;
        spans.push_back({speakerLabel(rename[r.label]), frameTime(r.begin), frameTime(r.end)});
    }
    st.speakers = next;
    return spans;
}

std::vector<int> clusterAverageLinkage(const std::vector<std::vector<float>>& v, double threshold, std::stop_token stop)
{
    const std::size_t n = v.size();
    if (n == 0)
        return {};
    if (n == 1)
        return {0};
    // Condensed distance matrix (1 - cosine), upper triangle.
    std::vector<float> dist(n * (n - 1) / 2);
    auto at = [&](std::size_t i, std::size_t j) -> float& {
        if (i > j)
            std::swap(i, j);
        return dist[i * n - i * (i + 1) / 2 + (j - i - 1)];
    };
    for (std::size_t i = 0; i < n; ++i) {
        checkStop(stop);
        for (std::size_t j = i + 1; j < n; ++j)
            at(i, j) = static_cast<float>(1.0 - dot(v[i], v[j]));
    }

    std::vector<char> active(n, 1);
    std::vector<double> size(n, 1.0);
    struct Merge {
        std::size_t a, b;
        float height;
    };
    std::vector<Merge> merges;
    std::vector<std::size_t> chain;
    std::size_t remaining = n;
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
        if (b == prev) {
            chain.pop_back();
            chain.pop_back();
            // Merge b into a (Lance-Williams update for average linkage).
            for (std::size_t c = 0; c < n; ++c) {
                if (!active[c] || c == a || c == b)
                    continue;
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
    std::stable_sort(merges.begin(), merges.end(), [](const Merge& x, const Merge& y) { return x.height < y.height; });
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](std::size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    for (const Merge& m : merges) {
        if (m.height > 1.0 - threshold)
            break;
        parent[find(m.b)] = find(m.a);
    }
    std::vector<int> out(n, -1);
    std::vector<int> id(n, -1);
    int next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = find(i);
        if (id[r] < 0)
            id[r] = next++;
        out[i] = id[r];
    }
    return out;
}

std::vector<int> clusterSpeakers(const std::vector<std::vector<float>>& v, double secondsPerVector,
                                 const DiarizerConfig& config, std::stop_token stop)
{
    if (v.empty())
        return {};
    std::vector<int> labels = clusterAverageLinkage(v, config.clusterThreshold, stop);

    // Centroid merging, most alike pair first.
    if (config.centroidThreshold <= 1.0) {
        std::vector<std::vector<float>> centroids = centroidsOf(v, labels);
        std::vector<std::vector<int>> members(centroids.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            members[labels[i]].push_back(static_cast<int>(i));
        std::vector<char> alive(centroids.size(), 1);
        const std::size_t k = centroids.size();
        std::vector<double> sim(k * k, -2.0);
        for (std::size_t a = 0; a < k; ++a) {
            checkStop(stop);
            for (std::size_t b = a + 1; b < k; ++b)
                sim[a * k + b] = dot(centroids[a], centroids[b]);
        }
        for (;;) {
            checkStop(stop);
            double best = -2;
            std::size_t ba = 0, bb = 0;
            for (std::size_t a = 0; a < k; ++a)
                for (std::size_t b = a + 1; b < k; ++b)
                    if (alive[a] && alive[b] && sim[a * k + b] > best) {
                        best = sim[a * k + b];
                        ba = a;
                        bb = b;
                    }
            if (best <= config.centroidThreshold)
                break;
            members[ba].insert(members[ba].end(), members[bb].begin(), members[bb].end());
            members[bb].clear();
            alive[bb] = 0;
            std::vector<float> s(v[0].size(), 0.0f);
            for (int i : members[ba])
                for (std::size_t d = 0; d < s.size(); ++d)
                    s[d] += v[i][d];
            centroids[ba] = normalized(std::move(s));
            for (std::size_t c = 0; c < k; ++c)
                if (alive[c] && c != ba)
                    sim[std::min(c, ba) * k + std::max(c, ba)] = dot(centroids[ba], centroids[c]);
        }
        for (std::size_t c = 0; c < k; ++c)
            for (int i : members[c])
                labels[i] = static_cast<int>(c);
        labels = renumbered(labels);
    }

    // Too little speech for a speaker: a cough, overlap, a turn's transition, or a stretch that
    // recurs unlike the rest of its speaker. Absorbed by the nearest speaker.
    auto absorbSmall = [&] {
        const int k = *std::max_element(labels.begin(), labels.end()) + 1;
        std::vector<int> size(k, 0);
        for (int l : labels)
            ++size[l];
        std::vector<char> keep(k, 0);
        bool any = false;
        for (int c = 0; c < k; ++c) {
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

    // Every vector to its nearest centroid, a few rounds.
    for (int round = 0; round < config.refineIterations; ++round) {
        checkStop(stop);
        const std::vector<std::vector<float>> centroids = centroidsOf(v, labels);
        std::vector<int> next(v.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            next[i] = nearest(v[i], centroids);
        next = renumbered(next);
        const bool same = next == labels;
        labels = std::move(next);
        absorbSmall();
        if (same)
            break;
    }
    return labels;
}

} // namespace kavrin::diarization
