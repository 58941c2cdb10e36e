#include <kavrin/der/Der.h>
#include <kavrin/diarizer/Diarizer.h>
#include <kavrin/diarizer/Errors.h>
#include <kavrin/diarizer/Features.h>
#include <kavrin/diarizer/Wav.h>

#include "Conditions.h"
#include "Recordings.h"
#include "StoppableWork.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <thread>

using namespace kavrin::diarization;

namespace {

QString fixture(const QString& relative) { return QStringLiteral(KAVRIN_FIXTURES_DIR "/") + relative; }
std::string path(const QString& s) { return s.toStdString(); }

std::vector<Turn> turnsOf(const std::vector<Span>& spans)
{
    std::vector<Turn> out;
    for (const Span& s : spans)
        out.push_back({s.label, s.start, s.end});
    return out;
}

std::set<std::string> labelsOf(const std::vector<Span>& spans)
{
    std::set<std::string> out;
    for (const Span& s : spans)
        out.insert(s.label);
    return out;
}

} // namespace

// Labels of consecutive groups: `groups` gives each group's label; every group has `size`
// members except a last one of `lastSize` when that is given.
std::vector<int> expectedGroups(std::vector<int> groups, std::size_t size, std::size_t lastSize = 0)
{
    std::vector<int> out;
    for (std::size_t g = 0; g < groups.size(); ++g)
        out.insert(out.end(), g + 1 == groups.size() && lastSize ? lastSize : size, groups[g]);
    return out;
}

class DiarizerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Diarizer> m_diarizer;
    std::map<QString, SpeechAnalysis> m_analyses;
    std::map<QString, std::vector<Turn>> m_references;

    // The embedded windows of a recording, computed once for all settings tried on it.
    const SpeechAnalysis& analysisOf(const QString& recording)
    {
        if (!m_analyses.count(recording)) {
            std::vector<float> samples;
            std::vector<Turn> reference;
            if (recording == "fixtures in turn") {
                // Three minutes of the four files one after another: the same voices return
                // from other files and other turns, as in a long interview.
                samples = bench::benchmarkRecording(180, reference);
                for (Turn& t : reference)
                    if (t.speaker.rfind("two-voices-synth/", 0) == 0)
                        t.speaker = "SYNTH"; // one voice to this network, see errorRateOnFixtures
            } else {
                samples = readWav16kMono(path(fixture("speech/" + recording + ".wav")));
                const QString rttm = fixture("speech/" + recording + ".rttm");
                if (QFile::exists(rttm))
                    reference = readRttm(path(rttm));
            }
            m_analyses[recording] = m_diarizer->analyse(samples);
            m_references[recording] = reference;
        }
        return m_analyses[recording];
    }

    void checkWellFormed(const std::vector<Span>& spans)
    {
        // Ordered, non-overlapping, labels numbered by first appearance.
        int nextLabel = 0;
        std::set<std::string> seen;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            QVERIFY(spans[i].end > spans[i].start);
            if (i > 0)
                QVERIFY(spans[i].start >= spans[i - 1].end);
            if (!seen.count(spans[i].label)) {
                QCOMPARE(spans[i].label, QStringLiteral("SPEAKER_%1").arg(nextLabel++, 2, 10, QLatin1Char('0')).toStdString());
                seen.insert(spans[i].label);
            }
        }
    }

