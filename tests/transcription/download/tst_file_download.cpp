/*
 * Exercises kavrin's file download and model-folder placement against a local HTTP server and
 * temporary folders. Each slot sets up responses per request path, then calls downloadFile,
 * isAllowedHost, removeAbandonedStagingFolders or placeModelFolder and checks the files left
 * behind, the thrown error's reason and message, and the paths the server saw. Data-driven slots
 * pair a _data function that declares columns and adds rows with a test function that fetches them
 * by the same names and types, and QtTest runs the test once per row. A check that recurs is that
 * a failure leaves the destination as it was, with no partial file or staging folder beside it.
 */
#include <LoopbackHttpServer.h>
#include <TestFiles.h>
#include <kavrin/download/FileDownload.h>
#include <kavrin/download/StagingFolder.h>
#include <kavrin/model/CancellationError.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <thread>

using kavrin::testing::HttpResponse;
using kavrin::testing::LoopbackHttpServer;
using kavrin::testing::OrdinaryUser;

using kavrin::testing::entriesOf;
using kavrin::testing::readFile;

namespace {

// Produces size bytes of pseudo-random content, so a byte comparison catches any truncation,
// reordering or corruption of a downloaded body.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Seeding with the size makes the content reproducible: two calls with the same size return
    // identical bytes, so a failing row repeats exactly. A size of 0 gives an empty array and the
    // loop does nothing.
    QRandomGenerator generator(size);
    for (char& b : bytes)
        b = static_cast<char>(generator.bounded(256));
    return bytes;
}

} // namespace

// QtTest runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// of the same name without that suffix.
class FileDownloadTest : public QObject {
    Q_OBJECT

private slots:
    void downloadsTheBody_data();
    void downloadsTheBody();
    void followsRedirects();
    void failuresLeaveNothing_data();
    void failuresLeaveNothing();
    void cancelMidwayLeavesNothing();
    void failedDownloadKeepsEarlierFile();
    void checksIntegrity_data();
    void checksIntegrity();
    void staysOnAllowedHosts_data();
    void staysOnAllowedHosts();
    void allowedHostMatching_data();
    void allowedHostMatching();
    void worksFromSeveralThreadsAtOnce();
    void removesOnlyAbandonedStagingFolders_data();
    void removesOnlyAbandonedStagingFolders();
    void placesOnlyCompleteFolders_data();
    void placesOnlyCompleteFolders();
};

// Rows vary the body size, whether the length is announced, and the pause between chunks.
void FileDownloadTest::downloadsTheBody_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("announceLength");
    QTest::addColumn<int>("chunkDelayMs");
    QTest::newRow("small") << qsizetype(1000) << true << 0;
    // 3 MiB plus 17 bytes is 3145745 bytes; the odd remainder keeps the size off a power-of-two
    // boundary.
    QTest::newRow("several pieces, slow") << qsizetype(3 * 1024 * 1024 + 17) << true << 2;
    QTest::newRow("length not announced") << qsizetype(300 * 1024) << false << 1;
    // A zero-byte body must still yield a file and at least one progress report.
    QTest::newRow("empty") << qsizetype(0) << true << 0;
}

// Downloads the row's body into a folder that does not exist yet, then checks the content, that
// the folder holds only the final file with nothing temporary beside it, and what the progress
// callback reported.
void FileDownloadTest::downloadsTheBody()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, announceLength);
    QFETCH(int, chunkDelayMs);
    LoopbackHttpServer server;
    HttpResponse response;
    response.body = randomBytes(size);
    response.announceLength = announceLength;
    response.chunkDelayMs = chunkDelayMs;
    server.setResponse("/model.bin", response);

    QTemporaryDir dir;
    // The folder does not exist yet: the download creates it.
    const QString destination = dir.filePath("models/org/repo/model.bin");
    // Every callback call is recorded as a (received, total) pair; returning true lets the
    // download go on.
    QList<QPair<qint64, qint64>> progress;
    kavrin::downloadFile(server.url("/model.bin"), destination, [&](qint64 received, qint64 total) {
        progress.append({received, total});
        return true;
    });

    QCOMPARE(readFile(destination), response.body);
    QCOMPARE(entriesOf(dir.filePath("models/org/repo")), QStringList{"model.bin"});
    // Progress must be reported at least once even for an empty body, received counts may never go
    // down, and the last count must equal the body size.
    QVERIFY(!progress.isEmpty());
    for (qsizetype i = 1; i < progress.size(); ++i)
        QVERIFY(progress[i].first >= progress[i - 1].first);
    QCOMPARE(progress.last().first, qint64(size));
    // The total is checked only when a length was announced and the body is not empty; otherwise
    // the test leaves the reported total open.
    if (announceLength && size > 0)
        QCOMPARE(progress.first().second, qint64(size));
}

