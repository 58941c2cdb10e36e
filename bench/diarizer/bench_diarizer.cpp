// Diarization speed and memory on 20 minutes of speech made by concatenating the fixture
// clips with pauses. Prints the real-time factor of the whole diarizer and, from the same
// run, the time of one pass of the MFCC front end alone as the baseline; the growth of cost
// with length (5 against 20 minutes); the clustering's share; and the peak memory. Its
// target is the goal the threshold sweep sets for this recording: the three real voices
// apart and whole (4 speakers with the two synthetic voices as one, or 5), DER <= 10%.
//
//   cmake --build build --target bench_diarizer && build/bench/diarizer/bench_diarizer [minutes]

#include <kavrin/der/Der.h>
#include <kavrin/diarizer/Diarizer.h>
#include <kavrin/diarizer/Wav.h>

#include "Recordings.h"

#include <BenchTargets.h>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kavrin::diarization;
using Clock = std::chrono::steady_clock;

namespace {

// Processor time of the whole process (all threads): unlike wall time, it does not grow when
// other programs share the machine.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof(argv[1]) : 20.0;
    const double memBefore = peakRssMb();
    const Diarizer diarizer(ModelFiles::inDirectory(KAVRIN_FIXTURES_DIR "/xvector"));
    std::vector<Turn> reference;
    const std::vector<float> samples = bench::benchmarkRecording(minutes * 60, reference);
    const double audioSeconds = samples.size() / 16000.0;
    const double memLoaded = peakRssMb();

    auto t0 = Clock::now();
    double c0 = cpuSeconds();
    const std::vector<float> feats = diarizer.features(samples);
    const double mfccSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double mfccCpu = cpuSeconds() - c0;

    // A quarter of the length first, to show how cost grows with length.
    const std::vector<float> quarter(samples.begin(), samples.begin() + samples.size() / 4);
    DiarizationStats qs;
    t0 = Clock::now();
    diarizer.diarize(quarter, &qs);
    const double quarterSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

    DiarizationStats st;
    t0 = Clock::now();
    c0 = cpuSeconds();
    const std::vector<Span> spans = diarizer.diarize(samples, &st);
    const double fullSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double fullCpu = cpuSeconds() - c0;

    std::vector<Turn> hyp;
    for (const Span& s : spans)
        hyp.push_back({s.label, s.start, s.end});
    const DerResult der = scoreDiarization(reference, hyp);

    std::printf("audio: %.1f s (%.1f min) of concatenated fixture clips with 2 s pauses\n", audioSeconds, audioSeconds / 60);
    std::printf("MFCC front end alone (baseline): %.2f s  (real-time factor %.4f)\n", mfccSeconds, mfccSeconds / audioSeconds);
    std::printf("diarization: %.2f s  real-time factor %.4f  (%.1fx the MFCC pass)\n", fullSeconds,
                fullSeconds / audioSeconds, fullSeconds / mfccSeconds);
    std::printf(
        "processor time (all threads): MFCC %.2f s, diarization %.2f s (real-time factor %.4f, %.1fx the MFCC pass)\n",
        mfccCpu, fullCpu, fullCpu / audioSeconds, fullCpu / mfccCpu);
    std::printf("  front end + speech detection %.2f s, network %.2f s, clustering + refinement %.2f s\n", st.featureSeconds,
                st.networkSeconds, st.clusterSeconds);
    std::printf("growth with length: quarter %.2f s -> full %.2f s (x%.2f for x4 audio; without clustering x%.2f)\n",
                quarterSeconds, fullSeconds, fullSeconds / quarterSeconds,
                (fullSeconds - st.clusterSeconds) / (quarterSeconds - qs.clusterSeconds));
    std::printf("clustering: average linkage (nearest-neighbour chain, O(n^2) time and memory in the number n of\n"
                "  clustered windows, centred), then coherent merging (O(n + k^2) per merge of the k clusters left) and\n"
                "  nearest-centroid rounds (O(n k) each): n = %d at full length (%.3f s), n = %d at a quarter (%.3f s)\n",
                st.clusteredWindows, st.clusterSeconds, qs.clusteredWindows, qs.clusterSeconds);
    std::printf("speakers found: %d (the clips hold 5 voices: two synthetic, three real); separation margin %.2f\n",
                st.speakers, st.separation.margin);
    std::vector<Turn> oneSynthetic = reference;
    for (Turn& t : oneSynthetic)
        if (t.speaker.rfind("two-voices-synth/", 0) == 0)
            t.speaker = "SYNTH";
    const double derMerged = scoreDiarization(oneSynthetic, hyp).der();
    std::printf("DER over the whole recording: %.1f%% (%.1f%% with the two synthetic voices as one)\n", 100 * der.der(),
                100 * derMerged);
    std::printf("peak memory: %.0f MB (%.0f MB before loading; %.0f MB with model and audio loaded)\n", peakRssMb(),
                memBefore, memLoaded);
    (void)feats;
    kavrin::bench::Targets targets;
    char found[64];
    std::snprintf(found, sizeof found, "%d speakers, DER %.1f%%", st.speakers,
                  100 * (st.speakers == 4 ? derMerged : der.der()));
    targets.holds("voices apart and whole", (st.speakers == 4 && derMerged <= 0.10) || (st.speakers == 5 && der.der() <= 0.10),
                  found, "4 speakers with the synthetic pair as one, or 5; DER <= 10%");
    return targets.finish();
}
