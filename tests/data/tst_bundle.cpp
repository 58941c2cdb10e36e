// The ".qproj" bundle on disk, meta.json, the schema and its migrations, and bad input.

#include "TestSupport.h"
#include <TestFiles.h>

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/model/Uuid.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>

#include <optional>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

using kavrin::testing::entriesOf;
using kavrin::testing::makeOlder;
using kavrin::testing::OrdinaryUser;
using kavrin::testing::readFile;

namespace {
// Used as the starting project throughout, with a title, empty notes and no settings. Tests
// compare what fetchProject returns against it by value, so any field the store fails to keep
// shows up as a mismatch.
const Project initialProject{u"Study"_s, QString(), {}};

// Replaces the whole file with the given bytes. If the open fails, QVERIFY records the failure and
// returns from this helper only, so the calling test goes on with whatever is already on disk.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Turns an open into a comparable string: the refusal's description when QProjectBundleError is
// thrown, otherwise the marker "<opened>". Exceptions of any other type propagate to the test. A
// bundle that did open is a temporary, dropped at the end of the statement.
QString bundleErrorOpening(const QString& root)
{
    try {
        QProjectBundle::open(root);
    } catch (const QProjectBundleError& e) {
        return e.description();
    }
    return u"<opened>"_s;
}
} // namespace

// Each private slot is a test that QTest runs in declaration order. A slot ending in _data fills
// the rows for the slot of the same name without the suffix, which runs once per row and reads the
// columns with QFETCH.
class TestBundle : public QObject {
    Q_OBJECT
private slots:
    void createLaysOutTheBundle();
    void createWhereSomethingExists();
    void createInUnwritableFolder();
    void metaJsonByteLayout();
    void openRoundTrip();
    void openErrors_data();
    void openErrors();
    void openMissingMetaFile();
    void openWithDeletedDatabase();
    void openWithBrokenDatabase_data();
    void openWithBrokenDatabase();
    void readOnlyBundleKeepsData();
    void secondOpenerIsRefused();
    void readOnlyOpenerAlongsideTheOpener();
    void readOnlyOpenRefusals_data();
    void readOnlyOpenRefusals();
    void openRemovesOnlyStagingLeftovers();
    void openKeepsEveryRecording_data();
    void openKeepsEveryRecording();
    void lockLeftBehind_data();
    void lockLeftBehind();
    void openRefusesMetaFileThatIsNoPlainFile_data();
    void openRefusesMetaFileThatIsNoPlainFile();
    void mediaPathStaysInsideMedia_data();
    void mediaPathStaysInsideMedia();
    void schemaAsDeclared();
    void migrationsAppliedOnce();
    void suggestionModelKeptFromNowOn();
    void projectIdStoredOnce_data();
    void projectIdStoredOnce();
    void projectRowIsReplaced();
};

void TestBundle::createLaysOutTheBundle()
{
    QTemporaryDir tmp;
    // The parent folder does not exist yet, so create has to make the missing intermediate folder
    // as well as the bundle itself.
    const QString root = tmp.filePath(u"parent/Untitled.qproj"_s);
    std::optional<QProjectBundle> bundle = QProjectBundle::create(root, initialProject, u"0.1.0"_s);

    QCOMPARE(bundle->rootPath(), root);
    QCOMPARE(bundle->sqlitePath(), root + u"/project.sqlite"_s);
    QCOMPARE(bundle->metaPath(), root + u"/meta.json"_s);
    QCOMPARE(bundle->mediaRootPath(), root + u"/media"_s);
    QCOMPARE(bundle->lockPath(), root + u"/.kavrin.lock"_s);
    const QUuid id = QUuid::fromString(u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
    // A recording's media folder is named by its id in upper case without braces: the lower-case
    // text given to fromString comes back upper-cased under media/.
    QCOMPARE(bundle->mediaDirectory(id), root + u"/media/0F8FAD5B-D9CB-469F-A165-70867728950E"_s);

    const auto entries = [&] {
        QStringList names = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // SQLite's rollback journal may briefly sit beside the database, so it is dropped from the
        // listing to keep the comparison stable.
        names.removeAll(u"project.sqlite-journal"_s);
        return names;
    };
    // While the bundle is open, its hidden lock file is there too.
    QVERIFY(bundle->holdsLock());
    QCOMPARE(entries(), (QStringList{u".kavrin.lock"_s, u"media"_s, u"meta.json"_s, u"project.sqlite"_s}));
    QVERIFY(QDir(root + u"/media"_s).isEmpty());
    // A new bundle records schema version 1 and the app version that was passed to create.
    QCOMPARE(bundle->meta().schemaVersion, 1);
    QCOMPARE(bundle->meta().appVersion, u"0.1.0"_s);
    QCOMPARE(bundle->database().fetchProject(), initialProject);
    QCOMPARE(bundle->database().fetchAllRecordings(), QList<Recording>());

    // Copies share the lock; it goes with the last of them.
    std::optional<QProjectBundle> copy = bundle;
    bundle.reset();
    // After the first handle is released, the remaining copy still keeps the lock file on disk.
    QVERIFY(QFileInfo::exists(root + u"/.kavrin.lock"_s));
    copy.reset();
    // Releasing the last copy removes the lock, leaving the three entries a closed bundle has.
    QCOMPARE(entries(), (QStringList{u"media"_s, u"meta.json"_s, u"project.sqlite"_s}));
}

// An empty folder and a plain file at the root path both count as an existing project. Create
// refuses both with bundleAlreadyExists and leaves each as it was found.
void TestBundle::createWhereSomethingExists()
{
    QTemporaryDir tmp;
    const QString dirRoot = tmp.filePath(u"Existing.qproj"_s);
    QVERIFY(QDir().mkpath(dirRoot));
    const QString fileRoot = tmp.filePath(u"File.qproj"_s);
    writeFile(fileRoot, "not a bundle");

    for (const QString& root : {dirRoot, fileRoot}) {
        try {
            QProjectBundle::create(root, initialProject, u"0.1.0"_s);
            QFAIL("created over an existing path");
        } catch (const QProjectBundleError& e) {
            QCOMPARE(e.errorCase(), QProjectBundleError::bundleAlreadyExists);
            QCOMPARE(e.description(), u"A project already exists at "_s + root + u"."_s);
            // The caught error compares equal to the one the factory builds for the same root, so
            // errors are compared by value in the tests below.
            QCOMPARE(e, QProjectBundleError::bundleAlreadyExistsError(root));
        }
    }
    // The empty folder is still empty, so no partial bundle is left behind after the refusal.
    QVERIFY(QDir(dirRoot).isEmpty());
    QCOMPARE(readFile(fileRoot), QByteArray("not a bundle"));

    // A bundle that was created stays untouched by a second attempt.
    const QString root = tmp.filePath(u"Study.qproj"_s);
    const QProjectBundle first = QProjectBundle::create(root, initialProject, u"0.1.0"_s);
    const QByteArray meta = readFile(first.metaPath());
    // Different project data and app version, so any overwrite of meta.json or of the project row
    // would show in the two checks that follow.
    QVERIFY_THROWS_EXCEPTION(QProjectBundleError, QProjectBundle::create(root, Project{u"Other"_s, {}, {}}, u"9"_s));
    QCOMPARE(readFile(first.metaPath()), meta);
    QCOMPARE(first.database().fetchProject(), initialProject);
}

// A folder no one can create: its parent path is a regular file (which binds root too).
void TestBundle::createInUnwritableFolder()
{
    QTemporaryDir tmp;
    const QString blocker = tmp.filePath(u"notes.txt"_s);
    writeFile(blocker, "not a folder");
    // The root lies below a regular file, so no folder can be made there. The refusal arrives as
    // FileSystemError, not QProjectBundleError, and names the root folder.
    const QString root = blocker + u"/Study.qproj"_s;
    try {
        QProjectBundle::create(root, initialProject, u"0.1.0"_s);
        QFAIL("created below a file");
    } catch (const FileSystemError& e) {
        QCOMPARE(e.description(), u"The folder "_s + root + u" could not be created."_s);
    }
    // The blocking file keeps its bytes after the failed create.
    QCOMPARE(readFile(blocker), QByteArray("not a folder"));
}

void TestBundle::metaJsonByteLayout()
{
    // Fixed fields let the encoded bytes be compared exactly: keys in sorted order, two-space
    // indent, " : " between key and value, and no trailing newline.
    const QProjectMeta meta{1, u"0.1.0"_s, QDateTime(QDate(2025, 3, 1), QTime(9, 30, 0), Qt::UTC)};
    QCOMPARE(meta.encode(), QByteArray("{\n"
                                       "  \"appVersion\" : \"0.1.0\",\n"
                                       "  \"createdAt\" : \"2025-03-01T09:30:00Z\",\n"
                                       "  \"schemaVersion\" : 1\n"
                                       "}"));
    QCOMPARE(QProjectMeta::decode(meta.encode()), meta);

    // Written as UTC whatever the zone of the value; escaping of quotes and slashes.
    const QProjectMeta other{1, u"1.0 \"beta\"/x"_s, QDateTime(QDate(2025, 3, 1), QTime(10, 30, 0), Qt::OffsetFromUTC, 3600)};
    QVERIFY(other.encode().contains("\"createdAt\" : \"2025-03-01T09:30:00Z\""));
    // The app version 1.0 "beta"/x is expected with each quote written as \" and the slash as \/.
    // The C++ literal spells these with doubled backslashes.
    QVERIFY(other.encode().contains("\"appVersion\" : \"1.0 \\\"beta\\\"\\/x\""));
    // QDateTime equality compares instants, so the decoded UTC time equals the value that was
    // given with an offset.
    QCOMPARE(QProjectMeta::decode(other.encode()), other);

    // The file a new bundle gets is that layout.
    QTemporaryDir tmp;
    const QProjectBundle bundle = QProjectBundle::create(tmp.filePath(u"A.qproj"_s), initialProject, u"0.1.0"_s);
    // The file written by create is byte for byte what encode yields for the meta the bundle
    // reports.
    QCOMPARE(readFile(bundle.metaPath()), bundle.meta().encode());
}

void TestBundle::openRoundTrip()
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Study.qproj"_s);
    Recording recording = makeRecording();
    QProjectMeta createdMeta;
    {
        // The scoped bundle closes at the end of the block, releasing its lock before the reopen
        // below.
        const QProjectBundle bundle = QProjectBundle::create(root, initialProject, u"0.1.0"_s);
        bundle.database().insertRecording(recording);
        createdMeta = bundle.meta();
    }
    {
        // A trailing separator names the same bundle.
        const QProjectBundle reopened = QProjectBundle::open(root + u"/"_s);
        // The trailing separator is dropped from rootPath, so both spellings give the same root.
        QCOMPARE(reopened.rootPath(), root);
        QCOMPARE(reopened.meta(), createdMeta);
        QCOMPARE(reopened.database().fetchAllRecordings(), QList<Recording>{recording});
    }

    // Unknown keys are ignored, older schema versions accepted.
    writeFile(root + u"/meta.json"_s,
              "{\"schemaVersion\":0,\"appVersion\":\"0.0.1\",\"createdAt\":\"2024-01-02T03:04:05+02:00\","
              "\"extra\":[1,2]}");
    // Schema 0 is below the supported version and is accepted; the key extra is skipped without
    // complaint.
    const QProjectBundle older = QProjectBundle::open(root);
    // 03:04:05 at +02:00 is the instant 01:04:05 UTC, which is what the decoded createdAt compares
    // equal to.
    QCOMPARE(older.meta(), (QProjectMeta{0, u"0.0.1"_s, QDateTime(QDate(2024, 1, 2), QTime(1, 4, 5), Qt::UTC)}));
}

