// How wide the clustering settings' good ranges are. Embeds each test recording once, then
// clusters it again for every setting of a grid and prints, per setting, the speakers and DER
// of each recording and whether each meets its goal:
//   three-voices.wav: 3 speakers, DER <= 10%;
//   single speakers (jfk.wav, librivox-0870.wav, each three-voices speaker's turns alone): 1;
//   long recordings (the benchmark's 20 minutes; 60 minutes of the files in another order,
//   gains and pauses; 60 minutes of single turns shuffled, and again with cut starts, gains
//   and a noise floor): the three real voices apart and
//   whole, i.e. 4 speakers with DER <= 10% once the two synthetic voices (which this network
//   cannot tell apart) count as one, or 5 with DER <= 10%.
//
//   build/bench/diarizer/sweep_diarizer [--cache DIR] [--t1 FROM:TO:STEP] [--t2 A,B,..]
//       [--min A,B,..] [--iters A,B,..]
// --t2 values above 1 switch centroid merging off. With --cache, embeddings are kept in DIR
// between runs (delete it after changing the front end or network).

#include <kavrin/der/Der.h>
#include <kavrin/diarizer/Diarizer.h>
#include <kavrin/diarizer/Wav.h>

#include "Recordings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace kavrin::diarization;

namespace {

// Report marks a case whose result is printed but never checked, so it cannot clear a line's
// overall ok column.
enum class Goal { Three, Single, Long, Report };

// One test recording: its reference turns, a copy of them for scoring with the synthetic voices
// merged, and the embedding analysis that every grid setting clusters again.
struct Case {
    std::string name;
    Goal goal;
    std::vector<Turn> reference;
    // Built from reference by the add lambda in main, which renames every speaker starting with
    // "two-voices-synth/" to SYNTH.
    std::vector<Turn> merged; // synthetic voices as one speaker
    SpeechAnalysis analysis;
};

// Writes the object's in-memory bytes, so a cache file reads back correctly only where sizes and
// byte order match the machine that wrote it.
template<class T>
void put(std::ostream& o, const T& x)
{
    o.write(reinterpret_cast<const char*>(&x), sizeof x);
}
template<class T>
void get(std::istream& i, T& x)
{
    i.read(reinterpret_cast<char*>(&x), sizeof x);
}

// Writes each field and then each vector as its element count followed by its elements; load must
// read them in exactly this order.
void save(const std::string& file, const SpeechAnalysis& a)
{
    std::ofstream o(file, std::ios::binary);
    put(o, a.frameSeconds);
    put(o, a.frameOffset);
    put(o, a.speech.size());
    o.write(a.speech.data(), static_cast<std::streamsize>(a.speech.size()));
    put(o, a.regions.size());
    for (auto r : a.regions)
        put(o, r);
    put(o, a.regionFirstWindow.size());
    for (auto r : a.regionFirstWindow)
        put(o, r);
    put(o, a.windows.size());
    for (const auto& w : a.windows) {
        put(o, w.begin);
        put(o, w.end);
        put(o, w.clustered);
        put(o, w.embedding.size());
        o.write(reinterpret_cast<const char*>(w.embedding.data()),
                static_cast<std::streamsize>(w.embedding.size() * sizeof(float)));
    }
}

// Returns false when the file cannot be opened or any read runs short, so the caller recomputes
// the analysis instead of using a partial one.
bool load(const std::string& file, SpeechAnalysis& a)
{
    std::ifstream i(file, std::ios::binary);
    if (!i)
        return false;
    // One count variable serves every vector in turn, including each window's embedding length.
    std::size_t n = 0;
    get(i, a.frameSeconds);
    get(i, a.frameOffset);
    get(i, n);
    a.speech.resize(n);
    i.read(a.speech.data(), static_cast<std::streamsize>(n));
    get(i, n);
    a.regions.resize(n);
    for (auto& r : a.regions)
        get(i, r);
    get(i, n);
    a.regionFirstWindow.resize(n);
    for (auto& r : a.regionFirstWindow)
        get(i, r);
    get(i, n);
    a.windows.resize(n);
    for (auto& w : a.windows) {
        get(i, w.begin);
        get(i, w.end);
        get(i, w.clustered);
        get(i, n);
        w.embedding.resize(n);
        i.read(reinterpret_cast<char*>(w.embedding.data()), static_cast<std::streamsize>(n * sizeof(float)));
    }
    // The stream stays failed after a short read, so this one check covers every read above.
    return static_cast<bool>(i);
}

// Splits a comma-separated option into numbers; "0.5,0.6" gives {0.5, 0.6}, and a piece that atof
// cannot parse, such as an empty one, becomes 0.
std::vector<double> list(const char* s)
{
    std::vector<double> out;
    std::stringstream in(s);
    for (std::string x; std::getline(in, x, ',');)
        out.push_back(std::atof(x.c_str()));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    std::string cache, show;
    double t1From = 0.30, t1To = 0.70, t1Step = 0.01;
    // A t2 of 2.0 is above 1, so by default centroid merging is off; each list is one axis of the
    // grid.
    std::vector<double> t2s = {2.0}, mins = {2.0}, shares = {0.0}, iters = {0};
    // Options are taken in name and value pairs, so a final name with no value after it is
    // ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--cache")
            cache = argv[i + 1];
        else if (a == "--t1")
            std::sscanf(argv[i + 1], "%lf:%lf:%lf", &t1From, &t1To, &t1Step);
        else if (a == "--t2")
            t2s = list(argv[i + 1]);
        else if (a == "--min")
            mins = list(argv[i + 1]);
        else if (a == "--show")
            show = argv[i + 1];
        else if (a == "--share")
            shares = list(argv[i + 1]);
        else if (a == "--iters")
            iters = list(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }

    const Diarizer diarizer(ModelFiles::inDirectory(KAVRIN_FIXTURES_DIR "/xvector"));
    const std::vector<bench::Clip> files = bench::fixtureClips();
    const std::vector<bench::Clip> turns = bench::turnClips(files);
    std::vector<Case> cases;
    // Builds a Case and embeds its audio once; with --cache the analysis is read from
    // DIR/name.analysis when present, and written there after it is computed.
    auto add = [&](std::string name, Goal goal, std::vector<float> audio, std::vector<Turn> ref) {
        Case c{std::move(name), goal, std::move(ref), {}, {}};
        for (Turn t : c.reference) {
            // rfind from position 0 matches only at the start, so this is a prefix test.
            if (t.speaker.rfind("two-voices-synth/", 0) == 0)
                t.speaker = "SYNTH";
            c.merged.push_back(t);
        }
        // The cache file is keyed by case name alone, so a changed way of building the audio still
        // reads the old analysis until the file is deleted.
        const std::string file = cache.empty() ? "" : cache + "/" + c.name + ".analysis";
        if (file.empty() || !load(file, c.analysis)) {
            c.analysis = diarizer.analyse(audio);
            if (!file.empty())
                save(file, c.analysis);
        }
        cases.push_back(std::move(c));
    };
    // Each recording is taken from fixtureClips by its position in the returned list.
    add("three-voices", Goal::Three, files[1].audio, files[1].turns);
    add("synth", Goal::Report, files[0].audio, files[0].turns);
    add("jfk", Goal::Single, files[2].audio, files[2].turns);
    add("librivox", Goal::Single, files[3].audio, files[3].turns);
    // For each three-voices speaker, a recording made only of that speaker's turns, which must
    // come out as one speaker.
    for (const char* speaker : {"JFK", "READER", "CARDS"}) {
        std::vector<bench::Clip> own;
        for (const bench::Clip& t : bench::turnClips({files[1]}))
            if (t.turns[0].speaker == std::string("three-voices/") + speaker)
                own.push_back(t);
        // The target length is each turn's seconds at 16,000 samples per second plus its 0.5 s
        // pause; turns of 3 s and 5 s give 9 s, and 8.75 s is passed on.
        double length = 0;
        for (const auto& t : own)
            length += t.audio.size() / 16000.0 + 0.5;
        std::vector<Turn> ref;
        std::vector<float> audio = bench::concatenate(
            own, length - 0.25, [&](std::size_t k) { return k % own.size(); }, [](std::size_t) { return 1.0; },
            [](std::size_t) { return 0.5; }, [](std::size_t) { return 0.0; }, ref);
        add(std::string("alone-") + speaker, Goal::Single, std::move(audio), ref);
    }
    // Both the 3- and the 20-minute benchmark recordings carry the Long goal.
    for (int minutes : {3, 20}) {
        std::vector<Turn> ref;
        std::vector<float> audio = bench::benchmarkRecording(minutes * 60, ref);
        add("bench" + std::to_string(minutes), Goal::Long, std::move(audio), ref);
    }
    {
        // Another order, quieter clips, pauses of 0.7 to 3 s.
        const std::size_t order[] = {1, 3, 0, 2, 3, 1, 2, 0};
        std::vector<Turn> ref;
        // Gain and pause depend on the slot k: k = 3 gives gain 0.4 and a 1.6 s pause, k = 1 gives
        // gain 1.0 and a 1.0 s pause.
        std::vector<float> audio = bench::concatenate(
            files, 60 * 60, [&](std::size_t k) { return order[k % 8]; }, [](std::size_t k) { return k % 3 == 0 ? 0.4 : 1.0; },
            [](std::size_t k) { return 0.7 + 0.3 * (k % 8); }, [](std::size_t) { return 0.0; }, ref);
        add("reordered60", Goal::Long, std::move(audio), ref);
    }
    {
        // Single turns in a pseudo-random order, pauses of 0.3 to 1.5 s.
        std::vector<bench::Clip> pieces = turns;
        // Besides the single turns, the whole jfk and librivox recordings join the pool of pieces.
        pieces.push_back(files[2]);
        pieces.push_back(files[3]);
        // A fixed seed makes every run build the same audio, which the name-keyed cache depends
        // on.
        unsigned seed = 12345;
        // Advances the seed with a multiply and add and returns 16 bits taken from above the
        // lowest 8.
        auto next = [&] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) & 0xffff;
        };
        // 4000 slots, reused from the start through k % size if a recording needs more pieces.
        std::vector<std::size_t> order(4000);
        for (auto& o : order)
            o = next() % pieces.size();
        std::vector<double> pauses(4000);
        // Each pause is 0.3 s plus up to 1.1988 s in 0.0012 s steps, so it lies in 0.3 to about
        // 1.5 s.
        for (auto& p : pauses)
            p = 0.3 + 1.2 * (next() % 1000) / 1000.0;
        std::vector<Turn> ref;
        std::vector<float> audio = bench::concatenate(
            pieces, 60 * 60, [&](std::size_t k) { return order[k % order.size()]; }, [](std::size_t) { return 1.0; },
            [&](std::size_t k) { return pauses[k % pauses.size()]; }, [](std::size_t) { return 0.0; }, ref);
        add("shuffled60", Goal::Long, std::move(audio), ref);

