// The Speech Models panel's view model over real models folders: the real Whisper provider
// downloading from a loopback HTTP server of ours, and files chosen on disk.

#include <LoopbackHttpServer.h>
#include <ScriptedModels.h>

#include "ModelLog.h"

#include <AppState.h>
#include <SpeechModelsViewModel.h>

#include <kavrin/whisper-provider/WhisperRecognizerProvider.h>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace kavrin;
using kavrin::testing::HttpResponse;
using kavrin::testing::LoopbackHttpServer;

namespace {

const QString kWhisperModel = QStringLiteral(KAVRIN_FIXTURES_DIR "/whisper-ref/models/A.bin");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A card's row as the cards read it, by role name.
QVariantMap row(const SpeechModelsViewModel& vm, int index)
{
    const QAbstractItemModel& model = *vm.models();
    QVariantMap map;
    const QHash<int, QByteArray> roles = model.roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        map.insert(QString::fromUtf8(it.value()), model.data(model.index(index, 0), it.key()));
    return map;
}

// The models of the panel, their folder in a temporary directory, the recognizer fetched
// from `source`.
struct Panel {
    QTemporaryDir dir;
    std::shared_ptr<SpeechModels> models;
    SpeechModelsViewModel vm;
    QAbstractItemModelTester cardsTester{vm.models(), QAbstractItemModelTester::FailureReportingMode::Fatal};

    explicit Panel(const DownloadSource& source)
    {
        models = std::make_shared<SpeechModels>(
            std::make_shared<transcription::WhisperRecognizerProvider>(source, "test/whisper", 1),
            std::make_shared<testing::ScriptedDiarizerProvider>(std::make_shared<testing::DiarizerScript>()),
            dir.filePath(QStringLiteral("models")));
        vm.setSpeechModels(models);
    }
};

} // namespace