void TestBundle::openErrors_data()
{
    QTest::addColumn<QByteArray>("meta");
    QTest::addColumn<QString>("message"); // {path} stands for the bundle path
    // Template for the unreadable-meta message: %1 takes each row's reason, and the test fills in
    // {path} with the bundle root.
    const QString corrupt = u"{path}'s meta.json could not be read (%1), so it cannot be opened as a Kavrin project."_s;
    // Schema 2 is one above the supported 1; the expected message names both numbers and asks for
    // an update.
    QTest::newRow("newer schema") << QByteArray(
        "{\"schemaVersion\":2,\"appVersion\":\"0.2.0\",\"createdAt\":\"2025-03-01T09:30:00Z\"}")
                                  << u"This project was created by a newer version of Kavrin (schema 2) than this build "
                                     "supports (schema 1). Update Kavrin to open it."_s;
    // The JSON parser's error offset is part of the text: offset 1 for "schemaVersion = 1" and
    // offset 0 for an empty file.
    QTest::newRow("not json") << QByteArray("schemaVersion = 1")
                              << corrupt.arg(u"not valid JSON: illegal value at offset 1"_s);
    QTest::newRow("empty file") << QByteArray() << corrupt.arg(u"not valid JSON: illegal value at offset 0"_s);
    QTest::newRow("array") << QByteArray("[1]") << corrupt.arg(u"the content is not a JSON object"_s);
    QTest::newRow("missing appVersion") << QByteArray("{\"schemaVersion\":1,\"createdAt\":\"2025-03-01T09:30:00Z\"}")
                                        << corrupt.arg(u"the key \"appVersion\" is missing"_s);
    QTest::newRow("missing createdAt") << QByteArray("{\"schemaVersion\":1,\"appVersion\":\"0.1.0\"}")
                                       << corrupt.arg(u"the key \"createdAt\" is missing"_s);
    // A quoted "1" is refused just like 1.5 below. Only a JSON number with no fraction is taken as
    // the schema version.
    QTest::newRow("version as text") << QByteArray(
        "{\"schemaVersion\":\"1\",\"appVersion\":\"0.1.0\",\"createdAt\":\"2025-03-01T09:30:00Z\"}")
                                     << corrupt.arg(u"the value for \"schemaVersion\" is not an integer"_s);
    QTest::newRow("fractional version") << QByteArray(
        "{\"schemaVersion\":1.5,\"appVersion\":\"0.1.0\",\"createdAt\":\"2025-03-01T09:30:00Z\"}")
                                        << corrupt.arg(u"the value for \"schemaVersion\" is not an integer"_s);
    // createdAt is accepted only as whole seconds with an explicit zone on a real calendar day. A
    // fractional second, a missing zone and an impossible day each fail the same way.
    QTest::newRow("date with fraction") << QByteArray(
        "{\"schemaVersion\":1,\"appVersion\":\"0.1.0\",\"createdAt\":\"2025-03-01T09:30:00.5Z\"}")
                                        << corrupt.arg(u"the value for \"createdAt\" is not an ISO 8601 date-time"_s);
    QTest::newRow("date without zone") << QByteArray(
        "{\"schemaVersion\":1,\"appVersion\":\"0.1.0\",\"createdAt\":\"2025-03-01T09:30:00\"}")
                                       << corrupt.arg(u"the value for \"createdAt\" is not an ISO 8601 date-time"_s);
    QTest::newRow("impossible date") << QByteArray(
        "{\"schemaVersion\":1,\"appVersion\":\"0.1.0\",\"createdAt\":\"2025-02-30T09:30:00Z\"}")
                                     << corrupt.arg(u"the value for \"createdAt\" is not an ISO 8601 date-time"_s);
}

// Creates a bundle holding one recording, overwrites meta.json with the row's bytes, then checks
// both the refusal text and that nothing on disk changed.
void TestBundle::openErrors()
{
    QFETCH(QByteArray, meta);
    QFETCH(QString, message);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Study.qproj"_s);
    const Recording recording = makeRecording();
    // The bundle here is a temporary, so it closes at the end of this statement, before meta.json
    // is replaced.
    QProjectBundle::create(root, initialProject, u"0.1.0"_s).database().insertRecording(recording);
    writeFile(root + u"/meta.json"_s, meta);

    // Each {path} in the expected message is replaced with the bundle root before comparing.
    QCOMPARE(bundleErrorOpening(root), QString(message).replace(u"{path}"_s, root));
    // Nothing was touched: the file and the data are as they were.
    QCOMPARE(readFile(root + u"/meta.json"_s), meta);
    // The database is opened directly, outside any bundle, to show that its recording survived the
    // refused open.
    QCOMPARE(KavrinDatabase(root + u"/project.sqlite"_s).fetchAllRecordings(), QList<Recording>{recording});
}

void TestBundle::openMissingMetaFile()
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Plain Folder"_s);
    QVERIFY(QDir().mkpath(root));
    // A folder without meta.json is refused, and the refusal creates nothing in it: no database
    // and no lock.
    QCOMPARE(bundleErrorOpening(root), root + u" is missing meta.json, so it cannot be opened as a Kavrin project."_s);
    QVERIFY(QDir(root).isEmpty()); // no database was created
    // A path that does not exist gets the same missing-meta message, not a file-system error.
    QCOMPARE(bundleErrorOpening(tmp.filePath(u"Nowhere.qproj"_s)),
             tmp.filePath(u"Nowhere.qproj"_s) + u" is missing meta.json, so it cannot be opened as a Kavrin project."_s);

    // meta.json that is a folder cannot be read.
    QVERIFY(QDir().mkpath(root + u"/meta.json"_s));
    // A folder named meta.json fails at the read step. Only the prefix is checked, since the
    // reason in parentheses comes from the failed read.
    QVERIFY(bundleErrorOpening(root).startsWith(root + u"'s meta.json could not be read ("_s));
}

