// Whole runs of the recognizer beyond the reference figures: stopping, temperature fallback,
// word timings, half-precision and quantised weights, and degenerate input.
#include "Kernels.h"
#include "Mel.h"
#include "ThreadPool.h"
#include "WhisperFixtures.h"

#include <kavrin/whisper/Whisper.h>

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <random>

using namespace kavrin::whisper;
namespace fx = whisper_fixtures;

namespace {

void put32(QByteArray& out, std::int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

void putHalf(QByteArray& out, float v)
{
    const std::uint16_t h = floatToHalf(v);
    out.append(reinterpret_cast<const char*>(&h), 2);
}

// One row in q8_0 or q5_0 blocks of 32.
void quantizeRow(TensorType type, const float* x, int n, QByteArray& out)
{
    for (int b = 0; b < n / 32; ++b) {
        const float* v = x + b * 32;
        if (type == TensorType::q8_0) {
            float amax = 0;
            for (int j = 0; j < 32; ++j)
                amax = std::max(amax, std::abs(v[j]));
            const float d = amax / 127.0f;
            const float id = d != 0 ? 1.0f / d : 0.0f;
            putHalf(out, d);
            for (int j = 0; j < 32; ++j)
                out.append(char(std::int8_t(std::lround(v[j] * id))));
        } else {
            float amax = 0, max = 0;
            for (int j = 0; j < 32; ++j)
                if (std::abs(v[j]) > amax) {
                    amax = std::abs(v[j]);
                    max = v[j];
                }
            const float d = max / -16.0f;
            const float id = d != 0 ? 1.0f / d : 0.0f;
            std::uint32_t qh = 0;
            char qs[16];
            for (int j = 0; j < 16; ++j) {
                const int x0 = std::min(31, int(std::int8_t(v[j] * id + 16.5f)));
                const int x1 = std::min(31, int(std::int8_t(v[j + 16] * id + 16.5f)));
                qs[j] = char((x0 & 0x0F) | ((x1 & 0x0F) << 4));
                qh |= std::uint32_t((x0 & 0x10) >> 4) << j;
                qh |= std::uint32_t((x1 & 0x10) >> 4) << (j + 16);
            }
            putHalf(out, d);
            out.append(reinterpret_cast<const char*>(&qh), 4);
            out.append(qs, 16);
        }
    }
}

// Rewrites an f32 fixture model with its matrices stored as `type` (convolution kernels in
// f16, vectors and positional embeddings kept f32), as the published conversions do.
QByteArray convertModel(const QByteArray& in, TensorType type)
{
    const char* p = in.constData();
    qsizetype at = 0;
    auto get32 = [&] {
        std::int32_t v;
        std::memcpy(&v, p + at, 4);
        at += 4;
        return v;
    };
    QByteArray out;
    put32(out, get32()); // magic
    std::int32_t hp[11];
    for (auto& v : hp)
        v = get32();
    hp[10] = int(type) == 0 ? 0 : (type == TensorType::f16 ? 1 : (type == TensorType::q8_0 ? 7 : 8)) + 2000;
    for (auto v : hp)
        put32(out, v);
    const std::int32_t nMel = get32(), nFft = get32();
    put32(out, nMel);
    put32(out, nFft);
    out.append(p + at, qsizetype(nMel) * nFft * 4);
    at += qsizetype(nMel) * nFft * 4;
    const std::int32_t nWords = get32();
    put32(out, nWords);
    for (int i = 0; i < nWords; ++i) {
        const std::int32_t len = get32();
        put32(out, len);
        out.append(p + at, len);
        at += len;
    }
    while (at < in.size()) {
        const std::int32_t nDims = get32(), nameLen = get32();
        get32(); // f32
        std::int32_t ne[3] = {1, 1, 1};
        for (int d = 0; d < nDims; ++d)
            ne[d] = get32();
        const QByteArray name(p + at, nameLen);
        at += nameLen;
        const qsizetype count = qsizetype(ne[0]) * ne[1] * ne[2];
        const float* data = reinterpret_cast<const float*>(p + at);
        std::vector<float> values(data, data + count); // aligned copy
        at += count * 4;

        TensorType target = TensorType::f32;
        if (nDims == 3)
            target = TensorType::f16;
        else if (nDims == 2 && ne[1] > 1 && !name.contains("positional_embedding") && !name.contains("bias"))
            target = type;
        put32(out, nDims);
        put32(out, nameLen);
        put32(out, std::int32_t(target));
        for (int d = 0; d < nDims; ++d)
            put32(out, ne[d]);
        out.append(name);
        for (qsizetype r = 0; r < count / ne[0]; ++r) {
            const float* row = values.data() + r * ne[0];
            if (target == TensorType::f32)
                out.append(reinterpret_cast<const char*>(row), ne[0] * 4);
            else if (target == TensorType::f16)
                for (int i = 0; i < ne[0]; ++i)
                    putHalf(out, row[i]);
            else
                quantizeRow(target, row, ne[0], out);
        }
    }
    return out;
}

TranscribeParams greedyNoFallback(const char* language)
{
    TranscribeParams p;
    p.language = language;
    p.temperatureIncrement = 0;
    p.wordTimestamps = false;
    return p;
}

} // namespace

class TestWhisperTranscriber : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void stopsWhenAsked();
    void fallsBackToHigherTemperatures();
    void wordTimingsCoverEachSegment();
    void readsHalfAndQuantisedWeights_data();
    void readsHalfAndQuantisedWeights();
    void integerEncoderMatchesExpandedWeights_data();
    void integerEncoderMatchesExpandedWeights();
    void shortAndEmptyAudio();
    void melWindowsEqualTheWholeSpectrogram_data();
    void melWindowsEqualTheWholeSpectrogram();
    void stopsDuringTheSpectrogramsFirstPass();

private:
    std::shared_ptr<const Model> m_a, m_b;
    std::vector<float> m_jfk, m_long;
};

