// The diarizer's own peak memory on a long recording (three hours of the fixture clips in
// turn by default), against the size of the 16 kHz sample array the engine hands it: the
// resident peak during diarize() above what was resident before (model and samples).
//
//   cmake --build build --target bench_diarizer_memory && build/bench/diarizer/bench_diarizer_memory [minutes]

#include <kavrin/der/Der.h>
#include <kavrin/diarizer/Diarizer.h>

#include "Recordings.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace kavrin::diarization;

namespace {

// A field of /proc/self/status in bytes (VmRSS: resident now; VmHWM: peak since the last reset).
double statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atof(line.c_str() + prefix.size()) * 1024.0;
    return 0;
}

bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

} // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof(argv[1]) : 180.0;
    // A fixed threshold: large blocks are mapped and unmapped, never kept resident for reuse
    // after the recording is built (which would hide part of the diarizer's peak).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    const Diarizer diarizer(ModelFiles::inDirectory(KAVRIN_FIXTURES_DIR "/xvector"));
    std::vector<Turn> reference;
    std::vector<float> samples = bench::benchmarkRecording(minutes * 60, reference);
    samples.shrink_to_fit();
    const double sampleBytes = static_cast<double>(samples.size() * sizeof(float));

    malloc_trim(0);
    const double before = statusBytes("VmRSS");
    if (!resetPeak()) {
        std::fprintf(stderr, "cannot reset the peak resident size (/proc/self/clear_refs)\n");
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    DiarizationStats st;
    const std::vector<Span> spans = diarizer.diarize(samples, &st);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double peak = statusBytes("VmHWM") - before;

    std::printf("audio: %.1f min; 16 kHz samples %.0f MB; resident before diarizing %.0f MB\n",
                samples.size() / 16000.0 / 60, sampleBytes / 1e6, before / 1e6);
    std::printf("diarizer's own peak: %.0f MB = %.2fx the 16 kHz sample array (%d speakers, %zu spans, %.1f s)\n",
                peak / 1e6, peak / sampleBytes, st.speakers, spans.size(), seconds);
    return 0;
}