void FileDownloadTest::followsRedirects()
{
    LoopbackHttpServer server;
    HttpResponse response;
    response.body = randomBytes(200 * 1024);
    server.setResponse("/cdn/blob", response);
    // The first hop answers with a relative Location under the default status, the second with an
    // absolute URL and status 307.
    server.setRedirect("/resolve/model.bin", "/hop");                    // relative
    server.setRedirect("/hop", server.url("/cdn/blob").toString(), 307); // absolute

    QTemporaryDir dir;
    const QString destination = dir.filePath("model.bin");
    kavrin::downloadFile(server.url("/resolve/model.bin"), destination);
    QCOMPARE(readFile(destination), response.body);
    // The client may repeat a request on a fresh connection; the path taken is what counts.
    QStringList path = server.requests();
    // removeDuplicates keeps the first occurrence of each path, so the comparison is of the order
    // in which paths were first requested.
    path.removeDuplicates();
    QCOMPARE(path, (QStringList{"/resolve/model.bin", "/hop", "/cdn/blob"}));

    // A loop of redirects ends with an error, not a hang.
    server.setRedirect("/loop", "/loop");
    // A redirect to itself must throw DownloadError and must not create the destination file.
    QVERIFY_THROWS_EXCEPTION(kavrin::DownloadError, kavrin::downloadFile(server.url("/loop"), dir.filePath("loop.bin")));
    QVERIFY(!QFile::exists(dir.filePath("loop.bin")));
}

void FileDownloadTest::failuresLeaveNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("destination"); // relative to the temporary folder
    QTest::addColumn<QString>("expected");    // part of the message besides the URL
    // The reason is stored as an int, so rows are compared with int(error.reason()).
    QTest::addColumn<int>("reason");
    using R = kavrin::DownloadError::Reason;

    QTest::newRow("404") << "/missing"
                         << "out/model.bin"
                         << "404" << int(R::serverRefused);
    QTest::newRow("server error") << "/broken"
                                  << "out/model.bin"
                                  << "500" << int(R::serverRefused);
    // 1048576 is the 1 MiB body that "/truncated" copies from "/ok"; the message is expected to
    // name the full size the server promised.
    QTest::newRow("connection closed mid-body") << "/truncated"
                                                << "out/model.bin"
                                                << "of 1048576 bytes" << int(R::noConnection);
    // "/closed-port" is registered with no response; the test moves the URL to a port nothing
    // listens on.
    QTest::newRow("nothing listening") << "/closed-port"
                                       << "out/model.bin"
                                       << "refused" << int(R::noConnection);
    QTest::newRow("more than the disk has free") << "/enormous"
                                                 << "out/model.bin"
                                                 << "free" << int(R::diskFull);
    // "blocker" is made a plain file, so the destination's folder cannot be created.
    QTest::newRow("folder is a file") << "/ok"
                                      << "blocker/model.bin"
                                      << "blocker" << int(R::other);
    QTest::newRow("read-only folder") << "/ok"
                                      << "read-only/model.bin"
                                      << "read-only" << int(R::other);
    // A file: URL contains ':' and is used as it stands instead of being resolved against the
    // server.
    QTest::newRow("not http") << "file:///etc/hostname"
                              << "out/model.bin"
                              << "http" << int(R::other);
}