class TestSpeechModels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QFile::exists(kWhisperModel))
            QSKIP("The Whisper reference model is not in the fixtures.");
    }

    // Missing, then downloaded with byte progress shown as it arrives, then installed with
    // its size and place; one request, and the panel's state comes from the disk.
    void downloadShowsBytesThenTheInstalledModel()
    {
        LoopbackHttpServer server;
        HttpResponse model;
        model.body = readAll(kWhisperModel);
        model.chunkSize = 1 << 20;
        model.chunkDelayMs = 20;
        server.setResponse(QStringLiteral("/ggml-test.bin"), model);
        Panel panel(DownloadSource(server.url(QStringLiteral("/ggml-test.bin"))));
        SpeechModelsViewModel& vm = panel.vm;

        QCOMPARE(vm.modelsFolder(), panel.dir.filePath(QStringLiteral("models")));
        QCOMPARE(row(vm, 0).value(QStringLiteral("title")).toString(), QStringLiteral("Speech recognition model"));
        QCOMPARE(row(vm, 0).value(QStringLiteral("statusText")).toString(), QStringLiteral("Missing"));
        QCOMPARE(row(vm, 0).value(QStringLiteral("folder")).toString(),
                 panel.dir.filePath(QStringLiteral("models/models/test/whisper/openai_whisper-large-v3-v20240930_turbo")));
        QCOMPARE(row(vm, 1).value(QStringLiteral("statusText")).toString(), QStringLiteral("Missing"));

        QStringList progressTexts;
        connect(&vm, &SpeechModelsViewModel::changed, &vm, [&] {
            const QVariantMap r = row(vm, 0);
            if (r.value(QStringLiteral("busy")).toBool() && r.value(QStringLiteral("hasFraction")).toBool())
                progressTexts << r.value(QStringLiteral("progressText")).toString();
        });
        QSignalSpy finished(&vm, &SpeechModelsViewModel::transferFinished);
        kavrin::test::ModelLog cards(vm.models());
        vm.download(QStringLiteral("recognizer"));
        QVERIFY(vm.isBusy(SpeechModelKind::recognizer));
        QCOMPARE(row(vm, 0).value(QStringLiteral("busyText")).toString(), QStringLiteral("Downloading…"));
        QVERIFY(finished.wait(30000));

        progressTexts.removeDuplicates();
        QVERIFY2(progressTexts.size() >= 3, qPrintable(progressTexts.join(QStringLiteral(" | "))));
        for (const QString& text : progressTexts)
            QVERIFY2(text.endsWith(QStringLiteral(" of 15.7 MB")), qPrintable(text));
        QCOMPARE(progressTexts.last(), QStringLiteral("15.7 MB of 15.7 MB"));
        QVERIFY(!vm.hasError());
        QCOMPARE(row(vm, 0).value(QStringLiteral("present")).toBool(), true);
        QCOMPARE(row(vm, 0).value(QStringLiteral("statusText")).toString(), QStringLiteral("Installed · 15.7 MB"));
        QCOMPARE(row(vm, 0).value(QStringLiteral("busy")).toBool(), false);
        QCOMPARE(server.requests(), QStringList{QStringLiteral("/ggml-test.bin")});
        // Only the recognizer's card changed, one change per step shown, the list never rebuilt.
        const QStringList steps = cards.take();
        QVERIFY(steps.size() >= 3);
        QCOMPARE(steps, QStringList(steps.size(), QStringLiteral("~0")));

        // In place: the panel offers no download and a second ask fetches nothing.
        vm.download(QStringLiteral("recognizer"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(server.requests().size(), 1);
    }

    // Failed downloads: the reason in the model's row and in an alert that names the model,
    // why, and both ways forward; the model stays missing.
    void failedDownloadSaysWhy_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("forward");
        QTest::newRow("server refuses")
            << "404"
            << "The server 127.0.0.1 refused the download."
            << "Retry later, or get the model file on another computer and add it in Speech Models.";
        QTest::newRow("no connection") << "closed port"
                                       << "This computer couldn't connect to 127.0.0.1."
                                       << "Connect to the internet and retry, or get the model file on another computer and "
                                          "add it in Speech Models.";
    }
    void failedDownloadSaysWhy()
    {
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        QFETCH(QString, forward);
        LoopbackHttpServer server;
        QUrl url = server.url(QStringLiteral("/missing.bin"));
        if (failure == QLatin1String("closed port")) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            url.setPort(probe.serverPort());
            probe.close();
        }
        Panel panel{DownloadSource(url)};
        SpeechModelsViewModel& vm = panel.vm;
        QSignalSpy finished(&vm, &SpeechModelsViewModel::transferFinished);
        vm.download(QStringLiteral("recognizer"));
        QVERIFY(finished.wait(30000));
        QCOMPARE(row(vm, 0).value(QStringLiteral("problem")).toString(), reason);
        QCOMPARE(row(vm, 0).value(QStringLiteral("statusText")).toString(), QStringLiteral("Missing"));
        QVERIFY(vm.hasError());
        QCOMPARE(vm.errorTitle(), QStringLiteral("Couldn't Download Model"));
        QCOMPARE(vm.errorMessage(), QStringLiteral("Kavrin couldn't download the speech recognition model (Whisper). ")
                                        + reason + QLatin1Char(' ') + forward);
        vm.dismissError();
        QVERIFY(!vm.hasError());
        // The reason stays in the row until the next attempt.
        QCOMPARE(row(vm, 0).value(QStringLiteral("problem")).toString(), reason);
    }

    // "Choose Model File…": a file that is not a model is refused and nothing is placed; a
    // model file is checked and copied into the folder the engine loads from.
    void chosenFileIsCheckedThenCopied()
    {
        LoopbackHttpServer server;
        Panel panel(DownloadSource(server.url(QStringLiteral("/ggml-test.bin"))));
        SpeechModelsViewModel& vm = panel.vm;
        QSignalSpy finished(&vm, &SpeechModelsViewModel::transferFinished);

        const QString notes = panel.dir.filePath(QStringLiteral("notes.bin"));
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("interview notes, not a model");
        file.close();
        vm.chooseFile(QStringLiteral("recognizer"), QUrl::fromLocalFile(notes));
        QVERIFY(finished.wait(10000));
        QCOMPARE(vm.errorTitle(), QStringLiteral("Couldn't Add Model File"));
        QCOMPARE(row(vm, 0).value(QStringLiteral("problem")).toString(),
                 QStringLiteral("notes.bin is not a Whisper model in the ggml format."));
        QCOMPARE(row(vm, 0).value(QStringLiteral("statusText")).toString(), QStringLiteral("Missing"));
        vm.dismissError();

        vm.chooseFile(QStringLiteral("recognizer"), QUrl::fromLocalFile(kWhisperModel));
        QVERIFY(finished.wait(30000));
        QVERIFY2(!vm.hasError(), qPrintable(vm.errorMessage()));
        QCOMPARE(row(vm, 0).value(QStringLiteral("problem")).toString(), QString());
        QCOMPARE(row(vm, 0).value(QStringLiteral("statusText")).toString(), QStringLiteral("Installed · 15.7 MB"));
        const QString placed = row(vm, 0).value(QStringLiteral("folder")).toString() + QStringLiteral("/A.bin");
        QCOMPARE(readAll(placed), readAll(kWhisperModel));
        QVERIFY(server.requests().isEmpty());
        // The engine's provider loads what was placed.
        QVERIFY(panel.models->recognizerProvider()->create(
            QFile::encodeName(row(vm, 0).value(QStringLiteral("folder")).toString()).toStdString()));
    }
};

QTEST_MAIN(TestSpeechModels)
#include "tst_speechmodels.moc"
