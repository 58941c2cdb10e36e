// The diarizer under recording conditions: the speech fixtures with a steady noise floor of
// several colours and signal-to-noise ratios, a lower level and room reverberation, every
// noise made from a seed here. Prints, per condition, the speakers found and the DER of each
// recording for each seed, beside the clean rows, and whether each meets its goal:
//   three-voices: 3 speakers; DER <= 2% clean, <= 10% from 25 dB SNR up and under a level
//     change or reverberation, <= 15% at 20 dB;
//   jfk, librivox, each three-voices speaker's turns alone: 1 speaker;
//   the benchmark's first 3 minutes (the fixture files in turn): the three real voices apart
//     and whole (4 speakers with the synthetic pair as one, or 5), DER <= 10% (15% at 20 dB);
//   two-voices-synth and SNRs under 20 dB: reported only.
//
//   build/bench/diarizer/sweep_conditions [--cache DIR] [--seeds 1,2,3] [--set KEY=V]...
//       [--grid KEY=A,B,..]... [--recordings A,B,..] [--conditions A;B;..] [--summary] [--key FRONTEND]
// KEY is a DiarizerConfig field. --grid settings are tried in every combination; with
// --summary each setting prints one line (rows failing, worst DER) instead of the table.
// With --cache the analysis of each recording, condition and front-end setting is kept in DIR;
// --key reads analyses of another front end (the key in their file names) from it alone.

#include <kavrin/der/Der.h>
#include <kavrin/diarizer/Diarizer.h>

#include "AnalysisCache.h"
#include "Conditions.h"
#include "Recordings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace kavrin::diarization;
using bench::Condition;
using bench::NoiseColour;

namespace {

enum class Goal { Three, Single, Long, Report };

struct Recording {
    std::string name;
    Goal goal;
    std::vector<float> audio;
    std::vector<Turn> reference;
    std::vector<Turn> merged; // the synthetic voices as one speaker
};

struct Field {
    const char* name;
    bool frontEnd; // changes the analysis, not only the clustering
    std::function<double&(DiarizerConfig&)> ref;
};

std::vector<Field> fields()
{
#define KAVRIN_FIELD(name, frontEnd)                                                                                        \
    Field                                                                                                                   \
    {                                                                                                                       \
#name, frontEnd, [](DiarizerConfig & c) -> double& { return c.name; }                                               \
    }
    return {
        KAVRIN_FIELD(clusterThreshold, false),
        KAVRIN_FIELD(mergeRatio, false),
        KAVRIN_FIELD(minSpeakerSeconds, false),
        KAVRIN_FIELD(minSpeakerShare, false),
        KAVRIN_FIELD(windowSeconds, true),
        KAVRIN_FIELD(clusterHopSeconds, true),
        KAVRIN_FIELD(refineHopSeconds, true),
        KAVRIN_FIELD(minGapSeconds, false),
        KAVRIN_FIELD(speechLikelihoodThreshold, true),
        KAVRIN_FIELD(speechRangeDb, true),
        KAVRIN_FIELD(minDynamicRangeDb, true),
        KAVRIN_FIELD(noiseOverSubtraction, true),
        KAVRIN_FIELD(noiseSpectralFloor, true),

    };
#undef KAVRIN_FIELD
}

void setField(DiarizerConfig& c, const std::string& key, double value)
{
    if (key == "refineIterations") {
        c.refineIterations = static_cast<int>(value);
        return;
    }
    if (key == "cmnWindowFrames") {
        c.cmnWindowFrames = static_cast<int>(value);
        return;
    }
    for (const Field& f : fields())
        if (key == f.name) {
            f.ref(c) = value;
            return;
        }
    std::fprintf(stderr, "unknown setting %s\n", key.c_str());
    std::exit(2);
}

// The settings that decide the analysis, as text for the cache's file names.
std::string frontEndKey(DiarizerConfig c)
{
    std::string key = "v2";
    char buf[64];
    for (const Field& f : fields())
        if (f.frontEnd) {
            std::snprintf(buf, sizeof buf, "_%g", f.ref(c));
            key += buf;
        }
    std::snprintf(buf, sizeof buf, "_%d", c.cmnWindowFrames);
    return key + buf;
}

std::vector<std::string> split(const std::string& s, char by)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string x; std::getline(in, x, by);)
        out.push_back(x);
    return out;
}

std::string fileSafe(std::string s)
{
    for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-')
            ch = '_';
    return s;
}

// DER limit of a goal row under a condition; below 0 the row is reported only.
double derLimit(Goal goal, const Condition& c)
{
    const bool noisy = c.kind == Condition::Noise || c.kind == Condition::ReverbNoise;
    if (noisy && c.snrDb < 20)
        return -1;
    if (goal == Goal::Three)
        return c.kind == Condition::Clean ? 0.02 : noisy && c.snrDb < 25 ? 0.15 : 0.10;
    if (goal == Goal::Long)
        return noisy && c.snrDb < 25 ? 0.15 : 0.10;
    return 1.0;
}

