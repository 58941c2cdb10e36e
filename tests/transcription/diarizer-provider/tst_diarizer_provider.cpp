/*
 * Tests how XvectorDiarizerProvider downloads, installs and rejects the x-vector speaker model.
 * The model is served by a loopback HTTP server, or handed over as a local file. makeArchive packs
 * the fixture files from modelEntries, laid out like the published model, into a zip or gzip tar
 * in memory, and the failure tests damage that archive or its entries. Each test follows the same
 * order: prepareModel or installModel fills a folder, create builds a diarizer on it, and
 * prepareModels runs before process. Afterwards the test checks the folder with entriesOf and
 * counts the server's requests to show when the network was used.
 */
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

#include <set>

#include <archive.h>
#include <archive_entry.h>

using kavrin::testing::HttpResponse;
using kavrin::testing::LoopbackHttpServer;
using namespace kavrin::diarization;

using kavrin::testing::entriesOf;
using kavrin::testing::readFile;

namespace {

// Joins the relative path to KAVRIN_FIXTURES_DIR with a slash, so fixture("xvector/mean.vec")
// names the file under the fixtures folder.
QString fixture(const QString& relative) { return QStringLiteral(KAVRIN_FIXTURES_DIR "/") + relative; }

// An archive in memory, in the layout of the published model (or a damaged variant).
QByteArray makeArchive(bool zip, const QList<QPair<QString, QByteArray>>& entries)
{
    // The zip flag picks the format: a zip archive, or a restricted pax tar passed through the
    // gzip filter, which matches the tar.gz the provider downloads by default.
    archive* a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    // The whole archive is written into this fixed 64 MiB buffer, and used receives the number of
    // bytes that were actually written.
    QByteArray out(64 * 1024 * 1024, Qt::Uninitialized);
    size_t used = 0;
    archive_write_open_memory(a, out.data(), static_cast<size_t>(out.size()), &used);
    for (const auto& [name, bytes] : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.toUtf8().constData());
        // The size is set before archive_write_header because the header carries it. Each entry is
        // a plain file with mode 0644.
        archive_entry_set_size(e, bytes.size());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, bytes.constData(), static_cast<size_t>(bytes.size()));
        archive_entry_free(e);
    }
    // Closing flushes the gzip filter and writes the end-of-archive blocks. Only after that does
    // used hold the final length that the truncate keeps.
    archive_write_close(a);
    archive_write_free(a);
    out.truncate(static_cast<qsizetype>(used));
    return out;
}

