// Loading model files: the fixture models, and every way a file can be wrong.
#include <kavrin/whisper/Whisper.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kavrin::whisper;

namespace {
// Joins the KAVRIN_FIXTURES_DIR string literal to the whisper-ref folder at compile time, then
// appends the relative path at run time.
QString fixture(const QString& rel) { return QStringLiteral(KAVRIN_FIXTURES_DIR "/whisper-ref/") + rel; }

// Returns an empty array when the file cannot be opened; rejectsBrokenFiles then fails its
// non-empty check rather than testing an empty model by accident.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
} // namespace

class TestWhisperModel : public QObject {
    Q_OBJECT
private slots:
    void loadsFixtureModels_data();
    void loadsFixtureModels();
    void rejectsBrokenFiles_data();
    void rejectsBrokenFiles();
    void languageTable();
};

// Both rows share many values, but the two fixtures differ by one language (99 against 100). That
// is why translate and everything after it sit one higher in B: 50259 + 99 = 50358 for A, and
// 50259 + 100 = 50359 for B.
void TestWhisperModel::loadsFixtureModels_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("nVocab");
    QTest::addColumn<int>("nHead");
    QTest::addColumn<int>("nTextLayer");
    QTest::addColumn<int>("nMels");
    QTest::addColumn<int>("translate");
    QTest::addColumn<int>("timestampBegin");
    QTest::addColumn<int>("languages");
    QTest::newRow("A tiny-like") << "models/A.bin" << 51865 << 2 << 3 << 80 << 50358 << 50364 << 99;
    QTest::newRow("B v3-like") << "models/B.bin" << 51866 << 4 << 1 << 128 << 50359 << 50365 << 100;
}

void TestWhisperModel::loadsFixtureModels()
{
    QFETCH(QString, file);
    QFETCH(int, nVocab);
    QFETCH(int, nHead);
    QFETCH(int, nTextLayer);
    QFETCH(int, nMels);
    QFETCH(int, translate);
    QFETCH(int, timestampBegin);
    QFETCH(int, languages);
    const auto model = Model::load(fixture(file).toStdString());
    const auto& hp = model->hparams();
    QCOMPARE(hp.nVocab, nVocab);
    // Audio context 1500, text context 448 and width 64 are the same for both fixtures, so they
    // are fixed here rather than taken from columns.
    QCOMPARE(hp.nAudioCtx, 1500);
    QCOMPARE(hp.nAudioState, 64);
    QCOMPARE(hp.nAudioHead, nHead);
    QCOMPARE(hp.nTextHead, nHead);
    QCOMPARE(hp.nTextCtx, 448);
    QCOMPARE(hp.nTextLayer, nTextLayer);
    QCOMPARE(hp.nMels, nMels);
    QCOMPARE(hp.ftype, 0);
    // fileSize must equal the size on disk as QFileInfo reports it.
    QCOMPARE(model->fileSize(), std::uint64_t(QFileInfo(fixture(file)).size()));
    QVERIFY(model->isMultilingual());
    QCOMPARE(model->weightType(), TensorType::f32);

    const auto& t = model->tokens();
    QCOMPARE(t.eot, 50257);
    QCOMPARE(t.sot, 50258);
    QCOMPARE(t.language(0), 50259);
    QCOMPARE(t.languageCount, languages);
    QCOMPARE(t.translate, translate);
    // The six control tokens from translate to noTimestamps are consecutive, and timestampBegin
    // follows the last of them: 50358 + 6 = 50364 for A, and 50359 + 6 = 50365 for B.
    QCOMPARE(t.transcribe, translate + 1);
    QCOMPARE(t.startOfLm, translate + 2);
    QCOMPARE(t.startOfPrev, translate + 3);
    QCOMPARE(t.noSpeech, translate + 4);
    QCOMPARE(t.noTimestamps, translate + 5);
    QCOMPARE(t.timestampBegin, timestampBegin);
    // For A, 50364 + 1500 = 51864, which is nVocab 51865 minus one, so no token lies above the
    // last timestamp.
    QCOMPARE(t.timestampBegin + 1500, nVocab - 1); // 30.00 s is the last token

    QCOMPARE(model->tokenBytes(32), std::string_view(" "));
    QCOMPARE(model->tokenBytes(256), std::string_view(" -"));
    QCOMPARE(model->tokenBytes(258), std::string_view(" the"));
    QCOMPARE(model->tokenBytes(12345), std::string_view(" w12345"));
    // Tokens with no stored bytes, special tokens such as eot, and negative ids all yield an empty
    // view instead of throwing.
    QCOMPARE(model->tokenBytes(50256), std::string_view(""));
    QCOMPARE(model->tokenBytes(t.eot), std::string_view(""));
    QCOMPARE(model->tokenBytes(-1), std::string_view(""));
    // Holds 201 weights per mel band, so A has 80 * 201 = 16080 floats and B has 128 * 201 =
    // 25728.
    QCOMPARE(model->melFilters().size(), std::size_t(nMels) * 201);
}

