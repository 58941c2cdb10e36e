// The engine against the reference figures: log-mel window, encoder output, prompt logits,
// language detection and the greedy transcriptions of both fixture models.
#include "WhisperFixtures.h"

#include <kavrin/whisper/Whisper.h>

#include <QJsonArray>
#include <QtTest>

using namespace kavrin::whisper;
namespace fx = whisper_fixtures;

class TestWhisperReference : public QObject {
    Q_OBJECT
private slots:
    void tensors_data();
    void tensors();
    void transcriptions_data();
    void transcriptions();

private:
    // Loads a fixture model on first use and caches it by name, so every row of both test
    // functions shares one loaded instance per model.
    std::shared_ptr<const Model> model(const QString& name);
    std::map<QString, std::shared_ptr<const Model>> m_models;
};

std::shared_ptr<const Model> TestWhisperReference::model(const QString& name)
{
    // operator[] inserts an empty pointer for a new name. If load throws, the entry stays empty
    // and the next call tries again.
    auto& m = m_models[name];
    if (!m)
        m = Model::load(fx::path("models/" + name + ".bin").toStdString());
    return m;
}

// Builds four rows, each model paired with each recording and named like A.jfk. The tensors rows
// read their reference files from the folder of that name.
static void addCases()
{
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QString>("audio");
    for (const char* m : {"A", "B"})
        for (const char* a : {"jfk", "long40"})
            QTest::newRow(qPrintable(QString("%1.%2").arg(m, a))) << QString(m) << QString(a);
}

void TestWhisperReference::tensors_data() { addCases(); }

void TestWhisperReference::tensors()
{
    QFETCH(QString, modelName);
    QFETCH(QString, audio);
    const QString dir = modelName + "." + audio + "/";
    const QJsonObject ref = fx::readJson(fx::path(dir + "fp32/result.json"));
    QVERIFY(!ref.isEmpty());
    const auto samples = fx::readWav(fx::path("audio/" + audio + ".wav"));
    // The WAV reader must yield exactly the reference's sample count, or every later stage would
    // compare different input.
    QCOMPARE(qint64(samples.size()), ref["audio"].toObject()["n_samples"].toInteger());

    Transcriber t(model(modelName), 2);
    const LogMel mel = t.logMel(samples);
    QCOMPARE(qint64(mel.nLen), ref["audio"].toObject()["mel_n_len"].toInteger());
    QCOMPARE(qint64(mel.nLenOrg), ref["audio"].toObject()["mel_n_len_org"].toInteger());
    // The extremes of the whole mel, not just the first window, must match within 1e-5.
    const auto [lo, hi] = std::minmax_element(mel.data.begin(), mel.data.end());
    QVERIFY(std::abs(*lo - float(ref["audio"].toObject()["mel_min_full"].toDouble())) < 1e-5f);
    QVERIFY(std::abs(*hi - float(ref["audio"].toObject()["mel_max_full"].toDouble())) < 1e-5f);

    const auto window = mel.window(0);
    const auto refMel = fx::readF32(fx::path(dir + "mel.f32"));
    QCOMPARE(window.size(), refMel.size());
    // Single-precision spectra differ in the last bits; that shows only in the quietest
    // bins just above the clamp floor, a few dozen of the window's values.
    int off = 0;
    // Counts values off by more than 1e-5. The allowance is window.size() / 5000 in integer
    // division, so a window of 240000 values may have 48 of them, and none may be off by 1e-4 or
    // more.
    for (std::size_t i = 0; i < window.size(); ++i)
        off += std::abs(window[i] - refMel[i]) > 1e-5f;
    const float melErr = fx::maxAbsDiff(window, refMel);
    QVERIFY2(off <= int(window.size() / 5000) && melErr < 1e-4f,
             qPrintable(QString("mel: %1 values off by more than 1e-5, max abs error %2").arg(off).arg(melErr)));

    // The encoder from the reference's own mel, so each stage is judged on its own.
    LogMel refWindow{mel.nMels, kWindowFrames, kWindowFrames, refMel};
    const auto enc = t.encode(refWindow, 0);
    const auto refEnc = fx::readF32(fx::path(dir + "fp32/encoder.f32"));
    QCOMPARE(enc.size(), refEnc.size());
    const float encErr = fx::maxAbsDiff(enc, refEnc);
    // The tolerance widens stage by stage: 1e-4 for the encoder, 1e-3 for the logits.
    QVERIFY2(encErr < 1e-4f, qPrintable(QString("encoder max abs error %1").arg(encErr)));

    std::vector<int> prompt;
    // The prompt token ids come from the reference, so the decoder gets the same input.
    for (const auto v : ref["prompt_logits"].toObject()["prompt"].toArray())
        prompt.push_back(v.toInt());
    const auto logits = t.decodeLogits(prompt);
    const auto refLogits = fx::readF32(fx::path(dir + "fp32/logits.f32"));
    QCOMPARE(logits.size(), refLogits.size());
    const float logitErr = fx::maxAbsDiff(logits, refLogits);
    QVERIFY2(logitErr < 1e-3f, qPrintable(QString("logits max abs error %1").arg(logitErr)));
    const auto top = ref["prompt_logits"].toObject()["top10"].toArray();
    // Beyond the 1e-3 tolerance, the arg-max must equal the reference's top token, since two close
    // logits could otherwise swap the greedy choice.
    const auto best = std::max_element(logits.begin(), logits.end()) - logits.begin();
    QCOMPARE(int(best), top[0].toObject()["id"].toInt());

    // Runs on the engine's own mel rather than the reference window, so the result also depends on
    // the mel matching.
    const auto lang = t.detectLanguage(mel, 0);
    const QJsonObject refLang = ref["lang_detect"].toObject();
    QCOMPARE(lang.detectedId, refLang["detected_id"].toInt());
    QCOMPARE(QString::fromUtf8(languageCode(lang.detectedId).data()), refLang["detected"].toString());
    for (const auto e : refLang["top5"].toArray()) {
        // probabilities is indexed by language id. Only the reference's five listed languages are
        // checked, each within 1e-3.
        const float p = lang.probabilities[std::size_t(e.toObject()["lang_id"].toInt())];
        QVERIFY2(std::abs(p - float(e.toObject()["p"].toDouble())) < 1e-3f,
                 qPrintable(QString("p(%1) = %2, reference %3")
                                .arg(e.toObject()["lang"].toString())
                                .arg(p)
                                .arg(e.toObject()["p"].toDouble())));
    }
}