// Runs one failing download and checks the error's URL, message fragment, closing full stop and
// reason, then that the destination folder holds nothing.
void FileDownloadTest::failuresLeaveNothing()
{
    QFETCH(QString, path);
    QFETCH(QString, destination);
    QFETCH(QString, expected);
    QFETCH(int, reason);

    LoopbackHttpServer server;
    HttpResponse ok;
    ok.body = randomBytes(1024 * 1024);
    server.setResponse("/ok", ok);
    HttpResponse broken;
    broken.status = 500;
    broken.reason = "Internal Server Error";
    broken.body = "oops";
    server.setResponse("/broken", broken);
    // The copy keeps the 1 MiB body and its announced length, but closeAfter ends the connection
    // after 300 KiB.
    HttpResponse truncated = ok;
    truncated.closeAfter = 300 * 1024;
    truncated.chunkDelayMs = 1;
    server.setResponse("/truncated", truncated);
    // An announced length no disk here has free (a petabyte): refused before a byte is written.
    HttpResponse enormous = ok;
    // With the 1 MiB body, 2^30 repeats come to 2^20 × 2^30 = 2^50 bytes.
    enormous.repeat = qint64(1) << 30;
    server.setResponse("/enormous", enormous);

    QTemporaryDir dir;
    QFile blocker(dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(QDir(dir.path()).mkdir("read-only"));
    // The read-only folder binds root too: the download runs as an ordinary user.
    std::optional<OrdinaryUser> user;
    if (destination.startsWith("read-only")) {
        user.emplace(dir.path());
        QVERIFY(user->isValid());
    }
    // Every row drops write permission on "read-only" (owner may list and enter, not create), but
    // only the read-only row writes there and checks that it took effect.
    QFile::setPermissions(dir.filePath("read-only"), QFile::ReadOwner | QFile::ExeOwner);
    QVERIFY(!destination.startsWith("read-only") || !QFileInfo(dir.filePath("read-only")).isWritable());

    QUrl url = path.contains(':') ? QUrl(path) : server.url(path);
    if (path == "/closed-port") {
        // A port that was just free: nothing listens there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        url.setPort(probe.serverPort());
    }
    try {
        // The callback always continues, so any failure comes from the download itself, not from
        // cancelling.
        kavrin::downloadFile(url, dir.filePath(destination), [](qint64, qint64) { return true; });
        QFAIL("The download did not fail");
    } catch (const kavrin::DownloadError& error) {
        const QString message = QString::fromStdString(error.what());
        // The message must quote the URL, contain the row's fragment and end with a full stop.
        QVERIFY2(message.contains(url.toString()), qPrintable(message));
        QVERIFY2(message.contains(expected), qPrintable(message));
        QVERIFY2(message.endsWith('.'), qPrintable(message));
        QCOMPARE(int(error.reason()), reason);
    }
    // The folder may not exist, as in the "blocker" row where that path is a file; when it is a
    // folder it must be empty.
    const QString folder = QFileInfo(dir.filePath(destination)).absolutePath();
    if (QFileInfo(folder).isDir())
        QCOMPARE(entriesOf(folder), QStringList());
    // Write permission is given back so QTemporaryDir can delete the folder on destruction.
    QFile::setPermissions(dir.filePath("read-only"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    user.reset();
}

void FileDownloadTest::cancelMidwayLeavesNothing()
{
    LoopbackHttpServer server;
    HttpResponse response;
    response.body = randomBytes(4 * 1024 * 1024);
    // 32 KiB chunks with 5 ms pauses make the 4 MiB body 128 chunks, about 640 ms of sending,
    // which leaves time to stop midway.
    response.chunkSize = 32 * 1024;
    response.chunkDelayMs = 5;
    server.setResponse("/model.bin", response);

    QTemporaryDir dir;
    const QString destination = dir.filePath("out/model.bin");
    qint64 seen = 0;
    int callsAfterCancel = 0;
    bool cancelled = false;
    QVERIFY_THROWS_EXCEPTION(kavrin::CancellationError,
                             kavrin::downloadFile(server.url("/model.bin"), destination, [&](qint64 received, qint64) {
                                 if (cancelled)
                                     ++callsAfterCancel;
                                 seen = received;
                                 // The first report at or above 256 KiB returns false, which must
                                 // end the download with CancellationError.
                                 cancelled = received >= 256 * 1024;
                                 return !cancelled;
                             }));
    QVERIFY(seen < response.body.size());
    // No further progress call may arrive once the callback has returned false.
    QCOMPARE(callsAfterCancel, 0);
    // The cancelled download must leave nothing in "out".
    QCOMPARE(entriesOf(dir.filePath("out")), QStringList());
}

// A download that breaks off after 100 KiB of 512 KiB must leave the existing file's content
// untouched and add nothing beside it.
void FileDownloadTest::failedDownloadKeepsEarlierFile()
{
    LoopbackHttpServer server;
    HttpResponse truncated;
    truncated.body = randomBytes(512 * 1024);
    truncated.closeAfter = 100 * 1024;
    server.setResponse("/model.bin", truncated);

    QTemporaryDir dir;
    const QString destination = dir.filePath("model.bin");
    QFile earlier(destination);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("complete earlier model");
    earlier.close();

    QVERIFY_THROWS_EXCEPTION(kavrin::DownloadError, kavrin::downloadFile(server.url("/model.bin"), destination));
    QCOMPARE(readFile(destination), QByteArray("complete earlier model"));
    QCOMPARE(entriesOf(dir.path()), QStringList{"model.bin"});
}

// The SHA-1 is computed as the bytes arrive (over redirects, of the final body only) and
// decides before the file takes its place.
void FileDownloadTest::checksIntegrity_data()
{
    QTest::addColumn<bool>("redirected");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<bool>("upperCase"); // the expected digest written in capitals

    QTest::newRow("matches") << false << true << false;
    QTest::newRow("matches, digest in capitals") << false << true << true;
    QTest::newRow("matches after a redirect") << true << true << false;
    QTest::newRow("differs") << false << false << false;
    QTest::newRow("differs after a redirect") << true << false << false;
}

// Downloads with an expected SHA-1, directly or through a 302, and checks that a mismatch throws a
// damaged error naming both digests and keeps the earlier file.
void FileDownloadTest::checksIntegrity()
{
    QFETCH(bool, redirected);
    QFETCH(bool, matches);
    QFETCH(bool, upperCase);

    LoopbackHttpServer server;
    HttpResponse response;
    response.body = randomBytes(700 * 1024);
    response.chunkSize = 16 * 1024;
    server.setResponse("/cdn/model.bin", response);
    HttpResponse redirect;
    redirect.status = 302;
    redirect.reason = "Found";
    redirect.body = "<html>moved</html>"; // never part of the file nor of its checksum
    redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/cdn/model.bin")));
    server.setResponse("/resolve/model.bin", redirect);

    // toHex gives lower-case hex; the mismatching digest is taken over only the first 1000 bytes.
    QByteArray published = QCryptographicHash::hash(response.body, QCryptographicHash::Sha1).toHex();
    if (!matches)
        published = QCryptographicHash::hash(response.body.left(1000), QCryptographicHash::Sha1).toHex();
    if (upperCase)
        published = published.toUpper();
    QTemporaryDir dir;
    const QString destination = dir.filePath("model.bin");
    {
        QFile earlier(destination);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("complete earlier model");
    }
    // The source carries the start URL, an empty allowed-host list and the expected digest.
    const kavrin::DownloadSource source(server.url(redirected ? "/resolve/model.bin" : "/cdn/model.bin"), {}, published);
    if (matches) {
        kavrin::downloadFile(source, destination);
        QCOMPARE(readFile(destination), response.body);
    } else {
        try {
            kavrin::downloadFile(source, destination);
            QFAIL("A file with another checksum was kept");
        } catch (const kavrin::DownloadError& error) {
            const QString message = QString::fromStdString(error.what());
            QVERIFY2(message.contains("SHA-1"), qPrintable(message));
            QCOMPARE(error.reason(), kavrin::DownloadError::Reason::damaged);
            // The expected digest must appear in lower case even when it was given in capitals,
            // and the digest of the received body must appear as well.
            QVERIFY2(message.contains(QString::fromLatin1(published.toLower())), qPrintable(message));
            QVERIFY2(message.contains(QCryptographicHash::hash(response.body, QCryptographicHash::Sha1).toHex()),
                     qPrintable(message));
        }
        // On a mismatch the earlier file keeps its content.
        QCOMPARE(readFile(destination), QByteArray("complete earlier model"));
    }
    // In every row the folder ends with only model.bin: no partial file stays behind.
    QCOMPARE(entriesOf(dir.path()), QStringList{"model.bin"});
}

// Redirects lead only to the allowed hosts. The loopback server answers to two names,
// 127.0.0.1 and localhost, which stand for two hosts here.
void FileDownloadTest::staysOnAllowedHosts_data()
{
    QTest::addColumn<QString>("start");        // host of the first request
    QTest::addColumn<QString>("redirectHost"); // empty: no redirect
    QTest::addColumn<QStringList>("allowed");  // the source's allowed domains
    QTest::addColumn<QString>("refusedHost");  // empty: the download succeeds
    QTest::addColumn<QStringList>("requests"); // paths the server saw

    // With no list only the starting host is accepted, so a redirect to the other name is refused
    // and its path never requested.
    QTest::newRow("no list: same host") << "127.0.0.1"
                                        << "127.0.0.1" << QStringList() << "" << QStringList{"/resolve", "/cdn"};
    QTest::newRow("no list: another host refused") << "127.0.0.1"
                                                   << "localhost" << QStringList() << "localhost" << QStringList{"/resolve"};
    // "LOCALHOST." in capitals with a closing dot must still match localhost.
    QTest::newRow("listed hosts") << "127.0.0.1"
                                  << "localhost" << QStringList{"127.0.0.1", "LOCALHOST."} << ""
                                  << QStringList{"/resolve", "/cdn"};
    QTest::newRow("redirect off the list refused")
        << "localhost"
        << "127.0.0.1" << QStringList{"localhost"} << "127.0.0.1" << QStringList{"/resolve"};
    // With no redirect the first URL itself is checked, and refusing it means the server sees no
    // request at all.
    QTest::newRow("first address off the list refused") << "127.0.0.1"
                                                        << "" << QStringList{"localhost"} << "127.0.0.1" << QStringList();
}

// Starts a download on one host name, optionally redirected to another, and checks whether it
// finished or was refused by name, and which paths the server saw.
void FileDownloadTest::staysOnAllowedHosts()
{
    QFETCH(QString, start);
    QFETCH(QString, redirectHost);
    QFETCH(QStringList, allowed);
    QFETCH(QString, refusedHost);
    QFETCH(QStringList, requests);

    LoopbackHttpServer server;
    HttpResponse response;
    response.body = randomBytes(100 * 1024);
    server.setResponse("/cdn", response);
    // Builds a URL on the same server and port but with the given host name.
    const auto at = [&](const QString& host, const QString& path) {
        QUrl url = server.url(path);
        url.setHost(host);
        return url;
    };
    if (!redirectHost.isEmpty())
        server.setRedirect("/resolve", at(redirectHost, "/cdn").toString());

    QTemporaryDir dir;
    const QString destination = dir.filePath("out/model.bin");
    // Without a redirect the download starts at "/cdn" directly.
    const kavrin::DownloadSource source(at(start, redirectHost.isEmpty() ? "/cdn" : "/resolve"), allowed);
    if (refusedHost.isEmpty()) {
        kavrin::downloadFile(source, destination);
        QCOMPARE(readFile(destination), response.body);
    } else {
        try {
            kavrin::downloadFile(source, destination);
            QFAIL("The download reached a host off the list");
        } catch (const kavrin::DownloadError& error) {
            const QString message = QString::fromStdString(error.what());
            QVERIFY2(message.contains("not one of the hosts it may come from"), qPrintable(message));
            QVERIFY2(message.contains(refusedHost), qPrintable(message));
        }
        // A refused download must not create the destination file.
        QVERIFY(!QFile::exists(destination));
    }
    // Repeats are dropped, so the list is the distinct paths in order of first request; a refused
    // redirect target never appears.
    QStringList seen = server.requests();
    seen.removeDuplicates();
    QCOMPARE(seen, requests);
}

void FileDownloadTest::allowedHostMatching_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");

    // The model hub and the hosts it serves its files from.
    QTest::newRow("hub") << "https://huggingface.co/org/repo/resolve/main/model.bin" << true;
    QTest::newRow("hub in capitals, closing dot") << "https://HuggingFace.CO./x" << true;
    QTest::newRow("file host below the hub") << "https://cdn-lfs.huggingface.co/repos/x" << true;
    QTest::newRow("file host below the short domain") << "https://cas-bridge.xethub.hf.co/xet-bridge-us/x" << true;
    QTest::newRow("short domain itself") << "https://hf.co/x" << true;
    // "evilhf.co" ends with the letters of hf.co but not at a label boundary, so it must not
    // match.
    QTest::newRow("look-alike suffix") << "https://evilhf.co/x" << false;
    QTest::newRow("hub name as a subdomain elsewhere") << "https://huggingface.co.example.com/x" << false;
    QTest::newRow("another site") << "https://example.com/huggingface.co" << false;
    // The text before '@' is user info, so the host here is example.com.
    QTest::newRow("user info is not the host") << "https://huggingface.co@example.com/x" << false;
    QTest::newRow("no host") << "https:///x" << false;
}

void FileDownloadTest::allowedHostMatching()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    // The source allows two domains; the rows expect each domain itself and its subdomains to
    // match, whatever their case or a closing dot.
    const kavrin::DownloadSource hub(QUrl("https://huggingface.co/model.bin"), {"huggingface.co", "hf.co"});
    QCOMPARE(kavrin::isAllowedHost(QUrl(url), hub), allowed);
}

// Runs two downloads on separate threads at the same time and checks both complete with their own
// bodies.
void FileDownloadTest::worksFromSeveralThreadsAtOnce()
{
    LoopbackHttpServer server;
    HttpResponse first;
    first.body = randomBytes(700 * 1024);
    first.chunkDelayMs = 1;
    server.setResponse("/first", first);
    HttpResponse second;
    second.body = randomBytes(900 * 1024);
    second.chunkDelayMs = 1;
    server.setResponse("/second", second);

    QTemporaryDir dir;
    // Each thread stores any exception in its own slot, since an exception cannot cross join() and
    // the main thread checks both afterwards.
    std::exception_ptr failures[2];
    const auto run = [&](int index, const QString& path) {
        try {
            // mid(1) drops the leading slash: "/first" becomes the file "first".
            kavrin::downloadFile(server.url(path), dir.filePath(path.mid(1)));
        } catch (...) {
            failures[index] = std::current_exception();
        }
    };
    std::thread a(run, 0, QStringLiteral("/first"));
    std::thread b(run, 1, QStringLiteral("/second"));
    a.join();
    b.join();
    QVERIFY(!failures[0] && !failures[1]);
    QCOMPARE(readFile(dir.filePath("first")), first.body);
    QCOMPARE(readFile(dir.filePath("second")), second.body);
}

void FileDownloadTest::removesOnlyAbandonedStagingFolders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("idleMinutes");
    QTest::addColumn<bool>("fileTouchedNow"); // one file inside written just now
    QTest::addColumn<bool>("removed");

    // Only folders starting with the given prefix are candidates, and only when nothing in them
    // was touched within the idle window.
    QTest::newRow("left by a crash") << ".model.download-Ab12Cd" << 60 << false << true;
    QTest::newRow("download in progress") << ".model.download-Ef34Gh" << 0 << false << false;
    // The folder is old but a nested file was written just now, so removal must look at files
    // below it.
    QTest::newRow("old folder, file still growing") << ".model.download-Ij56Kl" << 60 << true << false;
    QTest::newRow("another model's staging") << ".other.download-Mn78Op" << 60 << false << false;
    QTest::newRow("the model folder itself") << "model" << 60 << false << false;
}