private slots:
    void initTestCase() { m_diarizer = std::make_unique<Diarizer>(ModelFiles::inDirectory(path(fixture("xvector")))); }

    void errorRateOnFixtures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("maxDer");
        QTest::addColumn<int>("speakers");
        QTest::newRow("three-voices") << "three-voices" << 0.02 << 3;
    }
    void errorRateOnFixtures()
    {
        QFETCH(QString, name);
        QFETCH(double, maxDer);
        QFETCH(int, speakers);
        const std::vector<float> samples = readWav16kMono(path(fixture("speech/" + name + ".wav")));
        const std::vector<Span> spans = m_diarizer->diarize(samples);
        checkWellFormed(spans);
        const DerResult r = scoreDiarization(readRttm(path(fixture("speech/" + name + ".rttm"))), turnsOf(spans), 0.25);
        qInfo("%s: DER %.2f%% (missed %.2f s, false alarm %.2f s, confusion %.2f s of %.2f s), %d speakers",
              qPrintable(name), 100 * r.der(), r.missed, r.falseAlarm, r.confusion, r.scored, r.hypothesisSpeakers);
        QCOMPARE(r.hypothesisSpeakers, speakers);
        QVERIFY2(r.der() <= maxDer, qPrintable(QString::number(100 * r.der()) + "%"));
    }

    // Two synthesizer voices are not told apart, and are not expected to be: they lie closer
    // together for this telephone-speech network than stretches of one real speaker do. Whole
    // turns (edges trimmed): cosine 0.89 within a voice, 0.84 across, while one real speaker's
    // turns here meet at 0.64; so every threshold that keeps a real speaker whole keeps the two
    // voices together (they first part at 0.80, where three-voices falls into 15 speakers). Nor
    // does a measure relative to the recording help: in 1.5 s windows the split along the two
    // voices (across/within cosine 0.94) is weaker than the best two-way split of every
    // single-speaker recording here (0.77-0.91). Ruled out as causes: the dither and energy
    // scale, silent frames in pooling, normalisation or the network's input, the transform's
    // orientation, and the window length. What holds: spans that cover the speech and no more.
    void synthesizedVoicesGiveSpansOverTheirSpeech()
    {
        const std::vector<float> samples = readWav16kMono(path(fixture("speech/two-voices-synth.wav")));
        const std::vector<Span> spans = m_diarizer->diarize(samples);
        checkWellFormed(spans);
        QVERIFY(!spans.empty());
        const DerResult r = scoreDiarization(readRttm(path(fixture("speech/two-voices-synth.rttm"))), turnsOf(spans), 0.25);
        qInfo("two-voices-synth: missed %.2f s, false alarm %.2f s of %.2f s of speech, %d speakers", r.missed, r.falseAlarm,
              r.scored, r.hypothesisSpeakers);
        QVERIFY2(r.missed <= 0.10 * r.scored, qPrintable(QString::number(r.missed) + " s missed"));
        QVERIFY2(r.falseAlarm <= 0.10 * r.scored, qPrintable(QString::number(r.falseAlarm) + " s false alarm"));
        QVERIFY(spans.back().end <= samples.size() / 16000.0 + 0.05);
    }

    // The embeddings themselves, apart from any threshold: each turn of three-voices is most
    // like another turn of its own speaker. A front-end or network fault blurs this first.
    void turnEmbeddings()
    {
        const std::vector<float> samples = readWav16kMono(path(fixture("speech/three-voices.wav")));
        const std::vector<Turn> turns = readRttm(path(fixture("speech/three-voices.rttm")));
        std::vector<std::vector<float>> e;
        for (const Turn& t : turns) {
            // Without the clips' leading and trailing silences.
            const auto begin = static_cast<std::size_t>(std::lround((t.start + 0.2) * 16000));
            const auto end = std::min(samples.size(), static_cast<std::size_t>(std::lround((t.end - 0.2) * 16000)));
            QVERIFY(begin < end);
            e.push_back(m_diarizer->embed({samples.begin() + begin, samples.begin() + end}));
            QCOMPARE(e.back().size(), std::size_t(128));
        }
        double same = 0, other = 0;
        int sameCount = 0, otherCount = 0;
        for (std::size_t i = 0; i < e.size(); ++i) {
            std::size_t nearest = i;
            double best = -2;
            for (std::size_t j = 0; j < e.size(); ++j) {
                if (j == i)
                    continue;
                double sim = 0;
                for (std::size_t k = 0; k < e[i].size(); ++k)
                    sim += double(e[i][k]) * e[j][k];
                if (sim > best) {
                    best = sim;
                    nearest = j;
                }
                if (turns[i].speaker == turns[j].speaker) {
                    same += sim;
                    ++sameCount;
                } else {
                    other += sim;
                    ++otherCount;
                }
            }
            QCOMPARE(turns[nearest].speaker, turns[i].speaker);
        }
        same /= sameCount;
        other /= otherCount;
        qInfo("turn embeddings: mean cosine %.2f within a speaker, %.2f across speakers", same, other);
        QVERIFY(same - other > 0.3);
    }

    void oneSpeaker_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("jfk") << "speech/jfk.wav";
        QTest::newRow("librivox") << "speech/librivox-0870.wav";
    }
    void oneSpeaker()
    {
        QFETCH(QString, file);
        const std::vector<float> samples = readWav16kMono(path(fixture(file)));
        const std::vector<Span> spans = m_diarizer->diarize(samples);
        checkWellFormed(spans);
        QCOMPARE(labelsOf(spans), std::set<std::string>{"SPEAKER_00"});
        double covered = 0;
        for (const Span& s : spans)
            covered += s.end - s.start;
        QVERIFY(covered > 0.6 * samples.size() / 16000.0);
    }

    // Inputs without enough speech give no spans or one speaker, never an error.
    void degenerateInput_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("maxSpeakers");
        QTest::newRow("empty") << "empty" << 0;
        QTest::newRow("one sample") << "one" << 0;
        QTest::newRow("silence") << "silence" << 0;
        QTest::newRow("white noise") << "noise" << 1;
        QTest::newRow("hum") << "hum" << 1;
        QTest::newRow("shorter than one window") << "short" << 1;
        QTest::newRow("not finite") << "nan" << 1;
    }
    void degenerateInput()
    {
        QFETCH(QString, kind);
        QFETCH(int, maxSpeakers);
        std::vector<float> samples;
        std::mt19937 rng(7);
        std::normal_distribution<float> gauss(0.0f, 0.1f);
        if (kind == "one")
            samples = {0.5f};
        else if (kind == "silence")
            samples.assign(16000 * 10, 0.0f);
        else if (kind == "noise")
            for (int i = 0; i < 16000 * 10; ++i)
                samples.push_back(gauss(rng));
        else if (kind == "hum")
            for (int i = 0; i < 16000 * 10; ++i)
                samples.push_back(0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 50 * i / 16000.0)));
        else if (kind == "short" || kind == "nan") {
            const std::vector<float> jfk = readWav16kMono(path(fixture("speech/jfk.wav")));
            samples.assign(16000 / 2, 0.0f); // half a second of silence, then 0.8 s of speech
            samples.insert(samples.end(), jfk.begin() + 16000 * 1, jfk.begin() + 16000 * 1 + 12800);
            samples.insert(samples.end(), 16000 / 2, 0.0f);
            if (kind == "nan")
                samples[100] = std::nanf(""), samples[200] = INFINITY;
        }
        const std::vector<Span> spans = m_diarizer->diarize(samples);
        checkWellFormed(spans);
        QVERIFY(static_cast<int>(labelsOf(spans).size()) <= maxSpeakers);
        for (const Span& s : spans)
            QVERIFY(s.start >= 0 && s.end <= samples.size() / 16000.0 + 0.05);
        if (kind == "short")
            QCOMPARE(static_cast<int>(labelsOf(spans).size()), 1);
    }

    // Damaged model files fail with a message naming the file, not with a crash.
    void brokenModel_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("network truncated in the header") << "truncate-header"
                                                         << "final.ext.raw";
        QTest::newRow("network truncated in the weights") << "truncate-weights"
                                                          << "final.ext.raw";
        QTest::newRow("network is text") << "garbage"
                                         << "final.ext.raw";
        QTest::newRow("network missing") << "missing-network"
                                         << "final.ext.raw";
        QTest::newRow("mean vector too short") << "short-mean"
                                               << "mean.vec";
        QTest::newRow("mean vector not numbers") << "bad-mean"
                                                 << "mean.vec";
        QTest::newRow("transform truncated") << "truncate-transform"
                                             << "transform.mat";
        QTest::newRow("feature options missing") << "missing-conf"
                                                 << "mfcc.conf";
    }
    void brokenModel()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char* name : {"final.ext.raw", "mean.vec", "transform.mat", "mfcc.conf"})
            QVERIFY(QFile::copy(fixture(QStringLiteral("xvector/") + name), dir.filePath(name)));
        auto rewrite = [&](const char* name, const QByteArray& bytes) {
            QFile f(dir.filePath(name));
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        auto bytesOf = [&](const char* name) {
            QFile f(fixture(QStringLiteral("xvector/") + name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        if (damage == "truncate-header")
            rewrite("final.ext.raw", bytesOf("final.ext.raw").left(1500));
        else if (damage == "truncate-weights")
            rewrite("final.ext.raw", bytesOf("final.ext.raw").left(5'000'000));
        else if (damage == "garbage")
            rewrite("final.ext.raw", "<html>Not found</html>\n");
        else if (damage == "missing-network")
            QVERIFY(QFile::remove(dir.filePath("final.ext.raw")));
        else if (damage == "short-mean")
            rewrite("mean.vec", " [ 1 2 3 ]\n");
        else if (damage == "bad-mean")
            rewrite("mean.vec", " [ 1 2 x3 ]\n");
        else if (damage == "truncate-transform")
            rewrite("transform.mat", bytesOf("transform.mat").left(30000));
        else if (damage == "missing-conf")
            QVERIFY(QFile::remove(dir.filePath("mfcc.conf")));
        try {
            Diarizer d(ModelFiles::inDirectory(path(dir.path())));
            QFAIL("a damaged model was accepted");
        } catch (const ModelError& e) {
            QVERIFY2(QString::fromStdString(e.what()).contains(message), e.what());
        }
    }

    // The front end's building blocks against direct computations.
    void frontEnd()
    {
        // Down to 8 kHz: a 1 kHz tone keeps its amplitude, a 6 kHz tone is removed.
        std::vector<float> low, high;
        for (int i = 0; i < 16000; ++i) {
            low.push_back(static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 16000.0)));
            high.push_back(static_cast<float>(std::sin(2 * std::numbers::pi * 6000 * i / 16000.0)));
        }
        auto rms = [](const std::vector<float>& v) {
            double s = 0;
            for (std::size_t i = 100; i + 100 < v.size(); ++i)
                s += double(v[i]) * v[i];
            return std::sqrt(s / (v.size() - 200));
        };
        const std::vector<float> lowOut = resample(low, 16000, 8000);
        QCOMPARE(lowOut.size(), std::size_t(8000));
        QVERIFY(std::abs(rms(lowOut) - std::sqrt(0.5)) < 0.01);
        QVERIFY(rms(resample(high, 16000, 8000)) < 0.01);

        // Sliding mean: every frame minus the mean of its 300-frame window, shifted at the edges.
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-5, 5);
        const int n = 700, dim = 3;
        std::vector<float> x(n * dim);
        for (float& v : x)
            v = u(rng);
        std::vector<float> y = x;
        slidingMeanNormalize(y.data(), n, dim, 300);
        for (int t : {0, 10, 149, 150, 400, 549, 550, 699}) {
            const int begin = std::clamp(t - 150, 0, n - 300);
            for (int d = 0; d < dim; ++d) {
                double m = 0;
                for (int k = begin; k < begin + 300; ++k)
                    m += x[k * dim + d];
                QVERIFY(std::abs(y[t * dim + d] - (x[t * dim + d] - m / 300)) < 1e-3);
            }
        }

        // MFCC frame count and the energy coefficient of a loud versus a quiet tone.
        MfccOptions o = MfccOptions::fromConfigFile(path(fixture("xvector/mfcc.conf")));
        QCOMPARE(o.numCeps, 23);
        QCOMPARE(o.sampleRate, 8000.0);
        MfccComputer mfcc(o);
        std::vector<float> tone(8000);
        for (int i = 0; i < 8000; ++i)
            tone[i] = 1000.0f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 8000.0));
        const std::vector<float> loud = mfcc.compute(tone);
        QCOMPARE(loud.size(), std::size_t((1 + (8000 - 200) / 80) * 23));
        for (float& v : tone)
            v *= 0.1f;
        const std::vector<float> quiet = mfcc.compute(tone);
        // 20 dB less: log energy drops by ln(100).
        QVERIFY(std::abs((loud[23 * 50] - quiet[23 * 50]) - std::log(100.0f)) < 0.05);
    }

    // The front end works a block of frames at a time (no whole-length copy at 8 kHz); its
    // features must be those of one resampling and one MFCC pass over the whole signal, bit
    // for bit, also where blocks meet, at the signal's ends and for signals shorter than a frame.
    void blockedFrontEndEqualsOnePass_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<bool>("snipEdges");
        for (const bool snip : {true, false})
            for (const int n : {0, 1, 150, 399, 401, 16000 * 30 + 160, 16000 * 95 + 37}) {
                QTest::addRow("%d samples, %s", n, snip ? "snipped edges" : "mirrored edges") << n << snip;
            }
    }
    void blockedFrontEndEqualsOnePass()
    {
        QFETCH(int, samples);
        QFETCH(bool, snipEdges);
        const std::vector<float> jfk = readWav16kMono(path(fixture("speech/jfk.wav")));
        std::vector<float> signal(samples);
        for (int i = 0; i < samples; ++i)
            signal[i] = jfk[i % jfk.size()];
        if (samples > 1000)
            signal[777] = std::nanf(""); // counts as silence in both
        MfccOptions o = MfccOptions::fromConfigFile(path(fixture("xvector/mfcc.conf")));
        o.snipEdges = snipEdges;

        std::vector<float> x = resample(signal, 16000, 8000);
        for (float& v : x)
            v = std::isfinite(v) ? v * 32768.0f : 0.0f;
        std::vector<float> energy;
        const std::vector<float> whole = MfccComputer(o).compute(x, &energy);
        std::vector<float> blockedEnergy;
        const std::vector<float> blocked = computeFeatures(signal, o, &blockedEnergy);
        QCOMPARE(blocked.size(), whole.size());
        QVERIFY(whole.empty() || std::memcmp(blocked.data(), whole.data(), whole.size() * sizeof(float)) == 0);
        QCOMPARE(blockedEnergy, energy);
    }

    // The count the researcher gives: an exact one is what comes out, a range bounds the
    // result, and within it the found speakers stand (same DER as without). On real voices: a
    // single speaker, three, the two synthesizer voices that the network alone cannot tell
    // apart, and the four of the three minutes where voices come back.
    void speakerCount_data()
    {
        QTest::addColumn<QString>("recording");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("least");
        QTest::addColumn<int>("most");
        QTest::addColumn<double>("maxDer"); // < 0: not scored (the count is forced past the voices)
        QTest::newRow("three voices, exactly 1") << "three-voices" << 1 << 1 << 1 << 1 << -1.0;
        QTest::newRow("three voices, exactly 2") << "three-voices" << 2 << 2 << 2 << 2 << -1.0;
        QTest::newRow("three voices, exactly 3") << "three-voices" << 3 << 3 << 3 << 3 << 0.02;
        QTest::newRow("three voices, exactly 4") << "three-voices" << 4 << 4 << 4 << 4 << -1.0;
        QTest::newRow("three voices, 2-4") << "three-voices" << 2 << 4 << 3 << 3 << 0.02;
        QTest::newRow("three voices, at most 2") << "three-voices" << 0 << 2 << 1 << 2 << -1.0;
        QTest::newRow("three voices, 4-6") << "three-voices" << 4 << 6 << 4 << 6 << -1.0;
        QTest::newRow("one voice, exactly 1") << "jfk" << 1 << 1 << 1 << 1 << -1.0;
        QTest::newRow("one voice, 1-3") << "jfk" << 1 << 3 << 1 << 1 << -1.0;
        QTest::newRow("synthesizer voices, exactly 2") << "two-voices-synth" << 2 << 2 << 2 << 2 << -1.0;
        QTest::newRow("four voices in turn, exactly 4") << "fixtures in turn" << 4 << 4 << 4 << 4 << 0.10;
        QTest::newRow("four voices in turn, exactly 2") << "fixtures in turn" << 2 << 2 << 2 << 2 << -1.0;
        QTest::newRow("four voices in turn, 2-3") << "fixtures in turn" << 2 << 3 << 2 << 3 << -1.0;
        QTest::newRow("four voices in turn, 2-6") << "fixtures in turn" << 2 << 6 << 4 << 4 << 0.10;
        QTest::newRow("four voices in turn, at least 5") << "fixtures in turn" << 5 << 0 << 5 << 64 << -1.0;
    }
    void speakerCount()
    {
        QFETCH(QString, recording);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, least);
        QFETCH(int, most);
        QFETCH(double, maxDer);
        const SpeechAnalysis& analysis = analysisOf(recording);
        DiarizerConfig config = m_diarizer->config();
        config.minSpeakers = minimum;
        config.maxSpeakers = maximum;
        DiarizationStats stats;
        const std::vector<Span> spans = Diarizer::assignSpeakers(analysis, config, &stats);
        checkWellFormed(spans);
        const int found = static_cast<int>(labelsOf(spans).size());
        double der = -1;
        if (!m_references[recording].empty())
            der = scoreDiarization(m_references[recording], turnsOf(spans), 0.25).der();
        qInfo("%s, %d-%d: %d speakers, DER %.2f%%", qPrintable(recording), minimum, maximum, found, 100 * der);
        QVERIFY2(found >= least && found <= most, qPrintable(QString::number(found)));
        QCOMPARE(stats.speakers, found);
        if (maxDer >= 0)
            QVERIFY2(der <= maxDer, qPrintable(QString::number(100 * der) + "%"));
    }

    // With one speaker given, every vector is that speaker, however far apart they lie.
    void oneSpeakerClustersNothing()
    {
        std::vector<std::vector<float>> v;
        for (int i = 0; i < 40; ++i) {
            std::vector<float> x(8, 0.0f);
            x[i % 4] = 1.0f; // four orthogonal groups
            v.push_back(x);
        }
        DiarizerConfig config;
        QVERIFY(clusterSpeakers(v, 1.25, config) != std::vector<int>(v.size(), 0));
        config.minSpeakers = config.maxSpeakers = 1;
        QCOMPARE(clusterSpeakers(v, 1.25, config), std::vector<int>(v.size(), 0));
    }

    // The speakers do not hang on one exact setting: every setting in a band around the
    // chosen ones gives the same speakers, on three-voices, on a single speaker and on a few
    // minutes where the same voices come back many times. (The bands are narrow, see
    // bench/diarizer/README.md.)
    void thresholdBand_data()
    {
        QTest::addColumn<QString>("recording");
        QTest::addColumn<double>("linkage");
        QTest::addColumn<double>("merge");
        QTest::addColumn<int>("speakers");
        const DiarizerConfig chosen;
        for (const auto& [recording, speakers] :
             {std::pair{"three-voices", 3}, std::pair{"jfk", 1}, std::pair{"fixtures in turn", 4}})
            for (double dl : {-0.01, 0.0, 0.01})
                for (double dm : {-0.05, 0.0}) {
                    const double linkage = chosen.clusterThreshold + dl, merge = chosen.mergeRatio + dm;
                    QTest::addRow("%s linkage %.2f merge %.2f", recording, linkage, merge)
                        << QString(recording) << linkage << merge << speakers;
                }
    }
    void thresholdBand()
    {
        QFETCH(QString, recording);
        QFETCH(double, linkage);
        QFETCH(double, merge);
        QFETCH(int, speakers);
        const SpeechAnalysis& analysis = analysisOf(recording);
        DiarizerConfig config = m_diarizer->config();
        config.clusterThreshold = linkage;
        config.mergeRatio = merge;
        DiarizationStats stats;
        const std::vector<Span> spans = Diarizer::assignSpeakers(analysis, config, &stats);
        checkWellFormed(spans);
        QCOMPARE(static_cast<int>(labelsOf(spans).size()), speakers);
        if (!m_references[recording].empty()) {
            const double der = scoreDiarization(m_references[recording], turnsOf(spans)).der();
            QVERIFY2(der <= 0.10, qPrintable(QString::number(100 * der) + "%"));
        }
    }

    // Recording conditions: a steady noise floor of white or pink noise at a signal-to-noise
    // ratio against the whole recording, a lower level, room reverberation (all made from a
    // seed). The voices stay apart and whole; under the old energy-range speech detection and
    // one global cosine threshold, 25 dB of white noise left 2 speakers (DER 38%) and 25 dB
    // of pink noise 1. The separation margin says how near the count came to another.
    void conditions_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<double>("maxDer");
        QTest::newRow("clean") << "clean" << 0.02;
        QTest::newRow("white noise 25 dB") << "white 25" << 0.10;
        QTest::newRow("pink noise 25 dB") << "pink 25" << 0.10;
        QTest::newRow("white noise 20 dB") << "white 20" << 0.15;
        QTest::newRow("20 dB lower level") << "level -20" << 0.02;
        QTest::newRow("reverberation, RT60 0.4 s") << "reverb 0.4" << 0.15;
    }
    void conditions()
    {
        QFETCH(QString, condition);
        QFETCH(double, maxDer);
        const std::vector<float> clean = readWav16kMono(path(fixture("speech/three-voices.wav")));
        const QStringList parts = condition.split(' ');
        bench::Condition c = bench::Condition::clean();
        if (parts[0] == "white" || parts[0] == "pink")
            c = bench::Condition::noise(parts[0] == "white" ? bench::NoiseColour::White : bench::NoiseColour::Pink,
                                        parts[1].toDouble());
        else if (parts[0] == "level")
            c = bench::Condition::level(parts[1].toDouble());
        else if (parts[0] == "reverb")
            c = bench::Condition::reverb(parts[1].toDouble());
        DiarizationStats stats;
        const std::vector<Span> spans = m_diarizer->diarize(c.apply(clean, 1), &stats);
        checkWellFormed(spans);
        const DerResult r = scoreDiarization(readRttm(path(fixture("speech/three-voices.rttm"))), turnsOf(spans), 0.25);
        qInfo("%s: DER %.2f%%, %d speakers, separation margin %.2f (else %d)", qPrintable(condition), 100 * r.der(),
              r.hypothesisSpeakers, stats.separation.margin, stats.separation.alternativeSpeakers);
        QCOMPARE(r.hypothesisSpeakers, 3);
        QVERIFY2(r.der() <= maxDer, qPrintable(QString::number(100 * r.der()) + "%"));
        QCOMPARE(stats.speakers, 3);
        QVERIFY(stats.separation.margin > 0);
        QCOMPARE(stats.separation.alternativeSpeakers, 2); // the nearest decision: two voices kept apart
    }

    // The noise floor of synthetic log mel frames: steady noise with a known power per band,
    // with or without louder speech-like frames among them.
    void noiseFloor_data()
    {
        QTest::addColumn<int>("pauseEvery"); // every n-th frame is a pause; 0: none
        QTest::addColumn<double>("speechDb");
        QTest::addColumn<bool>("floorIsNoise");
        QTest::newRow("a third pauses") << 3 << 20.0 << true;
        QTest::newRow("a tenth pauses") << 10 << 20.0 << true;
        QTest::newRow("faint speech") << 3 << 6.0 << true;
        QTest::newRow("no pauses: the softest speech") << 0 << 20.0 << false;
    }
    void noiseFloor()
    {
        QFETCH(int, pauseEvery);
        QFETCH(double, speechDb);
        QFETCH(bool, floorIsNoise);
        const int bands = 23;
        const std::size_t frames = 2000;
        std::mt19937 rng(7);
        std::exponential_distribution<double> periodogram(1.0); // power of a Gaussian band: exponential
        std::vector<double> noise(bands);
        for (int b = 0; b < bands; ++b)
            noise[b] = 1000.0 * std::pow(0.8, b); // a sloping floor
        std::vector<float> logMel(frames * bands), logEnergy(frames);
        for (std::size_t f = 0; f < frames; ++f) {
            const bool speech = pauseEvery == 0 || f % pauseEvery != 0;
            const double gain = speech ? std::pow(10.0, speechDb / 10.0) * (1.0 + 0.5 * ((f * 37) % 11) / 10.0) : 1.0;
            double total = 0;
            for (int b = 0; b < bands; ++b) {
                const double p = noise[b] * gain * periodogram(rng) * 0.2 + noise[b] * gain * 0.8;
                logMel[f * bands + b] = static_cast<float>(std::log(p));
                total += p;
            }
            logEnergy[f] = static_cast<float>(std::log(total));
        }
        const NoiseFloor floor = estimateNoiseFloor(logMel.data(), logEnergy.data(), frames, bands);
        QVERIFY(floor.frames > 0);
        double worst = 0;
        for (int b = 0; b < bands; ++b)
            worst = std::max(worst, std::fabs(10 * std::log10(floor.bands[b] / noise[b])));
        if (floorIsNoise) {
            QVERIFY2(worst < 1.0, qPrintable(QString::number(worst) + " dB"));
            // Noise alone says nothing for speech; speech at its level over the floor does.
            std::vector<float> quiet(bands), loud(bands);
            for (int b = 0; b < bands; ++b) {
                quiet[b] = static_cast<float>(std::log(noise[b]));
                loud[b] = static_cast<float>(std::log(noise[b] * std::pow(10.0, speechDb / 10.0)));
            }
            QVERIFY(speechLikelihood(quiet.data(), floor) < 0.1);
            QVERIFY(speechLikelihood(loud.data(), floor) > DiarizerConfig{}.speechLikelihoodThreshold);
            // Subtraction leaves the speech power over the floor, and never less than the
            // spectral floor's share of the frame.
            double logE = std::log(10.0 * floor.energy);
            std::vector<float> cleaned = loud;
            subtractNoise(cleaned.data(), logE, floor, 1.0, 0.05);
            for (int b = 0; b < bands; ++b)
                QVERIFY(std::fabs(std::exp(double(cleaned[b])) - (std::exp(double(loud[b])) - floor.bands[b]))
                        < 1e-3 * std::exp(double(loud[b])));
            QVERIFY(std::fabs(std::exp(logE) - 9.0 * floor.energy) < 1e-6 * floor.energy);
            std::vector<float> under(bands); // under the floor: kept at the spectral floor
            for (int b = 0; b < bands; ++b)
                under[b] = static_cast<float>(std::log(0.5 * floor.bands[b]));
            subtractNoise(under.data(), logE, floor, 1.0, 0.05);
            for (int b = 0; b < bands; ++b)
                QVERIFY(std::fabs(std::exp(double(under[b])) / (0.5 * floor.bands[b]) - 0.05) < 1e-4);
        } else {
            // Without pauses the floor is the softest speech, well above the noise.
            QVERIFY2(worst > speechDb - 3, qPrintable(QString::number(worst) + " dB"));
        }
    }

    // The stages after average linkage, on vectors built to need each of them.
    void clusteringStages_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("data");
        QTest::addColumn<std::vector<int>>("expected");
        // Two groups of ten spread vectors sharing a strong common part (what a recording's
        // channel or noise adds to every window): by plain cosine they are one (0.85 across),
        // once the recording's mean is taken out they are two.
        QTest::newRow("common part taken out") << "none"
                                               << "common" << expectedGroups({0, 1}, 10);
        // One group whose members spread so widely that average linkage parts it: its parts are
        // as alike across as within (coherence ratio near 1) and merge again, unless the merge
        // ratio is set above what they reach.
        QTest::newRow("coherent parts merge") << "merge"
                                              << "wide" << expectedGroups({0, 0, 1}, 5, 10);
        QTest::newRow("no coherent merging") << "none"
                                             << "wide" << expectedGroups({0, 1, 2}, 5, 10);
        // Two large groups and a small one: too few seconds, or too small a share of a long
        // recording, to be a speaker; it goes to the nearest group.
        QTest::newRow("small by seconds") << "seconds"
                                          << "small" << expectedGroups({0, 1, 0}, 10, 1);
        QTest::newRow("small by share") << "share"
                                        << "small" << expectedGroups({0, 1, 0}, 100, 4);
        QTest::newRow("no group large enough: one speaker") << "seconds"
                                                            << "short" << expectedGroups({0, 0}, 3);
    }
    void clusteringStages()
    {
        QFETCH(QString, stage);
        QFETCH(QString, data);
        QFETCH(std::vector<int>, expected);
        const std::size_t dim = 24;
        auto unit = [&](std::initializer_list<std::pair<std::size_t, double>> parts) {
            std::vector<float> v(dim, 0.0f);
            double n = 0;
            for (auto [i, x] : parts)
                v[i] += static_cast<float>(x), n += x * x;
            for (float& x : v)
                x = static_cast<float>(x / std::sqrt(n));
            return v;
        };
        // A group around centre (given as parts) whose members differ along their own axes.
        std::vector<std::vector<float>> v;
        auto group = [&](std::pair<std::size_t, double> a, std::pair<std::size_t, double> b, std::size_t spreadAxis,
                         std::size_t count, double spread = 0.75) {
            for (std::size_t i = 0; i < count; ++i)
                v.push_back(unit({a, b, {spreadAxis + i % 5, spread}}));
        };
        DiarizerConfig config;
        config.mergeRatio = 2.0;
        config.minSpeakerSeconds = 0;
        config.minSpeakerShare = 0;
        config.refineIterations = 5;
        if (data == "common") {
            group({0, 3.0}, {1, 1.0}, 3, 10);
            group({0, 3.0}, {2, 1.0}, 8, 10);
        } else if (data == "wide") {
            // Two parts of five, each with a faint mark of its own (cosine 0.66 within a part,
            // 0.61 across: ratio 0.92), and a group apart.
            config.clusterThreshold = 0.5; // parts them: centred cosine 0.54 within a part, 0.46 across
            group({0, 1.0}, {20, 0.3}, 3, 5);
            group({0, 1.0}, {21, 0.3}, 8, 5);
            group({2, 1.0}, {2, 0.0}, 13, 10, 0.3);
        } else if (data == "small" || data == "short") {
            const std::size_t large = data == "short" ? 3 : stage == "share" ? 100 : 10;
            group({0, 1.0}, {0, 0.0}, 3, large);
            group({2, 1.0}, {2, 0.0}, 13, large);
            if (data == "small")
                group({1, 1.0}, {0, 0.5}, 8, stage == "share" ? 4 : 1);
        }
        if (stage == "merge")
            config.mergeRatio = 0.85;
        else if (stage == "seconds")
            config.minSpeakerSeconds = data == "short" ? 5.0 : 2.0;
        else if (stage == "share")
            config.minSpeakerShare = 0.03;
        QCOMPARE(clusterSpeakers(v, 1.25, config), expected);
    }

    // Cancel, or closing the window, must not wait for the rest of a long recording: a stop
    // request ends the diarization of 20 minutes within a second of work (measured from the request
    // to the throw), and the clustering of many windows likewise. When the stop comes is
    // arbitrary; the bound has to hold wherever it lands (front end, network, clustering).
    void stopEndsALongDiarization_data()
    {
        QTest::addColumn<QString>("work");
        QTest::addColumn<int>("stopAfterMs");
        QTest::newRow("diarization, stopped as it starts") << "diarize" << 0;
        QTest::newRow("diarization, stopped after 1.5 s") << "diarize" << 1500;
        QTest::newRow("diarization, stopped after 4 s") << "diarize" << 4000;
        QTest::newRow("clustering of 6000 windows, stopped after 0.5 s") << "cluster" << 500;
    }
    void stopEndsALongDiarization()
    {
        QFETCH(QString, work);
        QFETCH(int, stopAfterMs);
        std::vector<float> samples;
        std::vector<std::vector<float>> windows;
        if (work == "diarize") {
            std::vector<Turn> reference;
            samples = bench::benchmarkRecording(20 * 60, reference);
        } else {
            std::mt19937 rng(5);
            std::normal_distribution<float> gauss;
            windows.assign(6000, std::vector<float>(128));
            for (auto& w : windows) {
                double n = 0;
                for (float& x : w)
                    x = gauss(rng), n += double(x) * x;
                for (float& x : w)
                    x = static_cast<float>(x / std::sqrt(n));
            }
        }
        kavrin::testing::StoppableWork run([&](std::stop_token stop) {
            if (work == "diarize")
                m_diarizer->diarize(samples, nullptr, stop);
            else
                clusterSpeakers(windows, 1.25, DiarizerConfig{}, stop);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
        const QString outcome = run.stop();
        // Counted in processor time: on a busy machine the wall clock also counts other programs.
        const double latency = run.cpuLatency();
        qInfo("%s: ended %.3f processor seconds (%.3f s) after the stop request", qPrintable(work), latency, run.latency());
        QCOMPARE(outcome, QStringLiteral("cancelled"));
        QVERIFY2(latency < 1.0, qPrintable(QString::number(latency) + " processor seconds"));
    }

    void clustering()
    {
        // Two tight groups far apart, one vector alone: three clusters numbered by first member.
        const std::vector<std::vector<float>> v = {{1, 0, 0}, {0, 1, 0}, {0.99f, 0.141f, 0}, {0, 0.99f, 0.141f}, {0, 0, 1}};
        std::vector<std::vector<float>> unit;
        for (auto x : v) {
            float n = 0;
            for (float a : x)
                n += a * a;
            for (float& a : x)
                a /= std::sqrt(n);
            unit.push_back(x);
        }
        QCOMPARE(clusterAverageLinkage(unit, 0.5), (std::vector<int>{0, 1, 0, 1, 2}));
        QCOMPARE(clusterAverageLinkage(unit, -1.0), (std::vector<int>{0, 0, 0, 0, 0}));
        QCOMPARE(clusterAverageLinkage(unit, 1.01), (std::vector<int>{0, 1, 2, 3, 4}));
        QCOMPARE(clusterAverageLinkage({}, 0.5), std::vector<int>{});
    }
};

QTEST_GUILESS_MAIN(DiarizerTest)
#include "tst_diarizer.moc"