void TestWhisperTranscriber::initTestCase()
{
    m_a = Model::load(fx::path("models/A.bin").toStdString());
    m_b = Model::load(fx::path("models/B.bin").toStdString());
    m_jfk = fx::readWav(fx::path("audio/jfk.wav"));
    m_long = fx::readWav(fx::path("audio/long40.wav"));
    QVERIFY(!m_jfk.empty() && !m_long.empty());
}

void TestWhisperTranscriber::stopsWhenAsked()
{
    Transcriber t(m_b, 2);
    int calls = 0;
    Result r = t.transcribe(m_long, greedyNoFallback("en"), [&](double) {
        ++calls;
        return false;
    });
    QVERIFY(r.stopped);
    QCOMPARE(calls, 1);
    QVERIFY(r.segments.empty());
    QVERIFY(t.progress() < 1.0);

    // Stop inside the encoder (asked between its layers): nothing more is computed.
    for (const char* language : {"en", "auto"}) {
        calls = 0;
        int callsAfterStop = 0;
        r = t.transcribe(m_long, greedyNoFallback(language), [&](double) {
            if (++calls > 2)
                ++callsAfterStop;
            return calls < 2;
        });
        QVERIFY(r.stopped);
        QCOMPARE(callsAfterStop, 0);
        QVERIFY(r.segments.empty());
    }

    // Stop once the first window is done: its segments are kept, nothing of the second.
    calls = 0;
    int callsAfterStop = 0;
    bool stopped = false;
    r = t.transcribe(m_long, greedyNoFallback("en"), [&](double fraction) {
        if (stopped)
            ++callsAfterStop;
        ++calls;
        if (fraction > 0)
            stopped = true;
        return !stopped;
    });
    QVERIFY(r.stopped);
    QCOMPARE(callsAfterStop, 0);
    QVERIFY(!r.segments.empty());
    for (const auto& s : r.segments)
        QVERIFY(s.t0 < 3000);
    const double progress = t.progress();
    QVERIFY(progress > 0.5 && progress < 1.0); // window 0 ends at 29.00 s of 40.44 s

    // The same context runs to the end afterwards, and progress reaches 1.
    std::vector<double> fractions;
    r = t.transcribe(m_long, greedyNoFallback("en"), [&](double f) {
        fractions.push_back(f);
        return true;
    });
    QVERIFY(!r.stopped);
    QCOMPARE(r.segments.size(), std::size_t(3));
    QCOMPARE(t.progress(), 1.0);
    QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
}

