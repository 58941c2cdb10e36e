// The project window's algorithms, without drawing: pills, progress mapping, run
// bookkeeping, cancel routing, renames, deletes, orphans, seeding and the pane routing.

#include "FakeSession.h"
#include "ModelLog.h"
#include "ScriptedCoordinator.h"

#include <AppState.h>
#include <BundleSession.h>
#include <ProgressEstimate.h>
#include <ProjectViewModel.h>
#include <RecentProjects.h>
#include <RecordingListModel.h>
#include <StatusPill.h>

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/data/Sqlite.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace kavrin;
using namespace kavrin::test;

// Registered so these types can be QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(kavrin::StatusOverride)
Q_DECLARE_METATYPE(kavrin::RecordingStatus)
Q_DECLARE_METATYPE(std::optional<kavrin::StatusOverride>)

// A new bundle "Study" on disk, open in a window, over the real coordinator with scripted models.
struct RealProject {
    // Member order matters: the coordinator must exist before app's opener is made from it, and
    // members are destroyed in reverse, so the window goes before the app and the app before the
    // temporary folder is removed.
    ScriptedCoordinator engine;
    QTemporaryDir dir;
    // The opener hands out real bundles on disk, whose transcriptions run through the scripted
    // coordinator.
    AppState app{makeBundleOpener(engine.coordinator)};
    ProjectViewModel window;

    // slowDownload is true only for the cancellation test, which needs the download phase to last
    // long enough to be cancelled.
    explicit RealProject(bool slowDownload = false)
    {
        // Set before the project exists, so every run in this project sees it.
        engine.recognizer->slowDownload = slowDownload;
        // The bundle is named Study.qproj, and the project's title is taken from that name, as
        // realBundleWindowOperations checks.
        app.createProject(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Study.qproj"))));
        window.setAppState(&app);
        // The window must have its AppState before loadProject() can read the current bundle.
        window.loadProject();
    }
};

// The recordings being re-transcribed, as the project's runs hold them.
QSet<QUuid> retranscribing(const ProjectViewModel& vm)
{
    // Collects from the session's run bookkeeping, not from the window's own state, so it shows
    // what the runs really hold.
    QSet<QUuid> ids;
    const ProjectRuns& runs = vm.session()->transcriptionRuns();
    // Every run, of first transcriptions and re-transcriptions alike, is listed; only the
    // re-transcriptions are kept.
    for (const QUuid& id : runs.ids()) {
        if (runs.isRetranscribe(id))
            ids.insert(id);
    }
    return ids;
}

// The names as the sidebar's model gives them, row by row in column 0.
QStringList displayNames(const QAbstractItemModel& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.append(model.data(model.index(row, 0), RecordingListModel::DisplayNameRole).toString());
    return names;
}

// Runs the window's logic over FakeOpener and FakeSession for most tests; the tests named
// realBundle… use RealProject with bundles on disk instead.
class TestProjectViewModel : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeOpener> opener;
    // Holds the opened project through the fake opener; reset in cleanup() after the window that
    // uses it.
    std::unique_ptr<AppState> state;
    // Made after the AppState in openWith() and destroyed before it in cleanup().
    std::unique_ptr<ProjectViewModel> vm;
    // The session the first opening gets, kept as a plain pointer; it still names that first
    // session after a test replaces opener->next.
    FakeSession* session = nullptr;

