/*
 * Writes a SpeechAnalysis to a binary file and reads it back in one fixed order: frame seconds,
 * frame offset, then the speech bytes, regions, region first windows and windows, each vector
 * preceded by its std::size_t count, and each window's embedding after its begin, end and
 * clustered flag. loadAnalysis must read exactly what saveAnalysis writes, in the same order.
 * Values are stored as raw native bytes.
 */
#pragma once
// A diarizer's speech analysis (speech frames and window embeddings) kept in a file, so that
// sweeps over the clustering settings do not run the network again.

#include <kavrin/diarizer/Diarizer.h>

#include <fstream>
#include <string>

namespace kavrin::diarization::bench {

namespace detail {
// Copies the object's bytes directly, so T must be trivially copyable.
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
} // namespace detail

inline void saveAnalysis(const std::string& file, const SpeechAnalysis& a)
{
    using detail::put;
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

// Returns false when the file cannot be opened or any read fails, but `a` may already be partly
// overwritten by then.
inline bool loadAnalysis(const std::string& file, SpeechAnalysis& a)
{
    using detail::get;
    std::ifstream i(file, std::ios::binary);
    if (!i)
        return false;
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
    return static_cast<bool>(i);
}

} // namespace kavrin::diarization::bench
