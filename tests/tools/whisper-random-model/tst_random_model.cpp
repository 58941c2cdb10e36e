// The generated models must be files the engine reads as the shape and type asked for.
#include <RandomModel.h>
#include <kavrin/whisper/Whisper.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kavrin::whisper;

// These declarations let the shape, type and tensor type travel as QTest data columns.
Q_DECLARE_METATYPE(RandomModelShape)
Q_DECLARE_METATYPE(RandomModelType)
Q_DECLARE_METATYPE(TensorType)

class RandomModelTest : public QObject {
    Q_OBJECT

private slots:
    void loadsAsGenerated_data();
    void loadsAsGenerated();
};

void RandomModelTest::loadsAsGenerated_data()
{
    QTest::addColumn<RandomModelShape>("shape");
    QTest::addColumn<RandomModelType>("type");
    QTest::addColumn<TensorType>("weightType");
    QTest::addColumn<int>("fileType");
    // Small dimensions keep the files small; 80 and 128 mel bins, 99 and 100 languages.
    const RandomModelShape tinyLike{51865, 1500, 64, 2, 2, 448, 64, 2, 3, 80};
    const RandomModelShape turboLike{51866, 1500, 64, 4, 3, 448, 64, 4, 1, 128};
    // The last column is the number that ftype modulo 1000 must equal: 0 for f32, 1 for f16, 7 for
    // q8_0 and 8 for q5_0.
    QTest::newRow("f32, 80 mels") << tinyLike << RandomModelType::f32 << TensorType::f32 << 0;
    QTest::newRow("f16, 128 mels") << turboLike << RandomModelType::f16 << TensorType::f16 << 1;
    QTest::newRow("q8_0") << tinyLike << RandomModelType::q8_0 << TensorType::q8_0 << 7;
    QTest::newRow("q5_0") << turboLike << RandomModelType::q5_0 << TensorType::q5_0 << 8;
}

void RandomModelTest::loadsAsGenerated()
{
    QFETCH(RandomModelShape, shape);
    QFETCH(RandomModelType, type);
    QFETCH(TensorType, weightType);
    QFETCH(int, fileType);

    QTemporaryDir dir;
    const std::string path = dir.filePath("model.bin").toStdString();
    writeRandomModel(path, shape, type, 7);
    // After writing, no model.bin.part may remain beside the model file.
    QVERIFY(!QFile::exists(dir.filePath("model.bin.part")));

    const auto model = Model::load(path);
    const HyperParameters& h = model->hparams();
    // Expected copies h.ftype from the loaded model, so the whole-struct compare covers only the
    // dimensions. ftype is checked separately, modulo 1000, on the next lines.
    const HyperParameters expected{shape.nVocab,   shape.nAudioCtx,  shape.nAudioState, shape.nAudioHead, shape.nAudioLayer,
                                   shape.nTextCtx, shape.nTextState, shape.nTextHead,   shape.nTextLayer, shape.nMels,
                                   h.ftype};
    QCOMPARE(h, expected);
    QCOMPARE(h.ftype % 1000, fileType);
    QCOMPARE(model->weightType(), weightType);
    QVERIFY(model->isMultilingual());
    // The first timestamp token must sit 1501 below the vocabulary size: 51865 - 1501 = 50364 for
    // tinyLike, and 51866 - 1501 = 50365 for turboLike.
    QCOMPARE(model->tokens().timestampBegin, shape.nVocab - 1501);
    // Token 32 must decode to a single space.
    QCOMPARE(model->tokenBytes(32), std::string_view(" "));

    // The filter bank is the one the published models carry (compared with the fixture's,
    // which was computed independently with the same formula).
    if (shape.nMels == 80) {
        // Only the 80-bin rows have a reference model to compare with. Each filter coefficient
        // must agree within 1e-7, and a failure reports the index of the coefficient that differs.
        const auto reference = Model::load(KAVRIN_FIXTURES_DIR "/whisper-ref/models/A.bin");
        const auto ours = model->melFilters();
        const auto theirs = reference->melFilters();
        QCOMPARE(ours.size(), theirs.size());
        for (std::size_t i = 0; i < ours.size(); ++i)
            QVERIFY2(std::abs(ours[i] - theirs[i]) <= 1e-7f, qPrintable(QString::number(i)));
    }
}

QTEST_GUILESS_MAIN(RandomModelTest)
#include "tst_random_model.moc"