void TestWhisperModel::rejectsBrokenFiles_data()
{
    // How to damage model A: keep the first `keep` bytes (-1: all), then patch 4 bytes at
    // `patchAt` (-1: none) with `patch`.
    QTest::addColumn<qint64>("keep");
    QTest::addColumn<qint64>("patchAt");
    QTest::addColumn<quint32>("patch");
    QTest::addColumn<QString>("expected");
    // An empty file fails with its own message, distinct from the truncation that a file holding
    // only the 4-byte magic reports.
    QTest::newRow("empty") << qint64(0) << qint64(-1) << 0u << "too short";
    QTest::newRow("magic only") << qint64(4) << qint64(-1) << 0u << "truncated";
    QTest::newRow("inside hyper-parameters") << qint64(20) << qint64(-1) << 0u << "truncated";
    QTest::newRow("inside mel filters") << qint64(5000) << qint64(-1) << 0u << "truncated";
    QTest::newRow("inside vocabulary") << qint64(90000) << qint64(-1) << 0u << "truncated";
    QTest::newRow("inside a tensor") << qint64(8000000) << qint64(-1) << 0u << "truncated";
    // One byte short of model A's full length, so only the final byte of the last tensor is
    // missing.
    QTest::newRow("last byte missing") << qint64(15697763) << qint64(-1) << 0u << "truncated";
    QTest::newRow("wrong magic") << qint64(-1) << qint64(0) << 0x46464952u << "magic";
    QTest::newRow("absurd vocabulary size") << qint64(-1) << qint64(4) << 7u << "hyper-parameters";
    QTest::newRow("more heads than width") << qint64(-1) << qint64(16) << 1000u << "hyper-parameters";
    QTest::newRow("wrong mel count") << qint64(-1) << qint64(48) << 81u << "mel filter";
    // Skips 48 bytes, then 8 more, then 80 * 201 four-byte filter weights (64320 bytes), landing
    // on the vocabulary count at 64376.
    QTest::newRow("huge vocabulary count") << qint64(-1) << qint64(48 + 8 + 80 * 201 * 4) << 0x7fffffffu << "vocabulary";
}

void TestWhisperModel::rejectsBrokenFiles()
{
    QFETCH(qint64, keep);
    QFETCH(qint64, patchAt);
    QFETCH(quint32, patch);
    QFETCH(QString, expected);
    QByteArray bytes = readAll(fixture("models/A.bin"));
    QVERIFY(!bytes.isEmpty());
    // Every row that patches keeps the whole file, so patchAt + 3 stays inside the buffer.
    if (keep >= 0)
        bytes.truncate(keep);
    if (patchAt >= 0)
        for (int i = 0; i < 4; ++i)
            bytes[patchAt + i] = char((patch >> (8 * i)) & 0xff);
    QTemporaryDir dir;
    // The space in the file name checks that the path reaches the error message and path()
    // unaltered.
    const QString path = dir.filePath("damaged model.bin");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Closes the file, which flushes the buffer, before the loader opens the same path.
    f.close();
    try {
        Model::load(path.toStdString());
        // Reached only if load returns normally; ModelError is the only exception type caught
        // here.
        QFAIL("a damaged model loaded");
    } catch (const ModelError& e) {
        const QString what = QString::fromStdString(e.what());
        QVERIFY2(what.contains(path), qPrintable(what));
        QVERIFY2(what.contains(expected), qPrintable(what));
        QCOMPARE(QString::fromStdString(e.path()), path);
    }
}

void TestWhisperModel::languageTable()
{
    // The global table holds 100 codes, one more than model A's languageCount. Ids outside 0..99
    // give an empty view and unknown codes give -1.
    QCOMPARE(languageCount(), 100);
    QCOMPARE(languageCode(0), std::string_view("en"));
    QCOMPARE(languageCode(47), std::string_view("kn"));
    QCOMPARE(languageCode(99), std::string_view("yue"));
    QCOMPARE(languageCode(100), std::string_view());
    QCOMPARE(languageIdOf("af"), 68);
    QCOMPARE(languageIdOf("xx"), -1);

    // Not a model at all: a WAV file, a missing file, a folder.
    for (const QString& path : {fixture("audio/jfk.wav"), fixture("models/none.bin"), fixture("models")}) {
        // A file of the wrong format, a missing file and a directory each fail differently, yet
        // each must surface as a ModelError whose message names the path.
        try {
            Model::load(path.toStdString());
            QFAIL("loaded something that is not a model");
        } catch (const ModelError& e) {
            QVERIFY(QString::fromStdString(e.what()).contains(path));
        }
    }
}

QTEST_GUILESS_MAIN(TestWhisperModel)
#include "tst_whisper_model.moc"
