#pragma once
// Long recordings made of the speech fixtures, with their reference turns, for the
// diarizer's benchmark and threshold sweep.

#include <kavrin/der/Der.h>
#include <kavrin/diarizer/Wav.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace kavrin::diarization::bench {

struct Clip {
    std::vector<float> audio;
    std::vector<Turn> turns; // relative to the clip
};

inline std::string speechDir() { return KAVRIN_FIXTURES_DIR "/speech/"; }

// The four fixture recordings as clips, speakers named across files: jfk.wav and
// librivox-0870.wav are the JFK and READER voices inside three-voices.
inline std::vector<Clip> fixtureClips()
{
    std::vector<Clip> out;
    for (const char* name : {"two-voices-synth", "three-voices"}) {
        Clip c{readWav16kMono(speechDir() + name + ".wav"), {}};
        for (Turn t : readRttm(speechDir() + name + ".rttm")) {
            t.speaker = std::string(name) + "/" + t.speaker;
            c.turns.push_back(t);
        }
        out.push_back(std::move(c));
    }
    for (auto [file, speaker] : {std::pair{"jfk", "three-voices/JFK"}, std::pair{"librivox-0870", "three-voices/READER"}}) {
        Clip c{readWav16kMono(speechDir() + file + ".wav"), {}};
        c.turns.push_back({speaker, 0.0, c.audio.size() / 16000.0});
        out.push_back(std::move(c));
    }
    return out;
}

// The turns of clips cut out as clips of their own.
inline std::vector<Clip> turnClips(const std::vector<Clip>& clips)
{
    std::vector<Clip> out;
    for (const Clip& c : clips)
        for (const Turn& t : c.turns) {
            const auto b = static_cast<std::size_t>(t.start * 16000);
            const auto e = std::min(c.audio.size(), static_cast<std::size_t>(t.end * 16000));
            out.push_back({{c.audio.begin() + b, c.audio.begin() + e}, {{t.speaker, 0.0, (e - b) / 16000.0}}});
        }
    return out;
}

// Clips one after another until `seconds` are filled: clip k is clips[order(k)] without its
// first skip(k) seconds, scaled by gain(k) and followed by pause(k) seconds of faint noise (so
// the pauses are not digital silence). Reference turns are shifted to their place.
template<class Order, class Gain, class Pause, class Skip>
std::vector<float> concatenate(const std::vector<Clip>& clips, double seconds, Order order, Gain gain, Pause pause,
                               Skip skip, std::vector<Turn>& reference)
{
    std::vector<float> out;
    const auto total = static_cast<std::size_t>(seconds * 16000);
    unsigned seed = 1;
    for (std::size_t k = 0; out.size() < total; ++k) {
        const Clip& c = clips[order(k)];
        const auto from = std::min(c.audio.size(), static_cast<std::size_t>(skip(k) * 16000));
        const double offset = out.size() / 16000.0 - from / 16000.0;
        for (const Turn& t : c.turns)
            if (t.end + offset > out.size() / 16000.0)
                reference.push_back({t.speaker, std::max(t.start + offset, out.size() / 16000.0), t.end + offset});
        const float g = static_cast<float>(gain(k));
        for (std::size_t i = from; i < c.audio.size(); ++i)
            out.push_back(g * c.audio[i]);
        const auto n = static_cast<std::size_t>(pause(k) * 16000);
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            out.push_back(((seed >> 9) / 8388608.0f - 0.5f) * 2e-4f);
        }
    }
    out.resize(total);
    while (!reference.empty() && reference.back().start >= seconds)
        reference.pop_back();
    if (!reference.empty() && reference.back().end > seconds)
        reference.back().end = seconds;
    return out;
}

// The benchmark's recording: the four fixture files in turn, 2 s pauses.
inline std::vector<float> benchmarkRecording(double seconds, std::vector<Turn>& reference)
{
    const std::vector<Clip> clips = fixtureClips();
    return concatenate(
        clips, seconds, [&](std::size_t k) { return k % clips.size(); }, [](std::size_t) { return 1.0; },
        [](std::size_t) { return 2.0; }, [](std::size_t) { return 0.0; }, reference);
}

} // namespace kavrin::diarization::bench
