// "Export REFI-QDA Project…" over a real project bundle: what the archive packs as a
// recording's media is only what lies in the project's own media folder; what the file
// leaves out is told; its GUIDs follow the project's stored id and its rows' own ids; the
// title the save panel proposes is read off the window's thread.

#include "CodingFixture.h"
#include "RefiQdaReader.h"

#include <RecentProjects.h>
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

Q_DECLARE_METATYPE(kavrin::RefiQdaExportResult)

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

// Exports the open project through the view model and reads the file back.
QdpxProject exportThrough(RefiQdaExportViewModel& vm, const QString& folder, const QString& name)
{
    QSignalSpy finished(&vm, &RefiQdaExportViewModel::finished);
    const QString archive = QDir(folder).filePath(name + QStringLiteral(".qdpx"));
    vm.exportToPath(archive);
    if (!finished.wait(30000) || vm.hasExportError()) {
        QdpxProject failed;
        failed.problems.append(QStringLiteral("the export failed: ") + vm.exportErrorMessage());
        return failed;
    }
    return readQdpx(archive, QDir(folder).filePath(name));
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
        QVERIFY(vm.hasLeftOutNotice());
        QVERIFY(vm.leftOutMessage().contains(crafted.displayName));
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

    // The notice after an export says what was left out and why: a recording never
    // transcribed, missing media, rejected and undecided AI suggestions. Dismissed, it stays
    // down until the next export.
    void leftOutNoticeSaysWhatAndWhy()
    {
        CodingBundle files;
        QTemporaryDir out;
        const QProjectBundle bundle = QProjectBundle::open(files.path);
        Recording waiting = files.content.recordingA;
        waiting.id = QUuid::createUuid();
        waiting.displayName = QStringLiteral("Interview 9, queued");
        waiting.status = RecordingStatus::imported;
        bundle.database().insertRecording(waiting);

        RefiQdaExportViewModel vm;
        vm.setProject(bundle.database(), bundle.rootPath());
        const QdpxProject project = exportThrough(vm, out.path(), QStringLiteral("Shared"));
        QVERIFY2(project.problems.isEmpty(), qPrintable(project.problems.join(u'\n')));
        for (const QdpxSource& source : project.sources)
            QVERIFY(source.name != waiting.displayName);
        const std::optional<RefiQdaExportResult> result = vm.result();
        QVERIFY(result);
        QCOMPARE(result->recordingsNotTranscribed, QStringList{waiting.displayName});
        QCOMPARE(result->rejectedSuggestions, 2);
        QCOMPARE(result->pendingSuggestions, 2);
        QCOMPARE(result->recordingsWithoutMedia.size(), 2);

        QVERIFY(vm.hasLeftOutNotice());
        const QString message = vm.leftOutMessage();
        for (const QString& part :
             {QStringLiteral("\u201CInterview 9, queued\u201D hasn't been transcribed yet, so it was left out"),
              QStringLiteral("\u201C%1\u201D").arg(files.content.recordingA.displayName),
              QStringLiteral("2 rejected AI suggestions and 2 AI suggestions still to be decided were left out"),
              QStringLiteral("put the files back in the project and export again")})
            QVERIFY2(message.contains(part), qPrintable(message));
        vm.dismissLeftOutNotice();
        QVERIFY(!vm.hasLeftOutNotice());
        QCOMPARE(vm.leftOutMessage(), message); // still there for the record
    }

    // Each kind left out has its own sentence, one or many; an export that left nothing out
    // has none.
    void leftOutMessageNamesEachKind_data()
    {
        QTest::addColumn<RefiQdaExportResult>("result");
        QTest::addColumn<QStringList>("parts");
        RefiQdaExportResult nothing;
        nothing.textSources = 2;
        nothing.selections = 5;
        QTest::newRow("nothing left out") << nothing << QStringList();
        RefiQdaExportResult linked;
        linked.recordingsWithLinkedMedia = {QStringLiteral("Long day")};
        QTest::newRow("media linked") << linked
                                      << QStringList{QStringLiteral("\u201CLong day\u201D is larger than the 2 GB"),
                                                     QStringLiteral("Send it along")};
        RefiQdaExportResult empty;
        empty.emptySelections = 3;
        QTest::newRow("codes on empty segments")
            << empty << QStringList{QStringLiteral("3 codes on segments without text were left out")};
        RefiQdaExportResult one;
        one.pendingSuggestions = 1;
        QTest::newRow("one undecided suggestion")
            << one << QStringList{QStringLiteral("1 AI suggestion still to be decided was left out")};
        RefiQdaExportResult many;
        many.recordingsNotTranscribed = {QStringLiteral("A"), QStringLiteral("B")};
        QTest::newRow("two not transcribed")
            << many << QStringList{QStringLiteral("\u201CA\u201D and \u201CB\u201D haven't been transcribed yet")};
    }
    void leftOutMessageNamesEachKind()
    {
        QFETCH(RefiQdaExportResult, result);
        QFETCH(QStringList, parts);
        const QString message = RefiQdaExportViewModel::leftOutMessage(result);
        QCOMPARE(result.leftSomethingOut(), !parts.isEmpty());
        QCOMPARE(message.isEmpty(), parts.isEmpty());
        for (const QString& part : parts)
            QVERIFY2(message.contains(part), qPrintable(message));
    }

    // Two exports agree on every GUID of what they share, also after a recording was removed
    // in between and the project reopened: GUIDs come from the rows' own ids and the
    // project's stored id, not from whichever row happens to be read first.
    void guidsStayAcrossExports()
    {
        CodingBundle files;
        QTemporaryDir out;
        QdpxProject first;
        QdpxProject second;
        {
            const QProjectBundle bundle = QProjectBundle::open(files.path);
            RefiQdaExportViewModel vm;
            vm.setProject(bundle.database(), bundle.rootPath());
            first = exportThrough(vm, out.path(), QStringLiteral("first"));
            QCOMPARE(exportThrough(vm, out.path(), QStringLiteral("again")).guids, first.guids);
            // Either recording may be the first the store reads: remove both in turn.
            bundle.database().deleteRecording(files.content.recordingB.id);
        }
        {
            const QProjectBundle bundle = QProjectBundle::open(files.path);
            RefiQdaExportViewModel vm;
            vm.setProject(bundle.database(), bundle.rootPath());
            second = exportThrough(vm, out.path(), QStringLiteral("second"));
            bundle.database().deleteRecording(files.content.recordingA.id);
        }
        QVERIFY2(first.problems.isEmpty(), qPrintable(first.problems.join(u'\n')));
        QVERIFY2(second.problems.isEmpty(), qPrintable(second.problems.join(u'\n')));
        QCOMPARE(second.sources.size(), 1);
        const QSet<QString> before(first.guids.begin(), first.guids.end());
        for (const QString& guid : std::as_const(second.guids))
            QVERIFY2(before.contains(guid), qPrintable(guid));
        QCOMPARE(second.creatingUserGuid, first.creatingUserGuid);

        const QProjectBundle bundle = QProjectBundle::open(files.path);
        RefiQdaExportViewModel vm;
        vm.setProject(bundle.database(), bundle.rootPath());
        const QdpxProject third = exportThrough(vm, out.path(), QStringLiteral("third"));
        QVERIFY2(third.problems.isEmpty(), qPrintable(third.problems.join(u'\n')));
        QVERIFY(third.sources.isEmpty());
        QCOMPARE(third.creatingUserGuid, first.creatingUserGuid);
    }

    // The coder is the name given in the export sheet, "Researcher" before any, never the
    // login; the name is kept with the recent projects for the next export.
    void coderNameIsAskedAndKept()
    {
        CodingBundle files;
        QTemporaryDir out;
        const QProjectBundle bundle = QProjectBundle::open(files.path);
        RefiQdaExportViewModel vm;
        vm.setProject(bundle.database(), bundle.rootPath());
        QCOMPARE(vm.coderName(), QStringLiteral("Researcher"));
        QCOMPARE(exportThrough(vm, out.path(), QStringLiteral("unnamed")).users.values(),
                 QStringList{QStringLiteral("Researcher")});
        vm.setCoderName(QStringLiteral("  Dr. Øyvind Læger "));
        QCOMPARE(exportThrough(vm, out.path(), QStringLiteral("named")).users.values(),
                 QStringList{QStringLiteral("Dr. Øyvind Læger")});

        const QString settings = out.filePath(QStringLiteral("settings/Kavrin.conf"));
        RecentProjects(settings).setCoderName(QStringLiteral("Ana"));
        QCOMPARE(RecentProjects(settings).coderName(), QStringLiteral("Ana"));
        RecentProjects(settings).add(files.path);
        QCOMPARE(RecentProjects(settings).coderName(), QStringLiteral("Ana"));
    }
};

QTEST_MAIN(TestRefiQdaExport)
#include "tst_refiqdaexport.moc"