void TestBundle::openWithDeletedDatabase()
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Study.qproj"_s);
    // insertRecording writes only a row here and no media folder is made. That empty media/ is
    // what lets this open go ahead, unlike in openKeepsEveryRecording.
    QProjectBundle::create(root, initialProject, u"0.1.0"_s).database().insertRecording(makeRecording());
    QVERIFY(QFile::remove(root + u"/project.sqlite"_s));

    // With the database file gone and no recording folders in media/, open makes a new database
    // and runs every migration on it.
    const QProjectBundle bundle = QProjectBundle::open(root);
    // The new database has no project row, so the project saved by create is gone with the old
    // file.
    QCOMPARE(bundle.database().fetchProject(), std::nullopt);
    QVERIFY(bundle.database().fetchAllRecordings().isEmpty());
    QVERIFY(bundle.database().fetchAllCodes().isEmpty());
    // The ledger lists the seven migrations, v1 to v7, as the fresh database received them.
    QCOMPARE(queryColumn(bundle.database(), "SELECT \"identifier\" FROM \"kavrin_migrations\""),
             (QStringList{u"v1_initial"_s, u"v2_coding"_s, u"v3_read_indexes"_s, u"v4_suggestion_model"_s,
                          u"v5_project_identity"_s, u"v6_recording_speaker_count"_s, u"v7_folded_search"_s}));
}

void TestBundle::openWithBrokenDatabase_data()
{
    // A keepBytes of -1 writes plain text in place of the file; any other value cuts the real file
    // down to that many bytes.
    QTest::addColumn<int>("keepBytes"); // -1: replace with text
    QTest::addColumn<QString>("engineMessage");
    QTest::newRow("not sqlite") << -1 << u"file is not a database"_s;
    // 50 bytes ends inside SQLite's 100-byte file header. The next row, 4096 + 100 = 4196 bytes,
    // keeps the header and cuts the file further on.
    QTest::newRow("truncated header") << 50 << u"database disk image is malformed"_s;
    QTest::newRow("truncated pages") << 4096 + 100 << u"database disk image is malformed"_s;
}

void TestBundle::openWithBrokenDatabase()
{
    QFETCH(int, keepBytes);
    QFETCH(QString, engineMessage);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Study.qproj"_s);
    {
        const QProjectBundle bundle = QProjectBundle::create(root, initialProject, u"0.1.0"_s);
        // Forty recordings give the database file content for the cuts to remove.
        for (int i = 0; i < 40; ++i)
            bundle.database().insertRecording(makeRecording());
    }
    const QString sqlite = root + u"/project.sqlite"_s;
    // The text row is 46 bytes repeated 200 times, 9200 bytes that do not begin with SQLite's
    // header.
    QByteArray bytes = keepBytes < 0 ? QByteArray("These are my interview notes, not a database.\n").repeated(200)
                                     : readFile(sqlite).left(keepBytes);
    writeFile(sqlite, bytes);

    try {
        const QProjectBundle bundle = QProjectBundle::open(root);
        // The error may come from open itself or from the first read. Both are inside the try, so
        // either one is accepted.
        bundle.database().fetchAllRecordings();
        QFAIL("a broken database was read");
    } catch (const SqliteError& e) {
        // engineMessage is SQLite's own text. description wraps it in a fixed sentence that ends
        // with a period.
        QCOMPARE(e.engineMessage(), engineMessage);
        QCOMPARE(e.description(), u"The project database reported an error: "_s + engineMessage + u"."_s);
    }
    // The file is left as it was for the user to recover.
    QCOMPARE(readFile(sqlite), bytes);
}

// A bundle the user may only read (a colleague's shared folder) opens and reads; a write
// fails with the database's reason and changes nothing. It is opened without the lock, which
// cannot be made there. Run as an ordinary user, so that root meets the permissions too.
void TestBundle::readOnlyBundleKeepsData()
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Study.qproj"_s);
    const Recording recording = makeRecording();
    QProjectBundle::create(root, initialProject, u"0.1.0"_s).database().insertRecording(recording);
    const OrdinaryUser user(tmp.path());
    QVERIFY(user.isValid());
    // Owner read and search on the folder and read only on the database, so no new file, such as a
    // lock, can be made inside the bundle.
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner;
    QVERIFY(QFile::setPermissions(root, readOnly));
    QVERIFY(QFile::setPermissions(root + u"/project.sqlite"_s, QFile::ReadOwner));
    // Write access comes back on scope exit, so QTemporaryDir can remove the tree even when a
    // check fails early.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(root, readOnly | QFile::WriteOwner);
        QFile::setPermissions(root + u"/project.sqlite"_s, QFile::ReadOwner | QFile::WriteOwner);
    });

    const QProjectBundle bundle = QProjectBundle::open(root);
    // The open succeeds without a lock rather than being refused, and no lock file appears.
    QVERIFY(!bundle.holdsLock());
    QVERIFY(!QFileInfo::exists(bundle.lockPath()));
    QCOMPARE(bundle.database().fetchAllRecordings(), QList<Recording>{recording});
    try {
        // Any write is refused by SQLite, and its read-only message reaches the description.
        bundle.database().updateRecordingStatus(recording.id, RecordingStatus::failed);
        QFAIL("wrote into a read-only bundle");
    } catch (const SqliteError& e) {
        QCOMPARE(e.description(), u"The project database reported an error: attempt to write a readonly database."_s);
    }
    // The refused update left the recording exactly as it was, status included.
    QCOMPARE(bundle.database().fetchAllRecordings(), QList<Recording>{recording});
}

// One bundle, one opener: a second window of this process is refused with a message that
// says why and what to do, and touches nothing; once the first closes, the bundle opens.
void TestBundle::secondOpenerIsRefused()
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Study.qproj"_s);
    std::optional<QProjectBundle> first = QProjectBundle::create(root, initialProject, u"0.1.0"_s);
    // A folder named like a recording id, made while the first handle holds the bundle, used to
    // show that the refused open leaves media/ alone.
    const QString stray = root + u"/media/0F8FAD5B-D9CB-469F-A165-70867728950E"_s;
    QVERIFY(QDir().mkpath(stray));

    try {
        QProjectBundle::open(root);
        QFAIL("opened twice");
    } catch (const QProjectBundleError& e) {
        QCOMPARE(e.errorCase(), QProjectBundleError::bundleInUse);
        QCOMPARE(e, QProjectBundleError::bundleInUseError(root));
        // The message names the root, says it is open elsewhere, and tells the user to close it
        // there first.
        QCOMPARE(e.description(), root
                                      + u" is already open in another Kavrin window or process. Close it there, "
                                        "then open it here."_s);
    }
    QVERIFY(QFileInfo::exists(stray)); // the refused opener swept nothing
    QCOMPARE(first->database().fetchProject(), initialProject);

    // Releasing the first handle removes its lock. After that a plain open succeeds and holds the
    // lock itself.
    first.reset();
    const QProjectBundle second = QProjectBundle::open(root);
    QVERIFY(second.holdsLock());
    QCOMPARE(second.database().fetchProject(), initialProject);
}

// A reader that changes nothing opens a bundle another opener holds: no lock of its own, no
// sweep of media/, every read sees what the opener has committed, and it can write nothing.
void TestBundle::readOnlyOpenerAlongsideTheOpener()
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Study.qproj"_s);
    std::optional<QProjectBundle> opener = QProjectBundle::create(root, initialProject, u"0.1.0"_s);
    const Recording first = makeRecording();
    opener->database().insertRecording(first);
    // An empty staging folder under an unused id. openRemovesOnlyStagingLeftovers shows open would
    // remove one, so its survival proves the reader did no sweep.
    const QString staging = opener->mediaStagingDirectory(QUuid::createUuid());
    QVERIFY(QDir().mkpath(staging));

    // openReadOnly succeeds here, while a plain open is refused as in use, as the last line
    // checks.
    std::optional<QProjectBundle> reader = QProjectBundle::openReadOnly(root);
    QVERIFY(!reader->holdsLock());
    QCOMPARE(reader->rootPath(), opener->rootPath());
    QCOMPARE(reader->database().fetchProject(), initialProject);
    QCOMPARE(reader->database().fetchAllRecordings(), QList<Recording>{first});
    const Recording second = makeRecording();
    opener->database().insertRecording(second);
    // The reader sees the opener's second insert without reopening, so its reads see each commit.
    QCOMPARE(reader->database().fetchAllRecordings(), (QList<Recording>{first, second}));
    try {
        reader->database().insertRecording(makeRecording());
        QFAIL("a read-only opener wrote");
    } catch (const SqliteError& e) {
        // The write fails with SQLite primary result code 8, which SQLite names SQLITE_READONLY.
        QCOMPARE(e.primaryCode(), 8); // SQLITE_READONLY
    }
    // The opener's bundle is still the one this process has open.
    QVERIFY(QProjectBundle::findOpen(root)->holdsLock());

    // Once the reader is gone, the staging folder, the opener's lock and both rows remain, and a
    // plain open is still refused.
    reader.reset();
    QVERIFY(QFileInfo::exists(staging));
    QVERIFY(QFileInfo::exists(opener->lockPath()));
    QCOMPARE(opener->database().fetchAllRecordings(), (QList<Recording>{first, second}));
    QVERIFY(bundleErrorOpening(root).contains(u"is already open"_s));
}