void TestWhisperTranscriber::fallsBackToHigherTemperatures()
{
    Transcriber t(m_a, 2);
    TranscribeParams p = greedyNoFallback("en");
    p.temperatureIncrement = 0.2f;
    // Thresholds that no decode meets: every temperature is tried, the last one is kept.
    p.logProbThreshold = 1.0f;
    p.noSpeechThreshold.reset();
    p.seed = 7;
    const Result hot = t.transcribe(m_jfk, p);
    QVERIFY(!hot.segments.empty());
    for (const auto& s : hot.segments)
        QCOMPARE(s.temperature, 1.0f);

    p.temperatureFallbackCount = 2;
    const Result warm = t.transcribe(m_jfk, p);
    QVERIFY(!warm.segments.empty());
    for (const auto& s : warm.segments)
        QVERIFY(std::abs(s.temperature - 0.4f) < 1e-6f);

    // Sampling is repeatable for a given seed.
    const Result again = t.transcribe(m_jfk, p);
    QCOMPARE(again.segments.size(), warm.segments.size());
    for (std::size_t i = 0; i < again.segments.size(); ++i)
        QCOMPARE(again.segments[i].tokens, warm.segments[i].tokens);

    // Thresholds the greedy decode meets: no fallback, the reference transcription.
    p = greedyNoFallback("en");
    p.temperatureIncrement = 0.2f;
    p.logProbThreshold = -100.0f;
    p.compressionRatioThreshold = 100.0f;
    p.firstTokenLogProbThreshold = -100.0f;
    const Result cold = t.transcribe(m_jfk, p);
    const QJsonObject ref = fx::readJson(fx::path("A.jfk/fp32/result.json"))["transcribe_en"].toObject();
    QCOMPARE(qsizetype(cold.segments.size()), ref["segments"].toArray().size());
    for (const auto& s : cold.segments)
        QCOMPARE(s.temperature, 0.0f);
    QCOMPARE(cold.segments[0].t0, ref["segments"].toArray()[0].toObject()["t0"].toInt());
}

void TestWhisperTranscriber::wordTimingsCoverEachSegment()
{
    Transcriber t(m_b, 2);
    TranscribeParams p = greedyNoFallback("en");
    p.wordTimestamps = true;
    const Result r = t.transcribe(m_long, p);
    QCOMPARE(r.segments.size(), std::size_t(3)); // word timing does not change the decode
    for (const auto& s : r.segments) {
        QVERIFY(!s.words.empty());
        std::string joined;
        float last = s.start;
        for (const auto& w : s.words) {
            joined += w.text;
            QVERIFY(w.text.front() == ' ');
            QVERIFY(w.start >= last - 1e-4f);
            QVERIFY(w.end >= w.start);
            QVERIFY(w.end <= s.end + 1e-4f);
            QVERIFY(w.probability > 0 && w.probability <= 1);
            last = w.start;
        }
        QCOMPARE(joined, s.text);
    }
}

void TestWhisperTranscriber::readsHalfAndQuantisedWeights_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("tolerance"); // max abs logit error against the f32 reference
    QTest::newRow("f16") << int(TensorType::f16) << 0.05;
    // The random models amplify weight rounding (their final LayerNorm is scaled by 8); the
    // block formats themselves are checked exactly below.
    QTest::newRow("q8_0") << int(TensorType::q8_0) << 0.8;
    QTest::newRow("q5_0") << int(TensorType::q5_0) << 6.0;
}

void TestWhisperTranscriber::readsHalfAndQuantisedWeights()
{
    QFETCH(int, type);
    QFETCH(double, tolerance);
    // One row through the stored format: every value within half a step of the original,
    // and the fused dot product equal to the dot product of the expanded row.
    std::mt19937 rng(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> row(96), x(96), expanded(96);
    for (std::size_t i = 0; i < row.size(); ++i) {
        row[i] = normal(rng);
        x[i] = normal(rng);
    }
    QByteArray stored;
    if (TensorType(type) == TensorType::f16)
        for (float v : row)
            putHalf(stored, v);
    else
        quantizeRow(TensorType(type), row.data(), int(row.size()), stored);
    QCOMPARE(std::size_t(stored.size()), rowBytes(TensorType(type), 96));
    const auto* bytes = reinterpret_cast<const std::byte*>(stored.constData());
    dequantizeRow(TensorType(type), bytes, expanded.data(), 96);
    const float steps = TensorType(type) == TensorType::q5_0 ? 16.0f : 127.0f;
    for (int b = 0; b < 3; ++b) {
        float amax = 0;
        for (int j = 0; j < 32; ++j)
            amax = std::max(amax, std::abs(row[std::size_t(b * 32 + j)]));
        const float bound = TensorType(type) == TensorType::f16 ? amax * 1e-3f : amax / steps * 0.5f * 1.01f;
        for (int j = 0; j < 32; ++j)
            QVERIFY(std::abs(expanded[std::size_t(b * 32 + j)] - row[std::size_t(b * 32 + j)]) <= bound);
    }
    double dot = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        dot += double(expanded[i]) * x[i];
    QVERIFY(std::abs(dotRow(TensorType(type), bytes, x.data(), 96) - dot) < 1e-4);

    QFile src(fx::path("models/A.bin"));
    QVERIFY(src.open(QIODevice::ReadOnly));
    const QByteArray converted = convertModel(src.readAll(), TensorType(type));
    QTemporaryDir dir;
    const QString path = dir.filePath("A-converted.bin");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(converted);
    out.close();

    const auto model = Model::load(path.toStdString());
    QCOMPARE(model->weightType(), TensorType(type));
    QVERIFY(model->fileSize() < std::uint64_t(src.size()));
    Transcriber t(model, 2);
    const LogMel mel = t.logMel(m_jfk);
    t.encode(mel, 0);
    const auto logits = t.decodeLogits(std::vector<int>{50258, 50259, 50359, 50363});
    const auto ref = fx::readF32(fx::path("A.jfk/fp32/logits.f32"));
    const float err = fx::maxAbsDiff(logits, ref);
    QVERIFY2(err < tolerance, qPrintable(QString("max abs logit error %1").arg(err)));

    // Truncated, the converted file is refused like any other.
    out.open(QIODevice::WriteOnly);
    out.write(converted.left(converted.size() - 7));
    out.close();
    QVERIFY_THROWS_EXCEPTION(ModelError, Model::load(path.toStdString()));
}

void TestWhisperTranscriber::integerEncoderMatchesExpandedWeights_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("set");
    QTest::addColumn<QString>("model");
    for (const auto type : {TensorType::q8_0, TensorType::q5_0})
        for (const auto set : {KernelSet::plain, KernelSet::avx2, KernelSet::avx512})
            for (const char* model : {"A", "B"})
                QTest::addRow("%s %s %s", type == TensorType::q8_0 ? "q8_0" : "q5_0",
                              set == KernelSet::plain  ? "plain"
                              : set == KernelSet::avx2 ? "avx2"
                                                       : "avx512",
                              model)
                    << int(type) << int(set) << QString(model);
}

