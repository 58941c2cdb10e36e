// The project window's algorithms, without drawing: pills, progress mapping, run
// bookkeeping, cancel routing, renames, deletes, orphans, seeding and the pane routing.

#include "FakeSession.h"
#include "ScriptedCoordinator.h"

#include <AppState.h>
#include <BundleSession.h>
#include <ProjectViewModel.h>
#include <StatusPill.h>

#include <kavrin/data/QProjectBundle.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace kavrin;
using namespace kavrin::test;

Q_DECLARE_METATYPE(kavrin::StatusOverride)
Q_DECLARE_METATYPE(kavrin::RecordingStatus)
Q_DECLARE_METATYPE(std::optional<kavrin::StatusOverride>)

// A new bundle "Study" on disk, open in a window, over the real coordinator with scripted models.
struct RealProject {
    ScriptedCoordinator engine;
    QTemporaryDir dir;
    AppState app{makeBundleOpener(engine.coordinator)};
    ProjectViewModel window;

    explicit RealProject(bool slowDownload = false)
    {
        engine.recognizer->slowDownload = slowDownload;
        app.createProject(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Study.qproj"))));
        window.setAppState(&app);
        window.loadProject();
    }
};

class TestProjectViewModel : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeOpener> opener;
    std::unique_ptr<AppState> state;
    std::unique_ptr<ProjectViewModel> vm;
    FakeSession* session = nullptr;

    // Opens a project holding `rows` and loads the window for it.
    void openWith(const QList<Recording>& rows)
    {
        opener = std::make_shared<FakeOpener>();
        opener->next->rows = rows;
        session = opener->next.get();
        state = std::make_unique<AppState>(opener);
        state->openProject(QUrl::fromLocalFile(QStringLiteral("/tmp/Field Interviews.qproj")));
        vm = std::make_unique<ProjectViewModel>();
        vm->setAppState(state.get());
        vm->loadProject();
    }

private slots:
    void cleanup()
    {
        vm.reset();
        state.reset();
        opener.reset();
        session = nullptr;
    }

    void phaseOverride_data()
    {
        QTest::addColumn<TranscriptionPhase>("phase");
        QTest::addColumn<StatusOverride>("expected");
        using K = TranscriptionPhase::Kind;
        QTest::newRow("download shows its fraction and the one-time detail")
            << TranscriptionPhase{K::downloadingWhisperModel, 0.25}
            << StatusOverride::progress(QStringLiteral("Downloading AI model…"),
                                        QStringLiteral("Kavrin is downloading an AI model — this only happens once, "
                                                       "entirely on your computer. Nothing is uploaded."),
                                        0.25);
        QTest::newRow("recognition hides the recognizer's fraction")
            << TranscriptionPhase{K::transcribing, 0.6} << StatusOverride::progress(QStringLiteral("Transcribing…"));
        QTest::newRow("decoding") << TranscriptionPhase{K::decodingAudio, 0}
                                  << StatusOverride::progress(QStringLiteral("Decoding audio…"));
        QTest::newRow("preparing diarizer")
            << TranscriptionPhase{K::preparingDiarizer, 0}
            << StatusOverride::progress(QStringLiteral("Preparing speaker detection models…"));
        QTest::newRow("diarizing") << TranscriptionPhase{K::diarizing, 0}
                                   << StatusOverride::progress(QStringLiteral("Diarizing…"));
        QTest::newRow("merging") << TranscriptionPhase{K::merging, 0} << StatusOverride::progress(QStringLiteral("Merging…"));
    }
    void phaseOverride()
    {
        QFETCH(TranscriptionPhase, phase);
        QFETCH(StatusOverride, expected);
        QCOMPARE(kavrin::phaseOverride(phase), expected);
    }