void TestBundle::readOnlyOpenRefusals_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("errorCase");
    // The damage names are matched by the test below. Error cases are stored as int so the data
    // table can hold them.
    QTest::newRow("database deleted") << u"delete"_s << int(QProjectBundleError::readOnlyOpenRefused);
    QTest::newRow("database emptied") << u"empty"_s << int(QProjectBundleError::readOnlyOpenRefused);
    // Removing the newest ledger row makes one migration look unapplied, so opening the file would
    // need a write to finish it.
    QTest::newRow("a migration not applied yet") << u"older"_s << int(QProjectBundleError::readOnlyOpenRefused);
    // With recording folders in media/, a missing database gives databaseMissing, the same case
    // open reports, rather than readOnlyOpenRefused.
    QTest::newRow("database deleted, recordings in media")
        << u"deleteWithMedia"_s << int(QProjectBundleError::databaseMissing);
    QTest::newRow("meta.json missing") << u"noMeta"_s << int(QProjectBundleError::metaFileMissing);
    QTest::newRow("newer schema") << u"newer"_s << int(QProjectBundleError::unsupportedSchemaVersion);
}

// What open() would create, migrate or sweep, a read-only opener refuses, leaving every
// file as it was.
void TestBundle::readOnlyOpenRefusals()
{
    QFETCH(QString, damage);
    QFETCH(int, errorCase);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Study.qproj"_s);
    const QString sqlite = root + u"/project.sqlite"_s;
    {
        const QProjectBundle bundle = QProjectBundle::create(root, initialProject, u"0.1.0"_s);
        bundle.database().insertRecording(makeRecording());
        if (damage == u"older"_s)
            bundle.database().dbQueue()->withConnection([](SqliteConnection& db) {
                db.execute(
                    R"sql(DELETE FROM "kavrin_migrations" WHERE "rowid" = (SELECT max("rowid") FROM "kavrin_migrations"))sql");
            });
        if (damage == u"deleteWithMedia"_s)
            QVERIFY(QDir().mkpath(bundle.mediaDirectory(QUuid::createUuid())));
    }
    // Matches both delete and deleteWithMedia.
    if (damage.startsWith(u"delete"_s))
        QVERIFY(QFile::remove(sqlite));
    if (damage == u"empty"_s)
        writeFile(sqlite, {});
    if (damage == u"noMeta"_s)
        QVERIFY(QFile::remove(root + u"/meta.json"_s));
    if (damage == u"newer"_s)
        writeFile(root + u"/meta.json"_s,
                  R"({"schemaVersion": 99, "appVersion": "9.0", "createdAt": "2026-12-12T10:00:00Z"})");
    // A snapshot of every entry and its bytes, taken after the damage and compared after the
    // refused open.
    QMap<QString, QByteArray> before;
    for (const QString& entry : entriesOf(root))
        before.insert(entry, readFile(root + u'/' + entry));

    try {
        QProjectBundle::openReadOnly(root);
        QFAIL("opened");
    } catch (const QProjectBundleError& e) {
        QCOMPARE(int(e.errorCase()), errorCase);
    }
    QMap<QString, QByteArray> after;
    for (const QString& entry : entriesOf(root))
        after.insert(entry, readFile(root + u'/' + entry));
    QCOMPARE(after, before);
}

// Opening removes the staging folders of imports killed before their row was stored, and
// nothing else: no folder under a recording id's name (with or without a row: the database
// may be older than the media), no other name, no plain file, nothing a link leads to. A
// staging folder whose row was stored (killed before the rename) gets its real name.
void TestBundle::openRemovesOnlyStagingLeftovers()
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Study.qproj"_s);
    const QString media = root + u"/media/"_s;
    Recording recording = makeRecording();
    Recording moved = makeRecording(); // its stored path names a folder other than its id
    // A random id text, used as the folder moved's stored path points to, so a folder can be
    // referenced by path rather than by id.
    const QString movedFolder = uuidText(QUuid::createUuid());
    moved.originalRelpath = u"media/"_s + movedFolder + u"/original.wav"_s;
    Recording unrenamed = makeRecording(); // killed between storing its row and the rename
    // unrenamed's stored path already names its final folder, while its file waits in the staging
    // folder made further down.
    unrenamed.originalRelpath = u"media/"_s + uuidText(unrenamed.id) + u"/original.wav"_s;
    {
        const QProjectBundle bundle = QProjectBundle::create(root, initialProject, u"0.1.0"_s);
        bundle.database().insertRecording(recording);
        bundle.database().insertRecording(moved);
        bundle.database().insertRecording(unrenamed);
    }
    const QString outside = tmp.filePath(u"Home"_s);
    QVERIFY(QDir().mkpath(outside));
    writeFile(outside + u"/diary.txt"_s, "Dear diary");
    // Each call yields a fresh id that no stored row refers to.
    const auto unreferenced = [] { return uuidText(QUuid::createUuid()); };
    // Staging names are .import- followed by an id.
    const auto staged = [](const QString& id) { return u".import-"_s + id; };

    // Folders open must leave alone: a recording's own id, the moved path's folder, a lower-cased
    // id, another name, an unreferenced id, the staging prefix with a lower-cased id, and the
    // prefix with no id.
    QStringList stays{uuidText(recording.id),
                      movedFolder,
                      uuidText(QUuid::createUuid()).toLower(),
                      u"notes"_s,
                      unreferenced(),
                      staged(unreferenced()).toLower(),
                      u".import-notes"_s};
    for (const QString& name : std::as_const(stays)) {
        QVERIFY(QDir().mkpath(media + name));
        writeFile(media + name + u"/original.wav"_s, "audio");
    }
    // Entries that are not staging folders also stay: a loose file, a plain file bearing a staging
    // name, an empty unreferenced folder, and a link named like an id.
    stays.append(u"loose-file"_s);
    writeFile(media + u"loose-file"_s, "a file");
    const QString fileNamedLikeStaging = staged(unreferenced());
    writeFile(media + fileNamedLikeStaging, "a file");
    stays.append(fileNamedLikeStaging);
    const QString emptyUnreferenced = unreferenced();
    QVERIFY(QDir().mkpath(media + emptyUnreferenced));
    stays.append(emptyUnreferenced);
    const QString linkUnreferenced = unreferenced();
    // On Unix QFile::link makes a symbolic link, here pointing from inside media/ to a folder
    // outside the bundle.
    QVERIFY(QFile::link(outside, media + linkUnreferenced));
    stays.append(linkUnreferenced);

    // Staging entries open must remove: a partial copy, a full copy with no row, an empty one, one
    // holding a link, one that is a link, and one whose link leads nowhere.
    const QString half = staged(unreferenced()); // killed during the copy
    QVERIFY(QDir().mkpath(media + half));
    writeFile(media + half + u"/qt_temp.Xa81Kd"_s, "aud");
    const QString full = staged(unreferenced()); // killed before the row was stored
    QVERIFY(QDir().mkpath(media + full));
    writeFile(media + full + u"/original.wav"_s, "audio");
    const QString empty = staged(unreferenced());
    QVERIFY(QDir().mkpath(media + empty));
    const QString holdsLink = staged(unreferenced());
    QVERIFY(QDir().mkpath(media + holdsLink));
    // The link inside points at the outside folder. Removing the staging folder must drop the
    // link, not what it points at.
    QVERIFY(QFile::link(outside, media + holdsLink + u"/original.wav"_s));
    const QString isLink = staged(unreferenced());
    QVERIFY(QFile::link(outside, media + isLink));
    const QString brokenLink = staged(unreferenced());
    QVERIFY(QFile::link(tmp.filePath(u"gone"_s), media + brokenLink));
    // A staging folder whose id has a stored row. Open renames it to the bare id, which matches
    // that row's originalRelpath.
    QVERIFY(QDir().mkpath(media + staged(uuidText(unrenamed.id))));
    writeFile(media + staged(uuidText(unrenamed.id)) + u"/original.wav"_s, "stored audio");

    const QProjectBundle bundle = QProjectBundle::open(root);
    QStringList expected = stays;
    expected.append(uuidText(unrenamed.id));
    expected.sort();
    // System makes links, broken ones included, show in the listing, so a leftover link would not
    // go unseen.
    QStringList left = QDir(media).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    // Expected is every entry that stays plus the renamed folder; none of the six staging entries
    // to be removed is in it.
    QCOMPARE(left, expected);
    QCOMPARE(readFile(media + uuidText(recording.id) + u"/original.wav"_s), QByteArray("audio"));
    QCOMPARE(readFile(root + u'/' + unrenamed.originalRelpath), QByteArray("stored audio"));
    // The outside file is untouched, so no removal followed a link out of media/.
    QCOMPARE(readFile(outside + u"/diary.txt"_s), QByteArray("Dear diary"));
    // All three rows are still there after the sweep and the rename.
    QCOMPARE(bundle.database().fetchAllRecordings().size(), 3);
}

// However the database came to lack recordings that media/ holds, opening keeps every
// recording's file. A database that is missing or empty is not created afresh over them:
// the open is refused with a message naming the media folder, and every file stays as it was.
void TestBundle::openKeepsEveryRecording_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("opens");
    QTest::newRow("database deleted") << u"deleted"_s << false;
    QTest::newRow("database of 0 bytes (a failed copy)") << u"empty"_s << false;
    // The backup is copied before today's insert, so it knows only yesterday's recording while
    // media/ holds both.
    QTest::newRow("database from last night's backup") << u"backup"_s << true;
    QTest::newRow("import killed before its row was stored") << u"killed import"_s << true;
}