    // Opens a project holding `rows` and loads the window for it.
    void openWith(const QList<Recording>& rows)
    {
        // A fresh opener per test, so no session or recorded path carries over from another test.
        opener = std::make_shared<FakeOpener>();
        // The rows must be in place before the project is opened, so the window's first list read
        // finds them.
        opener->next->rows = rows;
        session = opener->next.get();
        state = std::make_unique<AppState>(opener);
        // The title "Field Interviews" checked later comes from this file name.
        state->openProject(QUrl::fromLocalFile(QStringLiteral("/tmp/Field Interviews.qproj")));
        vm = std::make_unique<ProjectViewModel>();
        vm->setAppState(state.get());
        // Reads the title, the recordings and the orphans from the session.
        vm->loadProject();
    }

private slots:
    // The window goes first, then the state and the opener it uses.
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
        // A download passes its fraction on, with the detail that explains it is a one-time
        // download.
        QTest::newRow("download shows its fraction and the one-time detail")
            << TranscriptionPhase{K::downloadingWhisperModel, 0.25}
            << StatusOverride::progress(QStringLiteral("Downloading AI model…"),
                                        QStringLiteral("Kavrin is downloading an AI model — this only happens once, "
                                                       "entirely on your computer. Nothing is uploaded."),
                                        0.25);
        // The recognizer reports 0.6, but the expected override carries no fraction.
        QTest::newRow("recognition hides the recognizer's fraction")
            << TranscriptionPhase{K::transcribing, 0.6} << StatusOverride::progress(QStringLiteral("Transcribing…"));
        // Phases that report 0 still map to a plain progress override with their own label.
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
        // The mapping is a free function, so it is tested without a window or a session.
        QCOMPARE(kavrin::phaseOverride(phase), expected);
    }

    void pill_data()
    {
        QTest::addColumn<RecordingStatus>("status");
        QTest::addColumn<std::optional<StatusOverride>>("override");
        QTest::addColumn<QString>("tint");
        QTest::addColumn<bool>("spinner");
        QTest::addColumn<QString>("label");
        // An empty override means the stored status alone decides the pill.
        const std::optional<StatusOverride> none;
        const std::optional<StatusOverride> starting = StatusOverride::progress(QStringLiteral("Starting…"));
        const std::optional<StatusOverride> interrupted = StatusOverride::interrupted();
        QTest::newRow("imported") << RecordingStatus::imported << none << "inkFaint" << false << "Imported";
        QTest::newRow("transcribing spins") << RecordingStatus::transcribing << none << "accent" << true << "Transcribing…";
        QTest::newRow("transcribed") << RecordingStatus::transcribed << none << "success" << false << "Transcribed";
        QTest::newRow("failed") << RecordingStatus::failed << none << "danger" << false << "Failed";
        QTest::newRow("cancelled") << RecordingStatus::cancelled << none << "inkFaint" << false << "Cancelled";
        // A progress override keeps the tint of the stored status and adds the spinner with its
        // own label.
        QTest::newRow("progress keeps the stored tint")
            << RecordingStatus::imported << starting << "inkFaint" << true << "Starting…";
        // Over a transcribed recording the tint stays success, the label becomes the override's.
        QTest::newRow("progress over transcribed")
            << RecordingStatus::transcribed << starting << "success" << true << "Starting…";
        // Interrupted replaces the tint of a recording stored as transcribing with danger, and
        // stops the spinner.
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
        // The whole appearance is compared at once: tint, spinner and label.
        QCOMPARE(pillAppearance(status, override), (PillAppearance{tint, spinner, label}));
    }

    // What the processing pane shows: live status before the stored one, and a failed run
    // explained by this launch's model failure before a model missing now.
    void processingPane_data()
    {
        // The stored status, the live override, a model failure met during this launch, and the
        // name of a model missing now.
        QTest::addColumn<RecordingStatus>("status");
        QTest::addColumn<std::optional<StatusOverride>>("override");
        QTest::addColumn<std::optional<QString>>("modelFailure");
        QTest::addColumn<QString>("missingModel");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("offersSpeechModels");
        const std::optional<StatusOverride> none;
        // A progress override with detail "42%" and fraction 0.42, later checked field by field.
        const std::optional<StatusOverride> transcribing = StatusOverride::progress(QStringLiteral("Transcribing…"),
                                                                                    QStringLiteral("42%"), 0.42);
        const std::optional<QString> failure = QStringLiteral("Kavrin couldn't load the speech recognition model.");
        const QString whisper = QStringLiteral("speech recognition model (Whisper)");
        // A running progress wins over a stored failure; progress mode leaves title and message
        // empty.
        QTest::newRow("progress over a failure") << RecordingStatus::failed << transcribing << failure << whisper << "progress"
                                                 << ""
                                                 << "" << false;
        // Interrupted also wins over a stored failure, and offers no Speech Models.
        QTest::newRow("interrupted over a failure")
            << RecordingStatus::failed << std::optional(StatusOverride::interrupted()) << failure << whisper << "empty"
            << "Interrupted"
            << "Talk didn't finish last time — Kavrin quit or crashed mid-run. Nothing was lost; retry to start again "
               "from the top."
            << false;
        // The message is the recording's name with " couldn't be transcribed. " and the failure
        // from this launch appended.
        QTest::newRow("failed for a model this launch")
            << RecordingStatus::failed << none << failure << whisper << "empty"
            << "Transcription Failed"
            << "Talk couldn't be transcribed. Kavrin couldn't load the speech recognition model." << true;
        // With no failure from this launch, the missing model is named instead, with both ways to
        // get it.
        QTest::newRow("failed, a model missing now")
            << RecordingStatus::failed << none << std::optional<QString>() << whisper << "empty"
            << "Transcription Failed"
            << "Talk couldn't be transcribed. The speech recognition model (Whisper) isn't on this computer yet: "
               "connect to the internet and retry, or add the model file in Speech Models."
            << true;
        // With neither a failure nor a missing model, the generic advice is given and Speech
        // Models isn't offered.
        QTest::newRow("failed otherwise")
            << RecordingStatus::failed << none << std::optional<QString>() << QString() << "empty"
            << "Transcription Failed"
            << "Talk couldn't be transcribed. Retry, or check the audio file if it keeps failing." << false;
        // A missing model changes nothing for a cancelled recording.
        QTest::newRow("a missing model explains only failures")
            << RecordingStatus::cancelled << none << std::optional<QString>() << whisper << "empty"
            << "Transcription Cancelled"
            << "Talk's transcription was cancelled." << false;
    }
    void processingPane()
    {
        QFETCH(RecordingStatus, status);
        QFETCH(std::optional<StatusOverride>, override);
        QFETCH(std::optional<QString>, modelFailure);
        QFETCH(QString, missingModel);
        QFETCH(QString, mode);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(bool, offersSpeechModels);
        // The name "Talk" starts each expected message.
        const Recording recording = makeRecording(QStringLiteral("Talk"), status);
        const ProcessingPane pane = kavrin::processingPane(recording, override, modelFailure, missingModel);
        // The pane names its recording by id without braces.
        QCOMPARE(pane.recordingId, recording.id.toString(QUuid::WithoutBraces));
        QCOMPARE(pane.mode, mode);
        QCOMPARE(pane.title, title);
        QCOMPARE(pane.message, message);
        QCOMPARE(pane.offersSpeechModels, offersSpeechModels);
        // Text, detail and fraction are checked only for progress overrides; the other panes don't
        // use them.
        if (override && override->kind == StatusOverride::Kind::progress) {
            QCOMPARE(pane.text, override->text);
            QCOMPARE(pane.detail, *override->detail);
            QVERIFY(pane.hasFraction);
            QCOMPARE(pane.fraction, *override->fraction);
        }
    }

    void loadReadsTitleRecordingsAndOrphans()
    {
        // Stored as transcribed, so it is shown as stored.
        const Recording done = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        // Stored as transcribing while no run exists for it: the load treats it as orphaned.
        const Recording crashed = makeRecording(QStringLiteral("Bob"), RecordingStatus::transcribing);
        openWith({done, crashed});
        QCOMPARE(vm->projectTitle(), QStringLiteral("Field Interviews"));
        QCOMPARE(vm->recordings().size(), 2);
        QCOMPARE(vm->orphanedIDs(), QSet<QUuid>{crashed.id});
        // An orphan is shown as interrupted.
        QCOMPARE(vm->statusOverride(crashed.id), StatusOverride::interrupted());
        QCOMPARE(vm->statusOverride(done.id), std::nullopt);
        // A successful load presents no alert.
        QVERIFY(!vm->loadError());
    }

    void loadFailures()
    {
        // The title stays "Untitled Project" when the row can't be read; a failed list read
        // is an alert.
        opener = std::make_shared<FakeOpener>();
        // Both the project row and the recording list fail to read.
        opener->next->failFetchProject = true;
        opener->next->failFetchAll = true;
        state = std::make_unique<AppState>(opener);
        state->openProject(QUrl::fromLocalFile(QStringLiteral("/tmp/x.qproj")));
        vm = std::make_unique<ProjectViewModel>();
        vm->setAppState(state.get());
        // The title before any load is the default.
        QCOMPARE(vm->projectTitle(), QStringLiteral("Untitled Project"));
        // The title's failure is shown by the list's alert; it still goes to the log.
        QTest::ignoreMessage(QtWarningMsg, "Project title not read: The project row could not be read.");
        vm->loadProject();
        QCOMPARE(vm->projectTitle(), QStringLiteral("Untitled Project"));
        QVERIFY(vm->loadError());
        // The alert carries the list read's error, not the title's.
        QCOMPARE(vm->loadError()->message, QStringLiteral("The database disk image is malformed."));
    }

    // A list read again after a change keeps what it showed when it fails, and says why in the log.
    void failedReloadKeepsTheListAndLogs()
    {
        const Recording a = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        openWith({a});
        // Set after openWith(), so only the read after the next change fails.
        session->failFetchAll = true;
        QTest::ignoreMessage(QtWarningMsg, "Recordings not read again: The database disk image is malformed.");
        // Seeding is one of the changes that reads the list again.
        vm->seedSampleProject();
        // The list from the first load is kept as it was.
        QCOMPARE(vm->recordings(), QList<Recording>{a});
        QCOMPARE(vm->recordingModel()->rowCount(), 1);
    }

    void importSelectsAndStartsWithStarting()
    {
        openWith({});
        // The import runs asynchronously; the run starts once it is done.
        vm->importAndTranscribe(QUrl::fromLocalFile(QStringLiteral("/home/me/Focus group 3.m4a")));
        // QTRY keeps the event loop running until the run has been started.
        QTRY_COMPARE(session->runs.size(), 1);
        const Recording imported = session->runs.first().recording;
        // The name is the file's base name, without folder and extension.
        QCOMPARE(imported.displayName, QStringLiteral("Focus group 3"));
        QCOMPARE(vm->recordings().size(), 1);
        // The imported recording becomes the selection at once.
        QCOMPARE(vm->selection(), (ProjectViewModel::Selection{ProjectViewModel::SelectionKind::Recording, imported.id}));
        // Before the engine reports any phase, the row shows "Starting…".
        QCOMPARE(vm->statusOverride(imported.id), StatusOverride::progress(QStringLiteral("Starting…")));
        QVERIFY(vm->hasActiveTask(imported.id));
        // A selected recording with an active task shows the processing pane.
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::Processing);
        // An imported recording gets a first transcription.
        QCOMPARE(session->runs.first().isRetranscribe, false);
    }

    // The sidebar's list owns its rows: a new list read arrives as exactly the rows that
    // came, went, moved or changed, never as a reset. Letters name recordings; a capital one
    // is that recording renamed.
    void recordingListAppliesEachChange_data()
    {
        // Each recording is named by a letter, and the expected steps as ModelLog takes them.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("steps");
        // Identical lists change nothing.
        QTest::newRow("unchanged") << "abc"
                                   << "abc" << QStringList{};
        QTest::newRow("appended") << "ab"
                                  << "abc" << QStringList{"+2"};
        // A new first row is inserted at 0, not the list rebuilt.
        QTest::newRow("inserted first") << "bc"
                                        << "abc" << QStringList{"+0"};
        QTest::newRow("middle removed") << "abc"
                                        << "ac" << QStringList{"-1"};
        // From "abcde" to "ce": d at row 3 goes first, then a and b at rows 0 and 1.
        QTest::newRow("two runs removed") << "abcde"
                                          << "ce" << QStringList{"-3", "-0", "-1"};
        // Same id, new name: one changed row.
        QTest::newRow("renamed") << "abc"
                                 << "aBc" << QStringList{"~1"};
        // c keeps its identity and moves from row 2 to row 0, not removed and inserted again.
        QTest::newRow("last moved first") << "abc"
                                          << "cab" << QStringList{"m2>0"};
        // The move happens first; the rename then changes the row at its new place, 0.
        QTest::newRow("moved and renamed") << "abc"
                                           << "Cab" << QStringList{"m2>0", "~0"};
        // With no letter in common every old row goes, then every new one comes.
        QTest::newRow("all replaced") << "ab"
                                      << "cd" << QStringList{"-0", "-1", "+0", "+1"};
        QTest::newRow("emptied") << "abc"
                                 << "" << QStringList{"-0", "-1", "-2"};
        QTest::newRow("filled") << ""
                                << "ab" << QStringList{"+0", "+1"};
    }
    void recordingListAppliesEachChange()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, steps);
        // One recording per letter, so a letter always stands for the same id.
        QHash<QChar, Recording> byLetter;
        for (const QChar letter : QStringLiteral("abcde"))
            byLetter.insert(letter, makeRecording(QString(letter), RecordingStatus::transcribed));
        // The lower-case letter picks the recording and the letter as written becomes its display
        // name, so "B" is b renamed.
        const auto list = [&](const QString& letters) {
            QList<Recording> rows;
            for (const QChar letter : letters) {
                Recording r = byLetter.value(letter.toLower());
                r.displayName = letter;
                rows.append(r);
            }
            return rows;
        };
        // The model is used on its own, with no window.
        RecordingListModel model;
        // The tester fails the test as soon as a signal the model sends disagrees with its rows.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRecordings(list(before));
        // Attached after the first list is set, so only the change to the second is logged.
        ModelLog log(&model);
        model.setRecordings(list(after));
        // Runs of removed rows go from the end, so later indexes are not shifted by earlier ones.
        QCOMPARE(log.take(), steps);
        // Splitting by an empty string with SkipEmptyParts gives one entry per letter: "aBc"
        // becomes {"a", "B", "c"}.
        QCOMPARE(displayNames(model), after.isEmpty() ? QStringList{} : after.split(QString(), Qt::SkipEmptyParts));
        // The model also holds the new recordings themselves, not only their names.
        QCOMPARE(model.recordings(), list(after));
    }

    // What the window does reaches the list as the rows it touches.
    void recordingListFollowsTheWindow()
    {
        const Recording a = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        const Recording b = makeRecording(QStringLiteral("Bob"), RecordingStatus::transcribed);
        openWith({a, b});
        RecordingListModel* model = vm->recordingModel();
        // The window's own model, checked for consistency over every step below.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        ModelLog log(model);
        // Reads one role of one row of the window's model.
        const auto role = [&](int row, RecordingListModel::Role r) { return model->data(model->index(row), r); };

        // Selecting changes the row that gains the selection and the one that loses it.
        vm->selectRecording(a.id.toString());
        // Nothing was selected before, so only the newly selected row changes.
        QCOMPARE(log.take(), QStringList{"~0"});
        QVERIFY(role(0, RecordingListModel::IsSelectedRole).toBool());
        vm->selectRecording(b.id.toString());
        // Bob's selection changes both rows: Alice loses it, Bob gains it.
        QCOMPARE(log.take(), (QStringList{"~0", "~1"}));
        QVERIFY(!role(0, RecordingListModel::IsSelectedRole).toBool());
        QVERIFY(role(1, RecordingListModel::IsSelectedRole).toBool());

        // An import adds its row, selected, and its run changes that row only.
        vm->importAndTranscribe(QUrl::fromLocalFile(QStringLiteral("/home/me/Carol.m4a")));
        QTRY_COMPARE(session->runs.size(), 1);
        // Carol's row is added at 2; Bob's row 1 loses the selection; Carol's row then changes
        // twice more.
        QCOMPARE(log.take(), (QStringList{"+2", "~1", "~2", "~2"}));
        QCOMPARE(displayNames(*model), (QStringList{"Alice", "Bob", "Carol"}));
        QVERIFY(role(2, RecordingListModel::IsSelectedRole).toBool());
        // The new row knows its run has started.
        QVERIFY(role(2, RecordingListModel::HasRunRole).toBool());
        QCOMPARE(role(2, RecordingListModel::PillLabelRole).toString(), QStringLiteral("Starting…"));

        // A rename changes its row; the list read again also brings Carol's stored status,
        // which her run has set to transcribing meanwhile.
        vm->requestRename(a.id.toString());
        vm->setRenameRecordingText(QStringLiteral("Alice, second visit"));
        // The rename reads the list again, which is how Carol's newer stored status arrives.
        vm->saveRecordingRename();
        // Only the renamed row 0 and Carol's row 2, whose status changed, are touched.
        QCOMPARE(log.take(), (QStringList{"~0", "~2"}));
        QCOMPARE(vm->recordings().at(2).status, RecordingStatus::transcribing);
        QCOMPARE(role(0, RecordingListModel::DisplayNameRole).toString(), QStringLiteral("Alice, second visit"));

        // A delete removes its row.
        vm->deleteRecording(b);
        // Bob, in row 1, is removed; the other rows only move up.
        QCOMPARE(log.take(), QStringList{"-1"});
        QCOMPARE(displayNames(*model), (QStringList{"Alice, second visit", "Carol"}));
    }

    void importFailureAddsNothing()
    {
        openWith({});
        // The fake session fails the import with this text.
        session->importError = QStringLiteral(
            "interview has no file extension, so Kavrin doesn't know what kind of media it is.");
        vm->importAndTranscribe(QUrl::fromLocalFile(QStringLiteral("/home/me/interview")));
        // The import fails asynchronously, so QTRY waits for the alert.
        QTRY_VERIFY(vm->loadError());
        QCOMPARE(vm->loadError()->message, *session->importError);
        QVERIFY(vm->recordings().isEmpty());
        // A failed import starts no run.
        QVERIFY(session->runs.isEmpty());
        // Nothing is selected, since nothing was added.
        QCOMPARE(vm->selection(), std::nullopt);
    }

    void phasesApplyInArrivalOrderThenRunEnds()
    {
        const Recording r = makeRecording(QStringLiteral("Alice"), RecordingStatus::imported);
        openWith({r});
        // The second argument is false, so this is a first transcription, not a re-transcription.
        vm->runTranscription(r, false);
        QSignalSpy finished(vm.get(), &ProjectViewModel::runFinished);
        // The fake session's handle for this run, through which the test plays the engine.
        auto* run = session->run(r.id);
        // From a worker thread, as the engine reports them.
        std::thread worker([&] {
            run->onProgress({TranscriptionPhase::Kind::downloadingWhisperModel, 0.5});
            run->onProgress({TranscriptionPhase::Kind::decodingAudio, 0});
            run->onProgress({TranscriptionPhase::Kind::transcribing, 0.9});
        });
        // join() only ends the worker; the phases are still queued for the GUI thread.
        worker.join();
        QCOMPARE(vm->statusOverride(r.id)->text, QStringLiteral("Starting…")); // not yet on the GUI thread
        // QTRY runs the event loop, which delivers the three phases in order; the last,
        // transcribing, is what stays.
        QTRY_COMPARE(vm->statusOverride(r.id)->text, QStringLiteral("Transcribing…"));
        // The recognizer's 0.9 is dropped, as phaseOverride maps transcribing without a fraction.
        QCOMPARE(vm->statusOverride(r.id)->fraction, std::nullopt);

        // The fake run ends as a success.
        session->finish(r.id);
        QTRY_COMPARE(finished.size(), 1);
        // A finished run leaves the session's bookkeeping.
        QCOMPARE(vm->session()->transcriptionRuns().count(), 0);
        QVERIFY(!vm->hasActiveTask(r.id));
        // The list is read again after the run, with the stored status.
        QCOMPARE(vm->recordings().first().status, RecordingStatus::transcribed);
        QVERIFY(!vm->loadError());

        // A late phase must not bring the progress back (checked once its queued delivery ran).
        run->onProgress({TranscriptionPhase::Kind::merging, 0});
        // Delivers the queued phase at once, so the check below sees its effect if it had one.
        QCoreApplication::sendPostedEvents();
        // A phase arriving after the run's end doesn't recreate the progress override.
        QCOMPARE(vm->statusOverride(r.id), std::nullopt);
    }

    void failedRunAlertsAndCancelledRunDoesNot()
    {
        const Recording a = makeRecording(QStringLiteral("Alice"), RecordingStatus::imported);
        const Recording b = makeRecording(QStringLiteral("Bob"), RecordingStatus::imported);
        openWith({a, b});
        // Counts the end of each run, failed or cancelled.
        QSignalSpy finished(vm.get(), &ProjectViewModel::runFinished);
        vm->runTranscription(a, false);
        vm->runTranscription(b, false);
        // Only a's run fails; b's is still going.
        session->fail(a.id, QStringLiteral("The Whisper model could not be loaded."));
        QTRY_COMPARE(finished.size(), 1);
        // The failure's own message becomes the alert.
        QCOMPARE(vm->loadError()->message, QStringLiteral("The Whisper model could not be loaded."));
        vm->dismissLoadError();

        // Cancelling a first transcription cancels its task directly.
        vm->cancelTranscription(b);
        // The stop is requested at once, with no confirmation asked.
        QVERIFY(session->run(b.id)->stopToken.stop_requested());
        // The fake run ends as cancelled.
        session->stopCancelled(b.id);
        QTRY_COMPARE(finished.size(), 2);
        // A cancellation presents no alert.
        QVERIFY(!vm->loadError());
        QCOMPARE(vm->recording(b.id)->status, RecordingStatus::cancelled);
        // The override is gone, so the pill falls back to the cancelled tint.
        QCOMPARE(pillAppearance(RecordingStatus::cancelled, vm->statusOverride(b.id)).tint, QStringLiteral("inkFaint"));
        // a's failure is stored apart from b's cancellation.
        QCOMPARE(vm->recording(a.id)->status, RecordingStatus::failed);
    }

    void cancellingARetranscriptionAsksFirst()
    {
        const Recording r = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        openWith({r});
        vm->selectRecording(r.id.toString());
        // Asking first only records the pending request.
        vm->requestRetranscribe(r.id.toString());
        QCOMPARE(vm->pendingRetranscribe()->id, r.id);
        // Confirming starts the run and clears the pending request.
        vm->confirmRetranscribe();
        QVERIFY(!vm->pendingRetranscribe());
        QVERIFY(retranscribing(*vm).contains(r.id));
        // The session's run is marked as a re-transcription.
        QCOMPARE(session->run(r.id)->isRetranscribe, true);

        vm->cancelTranscription(r);
        // The first cancellation of a re-transcription only asks, leaving the run's stop token
        // untouched.
        QCOMPARE(vm->pendingCancelRetranscribe()->id, r.id);
        QVERIFY(!session->run(r.id)->stopToken.stop_requested());
        // Keep Going drops the question and leaves the run alone.
        vm->keepGoing();
        QVERIFY(!vm->pendingCancelRetranscribe());
        QVERIFY(!session->run(r.id)->stopToken.stop_requested());

        vm->cancelTranscription(r);
        // Only the confirmation stops the run.
        vm->confirmCancelRetranscribe();
        QVERIFY(session->run(r.id)->stopToken.stop_requested());
        QSignalSpy finished(vm.get(), &ProjectViewModel::runFinished);
        session->stopCancelled(r.id);
        QTRY_COMPARE(finished.size(), 1);
        // The ended re-transcription is no longer in the runs.
        QVERIFY(retranscribing(*vm).isEmpty());
        QVERIFY(!vm->loadError());
        // The cancelled re-transcription returns to the transcript editor, since the recording is
        // still stored as transcribed.
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::TranscriptEditor);
    }

    void retryClearsInterruptedEvenIfTheRunFails()
    {
        // Stored as transcribing with no run, so it loads as interrupted.
        const Recording r = makeRecording(QStringLiteral("Bob"), RecordingStatus::transcribing);
        openWith({r});
        vm->selectRecording(r.id.toString());
        QCOMPARE(vm->processing().title, QStringLiteral("Interrupted"));
        vm->retry(r.id.toString());
        // Retry takes the recording out of the orphans straight away.
        QVERIFY(!vm->orphanedIDs().contains(r.id));
        // session->transcripts doesn't hold this recording, so Retry starts a first transcription.
        QVERIFY(!session->run(r.id)->isRetranscribe); // nothing stored yet: a first run
        QSignalSpy finished(vm.get(), &ProjectViewModel::runFinished);
        session->fail(r.id, QStringLiteral("Decoding failed."));
        QTRY_COMPARE(finished.size(), 1);
        // Even though this run failed, the interrupted override doesn't come back.
        QCOMPARE(vm->statusOverride(r.id), std::nullopt);
        // Without the override the pane shows the stored failure.
        QCOMPARE(vm->processing().title, QStringLiteral("Transcription Failed"));
    }

    // Interrupted while it was re-transcribed, the recording still holds its transcript:
    // Retry re-transcribes it (a first run would add a second transcript beside the first),
    // with the re-transcription's confirmation before cancelling.
    void retryOfAnInterruptedReTranscriptionReplaces()
    {
        const Recording r = makeRecording(QStringLiteral("Bob"), RecordingStatus::transcribing);
        openWith({r});
        // Marks the recording as already holding a transcript in the fake session.
        session->transcripts.insert(r.id);
        vm->selectRecording(r.id.toString());
        QCOMPARE(vm->processing().title, QStringLiteral("Interrupted"));
        vm->retry(r.id.toString());
        // With a transcript present, Retry starts a re-transcription.
        QVERIFY(session->run(r.id)->isRetranscribe);
        QCOMPARE(retranscribing(*vm), QSet<QUuid>{r.id});
        QVERIFY(!vm->orphanedIDs().contains(r.id));
        // cancel() by id string leads to the same confirmation as cancelTranscription().
        vm->cancel(r.id.toString());
        QCOMPARE(vm->pendingCancelRetranscribe()->id, r.id);
        vm->keepGoing();
        QSignalSpy finished(vm.get(), &ProjectViewModel::runFinished);
        session->fail(r.id, QStringLiteral("Decoding failed."));
        QTRY_COMPARE(finished.size(), 1);
        // The failed re-transcription leaves the recording transcribed, its old transcript in
        // place.
        QCOMPARE(vm->recording(r.id)->status, RecordingStatus::transcribed);
        // The transcript editor shows again.
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::TranscriptEditor);
    }

    void renameRecording_data()
    {
        // The text typed, the name expected afterwards, and how many writes the fake session
        // should count.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("writes");
        // Spaces and a trailing line break are trimmed before saving.
        QTest::newRow("trimmed new name") << "  Alice, second visit \n"
                                          << "Alice, second visit" << 1;
        // After trimming, the name equals the stored one, so nothing is written.
        QTest::newRow("same name writes nothing") << " Alice "
                                                  << "Alice" << 0;
        // Whitespace only is no name: the old one stays, nothing is written.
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
        // The field starts with the current name.
        QCOMPARE(vm->renameRecordingText(), QStringLiteral("Alice"));
        vm->setRenameRecordingText(typed);
        vm->saveRecordingRename();
        // writes counts the fake session's updates.
        QCOMPARE(session->writes, writes);
        QCOMPARE(vm->recordings().first().displayName, stored);
        // Saving ends the rename in every case.
        QVERIFY(!vm->renamingRecording());
        // A written rename moves the update time forward or keeps it.
        if (writes)
            QVERIFY(session->rows.first().updatedAt >= r.updatedAt);
    }

    void renameAndDeleteAreOffDuringARun()
    {
        const Recording r = makeRecording(QStringLiteral("Alice"), RecordingStatus::imported);
        openWith({r});
        // With a run active for this recording, neither request below may open.
        vm->runTranscription(r, false);
        vm->requestRename(r.id.toString());
        vm->requestDelete(r.id.toString());
        // The rename never began.
        QVERIFY(!vm->renamingRecording());
        // No delete confirmation is pending.
        QVERIFY(!vm->pendingDeleteRecording());
    }

    void renameWriteFailureAlerts()
    {
        const Recording r = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        openWith({r});
        // Updates fail from here on with SQLite's read-only message.
        session->failUpdate = true;
        vm->requestRename(r.id.toString());
        vm->setRenameRecordingText(QStringLiteral("Alicia"));
        vm->saveRecordingRename();
        QCOMPARE(vm->loadError()->message, QStringLiteral("attempt to write a readonly database"));
        // The rename ends even when its write fails.
        QVERIFY(!vm->renamingRecording());
        // The list keeps the old name, as nothing was stored.
        QCOMPARE(vm->recordings().first().displayName, QStringLiteral("Alice"));
    }

    void renameProject()
    {
        openWith({});
        vm->beginProjectRename();
        QCOMPARE(vm->renameProjectText(), QStringLiteral("Field Interviews"));
        // After trimming, the same title: nothing is written.
        vm->setRenameProjectText(QStringLiteral("  Field Interviews  "));
        vm->saveProjectRename();
        // No write was counted for an unchanged title.
        QCOMPARE(session->writes, 0);

        // Set before renaming so the test proves the rename keeps the other fields of the row.
        session->project->notes = QStringLiteral("kept");
        vm->beginProjectRename();
        vm->setRenameProjectText(QStringLiteral(" Ward Study 2025 "));
        vm->saveProjectRename();
        // The title is trimmed on the way in.
        QCOMPARE(vm->projectTitle(), QStringLiteral("Ward Study 2025"));
        QCOMPARE(session->project->title, QStringLiteral("Ward Study 2025"));
        QCOMPARE(session->project->notes, QStringLiteral("kept"));

        // No project row: a fresh one with the title.
        session->project.reset();
        vm->beginProjectRename();
        vm->setRenameProjectText(QStringLiteral("Pilot"));
        vm->saveProjectRename();
        // The new row has the title and an empty notes field.
        QCOMPARE(*session->project, (Project{QStringLiteral("Pilot"), QString(), {}}));
    }

    void deleteClearsSelectionAndOrphan()
    {
        // Stored as transcribing, so an orphan once loaded.
        const Recording a = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribing);
        const Recording b = makeRecording(QStringLiteral("Bob"), RecordingStatus::transcribed);
        openWith({a, b});
        vm->selectRecording(a.id.toString());
        vm->requestDelete(a.id.toString());
        QCOMPARE(vm->pendingDeleteRecording()->id, a.id);
        // Deleting the selected orphan clears both the selection and its orphan mark.
        vm->confirmDelete();
        QCOMPARE(vm->selection(), std::nullopt);
        QVERIFY(!vm->orphanedIDs().contains(a.id));
        QCOMPARE(vm->recordings().size(), 1);
        // One recording is left and nothing is selected, so the pane asks to select a recording.
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::SelectRecording);

        // Deleting another recording keeps the selection; the last one brings the guide.
        vm->selectItem(ProjectViewModel::SelectionKind::Codebook);
        vm->deleteRecording(b);
        // A delete of an unselected recording leaves the codebook selection alone.
        QCOMPARE(vm->selectionKind(), ProjectViewModel::SelectionKind::Codebook);
        vm->clearSelection();
        // With no recordings and nothing selected, the welcome guide shows.
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::WelcomeGuide);
    }

    void failedDeleteKeepsRowAndSelection()
    {
        const Recording a = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        openWith({a});
        // Deletes fail from here on with "database is locked".
        session->failDelete = true;
        vm->selectRecording(a.id.toString());
        vm->deleteRecording(a);
        // The failure becomes the alert.
        QCOMPARE(vm->loadError()->message, QStringLiteral("database is locked"));
        QCOMPARE(vm->recordings().size(), 1);
        // The row stays and stays selected.
        QCOMPARE(vm->selectedRecordingId(), a.id.toString(QUuid::WithoutBraces));
    }

    void seedSample()
    {
        openWith({});
        // An empty project with nothing selected shows the welcome guide.
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::WelcomeGuide);
        vm->seedSampleProject();
        // The sample adds one recording here.
        QCOMPARE(vm->recordings().size(), 1);
        // Once a recording exists, the pane asks to select one.
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::SelectRecording);
    }

    void paneRouting()
    {
        const Recording done = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        const Recording fresh = makeRecording(QStringLiteral("Bob"), RecordingStatus::imported);
        // Carol is the target of "Open in Transcript" below.
        const Recording coded = makeRecording(QStringLiteral("Carol"), RecordingStatus::transcribed);
        openWith({done, fresh, coded});
        // Recordings but no selection.
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::SelectRecording);
        vm->selectRecording(done.id.toString());
        // A transcribed recording opens in the editor.
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::TranscriptEditor);
        vm->runTranscription(done, true);
        // The selected recording's re-transcription takes over the pane.
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::Processing); // a re-transcription shows progress
        vm->selectRecording(fresh.id.toString());
        // An imported recording with no transcript also uses the processing pane, with the texts
        // below.
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::Processing);
        QCOMPARE(vm->processing().title, QStringLiteral("Not Transcribed Yet"));
        QCOMPARE(vm->processing().message, QStringLiteral("Bob hasn't been transcribed yet."));
        // A uuid that names no recording in the list.
        vm->selectRecording(QUuid::createUuid().toString());
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::RecordingNotFound);
        // Items other than recordings have panes of their own.
        vm->selectItem(ProjectViewModel::SelectionKind::PrivacyDashboard);
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::PrivacyDashboard);
        vm->selectItem(ProjectViewModel::SelectionKind::BrowseByCode);
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::BrowseByCode);

        // The code browser's "Open in Transcript": the segment is pending before the editor
        // for its recording is shown, so the editor finds it when it appears.
        const QString segment = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QString pendingWhenShown;
        // Runs on every change, and remembers the pending segment at the moment the editor becomes
        // the pane.
        connect(vm.get(), &ProjectViewModel::changed, this, [&] {
            if (vm->detailPane() == ProjectViewModel::DetailPane::TranscriptEditor)
                pendingWhenShown = vm->pendingScrollSegmentIdText();
        });
        // Counts the changes of the pending segment.
        QSignalSpy pending(vm.get(), &ProjectViewModel::pendingScrollSegmentIdChanged);
        // Ids go in without braces, as the window gives them.
        vm->openInTranscript(coded.id.toString(QUuid::WithoutBraces), segment);
        QCOMPARE(vm->detailPane(), ProjectViewModel::DetailPane::TranscriptEditor);
        QCOMPARE(vm->selectedRecordingId(), coded.id.toString(QUuid::WithoutBraces));
        // The segment was already pending when the editor appeared.
        QCOMPARE(pendingWhenShown, segment);
        // Setting it sent exactly one change.
        QCOMPARE(pending.count(), 1);
        // The editor clears it once revealed.
        vm->setPendingScrollSegmentId(std::nullopt);
        // Clearing sent the second.
        QCOMPARE(pending.count(), 2);
    }

    // Closing the project leaves its runs going; opening it again brings back the same session
    // with its runs, shown live (not as interrupted, though stored as transcribing). A run that
    // ends while the project is closed stores its result, and then the project is let go.
    void closingLeavesRunsGoingAndReopeningShowsThem()
    {
        const Recording a = makeRecording(QStringLiteral("Alice"), RecordingStatus::imported);
        const Recording b = makeRecording(QStringLiteral("Bob"), RecordingStatus::imported);
        openWith({a, b});
        // Kept to prove that the reopening gets this very session.
        const std::shared_ptr<ProjectSession> open = state->currentBundle();
        vm->runTranscription(a, false);
        vm->runTranscription(b, false);
        // The phase is sent from the test's own thread; QTRY waits until the window shows it.
        session->run(a.id)->onProgress({TranscriptionPhase::Kind::diarizing, 0});
        QTRY_COMPARE(vm->statusOverride(a.id)->text, QStringLiteral("Diarizing…"));
        // Counts runs across the whole AppState, not only those of the window.
        QCOMPARE(state->activeRunCount(), 2);

        // Closing doesn't stop the runs.
        vm->closeProject();
        vm.reset();
        // No project is open, though its runs still go.
        QVERIFY(!state->hasProject());
        QVERIFY(!session->run(a.id)->stopToken.stop_requested());
        QVERIFY(!session->run(b.id)->stopToken.stop_requested());
        // Both runs still count.
        QCOMPARE(state->activeRunCount(), 2);
        // One run ends while no window shows the project: its result is stored all the same.
        session->finish(b.id);
        QTRY_COMPARE(state->activeRunCount(), 1);
        // The result is stored even with no window on the project.
        QCOMPARE(session->fetchRecording(b.id)->status, RecordingStatus::transcribed);

        // Cleared so that the check below tells whether the opener was asked to open it again.
        opener->lastPath.clear();
        state->openProject(QUrl::fromLocalFile(QStringLiteral("/tmp/Field Interviews.qproj")));
        // The path of a session that still has runs reopens that same session.
        QCOMPARE(state->currentBundle(), open);
        // The opener was not used.
        QVERIFY(opener->lastPath.isEmpty()); // not opened a second time
        vm = std::make_unique<ProjectViewModel>();
        vm->setAppState(state.get());
        vm->loadProject();
        // The reopened window shows the live phase, not interrupted, although the recording is
        // stored as transcribing.
        QCOMPARE(vm->statusOverride(a.id)->text, QStringLiteral("Diarizing…"));
        QVERIFY(!vm->orphanedIDs().contains(a.id));
        // b's result, stored while the project was closed, is read on reopening.
        QCOMPARE(vm->recording(b.id)->status, RecordingStatus::transcribed);
        session->run(a.id)->onProgress({TranscriptionPhase::Kind::merging, 0});
        // Later phases reach the new window.
        QTRY_COMPARE(vm->statusOverride(a.id)->text, QStringLiteral("Merging…"));
        // The reopened window cancels it as its own.
        QSignalSpy finished(vm.get(), &ProjectViewModel::runFinished);
        vm->cancel(a.id.toString());
        // Cancelling a first transcription stops it at once, also from the new window.
        QVERIFY(session->run(a.id)->stopToken.stop_requested());
        session->stopCancelled(a.id);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(vm->recording(a.id)->status, RecordingStatus::cancelled);
        // With no runs left the count is 0.
        QCOMPARE(state->activeRunCount(), 0);

        // Closed with nothing running, the project is let go: the next opening opens it anew.
        vm->closeProject();
        state->openProject(QUrl::fromLocalFile(QStringLiteral("/tmp/Field Interviews.qproj")));
        // Closed with nothing running, the session is let go, so the opener opens the path again.
        QCOMPARE(opener->lastPath, QStringLiteral("/tmp/Field Interviews.qproj"));
    }

    // Quitting asks every run, of the open project and of closed ones, to stop.
    void stoppingAllRunsReachesClosedProjects()
    {
        const Recording a = makeRecording(QStringLiteral("Alice"), RecordingStatus::imported);
        openWith({a});
        vm->runTranscription(a, false);
        // Closed with a's run still going.
        state->closeProject();
        vm.reset();
        auto other = std::make_shared<FakeSession>();
        const Recording c = makeRecording(QStringLiteral("Carol"), RecordingStatus::imported);
        other->rows = {c};
        // The next opening gets this other fake session.
        opener->next = other;
        state->openProject(QUrl::fromLocalFile(QStringLiteral("/tmp/Other.qproj")));
        // The current bundle is now the other session.
        QCOMPARE(state->currentBundle().get(), other.get());
        // Started on the other session's runs directly, not through a window.
        other->transcriptionRuns().start(*other, c, false);
        // One run in the closed project and one in the open one.
        QCOMPARE(state->activeRunCount(), 2);
        // Reaches both, as the two checks below show.
        state->stopAllRuns();
        QVERIFY(session->run(a.id)->stopToken.stop_requested());
        QVERIFY(other->run(c.id)->stopToken.stop_requested());
    }

    void appStateCreateAndOpen()
    {
        auto o = std::make_shared<FakeOpener>();
        AppState app(o);
        app.createProject(QUrl::fromLocalFile(QStringLiteral("/home/me/Interviews 2024.qproj")));
        // The title given to a new project is the file name without the extension.
        QCOMPARE(o->lastProject->title, QStringLiteral("Interviews 2024"));
        // A new project has empty notes.
        QCOMPARE(o->lastProject->notes, QString());
        QVERIFY(app.hasProject());
        // A trailing slash doesn't change the title.
        QCOMPARE(AppState::titleForBundle(QUrl::fromLocalFile(QStringLiteral("/x/Untitled.qproj/"))),
                 QStringLiteral("Untitled"));
        // The bundle extension is added to a save choice that lacks it.
        QCOMPARE(AppState::bundleUrlForSaveChoice(QUrl::fromLocalFile(QStringLiteral("/x/Study"))).toLocalFile(),
                 QStringLiteral("/x/Study.qproj"));

        // A failure keeps the open project and presents the error, titled after what failed;
        // each failure is a new alert.
        o->error = QStringLiteral("A project already exists at /home/me/Interviews 2024.qproj.");
        // Kept to show that a failed opening keeps the project open before it.
        const auto before = app.currentBundle();
        app.openProject(QUrl::fromLocalFile(QStringLiteral("/home/me/Other.qproj")));
        // The failure didn't replace the open project.
        QCOMPARE(app.currentBundle(), before);
        QCOMPARE(app.presentedErrorMessage(), *o->error);
        QCOMPARE(app.presentedErrorTitle(), QStringLiteral("Couldn't Open Project"));
        // Each alert has its own id.
        const QUuid first = app.presentedError()->id;
        app.dismissError();
        QVERIFY(!app.hasPresentedError());
        app.createProject(QUrl::fromLocalFile(QStringLiteral("/home/me/Interviews 2024.qproj")));
        QVERIFY(app.hasPresentedError());
        // The same failure again is a new alert with a new id.
        QVERIFY(app.presentedError()->id != first);
        // The title names what failed: creating here, opening above.
        QCOMPARE(app.presentedErrorTitle(), QStringLiteral("Couldn't Create Project"));
        app.closeProject();
        QVERIFY(!app.hasProject());
    }

    // The same operations on real bundles on disk.
    void realBundleCreateAndBadInput()
    {
        QTemporaryDir dir;
        ScriptedCoordinator engine;
        // A real opener, making bundles on disk.
        AppState app(makeBundleOpener(engine.coordinator));
        const QString path = dir.filePath(QStringLiteral("Interviews 2024.qproj"));
        app.createProject(QUrl::fromLocalFile(path));
        // On failure the message is printed with the test's output.
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        // The title is read back from the bundle's own database.
        QCOMPARE(app.currentBundle()->fetchProject()->title, QStringLiteral("Interviews 2024"));
        app.closeProject();

        // Creating over an existing bundle fails and leaves it alone.
        const QByteArray meta = [&] {
            QFile f(path + QStringLiteral("/meta.json"));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // Creates the same path again while the bundle is on disk.
        app.createProject(QUrl::fromLocalFile(path));
        QCOMPARE(app.presentedErrorMessage(), QStringLiteral("A project already exists at ") + path + QStringLiteral("."));
        QCOMPARE(app.presentedErrorTitle(), QStringLiteral("Couldn't Create Project"));
        QVERIFY(!app.hasProject());
        QFile again(path + QStringLiteral("/meta.json"));
        QVERIFY(again.open(QIODevice::ReadOnly));
        // meta.json is unchanged.
        QCOMPARE(again.readAll(), meta);
        app.dismissError();

        // A folder that is not a bundle.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Photos"))));
        app.openProject(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Photos"))));
        // Only the end is compared; the start names the folder.
        QVERIFY(app.presentedErrorMessage().endsWith(
            QStringLiteral("is missing meta.json, so it cannot be opened as a Kavrin project.")));
        QVERIFY(!app.hasProject());
        app.dismissError();

        // A bundle of a newer schema.
        const QString newer = dir.filePath(QStringLiteral("Newer.qproj"));
        // A bundle folder with a hand-written meta.json whose schemaVersion is 2.
        QVERIFY(QDir().mkpath(newer));
        QFile m(newer + QStringLiteral("/meta.json"));
        QVERIFY(m.open(QIODevice::WriteOnly));
        m.write(R"({"appVersion" : "0.9.0", "createdAt" : "2026-01-01T10:00:00Z", "schemaVersion" : 2})");
        m.close();
        app.openProject(QUrl::fromLocalFile(newer));
        // A newer schema is refused with the advice to update.
        QVERIFY(app.presentedErrorMessage().endsWith(QStringLiteral("Update Kavrin to open it.")));
        QVERIFY(!app.hasProject());
        app.dismissError();

        // A location where no folder can be made, root or not: below a file.
        const QString file = dir.filePath(QStringLiteral("notes.txt"));
        QFile notes(file);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        // The folder of the bundle would have to be made inside a regular file, which cannot be
        // done.
        app.createProject(QUrl::fromLocalFile(file + QStringLiteral("/Study.qproj")));
        QVERIFY(!app.hasProject());
        QVERIFY(app.hasPresentedError());
        // Only that some message is given is checked here.
        QVERIFY(!app.presentedErrorMessage().isEmpty());
    }

    void bundleRootFor_data()
    {
        // The path chosen, and the bundle root it must resolve to.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("root");
        const QString study = QStringLiteral("/home/me/Pilot Study.qproj");
        QTest::newRow("the bundle") << study << study;
        QTest::newRow("with a trailing slash") << study + QStringLiteral("/") << study;
        // A folder inside the bundle resolves to the bundle.
        QTest::newRow("its media folder") << study + QStringLiteral("/media") << study;
        QTest::newRow("a recording's folder")
            << study + QStringLiteral("/media/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/") << study;
        // So does a file inside it.
        QTest::newRow("a file in it") << study + QStringLiteral("/meta.json") << study;
        // With one bundle inside another, the nearer one wins.
        QTest::newRow("the nearest of two")
            << QStringLiteral("/home/me/Old.qproj/Copy.qproj/media") << QStringLiteral("/home/me/Old.qproj/Copy.qproj");
        // The extension is matched whatever its case.
        QTest::newRow("upper-case extension")
            << QStringLiteral("/data/STUDY.QPROJ/media") << QStringLiteral("/data/STUDY.QPROJ");
        // A path in no bundle stays as it is.
        QTest::newRow("a folder in no bundle") << QStringLiteral("/home/me/Photos") << QStringLiteral("/home/me/Photos");
    }
    void bundleRootFor()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, root);
        // A static function, tested without any opening.
        QCOMPARE(AppState::bundleRootFor(chosen), root);
    }

    // The open panel's choice after going inside the bundle, and a path on the command line
    // (relative, or a file URL), open the bundle; so does its entry in the recent projects.
    void realBundleOpenedFromInsideFromTheCommandLineAndFromRecents()
    {
        QTemporaryDir dir;
        ScriptedCoordinator engine;
        // The recent projects live in a settings file inside the temporary folder.
        auto recent = std::make_shared<RecentProjects>(dir.filePath(QStringLiteral("settings/Kavrin.conf")));
        AppState app(makeBundleOpener(engine.coordinator), recent);
        const QString path = dir.filePath(QStringLiteral("Pilot Study.qproj"));
        app.createProject(QUrl::fromLocalFile(path));
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        app.closeProject();

        // Opening a folder inside the bundle opens the bundle.
        app.openProject(QUrl::fromLocalFile(path + QStringLiteral("/media")));
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        // projectPath() is the root, not the chosen folder.
        QCOMPARE(app.projectPath(), path);
        app.closeProject();

        // A relative argument is resolved against the working folder given.
        app.openFromCommandLine({QStringLiteral("Pilot Study.qproj")}, dir.path());
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        QCOMPARE(app.projectPath(), path);
        app.closeProject();
        // A file URL names its path itself, so the working folder "/" plays no part.
        app.openFromCommandLine({QUrl::fromLocalFile(path).toString()}, QStringLiteral("/"));
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        app.closeProject();
        // No argument: nothing opens and no error is shown.
        app.openFromCommandLine({}, dir.path());
        QVERIFY(!app.hasProject());
        QVERIFY(!app.hasPresentedError());
        // A path that doesn't exist.
        app.openFromCommandLine({QStringLiteral("Elsewhere.qproj")}, dir.path());
        QVERIFY(!app.hasProject());
        QCOMPARE(app.presentedErrorTitle(), QStringLiteral("Couldn't Open Project"));
        // The message names the absolute path the relative one was resolved to.
        QVERIFY2(app.presentedErrorMessage().contains(dir.filePath(QStringLiteral("Elsewhere.qproj"))),
                 qPrintable(app.presentedErrorMessage()));
        app.dismissError();

        const QVariantList recents = app.recentProjects();
        QCOMPARE(recents.size(), 1); // once, however often it was opened; a failed opening isn't kept
        // Opens through the path stored in the recent entry.
        app.openProjectAt(recents.first().toMap().value(QStringLiteral("path")).toString());
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        QCOMPARE(app.projectPath(), path);
    }

    // The argument as the file manager passes it through the desktop entry (a local path, or
    // a file URL, percent-encoded), or as typed in a shell (relative to the working folder),
    // for the project or any folder in it. Names with characters that mean something in a URL.
    void projectOpenedFromTheFileManager_data()
    {
        // The bundle's name, the folder inside it ("" for the bundle itself), and how the argument
        // is written.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inside");
        QTest::addColumn<QString>("form");
        // Names holding #, ?, % and a colon, which mean something in a URL.
        const QStringList names{QStringLiteral("Pilot Study.qproj"), QStringLiteral("Interviews #2 ?final.qproj"),
                                QStringLiteral("100% Étude.qproj"), QStringLiteral("Study: 2024.qproj")};
        // Every name for each place and each form: 4 × 2 × 3 = 24 rows.
        for (const QString& name : names) {
            for (const QString& inside : {QString(), QStringLiteral("media")}) {
                for (const char* form : {"absolute path", "relative path", "file URL"}) {
                    // The row's name says what it tests.
                    QTest::addRow("%s, %s, %s", qPrintable(name), inside.isEmpty() ? "the project" : "its media folder", form)
                        << name << inside << QString::fromLatin1(form);
                }
            }
        }
    }
    void projectOpenedFromTheFileManager()
    {
        QFETCH(QString, name);
        QFETCH(QString, inside);
        QFETCH(QString, form);
        QTemporaryDir dir;
        ScriptedCoordinator engine;
        const QString root = dir.filePath(name);
        {
            // A separate AppState creates the bundle and, closing at the end of this block, lets
            // it go before the opening under test.
            AppState maker(makeBundleOpener(engine.coordinator));
            maker.createProject(QUrl::fromLocalFile(root));
            QVERIFY2(maker.hasProject(), qPrintable(maker.presentedErrorMessage()));
        }
        // The argument's path relative to the temporary folder.
        const QString relative = inside.isEmpty() ? name : name + QLatin1Char('/') + inside;
        const QString absolute = dir.filePath(relative);
        // The folder must exist before it is opened.
        QVERIFY(QFileInfo(absolute).isDir());
        QString argument = absolute;
        // A relative path is resolved by openFromCommandLine against dir.path().
        if (form == QLatin1String("relative path"))
            argument = relative;
        else if (form == QLatin1String("file URL"))
            argument = QString::fromUtf8(QUrl::fromLocalFile(absolute).toEncoded());

        AppState app(makeBundleOpener(engine.coordinator));
        // The temporary folder is the working folder for relative arguments.
        app.openFromCommandLine({argument}, dir.path());
        QVERIFY2(app.hasProject(), qPrintable(argument + QStringLiteral(": ") + app.presentedErrorMessage()));
        // Every form and place resolves to the bundle's root.
        QCOMPARE(app.projectPath(), root);
        // An opening that succeeds leaves no alert.
        QVERIFY(!app.hasPresentedError());
    }

    // A folder that is no project, offered to Kavrin from the file manager, leaves the window
    // on the welcome screen with the reason, and nothing is written into that folder.
    void folderThatIsNoProjectFromTheFileManager()
    {
        QTemporaryDir dir;
        ScriptedCoordinator engine;
        const QString photos = dir.filePath(QStringLiteral("Photos"));
        // Photos holds a subfolder and a file, so a change anywhere inside would show.
        QVERIFY(QDir().mkpath(photos + QStringLiteral("/2024")));
        QFile picture(photos + QStringLiteral("/2024/beach.jpg"));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write("not really a picture");
        picture.close();
        // Every entry below Photos, hidden and system ones too, sorted so two listings compare.
        const auto listing = [&photos] {
            QStringList entries;
            QDirIterator it(photos, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                entries << it.next();
            entries.sort();
            return entries;
        };
        // The listing before any opening, compared at the end.
        const QStringList before = listing();

        // The folder, its subfolder, and the folder as a file URL.
        for (const QString& argument :
             {photos, photos + QStringLiteral("/2024"), QString::fromUtf8(QUrl::fromLocalFile(photos).toEncoded())}) {
            // A fresh AppState each time, so earlier failures don't carry over.
            AppState app(makeBundleOpener(engine.coordinator));
            app.openFromCommandLine({argument}, dir.path());
            QVERIFY(!app.hasProject());
            QCOMPARE(app.presentedErrorTitle(), QStringLiteral("Couldn't Open Project"));
            const QString message = app.presentedErrorMessage();
            QVERIFY2(message.contains(QStringLiteral("cannot be opened as a Kavrin project")), qPrintable(message));
            // fromUserInput turns both a path and a file URL into a file URL; the message must
            // name its cleaned local path.
            QVERIFY2(message.contains(QDir::cleanPath(QUrl::fromUserInput(argument).toLocalFile())), qPrintable(message));
            // A failed opening adds nothing to the recent projects.
            QVERIFY(app.recentProjects().isEmpty());
        }
        // Nothing was created, changed or removed inside Photos.
        QCOMPARE(listing(), before);
    }

    // A project whose database is gone (or was replaced by an empty file) while media/ holds
    // its recordings is not opened with a new, empty database, whichever way it is named (here
    // its media folder on the command line): the alert says so and every file stays.
    void realBundleWithoutItsDatabaseIsNotOpened_data()
    {
        // Whether the database is deleted outright or replaced by an empty file.
        QTest::addColumn<bool>("emptyFile");
        QTest::newRow("deleted") << false;
        QTest::newRow("0 bytes") << true;
    }
    void realBundleWithoutItsDatabaseIsNotOpened()
    {
        QFETCH(bool, emptyFile);
        RealProject project;
        AppState& app = project.app;
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        const QString path = app.projectPath();
        // result() waits for the import, so the recording and its media file are in place.
        const Recording recording = app.currentBundle()
                                        ->importRecording(
                                            QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav")))
                                        .result();
        // Detached first so the window doesn't keep using the project being closed.
        project.window.setAppState(nullptr);
        app.closeProject();
        const QString sqlite = path + QStringLiteral("/project.sqlite");
        // The database goes; the media files stay.
        QVERIFY(QFile::remove(sqlite));
        if (emptyFile) {
            QFile empty(sqlite);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        const QString media = QDir(path).filePath(recording.originalRelpath);
        // The media file's size, to prove it is untouched afterwards.
        const qint64 size = QFileInfo(media).size();
        QVERIFY(size > 0);

        // The media folder, relative to the bundle's parent folder.
        app.openFromCommandLine({QStringLiteral("Study.qproj/media")}, project.dir.path());
        QVERIFY(!app.hasProject());
        QCOMPARE(app.presentedErrorTitle(), QStringLiteral("Couldn't Open Project"));
        // The exact text of the missing-database error for this bundle.
        QCOMPARE(app.presentedErrorMessage(), QProjectBundleError::databaseMissingError(path).description());
        // This refusal offers no "open anyway".
        QVERIFY(!app.canOpenAnyway());
        QCOMPARE(QFileInfo(media).size(), size);
        // The database file exists again only where the test made it empty.
        QCOMPARE(QFileInfo::exists(sqlite), emptyFile);
        // A missing file also reports size 0, so in both cases no database was written.
        QCOMPARE(QFileInfo(sqlite).size(), 0);
    }

    // A project locked by a Kavrin of another computer (moved while open) is refused with
    // that computer's name and an offer to open it anyway, which takes the lock over.
    void realBundleLockedOnAnotherComputerOpensAnyway()
    {
        RealProject project;
        AppState& app = project.app;
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        const QString path = app.projectPath();
        // Detached before closing, as in the tests above.
        project.window.setAppState(nullptr);
        app.closeProject();
        const QString lockPath = path + QStringLiteral("/.kavrin.lock");
        {
            QFile lock(lockPath); // pid, application, computer: the lock file's own layout
            QVERIFY(lock.open(QIODevice::WriteOnly));
            // A lock file written as the format comment above describes, naming field-laptop as
            // its computer.
            lock.write("4242\nkavrin\nfield-laptop\n");
        }

        // Opening the project meets this lock.
        app.openProject(QUrl::fromLocalFile(path));
        QVERIFY(!app.hasProject());
        // Only this refusal offers to open anyway.
        QVERIFY(app.canOpenAnyway());
        // The message names the computer in typographic quotes.
        QVERIFY2(app.presentedErrorMessage().contains(QStringLiteral("\u201Cfield-laptop\u201D")),
                 qPrintable(app.presentedErrorMessage()));
        // Takes the lock over and opens the project.
        app.openAnyway();
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        QVERIFY(!app.hasPresentedError());
        QVERIFY(!app.canOpenAnyway());
        QCOMPARE(app.projectPath(), path);
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::ReadOnly));
        // The lock file was rewritten and no longer names the other computer.
        QVERIFY(!lock.readAll().contains("field-laptop"));

        // Other errors offer nothing of the kind.
        app.closeProject();
        // A path that doesn't exist fails in another way.
        app.openProject(QUrl::fromLocalFile(project.dir.filePath(QStringLiteral("Elsewhere.qproj"))));
        QVERIFY(app.hasPresentedError());
        QVERIFY(!app.canOpenAnyway());
    }

    // A project closed while a file is still being imported into it (the import holds the
    // bundle) opens again at once, through the import's bundle, and the import's recording
    // arrives in it.
    void realBundleClosedDuringAnImportReopens()
    {
        RealProject project;
        AppState& app = project.app;
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        const QString path = app.projectPath();
        // Another program writing the database holds the import at its insert.
        std::unique_ptr<SqliteConnection> writer = SqliteConnection::open(path + QStringLiteral("/project.sqlite"));
        // BEGIN IMMEDIATE takes SQLite's write lock, so the import waits at its insert until
        // COMMIT.
        writer->execute("BEGIN IMMEDIATE");
        // The import's future, kept to wait for its recording later.
        QFuture<Recording> import = app.currentBundle()->importRecording(
            QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav")));
        project.window.setAppState(nullptr);
        app.closeProject();
        // The import still holds the bundle after closing.
        QVERIFY(!import.isFinished());

        // Reopened through the import's bundle, while the import still waits.
        app.openProject(QUrl::fromLocalFile(path));
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        QVERIFY(!app.hasPresentedError());
        // Releasing the write lock lets the import finish.
        writer->execute("COMMIT");
        const Recording imported = import.result();
        // The import's recording is in the reopened project.
        QCOMPARE(app.currentBundle()->fetchAllRecordings(), QList<Recording>{imported});
        // Its media file was copied into the bundle.
        QVERIFY(QFileInfo::exists(QDir(path).filePath(imported.originalRelpath)));

        // Once nothing holds it any more, it is opened anew.
        app.closeProject();
        // No import holds the bundle now, so it is opened anew.
        app.openProject(QUrl::fromLocalFile(path));
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        QCOMPARE(app.currentBundle()->fetchAllRecordings(), QList<Recording>{imported});
    }

    // The import's copy is not reused once its database file is gone or replaced: the window
    // would open on a file it can no longer write. Refused as any bundle without its database.
    void realBundleWhoseDatabaseWentDuringAnImportIsNotReopened_data()
    {
        // The database either deleted or replaced by an empty file.
        QTest::addColumn<bool>("emptyFile");
        QTest::newRow("deleted") << false;
        QTest::newRow("0 bytes") << true;
    }
    void realBundleWhoseDatabaseWentDuringAnImportIsNotReopened()
    {
        QFETCH(bool, emptyFile);
        RealProject project;
        AppState& app = project.app;
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        const QString path = app.projectPath();
        const QString sqlite = path + QStringLiteral("/project.sqlite");
        std::unique_ptr<SqliteConnection> writer = SqliteConnection::open(sqlite);
        // Holds the import at its insert, as in the test before.
        writer->execute("BEGIN IMMEDIATE");
        QFuture<Recording> import = app.currentBundle()->importRecording(
            QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav")));
        project.window.setAppState(nullptr);
        app.closeProject();
        QVERIFY(!import.isFinished());
        // The database goes while the import's copy is still alive.
        QVERIFY(QFile::remove(sqlite));
        if (emptyFile) {
            QFile empty(sqlite);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }

        // The path is refused although the import still holds its bundle.
        app.openProject(QUrl::fromLocalFile(path));
        QVERIFY(!app.hasProject());
        // The same text as for a bundle that lost its database while closed.
        QCOMPARE(app.presentedErrorMessage(), QProjectBundleError::databaseMissingError(path).description());
        QVERIFY(!import.isFinished()); // refused while the import's copy was alive
        // Lets the import go on to its insert.
        writer->execute("COMMIT");
        // SQLite refuses writes into a database file that is no longer in its place, so the
        // import itself fails rather than storing its row where nothing will read it.
        QVERIFY_THROWS_EXCEPTION(SqliteError, import.result());
    }

    // Most recent first, each once, at most ten; missing ones are marked and can be removed;
    // the list outlives the application run in its settings file (a temporary one here).
    void recentProjectsAreKeptInTheSettingsFile()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings/Kavrin.conf"));
        ScriptedCoordinator engine;
        const QString a = dir.filePath(QStringLiteral("A.qproj"));
        const QString b = dir.filePath(QStringLiteral("B.qproj"));
        {
            // Recents kept in the temporary settings file.
            AppState app(makeBundleOpener(engine.coordinator), std::make_shared<RecentProjects>(settings));
            QVERIFY(app.recentProjects().isEmpty());
            QSignalSpy changed(&app, &AppState::recentProjectsChanged);
            // A is created first and B second; reopening A below makes it the most recent.
            for (const QString& path : {a, b}) {
                app.createProject(QUrl::fromLocalFile(path));
                QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
                app.closeProject();
            }
            app.openProject(QUrl::fromLocalFile(a));
            app.closeProject();
            // Each change to the list was announced.
            QVERIFY(!changed.isEmpty());
        }
        // B is gone from disk before the list is read again.
        QVERIFY(QDir(b).removeRecursively());

        // A new AppState reads the same settings file.
        AppState again(makeBundleOpener(engine.coordinator), std::make_shared<RecentProjects>(settings));
        const QVariantList list = again.recentProjects();
        // Each path once: A was opened twice but is listed once.
        QCOMPARE(list.size(), 2);
        const QVariantMap first = list.at(0).toMap();
        const QVariantMap second = list.at(1).toMap();
        QCOMPARE(first.value(QStringLiteral("path")).toString(), a);
        QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("A"));
        // The folder is the bundle's parent folder.
        QCOMPARE(first.value(QStringLiteral("folder")).toString(), dir.path());
        QCOMPARE(first.value(QStringLiteral("missing")).toBool(), false);
        QCOMPARE(second.value(QStringLiteral("path")).toString(), b);
        // A missing bundle stays in the list, marked.
        QCOMPARE(second.value(QStringLiteral("missing")).toBool(), true);
        again.removeRecentProject(b);
        QCOMPARE(again.recentProjects().size(), 1);
        // Removing B is written to the settings file.
        QCOMPARE(RecentProjects(settings).paths(), QStringList{a});

        RecentProjects many(settings);
        // Twelve more paths added after A, the last being P11.
        for (int i = 0; i < 12; ++i)
            many.add(dir.filePath(QStringLiteral("P%1.qproj").arg(i)));
        // The list is cut to maxCount entries.
        QCOMPARE(many.paths().size(), RecentProjects::maxCount);
        // The latest added comes first.
        QCOMPARE(many.paths().first(), dir.filePath(QStringLiteral("P11.qproj")));
        // A, the oldest, dropped out when the list was cut.
        QVERIFY(!many.paths().contains(a));
    }

    // A file that isn't media is refused at import with the name of the file the user chose,
    // not that of the copy inside the bundle.
    void realBundleImportOfABrokenFileNamesTheChosenFile()
    {
        RealProject project;
        QVERIFY2(project.app.hasProject(), qPrintable(project.app.presentedErrorMessage()));
        // A .wav name whose content is plain text.
        const QString broken = project.dir.filePath(QStringLiteral("Broken interview.wav"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("These are notes, not a recording.\n");
        file.close();
        // Imported through the window, as a user would.
        project.window.importAndTranscribe(QUrl::fromLocalFile(broken));
        // Waits up to 10 s for the import to fail.
        QTRY_VERIFY_WITH_TIMEOUT(project.window.loadError(), 10000);
        QCOMPARE(project.window.loadError()->message,
                 QStringLiteral("Broken interview.wav is not an audio or video file Kavrin can read."));
        QVERIFY(project.window.recordings().isEmpty());
        // No copy of the file is left in the bundle's media folder.
        QVERIFY(QDir(project.app.projectPath() + QStringLiteral("/media")).isEmpty());
    }

    // On a real bundle: the project closed during a run reopens at once (its lock is the
    // running session's own) and shows the run; a run that ends while the project is closed
    // stores its result, and then the project is free for any opener.
    void realBundleRunGoesOnAfterCloseAndReopens()
    {
        using namespace kavrin::transcription;
        RealProject project;
        AppState& app = project.app;
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        // Delays the recognizer's creation so the run is still going when the project is closed.
        project.engine.recognizer->createDelayMs = 1500;
        // One recognized segment, and the diarizer's one speaker spans it.
        project.engine.recognizer->results = {
            RecognitionResult{{RecognizedSegment{0.3f, 3.9f, " And so, my fellow Americans,", std::nullopt}}, "en"}};
        project.engine.diarizer->spans = {DiarizedSpan{"SPEAKER_00", 0.0f, 11.0f}};
        const QString path = app.projectPath();
        // A weak pointer, so the test doesn't keep the session alive; expired() later shows it was
        // let go.
        std::weak_ptr<ProjectSession> session = app.currentBundle();

        project.window.importAndTranscribe(QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav")));
        // Waits until the import has become a run.
        QTRY_VERIFY_WITH_TIMEOUT(app.activeRunCount() == 1, 10000);
        const QUuid id = project.window.recordings().first().id;
        project.window.closeProject();
        // Closing by the window, then detaching it, as before.
        project.window.setAppState(nullptr);
        app.openProject(QUrl::fromLocalFile(path));
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        // The reopened project is the running session, not a new one.
        QCOMPARE(app.currentBundle(), session.lock());
        ProjectViewModel reopened;
        reopened.setAppState(&app);
        reopened.loadProject();
        // The new window shows the run's live progress.
        QVERIFY(reopened.statusOverride(id));
        QCOMPARE(reopened.statusOverride(id)->kind, StatusOverride::Kind::progress);
        QSignalSpy finished(&reopened, &ProjectViewModel::runFinished);
        // The run ends with the new window watching.
        QVERIFY(finished.wait(20000));
        QVERIFY2(!reopened.loadError(), reopened.loadError() ? qPrintable(reopened.loadError()->message) : "");
        QCOMPARE(reopened.recording(id)->status, RecordingStatus::transcribed);

        // A re-transcription left running when the project is closed.
        reopened.runTranscription(*reopened.recording(id), true);
        reopened.closeProject();
        reopened.setAppState(nullptr);
        // The re-transcription ends with no window on the project.
        QTRY_COMPARE_WITH_TIMEOUT(app.activeRunCount(), 0, 20000);
        // Once its runs have ended, the session is let go.
        QTRY_VERIFY(session.expired()); // let go once its runs have ended
        const KavrinDatabase database(path + QStringLiteral("/project.sqlite"));
        QCOMPARE(database.fetchRecording(id)->status, RecordingStatus::transcribed);
        // One segment, from the scripted result.
        QCOMPARE(database.fetchAllSegments().size(), 1);
        AppState other(makeBundleOpener(project.engine.coordinator));
        other.openProject(QUrl::fromLocalFile(path));
        // Another AppState opens it, so the lock was let go too.
        QVERIFY2(other.hasProject(), qPrintable(other.presentedErrorMessage()));
    }

    // A second window (or Kavrin process) on an open project is told where it is open and what
    // to do; once the first window has closed it, the project opens.
    void realBundleOpenInAnotherWindow()
    {
        RealProject project;
        QVERIFY2(project.app.hasProject(), qPrintable(project.app.presentedErrorMessage()));
        const QString path = project.app.projectPath();
        // A second AppState plays the other window or process.
        AppState other(makeBundleOpener(project.engine.coordinator));
        other.openProject(QUrl::fromLocalFile(path));
        QVERIFY(!other.hasProject());
        // The message names the path and tells what to do.
        QCOMPARE(other.presentedErrorMessage(), path
                                                    + QStringLiteral(" is already open in another Kavrin window or "
                                                                     "process. Close it there, then open it here."));
        other.dismissError();

        project.app.closeProject();
        project.window.setAppState(nullptr); // the window goes with the project
        other.openProject(QUrl::fromLocalFile(path));
        // Once the first has closed it, the second opens it.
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
        // Two recognized segments, stored by the first transcription.
        project.engine.recognizer->results = {
            RecognitionResult{{RecognizedSegment{0.3f, 3.9f, " And so, my fellow Americans,", std::nullopt},
                               RecognizedSegment{4.2f, 10.6f, " ask not what your country can do for you.", std::nullopt}},
                              "en"}};
        QSignalSpy finished(&project.window, &ProjectViewModel::runFinished);
        project.window.importAndTranscribe(QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav")));
        // Waits for the first transcription to finish.
        QVERIFY(finished.wait(20000));
        Recording r = project.window.recordings().first();
        QCOMPARE(r.status, RecordingStatus::transcribed);
        // Sets what a killed re-transcription leaves stored.
        r.status = RecordingStatus::transcribing; // what the killed re-transcription left
        // Written through the session, as the engine would have.
        app.currentBundle()->updateRecording(r);

        // A new window loads the state left on disk.
        ProjectViewModel window;
        window.setAppState(&app);
        window.loadProject();
        // Stored as transcribing with no run: interrupted.
        QCOMPARE(window.statusOverride(r.id), StatusOverride::interrupted());
        QSignalSpy retried(&window, &ProjectViewModel::runFinished);
        // The recording holds its transcript, so Retry re-transcribes.
        window.retry(r.id.toString());
        QVERIFY(retried.wait(20000));
        // The message is printed only if there is an alert.
        QVERIFY2(!window.loadError(), window.loadError() ? qPrintable(window.loadError()->message) : "");
        QCOMPARE(window.recording(r.id)->status, RecordingStatus::transcribed);
        const KavrinDatabase database(app.projectPath() + QStringLiteral("/project.sqlite"));
        // Every segment stored in the project, read through a connection of its own.
        QList<qint64> orderIndexes;
        for (const Segment& segment : database.fetchAllSegments())
            orderIndexes.append(segment.orderIndex);
        // Two segments, numbered 0 and 1: the re-transcription replaced the old transcript rather
        // than adding to it.
        QCOMPARE(orderIndexes, (QList<qint64>{0, 1}));
    }

    void realBundleWindowOperations()
    {
        RealProject project;
        AppState& app = project.app;
        ProjectViewModel& window = project.window;
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        // The title is the bundle's file name without its extension.
        QCOMPARE(window.projectTitle(), QStringLiteral("Study"));
        // A new project has no recordings, so the welcome guide shows.
        QCOMPARE(window.detailPane(), ProjectViewModel::DetailPane::WelcomeGuide);
        // The sample's recordings are written to the real database.
        window.seedSampleProject();
        QVERIFY(!window.loadError());
        QVERIFY(!window.recordings().isEmpty());
        const Recording first = window.recordings().first();

        window.requestRename(first.id.toString());
        window.setRenameRecordingText(QStringLiteral("  Renamed interview "));
        window.saveRecordingRename();
        // Stored trimmed, as the database reads it back.
        QCOMPARE(app.currentBundle()->fetchRecording(first.id)->displayName, QStringLiteral("Renamed interview"));

        window.beginProjectRename();
        window.setRenameProjectText(QStringLiteral("Ward Study"));
        window.saveProjectRename();
        // The project title is stored in the bundle.
        QCOMPARE(app.currentBundle()->fetchProject()->title, QStringLiteral("Ward Study"));

        // Selected first, so the delete must clear the selection.
        window.selectRecording(first.id.toString());
        const qsizetype before = window.recordings().size();
        window.deleteRecording(first);
        QVERIFY(!window.loadError());
        // Exactly one row fewer.
        QCOMPARE(window.recordings().size(), before - 1);
        QCOMPARE(window.selection(), std::nullopt);
        // The row is gone from the database too.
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
        // The second text ends in a tab and both start with a space; the stored segments are
        // trimmed.
        engine.recognizer->results = {
            RecognitionResult{{RecognizedSegment{0.3f, 3.9f, " And so, my fellow Americans,", std::nullopt},
                               RecognizedSegment{4.2f, 10.6f, " ask not what your country can do for you.\t", std::nullopt}},
                              "en"}};
        // The speaker change at 4.0 s falls between the segments (0.3–3.9 s and 4.2–10.6 s), so
        // each gets its own speaker.
        engine.diarizer->spans = {DiarizedSpan{"SPEAKER_00", 0.0f, 4.0f}, DiarizedSpan{"SPEAKER_01", 4.0f, 11.0f}};

        // Every progress text the window shows, in order, each time it changes.
        QStringList shown;
        // Set when the window signals a change from a thread other than its own.
        bool offGuiThread = false;
        // Each change is checked; a text is added only when it differs from the last one, so a
        // phase shows up once however often it repeats.
        connect(&window, &ProjectViewModel::changed, &window, [&] {
            offGuiThread |= QThread::currentThread() != window.thread();
            for (const Recording& r : window.recordings()) {
                if (auto o = window.statusOverride(r.id); o && (shown.isEmpty() || shown.last() != o->text))
                    shown.append(o->text);
            }
        });
        QSignalSpy finished(&window, &ProjectViewModel::runFinished);
        window.importAndTranscribe(QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav")));
        // Waits up to 20 s for the run to end.
        QVERIFY(finished.wait(20000));
        QVERIFY2(!window.loadError(), window.loadError() ? qPrintable(window.loadError()->message) : "");

        // Every step in order, each text appearing once.
        QCOMPARE(shown,
                 (QStringList{QStringLiteral("Starting…"), QStringLiteral("Decoding audio…"),
                              QStringLiteral("Downloading AI model…"), QStringLiteral("Preparing speaker detection models…"),
                              QStringLiteral("Transcribing…"), QStringLiteral("Diarizing…"), QStringLiteral("Merging…")}));
        // The window's changes all came on its own thread.
        QVERIFY(!offGuiThread);

        QCOMPARE(window.recordings().size(), 1);
        const Recording r = window.recordings().first();
        // runFinished names the recording by id without braces.
        QCOMPARE(finished.first().first().toString(), r.id.toString(QUuid::WithoutBraces));
        QCOMPARE(r.status, RecordingStatus::transcribed);
        // The name is the file's base name.
        QCOMPARE(r.displayName, QStringLiteral("jfk"));
        // The original file is copied into the bundle.
        QVERIFY(QFileInfo::exists(app.currentBundle()->rootPath() + QLatin1Char('/') + r.originalRelpath));
        // The override is gone once the run ends.
        QVERIFY(!window.statusOverride(r.id));

        // The window holds the bundle; the store is read through a connection of its own.
        const KavrinDatabase database(app.currentBundle()->rootPath() + QStringLiteral("/project.sqlite"));
        const QList<Segment> segments = database.fetchAllSegments();
        // The two recognized segments are stored.
        QCOMPARE(segments.size(), 2);
        QCOMPARE(segments[0].text, QStringLiteral("And so, my fellow Americans,"));
        QCOMPARE(segments[1].text, QStringLiteral("ask not what your country can do for you."));
        QCOMPARE(segments[0].recordingId, r.id);
        // Two speakers, one per diarized span.
        QCOMPARE(database.fetchAllSpeakers().size(), 2);
        // Each segment is tied to a different speaker.
        QVERIFY(segments[0].speakerId && segments[1].speakerId && *segments[0].speakerId != *segments[1].speakerId);
        // The two diarized spans are stored too.
        QCOMPARE(database.fetchAllDiarizationSegments().size(), 2);
    }

    // A first transcription cancelled from the window while the model downloads ends
    // cancelled, with nothing shown as an error.
    void realBundleCancelledRun()
    {
        // slowDownload keeps the download phase long enough to cancel in.
        RealProject project(/*slowDownload=*/true);
        AppState& app = project.app;
        ProjectViewModel& window = project.window;
        QVERIFY2(app.hasProject(), qPrintable(app.presentedErrorMessage()));
        QSignalSpy finished(&window, &ProjectViewModel::runFinished);
        window.importAndTranscribe(QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav")));
        // Waits for the import's row.
        QTRY_COMPARE_WITH_TIMEOUT(window.recordings().size(), 1, 10000);
        const QUuid id = window.recordings().first().id;
        // Waits until the download phase is shown, up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(
            window.statusOverride(id) && window.statusOverride(id)->text == QStringLiteral("Downloading AI model…"), 10000);

        // A first transcription's cancel takes effect at once.
        window.cancel(id.toString());
        // The run ends within 10 s of the cancel.
        QVERIFY(finished.wait(10000));
        QVERIFY(!window.loadError());
        QVERIFY(!window.statusOverride(id));
        QCOMPARE(window.recording(id)->status, RecordingStatus::cancelled);
        // The cancelled status is also stored in the bundle.
        QCOMPARE(app.currentBundle()->fetchRecording(id)->status, RecordingStatus::cancelled);
        // Recognition never started.
        QCOMPARE(project.engine.recognizer->transcribeCalls.load(), 0);
    }

    // A model that cannot be had fails the run before recognition, under a title naming it,
    // with the reason and both ways forward; the failed pane keeps saying so after the alert
    // is gone and offers the Speech Models panel, and a window opened later still explains
    // the failure by the model that is missing.
    void missingModelFailureIsNamedAndStaysInThePane()
    {
        RealProject project;
        QVERIFY2(project.app.hasProject(), qPrintable(project.app.presentedErrorMessage()));
        // The window then knows which models are on this computer, needed to name the missing one.
        project.app.setSpeechModels(project.engine.engine->models());
        // The scripted recognizer fails at the download.
        project.engine.recognizer->failAt = QStringLiteral("download");
        ProjectViewModel& window = project.window;
        QSignalSpy finished(&window, &ProjectViewModel::runFinished);
        window.importAndTranscribe(QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav")));
        QVERIFY(finished.wait(20000));
        // The failure came before any recognition.
        QCOMPARE(project.engine.recognizer->transcribeCalls.load(), 0);
        const Recording r = window.recordings().first();
        QCOMPARE(r.status, RecordingStatus::failed);

        // The alert's title names the model that couldn't be had.
        QCOMPARE(window.loadErrorTitle(), QStringLiteral("Couldn't Download Speech Model"));
        const QString message = window.loadError()->message;
        QVERIFY2(message.startsWith(QStringLiteral("Kavrin couldn't download the speech recognition model (Whisper). "
                                                   "This computer couldn't connect to")),
                 qPrintable(message));
        QVERIFY2(message.endsWith(QStringLiteral("Connect to the internet and retry, or get the model file on another "
                                                 "computer and add it in Speech Models.")),
                 qPrintable(message));
        // The pane below must explain the failure without the alert.
        window.dismissLoadError();

        window.selectRecording(r.id.toString());
        ProcessingPane pane = window.processing();
        QCOMPARE(pane.title, QStringLiteral("Transcription Failed"));
        // The pane repeats the alert's whole message after the recording's name.
        QCOMPARE(pane.message, r.displayName + QStringLiteral(" couldn't be transcribed. ") + message);
        QVERIFY(pane.offersSpeechModels);

        // A new window has no failure from this launch, so it names the model that is missing now.
        ProjectViewModel later;
        later.setAppState(&project.app);
        later.loadProject();
        later.selectRecording(r.id.toString());
        pane = later.processing();
        QCOMPARE(pane.message,
                 r.displayName
                     + QStringLiteral(" couldn't be transcribed. The speech recognition model (Whisper) isn't on this "
                                      "computer yet: connect to the internet and retry, or add the model file in Speech "
                                      "Models."));
        QVERIFY(pane.offersSpeechModels);

        // Other failures keep the project alert and the audio-file advice.
        project.engine.recognizer->failAt = QStringLiteral("transcribe");
        // Creates the recognizer model's folder; after that the pane no longer offers Speech
        // Models.
        QVERIFY(QDir().mkpath(project.engine.engine->models()->status(SpeechModelKind::recognizer).folder));
        window.retry(r.id.toString());
        QVERIFY(finished.wait(20000));
        // A failure other than a model's is titled as the project's.
        QCOMPARE(window.loadErrorTitle(), QStringLiteral("Couldn't Read Project"));
        // The pane gives the audio-file advice.
        QVERIFY(window.processing().message.endsWith(QStringLiteral("Retry, or check the audio file if it keeps failing.")));
        QVERIFY(!window.processing().offersSpeechModels);
    }

    void timeLeftText_data()
    {
        // Seconds left, and the text shown for them.
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // 20 s: under a minute.
        QTest::newRow("seconds") << 20.0 << "less than a minute left";
        QTest::newRow("a minute") << 70.0 << "about a minute left";
        // 744 s, 12.4 minutes, shows as 12.
        QTest::newRow("minutes") << 12.4 * 60 << "about 12 minutes left";
        // 62 minutes show only the hour; the 2 minutes past it are dropped.
        QTest::newRow("an hour") << 62.0 * 60 << "about 1 hour left";
        // 83 minutes: the 23 past the hour show as 20.
        QTest::newRow("hours and minutes") << 83.0 * 60 << "about 1 hour 20 minutes left";
        // 2 hours and 100 s show as the whole hours.
        QTest::newRow("hours") << 2.0 * 3600 + 100 << "about 2 hours left";
    }
    void timeLeftText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(kavrin::timeLeftText(seconds), text);
    }

    // The detail line of a long step: the percentage at once, the time left once a few
    // 30-second windows are done, at the pace since the step began; spinner and texts stay.
    void progressDetailShowsPercentThenTimeLeft()
    {
        Recording r = makeRecording(QStringLiteral("Long interview"), RecordingStatus::imported);
        // 11 minutes of audio, 660 s, on which the percentages below are judged.
        r.durationSeconds = 11 * 60;
        openWith({r});
        // A clock the test sets by hand, read by the window through setClock().
        double now = 100;
        vm->setClock([&now] { return now; });
        vm->selectRecording(r.id.toString());
        vm->runTranscription(r, false);
        auto* run = session->run(r.id);
        // Moves the clock to the report's time, then sends the phase and delivers it at once.
        const auto report = [&](TranscriptionPhase phase, double at) {
            now = at;
            // The phase, queued for the GUI thread like the engine's.
            run->onProgress(phase);
            // Delivers the queued phase before the detail is read.
            QCoreApplication::sendPostedEvents();
        };
        // The detail line of the processing pane.
        const auto detail = [&] { return vm->processing().detail; };
        using K = TranscriptionPhase::Kind;

        // The step starts at t = 100, at 0%.
        report({K::transcribing, 0.0}, 100);
        QCOMPARE(detail(), QStringLiteral("0%"));
        report({K::transcribing, 0.05}, 130); // 33 s of audio: too little to judge the pace
        QCOMPARE(detail(), QStringLiteral("5%"));
        report({K::transcribing, 0.42}, 622);
        // 522 s for 42% gives 0.58 × 522 / 0.42 ≈ 721 s left, about 12 minutes.
        QCOMPARE(detail(), QStringLiteral("42% · about 12 minutes left"));
        QCOMPARE(vm->processing().text, QStringLiteral("Transcribing…"));
        // The processing pane shows no fraction for recognition.
        QVERIFY(!vm->processing().hasFraction);

        // Diarizing starts its own pace.
        report({K::diarizing, 0.0}, 1000);
        // The new step starts again at 0%, with no time left yet.
        QCOMPARE(detail(), QStringLiteral("0%"));
        report({K::diarizing, 0.5}, 1060);
        // 60 s for 50% leaves 60 s: about a minute.
        QCOMPARE(detail(), QStringLiteral("50% · about a minute left"));
        report({K::merging, 0}, 1130);
        // Merging shows no detail.
        QCOMPARE(detail(), QString());
    }
};

// QTEST_MAIN sets up the application object and the event loop the queued deliveries need.
QTEST_MAIN(TestProjectViewModel)
#include "tst_projectviewmodel.moc"
