#pragma once

#include "ModelImpl.h"
#include "ThreadPool.h"

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kavrin::whisper {

class MelFrontEnd;

// Log-mel spectrogram of the whole recording plus 30 s of silence, normalised with the
// global maximum (so every window of a recording shares one scale).
LogMel computeLogMel(const Model::Impl& model, ThreadPool& pool, std::span<const float> samples);

// The same spectrogram one 30 s window at a time, so a long recording never has all of it in
// memory. The global maximum is found first, in a pass that keeps nothing else; every window
// then equals computeLogMel(...).window(seek) to the bit.
class MelWindows {
public:
    // `samples` must outlive this object. `checkpoint` is called on this thread between the
    // parts of the first pass (none for a recording shorter than about three minutes); an
    // exception from it abandons the pass.
    MelWindows(const Model::Impl& model, ThreadPool& pool, std::span<const float> samples,
               const std::function<void()>& checkpoint = {});
    ~MelWindows();
    MelWindows(const MelWindows&) = delete;
    MelWindows& operator=(const MelWindows&) = delete;

    int nLen() const { return m_nLen; }       // columns, including the 30 s of padding
    int nLenOrg() const { return m_nLenOrg; } // columns that hold audio
    // Columns seek .. seek + 2999 as [nMels][3000] (zeros past the end). The buffer is reused:
    // valid until the next call.
    const std::vector<float>& window(int seek);

private:
    void computeFrames(int f0, int f1, float* out, std::ptrdiff_t stride) const;

    std::unique_ptr<MelFrontEnd> m_frontEnd;
    ThreadPool& m_pool;
    std::span<const float> m_samples;
    int m_nMels;
    int m_nLen;
    int m_nLenOrg;
    float m_floor = 0;
    std::vector<float> m_window;
    int m_seek = -1; // of the window in m_window; negative: all zeros
};

} // namespace kavrin::whisper