void TestBundle::openKeepsEveryRecording()
{
    QFETCH(QString, damage);
    QFETCH(bool, opens);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Study.qproj"_s);
    const QString sqlite = root + u"/project.sqlite"_s;
    const QString backup = tmp.filePath(u"backup.sqlite"_s);
    const Recording yesterday = makeRecording();
    const Recording today = makeRecording();
    QStringList files;
    {
        const QProjectBundle bundle = QProjectBundle::create(root, initialProject, u"0.1.0"_s);
        for (const Recording& r : {yesterday, today}) {
            // The copy is taken just before today's row is inserted, so backup.sqlite holds
            // yesterday's row only.
            if (r.id == today.id)
                QVERIFY(QFile::copy(sqlite, backup));
            bundle.database().insertRecording(r);
            QVERIFY(QDir().mkpath(bundle.mediaDirectory(r.id)));
            files.append(bundle.mediaDirectory(r.id) + u"/original.m4a"_s);
            // Each file starts with "audio of " followed by its recording id, which the final loop
            // checks for every file.
            writeFile(files.last(), "audio of " + uuidText(r.id).toUtf8());
        }
    }
    // This staging path is made only in the killed-import row. The last line expects it absent in
    // every row, removed or never made.
    const QString staging = root + u"/media/.import-"_s + uuidText(QUuid::createUuid());
    if (damage == u"deleted"_s) {
        QVERIFY(QFile::remove(sqlite));
    } else if (damage == u"empty"_s) {
        writeFile(sqlite, QByteArray());
    } else if (damage == u"backup"_s) {
        QVERIFY(QFile::remove(sqlite));
        QVERIFY(QFile::copy(backup, sqlite));
    } else {
        QVERIFY(QDir().mkpath(staging));
        writeFile(staging + u"/original.m4a"_s, "half an import");
    }
    // The listing is taken after the damage. A refused open must leave it as is, with its
    // temporary lock gone again.
    const QStringList before = entriesOf(root);

    if (opens) {
        const QProjectBundle bundle = QProjectBundle::open(root);
        QVERIFY(bundle.holdsLock());
        // Opened from the backup, one recording is known; after the killed import both are.
        QCOMPARE(bundle.database().fetchAllRecordings().size(), damage == u"backup"_s ? 1 : 2);
    } else {
        try {
            QProjectBundle::open(root);
            QFAIL("opened with a new database over recordings");
        } catch (const QProjectBundleError& e) {
            QCOMPARE(e.errorCase(), QProjectBundleError::databaseMissing);
            QCOMPARE(e, QProjectBundleError::databaseMissingError(root));
            QCOMPARE(e.description(), root
                                          + u" was not opened: its database, project.sqlite, is missing or damaged. "
                                            "Its recordings are still in "_s
                                          + root
                                          + u"/media, and nothing was changed. Put back project.sqlite from a backup, "
                                            "then open the project again."_s);
        }
        QCOMPARE(entriesOf(root), before); // no database was made, and the lock went again
        // Only the 0-byte row still has a project.sqlite, the same empty file. The deleted row
        // gets no new one.
        QCOMPARE(QFileInfo::exists(sqlite), damage == u"empty"_s);
    }
    for (const QString& file : std::as_const(files))
        QVERIFY2(readFile(file).startsWith("audio of "), qPrintable(file));
    QVERIFY(!QFileInfo::exists(staging));
}

// A lock left behind on another computer (the bundle was carried away on a stick or synced
// while open, or the computer was renamed) is named with its computer and time and removed
// only when the opener says it is stale. A local Kavrin that holds the lock is never pushed
// aside that way. A lock file on a medium no one can write (a backup snapshot taken while the
// project was open) does not stop a read-only opening.
void TestBundle::lockLeftBehind_data()
{
    // An empty host stands for this machine's host name.
    QTest::addColumn<QString>("host"); // empty: this computer
    QTest::addColumn<bool>("processAlive");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("outcome");
    // A process id that is not running on this computer is treated as a crash, and the lock is
    // taken over without asking.
    QTest::newRow("crash on this computer") << QString() << false << false << u"taken over"_s;
    QTest::newRow("open on this computer") << QString() << true << false << u"in use"_s;
    // A lock naming another computer is refused as in use elsewhere, although its process id does
    // not exist.
    QTest::newRow("left on another computer") << u"field-laptop"_s << false << false << u"in use elsewhere"_s;
    // With the bundle folder read-only the lock cannot be replaced, so the open goes ahead
    // read-only, whichever host the lock names.
    QTest::newRow("backup of this computer") << QString() << false << true << u"read-only"_s;
    QTest::newRow("backup from another computer") << u"field-laptop"_s << false << true << u"read-only"_s;
}

void TestBundle::lockLeftBehind()
{
    QFETCH(QString, host);
    QFETCH(bool, processAlive);
    QFETCH(bool, readOnly);
    QFETCH(QString, outcome);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Study.qproj"_s);
    const Recording recording = makeRecording();
    QProjectBundle::create(root, initialProject, u"0.1.0"_s).database().insertRecording(recording);

    // The lock file's own layout: process id, application name, computer name.
    const QString lockPath = root + u"/.kavrin.lock"_s;
    // For the alive rows the test writes its own pid, which is surely running; the other rows use
    // an id that belongs to no process.
    const qint64 pid = processAlive ? QCoreApplication::applicationPid() : 2147483646; // no such process
    const QString lockHost = host.isEmpty() ? QSysInfo::machineHostName() : host;
    writeFile(lockPath, QByteArray::number(pid) + '\n' + QCoreApplication::applicationName().toUtf8() + '\n'
                            + lockHost.toUtf8() + '\n');
    // The lock is backdated by 20 hours. lockedAt, its modification time in UTC, is what the error
    // must report.
    QVERIFY(makeOlder(lockPath, std::chrono::hours(20)));
    const QDateTime lockedAt = QFileInfo(lockPath).lastModified().toUTC();
    const QByteArray lockBytes = readFile(lockPath);

    std::optional<OrdinaryUser> user;
    const QFile::Permissions readOnlyFolder = QFile::ReadOwner | QFile::ExeOwner;
    // The guard runs in every row and restores write access, so the temporary tree can be removed.
    const auto restore = qScopeGuard([&] { QFile::setPermissions(root, readOnlyFolder | QFile::WriteOwner); });
    if (readOnly) {
        // OrdinaryUser is set up only for the read-only rows, before the folder loses write
        // access.
        user.emplace(tmp.path());
        QVERIFY(user->isValid());
        QVERIFY(QFile::setPermissions(root, readOnlyFolder));
    }

    std::optional<QProjectBundle> bundle;
    std::optional<QProjectBundleError> error;
    // The open is captured either way, as a bundle or as an error, so each outcome can be checked
    // below.
    try {
        bundle = QProjectBundle::open(root);
    } catch (const QProjectBundleError& e) {
        error = e;
    }

    if (outcome == u"taken over"_s || outcome == u"read-only"_s) {
        // If open threw, its description is used as the failure message.
        QVERIFY2(bundle, error ? qPrintable(error->description()) : "");
        // Only a takeover holds the lock; both read-only rows open without one.
        QCOMPARE(bundle->holdsLock(), outcome == u"taken over"_s);
        QCOMPARE(bundle->database().fetchAllRecordings(), QList<Recording>{recording});
        if (readOnly)
            QCOMPARE(readFile(lockPath), lockBytes);
        return;
    }
    QVERIFY(error);
    QCOMPARE(error->errorCase(), QProjectBundleError::bundleInUse);
    // In every refused row the lock file is left exactly as it was.
    QCOMPARE(readFile(lockPath), lockBytes);
    if (outcome == u"in use"_s) {
        QCOMPARE(*error, QProjectBundleError::bundleInUseError(root));
        // Told that the lock is stale, opening still leaves a lock of this computer alone.
        QVERIFY_THROWS_EXCEPTION(QProjectBundleError,
                                 QProjectBundle::open(root, QProjectBundle::LockTakeover::fromAnotherComputer));
        // Asking to take over from another computer does not move a lock that names this computer.
        QCOMPARE(readFile(lockPath), lockBytes);
        return;
    }
    // The error carries the lock's host and its modification time as UTC.
    QCOMPARE(error->lockHost(), host);
    QCOMPARE(error->lockTime(), lockedAt);
    QCOMPARE(*error, QProjectBundleError::bundleInUseOnAnotherComputerError(root, host, lockedAt));
    // The description quotes the host in curly quotes and shows the lock time in local time, to
    // the minute.
    QVERIFY2(error->description().startsWith(root + u" was opened on the computer \u201Cfield-laptop\u201D ("_s
                                             + lockedAt.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s) + u")"_s),
             qPrintable(error->description()));
    QVERIFY(error->description().endsWith(u"choose Open Anyway."_s));

    // The user says it is stale: it is removed and this opener's lock takes its place.
    bundle = QProjectBundle::open(root, QProjectBundle::LockTakeover::fromAnotherComputer);
    QVERIFY(bundle->holdsLock());
    QCOMPARE(bundle->database().fetchAllRecordings(), QList<Recording>{recording});
    // The new lock names this machine's host.
    QVERIFY(readFile(lockPath).contains(QSysInfo::machineHostName().toUtf8()));
    // This process now holds the lock, so a further plain open is refused.
    QVERIFY_THROWS_EXCEPTION(QProjectBundleError, QProjectBundle::open(root));
}

