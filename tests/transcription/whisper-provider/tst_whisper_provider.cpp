/*
 * Exercises the Whisper model provider against a local loopback HTTP server and temporary folders,
 * never the real network. modelFolder maps a base path to models/<repo>/openai_whisper-<variant>.
 * prepareModel fills that folder by download and installModel fills it from a file on disk; both
 * stage their work so that a failure or cancellation leaves either the earlier contents or
 * nothing. create then loads a recognizer from the folder. Every test shares one small random ggml
 * model built once by smallModel, with its SHA-1 as the expected checksum, so transfers can be
 * verified without a real model.
 */
#include <LoopbackHttpServer.h>
#include <RandomModel.h>
#include <TestFiles.h>
#include <kavrin/audio/AudioDecoder.h>
#include <kavrin/model/CancellationError.h>
#include <kavrin/whisper-provider/WhisperRecognizerProvider.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using kavrin::testing::HttpResponse;
using kavrin::testing::LoopbackHttpServer;
using kavrin::transcription::DecodingOptions;
using kavrin::transcription::WhisperRecognizerProvider;

using kavrin::testing::entriesOf;

namespace {

// Variant name the provider's folder is expected to carry when the provider is built without one;
// the path checks below build their expected paths from it.
const std::string kVariant = "large-v3-v20240930_turbo";

// Builds a small random q8_0 model once per process and caches its bytes in a function-local
// static, so every test serves and checks the same file. The temporary directory is removed when
// the lambda returns, and only the bytes survive. If the file cannot be reopened the result is
// empty, which the first test checks for.
QByteArray smallModel()
{
    static const QByteArray bytes = [] {
        QTemporaryDir dir;
        const QString path = dir.filePath("model.bin");
        kavrin::whisper::writeRandomModel(path.toStdString(), {51866, 1500, 64, 4, 2, 448, 64, 4, 2, 128},
                                          kavrin::whisper::RandomModelType::q8_0, 3);
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

// Lowercase hex of the SHA-1, the form the provider is given and that error messages are checked
// to contain.
QByteArray sha1Of(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex(); }

// The model served from the loopback server, with its checksum.
kavrin::DownloadSource loopbackSource(const LoopbackHttpServer& server, const QString& path,
                                      const QByteArray& sha1 = sha1Of(smallModel()))
{
    return {server.url(path), {QStringLiteral("127.0.0.1")}, sha1};
}

} // namespace

class WhisperProviderTest : public QObject {
    Q_OBJECT

private slots:
    void downloadsOnceThenFindsTheFolder();
    void failedDownloadLeavesNothing_data();
    void failedDownloadLeavesNothing();
    void installsAChosenFile_data();
    void installsAChosenFile();
    void rejectsVariantsThatLeaveTheFolder();
    void defaultSourceIsPinned();
};

void WhisperProviderTest::downloadsOnceThenFindsTheFolder()
{
    LoopbackHttpServer server;
    HttpResponse model;
    model.body = smallModel();
    QVERIFY(!model.body.isEmpty());
    // The body goes out in 64 KiB pieces with 2 ms pauses, so the progress callback sees several
    // partial values rather than one jump to the end.
    model.chunkSize = 64 * 1024;
    model.chunkDelayMs = 2;
    server.setResponse("/cdn/blob", model);
    // The published path answers with a redirect, so the download must follow it to /cdn/blob
    // before it gets the body.
    server.setRedirect("/org/repo/resolve/main/ggml-test-q8_0.bin", "/cdn/blob");

    QTemporaryDir base;
    WhisperRecognizerProvider provider(loopbackSource(server, "/org/repo/resolve/main/ggml-test-q8_0.bin"), "org/repo", 2);
    const std::string folder = provider.modelFolder(base.path().toStdString());
    QCOMPARE(QString::fromStdString(folder),
             base.filePath("models/org/repo/openai_whisper-" + QString::fromStdString(kVariant)));
    // modelFolder only computes the path; nothing exists on disk yet.
    QVERIFY(!QFileInfo::exists(QString::fromStdString(folder)));
    // What a crash during an earlier download left behind goes away with this one.
    const QString abandoned = base.filePath("models/org/repo/.openai_whisper-" + QString::fromStdString(kVariant)
                                            + ".download-Qw12Er");
    QVERIFY(QDir().mkpath(abandoned));
    {
        QFile partial(abandoned + "/ggml-test-q8_0.bin.partial");
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.write(model.body.left(100000));
    }
    // The leftover is backdated by two hours, and the checks after prepareModel expect this
    // staging folder to be gone.
    QVERIFY(kavrin::testing::makeOlder(abandoned, std::chrono::hours(2)));

    QList<double> fractions;
    provider.prepareModel(folder,
                          [&](std::int64_t done, std::int64_t total) {
                              // A zero or unknown total counts as 0, so no division by it happens.
                              fractions.append(total > 0 ? double(done) / double(total) : 0.0);
                              return true;
                          },
                          {});
    QVERIFY(QFileInfo(QString::fromStdString(folder)).isDir());
    QCOMPARE(entriesOf(QString::fromStdString(folder)), QStringList{"ggml-test-q8_0.bin"});
    // Only the final folder remains beside it: both the abandoned staging folder and this run's
    // own staging are gone.
    QCOMPARE(entriesOf(base.filePath("models/org/repo")), QStringList{"openai_whisper-" + QString::fromStdString(kVariant)});
    // At least one strictly partial value shows that progress was reported during the transfer;
    // the values never go back, and the last one is exactly 1.0.
    QVERIFY(std::any_of(fractions.begin(), fractions.end(), [](double f) { return f > 0 && f < 1; }));
    for (qsizetype i = 1; i < fractions.size(); ++i)
        QVERIFY(fractions[i] >= fractions[i - 1]);
    QCOMPARE(fractions.last(), 1.0);
    // The requests are counted now so the next run can be shown to add none.
    const qsizetype requestsAfterDownload = server.requests().size();

    // A later run (a fresh provider, as after a restart) finds the folder and stays offline.
    WhisperRecognizerProvider later(loopbackSource(server, "/org/repo/resolve/main/ggml-test-q8_0.bin"), "org/repo", 2);
    // Empty callbacks are accepted here; the folder already exists, and the request count below
    // must not change.
    later.prepareModel(later.modelFolder(base.path().toStdString()), {}, {});
    const auto recognizer = later.create(folder);
    QCOMPARE(server.requests().size(), requestsAfterDownload);

    // The model it loaded transcribes; progress is read through the recognizer.
    const std::vector<float> samples = kavrin::audio::decodeAudioFile(
        QStringLiteral(KAVRIN_FIXTURES_DIR "/whisper-ref/audio/jfk.wav"));
    int callbacks = 0;
    // The callback counts progress calls; returning true lets transcription continue.
    const auto results = recognizer->transcribe(samples, DecodingOptions{}, [&] {
        ++callbacks;
        return true;
    });
    QCOMPARE(results.size(), std::size_t(1));
    QVERIFY(!results[0].language.empty());
    QVERIFY(callbacks > 0);
    // After a complete run the recognizer reports full progress.
    QCOMPARE(recognizer->progressFraction(), 1.0);
    for (const auto& segment : results[0].segments) {
        QVERIFY(segment.end >= segment.start || segment.words.has_value());
        // With default options every segment carries word timings.
        QVERIFY(segment.words.has_value());
    }
}

void WhisperProviderTest::failedDownloadLeavesNothing_data()
{
    QTest::addColumn<QString>("failure");
    // The expected DownloadError::Reason is stored as an int. Cancellation uses -1 because it
    // throws CancellationError, and no reason is read in that case.
    QTest::addColumn<int>("reason");
    using R = kavrin::DownloadError::Reason;
    QTest::newRow("connection closed mid-body") << "truncated" << int(R::noConnection);
    QTest::newRow("404") << "missing" << int(R::serverRefused);
    QTest::newRow("not a model") << "html" << int(R::damaged);
    QTest::newRow("cancelled") << "cancel" << -1;
    QTest::newRow("another file than the published one") << "checksum" << int(R::damaged);
    QTest::newRow("redirected to another host") << "elsewhere" << int(R::serverRefused);
}

void WhisperProviderTest::failedDownloadLeavesNothing()
{
    QFETCH(QString, failure);
    QFETCH(int, reason);
    LoopbackHttpServer server;
    HttpResponse response;
    response.body = smallModel();
    response.chunkSize = 64 * 1024;
    response.chunkDelayMs = 1;
    if (failure == "truncated")
        response.closeAfter = response.body.size() / 2;
    QByteArray sha1 = sha1Of(smallModel());
    if (failure == "html") {
        response.body = "<html><body>Please log in</body></html>";
        sha1.clear(); // without a checksum, the header check is what catches it
    }
    if (failure == "checksum")
        response.body[response.body.size() / 2] = char(response.body[response.body.size() / 2] ^ 1);
    if (failure == "elsewhere") {
        QUrl other = server.url("/ggml-test.bin");
        other.setHost("localhost");
        server.setRedirect("/ggml-test.bin", other.toString());
    } else if (failure != "missing") {
        server.setResponse("/ggml-test.bin", response);
    }

    QTemporaryDir base;
    WhisperRecognizerProvider provider(loopbackSource(server, "/ggml-test.bin", sha1), "org/repo", 2);
    const std::string folder = provider.modelFolder(base.path().toStdString());
    const auto run = [&] {
        provider.prepareModel(
            folder, [&](std::int64_t done, std::int64_t total) { return failure != "cancel" || done < total * 3 / 10; }, {});
    };
    if (failure == "cancel") {
        QVERIFY_THROWS_EXCEPTION(kavrin::CancellationError, run());
    } else {
        try {
            run();
            QFAIL("The download did not fail");
        } catch (const kavrin::DownloadError& error) {
            const QString message = QString::fromUtf8(error.what());
            // The reason must match the table, and the message must name the requested URL.
            QCOMPARE(int(error.reason()), reason);
            QVERIFY2(message.contains(server.url("/ggml-test.bin").toString()), error.what());
            if (failure == "checksum")
                QVERIFY2(message.contains("SHA-1") && message.contains(sha1), error.what());
            if (failure == "elsewhere")
                QVERIFY2(message.contains("not one of the hosts it may come from"), error.what());
        }
    }
    // Nothing a later run would take for a model: no variant folder, no staging leftovers.
    QVERIFY(!QFileInfo::exists(QString::fromStdString(folder)));
    // The repository folder must be empty, so the failed attempt's staging folders are removed
    // too.
    QCOMPARE(entriesOf(base.filePath("models/org/repo")), QStringList());

    // A later run with a working server completes.
    HttpResponse good;
    good.body = smallModel();
    // The same provider is reused with the response replaced on the same server, so a failure must
    // not block a retry.
    server.setResponse("/ggml-test.bin", good);
    provider.prepareModel(folder, {}, {});
    QCOMPARE(entriesOf(QString::fromStdString(folder)), QStringList{"ggml-test.bin"});
}

// A model the user downloaded elsewhere, put in place by hand through the application: any
// Whisper model in the ggml format, checked by its header; a file named like the published
// one must be that file. A refused or cancelled file leaves the model in place as it was.
void WhisperProviderTest::installsAChosenFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content"); // "model", "altered model", "text"
    QTest::addColumn<bool>("modelInPlace");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("placedAs"); // empty: refused
    QTest::addColumn<QString>("problem");

    QTest::newRow("any ggml model") << "ggml-tiny.bin"
                                    << "model" << false << false << "ggml-tiny.bin"
                                    << "";
    QTest::newRow("the published file") << "ggml-test-q8_0.bin"
                                        << "model" << false << false << "ggml-test-q8_0.bin"
                                        << "";
    // A name without .bin is installed with .bin appended.
    QTest::newRow("a name without .bin") << "whisper-small"
                                         << "model" << false << false << "whisper-small.bin"
                                         << "";
    QTest::newRow("replacing the model in place") << "ggml-tiny.bin"
                                                  << "model" << true << false << "ggml-tiny.bin"
                                                  << "";
    // The published file name ties the bytes to the pinned checksum, so an altered copy is refused
    // with a message naming SHA-1, and the old model stays.
    QTest::newRow("the published name, other bytes") << "ggml-test-q8_0.bin"
                                                     << "altered model" << true << false << ""
                                                     << "SHA-1";
    // Text under a .bin name fails the header check.
    QTest::newRow("not a model") << "notes.bin"
                                 << "text" << true << false << ""
                                 << "is not a Whisper model";
    QTest::newRow("cancelled") << "ggml-tiny.bin"
                               << "model" << true << true << ""
                               << "";
}

void WhisperProviderTest::installsAChosenFile()
{
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(bool, modelInPlace);
    QFETCH(bool, cancel);
    QFETCH(QString, placedAs);
    QFETCH(QString, problem);

    QTemporaryDir chosenDir;
    QByteArray bytes = content == "text" ? QByteArray("Whisper models: see the hub.\n").repeated(20) : smallModel();
    if (content == "altered model")
        bytes[bytes.size() - 10] = char(bytes[bytes.size() - 10] ^ 1);
    const QString chosen = chosenDir.filePath(name);
    {
        QFile file(chosen);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    LoopbackHttpServer server; // never asked: installing is offline
    QTemporaryDir base;
    WhisperRecognizerProvider provider(loopbackSource(server, "/org/repo/resolve/main/ggml-test-q8_0.bin"), "org/repo", 2);
    const QString folder = QString::fromStdString(provider.modelFolder(base.path().toStdString()));
    // A model named ggml-old.bin is placed in the folder first, so replacement and refusal can be
    // told apart by what remains.
    if (modelInPlace) {
        QVERIFY(QDir().mkpath(folder));
        QFile old(folder + "/ggml-old.bin");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(smallModel());
    }

    std::int64_t lastDone = -1;
    std::int64_t lastTotal = -1;
    const auto install = [&] {
        provider.installModel(folder.toStdString(), chosen.toStdString(),
                              [&](std::int64_t done, std::int64_t total) {
                                  lastDone = done;
                                  lastTotal = total;
                                  // When cancelling, only a report with done at 0 lets the install
                                  // go on; any later report stops it.
                                  return !cancel || done == 0;
                              },
                              {});
    };
    if (cancel) {
        QVERIFY_THROWS_EXCEPTION(kavrin::CancellationError, install());
    } else if (placedAs.isEmpty()) {
        try {
            install();
            QFAIL("the file was accepted");
        } catch (const kavrin::transcription::ModelTransferError& error) {
            QCOMPARE(error.reason(), kavrin::transcription::ModelTransferError::Reason::wrongFile);
            QVERIFY2(QString::fromUtf8(error.what()).contains(problem), error.what());
        }
    } else {
        install();
        // A completed install ends with a report where done and total both equal the file size.
        QCOMPARE(lastDone, std::int64_t(bytes.size()));
        QCOMPARE(lastTotal, std::int64_t(bytes.size()));
    }

    // The folder holds exactly the new model, or exactly what was there before; no staging
    // or old copies are left beside it.
    if (!placedAs.isEmpty()) {
        // On acceptance the folder holds only the file under its final name, byte for byte, and
        // create loads it.
        QCOMPARE(entriesOf(folder), QStringList{placedAs});
        QCOMPARE(kavrin::testing::readFile(folder + "/" + placedAs), bytes);
        QVERIFY(provider.create(folder.toStdString()));
    } else if (modelInPlace) {
        // After a refusal or cancellation with a model in place, only the old file remains.
        QCOMPARE(entriesOf(folder), QStringList{"ggml-old.bin"});
    } else {
        QVERIFY(!QFileInfo::exists(folder));
    }
    // Only the variant folder sits in the repository folder, so no staging folder is left beside
    // it.
    QCOMPARE(entriesOf(base.filePath("models/org/repo")), QStringList{"openai_whisper-" + QString::fromStdString(kVariant)});
    // Installing reads only the local file, so the server sees no request.
    QVERIFY(server.requests().isEmpty());
}

void WhisperProviderTest::rejectsVariantsThatLeaveTheFolder()
{
    // Parent steps, a path separator, a bare .. and an empty name must each make modelFolder throw
    // invalid_argument.
    for (const std::string variant : {"../../etc", "a/b", "..", ""}) {
        WhisperRecognizerProvider provider(QUrl("http://127.0.0.1:9/model.bin"), "org/repo", 0, variant);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, provider.modelFolder("/tmp/models"));
    }
}

// The real model comes from a moving address: its published checksum decides, and only the
// model hub's own hosts are reached.
void WhisperProviderTest::defaultSourceIsPinned()
{
    // The default source's URL equals the published constant, and its checksum is fixed, so
    // whatever that address serves must match it.
    const kavrin::DownloadSource source = WhisperRecognizerProvider::defaultSource();
    QCOMPARE(source.url.toString(), QString::fromLatin1(WhisperRecognizerProvider::kDefaultSourceUrl));
    QCOMPARE(source.sha1, QByteArray("e050f7970618a659205450ad97eb95a18d69c9ee"));
    // Besides the URL's own host, two further hosts are allowed, and an unrelated host is not.
    QVERIFY(kavrin::isAllowedHost(source.url, source));
    QVERIFY(kavrin::isAllowedHost(QUrl("https://cas-bridge.xethub.hf.co/xet-bridge-us/blob"), source));
    QVERIFY(kavrin::isAllowedHost(QUrl("https://cdn-lfs.huggingface.co/repos/blob"), source));
    QVERIFY(!kavrin::isAllowedHost(QUrl("https://example.com/ggml-large-v3-turbo-q5_0.bin"), source));
}

// The tests run under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(WhisperProviderTest)
#include "tst_whisper_provider.moc"