void FileDownloadTest::removesOnlyAbandonedStagingFolders()
{
    QFETCH(QString, name);
    QFETCH(int, idleMinutes);
    QFETCH(bool, fileTouchedNow);
    QFETCH(bool, removed);

    QTemporaryDir parent;
    const QString folder = parent.filePath(name);
    QVERIFY(QDir().mkpath(folder + "/nested"));
    for (const QString& file : {folder + "/model.bin.partial", folder + "/nested/part"}) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(randomBytes(4096));
    }
    // makeOlder ages the folder and its contents by idleMinutes; 0 leaves them fresh.
    QVERIFY(kavrin::testing::makeOlder(folder, std::chrono::minutes(idleMinutes)));
    // Appending after the aging refreshes only the nested file's time.
    if (fileTouchedNow) {
        QFile out(folder + "/nested/part");
        QVERIFY(out.open(QIODevice::Append));
        out.write("more");
    }

    // The return value is the number of folders removed, 1 or 0 in these rows.
    const int count = kavrin::removeAbandonedStagingFolders(parent.path(), ".model.download-");
    QCOMPARE(count, removed ? 1 : 0);
    QCOMPARE(QFileInfo::exists(folder), !removed);
}

// A model folder appears, or changes, only complete: a failed or stopped fill leaves what was
// there (or nothing), and no staging folder is left beside it.
void FileDownloadTest::placesOnlyCompleteFolders_data()
{
    QTest::addColumn<QString>("before"); // the model file's content in place; empty: no folder
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("fill");  // "writes", "fails" or "stopped"
    QTest::addColumn<QString>("after"); // empty: no folder

    QTest::newRow("new folder") << "" << false << "writes"
                                << "new";
    QTest::newRow("replacing the folder in place") << "old" << true << "writes"
                                                   << "new";
    // With keepExisting a folder already in place wins over the new fill.
    QTest::newRow("another download finished first") << "theirs" << false << "writes"
                                                     << "theirs";
    QTest::newRow("failed, nothing in place") << "" << false << "fails"
                                              << "";
    QTest::newRow("failed, the old folder stays") << "old" << true << "fails"
                                                  << "old";
    // Stop is requested after the fill has written, so cancellation must be checked between the
    // fill and the move.
    QTest::newRow("stopped before the move") << "old" << true << "stopped"
                                             << "old";
}