// meta.json that is not a regular file of sensible size is refused before it is read: a pipe
// would block the opening for ever, a link to a device that never ends would fill memory.
void TestBundle::openRefusesMetaFileThatIsNoPlainFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << u"fifo"_s << u"it is not a regular file"_s;
    QTest::newRow("link to /dev/zero") << u"zero"_s << u"it is not a regular file"_s;
    // The 2 MiB row adds 2 × 1024 × 1024 = 2,097,152 spaces after valid JSON, which puts the file
    // over the 1 MiB limit.
    QTest::newRow("2 MiB of spaces") << u"large"_s << u"it is larger than 1 MiB"_s;
}

void TestBundle::openRefusesMetaFileThatIsNoPlainFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(u"Study.qproj"_s);
    const QByteArray meta = QProjectBundle::create(root, initialProject, u"0.1.0"_s).meta().encode();
    const QString metaPath = root + u"/meta.json"_s;
    QVERIFY(QFile::remove(metaPath));
    if (kind == u"fifo"_s)
        QCOMPARE(::mkfifo(QFile::encodeName(metaPath).constData(), 0600), 0);
    else if (kind == u"zero"_s)
        QVERIFY(QFile::link(u"/dev/zero"_s, metaPath));
    else
        writeFile(metaPath, meta + QByteArray(2 * 1024 * 1024, ' ')); // valid JSON, were it read

    // The message equals the one metaFileCorruptError builds for this root and reason.
    QCOMPARE(bundleErrorOpening(root), QProjectBundleError::metaFileCorruptError(root, reason).description());
    // No lock file exists, so the refusal came before any locking.
    QVERIFY(!QFileInfo::exists(root + u"/.kavrin.lock"_s));
}

// A stored media path names a file to read and pack into shared files; it may come from an
// edited or shared project. Only what really lies under the bundle's own media/ is handed out.
void TestBundle::mediaPathStaysInsideMedia_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("expected"); // relative to the canonical bundle root; empty: refused
    QTest::newRow("imported file") << u"media/A/original.wav"_s << u"media/A/original.wav"_s;
    // A missing file is judged by its folder: it is accepted while that folder lies under media/.
    QTest::newRow("missing file, judged by its folder") << u"media/A/gone.wav"_s << u"media/A/gone.wav"_s;
    // A path under a folder that does not exist yet is accepted too.
    QTest::newRow("missing folder too") << u"media/B/original.wav"_s << u"media/B/original.wav"_s;
    // A link inside media/ is returned as the path it resolves to, the real original.wav.
    QTest::newRow("link to a file inside media") << u"media/A/alias.wav"_s << u"media/A/original.wav"_s;
    // Dots that resolve back into media/A are folded away in the returned path.
    QTest::newRow("dots that stay inside") << u"media/A/../A/original.wav"_s << u"media/A/original.wav"_s;
    // The placeholder is replaced by the real outside folder, which makes this an absolute path.
    QTest::newRow("absolute") << u"<outside>/notes.txt"_s << QString();
    QTest::newRow("climbs out") << u"media/A/../../../notes.txt"_s << QString();
    // meta.json lies in the bundle but not under media/, so it is refused.
    QTest::newRow("bundle root, not media") << u"meta.json"_s << QString();
    QTest::newRow("link to a file outside") << u"media/A/link.wav"_s << QString();
    QTest::newRow("media folder is a link outside") << u"media/L/notes.txt"_s << QString();
    // L links to the outside Deep folder, so L/.. is the outside folder. A purely textual cleanup
    // would have kept the path inside media/.
    QTest::newRow("dots after a link") << u"media/L/../notes.txt"_s << QString();
    // A link whose target does not exist yet is refused.
    QTest::newRow("link to nothing yet") << u"media/A/dangling.wav"_s << QString();
    // An empty stored path yields an empty result.
    QTest::newRow("empty") << QString() << QString();
}

void TestBundle::mediaPathStaysInsideMedia()
{
    QFETCH(QString, relativePath);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    const QString outside = tmp.filePath(u"Home"_s);
    QVERIFY(QDir().mkpath(outside + u"/Deep"_s));
    writeFile(outside + u"/notes.txt"_s, "private");
    const QString root = tmp.filePath(u"Study.qproj"_s);
    const QProjectBundle bundle = QProjectBundle::create(root, initialProject, u"0.1.0"_s);
    const QString media = bundle.mediaRootPath();
    QVERIFY(QDir().mkpath(media + u"/A"_s));
    writeFile(media + u"/A/original.wav"_s, "RIFF");
    QVERIFY(QFile::link(media + u"/A/original.wav"_s, media + u"/A/alias.wav"_s));
    QVERIFY(QFile::link(outside + u"/notes.txt"_s, media + u"/A/link.wav"_s));
    // media/L links to a folder outside the bundle, and dangling.wav links to a file that is never
    // written.
    QVERIFY(QFile::link(outside + u"/Deep"_s, media + u"/L"_s));
    QVERIFY(QFile::link(outside + u"/later.wav"_s, media + u"/A/dangling.wav"_s));
    relativePath.replace(u"<outside>"_s, outside);

    // Results are compared against the canonical root, so a temp folder reached through a link
    // still compares equal.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString want = expected.isEmpty() ? QString() : canonicalRoot + u'/' + expected;
    QCOMPARE(bundle.mediaPath(relativePath), want);
    // The static mediaPathIn gives the same answer from the root path alone, without an open
    // bundle.
    QCOMPARE(QProjectBundle::mediaPathIn(root, relativePath), want);
}