        // The same with no piece starting alike: up to 0.4 s cut from each start, gains of
        // 0.3 to 1, and a steady noise floor about 35 dB under the speech.
        std::vector<double> skips(4000), gains(4000);
        // The skips and gains draw from the same seed after the order and pauses, so they too are
        // the same on every run.
        for (auto& x : skips)
            x = 0.4 * (next() % 1000) / 1000.0;
        for (auto& x : gains)
            x = 0.3 + 0.7 * (next() % 1000) / 1000.0;
        ref.clear();
        // Shifting the order by 17 slots puts different pieces in each slot than in shuffled60,
        // while the pauses stay the same.
        audio = bench::concatenate(
            pieces, 60 * 60, [&](std::size_t k) { return order[(k + 17) % order.size()]; },
            [&](std::size_t k) { return gains[k % gains.size()]; }, [&](std::size_t k) { return pauses[k % pauses.size()]; },
            [&](std::size_t k) { return skips[k % skips.size()]; }, ref);
        // Adds noise drawn uniformly from -1 to 1 in steps of 0.001, scaled to at most 0.003
        // either way.
        for (float& x : audio)
            x += ((next() % 2001) / 1000.0f - 1.0f) * 0.003f;
        add("varied60", Goal::Long, std::move(audio), ref);
    }
    std::fprintf(stderr, "embedded %zu recordings\n", cases.size());

    // With --show: the clusters average linkage leaves at the first t1, their sizes, reference
    // speakers and centroid similarities.
    for (const Case& c : cases) {
        // Only the case named by --show is examined here; with no --show given the name is empty
        // and no case matches.
        if (c.name != show)
            continue;
        std::vector<std::vector<float>> v;
        std::vector<double> at;
        // Only windows marked clustered that have an embedding are used; at holds each window's
        // centre in seconds.
        for (const auto& w : c.analysis.windows)
            if (w.clustered && !w.embedding.empty()) {
                v.push_back(w.embedding);
                at.push_back(w.center() * c.analysis.frameSeconds + c.analysis.frameOffset);
            }
        // Clustered once at the first t1 of the sweep, not at every grid value.
        const std::vector<int> labels = clusterAverageLinkage(v, t1From);
        // The cluster count is the highest label plus one, taking labels to run from 0 without
        // gaps.
        const int k = *std::max_element(labels.begin(), labels.end()) + 1;
        std::vector<std::vector<float>> cent(k, std::vector<float>(v[0].size(), 0.0f));
        std::vector<std::map<std::string, int>> who(k);
        for (std::size_t i = 0; i < v.size(); ++i) {
            for (std::size_t d = 0; d < v[i].size(); ++d)
                cent[labels[i]][d] += v[i][d];
            // A window whose centre falls inside no reference turn counts as "-"; where turns
            // overlap, the last matching turn wins.
            std::string speaker = "-";
            for (const Turn& t : c.reference)
                if (at[i] >= t.start && at[i] < t.end)
                    speaker = t.speaker;
            ++who[labels[i]][speaker];
        }
        for (int a = 0; a < k; ++a) {
            double n = 0;
            for (float x : cent[a])
                n += double(x) * x;
            // The sum's length divided by the cluster's size is the length of the cluster's mean
            // vector.
            std::printf("cluster %d: |mean| %.2f", a, std::sqrt(n) / std::count(labels.begin(), labels.end(), a));
            for (auto [speaker, count] : who[a])
                std::printf(" %s:%d", speaker.c_str(), count);
            std::printf("\n   cos");
            // Cosine similarity between cluster sums; the cluster sizes cancel, so it equals the
            // similarity between the means.
            for (int b = 0; b < k; ++b) {
                double s = 0, na = 0, nb = 0;
                for (std::size_t d = 0; d < cent[a].size(); ++d) {
                    s += double(cent[a][d]) * cent[b][d];
                    na += double(cent[a][d]) * cent[a][d];
                    nb += double(cent[b][d]) * cent[b][d];
                }
                std::printf(" %.2f", s / std::sqrt(na * nb));
            }
            std::printf("\n");
        }
    }

    // Header row: the settings, whether every case met its goal, then three columns per case.
    std::printf("t1 t2 min share iters ok |");
    for (const Case& c : cases)
        std::printf(" %s:spk,der,ok", c.name.c_str());
    std::printf("\n");
    for (double t2 : t2s)
        for (double minSpeaker : mins)
            for (double share : shares)
                for (double it : iters)
                    for (double t1 = t1From; t1 <= t1To + 1e-9; t1 += t1Step) {
                        // Starts from the diarizer's own settings and overrides only the five
                        // values swept.
                        DiarizerConfig config = diarizer.config();
                        config.clusterThreshold = t1;
                        config.centroidThreshold = t2;
                        config.minSpeakerSeconds = minSpeaker;
                        config.minSpeakerShare = share;
                        config.refineIterations = static_cast<int>(it);
                        std::string line;
                        bool all = true;
                        for (const Case& c : cases) {
                            DiarizationStats st;
                            // Clusters the cached analysis again, so no audio is embedded once per
                            // grid setting.
                            const std::vector<Span> spans = Diarizer::assignSpeakers(c.analysis, config, &st);
                            std::vector<Turn> hyp;
                            for (const Span& s : spans)
                                hyp.push_back({s.label, s.start, s.end});
                            if (c.name == show) {
                                for (const Span& s : spans)
                                    std::printf("  %8.2f %8.2f %s\n", s.start, s.end, s.label.c_str());
                                for (const Turn& t : c.reference)
                                    std::printf("  ref %8.2f %8.2f %s\n", t.start, t.end, t.speaker.c_str());
                            }
                            const double der = scoreDiarization(c.reference, hyp).der();
                            // The same hypothesis scored against the reference with both synthetic
                            // voices as one speaker.
                            const double derMerged = scoreDiarization(c.merged, hyp).der();
                            bool ok = true;
                            if (c.goal == Goal::Three)
                                ok = st.speakers == 3 && der <= 0.10;
                            else if (c.goal == Goal::Single)
                                ok = st.speakers == 1;
                            else if (c.goal == Goal::Long)
                                ok = (st.speakers == 4 && derMerged <= 0.10) || (st.speakers == 5 && der <= 0.10);
                            all = all && ok;
                            char buf[96];
                            // The DER shown is the merged one exactly when the check above used
                            // it, for a Long case with 4 speakers.
                            std::snprintf(buf, sizeof buf, " %d,%.1f,%d", st.speakers,
                                          100 * (c.goal == Goal::Long && st.speakers == 4 ? derMerged : der), ok ? 1 : 0);
                            line += buf;
                        }
                        std::printf("%.3f %.2f %.1f %.3f %d %d |%s\n", t1, t2, minSpeaker, share, static_cast<int>(it),
                                    all ? 1 : 0, line.c_str());
                        // Flushed after each row so a long sweep's results can be read while it
                        // runs.
                        std::fflush(stdout);
                    }
    return 0;
}
