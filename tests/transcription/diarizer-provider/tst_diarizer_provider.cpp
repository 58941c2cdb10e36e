#include <LoopbackHttpServer.h>
#include <StoppableWork.h>
#include <TestFiles.h>
#include <kavrin/diarizer-provider/XvectorDiarizerProvider.h>
#include <kavrin/diarizer/Errors.h>
#include <kavrin/diarizer/Wav.h>
#include <kavrin/download/FileDownload.h>
#include <kavrin/model/CancellationError.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

using kavrin::testing::HttpResponse;
using kavrin::testing::LoopbackHttpServer;
using namespace kavrin::diarization;

using kavrin::testing::entriesOf;
using kavrin::testing::readFile;

namespace {

QString fixture(const QString& relative) { return QStringLiteral(KAVRIN_FIXTURES_DIR "/") + relative; }

// An archive in memory, in the layout of the published model (or a damaged variant).
QByteArray makeArchive(bool zip, const QList<QPair<QString, QByteArray>>& entries)
{
    archive* a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    QByteArray out(64 * 1024 * 1024, Qt::Uninitialized);
    size_t used = 0;
    archive_write_open_memory(a, out.data(), static_cast<size_t>(out.size()), &used);
    for (const auto& [name, bytes] : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.toUtf8().constData());
        archive_entry_set_size(e, bytes.size());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, bytes.constData(), static_cast<size_t>(bytes.size()));
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.truncate(static_cast<qsizetype>(used));
    return out;
}

QList<QPair<QString, QByteArray>> modelEntries(const QString& networkName)
{
    const QString root = "0006_callhome_diarization_v2_1a/";
    return {
        {root + "README.txt", "x-vector diarization model\n"},
        {root + "conf/mfcc.conf", readFile(fixture("xvector/mfcc.conf"))},
        {root + "exp/xvector_nnet_1a/" + networkName, readFile(fixture("xvector/final.ext.raw"))},
        // A folder with a mean but no transform comes first in name order and must be passed over.
        {root + "exp/xvector_nnet_1a/xvectors_a/mean.vec", " [ 1 2 3 ]\n"},
        {root + "exp/xvector_nnet_1a/xvectors_callhome1/mean.vec", readFile(fixture("xvector/mean.vec"))},
        {root + "exp/xvector_nnet_1a/xvectors_callhome1/transform.mat", readFile(fixture("xvector/transform.mat"))},
    };
}

} // namespace