void TestBundle::schemaAsDeclared()
{
    TempDatabase t;
    // Tables in creation order. segment_search_data, _idx, _content and _config are FTS5's own
    // tables; with columnsize = 0 there is no _docsize.
    const QStringList tables = queryColumn(
        t.db, "SELECT \"name\" FROM \"sqlite_master\" WHERE \"type\" = 'table' ORDER BY \"rowid\"");
    QCOMPARE(tables, (QStringList{u"kavrin_migrations"_s, u"project"_s, u"recording"_s, u"speaker"_s, u"segment"_s,
                                  u"diarization_segment"_s, u"code"_s, u"code_assignment"_s, u"project_identity"_s,
                                  u"recording_speaker_count"_s, u"segment_search"_s, u"segment_search_data"_s,
                                  u"segment_search_idx"_s, u"segment_search_content"_s, u"segment_search_config"_s,
                                  u"segment_search_stale"_s}));
    // Besides tables, the primary keys' own indexes and the read indexes (which change no
    // row, so older builds still read the file), only the triggers that queue a segment for
    // the search index whenever its text may have changed. They use SQL built in to SQLite,
    // so older builds still write the file.
    QCOMPARE(queryColumn(t.db, "SELECT \"name\" || ' ' || \"tbl_name\" FROM \"sqlite_master\" WHERE \"type\" NOT IN "
                               "('table', 'index') ORDER BY \"rowid\""),
             (QStringList{u"segment_search_inserted segment"_s, u"segment_search_edited segment"_s,
                          u"segment_search_deleted segment"_s}));
    // No trigger's SQL may mention any name starting with kavrin_.
    for (const QString& sql :
         queryColumn(t.db, "SELECT \"sql\" FROM \"sqlite_master\" WHERE \"type\" = 'trigger' ORDER BY \"rowid\""))
        QVERIFY2(!sql.contains(u"kavrin_"_s), qPrintable(sql));
    // Each named index with its columns in order. The automatic indexes made for primary keys are
    // left out.
    QCOMPARE(queryColumn(t.db, "SELECT m.\"name\" || '(' || group_concat(i.\"name\", ',') || ')' FROM \"sqlite_master\" m "
                               "JOIN pragma_index_info(m.\"name\") i WHERE m.\"type\" = 'index' AND m.\"name\" NOT LIKE "
                               "'sqlite_autoindex_%' GROUP BY m.\"name\" ORDER BY m.\"rowid\""),
             (QStringList{u"segment_by_recording_order(recordingId,orderIndex)"_s, u"speaker_by_recording(recordingId)"_s,
                          u"diarization_segment_by_recording(recordingId)"_s, u"code_assignment_by_segment(segmentId)"_s,
                          u"code_assignment_by_code(codeId,status)"_s}));

    // name type notnull pk, for every column in order ("dflt" must be null everywhere).
    const QStringList columns = queryColumn(
        t.db, " SELECT m.\"name\" || '.' || p.\"name\" || ' ' || p.\"type\" || ' ' || p.\"notnull\" || ' ' || p.\"pk\" || "
              "(CASE WHEN p.\"dflt_value\" IS NULL THEN '' ELSE ' default' END) FROM \"sqlite_master\" m JOIN "
              "pragma_table_info(m.\"name\") p WHERE m.\"type\" = 'table' AND m.\"name\" != 'kavrin_migrations' AND "
              "m.\"name\" NOT LIKE 'segment_search%' ORDER BY m.\"rowid\", p.\"cid\"");
    const QStringList expected{
        u"project.title TEXT 1 0"_s,
        u"project.notes TEXT 1 0"_s,
        u"project.settings TEXT 1 0"_s,
        u"recording.id TEXT 1 1"_s,
        u"recording.projectId TEXT 1 0"_s,
        u"recording.displayName TEXT 1 0"_s,
        u"recording.originalRelpath TEXT 1 0"_s,
        u"recording.durationSeconds DOUBLE 1 0"_s,
        u"recording.sourceKind TEXT 1 0"_s,
        u"recording.status TEXT 1 0"_s,
        u"recording.language TEXT 0 0"_s,
        u"recording.model TEXT 0 0"_s,
        u"recording.createdAt DATETIME 1 0"_s,
        u"recording.updatedAt DATETIME 1 0"_s,
        u"speaker.id TEXT 1 1"_s,
        u"speaker.recordingId TEXT 1 0"_s,
        u"speaker.clusterLabel TEXT 1 0"_s,
        u"speaker.displayName TEXT 1 0"_s,
        u"speaker.colorHex TEXT 1 0"_s,
        u"segment.id TEXT 1 1"_s,
        u"segment.recordingId TEXT 1 0"_s,
        u"segment.speakerId TEXT 0 0"_s,
        u"segment.start DOUBLE 1 0"_s,
        u"segment.end DOUBLE 1 0"_s,
        u"segment.text TEXT 1 0"_s,
        u"segment.orderIndex INTEGER 1 0"_s,
        u"segment.wordsJSON TEXT 1 0"_s,
        u"segment.edited BOOLEAN 1 0"_s,
        u"segment.createdAt DATETIME 1 0"_s,
        u"segment.updatedAt DATETIME 1 0"_s,
        u"diarization_segment.id TEXT 1 1"_s,
        u"diarization_segment.recordingId TEXT 1 0"_s,
        u"diarization_segment.clusterLabel TEXT 1 0"_s,
        u"diarization_segment.start DOUBLE 1 0"_s,
        u"diarization_segment.end DOUBLE 1 0"_s,
        u"code.id TEXT 1 1"_s,
        u"code.projectId TEXT 1 0"_s,
        u"code.name TEXT 1 0"_s,
        u"code.colorHex TEXT 1 0"_s,
        u"code.definition TEXT 1 0"_s,
        u"code.createdAt DATETIME 1 0"_s,
        u"code.updatedAt DATETIME 1 0"_s,
        u"code_assignment.id TEXT 1 1"_s,
        u"code_assignment.segmentId TEXT 1 0"_s,
        u"code_assignment.codeId TEXT 1 0"_s,
        u"code_assignment.source TEXT 1 0"_s,
        u"code_assignment.status TEXT 1 0"_s,
        u"code_assignment.aiRationale TEXT 0 0"_s,
        u"code_assignment.createdAt DATETIME 1 0"_s,
        u"code_assignment.updatedAt DATETIME 1 0"_s,
        u"code_assignment.aiModel TEXT 0 0"_s,
        u"project_identity.id TEXT 1 0"_s,
        u"recording_speaker_count.recordingId TEXT 1 1"_s,
        u"recording_speaker_count.minimum INTEGER 1 0"_s,
        u"recording_speaker_count.maximum INTEGER 1 0"_s,
    };
    QCOMPARE(columns, expected);
    // The search index: the folded text by trigrams (SQLite's own tables behind it), and the
    // segments queued for refolding by their row.
    QCOMPARE(queryColumn(t.db, "SELECT \"sql\" FROM \"sqlite_master\" WHERE \"name\" IN ('segment_search', "
                               "'segment_search_stale') ORDER BY \"rowid\""),
             (QStringList{u"CREATE VIRTUAL TABLE \"segment_search\" USING fts5(\"folded\", tokenize = 'trigram "
                          u"case_sensitive 1', columnsize = 0)"_s,
                          u"CREATE TABLE \"segment_search_stale\" (\"segmentRowid\" INTEGER NOT NULL PRIMARY KEY)"_s}));
    // No foreign keys, checks, conflict clauses or AUTOINCREMENT anywhere in the table SQL.
    for (const QString& sql : queryColumn(t.db, "SELECT \"sql\" FROM \"sqlite_master\" WHERE \"type\" = 'table' AND "
                                                "\"name\" NOT LIKE 'segment_search_%'")) {
        // Matched case-insensitively, so a lower-case unique or default also fails. PRIMARY KEY
        // and NOT NULL remain allowed.
        for (const char* word : {"REFERENCES", "CHECK", "ON CONFLICT", "AUTOINCREMENT", "UNIQUE", "DEFAULT"})
            QVERIFY2(!sql.contains(QLatin1String(word), Qt::CaseInsensitive), qPrintable(sql));
    }
    // Foreign key enforcement is on for the connection, although no table declares a reference.
    QCOMPARE(queryColumn(t.db, "PRAGMA foreign_keys"), QStringList{u"1"_s});
    // The rollback journal is deleted after each transaction, which is why a -journal file can
    // appear only briefly.
    QCOMPARE(queryColumn(t.db, "PRAGMA journal_mode"), QStringList{u"delete"_s});
}

void TestBundle::migrationsAppliedOnce()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"project.sqlite"_s);
    // A database that has only the first migration, as an older build left it.
    {
        // The connection lives only in this block, so the file is closed before KavrinDatabase
        // opens it.
        auto connection = SqliteConnection::open(path);
        connection->execute("CREATE TABLE \"kavrin_migrations\" (\"identifier\" TEXT NOT NULL PRIMARY KEY)");
        // An in-memory store built with the full schema supplies the CREATE statements.
        KavrinDatabase full(DatabaseQueue::openInMemory()); // the v1 tables' SQL comes from the store itself
        QString v1;
        for (const QString& sql :
             queryColumn(full, "SELECT \"sql\" FROM \"sqlite_master\" WHERE \"name\" IN "
                               "('project','recording','speaker','segment','diarization_segment') ORDER BY \"rowid\""))
            v1 += sql + u";\n"_s;
        connection->execute(v1.toUtf8().constData());
        connection->execute("INSERT INTO \"kavrin_migrations\" VALUES ('v1_initial')");
        // Eleven values, one per recording column in declared order: id, projectId, name, path,
        // duration 1.5, source kind, status, null language and model, and two timestamps.
        connection->execute("INSERT INTO \"recording\" VALUES ('0F8FAD5B-D9CB-469F-A165-70867728950E', "
                            "'1B4E28BA-2FA1-11D2-883F-0016D3CCA427', 'Old', 'media/x', 1.5, 'audio', 'imported', NULL, "
                            "NULL, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')");
    }
    const char* ledger = "SELECT \"identifier\" FROM \"kavrin_migrations\" ORDER BY \"rowid\"";
    {
        // This open finds only v1 in the ledger and applies v2 to v7 in order.
        const KavrinDatabase db(path);
        QCOMPARE(queryColumn(db, ledger),
                 (QStringList{u"v1_initial"_s, u"v2_coding"_s, u"v3_read_indexes"_s, u"v4_suggestion_model"_s,
                              u"v5_project_identity"_s, u"v6_recording_speaker_count"_s, u"v7_folded_search"_s}));
        QCOMPARE(db.fetchAllRecordings().size(), 1); // v1 was not re-run over the old data
        // The older file gains the read indexes on open.
        QCOMPARE(queryColumn(db, "SELECT \"tbl_name\" FROM \"sqlite_master\" WHERE \"name\" = 'segment_by_recording_order'"),
                 QStringList{u"segment"_s});
        // A code written after the upgrade, looked for again after the second open.
        db.insertCode(makeCode(u"Trust"_s));
    }
    // Opening again applies nothing (a re-run v2 would fail on the existing tables).
    const KavrinDatabase again(path);
    QCOMPARE(queryColumn(again, ledger),
             (QStringList{u"v1_initial"_s, u"v2_coding"_s, u"v3_read_indexes"_s, u"v4_suggestion_model"_s,
                          u"v5_project_identity"_s, u"v6_recording_speaker_count"_s, u"v7_folded_search"_s}));
    // The code is still there, so the second open neither dropped nor re-created the coding
    // tables.
    QCOMPARE(again.fetchAllCodes().size(), 1);
    // The list the store declares matches the ledger written to disk, in the same order.
    QCOMPARE(KavrinDatabase::migrationIdentifiers(),
             (QStringList{u"v1_initial"_s, u"v2_coding"_s, u"v3_read_indexes"_s, u"v4_suggestion_model"_s,
                          u"v5_project_identity"_s, u"v6_recording_speaker_count"_s, u"v7_folded_search"_s}));
}