// Fills a staged folder through placeModelFolder and checks that the model folder ends whole or
// unchanged, and that nothing else remains in the parent.
void FileDownloadTest::placesOnlyCompleteFolders()
{
    QFETCH(QString, before);
    QFETCH(bool, replace);
    QFETCH(QString, fill);
    QFETCH(QString, after);

    QTemporaryDir parent;
    const QString folder = parent.filePath("model");
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    if (!before.isEmpty()) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(write(folder + "/model.bin", before.toUtf8()));
    }
    // The stop source is shared by the fill callback, which requests the stop, and
    // placeModelFolder, which receives its token.
    std::stop_source stop;
    const auto place = [&] {
        kavrin::placeModelFolder(
            folder, replace ? kavrin::Placement::replace : kavrin::Placement::keepExisting,
            [&](const QString& staged) {
                QVERIFY(write(staged + "/model.bin", "new"));
                if (fill == "fails")
                    throw kavrin::transcription::ModelTransferError(
                        kavrin::transcription::ModelTransferError::Reason::damaged, "not the model");
                if (fill == "stopped")
                    stop.request_stop();
            },
            stop.get_token());
    };
    if (fill == "fails")
        QVERIFY_THROWS_EXCEPTION(kavrin::transcription::ModelTransferError, place());
    else if (fill == "stopped")
        QVERIFY_THROWS_EXCEPTION(kavrin::CancellationError, place());
    else
        place();

    // The parent may hold only "model" or nothing: any staging folder left over fails this
    // comparison.
    QCOMPARE(entriesOf(parent.path()), after.isEmpty() ? QStringList() : QStringList{"model"});
    if (!after.isEmpty()) {
        QCOMPARE(entriesOf(folder), QStringList{"model.bin"});
        QCOMPARE(readFile(folder + "/model.bin"), after.toUtf8());
    }
}

// QTEST_GUILESS_MAIN runs the tests without a GUI application; the moc include is needed because
// Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(FileDownloadTest)
#include "tst_file_download.moc"