    void pill_data()
    {
        QTest::addColumn<RecordingStatus>("status");
        QTest::addColumn<std::optional<StatusOverride>>("override");
        QTest::addColumn<QString>("tint");
        QTest::addColumn<bool>("spinner");
        QTest::addColumn<QString>("label");
        const std::optional<StatusOverride> none;
        const std::optional<StatusOverride> starting = StatusOverride::progress(QStringLiteral("Starting…"));
        const std::optional<StatusOverride> interrupted = StatusOverride::interrupted();
        QTest::newRow("imported") << RecordingStatus::imported << none << "inkFaint" << false << "Imported";
        QTest::newRow("transcribing spins") << RecordingStatus::transcribing << none << "accent" << true << "Transcribing…";
        QTest::newRow("transcribed") << RecordingStatus::transcribed << none << "success" << false << "Transcribed";
        QTest::newRow("failed") << RecordingStatus::failed << none << "danger" << false << "Failed";
        QTest::newRow("cancelled") << RecordingStatus::cancelled << none << "inkFaint" << false << "Cancelled";
        QTest::newRow("progress keeps the stored tint")
            << RecordingStatus::imported << starting << "inkFaint" << true << "Starting…";
        QTest::newRow("progress over transcribed")
            << RecordingStatus::transcribed << starting << "success" << true << "Starting…";
        QTest::newRow("interrupted is danger without spinner")
            << RecordingStatus::transcribing << interrupted << "danger" << false << "Interrupted";
    }
    void pill()
    {
        QFETCH(RecordingStatus, status);
        QFETCH(std::optional<StatusOverride>, override);
        QFETCH(QString, tint);
        QFETCH(bool, spinner);
        QFETCH(QString, label);
        QCOMPARE(pillAppearance(status, override), (PillAppearance{tint, spinner, label}));
    }

    void loadReadsTitleRecordingsAndOrphans()
    {
        const Recording done = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        const Recording crashed = makeRecording(QStringLiteral("Bob"), RecordingStatus::transcribing);
        openWith({done, crashed});
        QCOMPARE(vm->projectTitle(), QStringLiteral("Field Interviews"));
        QCOMPARE(vm->recordings().size(), 2);
        QCOMPARE(vm->orphanedIDs(), QSet<QUuid>{crashed.id});
        QCOMPARE(vm->statusOverride(crashed.id), StatusOverride::interrupted());
        QCOMPARE(vm->statusOverride(done.id), std::nullopt);
        QVERIFY(!vm->loadError());
    }

    void loadFailures()
    {
        // The title stays "Untitled Project" when the row can't be read; a failed list read
        // is an alert.
        opener = std::make_shared<FakeOpener>();
        opener->next->failFetchProject = true;
        opener->next->failFetchAll = true;
        state = std::make_unique<AppState>(opener);
        state->openProject(QUrl::fromLocalFile(QStringLiteral("/tmp/x.qproj")));
        vm = std::make_unique<ProjectViewModel>();
        vm->setAppState(state.get());
        QCOMPARE(vm->projectTitle(), QStringLiteral("Untitled Project"));
        vm->loadProject();
        QCOMPARE(vm->projectTitle(), QStringLiteral("Untitled Project"));
        QVERIFY(vm->loadError());
        QCOMPARE(vm->loadError()->message, QStringLiteral("The database disk image is malformed."));
    }

    void importSelectsAndStartsWithStarting()
    {
        openWith({});
        vm->importAndTranscribe(QStringLiteral("/home/me/Focus group 3.m4a"));
        QTRY_COMPARE(session->runs.size(), 1);
        const Recording imported = session->runs.first().recording;
        QCOMPARE(imported.displayName, QStringLiteral("Focus group 3"));
        QCOMPARE(vm->recordings().size(), 1);
        QCOMPARE(vm->selection(), (ProjectViewModel::Selection{ProjectViewModel::SelectionKind::recording, imported.id}));
        QCOMPARE(vm->statusOverride(imported.id), StatusOverride::progress(QStringLiteral("Starting…")));
        QVERIFY(vm->hasActiveTask(imported.id));
        QCOMPARE(vm->detailPane(), QStringLiteral("processing"));
        QCOMPARE(session->runs.first().isRetranscribe, false);
    }

    void importFailureAddsNothing()
    {
        openWith({});
        session->importError = QStringLiteral(
            "interview has no file extension, so Kavrin doesn't know what kind of media it is.");
        vm->importAndTranscribe(QStringLiteral("/home/me/interview"));
        QTRY_VERIFY(vm->loadError());
        QCOMPARE(vm->loadError()->message, *session->importError);
        QVERIFY(vm->recordings().isEmpty());
        QVERIFY(session->runs.isEmpty());
        QCOMPARE(vm->selection(), std::nullopt);
    }