struct Cell {
    int speakers = 0;
    double der = 0;
    bool ok = true;
    bool counted = true; // a goal row, not a reported one
};

} // namespace

int main(int argc, char** argv)
{
    std::string cache;
    std::string forcedKey; // analyses of an earlier front end, from the cache only
    std::vector<std::uint64_t> seeds = {1, 2, 3};
    std::vector<std::pair<std::string, std::vector<double>>> grid;
    std::vector<std::string> onlyRecordings, onlyConditions;
    bool summary = false;
    DiarizerConfig base;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const std::string v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--summary") {
            summary = true;
            continue;
        }
        ++i;
        if (a == "--cache")
            cache = v;
        else if (a == "--key")
            forcedKey = v;
        else if (a == "--seeds") {
            seeds.clear();
            for (const std::string& s : split(v, ','))
                seeds.push_back(std::strtoull(s.c_str(), nullptr, 10));
        } else if (a == "--set" || a == "--grid") {
            const auto eq = v.find('=');
            std::vector<double> values;
            for (const std::string& s : split(v.substr(eq + 1), ','))
                values.push_back(std::atof(s.c_str()));
            if (a == "--set")
                setField(base, v.substr(0, eq), values.at(0));
            else
                grid.emplace_back(v.substr(0, eq), values);
        } else if (a == "--recordings")
            onlyRecordings = split(v, ',');
        else if (a == "--conditions")
            onlyConditions = split(v, ';');
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }

    // Recordings.
    const std::vector<bench::Clip> files = bench::fixtureClips();
    std::vector<Recording> recordings;
    auto add = [&](std::string name, Goal goal, std::vector<float> audio, std::vector<Turn> ref) {
        if (!onlyRecordings.empty() && std::find(onlyRecordings.begin(), onlyRecordings.end(), name) == onlyRecordings.end())
            return;
        Recording r{std::move(name), goal, std::move(audio), std::move(ref), {}};
        for (Turn t : r.reference) {
            if (t.speaker.rfind("two-voices-synth/", 0) == 0)
                t.speaker = "SYNTH";
            r.merged.push_back(t);
        }
        recordings.push_back(std::move(r));
    };
    add("three-voices", Goal::Three, files[1].audio, files[1].turns);
    add("jfk", Goal::Single, files[2].audio, files[2].turns);
    add("librivox", Goal::Single, files[3].audio, files[3].turns);
    for (const char* speaker : {"JFK", "READER", "CARDS"}) {
        std::vector<Turn> ref;
        std::vector<float> audio = bench::speakerAlone(files[1], std::string("three-voices/") + speaker, ref);
        add(std::string("alone-") + speaker, Goal::Single, std::move(audio), ref);
    }
    {
        std::vector<Turn> ref;
        std::vector<float> audio = bench::benchmarkRecording(180, ref);
        add("fixtures3", Goal::Long, std::move(audio), ref);
    }
    add("synth", Goal::Report, files[0].audio, files[0].turns);
    // Babble is made of the synthetic voices, which none of the scored recordings holds.
    const std::vector<float>& babble = files[0].audio;

    // Conditions.
    std::vector<Condition> conditions = {Condition::clean()};
    for (double snr : {40, 30, 25, 20, 15})
        conditions.push_back(Condition::noise(NoiseColour::White, snr));
    for (double snr : {30, 25, 20, 15})
        conditions.push_back(Condition::noise(NoiseColour::Pink, snr));
    for (NoiseColour c : {NoiseColour::Brown, NoiseColour::Babble})
        for (double snr : {25, 20, 15})
            conditions.push_back(Condition::noise(c, snr));
    conditions.push_back(Condition::level(-20));
    conditions.push_back(Condition::level(-30));
    conditions.push_back(Condition::reverb(0.4));
    conditions.push_back(Condition::reverb(0.7));
    conditions.push_back(Condition::reverbNoise(0.4, NoiseColour::Pink, 25));
    if (!onlyConditions.empty())
        std::erase_if(conditions, [&](const Condition& c) {
            return std::find(onlyConditions.begin(), onlyConditions.end(), c.name) == onlyConditions.end();
        });

    std::map<std::string, std::unique_ptr<Diarizer>> diarizers; // by front-end setting
    std::map<std::string, SpeechAnalysis> analyses;             // in memory, by cache key
    auto analysisOf = [&](const Recording& r, const Condition& c, std::uint64_t seed,
                          const DiarizerConfig& config) -> const SpeechAnalysis& {
        const std::string key = fileSafe(r.name + "." + c.name + "." + std::to_string(c.seeded() ? seed : 0) + "."
                                         + (forcedKey.empty() ? frontEndKey(config) : forcedKey));
        auto it = analyses.find(key);
        if (it != analyses.end())
            return it->second;
        SpeechAnalysis a;
        const std::string file = cache.empty() ? "" : cache + "/" + key + ".analysis";
        if (file.empty() || !bench::loadAnalysis(file, a)) {
            if (!forcedKey.empty()) {
                std::fprintf(stderr, "not in the cache: %s\n", file.c_str());
                std::exit(1);
            }
            std::unique_ptr<Diarizer>& diarizer = diarizers[frontEndKey(config)];
            if (!diarizer)
                diarizer = std::make_unique<Diarizer>(ModelFiles::inDirectory(KAVRIN_FIXTURES_DIR "/xvector"), config);
            a = diarizer->analyse(c.apply(r.audio, seed, babble));
            if (!file.empty())
                bench::saveAnalysis(file, a);
        }
        return analyses.emplace(key, std::move(a)).first->second;
    };

    // Every combination of the grid's values.
    std::vector<DiarizerConfig> settings = {base};
    std::vector<std::string> settingNames = {""};
    for (const auto& [key, values] : grid) {
        std::vector<DiarizerConfig> next;
        std::vector<std::string> nextNames;
        for (std::size_t s = 0; s < settings.size(); ++s)
            for (double v : values) {
                DiarizerConfig c = settings[s];
                setField(c, key, v);
                next.push_back(c);
                char buf[96];
                std::snprintf(buf, sizeof buf, "%s%s=%g", settingNames[s].empty() ? "" : " ", key.c_str(), v);
                nextNames.push_back(settingNames[s] + buf);
            }
        settings = std::move(next);
        settingNames = std::move(nextNames);
    }

    for (std::size_t s = 0; s < settings.size(); ++s) {
        const DiarizerConfig& config = settings[s];
        int failing = 0, rows = 0;
        double worstThreeDer = 0;
        std::string failures;
        if (!summary) {
            std::printf("\n== %s\n%-28s", settingNames[s].empty() ? "defaults" : settingNames[s].c_str(), "condition");
            for (const Recording& r : recordings)
                std::printf(" | %-*s", static_cast<int>(11 * seeds.size()), r.name.c_str());
            std::printf("\n");
        }
        for (const Condition& c : conditions) {
            if (!summary)
                std::printf("%-28s", c.name.c_str());
            for (const Recording& r : recordings) {
                std::string cells;
                for (std::size_t k = 0; k < (c.seeded() ? seeds.size() : 1); ++k) {
                    const SpeechAnalysis& a = analysisOf(r, c, seeds[k], config);
                    DiarizationStats st;
                    std::vector<Turn> hyp;
                    for (const Span& span : Diarizer::assignSpeakers(a, config, &st))
                        hyp.push_back({span.label, span.start, span.end});
                    const double limit = derLimit(r.goal, c);
                    Cell cell;
                    cell.speakers = st.speakers;
                    cell.counted = r.goal != Goal::Report && limit >= 0;
                    if (r.goal == Goal::Long) {
                        const double merged = scoreDiarization(r.merged, hyp).der();
                        const double apart = scoreDiarization(r.reference, hyp).der();
                        cell.der = st.speakers == 4 ? merged : apart;
                        cell.ok = (st.speakers == 4 || st.speakers == 5) && cell.der <= limit;
                    } else {
                        cell.der = scoreDiarization(r.reference, hyp).der();
                        if (r.goal == Goal::Three)
                            cell.ok = st.speakers == 3 && cell.der <= limit;
                        else if (r.goal == Goal::Single)
                            cell.ok = st.speakers == 1;
                    }
                    if (cell.counted) {
                        ++rows;
                        if (!cell.ok) {
                            ++failing;
                            failures += " " + r.name + "/" + c.name + "/" + std::to_string(seeds[k]);
                        }
                        if (r.goal == Goal::Three)
                            worstThreeDer = std::max(worstThreeDer, cell.der);
                    }
                    char buf[48];
                    std::snprintf(buf, sizeof buf, "%s%d,%4.1f%s", cells.empty() ? "" : " ", cell.speakers, 100 * cell.der,
                                  !cell.counted ? " "
                                  : cell.ok     ? " "
                                                : "!");
                    cells += buf;
                }
                if (!summary)
                    std::printf(" | %-*s", static_cast<int>(11 * seeds.size()), cells.c_str());
            }
            if (!summary)
                std::printf("\n");
        }
        if (summary)
            std::printf("%s: %d of %d rows fail, worst three-voices DER %.1f%%%s\n",
                        settingNames[s].empty() ? "defaults" : settingNames[s].c_str(), failing, rows, 100 * worstThreeDer,
                        failing > 0 && failing <= 8 ? failures.c_str() : "");
        else
            std::printf("%d of %d goal rows fail%s\n", failing, rows, failures.c_str());
        std::fflush(stdout);
    }
    return 0;
}