QList<QPair<QString, QByteArray>> modelEntries(const QString& networkName)
{
    // Every entry sits under this one top-level folder, so the provider has to look inside it
    // instead of at the archive root.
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
        // The archive is served at this single path. The request count checked later shows how
        // often it was fetched.
        response.body = makeArchive(zip, modelEntries(networkName));
        server.setResponse("/models/xvector.archive", response);
        QTemporaryDir dir;
        const QString modelDir = dir.filePath("models/diarizer/xvector");

        // An empty first argument lets the provider place the model under a models root. Given
        // dir/models, modelFolder answers dir/models/diarizer/callhome_diarization_xvector, yet
        // the test prepares into a different folder, modelDir.
        XvectorDiarizerProvider provider(QString(), server.url("/models/xvector.archive"));
        QCOMPARE(QString::fromStdString(provider.modelFolder(dir.filePath("models").toStdString())),
                 dir.filePath("models/diarizer/callhome_diarization_xvector"));
        // The download reports its bytes, up to the whole archive.
        std::int64_t lastDone = -1;
        std::int64_t lastTotal = -1;
        // The callback records the last report and always returns true. The checks below require
        // the final report to give the archive's full byte count as both done and total.
        provider.prepareModel(modelDir.toStdString(),
                              [&](std::int64_t done, std::int64_t total) {
                                  lastDone = done;
                                  lastTotal = total;
                                  return true;
                              },
                              {});
        QCOMPARE(lastDone, std::int64_t(response.body.size()));
        QCOMPARE(lastTotal, std::int64_t(response.body.size()));
        auto diarizer = provider.create(modelDir.toStdString());
        diarizer->prepareModels({});
        // prepareModel, create and prepareModels together made exactly one request.
        QCOMPARE(server.requests().size(), 1);
        // The install flattens the archive into four files, and the network keeps the name it had
        // in the archive. Neither README.txt nor the decoy xvectors_a folder appears, and mean.vec
        // matching the callhome1 fixture shows that the folder without a transform was passed
        // over.
        QCOMPARE(entriesOf(modelDir), (QStringList{networkName, "mean.vec", "mfcc.conf", "transform.mat"}));
        QCOMPARE(readFile(QDir(modelDir).filePath("mean.vec")), readFile(fixture("xvector/mean.vec")));
        // Only the model folder remains under diarizer, so no staging or partial download
        // survived.
        QCOMPARE(entriesOf(dir.filePath("models/diarizer")), QStringList{"xvector"}); // no leftovers

        const std::vector<float> jfk = readWav16kMono(fixture("speech/jfk.wav").toStdString());
        QList<double> fractions;
        // Progress fractions are collected so the test can require that they never decrease and
        // that they end at exactly 1.0.
        const auto spans = diarizer->process(jfk, kavrin::SpeakerCount{}, {},
                                             [&](double fraction) { fractions.append(fraction); });
        QVERIFY(!spans.empty());
        QVERIFY(!fractions.isEmpty());
        QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        QCOMPARE(fractions.last(), 1.0);
        // With the default SpeakerCount, every span of the single-speaker clip is labelled
        // SPEAKER_00.
        for (const auto& s : spans)
            QCOMPARE(s.label, std::string("SPEAKER_00"));
        // The stop is requested before process starts, so it must throw CancellationError instead
        // of producing spans.
        std::stop_source stopped;
        stopped.request_stop();
        QVERIFY_THROWS_EXCEPTION(kavrin::CancellationError,
                                 diarizer->process(jfk, kavrin::SpeakerCount{}, stopped.get_token(), {}));

        // A later start finds the model in place and never touches the network.
        XvectorDiarizerProvider offline(modelDir, server.url("/gone"));
        offline.prepareModel(offline.modelFolder({}), {}, {});
        auto again = offline.create(offline.modelFolder({}));
        again->prepareModels({});
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(again->process(jfk, kavrin::SpeakerCount{}, {}, {}).size(), spans.size());
        // The researcher's speaker count reaches the diarizer: three voices taken as one, or two.
        const std::vector<float> three = readWav16kMono(fixture("speech/three-voices.wav").toStdString());
        // With SpeakerCount::exactly(1) the three voices must share one label, and with exactly(2)
        // they must carry two distinct labels.
        for (int count : {1, 2}) {
            std::set<std::string> labels;
            for (const auto& s : again->process(three, kavrin::SpeakerCount::exactly(count), {}, {}))
                labels.insert(s.label);
            QCOMPARE(int(labels.size()), count);
        }
    }

    // Whatever goes wrong, a clear error and nothing left that could pass for a model.
    void failedPreparationLeavesNothing_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("reason");
        using R = kavrin::DownloadError::Reason;
        QTest::newRow("not an archive") << "garbage"
                                        << "cannot be read" << int(R::damaged);
        QTest::newRow("archive cut short") << "cut"
                                           << "damaged" << int(R::damaged);
        QTest::newRow("no mean vector") << "no-mean"
                                        << "no mean.vec" << int(R::damaged);
        QTest::newRow("no network") << "no-network"
                                    << "no final.ext.raw" << int(R::damaged);
        QTest::newRow("network truncated") << "truncated-network"
                                           << "corrupt or truncated" << int(R::damaged);
        QTest::newRow("not found on the server") << "404"
                                                 << "404" << int(R::serverRefused);
        QTest::newRow("redirected to another host") << "elsewhere"
                                                    << "not one of the hosts it may come from" << int(R::serverRefused);
    }
    void failedPreparationLeavesNothing()
    {
        QFETCH(QString, problem);
        QFETCH(QString, message);
        QFETCH(int, reason);
        // Each problem starts from the intact entries. garbage is 100000 'x' bytes, and cut is
        // half of a valid tar.gz. truncated-network cuts only the network entry to 3,000,000
        // bytes.
        QList<QPair<QString, QByteArray>> entries = modelEntries("final.ext.raw");
        QByteArray body;
        if (problem == "garbage") {
            body = QByteArray(100000, 'x');
        } else if (problem == "cut") {
            body = makeArchive(false, entries);
            body.truncate(body.size() / 2);
        } else if (problem == "no-mean" || problem == "no-network") {
            // Entries are dropped by suffix, so for no-mean both mean.vec entries go, the decoy's
            // and callhome1's.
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
        // The redirect points at this same server with only the host name changed to localhost, so
        // the refusal can only come from the host check. For 404 no response is set at all.
        if (problem == "elsewhere") {
            QUrl other = server.url("/model.tar.gz");
            other.setHost("localhost");
            server.setRedirect("/model.tar.gz", other.toString());
        } else if (problem != "404") {
            server.setResponse("/model.tar.gz", response);
        }
        QTemporaryDir dir;
        const QString modelDir = dir.filePath("diarizer/xvector");
        XvectorDiarizerProvider provider(QString(), server.url("/model.tar.gz"));
        try {
            provider.prepareModel(modelDir.toStdString(), {}, {});
            QFAIL("a broken model was accepted");
        } catch (const kavrin::DownloadError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
            QCOMPARE(int(e.reason()), reason);
        }
        // After any failure the diarizer folder is empty, not even holding a partial model.
        QCOMPARE(entriesOf(dir.filePath("diarizer")), QStringList{});
        // create still returns a diarizer for the empty folder, but prepareModels and process both
        // fail with ModelError.
        const auto diarizer = provider.create(modelDir.toStdString());
        QVERIFY_THROWS_EXCEPTION(ModelError, diarizer->prepareModels({}));
        QVERIFY_THROWS_EXCEPTION(ModelError, diarizer->process({0.0f, 0.0f}, kavrin::SpeakerCount{}, {}, {}));
    }

    // A model chosen by hand: the publisher's archive (either format) or one of the model's
    // files lying with the others, as in another computer's models folder. Anything else is
    // refused as the wrong file, and the model in place stays as it was.
    void installsAChosenModel_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("modelInPlace");
        QTest::addColumn<QString>("problem"); // empty: accepted
        QTest::newRow("tar.gz archive") << "tar.gz" << false << "";
        QTest::newRow("zip archive, replacing the model in place") << "zip" << true << "";
        QTest::newRow("the files of a models folder") << "files" << false << "";
        QTest::newRow("the files, without mfcc.conf") << "files-without-conf" << true << "";
        QTest::newRow("a network alone") << "lone-network" << true << "has no mean.vec beside final.ext.raw";
        QTest::newRow("not an archive") << "garbage" << true << "holds no speaker model";
        QTest::newRow("an archive without the mean vector") << "no-mean" << false << "no mean.vec";
    }
    void installsAChosenModel()
    {
        QFETCH(QString, choice);
        QFETCH(bool, modelInPlace);
        QFETCH(QString, problem);
        QTemporaryDir chosenDir;
        QString chosen;
        const auto write = [&](const QString& name, const QByteArray& bytes) {
            QFile file(chosenDir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        QList<QPair<QString, QByteArray>> entries = modelEntries("final.ext.raw");
        // Archive choices are named after the published archive, in tar.gz or zip form. The
        // no-mean choice removes both mean.vec entries before packing.
        if (choice == "tar.gz" || choice == "zip" || choice == "no-mean") {
            if (choice == "no-mean")
                entries.removeIf([](const auto& e) { return e.first.endsWith("mean.vec"); });
            chosen = chosenDir.filePath("0006_callhome_diarization_v2_1a." + (choice == "zip" ? QString("zip") : "tar.gz"));
            write(QFileInfo(chosen).fileName(), makeArchive(choice == "zip", entries));
        } else if (choice == "garbage") {
            chosen = chosenDir.filePath("model.tar.gz");
            write("model.tar.gz", QByteArray(4096, 'x'));
        } else {
            // The file choices lay fixture files side by side and choose mean.vec, or
            // final.ext.raw when the network is alone. The row without mfcc.conf still expects
            // mfcc.conf among the installed files at the check below.
            QStringList names{"final.ext.raw"};
            if (choice != "lone-network")
                names << "mean.vec"
                      << "transform.mat";
            if (choice == "files")
                names << "mfcc.conf";
            for (const QString& name : names)
                write(name, readFile(fixture("xvector/" + name)));
            chosen = chosenDir.filePath(choice == "lone-network" ? "final.ext.raw" : "mean.vec");
        }

        QTemporaryDir dir;
        const QString modelDir = dir.filePath("diarizer/callhome_diarization_xvector");
        if (modelInPlace) {
            QVERIFY(QDir().mkpath(modelDir));
            QFile old(modelDir + "/final.ext.raw");
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an older model");
        }
        // The server is only there so the test can assert that installing made no request at all.
        LoopbackHttpServer server; // never asked: installing is offline
        XvectorDiarizerProvider provider(QString(), server.url("/model.tar.gz"));
        std::int64_t lastDone = -1;
        std::int64_t lastTotal = -1;
        const auto install = [&] {
            provider.installModel(modelDir.toStdString(), chosen.toStdString(),
                                  [&](std::int64_t done, std::int64_t total) {
                                      lastDone = done;
                                      lastTotal = total;
                                      return true;
                                  },
                                  {});
        };
        if (problem.isEmpty()) {
            install();
            QCOMPARE(entriesOf(modelDir), (QStringList{"final.ext.raw", "mean.vec", "mfcc.conf", "transform.mat"}));
            QCOMPARE(readFile(modelDir + "/transform.mat"), readFile(fixture("xvector/transform.mat")));
            // The progress callback must have reported a positive total, and its last report must
            // have reached that total.
            QVERIFY(lastTotal > 0);
            QCOMPARE(lastDone, lastTotal);
            auto diarizer = provider.create(modelDir.toStdString());
            diarizer->prepareModels({});
        } else {
            try {
                install();
                QFAIL("the file was accepted");
            } catch (const kavrin::transcription::ModelTransferError& e) {
                QCOMPARE(e.reason(), kavrin::transcription::ModelTransferError::Reason::wrongFile);
                QVERIFY2(QString::fromUtf8(e.what()).contains(problem), e.what());
            }
            if (modelInPlace)
                QCOMPARE(readFile(modelDir + "/final.ext.raw"), QByteArray("an older model"));
            else
                QVERIFY(!QFileInfo::exists(modelDir));
        }
        // Nothing staged or old is left beside the model.
        QCOMPARE(entriesOf(dir.filePath("diarizer")),
                 QFileInfo::exists(modelDir) ? QStringList{"callhome_diarization_xvector"} : QStringList{});
        QVERIFY(server.requests().isEmpty());
    }

    // Cancel (or closing the window) during the first run's model download ends it within a
    // second, also while the server sends nothing, and leaves nothing behind; the next run
    // downloads afresh.
    void stopEndsTheModelDownload_data()
    {
        // At 20 ms per chunk the bytes trickle in. At 120000 ms the server goes silent after the
        // first chunk for far longer than the one-second bound checked below.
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
        // The body goes out in 4096-byte chunks, each sent after chunkDelayMs.
        slow.chunkSize = 4096;
        slow.chunkDelayMs = chunkDelayMs;
        server.setResponse("/model.tar.gz", slow);
        QTemporaryDir dir;
        const QString modelDir = dir.filePath("diarizer/xvector");
        XvectorDiarizerProvider provider(QString(), server.url("/model.tar.gz"));

        // StoppableWork runs prepareModel with a stop token. QTRY_COMPARE waits until the server
        // has received the request, so the stop lands during the download.
        kavrin::testing::StoppableWork run(
            [&](std::stop_token stop) { provider.prepareModel(modelDir.toStdString(), {}, stop); });
        QTRY_COMPARE(server.requests().size(), 1);
        // stop returns the outcome as text, and latency is the time in seconds the work took to
        // end after the stop.
        const QString outcome = run.stop();
        const double latency = run.latency();
        QCOMPARE(outcome, QStringLiteral("cancelled"));
        QVERIFY2(latency < 1.0, qPrintable(QString::number(latency) + " s"));
        QCOMPARE(entriesOf(dir.filePath("diarizer")), QStringList{});

        // The same archive, served without delays, must be fetched afresh as a second request and
        // installed completely.
        HttpResponse fast;
        fast.body = slow.body;
        server.setResponse("/model.tar.gz", fast);
        provider.prepareModel(modelDir.toStdString(), {}, {});
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(entriesOf(modelDir), (QStringList{"final.ext.raw", "mean.vec", "mfcc.conf", "transform.mat"}));
    }

    // The published archive is fetched from its publisher's hosts only.
    void defaultSourceStaysWithThePublisher()
    {
        const kavrin::DownloadSource source = XvectorDiarizerProvider::defaultSource();
        // The default source's URL must be on kaldi-asr.org, and isAllowedHost must accept it.
        QCOMPARE(source.url.host(), QStringLiteral("kaldi-asr.org"));
        QVERIFY(kavrin::isAllowedHost(source.url, source));
        QVERIFY(!kavrin::isAllowedHost(QUrl("https://huggingface.co/x"), source));
        // A host that only begins with the publisher's name is refused just like an unrelated
        // host.
        QVERIFY(!kavrin::isAllowedHost(QUrl("https://kaldi-asr.org.example.com/x"), source));
    }

    void damagedModelInPlace()
    {
        QTemporaryDir dir;
        // This builds a damaged model in place: three intact fixture files, plus a network cut to
        // its first 2,000,000 bytes.
        for (const char* name : {"mean.vec", "transform.mat", "mfcc.conf"})
            QVERIFY(QFile::copy(fixture(QStringLiteral("xvector/") + name), dir.filePath(name)));
        QFile net(dir.filePath("final.ext.raw"));
        QVERIFY(net.open(QIODevice::WriteOnly));
        net.write(readFile(fixture("xvector/final.ext.raw")).left(2'000'000));
        net.close();
        LoopbackHttpServer server;
        XvectorDiarizerProvider provider(dir.path(), server.url("/model.tar.gz"));
        // Because the files are present, prepareModel fetches nothing. The damage only surfaces in
        // prepareModels, whose ModelError tells the user to delete the folder.
        provider.prepareModel(provider.modelFolder({}), {}, {}); // in place: nothing to fetch
        const auto diarizer = provider.create(provider.modelFolder({}));
        try {
            diarizer->prepareModels({});
            QFAIL("a damaged model was accepted");
        } catch (const ModelError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains("Delete the folder"), e.what());
        }
        QVERIFY(server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(DiarizerProviderTest)
#include "tst_diarizer_provider.moc"