    void phasesApplyInArrivalOrderThenRunEnds()
    {
        const Recording r = makeRecording(QStringLiteral("Alice"), RecordingStatus::imported);
        openWith({r});
        vm->runTranscription(r, false);
        QSignalSpy finished(vm.get(), &ProjectViewModel::runFinished);
        auto* run = session->run(r.id);
        // From a worker thread, as the engine reports them.
        std::thread worker([&] {
            run->onProgress({TranscriptionPhase::Kind::downloadingWhisperModel, 0.5});
            run->onProgress({TranscriptionPhase::Kind::decodingAudio, 0});
            run->onProgress({TranscriptionPhase::Kind::transcribing, 0.9});
        });
        worker.join();
        QCOMPARE(vm->statusOverride(r.id)->text, QStringLiteral("Starting…")); // not yet on the GUI thread
        QTRY_COMPARE(vm->statusOverride(r.id)->text, QStringLiteral("Transcribing…"));
        QCOMPARE(vm->statusOverride(r.id)->fraction, std::nullopt);

        session->finish(r.id);
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(vm->activeProgress().isEmpty());
        QVERIFY(!vm->hasActiveTask(r.id));
        QCOMPARE(vm->recordings().first().status, RecordingStatus::transcribed);
        QVERIFY(!vm->loadError());

        // A late phase must not bring the progress back (checked once its queued delivery ran).
        run->onProgress({TranscriptionPhase::Kind::merging, 0});
        QCoreApplication::sendPostedEvents();
        QCOMPARE(vm->statusOverride(r.id), std::nullopt);
    }

    void failedRunAlertsAndCancelledRunDoesNot()
    {
        const Recording a = makeRecording(QStringLiteral("Alice"), RecordingStatus::imported);
        const Recording b = makeRecording(QStringLiteral("Bob"), RecordingStatus::imported);
        openWith({a, b});
        QSignalSpy finished(vm.get(), &ProjectViewModel::runFinished);
        vm->runTranscription(a, false);
        vm->runTranscription(b, false);
        session->fail(a.id, QStringLiteral("The Whisper model could not be loaded."));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(vm->loadError()->message, QStringLiteral("The Whisper model could not be loaded."));
        vm->dismissLoadError();

        // Cancelling a first transcription cancels its task directly.
        vm->cancelTranscription(b);
        QVERIFY(session->run(b.id)->stopToken.stop_requested());
        session->stopCancelled(b.id);
        QTRY_COMPARE(finished.size(), 2);
        QVERIFY(!vm->loadError());
        QCOMPARE(vm->recording(b.id)->status, RecordingStatus::cancelled);
        QCOMPARE(pillAppearance(RecordingStatus::cancelled, vm->statusOverride(b.id)).tint, QStringLiteral("inkFaint"));
        QCOMPARE(vm->recording(a.id)->status, RecordingStatus::failed);
    }

    void cancellingARetranscriptionAsksFirst()
    {
        const Recording r = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        openWith({r});
        vm->selectRecording(r.id.toString());
        vm->requestRetranscribe(r.id.toString());
        QCOMPARE(vm->pendingRetranscribe()->id, r.id);
        vm->confirmRetranscribe();
        QVERIFY(!vm->pendingRetranscribe());
        QVERIFY(vm->retranscribingIDs().contains(r.id));
        QCOMPARE(session->run(r.id)->isRetranscribe, true);

        vm->cancelTranscription(r);
        QCOMPARE(vm->pendingCancelRetranscribe()->id, r.id);
        QVERIFY(!session->run(r.id)->stopToken.stop_requested());
        vm->keepGoing();
        QVERIFY(!vm->pendingCancelRetranscribe());
        QVERIFY(!session->run(r.id)->stopToken.stop_requested());

        vm->cancelTranscription(r);
        vm->confirmCancelRetranscribe();
        QVERIFY(session->run(r.id)->stopToken.stop_requested());
        QSignalSpy finished(vm.get(), &ProjectViewModel::runFinished);
        session->stopCancelled(r.id);
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(vm->retranscribingIDs().isEmpty());
        QVERIFY(!vm->loadError());
        QCOMPARE(vm->detailPane(), QStringLiteral("transcriptEditor"));
    }

    void retryClearsInterruptedEvenIfTheRunFails()
    {
        const Recording r = makeRecording(QStringLiteral("Bob"), RecordingStatus::transcribing);
        openWith({r});
        vm->selectRecording(r.id.toString());
        QCOMPARE(vm->processing().value(QStringLiteral("title")).toString(), QStringLiteral("Interrupted"));
        vm->retry(r.id.toString());
        QVERIFY(!vm->orphanedIDs().contains(r.id));
        QVERIFY(!session->run(r.id)->isRetranscribe); // nothing stored yet: a first run
        QSignalSpy finished(vm.get(), &ProjectViewModel::runFinished);
        session->fail(r.id, QStringLiteral("Decoding failed."));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(vm->statusOverride(r.id), std::nullopt);
        QCOMPARE(vm->processing().value(QStringLiteral("title")).toString(), QStringLiteral("Transcription Failed"));
    }