// The encoder of a quantised copy of a fixture model with its products in integers on 8-bit
// activation blocks, against the same model with the weights expanded to f32: the whole
// window's output within 1.5 % (relative Frobenius norm), on every kernel set the processor
// has. Rounding the activations to 8 bits costs each product about 0.5 % of its output on
// these random weights; models A and B end at 1.2 to 1.3 %. A slip in the integer kernels
// (a wrong offset, scale or block) gives errors of order one.
void TestWhisperTranscriber::integerEncoderMatchesExpandedWeights()
{
    QFETCH(int, type);
    QFETCH(int, set);
    QFETCH(QString, model);
    limitKernels(KernelSet(set));
    const auto restore = qScopeGuard([] { limitKernels(KernelSet::avx512); });
    if (kernelSet() != KernelSet(set))
        QSKIP("this processor lacks the instruction set");
    QFile src(fx::path("models/" + model + ".bin"));
    QVERIFY(src.open(QIODevice::ReadOnly));
    QTemporaryDir dir;
    const QString path = dir.filePath("converted.bin");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(convertModel(src.readAll(), TensorType(type)));
    out.close();

    Transcriber t(Model::load(path.toStdString()), 2);
    const LogMel mel = t.logMel(m_jfk);
    const std::vector<float> integer = t.encode(mel, 0);
    t.setIntegerProducts(false);
    const std::vector<float> expanded = t.encode(mel, 0);
    QCOMPARE(integer.size(), expanded.size());
    double diff = 0, norm = 0;
    for (std::size_t i = 0; i < integer.size(); ++i) {
        diff += (double(integer[i]) - expanded[i]) * (double(integer[i]) - expanded[i]);
        norm += double(expanded[i]) * expanded[i];
    }
    const double error = std::sqrt(diff / norm);
    QVERIFY2(error <= 0.015, qPrintable(QString("relative error %1").arg(error)));
    QVERIFY2(error > 0, "the integer products did not run");
}

void TestWhisperTranscriber::shortAndEmptyAudio()
{
    Transcriber t(m_a, 2);
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(800), std::size_t(1700)}) {
        const std::vector<float> samples(n, 0.01f);
        const Result r = t.transcribe(samples, greedyNoFallback("en"));
        QVERIFY(r.segments.empty());
        QVERIFY(!r.stopped);
        QCOMPARE(r.language, std::string("en"));
        QCOMPARE(t.progress(), 1.0);
    }
    TranscribeParams bad = greedyNoFallback("xx");
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, t.transcribe(m_jfk, bad));
}

void TestWhisperTranscriber::melWindowsEqualTheWholeSpectrogram_data()
{
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QString>("input");
    // Both models' filter banks (80 and 128 bands) on the long input; the edge cases with one.
    QTest::newRow("A two minutes, loudest late") << "A"
                                                 << "two minutes, loudest late";
    for (const char* input : {"two minutes, loudest late", "jfk", "shorter than the padding", "empty", "silence"})
        QTest::newRow(qPrintable(QString("B %1").arg(input))) << "B" << QString(input);
}

