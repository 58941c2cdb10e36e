#pragma once
// Recording conditions for the diarizer's condition sweep and tests: a steady noise floor of
// a given colour at a given signal-to-noise ratio, a level change, room reverberation. All
// noise is made deterministically from a seed, so a condition is the same on every run and
// every machine.

#include <kavrin/diarizer/Features.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavrin::diarization::bench {

// splitmix64 and Box-Muller: the same numbers everywhere, unlike the standard distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t bits()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return (static_cast<double>(bits() >> 11) + 0.5) / 9007199254740992.0; } // (0, 1)
    double gauss()
    {
        if (m_haveSpare) {
            m_haveSpare = false;
            return m_spare;
        }
        const double r = std::sqrt(-2 * std::log(uniform()));
        const double a = 2 * std::numbers::pi * uniform();
        m_spare = r * std::sin(a);
        m_haveSpare = true;
        return r * std::cos(a);
    }

private:
    std::uint64_t m_state;
    double m_spare = 0;
    bool m_haveSpare = false;
};

inline double meanPower(const std::vector<float>& x)
{
    double s = 0;
    for (float v : x)
        s += double(v) * v;
    return x.empty() ? 0.0 : s / double(x.size());
}

enum class NoiseColour { White, Pink, Brown, Babble };

inline const char* colourName(NoiseColour c)
{
    switch (c) {
    case NoiseColour::White: return "white";
    case NoiseColour::Pink: return "pink";
    case NoiseColour::Brown: return "brown";
    case NoiseColour::Babble: return "babble";
    }
    return "?";
}

// n samples of noise of one colour at unit mean power. White: flat. Pink: -3 dB per octave
// (a sum of first-order low-passes whose corners are an octave apart). Brown: -6 dB per
// octave above 8 Hz (leaky integration). Babble: six talkers of `speech` at once, each from
// its own place, half of them backwards, so no word can be followed.
inline std::vector<float> makeNoise(NoiseColour colour, std::size_t n, std::uint64_t seed,
                                    const std::vector<float>& speech = {})
{
    Random rng(seed);
    std::vector<double> y(n, 0.0);
    if (colour == NoiseColour::White) {
        for (double& v : y)
            v = rng.gauss();
    } else if (colour == NoiseColour::Pink) {
        // Low-passes with corners an octave apart from 8 Hz up, each weighted by one over the
        // square root of its corner: together a 1/f power slope within about a decibel.
        const double rate = 16000;
        std::vector<double> pole, gain, state;
        for (double f = 8; f < rate; f *= 2) {
            pole.push_back(std::exp(-2 * std::numbers::pi * f / rate));
            gain.push_back(1 / std::sqrt(f));
            state.push_back(0);
        }
        for (double& v : y) {
            const double w = rng.gauss();
            double s = 0;
            for (std::size_t k = 0; k < pole.size(); ++k) {
                state[k] = pole[k] * state[k] + (1 - pole[k]) * w;
                s += gain[k] * state[k];
            }
            v = s;
        }
    } else if (colour == NoiseColour::Brown) {
        const double pole = std::exp(-2 * std::numbers::pi * 8 / 16000.0);
        double s = 0;
        for (double& v : y) {
            s = pole * s + rng.gauss();
            v = s;
        }
    } else {
        if (speech.empty())
            throw std::invalid_argument("babble needs speech");
        for (int talker = 0; talker < 6; ++talker) {
            const std::size_t offset = rng.bits() % speech.size();
            const bool backwards = talker % 2 == 1;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t k = (offset + i) % speech.size();
                y[i] += speech[backwards ? speech.size() - 1 - k : k];
            }
        }
    }
    double p = 0;
    for (double v : y)
        p += v * v;
    const double scale = p > 0 ? 1.0 / std::sqrt(p / double(n)) : 0.0;
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(y[i] * scale);
    return out;
}

// x with noise whose power lies snrDb under the power of the whole of x.
inline std::vector<float> withNoise(std::vector<float> x, NoiseColour colour, double snrDb, std::uint64_t seed,
                                    const std::vector<float>& babbleSpeech = {})
{
    const std::vector<float> noise = makeNoise(colour, x.size(), seed, babbleSpeech);
    const double gain = std::sqrt(meanPower(x) / std::pow(10.0, snrDb / 10.0));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += static_cast<float>(gain * noise[i]);
    return x;
}