// Builds eight rows, one for each model, recording and language setting, named like A.jfk en.
// Language auto selects the transcribe_auto block of the same result file.
void TestWhisperReference::transcriptions_data()
{
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QString>("language");
    for (const char* m : {"A", "B"})
        for (const char* a : {"jfk", "long40"})
            for (const char* l : {"en", "auto"})
                QTest::newRow(qPrintable(QString("%1.%2 %3").arg(m, a, l))) << QString(m) << QString(a) << QString(l);
}

void TestWhisperReference::transcriptions()
{
    QFETCH(QString, modelName);
    QFETCH(QString, audio);
    QFETCH(QString, language);
    const QJsonObject ref =
        fx::readJson(fx::path(modelName + "." + audio + "/fp32/result.json"))["transcribe_" + language].toObject();
    QVERIFY(!ref.isEmpty());
    const auto samples = fx::readWav(fx::path("audio/" + audio + ".wav"));

    TranscribeParams p;
    p.language = language.toStdString();
    p.temperatureIncrement = 0; // greedy, no fallback, as the reference ran
    p.wordTimestamps = false;
    Transcriber t(model(modelName), 2);
    int calls = 0;
    // The callback counts its calls and answers false for a fraction outside 0..1. The checks
    // below need at least one call, no stop and a final progress of exactly 1.0.
    const Result r = t.transcribe(samples, p, [&](double f) {
        ++calls;
        return f >= 0 && f <= 1;
    });
    QVERIFY(!r.stopped);
    QVERIFY(calls >= 1);
    QCOMPARE(t.progress(), 1.0);
    QCOMPARE(QString::fromStdString(r.language), ref["language"].toString());
    QCOMPARE(r.languageId, ref["language_id"].toInt());

    const QJsonArray segs = ref["segments"].toArray();
    // The segment counts must match before the loop indexes r.segments by the reference's
    // positions.
    QCOMPARE(qsizetype(r.segments.size()), segs.size());
    for (qsizetype i = 0; i < segs.size(); ++i) {
        const QJsonObject e = segs[i].toObject();
        const Segment& s = r.segments[std::size_t(i)];
        std::vector<int> ids;
        for (const auto v : e["token_ids"].toArray())
            ids.push_back(v.toInt());
        QCOMPARE(s.tokens, ids);
        // t0 and t1 are in hundredths of a second, so start is t0 / 100; for example, t0 = 250
        // gives 2.5 s.
        QCOMPARE(s.t0, e["t0"].toInt());
        QCOMPARE(s.t1, e["t1"].toInt());
        QCOMPARE(s.start, float(e["t0"].toInt()) / 100.0f);
        // Comparing the text as hex makes the comparison byte for byte, so segment text that is
        // not valid UTF-8 still compares exactly.
        QCOMPARE(QByteArray::fromStdString(s.text).toHex(), e["text_hex"].toString().toLatin1());
    }
}

QTEST_GUILESS_MAIN(TestWhisperReference)
#include "tst_whisper_reference.moc"