    // Interrupted while it was re-transcribed, the recording still holds its transcript:
    // Retry re-transcribes it (a first run would add a second transcript beside the first),
    // with the re-transcription's confirmation before cancelling.
    void retryOfAnInterruptedReTranscriptionReplaces()
    {
        const Recording r = makeRecording(QStringLiteral("Bob"), RecordingStatus::transcribing);
        openWith({r});
        session->transcripts.insert(r.id);
        vm->selectRecording(r.id.toString());
        QCOMPARE(vm->processing().value(QStringLiteral("title")).toString(), QStringLiteral("Interrupted"));
        vm->retry(r.id.toString());
        QVERIFY(session->run(r.id)->isRetranscribe);
        QCOMPARE(vm->retranscribingIDs(), QSet<QUuid>{r.id});
        QVERIFY(!vm->orphanedIDs().contains(r.id));
        vm->cancel(r.id.toString());
        QCOMPARE(vm->pendingCancelRetranscribe()->id, r.id);
        vm->keepGoing();
        QSignalSpy finished(vm.get(), &ProjectViewModel::runFinished);
        session->fail(r.id, QStringLiteral("Decoding failed."));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(vm->recording(r.id)->status, RecordingStatus::transcribed);
        QCOMPARE(vm->detailPane(), QStringLiteral("transcriptEditor"));
    }