inline std::vector<float> withGain(std::vector<float> x, double db)
{
    const float g = static_cast<float>(std::pow(10.0, db / 20.0));
    for (float& v : x)
        v *= g;
    return x;
}

// A room's impulse response: Gaussian noise under an exponential envelope that falls by 60 dB
// in rt60 seconds (a diffuse tail, with no separate direct sound), 1.2 * rt60 long.
inline std::vector<float> roomResponse(double rt60, std::uint64_t seed)
{
    Random rng(seed);
    const auto n = static_cast<std::size_t>(1.2 * rt60 * 16000);
    std::vector<float> h(n);
    const double decay = 3 * std::log(10.0) / (rt60 * 16000); // amplitude: 60 dB over rt60
    for (std::size_t i = 0; i < n; ++i)
        h[i] = static_cast<float>(rng.gauss() * std::exp(-decay * double(i)));
    return h;
}

// x as heard in a room with reverberation time rt60, at the power x had. The convolution runs
// through the FFT: a direct one takes minutes on a minute of audio in a sanitizer build.
inline std::vector<float> withReverb(const std::vector<float>& x, double rt60, std::uint64_t seed)
{
    const std::vector<float> h = roomResponse(rt60, seed);
    std::size_t n = 1;
    while (n < x.size() + h.size())
        n <<= 1;
    std::vector<std::complex<double>> a(n), b(n);
    for (std::size_t i = 0; i < x.size(); ++i)
        a[i] = x[i];
    for (std::size_t i = 0; i < h.size(); ++i)
        b[i] = h[i];
    kavrin::diarization::fft(a);
    kavrin::diarization::fft(b);
    // The inverse through the forward transform: conj(fft(conj(x))), scaled below.
    for (std::size_t i = 0; i < n; ++i)
        a[i] = std::conj(a[i] * b[i]);
    kavrin::diarization::fft(a);
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<float>(a[i].real() / double(n));
    const double before = meanPower(x), after = meanPower(y);
    if (after > 0)
        y = withGain(std::move(y), 10 * std::log10(before / after));
    return y;
}

// One recording condition; its name reads like "pink 25 dB", "reverb 0.4 s", "-20 dB level".
struct Condition {
    std::string name;
    enum Kind { Clean, Noise, Level, Reverb, ReverbNoise } kind = Clean;
    NoiseColour colour = NoiseColour::White;
    double snrDb = 0;
    double gainDb = 0;
    double rt60 = 0;

    static Condition clean() { return {"clean", Clean}; }
    static Condition noise(NoiseColour c, double snrDb)
    {
        return {std::string(colourName(c)) + " " + std::to_string(static_cast<int>(snrDb)) + " dB", Noise, c, snrDb};
    }
    static Condition level(double gainDb)
    {
        return {std::to_string(static_cast<int>(gainDb)) + " dB level", Level, NoiseColour::White, 0, gainDb};
    }
    static Condition reverb(double rt60)
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "reverb %.1f s", rt60);
        return {buf, Reverb, NoiseColour::White, 0, 0, rt60};
    }
    static Condition reverbNoise(double rt60, NoiseColour c, double snrDb)
    {
        Condition r = reverb(rt60);
        r.name += std::string(" + ") + colourName(c) + " " + std::to_string(static_cast<int>(snrDb)) + " dB";
        r.kind = ReverbNoise;
        r.colour = c;
        r.snrDb = snrDb;
        return r;
    }
    bool seeded() const { return kind == Noise || kind == Reverb || kind == ReverbNoise; }

    std::vector<float> apply(const std::vector<float>& x, std::uint64_t seed, const std::vector<float>& babble = {}) const
    {
        switch (kind) {
        case Clean: return x;
        case Noise: return withNoise(x, colour, snrDb, seed, babble);
        case Level: return withGain(x, gainDb);
        case Reverb: return withReverb(x, rt60, seed);
        case ReverbNoise: return withNoise(withReverb(x, rt60, seed), colour, snrDb, seed + 1000, babble);
        }
        return x;
    }
};

} // namespace kavrin::diarization::bench