class DiarizerProviderTest : public QObject {
    Q_OBJECT
private slots:
    void downloadsOnceThenWorksOffline_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::addColumn<QString>("networkName");
        QTest::newRow("tar.gz with the extraction network") << false << "final.ext.raw";
        QTest::newRow("zip with the training network's name") << true << "final.raw";
    }
    void downloadsOnceThenWorksOffline()
    {
        QFETCH(bool, zip);
        QFETCH(QString, networkName);
        LoopbackHttpServer server;
        HttpResponse response;
        response.body = makeArchive(zip, modelEntries(networkName));
        server.setResponse("/models/xvector.archive", response);
        QTemporaryDir dir;
        const QString modelDir = dir.filePath("models/diarizer/xvector");

        XvectorDiarizerProvider provider(modelDir, server.url("/models/xvector.archive"));
        auto diarizer = provider.create();
        diarizer->prepareModels({});
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(entriesOf(modelDir), (QStringList{networkName, "mean.vec", "mfcc.conf", "transform.mat"}));
        QCOMPARE(readFile(QDir(modelDir).filePath("mean.vec")), readFile(fixture("xvector/mean.vec")));
        QCOMPARE(entriesOf(dir.filePath("models/diarizer")), QStringList{"xvector"}); // no leftovers

        const std::vector<float> jfk = readWav16kMono(fixture("speech/jfk.wav").toStdString());
        const auto spans = diarizer->process(jfk, {});
        QVERIFY(!spans.empty());
        for (const auto& s : spans)
            QCOMPARE(s.label, std::string("SPEAKER_00"));
        std::stop_source stopped;
        stopped.request_stop();
        QVERIFY_THROWS_EXCEPTION(kavrin::CancellationError, diarizer->process(jfk, stopped.get_token()));

        // A later start finds the model in place and never touches the network.
        XvectorDiarizerProvider offline(modelDir, server.url("/gone"));
        auto again = offline.create();
        again->prepareModels({});
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(again->process(jfk, {}).size(), spans.size());
    }

    // Whatever goes wrong, a clear error and nothing left that could pass for a model.
    void failedPreparationLeavesNothing_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("message");
        QTest::newRow("not an archive") << "garbage"
                                        << "cannot be read";
        QTest::newRow("archive cut short") << "cut"
                                           << "damaged";
        QTest::newRow("no mean vector") << "no-mean"
                                        << "no mean.vec";
        QTest::newRow("no network") << "no-network"
                                    << "no final.ext.raw";
        QTest::newRow("network truncated") << "truncated-network"
                                           << "corrupt or truncated";
        QTest::newRow("not found on the server") << "404"
                                                 << "404";
        QTest::newRow("redirected to another host") << "elsewhere"
                                                    << "not one of the hosts it may come from";
    }
    void failedPreparationLeavesNothing()
    {
        QFETCH(QString, problem);
        QFETCH(QString, message);
        QList<QPair<QString, QByteArray>> entries = modelEntries("final.ext.raw");
        QByteArray body;
        if (problem == "garbage") {
            body = QByteArray(100000, 'x');
        } else if (problem == "cut") {
            body = makeArchive(false, entries);
            body.truncate(body.size() / 2);
        } else if (problem == "no-mean" || problem == "no-network") {
            const QString drop = problem == "no-mean" ? "mean.vec" : "final.ext.raw";
            entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first.endsWith(drop); }),
                          entries.end());
            body = makeArchive(false, entries);
        } else if (problem == "truncated-network") {
            for (auto& e : entries)
                if (e.first.endsWith("final.ext.raw"))
                    e.second.truncate(3'000'000);
            body = makeArchive(false, entries);
        }
        LoopbackHttpServer server;
        HttpResponse response;
        response.body = body;
        if (problem == "elsewhere") {
            QUrl other = server.url("/model.tar.gz");
            other.setHost("localhost");
            server.setRedirect("/model.tar.gz", other.toString());
        } else if (problem != "404") {
            server.setResponse("/model.tar.gz", response);
        }
        QTemporaryDir dir;
        const QString modelDir = dir.filePath("diarizer/xvector");
        XvectorSpeakerDiarizer diarizer(modelDir, server.url("/model.tar.gz"));
        try {
            diarizer.prepareModels({});
            QFAIL("a broken model was accepted");
        } catch (const std::exception& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
            if (problem == "404" || problem == "elsewhere")
                QVERIFY(dynamic_cast<const kavrin::DownloadError*>(&e));
            else
                QVERIFY(dynamic_cast<const ModelError*>(&e));
        }
        QCOMPARE(entriesOf(dir.filePath("diarizer")), QStringList{});
        QVERIFY_THROWS_EXCEPTION(ModelError, diarizer.process({0.0f, 0.0f}, {}));
    }

    // Cancel (or closing the window) during the first run's model download ends it within a
    // second, also while the server sends nothing, and leaves nothing behind; the next run
    // downloads afresh.
    void stopEndsTheModelDownload_data()
    {
        QTest::addColumn<int>("chunkDelayMs");
        QTest::newRow("while bytes trickle in") << 20;
        QTest::newRow("while the server sends nothing") << 120000;
    }
    void stopEndsTheModelDownload()
    {
        QFETCH(int, chunkDelayMs);
        LoopbackHttpServer server;
        HttpResponse slow;
        slow.body = makeArchive(false, modelEntries("final.ext.raw"));
        slow.chunkSize = 4096;
        slow.chunkDelayMs = chunkDelayMs;
        server.setResponse("/model.tar.gz", slow);
        QTemporaryDir dir;
        const QString modelDir = dir.filePath("diarizer/xvector");
        XvectorSpeakerDiarizer diarizer(modelDir, server.url("/model.tar.gz"));

        kavrin::testing::StoppableWork run([&](std::stop_token stop) { diarizer.prepareModels(stop); });
        QTRY_COMPARE(server.requests().size(), 1);
        const QString outcome = run.stop();
        const double latency = run.latency();
        QCOMPARE(outcome, QStringLiteral("cancelled"));
        QVERIFY2(latency < 1.0, qPrintable(QString::number(latency) + " s"));
        QCOMPARE(entriesOf(dir.filePath("diarizer")), QStringList{});

        HttpResponse fast;
        fast.body = slow.body;
        server.setResponse("/model.tar.gz", fast);
        diarizer.prepareModels({});
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(entriesOf(modelDir), (QStringList{"final.ext.raw", "mean.vec", "mfcc.conf", "transform.mat"}));
    }

    // The published archive is fetched from its publisher's hosts only.
    void defaultSourceStaysWithThePublisher()
    {
        const kavrin::DownloadSource source = XvectorDiarizerProvider::defaultSource();
        QCOMPARE(source.url.host(), QStringLiteral("kaldi-asr.org"));
        QVERIFY(kavrin::isAllowedHost(source.url, source));
        QVERIFY(!kavrin::isAllowedHost(QUrl("https://huggingface.co/x"), source));
        QVERIFY(!kavrin::isAllowedHost(QUrl("https://kaldi-asr.org.example.com/x"), source));
    }

    void damagedModelInPlace()
    {
        QTemporaryDir dir;
        for (const char* name : {"mean.vec", "transform.mat", "mfcc.conf"})
            QVERIFY(QFile::copy(fixture(QStringLiteral("xvector/") + name), dir.filePath(name)));
        QFile net(dir.filePath("final.ext.raw"));
        QVERIFY(net.open(QIODevice::WriteOnly));
        net.write(readFile(fixture("xvector/final.ext.raw")).left(2'000'000));
        net.close();
        LoopbackHttpServer server;
        XvectorSpeakerDiarizer diarizer(dir.path(), server.url("/model.tar.gz"));
        try {
            diarizer.prepareModels({});
            QFAIL("a damaged model was accepted");
        } catch (const ModelError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains("Delete the folder"), e.what());
        }
        QVERIFY(server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(DiarizerProviderTest)
#include "tst_diarizer_provider.moc"
