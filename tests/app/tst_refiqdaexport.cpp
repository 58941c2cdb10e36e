// "Export REFI-QDA Project…" over a real project bundle: what the archive packs as a
// recording's media is only what lies in the project's own media folder; the title the save
// panel proposes is read off the window's thread.

#include "CodingFixture.h"

#include <RefiQdaExportViewModel.h>

#include <kavrin/data/QProjectBundle.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace kavrin;
using namespace kavrin::test;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestRefiQdaExport : public QObject {
    Q_OBJECT

private slots:
    // A project file edited or shared with a media path that names another file: that file
    // stays out of the archive (made to be shared) and the recording is listed as missing its
    // media; the other recording's own media is still packed.
    void mediaOutsideTheProjectIsLeftOut_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("absolute path") << "absolute";
        QTest::newRow("path climbing out with ..") << "climb";
        QTest::newRow("link inside media to a file outside") << "link";
    }

    void mediaOutsideTheProjectIsLeftOut()
    {
        QFETCH(QString, how);
        CodingBundle files;
        QTemporaryDir home;
        // Media files are stored as they are, so their bytes would show in the archive.
        const QByteArray secret = "PRIVATE NOTES: nothing here is for sharing";
        const QByteArray ownMedia = "RIFF the project's own recording";
        const QString notes = home.filePath(QStringLiteral("private-notes.txt"));
        QVERIFY(writeFile(notes, secret));

        const QProjectBundle bundle = QProjectBundle::open(files.path);
        const KavrinDatabase db = bundle.database();
        const Recording own = files.content.recordingB;
        QVERIFY(QDir().mkpath(bundle.mediaDirectory(own.id)));
        QVERIFY(writeFile(QDir(bundle.rootPath()).filePath(own.originalRelpath), ownMedia));

        Recording crafted = files.content.recordingA;
        if (how == QLatin1String("absolute")) {
            crafted.originalRelpath = notes;
        } else if (how == QLatin1String("climb")) {
            crafted.originalRelpath = QStringLiteral("media/../../") + QDir(files.dir.path()).relativeFilePath(home.path())
                                      + QStringLiteral("/private-notes.txt");
        } else {
            QVERIFY(QDir().mkpath(bundle.mediaDirectory(crafted.id)));
            QVERIFY(QFile::link(notes, bundle.mediaDirectory(crafted.id) + QStringLiteral("/original.wav")));
        }
        // The path really reaches the file: only the check keeps it out.
        QCOMPARE(readAll(QDir(bundle.rootPath()).filePath(crafted.originalRelpath)), secret);
        db.updateRecording(crafted);

        RefiQdaExportViewModel vm;
        vm.setProject(db, bundle.rootPath());
        QSignalSpy finished(&vm, &RefiQdaExportViewModel::finished);
        const QString archive = home.filePath(QStringLiteral("Shared.qdpx"));
        vm.exportToPath(archive);
        QVERIFY(finished.wait(30000));
        QVERIFY2(!vm.hasExportError(), qPrintable(vm.exportErrorMessage()));

        const QByteArray bytes = readAll(archive);
        QVERIFY(bytes.startsWith("PK\x03\x04"));
        QVERIFY(!bytes.contains(secret));
        QVERIFY(bytes.contains(ownMedia));
        QCOMPARE(vm.recordingsWithoutMedia(), QStringList{crafted.displayName});
        QVERIFY(vm.hasMissingMediaNotice());
        QVERIFY(vm.missingMediaMessage().contains(crafted.displayName));
        // The snapshot names no file for it, and the project's own media by its real place.
        const RefiQdaSnapshot snapshot = RefiQdaExportViewModel::snapshot(db, bundle.rootPath());
        for (const RefiQdaRecording& entry : snapshot.recordings) {
            if (entry.recording.id == crafted.id) {
                QVERIFY(entry.mediaRefused);
                QCOMPARE(entry.mediaPath, QString());
            } else {
                QVERIFY(!entry.mediaRefused);
                QCOMPARE(readAll(entry.mediaPath), ownMedia);
            }
        }
    }

    // The save panel proposes the project's title, read off the window's thread each time
    // the panel is asked for: the folder's name when the project has none or it can't be read.
    void titleReadBeforeThePanel_data()
    {
        QTest::addColumn<QByteArray>("change"); // SQL run on the project first
        QTest::addColumn<QString>("proposed");
        QTest::newRow("titled") << QByteArray() << CodingFixture::projectTitle;
        QTest::newRow("renamed since it was opened")
            << QByteArray("UPDATE \"project\" SET \"title\" = 'Neu benannt'") << QStringLiteral("Neu benannt");
        QTest::newRow("untitled") << QByteArray("UPDATE \"project\" SET \"title\" = ''") << QStringLiteral("Stationsstudie");
        QTest::newRow("no project row") << QByteArray("DELETE FROM \"project\"") << QStringLiteral("Stationsstudie");
        QTest::newRow("unreadable") << QByteArray("DROP TABLE \"project\"") << QStringLiteral("Stationsstudie");
    }
    void titleReadBeforeThePanel()
    {
        QFETCH(QByteArray, change);
        QFETCH(QString, proposed);
        CodingBundle files;
        const QProjectBundle bundle = QProjectBundle::open(files.path);
        RefiQdaExportViewModel vm;
        vm.setProject(bundle.database(), bundle.rootPath());
        QSignalSpy ready(&vm, &RefiQdaExportViewModel::readyToExport);
        vm.prepareExport();
        QVERIFY(ready.wait(10'000));
        QCOMPARE(ready.takeFirst().first().toString(), CodingFixture::projectTitle);

        if (!change.isEmpty())
            executeSql(bundle.database(), change);
        // While another program holds the file the window goes on; the panel follows.
        const std::unique_ptr<SqliteConnection> other = SqliteConnection::open(bundle.sqlitePath());
        other->execute("BEGIN EXCLUSIVE");
        vm.prepareExport();
        QVERIFY(vm.isExporting());
        vm.prepareExport(); // ignored while the title is read
        QTest::qWait(200);
        QCOMPARE(ready.count(), 0);
        other->execute("COMMIT");
        QVERIFY(ready.wait(10'000));
        QTest::qWait(50);
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ready.first().first().toString(), proposed);
        QCOMPARE(vm.suggestedName(), proposed);
        QVERIFY(!vm.isExporting());
        QVERIFY(!vm.hasExportError());
    }

    // The window reads the outcome once the export no longer runs: it must be in place by
    // then, though the worker finished before the view model heard of it.
    void exportingUntilTheOutcomeIsIn()
    {
        CodingBundle files;
        QTemporaryDir out;
        const QProjectBundle bundle = QProjectBundle::open(files.path);
        RefiQdaExportViewModel vm;
        vm.setProject(bundle.database(), bundle.rootPath());
        QSignalSpy finished(&vm, &RefiQdaExportViewModel::finished);
        const QString archive = out.filePath(QStringLiteral("Shared.qdpx"));
        vm.exportToPath(archive);
        QVERIFY(vm.isExporting());
        // The archive appears once complete; no event is handled meanwhile.
        QDeadlineTimer deadline(30000);
        while (!QFile::exists(archive) && !deadline.hasExpired())
            QThread::msleep(10);
        QVERIFY(QFile::exists(archive));
        QThread::msleep(200);
        QVERIFY(vm.isExporting());
        QVERIFY(vm.recordingsWithoutMedia().isEmpty());
        vm.exportToPath(out.filePath(QStringLiteral("Second.qdpx"))); // ignored while one runs
        QVERIFY(finished.wait(30000));
        QVERIFY(!vm.isExporting());
        // Neither recording of the fixture has its media file in the bundle.
        QCOMPARE(vm.recordingsWithoutMedia().size(), 2);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!QFile::exists(out.filePath(QStringLiteral("Second.qdpx"))));
    }
};

QTEST_MAIN(TestRefiQdaExport)
#include "tst_refiqdaexport.moc"