    void renameRecording_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("writes");
        QTest::newRow("trimmed new name") << "  Alice, second visit \n"
                                          << "Alice, second visit" << 1;
        QTest::newRow("same name writes nothing") << " Alice "
                                                  << "Alice" << 0;
        QTest::newRow("spaces only write nothing") << " \t\n "
                                                   << "Alice" << 0;
    }
    void renameRecording()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(int, writes);
        const Recording r = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        openWith({r});
        vm->requestRename(r.id.toString());
        QCOMPARE(vm->renameRecordingText(), QStringLiteral("Alice"));
        vm->setRenameRecordingText(typed);
        vm->saveRecordingRename();
        QCOMPARE(session->writes, writes);
        QCOMPARE(vm->recordings().first().displayName, stored);
        QVERIFY(!vm->renamingRecording());
        if (writes)
            QVERIFY(session->rows.first().updatedAt >= r.updatedAt);
    }

    void renameAndDeleteAreOffDuringARun()
    {
        const Recording r = makeRecording(QStringLiteral("Alice"), RecordingStatus::imported);
        openWith({r});
        vm->runTranscription(r, false);
        vm->requestRename(r.id.toString());
        vm->requestDelete(r.id.toString());
        QVERIFY(!vm->renamingRecording());
        QVERIFY(!vm->pendingDeleteRecording());
    }

    void renameWriteFailureAlerts()
    {
        const Recording r = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        openWith({r});
        session->failUpdate = true;
        vm->requestRename(r.id.toString());
        vm->setRenameRecordingText(QStringLiteral("Alicia"));
        vm->saveRecordingRename();
        QCOMPARE(vm->loadError()->message, QStringLiteral("attempt to write a readonly database"));
        QVERIFY(!vm->renamingRecording());
        QCOMPARE(vm->recordings().first().displayName, QStringLiteral("Alice"));
    }

    void renameProject()
    {
        openWith({});
        vm->beginProjectRename();
        QCOMPARE(vm->renameProjectText(), QStringLiteral("Field Interviews"));
        vm->setRenameProjectText(QStringLiteral("  Field Interviews  "));
        vm->saveProjectRename();
        QCOMPARE(session->writes, 0);

        session->project->notes = QStringLiteral("kept");
        vm->beginProjectRename();
        vm->setRenameProjectText(QStringLiteral(" Ward Study 2025 "));
        vm->saveProjectRename();
        QCOMPARE(vm->projectTitle(), QStringLiteral("Ward Study 2025"));
        QCOMPARE(session->project->title, QStringLiteral("Ward Study 2025"));
        QCOMPARE(session->project->notes, QStringLiteral("kept"));

        // No project row: a fresh one with the title.
        session->project.reset();
        vm->beginProjectRename();
        vm->setRenameProjectText(QStringLiteral("Pilot"));
        vm->saveProjectRename();
        QCOMPARE(*session->project, (Project{QStringLiteral("Pilot"), QString(), {}}));
    }

    void deleteClearsSelectionAndOrphan()
    {
        const Recording a = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribing);
        const Recording b = makeRecording(QStringLiteral("Bob"), RecordingStatus::transcribed);
        openWith({a, b});
        vm->selectRecording(a.id.toString());
        vm->requestDelete(a.id.toString());
        QCOMPARE(vm->pendingDeleteRecording()->id, a.id);
        vm->confirmDelete();
        QCOMPARE(vm->selection(), std::nullopt);
        QVERIFY(!vm->orphanedIDs().contains(a.id));
        QCOMPARE(vm->recordings().size(), 1);
        QCOMPARE(vm->detailPane(), QStringLiteral("selectRecording"));

        // Deleting another recording keeps the selection; the last one brings the guide.
        vm->selectItem(QStringLiteral("codebook"));
        vm->deleteRecording(b);
        QCOMPARE(vm->selectionKind(), QStringLiteral("codebook"));
        vm->clearSelection();
        QCOMPARE(vm->detailPane(), QStringLiteral("welcomeGuide"));
    }

    void failedDeleteKeepsRowAndSelection()
    {
        const Recording a = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        openWith({a});
        session->failDelete = true;
        vm->selectRecording(a.id.toString());
        vm->deleteRecording(a);
        QCOMPARE(vm->loadError()->message, QStringLiteral("database is locked"));
        QCOMPARE(vm->recordings().size(), 1);
        QCOMPARE(vm->selectedRecordingId(), a.id.toString(QUuid::WithoutBraces));
    }

    void seedSample()
    {
        openWith({});
        QCOMPARE(vm->detailPane(), QStringLiteral("welcomeGuide"));
        vm->seedSampleProject();
        QCOMPARE(vm->recordings().size(), 1);
        QCOMPARE(vm->detailPane(), QStringLiteral("selectRecording"));
    }

    void paneRouting()
    {
        const Recording done = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        const Recording fresh = makeRecording(QStringLiteral("Bob"), RecordingStatus::imported);
        const Recording coded = makeRecording(QStringLiteral("Carol"), RecordingStatus::transcribed);
        openWith({done, fresh, coded});
        QCOMPARE(vm->detailPane(), QStringLiteral("selectRecording"));
        vm->selectRecording(done.id.toString());
        QCOMPARE(vm->detailPane(), QStringLiteral("transcriptEditor"));
        vm->runTranscription(done, true);
        QCOMPARE(vm->detailPane(), QStringLiteral("processing")); // a re-transcription shows progress
        vm->selectRecording(fresh.id.toString());
        QCOMPARE(vm->detailPane(), QStringLiteral("processing"));
        QCOMPARE(vm->processing().value(QStringLiteral("title")).toString(), QStringLiteral("Not Transcribed Yet"));
        QCOMPARE(vm->processing().value(QStringLiteral("message")).toString(),
                 QStringLiteral("Bob hasn't been transcribed yet."));
        vm->selectRecording(QUuid::createUuid().toString());
        QCOMPARE(vm->detailPane(), QStringLiteral("recordingNotFound"));
        vm->selectItem(QStringLiteral("privacyDashboard"));
        QCOMPARE(vm->detailPane(), QStringLiteral("privacyDashboard"));
        vm->selectItem(QStringLiteral("browseByCode"));
        QCOMPARE(vm->detailPane(), QStringLiteral("browseByCode"));

        // The code browser's "Open in Transcript": the segment is pending before the editor
        // for its recording is shown, so the editor finds it when it appears.
        const QString segment = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QString pendingWhenShown;
        connect(vm.get(), &ProjectViewModel::changed, this, [&] {
            if (vm->detailPane() == QLatin1String("transcriptEditor"))
                pendingWhenShown = vm->pendingScrollSegmentId();
        });
        QSignalSpy pending(vm.get(), &ProjectViewModel::pendingScrollSegmentIdChanged);
        vm->openInTranscript(coded.id.toString(QUuid::WithoutBraces), segment);
        QCOMPARE(vm->detailPane(), QStringLiteral("transcriptEditor"));
        QCOMPARE(vm->selectedRecordingId(), coded.id.toString(QUuid::WithoutBraces));
        QCOMPARE(pendingWhenShown, segment);
        QCOMPARE(pending.count(), 1);
        // The editor clears it once revealed.
        vm->setPendingScrollSegmentId(QString());
        QCOMPARE(pending.count(), 2);
    }

    void runOutlivesItsWindow()
    {
        const Recording r = makeRecording(QStringLiteral("Alice"), RecordingStatus::imported);
        openWith({r});
        vm->runTranscription(r, false);
        auto run = *session->run(r.id);
        state->closeProject();
        vm.reset();
        // Closing the window asks its runs to stop; until one does, the coordinator still
        // reports and stores through the bundle it was started with.
        QVERIFY(run.stopToken.stop_requested());
        run.onProgress({TranscriptionPhase::Kind::merging, 0});
        session->finish(r.id);
        QCoreApplication::sendPostedEvents(); // the late phase's delivery finds no window
        QCOMPARE(session->rows.first().status, RecordingStatus::transcribed);
    }

    void appStateCreateAndOpen()
    {
        auto o = std::make_shared<FakeOpener>();
        AppState app(o);
        app.createProject(QUrl::fromLocalFile(QStringLiteral("/home/me/Interviews 2024.qproj")));
        QCOMPARE(o->lastProject->title, QStringLiteral("Interviews 2024"));
        QCOMPARE(o->lastProject->notes, QString());
        QVERIFY(app.hasProject());
        QCOMPARE(AppState::titleForBundle(QUrl::fromLocalFile(QStringLiteral("/x/Untitled.qproj/"))),
                 QStringLiteral("Untitled"));
        QCOMPARE(AppState::bundleUrlForSaveChoice(QUrl::fromLocalFile(QStringLiteral("/x/Study"))).toLocalFile(),
                 QStringLiteral("/x/Study.qproj"));

        // A failure keeps the open project and presents the error; each failure is a new alert.
        o->error = QStringLiteral("A project already exists at /home/me/Interviews 2024.qproj.");
        const auto before = app.currentBundle();
        app.openProject(QUrl::fromLocalFile(QStringLiteral("/home/me/Interviews 2024.qproj")));
        QCOMPARE(app.currentBundle(), before);
        QCOMPARE(app.presentedErrorMessage(), *o->error);
        const QUuid first = app.presentedError()->id;
        app.dismissError();
        QVERIFY(!app.hasPresentedError());
        app.createProject(QUrl::fromLocalFile(QStringLiteral("/home/me/Interviews 2024.qproj")));
        QVERIFY(app.hasPresentedError());
        QVERIFY(app.presentedError()->id != first);
        app.closeProject();
        QVERIFY(!app.hasProject());
    }

    // The same operations on real bundles on disk.
    void realBundleCreateAndBadInput()
    {
        QTemporaryDir dir;
        ScriptedCoordinator engine;
        AppState app(makeBundleOpener(engine.coordinator));
        const QString path = dir.filePath(QStringLiteral("Interviews 2024.qproj"));
        app.createProject(QUrl::fromLocalFile(path));
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        QCOMPARE(app.currentBundle()->fetchProject()->title, QStringLiteral("Interviews 2024"));
        app.closeProject();

        // Creating over an existing bundle fails and leaves it alone.
        const QByteArray meta = [&] {
            QFile f(path + QStringLiteral("/meta.json"));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        app.createProject(QUrl::fromLocalFile(path));
        QCOMPARE(app.presentedErrorMessage(), QStringLiteral("A project already exists at ") + path + QStringLiteral("."));
        QVERIFY(!app.hasProject());
        QFile again(path + QStringLiteral("/meta.json"));
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), meta);
        app.dismissError();

        // A folder that is not a bundle.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Photos"))));
        app.openProject(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Photos"))));
        QVERIFY(app.presentedErrorMessage().endsWith(
            QStringLiteral("is missing meta.json, so it cannot be opened as a Kavrin project.")));
        QVERIFY(!app.hasProject());
        app.dismissError();

        // A bundle of a newer schema.
        const QString newer = dir.filePath(QStringLiteral("Newer.qproj"));
        QVERIFY(QDir().mkpath(newer));
        QFile m(newer + QStringLiteral("/meta.json"));
        QVERIFY(m.open(QIODevice::WriteOnly));
        m.write(R"({"appVersion" : "0.9.0", "createdAt" : "2026-01-01T10:00:00Z", "schemaVersion" : 2})");
        m.close();
        app.openProject(QUrl::fromLocalFile(newer));
        QVERIFY(app.presentedErrorMessage().endsWith(QStringLiteral("Update Kavrin to open it.")));
        QVERIFY(!app.hasProject());
        app.dismissError();

        // A location where no folder can be made, root or not: below a file.
        const QString file = dir.filePath(QStringLiteral("notes.txt"));
        QFile notes(file);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        app.createProject(QUrl::fromLocalFile(file + QStringLiteral("/Study.qproj")));
        QVERIFY(!app.hasProject());
        QVERIFY(app.hasPresentedError());
        QVERIFY(!app.presentedErrorMessage().isEmpty());
    }

    // A second window (or Kavrin process) on an open project is told where it is open and what
    // to do; once the first window has closed it, the project opens.
    void realBundleOpenInAnotherWindow()
    {
        RealProject project;
        QVERIFY2(project.app.hasProject(), qPrintable(project.app.presentedErrorMessage()));
        const QString path = project.app.projectPath();
        AppState other(makeBundleOpener(project.engine.coordinator));
        other.openProject(QUrl::fromLocalFile(path));
        QVERIFY(!other.hasProject());
        QCOMPARE(other.presentedErrorMessage(), path
                                                    + QStringLiteral(" is already open in another Kavrin window or "
                                                                     "process. Close it there, then open it here."));
        other.dismissError();

        project.app.closeProject();
        project.window.setAppState(nullptr); // the window goes with the project
        other.openProject(QUrl::fromLocalFile(path));
        QVERIFY2(other.hasProject(), qPrintable(other.presentedErrorMessage()));
    }

    // After a crash during a re-transcription the recording is stored as transcribing with its
    // old transcript: the window shows it interrupted, and Retry replaces the transcript.
    void realBundleInterruptedReTranscription()
    {
        using namespace kavrin::transcription;
        RealProject project;
        AppState& app = project.app;
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        project.engine.recognizer->results = {
            RecognitionResult{{RecognizedSegment{0.3f, 3.9f, " And so, my fellow Americans,", std::nullopt},
                               RecognizedSegment{4.2f, 10.6f, " ask not what your country can do for you.", std::nullopt}},
                              "en"}};
        QSignalSpy finished(&project.window, &ProjectViewModel::runFinished);
        project.window.importAndTranscribe(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"));
        QVERIFY(finished.wait(20000));
        Recording r = project.window.recordings().first();
        QCOMPARE(r.status, RecordingStatus::transcribed);
        r.status = RecordingStatus::transcribing; // what the killed re-transcription left
        app.currentBundle()->updateRecording(r);

        ProjectViewModel window;
        window.setAppState(&app);
        window.loadProject();
        QCOMPARE(window.statusOverride(r.id), StatusOverride::interrupted());
        QSignalSpy retried(&window, &ProjectViewModel::runFinished);
        window.retry(r.id.toString());
        QVERIFY(retried.wait(20000));
        QVERIFY2(!window.loadError(), window.loadError() ? qPrintable(window.loadError()->message) : "");
        QCOMPARE(window.recording(r.id)->status, RecordingStatus::transcribed);
        const KavrinDatabase database(app.projectPath() + QStringLiteral("/project.sqlite"));
        QList<qint64> orderIndexes;
        for (const Segment& segment : database.fetchAllSegments())
            orderIndexes.append(segment.orderIndex);
        QCOMPARE(orderIndexes, (QList<qint64>{0, 1}));
    }

    void realBundleWindowOperations()
    {
        RealProject project;
        AppState& app = project.app;
        ProjectViewModel& window = project.window;
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        QCOMPARE(window.projectTitle(), QStringLiteral("Study"));
        QCOMPARE(window.detailPane(), QStringLiteral("welcomeGuide"));
        window.seedSampleProject();
        QVERIFY(!window.loadError());
        QVERIFY(!window.recordings().isEmpty());
        const Recording first = window.recordings().first();

        window.requestRename(first.id.toString());
        window.setRenameRecordingText(QStringLiteral("  Renamed interview "));
        window.saveRecordingRename();
        QCOMPARE(app.currentBundle()->fetchRecording(first.id)->displayName, QStringLiteral("Renamed interview"));

        window.beginProjectRename();
        window.setRenameProjectText(QStringLiteral("Ward Study"));
        window.saveProjectRename();
        QCOMPARE(app.currentBundle()->fetchProject()->title, QStringLiteral("Ward Study"));

        window.selectRecording(first.id.toString());
        const qsizetype before = window.recordings().size();
        window.deleteRecording(first);
        QVERIFY(!window.loadError());
        QCOMPARE(window.recordings().size(), before - 1);
        QCOMPARE(window.selection(), std::nullopt);
        QVERIFY(!app.currentBundle()->fetchRecording(first.id));
    }

    // Import and transcription through the real coordinator and engine on a bundle on disk;
    // only the recognizer and the diarizer are scripted.
    void realBundleImportAndTranscribe()
    {
        using namespace kavrin::transcription;
        RealProject project;
        ScriptedCoordinator& engine = project.engine;
        AppState& app = project.app;
        ProjectViewModel& window = project.window;
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        engine.recognizer->results = {
            RecognitionResult{{RecognizedSegment{0.3f, 3.9f, " And so, my fellow Americans,", std::nullopt},
                               RecognizedSegment{4.2f, 10.6f, " ask not what your country can do for you.\t", std::nullopt}},
                              "en"}};
        engine.diarizer->spans = {DiarizedSpan{"SPEAKER_00", 0.0f, 4.0f}, DiarizedSpan{"SPEAKER_01", 4.0f, 11.0f}};

        // Every progress text the window shows, in order, each time it changes.
        QStringList shown;
        bool offGuiThread = false;
        connect(&window, &ProjectViewModel::changed, &window, [&] {
            offGuiThread |= QThread::currentThread() != window.thread();
            for (const Recording& r : window.recordings()) {
                if (auto o = window.statusOverride(r.id); o && (shown.isEmpty() || shown.last() != o->text))
                    shown.append(o->text);
            }
        });
        QSignalSpy finished(&window, &ProjectViewModel::runFinished);
        window.importAndTranscribe(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"));
        QVERIFY(finished.wait(20000));
        QVERIFY2(!window.loadError(), window.loadError() ? qPrintable(window.loadError()->message) : "");

        QCOMPARE(shown, (QStringList{QStringLiteral("Starting…"), QStringLiteral("Decoding audio…"),
                                     QStringLiteral("Downloading AI model…"), QStringLiteral("Transcribing…"),
                                     QStringLiteral("Preparing speaker detection models…"), QStringLiteral("Diarizing…"),
                                     QStringLiteral("Merging…")}));
        QVERIFY(!offGuiThread);

        QCOMPARE(window.recordings().size(), 1);
        const Recording r = window.recordings().first();
        QCOMPARE(finished.first().first().toString(), r.id.toString(QUuid::WithoutBraces));
        QCOMPARE(r.status, RecordingStatus::transcribed);
        QCOMPARE(r.displayName, QStringLiteral("jfk"));
        QVERIFY(QFileInfo::exists(app.currentBundle()->rootPath() + QLatin1Char('/') + r.originalRelpath));
        QVERIFY(!window.statusOverride(r.id));

        // The window holds the bundle; the store is read through a connection of its own.
        const KavrinDatabase database(app.currentBundle()->rootPath() + QStringLiteral("/project.sqlite"));
        const QList<Segment> segments = database.fetchAllSegments();
        QCOMPARE(segments.size(), 2);
        QCOMPARE(segments[0].text, QStringLiteral("And so, my fellow Americans,"));
        QCOMPARE(segments[1].text, QStringLiteral("ask not what your country can do for you."));
        QCOMPARE(segments[0].recordingId, r.id);
        QCOMPARE(database.fetchAllSpeakers().size(), 2);
        QVERIFY(segments[0].speakerId && segments[1].speakerId && *segments[0].speakerId != *segments[1].speakerId);
        QCOMPARE(database.fetchAllDiarizationSegments().size(), 2);
    }

    // A first transcription cancelled from the window while the model downloads ends
    // cancelled, with nothing shown as an error.
    void realBundleCancelledRun()
    {
        RealProject project(/*slowDownload=*/true);
        AppState& app = project.app;
        ProjectViewModel& window = project.window;
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        QSignalSpy finished(&window, &ProjectViewModel::runFinished);
        window.importAndTranscribe(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"));
        QTRY_COMPARE_WITH_TIMEOUT(window.recordings().size(), 1, 10000);
        const QUuid id = window.recordings().first().id;
        QTRY_VERIFY_WITH_TIMEOUT(
            window.statusOverride(id) && window.statusOverride(id)->text == QStringLiteral("Downloading AI model…"), 10000);

        window.cancel(id.toString());
        QVERIFY(finished.wait(10000));
        QVERIFY(!window.loadError());
        QVERIFY(!window.statusOverride(id));
        QCOMPARE(window.recording(id)->status, RecordingStatus::cancelled);
        QCOMPARE(app.currentBundle()->fetchRecording(id)->status, RecordingStatus::cancelled);
        QCOMPARE(project.engine.recognizer->transcribeCalls.load(), 0);
    }
};

QTEST_MAIN(TestProjectViewModel)
#include "tst_projectviewmodel.moc"