// transcribe() computes the spectrogram one window at a time; each window must equal, to the
// bit, the same columns of the whole-recording spectrogram (what the reference figures
// check): the start's reflection, the silence after the end, and the clamp against the
// whole recording's maximum, wherever in the recording that lies.
void TestWhisperTranscriber::melWindowsEqualTheWholeSpectrogram()
{
    QFETCH(QString, modelName);
    QFETCH(QString, input);
    const std::shared_ptr<const Model> model = modelName == "A" ? m_a : m_b;

    std::vector<float> samples;
    if (input == "jfk") {
        samples = m_jfk;
    } else if (input == "shorter than the padding") {
        samples.assign(m_jfk.begin() + 16000, m_jfk.begin() + 16150);
    } else if (input == "silence") {
        samples.assign(5 * kSampleRate + 37, 0.0f);
    } else if (input == "two minutes, loudest late") {
        // Quiet speech (its windows have maxima of their own, far below the recording's), a
        // not-whole number of frames, and the one loud passage after three windows.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> gain(0.02f, 0.2f);
        while (samples.size() < std::size_t(120 * kSampleRate)) {
            const float g = gain(rng);
            for (float v : m_long)
                samples.push_back(v * g);
        }
        samples.resize(std::size_t(120 * kSampleRate + 123));
        for (std::size_t i = 0; i < m_jfk.size(); ++i)
            samples[std::size_t(100 * kSampleRate) + i] = m_jfk[i] * 2.0f;
    }

    ThreadPool pool(2);
    const LogMel whole = computeLogMel(model->impl(), pool, samples);
    MelWindows windows(model->impl(), pool, samples);
    QCOMPARE(windows.nLen(), whole.nLen);
    QCOMPARE(windows.nLenOrg(), whole.nLenOrg);
    if (input.startsWith("two minutes")) {
        // The case is only worth its name if the first window alone would be scaled otherwise.
        const auto first = std::max_element(whole.data.begin(), whole.data.end()) - whole.data.begin();
        QVERIFY(first % whole.nLen > kWindowFrames);
    }

    // The order the window loop moves in (forward by less than a window, the same window
    // again, a whole window on), and jumps back, past the end and before the start.
    const int n = whole.nLen;
    const std::vector<int> seeks{0,      2900, 2900,     5800, 5811, 8811, 1234, 4233, 7233, n / 2, n - kWindowFrames,
                                 n - 10, n,    n + 4000, -1,   17};
    for (const int seek : seeks) {
        const std::vector<float> expected = whole.window(seek);
        const std::vector<float>& got = windows.window(seek);
        QCOMPARE(got.size(), expected.size());
        if (std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)) != 0) {
            const auto at = std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
            QFAIL(qPrintable(QString("window at %1 differs at band %2, column %3: %4 instead of %5")
                                 .arg(seek)
                                 .arg(at / kWindowFrames)
                                 .arg(at % kWindowFrames)
                                 .arg(double(got[std::size_t(at)]), 0, 'g', 9)
                                 .arg(double(expected[std::size_t(at)]), 0, 'g', 9)));
        }
    }
}

// The first pass over a long recording asks between its parts whether to go on, so a stop
// does not wait for the whole recording's spectrogram.
void TestWhisperTranscriber::stopsDuringTheSpectrogramsFirstPass()
{
    std::vector<float> sixMinutes;
    while (sixMinutes.size() < std::size_t(6 * 60 * kSampleRate))
        sixMinutes.insert(sixMinutes.end(), m_long.begin(), m_long.end());
    sixMinutes.resize(std::size_t(6 * 60 * kSampleRate));

    ThreadPool pool(2);
    int checkpoints = 0;
    MelWindows whole(m_b->impl(), pool, sixMinutes, [&] { ++checkpoints; });
    QCOMPARE(checkpoints, 2); // 36,002 frames in parts of 16,384

    Transcriber t(m_b, 2);
    int calls = 0;
    const Result r = t.transcribe(sixMinutes, greedyNoFallback("en"), [&](double fraction) {
        ++calls;
        return fraction < 0; // stop at once
    });
    QVERIFY(r.stopped);
    QCOMPARE(calls, 1);
    QVERIFY(r.segments.empty());
    QCOMPARE(r.languageId, -1); // stopped before the window loop (which the given language would reach)
}

QTEST_GUILESS_MAIN(TestWhisperTranscriber)
#include "tst_whisper_transcriber.moc"