void TestBundle::suggestionModelKeptFromNowOn()
{
    // A project file whose schema ends at the read indexes, with a suggestion decided then:
    // it opens, the row reads without a model, and rows decided now keep theirs.
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"project.sqlite"_s);
    const QUuid oldId = QUuid::createUuid();
    {
        auto connection = SqliteConnection::open(path);
        // An in-memory store with the full schema is the source of the SQL copied below.
        KavrinDatabase full(DatabaseQueue::openInMemory());
        QString older = u"CREATE TABLE \"kavrin_migrations\" (\"identifier\" TEXT NOT NULL PRIMARY KEY);\n"_s;
        // The schema up to the read indexes: the tables and the search index came later.
        for (QString sql : queryColumn(full, "SELECT \"sql\" FROM \"sqlite_master\" WHERE \"sql\" IS NOT NULL AND "
                                             "\"name\" NOT IN ('kavrin_migrations', 'recording_speaker_count') AND "
                                             "\"name\" NOT LIKE 'segment_search%' ORDER BY \"rowid\"")) {
            // The table as the read-index schema had it.
            sql.replace(u",\n  \"aiModel\" TEXT"_s, QString()).replace(u", \"aiModel\" TEXT"_s, QString());
            // The filter skips the ledger, recording_speaker_count, every segment_search name
            // including its triggers, and the autoindexes, which have no SQL. aiModel is cut by
            // two patterns that cover both layouts of the column.
            older += sql + u";\n"_s;
        }
        // The ledger claims v1 to v3, so v4 to v7 run on the next open.
        older += u"INSERT INTO \"kavrin_migrations\" VALUES ('v1_initial'), ('v2_coding'), ('v3_read_indexes');\n"_s;
        connection->execute(older.toUtf8().constData());
        // Eight values, one per code_assignment column without aiModel: id, segment, code, source,
        // status, rationale and two timestamps.
        connection->execute(QByteArray("INSERT INTO \"code_assignment\" VALUES ('")
                            + oldId.toString(QUuid::WithoutBraces).toUpper().toUtf8()
                            + "', '0F8FAD5B-D9CB-469F-A165-70867728950E', '1B4E28BA-2FA1-11D2-883F-0016D3CCA427', "
                              "'aiSuggested', 'accepted', 'Fits.', '2024-01-01 00:00:00.000', "
                              "'2024-01-01 00:00:00.000')");
    }
    // A decision stored after the upgrade, with a model name, which must read back equal after
    // reopening.
    CodeAssignment decidedNow{QUuid::createUuid(),
                              QUuid::createUuid(),
                              QUuid::createUuid(),
                              CodeAssignmentSource::aiSuggested,
                              CodeAssignmentStatus::rejected,
                              u"Not quite."_s,
                              QDateTime(QDate(2026, 12, 1), QTime(9, 0), QTimeZone::utc()),
                              QDateTime(QDate(2026, 12, 1), QTime(9, 0), QTimeZone::utc()),
                              u"mistral:7b"_s};
    {
        const KavrinDatabase db(path);
        QCOMPARE(queryColumn(db, "SELECT \"identifier\" FROM \"kavrin_migrations\" ORDER BY \"rowid\""),
                 (QStringList{u"v1_initial"_s, u"v2_coding"_s, u"v3_read_indexes"_s, u"v4_suggestion_model"_s,
                              u"v5_project_identity"_s, u"v6_recording_speaker_count"_s, u"v7_folded_search"_s}));
        const QList<CodeAssignment> old = db.fetchAllCodeAssignments();
        QCOMPARE(old.size(), 1);
        QCOMPARE(old.first().id, oldId);
        QCOMPARE(old.first().aiRationale, std::optional<QString>(u"Fits."_s));
        // The row from before v4 reads with no model, while its rationale is kept.
        QCOMPARE(old.first().aiModel, std::nullopt);
        db.insertCodeAssignment(decidedNow);
    }
    const KavrinDatabase again(path);
    const QList<CodeAssignment> all = again.fetchAllCodeAssignments();
    QCOMPARE(all.size(), 2);
    // The test expects the old row first and this one last, with its model kept.
    QCOMPARE(all.last(), decidedNow);
    QCOMPARE(all.first().aiModel, std::nullopt);
}

void TestBundle::projectIdStoredOnce_data()
{
    QTest::addColumn<int>("recordings");
    QTest::addColumn<int>("codes");
    QTest::addColumn<bool>("olderFile"); // written by a build that kept no project id
    QTest::newRow("new project") << 0 << 0 << false;
    QTest::newRow("new project, rows added later") << 2 << 2 << false;
    QTest::newRow("older file with recordings and codes") << 2 << 2 << true;
    QTest::newRow("older file with codes only") << 0 << 2 << true;
    // An older file with neither recordings nor codes has nothing to take an id from, so it gets a
    // fresh one.
    QTest::newRow("older empty file") << 0 << 0 << true;
}

// Every row carries a random projectId of its own; the project's id is stored once, and an
// older file takes the one its oldest recording, else its oldest code, carries.
void TestBundle::projectIdStoredOnce()
{
    QFETCH(int, recordings);
    QFETCH(int, codes);
    QFETCH(bool, olderFile);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"project.sqlite"_s);
    QUuid storedFirst;
    QList<Recording> recordingRows;
    QList<Code> codeRows;
    {
        const KavrinDatabase db(path);
        // The id a new file stores when it is created, before any row exists.
        storedFirst = db.fetchProjectId();
        // Oldest last, so the choice cannot follow insertion order.
        for (int i = recordings; i > 0; --i) {
            Recording recording = makeRecording();
            // With two rows, the first inserted gets fixedTime(2) and the second fixedTime(1), so
            // the last entry in recordingRows is the oldest, and its projectId is the one
            // expected.
            recording.createdAt = fixedTime(i);
            db.insertRecording(recording);
            recordingRows.append(recording);
        }
        for (int i = codes; i > 0; --i) {
            Code code = makeCode(u"Code %1"_s.arg(i));
            code.createdAt = fixedTime(i);
            db.insertCode(code);
            codeRows.append(code);
        }
    }
    QVERIFY(!storedFirst.isNull());
    // The stored id is a random, version 4, UUID.
    QCOMPARE(storedFirst.version(), QUuid::Random);
    if (olderFile) {
        // Dropping the identity table and its ledger row makes the next open rerun v5, as it would
        // on a file from an older build.
        auto connection = SqliteConnection::open(path);
        connection->execute("DROP TABLE \"project_identity\"; DELETE FROM \"kavrin_migrations\" WHERE "
                            "\"identifier\" = 'v5_project_identity'");
    }
    // Recordings win over codes, and the oldest of each is the last one appended.
    QUuid expected = storedFirst;
    if (olderFile && !recordingRows.isEmpty())
        expected = recordingRows.last().projectId;
    else if (olderFile && !codeRows.isEmpty())
        expected = codeRows.last().projectId;
    QUuid opened;
    {
        const KavrinDatabase db(path);
        opened = db.fetchProjectId();
        QVERIFY(!opened.isNull());
        // An empty older file gets a new id, which differs from the one the file stored before.
        if (olderFile && recordings + codes == 0)
            QVERIFY(opened != storedFirst); // a fresh one
        else
            QCOMPARE(opened, expected);
        // A row inserted now carries its own random projectId, and the project's id stays as
        // opened.
        db.insertRecording(makeRecording());
        QCOMPARE(db.fetchProjectId(), opened);
    }
    const KavrinDatabase again(path);
    QCOMPARE(again.fetchProjectId(), opened);
    // Exactly one identity row exists after reopening.
    QCOMPARE(countRows(again, "project_identity"), 1);
}

void TestBundle::projectRowIsReplaced()
{
    TempDatabase t;
    // A new store has no project row, so fetchProject gives nullopt.
    QCOMPARE(t.db.fetchProject(), std::nullopt);
    const Project first{u"Study"_s, u"notes"_s, {{u"zeta"_s, u"1"_s}, {u"alpha"_s, u"2"_s}}};
    t.db.saveProject(first);
    const Project second{u"Renamed"_s, QString(), {}};
    t.db.saveProject(second);
    // Two saves leave one row, because each save replaces the row rather than adding one.
    QCOMPARE(countRows(t.db, "project"), 1);
    QCOMPARE(t.db.fetchProject(), second);
    t.db.saveProject(first);
    // Settings are stored as compact JSON with sorted keys, so zeta then alpha is written with
    // alpha first.
    QCOMPARE(queryColumn(t.db, "SELECT \"settings\" FROM \"project\""), QStringList{u"{\"alpha\":\"2\",\"zeta\":\"1\"}"_s});
    t.db.saveProject(second);
    // Empty settings are stored as {}, not null, in the NOT NULL settings column.
    QCOMPARE(queryColumn(t.db, "SELECT \"settings\" FROM \"project\""), QStringList{u"{}"_s});
}

// Generates a main that runs the tests under a QCoreApplication with no GUI. The application name
// written into lock files is that of this test executable.
QTEST_GUILESS_MAIN(TestBundle)
#include "tst_bundle.moc"
