// The real QML window, headless: every screen loads without a QML warning, and the main
// flows are driven through it like a user would.

#include "FakeSession.h"
#include "QmlHarness.h"
#include "ScriptedCoordinator.h"

#include <BundleSession.h>
#include <LoopbackHttpServer.h>
#include <kavrin/data/QProjectBundle.h>

#include <KavrinColor.h>
#include <ProjectViewModel.h>
#include <RecentProjects.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <algorithm>

#include <cmath>

using namespace kavrin;
using namespace kavrin::test;

class TestQml : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeOpener> opener;
    // The application state the window is built on; it holds the opener, and the harness keeps
    // only a raw pointer to it, so it must outlive `ui`.
    std::unique_ptr<AppState> state;
    // The loaded window and its lookups; every test that swaps `state` resets this first, because
    // the harness points into the state it was built with.
    std::unique_ptr<QmlHarness> ui;

    // Looks the view model up by objectName under the window each time; findChild gives null when
    // no such child exists, so callers use it only once a project view is showing.
    ProjectViewModel* vm() const { return ui->window()->findChild<ProjectViewModel*>(QStringLiteral("projectViewModel")); }
    KavrinColor* palette() const
    {
        // The singleton is fetched through its registered type id on every call, so the appearance
        // forced through it is the one the loaded QML reads.
        return qmlEngine(ui->window())->singletonInstance<KavrinColor*>(qmlTypeId("Kavrin", 1, 0, "KavrinColor"));
    }
    // Rows are found by an objectName made of a fixed prefix and the recording's display name as
    // shown, spaces, punctuation and markup included.
    QQuickItem* row(const QString& name) const { return ui->item(QStringLiteral("recordingRow_") + name); }
    // Returns a placeholder text instead of failing when the row or its label is not there yet, so
    // a QTRY_COMPARE keeps polling and, on timeout, prints what was actually found.
    QString pillOf(const QString& name) const
    {
        QQuickItem* r = row(name);
        if (!r)
            return QStringLiteral("<no row>");
        QQuickItem* label = r->findChild<QQuickItem*>(QStringLiteral("pillLabel"));
        return label ? label->property("text").toString() : QStringLiteral("<no pill>");
    }
    // Stands in for a user picking `url` in a file panel: it waits for the panel to show, closes
    // it, sets the chosen path on `property`, then invokes "accepted" so the QML handler runs as
    // after a real choice. A failed QVERIFY here returns only from this helper, so a caller that
    // goes on must check QTest::currentTestFailed().
    void accept(const QString& panel, const QUrl& url, const char* property)
    {
        QObject* dialog = ui->object(panel);
        QVERIFY2(dialog, qPrintable(panel));
        // The panel opens after the click has been handled, so this polls instead of reading
        // visibility once.
        QTRY_VERIFY(dialog->property("visible").toBool());
        // The panel's own file view is the toolkit's; the choice is made for it.
        QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
        // Closing first and waiting for it to hide keeps the choice below from landing on a panel
        // still on screen.
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(dialog->setProperty(property, url));
        QVERIFY(QMetaObject::invokeMethod(dialog, "accepted"));
    }
    // Creates a project through the new-project panel as a user would, and returns once the
    // project view exists.
    void createProject()
    {
        ui->click(QStringLiteral("newProjectButton"));
        // The title later expected is this file name without its ".qproj" suffix.
        accept(QStringLiteral("newProjectPanel"), QUrl::fromLocalFile(QStringLiteral("/tmp/Field Interviews.qproj")),
               "selectedFile");
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
    }

private slots:
    // Runs before each test: a fresh fake opener, state and window, so nothing one test does to
    // the UI or the fake can reach the next.
    void init()
    {
        // The warnings list is shared by every test, so it is emptied here and checked in
        // cleanup() for this test alone.
        QmlHarness::warnings().clear();
        opener = std::make_shared<FakeOpener>();
        state = std::make_unique<AppState>(opener);
        ui = std::make_unique<QmlHarness>(state.get());
        // A load that fails, or a missing root item, fails the test before any lookups run.
        QVERIFY(ui->load());
    }
    // Runs after each test: the window goes first, then the state it points at, then the opener.
    void cleanup()
    {
        ui.reset();
        state.reset();
        opener.reset();
        // Read only after teardown, so warnings printed while the QML is destroyed count against
        // this test too.
        const QStringList warnings = QmlHarness::warnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // Cancelling the new-project panel leaves the fake opener untouched; accepting it opens a
    // project with the welcome guide and a window title taken from the file name; closing returns
    // to the welcome screen.
    void welcomeThenCreateAndClose()
    {
        QVERIFY(ui->item(QStringLiteral("welcomeView")));
        // The panel proposes "Untitled.qproj" in its name field, without a warning.
        ui->click(QStringLiteral("newProjectButton"));
        // The panel object exists before it is shown; only its visibility changes.
        QObject* panel = ui->object(QStringLiteral("newProjectPanel"));
        QTRY_VERIFY(panel->property("visible").toBool());
        QCOMPARE(panel->property("title").toString(), QStringLiteral("New Kavrin Project"));
        // The proposed name is read both from the panel's property and from the drawn name field,
        // since those are two separate places it can go missing.
        QCOMPARE(panel->property("selectedFile").toUrl().fileName(), QStringLiteral("Untitled.qproj"));
        QTRY_VERIFY(ui->item(QStringLiteral("fileNameTextField")));
        QCOMPARE(ui->item(QStringLiteral("fileNameTextField"))->property("text").toString(),
                 QStringLiteral("Untitled.qproj"));
        // "reject" is invoked on the panel directly, as its own Cancel would do.
        QVERIFY(QMetaObject::invokeMethod(panel, "reject"));
        QTRY_VERIFY(!panel->property("visible").toBool());
        // `lastProject` is empty because the opener is never called on cancel.
        QVERIFY(!opener->lastProject);

        // The same panel, accepted this time, now reaches the opener.
        createProject();
        QCOMPARE(opener->lastProject->title, QStringLiteral("Field Interviews"));
        QVERIFY(ui->item(QStringLiteral("welcomeGuide")));
        QCOMPARE(ui->window()->title(), QStringLiteral("Field Interviews"));
        ui->click(QStringLiteral("closeProjectButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("welcomeView")));
    }

    // Headless there is no desktop panel, so Qt draws its own, as on a desktop without one. It
    // keeps the proposed name, or the one typed, when the user selects or enters a folder, and
    // is drawn in the appearance of the window.
    void drawnSavePanelKeepsTheNameAndFollowsTheAppearance()
    {
        // The folder and everything under it go away when the test returns.
        QTemporaryDir dir;
        // Two levels of folders, so the test can select one, enter it and enter the next.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Interviews/2024")));
        // Forces the dark appearance so the drawn dialog is checked against the dark palette
        // whatever the desktop uses.
        palette()->setForcedDark(true);
        // The starting folder is set before Ctrl+N opens the panel, so the drawn view lists the
        // temporary folder's entries.
        QObject* panel = ui->object(QStringLiteral("newProjectPanel"));
        panel->setProperty("folderChosen", true);
        panel->setProperty("currentFolder", QUrl::fromLocalFile(dir.path()));
        // The keyboard shortcut, not the button, opens the panel here.
        QTest::keyClick(ui->window(), Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(ui->item(QStringLiteral("fileNameTextField")));
        QQuickItem* field = ui->item(QStringLiteral("fileNameTextField"));
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("Untitled.qproj"));

        QObject* drawn = field;
        // Walks up the QObject parents from the name field until it reaches the drawn dialog's
        // implementation class, found by class name with inherits().
        while (drawn && !drawn->inherits("QQuickFileDialogImpl"))
            drawn = drawn->parent();
        QVERIFY(drawn);
        // Dark all over: no light surface left (its path bar included), light text.
        auto* background = drawn->property("background").value<QQuickItem*>();
        QVERIFY(background);
        // Gathers every item under the background, the background itself, and every item under the
        // dialog, so the path bar and the list are checked too.
        QList<QQuickItem*> surfaces = background->findChildren<QQuickItem*>();
        surfaces << background << drawn->findChildren<QQuickItem*>();
        for (QQuickItem* surface : surfaces) {
            // Only visible rectangles paint a surface; hidden ones and other item types are
            // skipped.
            if (!surface->inherits("QQuickRectangle") || !surface->isVisible())
                continue;
            const QColor colour = surface->property("color").value<QColor>();
            // Alpha times lightness allows faint overlays: an opaque white gives 1.0 and fails,
            // while white at 20 % opacity gives 0.2 and passes, as does any opaque colour darker
            // than 35 % lightness.
            QVERIFY2(colour.alphaF() * colour.lightnessF() < 0.35, qPrintable(colour.name(QColor::HexArgb)));
        }
        // The name field's text must be light, above 0.7 lightness, to read on the dark surfaces
        // checked above.
        QVERIFY(field->property("color").value<QColor>().lightnessF() > 0.7);

        // Scans delegates 0 to 9 by objectName for one showing `name`, returning null until it
        // appears so QTRY_VERIFY can poll; a folder with more than ten entries could hide it.
        auto entry = [&](const QString& name) -> QQuickItem* {
            for (int i = 0; i < 10; ++i) {
                QQuickItem* d = ui->item(QStringLiteral("fileDialogDelegate%1").arg(i));
                if (d && d->property("fileName").toString() == name)
                    return d;
            }
            return nullptr;
        };
        // Double-clicks the entry's centre in scene coordinates and waits until the dialog's
        // current folder path ends in "/name".
        auto enter = [&](const QString& name) {
            QTRY_VERIFY(entry(name));
            QQuickItem* d = entry(name);
            QTest::mouseDClick(ui->window(), Qt::LeftButton, Qt::NoModifier,
                               d->mapToScene(QPointF(d->width() / 2, d->height() / 2)).toPoint());
            QTRY_VERIFY(drawn->property("currentFolder").toUrl().path().endsWith(QLatin1Char('/') + name));
        };

        // Selecting a folder, then entering it, leaves the proposal in place.
        QTRY_VERIFY(entry(QStringLiteral("Interviews")));
        // A single click only selects the folder; the name field must keep its proposal.
        ui->click(entry(QStringLiteral("Interviews")));
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("Untitled.qproj"));
        // Entering the folder changes the listing, and the field must still hold the proposal
        // afterwards.
        enter(QStringLiteral("Interviews"));
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("Untitled.qproj"));

        // A name typed is kept the same way, and is what the panel hands over.
        field->forceActiveFocus();
        // Ctrl+A selects the whole proposal, so the typed keys below replace it.
        QTest::keyClick(ui->window(), Qt::Key_A, Qt::ControlModifier);
        // QByteArrayLiteral iterates its four characters without a terminator, one key click each.
        for (const char c : QByteArrayLiteral("Ward"))
            QTest::keyClick(ui->window(), c);
        QCOMPARE(field->property("text").toString(), QStringLiteral("Ward"));
        // Entering a second folder with a typed name keeps the typed name, as with the proposal.
        enter(QStringLiteral("2024"));
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("Ward"));
        // Return in the name field saves, as the panel's "Save" does.
        ui->click(field);
        QTest::keyClick(ui->window(), Qt::Key_Return);
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
        // The typed "Ward" reaches the opener with ".qproj" added and joined to the folder entered
        // last.
        QCOMPARE(opener->lastPath, dir.filePath(QStringLiteral("Interviews/2024/Ward.qproj")));
        // Hands the appearance back to the desktop so later tests are not left forced dark.
        palette()->setForcedDark(std::nullopt);
    }

    // The welcome screen's alert names the action that failed.
    void failureShowsTheAlertUntilDismissed_data()
    {
        // Each row gives the button that opens a panel, that panel, the error the fake opener
        // reports and the alert title expected for that action.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("title");
        QTest::newRow("open") << "openProjectButton"
                              << "openProjectPanel"
                              << "This project was created by a newer version of Kavrin (schema 2) than this build "
                                 "supports (schema 1). Update Kavrin to open it."
                              << "Couldn't Open Project";
        QTest::newRow("create over an existing project") << "newProjectButton"
                                                         << "newProjectPanel"
                                                         << "A project already exists at /tmp/New.qproj."
                                                         << "Couldn't Create Project";
    }
    // The fake opener fails with the row's message, the alert shows the row's title and that exact
    // message, and dismissing it clears the error and leaves the welcome screen in place.
    void failureShowsTheAlertUntilDismissed()
    {
        QFETCH(QString, button);
        QFETCH(QString, panel);
        QFETCH(QString, error);
        QFETCH(QString, title);
        // Any call to the fake opener now fails with this message.
        opener->error = error;
        ui->click(button);
        // The open panel takes its choice as a folder and the new-project panel as a file, so the
        // property to set differs.
        accept(panel, QUrl::fromLocalFile(QStringLiteral("/tmp/New.qproj")),
               panel == QLatin1String("openProjectPanel") ? "selectedFolder" : "selectedFile");
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        // The title depends on which action failed, while the message is passed through unchanged.
        QCOMPARE(ui->item(QStringLiteral("dialogTitle"))->property("text").toString(), title);
        QCOMPARE(ui->item(QStringLiteral("dialogMessage"))->property("text").toString(), error);
        ui->click(QStringLiteral("alertOkButton"));
        // Polls the state, not the UI, so the test waits until the error is actually cleared
        // behind the alert.
        QTRY_VERIFY(!state->hasPresentedError());
        QVERIFY(ui->item(QStringLiteral("welcomeView")));
    }

    // A project locked by another computer: the alert names it and offers "Open Anyway",
    // which opens the project; an ordinary failure offers only "OK".
    void alertOffersToOpenAProjectLockedElsewhere()
    {
        // A real bundle with a lock file in it makes the state the opener reports as locked
        // elsewhere.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Study.qproj"));
        // Creates the bundle folder on disk, so the lock file below can be written inside it.
        QProjectBundle::create(path, Project{QStringLiteral("Study"), QString(), {}}, QStringLiteral("0.1.0"));
        {
            QFile lock(path + QStringLiteral("/.kavrin.lock")); // pid, application, computer
            QVERIFY(lock.open(QIODevice::WriteOnly));
            // Three lines, matching the order in the comment above; the computer name must
            // reappear in the alert.
            lock.write("4242\nkavrin\nfield-laptop\n");
        }
        // The real coordinator with scripted models; it must outlive `state`, whose opener is
        // built on it.
        ScriptedCoordinator engine;
        // The window goes before its state is replaced, since the harness points at the old state.
        ui.reset();
        state = std::make_unique<AppState>(makeBundleOpener(engine.coordinator));
        ui = std::make_unique<QmlHarness>(state.get());
        QVERIFY(ui->load());

        // A path with no bundle at all fails in the ordinary way, and its alert has no action
        // button.
        state->openProject(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Elsewhere.qproj"))));
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        QVERIFY(!ui->item(QStringLiteral("alertActionButton")));
        ui->click(QStringLiteral("alertOkButton"));
        QTRY_VERIFY(!state->hasPresentedError());

        // Opening the locked bundle instead offers the extra action.
        state->openProject(QUrl::fromLocalFile(path));
        QTRY_VERIFY(ui->item(QStringLiteral("alertActionButton")));
        QCOMPARE(ui->item(QStringLiteral("alertActionButton"))->property("text").toString(), QStringLiteral("Open Anyway"));
        QVERIFY(
            ui->item(QStringLiteral("dialogMessage"))->property("text").toString().contains(QStringLiteral("field-laptop")));
        // Open Anyway opens the project despite the lock, with no error left presented.
        ui->click(QStringLiteral("alertActionButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
        QVERIFY(!state->hasPresentedError());
        QCOMPARE(state->projectPath(), path);
        // The window and state are torn down here, before `engine` and `dir` are destroyed at the
        // end of this scope; cleanup() would otherwise do it after both are gone.
        ui.reset();
        state.reset();
    }

    void seedRenameDelete()
    {
        // Seeds the sample, renames it through the context menu, opens its transcript, then
        // deletes it after confirmation and sees the welcome guide come back.
        createProject();
        ui->click(QStringLiteral("seedSampleButton"));
        const QString sample = QStringLiteral("Sample Interview — Remote Work");
        QTRY_VERIFY(row(sample));
        // The seeded sample arrives already transcribed.
        QCOMPARE(pillOf(sample), QStringLiteral("Transcribed"));

        // A right-click opens the row's context menu.
        ui->click(row(sample), Qt::RightButton);
        QTRY_VERIFY(ui->item(QStringLiteral("renameMenuItem")));
        ui->click(QStringLiteral("renameMenuItem"));
        QTRY_VERIFY(ui->item(QStringLiteral("promptField")));
        QQuickItem* field = ui->item(QStringLiteral("promptField"));
        // The rename prompt starts with the current name.
        QCOMPARE(field->property("text").toString(), sample);
        // Surrounding spaces are set on purpose: the row found afterwards has them trimmed.
        field->setProperty("text", QStringLiteral("  Remote work, pilot  "));
        ui->click(QStringLiteral("promptSaveButton"));
        QTRY_VERIFY(row(QStringLiteral("Remote work, pilot")));

        ui->click(row(QStringLiteral("Remote work, pilot")));
        // Clicking a transcribed recording chooses the transcript editor pane in the view model.
        QCOMPARE(vm()->detailPane(), ProjectViewModel::DetailPane::TranscriptEditor);
        QTRY_VERIFY(ui->item(QStringLiteral("transcriptEditor")));
        ui->click(row(QStringLiteral("Remote work, pilot")), Qt::RightButton);
        QTRY_VERIFY(ui->item(QStringLiteral("deleteMenuItem")));
        ui->click(QStringLiteral("deleteMenuItem"));
        QTRY_VERIFY(ui->item(QStringLiteral("confirmDestructiveButton")));
        ui->click(QStringLiteral("confirmDestructiveButton"));
        // Polls until the count reaches zero, since the delete goes through the session first.
        QTRY_COMPARE(vm()->recordingCount(), 0);
        // The deletion reaches the fake session's stored rows, not just the list on screen.
        QVERIFY(opener->next->rows.isEmpty());
        // With no recordings left, the project view shows its welcome guide again.
        QTRY_VERIFY(ui->item(QStringLiteral("welcomeGuide")));
    }

    void importRunsToTheEnd()
    {
        createProject();
        // A raw pointer into the session the fake opener made; it stays valid while the opener
        // holds it.
        FakeSession* session = opener->next.get();
        const QString wav = QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav");
        // Calls the view model's invokable directly instead of going through the import panel; the
        // row is named after the file's base name, "jfk".
        QMetaObject::invokeMethod(vm(), "importAndTranscribe", Q_ARG(QUrl, QUrl::fromLocalFile(wav)));
        // Before the session reports any progress the pill reads "Starting…", with an
        // indeterminate bar.
        QTRY_COMPARE(pillOf(QStringLiteral("jfk")), QStringLiteral("Starting…"));
        QVERIFY(ui->item(QStringLiteral("progressLayout")));
        QVERIFY(ui->item(QStringLiteral("indeterminateProgress")));

        // The run the import started, looked up by the id of the single row, gives the test the
        // progress callback to drive.
        auto* run = session->run(session->rows.first().id);
        // A download phase with a fraction: the pill names the download, and a determinate bar
        // with a detail line appears.
        run->onProgress({TranscriptionPhase::Kind::downloadingWhisperModel, 0.4});
        QTRY_COMPARE(pillOf(QStringLiteral("jfk")), QStringLiteral("Downloading AI model…"));
        QVERIFY(ui->item(QStringLiteral("determinateProgress")));
        QVERIFY(ui->item(QStringLiteral("progressDetail")));
        // The transcribing phase goes back to an indeterminate bar even though it carries a
        // fraction.
        run->onProgress({TranscriptionPhase::Kind::transcribing, 0.7});
        QTRY_COMPARE(pillOf(QStringLiteral("jfk")), QStringLiteral("Transcribing…"));
        QVERIFY(ui->item(QStringLiteral("indeterminateProgress")));

        // Rename and delete are off while the run is active.
        ui->click(row(QStringLiteral("jfk")), Qt::RightButton);
        QTRY_VERIFY(ui->item(QStringLiteral("renameMenuItem")));
        QCOMPARE(ui->item(QStringLiteral("renameMenuItem"))->property("enabled").toBool(), false);
        QCOMPARE(ui->item(QStringLiteral("deleteMenuItem"))->property("enabled").toBool(), false);
        // Escape closes the menu before the run is finished.
        QTest::keyClick(ui->window(), Qt::Key_Escape);

        // Finishing the run marks the row transcribed, and the transcript editor opens for it.
        session->finish(run->recording.id);
        QTRY_COMPARE(pillOf(QStringLiteral("jfk")), QStringLiteral("Transcribed"));
        QTRY_VERIFY(ui->item(QStringLiteral("transcriptEditor")));
    }

    // The real coordinator and engine on a bundle on disk, only the two models scripted:
    // a cancelled run and a run to the end, seen in the pills.
    void realEngineCancelThenTranscribe()
    {
        using namespace kavrin::transcription;
        // Only the two models are scripted: one segment from the recognizer, one speaker span from
        // the diarizer.
        ScriptedCoordinator engine;
        // A slow download keeps the first run in its download phase long enough for the cancel
        // click to land there.
        engine.recognizer->slowDownload = true;
        engine.recognizer->results = {
            RecognitionResult{{RecognizedSegment{0.3f, 3.9f, " And so, my fellow Americans,", std::nullopt}}, "en"}};
        engine.diarizer->spans = {DiarizedSpan{"SPEAKER_00", 0.0f, 11.0f}};
        QTemporaryDir dir;
        ui.reset();
        state = std::make_unique<AppState>(makeBundleOpener(engine.coordinator));
        ui = std::make_unique<QmlHarness>(state.get());
        QVERIFY(ui->load());
        // Creates the project on the state directly, without going through the panel.
        state->createProject(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Study.qproj"))));
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));

        QMetaObject::invokeMethod(
            vm(), "importAndTranscribe",
            Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/librivox-0870.wav"))));
        // Waits up to ten seconds instead of QTRY's default of five, since this drives the real
        // coordinator.
        QTRY_COMPARE_WITH_TIMEOUT(pillOf(QStringLiteral("librivox-0870")), QStringLiteral("Downloading AI model…"), 10000);
        ui->click(QStringLiteral("cancelTranscriptionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(pillOf(QStringLiteral("librivox-0870")), QStringLiteral("Cancelled"), 10000);
        // A cancelled run raises no alert.
        QVERIFY(!ui->item(QStringLiteral("alertOkButton")));

        // The second run downloads at normal speed and is expected to finish.
        engine.recognizer->slowDownload = false;
        QMetaObject::invokeMethod(vm(), "importAndTranscribe",
                                  Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"))));
        QTRY_COMPARE_WITH_TIMEOUT(pillOf(QStringLiteral("jfk")), QStringLiteral("Transcribed"), 20000);
        QVERIFY(!ui->item(QStringLiteral("alertOkButton")));
        // The bundle on disk holds both recordings, the cancelled one included.
        QCOMPARE(state->currentBundle()->fetchAllRecordings().size(), 2);
        ui.reset();
        state.reset();
    }

    void cancelAFirstTranscription()
    {
        // With the fake session, a cancel is seen as a stop request on the run's token; the test
        // then reports the run as cancelled itself and checks the pill and the pane.
        createProject();
        FakeSession* session = opener->next.get();
        QMetaObject::invokeMethod(
            vm(), "importAndTranscribe",
            Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/librivox-0870.wav"))));
        QTRY_VERIFY(ui->item(QStringLiteral("cancelTranscriptionButton")));
        ui->click(QStringLiteral("cancelTranscriptionButton"));
        const QUuid id = session->rows.first().id;
        // The click only requests the stop; the run stays open until the session reports it.
        QVERIFY(session->run(id)->stopToken.stop_requested());
        // The fake reports the run stopped, as the session would once the work has ended.
        session->stopCancelled(id);
        QTRY_COMPARE(pillOf(QStringLiteral("librivox-0870")), QStringLiteral("Cancelled"));
        // Cancellation shows no alert, only the cancelled pane.
        QVERIFY(!ui->item(QStringLiteral("alertOkButton")));
        QVERIFY(visibleTexts(ui->item(QStringLiteral("processingView"))).contains(QStringLiteral("Transcription Cancelled")));
    }

    void failedRunShowsFailedPaneAndAlert()
    {
        // A run the session fails shows an alert and a failed pill, and leaves the failed pane
        // behind after the alert is dismissed.
        createProject();
        FakeSession* session = opener->next.get();
        QMetaObject::invokeMethod(vm(), "importAndTranscribe",
                                  Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"))));
        // Waits for the run to be registered, so there is something for fail() to act on.
        QTRY_COMPARE(session->runs.size(), 1);
        session->fail(session->rows.first().id, QStringLiteral("The speech recognizer is not available in this build."));
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        // The pill already reads "Failed" while the alert is up.
        QCOMPARE(pillOf(QStringLiteral("jfk")), QStringLiteral("Failed"));
        ui->click(QStringLiteral("alertOkButton"));
        // Dismissing the alert clears the view model's error flag.
        QTRY_VERIFY(!vm()->hasLoadError());
        QVERIFY(visibleTexts(ui->item(QStringLiteral("processingView"))).contains(QStringLiteral("Transcription Failed")));
    }

    // A run that fails for a model it cannot download: the alert is titled for that, the
    // failed pane keeps the reason and offers the Speech Models panel, which shows both models
    // missing; the sidebar and the privacy dashboard's model row open the same panel.
    void missingModelLeadsToTheSpeechModelsPanel()
    {
        // The scripted recognizer fails at its download step, which the alert and pane report as a
        // missing model.
        ScriptedCoordinator engine;
        engine.recognizer->failAt = QStringLiteral("download");
        QTemporaryDir dir;
        ui.reset();
        state = std::make_unique<AppState>(makeBundleOpener(engine.coordinator));
        // Speech models are handed to the state before the window loads, so the panel and status
        // labels have something to show.
        state->setSpeechModels(engine.engine->models());
        ui = std::make_unique<QmlHarness>(state.get());
        QVERIFY(ui->load());
        state->createProject(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Study.qproj"))));
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
        QMetaObject::invokeMethod(vm(), "importAndTranscribe",
                                  Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"))));
        // A long timeout, since the failure goes through the real coordinator before the alert
        // appears.
        QTRY_VERIFY_WITH_TIMEOUT(ui->item(QStringLiteral("alertOkButton")), 20000);
        QCOMPARE(ui->item(QStringLiteral("dialogTitle"))->property("text").toString(),
                 QStringLiteral("Couldn't Download Speech Model"));
        ui->click(QStringLiteral("alertOkButton"));
        QTRY_VERIFY(!vm()->hasLoadError());

        // The failed pane's texts are collected once and searched below.
        const QStringList pane = visibleTexts(ui->item(QStringLiteral("processingView")));
        QVERIFY(pane.contains(QStringLiteral("Transcription Failed")));
        // Matched by prefix only; the text may go on after this sentence.
        QVERIFY2(std::any_of(pane.begin(), pane.end(),
                             [](const QString& t) {
                                 return t.startsWith(QStringLiteral("jfk couldn't be transcribed. Kavrin couldn't "
                                                                    "download the speech recognition model (Whisper)."));
                             }),
                 qPrintable(pane.join(QLatin1Char('\n'))));
        // The pane's secondary action is the way into the Speech Models panel.
        ui->click(QStringLiteral("emptyStateSecondaryAction"));
        QTRY_VERIFY(ui->item(QStringLiteral("speechModelCard_recognizer")));
        QCOMPARE(ui->item(QStringLiteral("speechModelStatus_recognizer"))->property("text").toString(),
                 QStringLiteral("Missing"));
        QCOMPARE(ui->item(QStringLiteral("speechModelStatus_diarizer"))->property("text").toString(),
                 QStringLiteral("Missing"));
        // A missing recognizer is offered for download, a missing diarizer is offered to be
        // chosen, and the panel can show the models folder.
        QVERIFY(ui->item(QStringLiteral("speechModelDownload_recognizer")));
        QVERIFY(ui->item(QStringLiteral("speechModelChoose_diarizer")));
        QVERIFY(ui->item(QStringLiteral("speechModelsShowFolder")));

        // A download from the panel: the model is then in place and the button goes.
        engine.recognizer->failAt.clear();
        ui->click(QStringLiteral("speechModelDownload_recognizer"));
        // The status becomes the exact installed text once the model is in place.
        QTRY_COMPARE_WITH_TIMEOUT(ui->item(QStringLiteral("speechModelStatus_recognizer"))->property("text").toString(),
                                  QStringLiteral("Installed · 0.0 MB"), 10000);
        // An installed model has no download button left.
        QVERIFY(!ui->item(QStringLiteral("speechModelDownload_recognizer")));
        ui->click(QStringLiteral("speechModelsDoneButton"));
        QTRY_VERIFY(!ui->item(QStringLiteral("speechModelCard_recognizer")));

        // The sidebar entry opens the same panel.
        ui->click(QStringLiteral("speechModelsSidebarItem"));
        QTRY_VERIFY(ui->item(QStringLiteral("speechModelCard_diarizer")));
        ui->click(QStringLiteral("speechModelsDoneButton"));
        QTRY_VERIFY(!ui->item(QStringLiteral("speechModelCard_diarizer")));

        // So does the model button on the privacy dashboard.
        ui->click(QStringLiteral("privacySidebarItem"));
        QTRY_VERIFY(ui->item(QStringLiteral("privacySpeechModelsButton")));
        ui->click(QStringLiteral("privacySpeechModelsButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("speechModelCard_diarizer")));
        ui.reset();
        state.reset();
    }

    // The Speech Models panel reads the models folder each time it shows and after each run:
    // a model placed there by hand shows as installed at once, and so does one a run fetched
    // while the panel was open.
    void speechModelsPanelReadsTheFolderAgain()
    {
        // A scripted engine whose run can succeed, so the recognizer gets fetched during the
        // transcription below.
        ScriptedCoordinator engine;
        engine.diarizer->spans = {transcription::DiarizedSpan{"SPEAKER_00", 0.0f, 11.0f}};
        engine.recognizer->results = {transcription::RecognitionResult{
            {transcription::RecognizedSegment{0.3f, 3.9f, " And so, my fellow Americans,", std::nullopt}}, "en"}};
        QTemporaryDir dir;
        ui.reset();
        state = std::make_unique<AppState>(makeBundleOpener(engine.coordinator));
        state->setSpeechModels(engine.engine->models());
        ui = std::make_unique<QmlHarness>(state.get());
        QVERIFY(ui->load());
        state->createProject(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Study.qproj"))));
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
        // Reads a model's status label, returning an empty string while the panel is closed so the
        // polls below keep waiting.
        const auto status = [&](const QString& kind) {
            QQuickItem* label = ui->item(QStringLiteral("speechModelStatus_") + kind);
            return label ? label->property("text").toString() : QString();
        };
        // The folder each model is looked for in, taken from the state's speech models.
        const auto folderOf = [&](SpeechModelKind kind) { return state->speechModels()->status(kind).folder; };

        // Both models start missing.
        ui->click(QStringLiteral("speechModelsSidebarItem"));
        QTRY_COMPARE(status(QStringLiteral("recognizer")), QStringLiteral("Missing"));
        QCOMPARE(status(QStringLiteral("diarizer")), QStringLiteral("Missing"));
        // The panel is closed before the file is placed, so only a fresh read on reopening can
        // notice it.
        ui->click(QStringLiteral("speechModelsDoneButton"));
        QTRY_VERIFY(!ui->item(QStringLiteral("speechModelCard_recognizer")));

        // Placed by hand while the panel was closed.
        QVERIFY(QDir().mkpath(folderOf(SpeechModelKind::diarizer)));
        QFile model(QDir(folderOf(SpeechModelKind::diarizer)).filePath(QStringLiteral("final.raw")));
        QVERIFY(model.open(QIODevice::WriteOnly));
        // A 2048-byte file named final.raw in the diarizer's folder is enough for the panel to
        // show it installed.
        model.write(QByteArray(2048, 'x'));
        model.close();
        ui->click(QStringLiteral("speechModelsSidebarItem"));
        QTRY_VERIFY(status(QStringLiteral("diarizer")).startsWith(QStringLiteral("Installed")));
        // Only the diarizer changed; the recognizer is still missing.
        QCOMPARE(status(QStringLiteral("recognizer")), QStringLiteral("Missing"));

        // A run fetches the recognizer while the panel stays open.
        QMetaObject::invokeMethod(vm(), "importAndTranscribe",
                                  Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"))));
        QTRY_COMPARE_WITH_TIMEOUT(pillOf(QStringLiteral("jfk")), QStringLiteral("Transcribed"), 20000);
        // The recognizer fetched by the run shows as installed without reopening the panel.
        QTRY_VERIFY(status(QStringLiteral("recognizer")).startsWith(QStringLiteral("Installed")));
        ui.reset();
        state.reset();
    }

    // Names in a shared project are shown exactly as written: markup in them is text, and an
    // image it names on the web is never fetched (the loopback server stands for that host).
    void projectNamesAreShownAsWritten()
    {
        using kavrin::testing::LoopbackHttpServer;
        // Every image URL below points at this server, so any fetch would appear in its request
        // log.
        LoopbackHttpServer server;
        // Wraps a name in an image tag and bold markup; the image path names where the text was
        // used, to tell apart any request that gets through.
        const auto named = [&](const QString& what, const QString& rest) {
            return QStringLiteral("<img src=\"%1\"><b>%2</b>").arg(server.url(QLatin1Char('/') + what + ".png").toString(), rest);
        };
        const QString title = named(QStringLiteral("title"), QStringLiteral("Ward study"));
        // One recording in each of three statuses that show a processing pane rather than a
        // transcript.
        const QList<Recording> recordings{
            makeRecording(named(QStringLiteral("failed"), QStringLiteral("Night shift")), RecordingStatus::failed),
            makeRecording(named(QStringLiteral("cancelled"), QStringLiteral("Porter")), RecordingStatus::cancelled),
            makeRecording(named(QStringLiteral("imported"), QStringLiteral("Nurse 4")), RecordingStatus::imported),
        };
        const QString speaker = named(QStringLiteral("speaker"), QStringLiteral("Head nurse"));
        const QString code = named(QStringLiteral("code"), QStringLiteral("Workload"));

        // A real bundle on disk, as a colleague might share it.
        QTemporaryDir dir;
        // The bundle is built through the data layer, not the app, and inside a block so its
        // handle is gone before the app opens the same path.
        const QString path = dir.filePath(QStringLiteral("Shared.qproj"));
        {
            const QProjectBundle bundle = QProjectBundle::create(path, Project{title, {}, {}}, QStringLiteral("0.1.0"));
            for (const Recording& r : recordings)
                bundle.database().insertRecording(r);
            // The speaker is tied to the first recording.
            bundle.database().insertSpeaker(Speaker{QUuid::createUuid(), recordings.first().id, QStringLiteral("SPEAKER_00"),
                                                    speaker, QStringLiteral("#808080")});
            const QDateTime now = QDateTime::currentDateTimeUtc();
            // The code's name is also passed in the other text position, so both hold markup.
            bundle.database().insertCode(
                Code{QUuid::createUuid(), QUuid::createUuid(), code, QStringLiteral("#3F6B4F"), code, now, now});
        }
        // A real coordinator behind the bundle opener, so the project is read from disk.
        ScriptedCoordinator engine;
        ui.reset();
        state = std::make_unique<AppState>(makeBundleOpener(engine.coordinator));
        ui = std::make_unique<QmlHarness>(state.get());
        QVERIFY(ui->load());
        state->openProject(QUrl::fromLocalFile(path));
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
        // The window title is the raw text, markup included.
        QCOMPARE(ui->window()->title(), title);
        QVERIFY(visibleTexts(ui->item(QStringLiteral("projectView"))).contains(title));

        // Each recording's pane, and a confirmation naming it.
        for (const Recording& r : recordings) {
            QVERIFY2(row(r.displayName), qPrintable(r.displayName));
            ui->click(row(r.displayName));
            QTRY_COMPARE(vm()->detailPane(), ProjectViewModel::DetailPane::Processing);
            const QStringList shown = visibleTexts(ui->item(QStringLiteral("processingView")));
            QVERIFY2(std::any_of(shown.begin(), shown.end(), [&](const QString& t) { return t.startsWith(r.displayName); }),
                     qPrintable(shown.join(QLatin1Char('\n'))));
        }
        // The delete confirmation's message must include the raw name; the delete is then
        // cancelled.
        ui->click(row(recordings.first().displayName), Qt::RightButton);
        QTRY_VERIFY(ui->item(QStringLiteral("deleteMenuItem")));
        ui->click(QStringLiteral("deleteMenuItem"));
        QTRY_VERIFY(ui->item(QStringLiteral("confirmCancelButton")));
        QVERIFY(
            ui->item(QStringLiteral("dialogMessage"))->property("text").toString().contains(recordings.first().displayName));
        ui->click(QStringLiteral("confirmCancelButton"));
        // Cancelling clears the pending delete in the view model.
        QTRY_VERIFY(!vm()->hasPendingDelete());

        // The shared pieces later screens show speakers and codes with, and the messages of alerts.
        QQuickItem* pieces = ui->create(R"(
            import QtQuick
            import QtQuick.Controls
            import Kavrin
            Column {
                id: pieces
                property string name
                width: 600
                Component.onCompleted: menu.open()
                KavrinText { text: pieces.name }
                KavrinChip { text: pieces.name; removable: true }
                KavrinButton { text: pieces.name }
                KavrinEyebrow { text: pieces.name }
                SidebarItem { width: 300; text: pieces.name }
                RecordingStatusPill { label: pieces.name }
                NetworkEndpointRow { width: 600; endpoint: pieces.name; purpose: pieces.name; condition: pieces.name; description: pieces.name }
                VerificationMethodRow { width: 600; title: pieces.name; description: pieces.name }
                WorkflowStepView { title: pieces.name; description: pieces.name }
                KavrinEmptyState { width: 600; height: 240; title: pieces.name; message: pieces.name; actionTitle: pieces.name; hasActionHandler: true }
                KavrinToolTip { visible: true; text: pieces.name }
                Menu { id: menu; KavrinMenuItem { text: pieces.name } }
                ErrorAlert { title: pieces.name; message: pieces.name; present: true }
            })");
        QVERIFY(pieces);
        // Speaker and code markup together, set only after creation, so every binding updates with
        // the new name.
        pieces->setProperty("name", code + QLatin1Char(' ') + speaker);
        // Waits for the window to finish polishing, so every component has laid out and set its
        // text.
        QVERIFY(QQuickTest::qWaitForPolish(ui->window()));

        // An image the screens do ask for: once it has failed, anything asked for before it
        // has been dealt with too, so the server's log is complete.
        QQuickItem* canary = ui->create(QStringLiteral("import QtQuick\nImage { source: \"%1\" }")
                                            .arg(server.url(QStringLiteral("/canary.png")).toString())
                                            .toUtf8());
        QVERIFY(canary);
        QTRY_COMPARE(canary->property("status").toInt(), 3); // Image.Error
        QCOMPARE(server.requests(), QStringList());

        // Every text holding a name, shown or not, takes it as plain text.
        int holding = 0;
        QStringList rendered; // texts shown in a format that interprets markup
        for (QObject* text : ui->window()->findChildren<QObject*>()) {
            // Only Text items whose text still holds the markup count; the check is on "<img"
            // itself.
            if (!text->inherits("QQuickText") || !text->property("text").toString().contains(QStringLiteral("<img")))
                continue;
            ++holding;
            if (text->property("textFormat").toInt() != Qt::PlainText) {
                // Class names from the text up to the root, space-separated.
                QString chain;
                for (QObject* o = text; o; o = o->parent())
                    chain += QString::fromLatin1(o->metaObject()->className()) + QLatin1Char(' ');
                rendered.append(chain);
            }
        }
        QVERIFY2(rendered.isEmpty(), qPrintable(rendered.join(QLatin1Char('\n'))));
        // At least twenty holders shows the scan really reached the components above; a lower
        // count means texts were missed.
        QVERIFY2(holding >= 20, qPrintable(QString::number(holding)));
        // The canary's failed load prints a warning that is expected, so it is taken off before
        // cleanup() checks the list.
        QmlHarness::warnings().removeIf([](const QString& warning) { return warning.contains(QStringLiteral("canary.png")); });
        // Torn down here, before the server, the temporary folder and the engine go out of scope.
        ui.reset();
        state.reset();
    }

    void otherPanesLoad()
    {
        // A recording still marked transcribing when the project opens shows as interrupted.
        opener->next->rows = {makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribing)};
        createProject();
        QCOMPARE(pillOf(QStringLiteral("Alice")), QStringLiteral("Interrupted"));
        ui->click(QStringLiteral("privacySidebarItem"));
        QTRY_VERIFY(ui->item(QStringLiteral("privacyDashboard")));
        QVERIFY(ui->item(QStringLiteral("showInFileManagerButton")));
        // What the dashboard says holds here: a project is a folder beside the card that shows
        // it, and transcribing offline needs the models in place first.
        const QStringList texts = visibleTexts(ui->item(QStringLiteral("privacyDashboard")));
        const QString said = texts.join(QLatin1Char('\n'));
        // None of the wording from a single-file project may appear.
        QVERIFY2(!said.contains(QStringLiteral("single SQLite file")) && !said.contains(QStringLiteral("project file"))
                     && !said.contains(QStringLiteral("This file")),
                 qPrintable(said));
        QVERIFY(said.contains(QStringLiteral("Your entire project is a single folder")));
        QVERIFY(said.contains(QStringLiteral("Turn off your Wi-Fi. Once the speech models are in place")));
        // The model downloads name every domain they may reach (the hub serves files from hf.co).
        QVERIFY(texts.contains(QStringLiteral("huggingface.co, hf.co, kaldi-asr.org")));
        // The methodology report opens and closes through its own button.
        ui->click(QStringLiteral("methodologyReportButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("reportDoneButton")));
        ui->click(QStringLiteral("reportDoneButton"));
        QTRY_VERIFY(!vm()->isShowingMethodologyReport());
        // So does the project rename prompt, cancelled here.
        ui->click(QStringLiteral("renameProjectButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("promptCancelButton")));
        ui->click(QStringLiteral("promptCancelButton"));
        QTRY_VERIFY(!vm()->isRenamingProject());
    }

    // The welcome screen lists the recent projects, most recent first; a missing one is marked,
    // opens nothing and can be taken off the list; any other opens with a click.
    void recentProjectsOnTheWelcomeScreen()
    {
        // The recent-projects list lives in a settings file inside the temporary folder, so
        // nothing outside the test is read or written.
        QTemporaryDir dir;
        ScriptedCoordinator engine;
        ui.reset();
        state = std::make_unique<AppState>(makeBundleOpener(engine.coordinator),
                                           std::make_shared<RecentProjects>(dir.filePath(QStringLiteral("Kavrin.conf"))));
        ui = std::make_unique<QmlHarness>(state.get());
        QVERIFY(ui->load());
        // No list is shown while it is empty.
        QVERIFY(!ui->item(QStringLiteral("recentProjects")));
        const QString pilot = dir.filePath(QStringLiteral("Pilot Study.qproj"));
        const QString ward = dir.filePath(QStringLiteral("Ward Study.qproj"));
        // Creating and closing each project puts it on the list; Ward Study is created last.
        for (const QString& path : {pilot, ward}) {
            state->createProject(QUrl::fromLocalFile(path));
            QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
            ui->click(QStringLiteral("closeProjectButton"));
            QTRY_VERIFY(ui->item(QStringLiteral("welcomeView")));
        }
        const auto recent = [&](const QString& name) { return ui->item(QStringLiteral("recentProject_") + name); };
        QTRY_VERIFY(recent(QStringLiteral("Pilot Study")) && recent(QStringLiteral("Ward Study")));
        // The later one is laid out above the earlier one.
        QVERIFY(recent(QStringLiteral("Ward Study"))->y() < recent(QStringLiteral("Pilot Study"))->y());
        // The missing mark exists on every row and is hidden while the project is on disk.
        QVERIFY(
            !recent(QStringLiteral("Pilot Study"))->findChild<QQuickItem*>(QStringLiteral("recentProjectMissing"))->isVisible());

        // Deleting the bundle folder makes Pilot Study missing.
        QVERIFY(QDir(pilot).removeRecursively());
        // Opening and closing another project brings the welcome screen back, so the list is read
        // again.
        ui->click(recent(QStringLiteral("Ward Study")));
        QTRY_COMPARE(ui->window()->title(), QStringLiteral("Ward Study"));
        ui->click(QStringLiteral("closeProjectButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("welcomeView")));
        QQuickItem* gone = recent(QStringLiteral("Pilot Study"));
        QTRY_VERIFY(gone->findChild<QQuickItem*>(QStringLiteral("recentProjectMissing"))->isVisible());
        ui->click(gone); // handled as it is delivered: an opening would have happened by now
        // No project opened and no error was presented for the missing entry.
        QVERIFY(!state->hasProject());
        QVERIFY(!state->hasPresentedError());
        // The remove button takes the missing entry off, and the other stays.
        ui->click(gone->findChild<QQuickItem*>(QStringLiteral("removeRecentButton")));
        QTRY_VERIFY(!recent(QStringLiteral("Pilot Study")));
        QVERIFY(recent(QStringLiteral("Ward Study")));
        ui.reset();
        state.reset();
    }

    // Closing the window during a run asks first; "Keep Transcribing" (the default: Escape or
    // Return) leaves the run going, "Quit" (a click, or Tab to it and Return) stops it and
    // closes the window.
    void quittingDuringARunAsksFirst()
    {
        // Otherwise closing the last window at the end would quit the test application.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        createProject();
        // The fake session, whose single run's stop token shows whether quitting stopped it.
        FakeSession* session = opener->next.get();
        QMetaObject::invokeMethod(vm(), "importAndTranscribe",
                                  Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"))));
        QTRY_COMPARE(session->runs.size(), 1);
        // The confirmation's title, or an empty string while no confirmation shows.
        const auto title = [&] {
            QQuickItem* t = ui->item(QStringLiteral("dialogTitle"));
            return t ? t->property("text").toString() : QString();
        };
        // close() returns false because the window refuses to close during a run and asks instead.
        QVERIFY(!ui->window()->close());
        QTRY_COMPARE(title(), QStringLiteral("Quit and stop transcribing?"));
        QVERIFY(ui->window()->isVisible());
        QCOMPARE(ui->item(QStringLiteral("confirmCancelButton"))->property("text").toString(),
                 QStringLiteral("Keep Transcribing"));
        // Escape takes the default, keeping the run going and the dialog closed.
        QTest::keyClick(ui->window(), Qt::Key_Escape);
        QTRY_COMPARE(title(), QString());
        QVERIFY(!session->runs.first().stopToken.stop_requested());

        // Ctrl+Q asks the same question as closing the window.
        QTest::keyClick(ui->window(), Qt::Key_Q, Qt::ControlModifier);
        QTRY_COMPARE(title(), QStringLiteral("Quit and stop transcribing?"));
        // The default button has keyboard focus as the dialog opens, so Return presses it.
        QTRY_VERIFY(ui->item(QStringLiteral("confirmCancelButton"))->hasActiveFocus());
        QTest::keyClick(ui->window(), Qt::Key_Return);
        QTRY_COMPARE(title(), QString());
        QVERIFY(ui->window()->isVisible());
        QVERIFY(!session->runs.first().stopToken.stop_requested());

        QTest::keyClick(ui->window(), Qt::Key_Q, Qt::ControlModifier);
        QTRY_COMPARE(title(), QStringLiteral("Quit and stop transcribing?"));
        // One Tab moves the focus from the default to the Quit button.
        QTest::keyClick(ui->window(), Qt::Key_Tab);
        QTRY_VERIFY(ui->item(QStringLiteral("confirmDestructiveButton"))->hasActiveFocus());
        QTest::keyClick(ui->window(), Qt::Key_Return);
        // Quitting hides the window and requests a stop on the run.
        QTRY_VERIFY(!ui->window()->isVisible());
        QVERIFY(session->runs.first().stopToken.stop_requested());
        // Restores the default so later tests close as usual.
        QGuiApplication::setQuitOnLastWindowClosed(true);
    }

    // Every shortcut, where it applies.
    void shortcuts_data()
    {
        QTest::addColumn<QString>("where"); // "welcome", "project" or "selected"
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("shown");
        // The open and new shortcuts work on the welcome screen and in a project.
        QTest::newRow("Ctrl+O, welcome") << "welcome" << int(Qt::Key_O) << int(Qt::ControlModifier) << "openProjectPanel";
        QTest::newRow("Ctrl+N, welcome") << "welcome" << int(Qt::Key_N) << int(Qt::ControlModifier) << "newProjectPanel";
        QTest::newRow("Ctrl+O, project") << "project" << int(Qt::Key_O) << int(Qt::ControlModifier) << "openProjectPanel";
        QTest::newRow("Ctrl+N, project") << "project" << int(Qt::Key_N) << int(Qt::ControlModifier) << "newProjectPanel";
        QTest::newRow("Ctrl+I imports") << "project" << int(Qt::Key_I) << int(Qt::ControlModifier) << "importPanel";
        // F2 and Delete act on the selected recording, so those rows select one first.
        QTest::newRow("F2 renames") << "selected" << int(Qt::Key_F2) << int(Qt::NoModifier) << "renameRecordingPrompt";
        QTest::newRow("Delete asks") << "selected" << int(Qt::Key_Delete) << int(Qt::NoModifier) << "deleteConfirmation";
    }
    // Each row checks the target is hidden, presses its key, waits for the target to show, checks
    // the recording's name where it is shown, then closes the target again.
    void shortcuts()
    {
        QFETCH(QString, where);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, shown);
        const Recording alice = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        // The recording is set on the fake session before the project opens, so its row is there
        // from the start.
        opener->next->rows = {alice};
        if (where != QLatin1String("welcome"))
            createProject();
        if (where == QLatin1String("selected"))
            ui->click(row(QStringLiteral("Alice")));
        QObject* target = ui->object(shown);
        QVERIFY2(target, qPrintable(shown));
        QVERIFY(!target->property("visible").toBool());
        QTest::keyClick(ui->window(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(target->property("visible").toBool());
        // The rename prompt starts with the selected recording's name.
        if (shown == QLatin1String("renameRecordingPrompt"))
            QCOMPARE(ui->item(QStringLiteral("promptField"))->property("text").toString(), QStringLiteral("Alice"));
        if (shown == QLatin1String("deleteConfirmation"))
            QVERIFY(ui->item(QStringLiteral("dialogMessage"))->property("text").toString().contains(QStringLiteral("Alice")));
        // Dialogs are closed through "reject"; other targets are closed with Escape.
        if (target->inherits("QQuickAbstractDialog"))
            QVERIFY(QMetaObject::invokeMethod(target, "reject"));
        else
            QTest::keyClick(ui->window(), Qt::Key_Escape);
        QTRY_VERIFY(!target->property("visible").toBool());
    }

    // Up and down move the sidebar's selection through the recordings and on through the
    // project's other screens; clicking a row gives the keys back to the sidebar.
    void arrowKeysMoveThroughTheSidebar()
    {
        // Two recordings, one transcribed and one imported, so the panes differ as the selection
        // moves.
        const Recording alice = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        const Recording bob = makeRecording(QStringLiteral("Bob"), RecordingStatus::imported);
        opener->next->rows = {alice, bob};
        createProject();
        const auto press = [&](Qt::Key key) { QTest::keyClick(ui->window(), key); };
        // Down from no selection picks the first recording.
        press(Qt::Key_Down);
        QTRY_COMPARE(vm()->selectedRecordingId(), alice.id.toString(QUuid::WithoutBraces));
        press(Qt::Key_Down);
        QTRY_COMPARE(vm()->selectedRecordingId(), bob.id.toString(QUuid::WithoutBraces));
        // The imported recording shows the processing pane.
        QCOMPARE(vm()->detailPane(), ProjectViewModel::DetailPane::Processing);
        using Kind = ProjectViewModel::SelectionKind;
        // After the recordings the selection moves through the other screens; the last entry is
        // repeated because Down on the final screen keeps it selected.
        for (const Kind kind : {Kind::Codebook, Kind::BrowseByCode, Kind::PrivacyDashboard, Kind::PrivacyDashboard}) {
            press(Qt::Key_Down);
            QTRY_COMPARE(vm()->selectionKind(), kind);
        }
        // Up moves back one screen.
        press(Qt::Key_Up);
        QTRY_COMPARE(vm()->selectionKind(), ProjectViewModel::SelectionKind::BrowseByCode);

        // A dialog takes the keys while it shows; then a click on a row gives them back.
        ui->click(QStringLiteral("renameProjectButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("promptField")));
        QTest::keyClick(ui->window(), Qt::Key_Escape);
        QTRY_VERIFY(!ui->item(QStringLiteral("promptField")));
        // Clicking a row hands the keys back to the sidebar.
        ui->click(row(QStringLiteral("Bob")));
        press(Qt::Key_Up);
        QTRY_COMPARE(vm()->selectedRecordingId(), alice.id.toString(QUuid::WithoutBraces));
        // Checked without polling: the key has already been handled, and nothing above the first
        // row can be selected.
        press(Qt::Key_Up); // the first stays selected: keys are handled as they are delivered
        QCOMPARE(vm()->selectedRecordingId(), alice.id.toString(QUuid::WithoutBraces));
    }

    // Return and Enter take a dialog's default button, Escape its cancel button; with a
    // button focused, Return presses that one.
    void dialogKeys()
    {
        // Two transcribed recordings, so one can be deleted and one retranscribed.
        const Recording alice = makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribed);
        const Recording bob = makeRecording(QStringLiteral("Bob"), RecordingStatus::transcribed);
        opener->next->rows = {alice, bob};
        createProject();
        FakeSession* session = opener->next.get();
        const auto key = [&](Qt::Key k) { QTest::keyClick(ui->window(), k); };

        ui->click(row(QStringLiteral("Alice")));
        key(Qt::Key_F2);
        QTRY_VERIFY(ui->item(QStringLiteral("promptField")));
        // Escape cancels the rename without writing anything to the session.
        key(Qt::Key_Escape);
        QTRY_VERIFY(!vm()->isRenamingRecording());
        QCOMPARE(session->writes, 0);
        key(Qt::Key_F2);
        QTRY_VERIFY(ui->item(QStringLiteral("promptField")));
        // The typed lower-case "z" replaces the preselected name, and Return saves it.
        QTest::keyClick(ui->window(), Qt::Key_Z);
        key(Qt::Key_Return);
        QTRY_VERIFY(row(QStringLiteral("z")));

        // Delete asks for confirmation and Escape cancels it.
        key(Qt::Key_Delete);
        QTRY_VERIFY(vm()->hasPendingDelete());
        key(Qt::Key_Escape);
        QTRY_VERIFY(!vm()->hasPendingDelete());
        key(Qt::Key_Delete);
        QTRY_VERIFY(vm()->hasPendingDelete());
        // "Cancel", the default, has the focus; Tab goes to "Delete" and Shift+Tab back.
        QTRY_VERIFY(ui->item(QStringLiteral("confirmCancelButton"))->property("visualFocus").toBool());
        key(Qt::Key_Tab);
        QTRY_VERIFY(ui->item(QStringLiteral("confirmDestructiveButton"))->property("visualFocus").toBool());
        key(Qt::Key_Backtab);
        QTRY_VERIFY(ui->item(QStringLiteral("confirmCancelButton"))->property("visualFocus").toBool());
        // Return with Cancel focused cancels, so both recordings remain.
        key(Qt::Key_Return);
        QTRY_VERIFY(!vm()->hasPendingDelete());
        QCOMPARE(vm()->recordingCount(), 2);
        key(Qt::Key_Delete);
        QTRY_VERIFY(vm()->hasPendingDelete());
        // Enter behaves as Return and also takes the default.
        key(Qt::Key_Enter);
        QTRY_VERIFY(!vm()->hasPendingDelete());
        QCOMPARE(vm()->recordingCount(), 2);
        key(Qt::Key_Delete);
        QTRY_VERIFY(vm()->hasPendingDelete());
        // Tab to Delete then Enter deletes one recording.
        key(Qt::Key_Tab);
        key(Qt::Key_Enter);
        QTRY_COMPARE(vm()->recordingCount(), 1);

        ui->click(row(QStringLiteral("Bob")));
        // The request takes the id in its default braced form.
        vm()->requestRetranscribe(bob.id.toString());
        QTRY_VERIFY(vm()->hasPendingRetranscribe());
        // Tab to the confirming button and Return starts one run.
        key(Qt::Key_Tab);
        key(Qt::Key_Return);
        QTRY_COMPARE(session->runs.size(), 1);
        // Failing the run raises the load error, and Return dismisses its alert.
        session->fail(bob.id, QStringLiteral("The Whisper model could not be loaded."));
        QTRY_VERIFY(vm()->hasLoadError());
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        key(Qt::Key_Return);
        QTRY_VERIFY(!vm()->hasLoadError());
    }

    // Every button style shows a focus ring when it has keyboard focus: drawn outside the
    // button, so an accent fill (or none at all) can't hide it, in a colour that stands out
    // from the page in both appearances.
    // A chip's text reads on its capsule in both appearances, and follows a change of
    // appearance while it is shown: the purple that was 1.4:1 on the dark window, a yellow
    // that vanishes on the light one.
    void chipTextReadsInBothAppearances_data()
    {
        // Each row gives a chip colour in hex.
        QTest::addColumn<QString>("color");
        QTest::newRow("purple") << "#6A1B9A";
        QTest::newRow("yellow") << "#FFFF00";
    }
    // For light, dark and light again, the chip text must equal KavrinColor::chipText for its
    // colour and appearance, and reach at least 4.5:1 against the capsule painted over both page
    // colours.
    void chipTextReadsInBothAppearances()
    {
        QFETCH(QString, color);
        palette()->setForcedDark(false);
        // The chip is owned by a unique_ptr, so it is deleted when the test returns.
        std::unique_ptr<QQuickItem> chip(ui->create(
            QStringLiteral(
                "import QtQuick\nimport Kavrin\nKavrinChip { text: \"Family support\"; color: \"%1\"; removable: true }")
                .arg(color)
                .toUtf8()));
        QVERIFY(chip);
        QQuickItem* text = chip->findChild<QQuickItem*>(QStringLiteral("chipText"));
        QQuickItem* capsule = chip->findChild<QQuickItem*>(QStringLiteral("chipBackground"));
        QVERIFY(text && capsule);
        // Switching back to light afterwards shows the text follows each change while the chip is
        // shown, not only its first appearance.
        for (const bool dark : {false, true, false}) {
            palette()->setForcedDark(dark);
            const QColor ink = text->property("color").value<QColor>();
            const QColor fill = capsule->property("color").value<QColor>();
            QCOMPARE(ink, KavrinColor::chipText(kavrin::colorFromHex(color), dark));
            for (const QColor& under : {palette()->paper(), palette()->paperRaised()}) {
                // The translucent capsule is painted over the page colour first, and the ratio is
                // taken against that result.
                const double ratio = kavrin::contrastRatio(ink, kavrin::paintedOver(fill, under));
                QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 %2: %3").arg(ink.name()).arg(dark).arg(ratio)));
            }
        }
        // The desktop appearance is restored.
        palette()->setForcedDark(std::nullopt);
    }

    void focusRingOnEveryButtonStyle_data()
    {
        // Each row is a button's QML without its imports, one row per style.
        QTest::addColumn<QString>("qml");
        QTest::newRow("primary") << R"(KavrinButton { text: "Open"; kind: "primary" })";
        QTest::newRow("accent") << R"(KavrinButton { text: "Retry"; kind: "accent" })";
        QTest::newRow("ghost") << R"(KavrinButton { text: "Cancel"; kind: "ghost" })";
        QTest::newRow("inline") << R"(KavrinButton { text: "Remove"; kind: "inline" })";
        QTest::newRow("destructive") << R"(KavrinButton { text: "Delete"; kind: "destructive" })";
        QTest::newRow("toolbar icon") << R"(ToolbarButton { iconName: "pencil"; help: "Rename" })";
        QTest::newRow("recent project")
            << R"(RecentProjectRow { width: 300; modelData: ({ path: "/p/A.qproj", name: "A", folder: "/p", missing: false }) })";
    }
    void focusRingOnEveryButtonStyle()
    {
        QFETCH(QString, qml);
        // Each sRGB channel is linearised, the channels are weighted into a luminance, and the
        // ratio (lighter + 0.05) / (darker + 0.05) runs from 1 for equal colours to 21 for black
        // against white.
        const auto contrast = [](const QColor& a, const QColor& b) {
            const auto luminance = [](const QColor& c) {
                const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
                return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
            };
            const double la = luminance(a), lb = luminance(b);
            return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
        };
        for (const bool dark : {false, true}) {
            palette()->setForcedDark(dark);
            // A new button for each appearance, so it is built with that palette.
            QQuickItem* button = ui->create(QByteArrayLiteral("import QtQuick\nimport Kavrin\n") + qml.toUtf8());
            QVERIFY(button);
            // Moved off the corner, so a ring drawn outside the button still lies inside the
            // window.
            button->setPosition(QPointF(60, 60));
            QQuickItem* ring = button->findChild<QQuickItem*>(QStringLiteral("focusRing"));
            QVERIFY(ring);
            // The ring is hidden before focus arrives.
            QVERIFY(!ring->isVisible());
            // Tab as the focus reason, since the ring is for keyboard focus.
            button->forceActiveFocus(Qt::TabFocusReason);
            QTRY_VERIFY(ring->isVisible());
            // The ring's rectangle in the button's coordinates.
            const QRectF outline = ring->mapRectToItem(button, QRectF(0, 0, ring->width(), ring->height()));
            const double border = ring->property("border").value<QObject*>()->property("width").toDouble();
            // Even the inner edge of the ring's border, the outline moved in by its width, must
            // lie outside the button on all four sides.
            QVERIFY2(outline.left() + border < 0 && outline.top() + border < 0 && outline.right() - border > button->width()
                         && outline.bottom() - border > button->height(),
                     "the ring lies outside the button");
            const QColor colour = ring->property("border").value<QObject*>()->property("color").value<QColor>();
            // The ring is opaque, so the contrast below is measured on its own colour.
            QVERIFY(colour.alphaF() > 0.99);
            QVERIFY2(contrast(colour, palette()->paper()) >= 3.0, qPrintable(colour.name()));
            QVERIFY2(contrast(colour, palette()->paperRaised()) >= 3.0, qPrintable(colour.name()));
            // Without focus the ring hides again.
            button->setFocus(false);
            QTRY_VERIFY(!ring->isVisible());
            // Deleted here, so each appearance starts from a new button.
            delete button;
        }
        palette()->setForcedDark(std::nullopt);
    }

    // The sidebar is taken by a few points either side of its hairline and dragged wider,
    // without a maximum, or narrower down to its minimum.
    void sidebarResizes()
    {
        // The sidebar starts 250 wide; a drag from just right of its edge widens it past 520, and
        // one from just left of the new edge toward 100 stops at the 230 minimum.
        createProject();
        QQuickItem* sidebar = ui->item(QStringLiteral("sidebar"));
        QCOMPARE(sidebar->width(), 250.0);
        // Press, four evenly spaced moves, then release, all at one height, so the drag is
        // delivered in steps.
        const auto drag = [&](double from, double to) {
            const int y = 400;
            QTest::mousePress(ui->window(), Qt::LeftButton, Qt::NoModifier, QPoint(int(from), y));
            for (int step = 1; step <= 4; ++step)
                QTest::mouseMove(ui->window(), QPoint(int(from + (to - from) * step / 4), y));
            QTest::mouseRelease(ui->window(), Qt::LeftButton, Qt::NoModifier, QPoint(int(to), y));
        };
        // Four points right of the hairline is still inside the grab zone.
        drag(sidebar->width() + 4, 560);
        QTRY_VERIFY2(sidebar->width() > 520, qPrintable(QString::number(sidebar->width())));
        // Three points left of it is too.
        drag(sidebar->width() - 3, 100);
        QTRY_COMPARE(sidebar->width(), 230.0);
    }

    // A name too long for the sidebar, and a project title too long for the toolbar, show
    // whole in a tooltip; a name that fits has none.
    void elidedNamesShowWhole()
    {
        // The long name contains markup, so the tooltip is also checked for showing it as plain
        // text.
        const QString longName = QStringLiteral("Night-shift charge nurse on ward 7, second session <b>(follow-up)</b>");
        opener->next->rows = {makeRecording(longName, RecordingStatus::transcribed),
                              makeRecording(QStringLiteral("Bob"), RecordingStatus::transcribed)};
        // A title long enough to be elided in the toolbar.
        opener->next->project->title = QStringLiteral("Nursing handovers across three hospitals, 2024 to 2025");
        createProject();
        // Moves the mouse to the item's centre in scene coordinates, with no button pressed.
        const auto hover = [&](QQuickItem* item) {
            QTest::mouseMove(ui->window(), item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        QTRY_VERIFY(row(QStringLiteral("Bob")));
        QObject* shortTip = row(QStringLiteral("Bob"))->findChild<QObject*>(QStringLiteral("recordingNameToolTip"));
        hover(row(QStringLiteral("Bob")));
        // A name that fits is not truncated, and its tooltip stays hidden on hover.
        QVERIFY(
            !row(QStringLiteral("Bob"))->findChild<QQuickItem*>(QStringLiteral("recordingName"))->property("truncated").toBool());
        QVERIFY(!shortTip->property("visible").toBool());

        QQuickItem* longRow = row(longName);
        QVERIFY(longRow);
        QObject* tip = longRow->findChild<QObject*>(QStringLiteral("recordingNameToolTip"));
        hover(longRow);
        QTRY_VERIFY(tip->property("visible").toBool());
        // The tooltip holds the whole name, not the elided one.
        QCOMPARE(tip->property("text").toString(), longName);
        QTRY_VERIFY(ui->item(QStringLiteral("toolTipText")));
        // The tooltip's text item shows it as plain text.
        QCOMPARE(ui->item(QStringLiteral("toolTipText"))->property("textFormat").toInt(), int(Qt::PlainText));

        QQuickItem* title = ui->item(QStringLiteral("projectTitleText"));
        QObject* titleTip = title->findChild<QObject*>(QStringLiteral("projectTitleToolTip"));
        hover(title);
        QTRY_VERIFY(titleTip->property("visible").toBool());
        QCOMPARE(titleTip->property("text").toString(),
                 QStringLiteral("Nursing handovers across three hospitals, 2024 to 2025"));
    }

    // The export save routine through the real QML: a screen with an exporter and its
    // alert, the panel answered with the file the user would pick.
    void fileExportWritesTheChosenFile_data()
    {
        // Each row gives text or raw bytes, the proposed name and its extension, the name typed in
        // the panel, the file expected on disk, the content and whether an alert follows.
        QTest::addColumn<bool>("asText");
        QTest::addColumn<QString>("suggestedName");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("typedName");   // empty: the proposed name as it stands
        QTest::addColumn<QString>("writtenName"); // empty: nothing may be written
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("alert");

        // Accented and guillemet characters check that the text is written as UTF-8 bytes
        // unchanged.
        const QByteArray text = QStringLiteral("Speaker 1 — Grüße, «naïve» café\n").toUtf8();
        // Built with an explicit length so the leading NUL byte is kept; the five bytes match the
        // array exportBytes builds in the QML below.
        const QByteArray raw("\x00\x01PK\xff", 5);
        QTest::newRow("proposed name") << true << "Interview 1"
                                       << "txt"
                                       << ""
                                       << "Interview 1.txt" << text << false;
        // A name typed without an extension gets the row's extension added.
        QTest::newRow("typed without extension") << true << "Interview 1"
                                                 << "srt"
                                                 << "Ward round"
                                                 << "Ward round.srt" << text << false;
        // A different suffix is not taken for the extension, so ".md" is still added after ".v2".
        QTest::newRow("typed with another suffix") << true << "Notes"
                                                   << "md"
                                                   << "Notes.v2"
                                                   << "Notes.v2.md" << text << false;
        // An extension matching in another case is kept as typed, with nothing added.
        QTest::newRow("extension in another case") << false << "Transcript"
                                                   << "docx"
                                                   << "Transcript.DOCX"
                                                   << "Transcript.DOCX" << raw << false;
        QTest::newRow("bytes unchanged") << false << "Transcript"
                                         << "docx"
                                         << ""
                                         << "Transcript.docx" << raw << false;
        // A path through a folder that does not exist: nothing is written and an alert names the
        // file.
        QTest::newRow("unwritable folder") << true << "Report"
                                           << "md"
                                           << "missing/Report"
                                           << "" << text << true;
    }
    // Builds a screen whose export functions pass a callback that stores an error message; the
    // panel is answered through accept(), then the folder, the saved count and the alert are
    // checked.
    void fileExportWritesTheChosenFile()
    {
        QFETCH(bool, asText);
        QFETCH(QString, suggestedName);
        QFETCH(QString, extension);
        QFETCH(QString, typedName);
        QFETCH(QString, writtenName);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, alert);

        // The alert is present exactly while an error message is stored, and dismissing it clears
        // the message.
        QQuickItem* screen = ui->create(R"(
            import QtQuick
            import Kavrin
            Item {
                id: screen
                anchors.fill: parent
                property string exportError
                property string alertTitle
                property int savedCount: 0
                function exportText(text, name, ext) {
                    exporter.saveText(text, name, ext, (message) => screen.exportError = message)
                }
                function exportBytes(name, ext) {
                    exporter.saveData(new Uint8Array([0, 1, 80, 75, 255]).buffer, name, ext,
                                      (message) => screen.exportError = message)
                }
                FileExport { id: exporter; onSaved: screen.savedCount += 1 }
                ErrorAlert {
                    title: screen.alertTitle
                    message: screen.exportError
                    present: screen.exportError.length > 0
                    onDismissed: screen.exportError = ""
                }
            })");
        QVERIFY(screen);
        // Not in the QML text above: moc reads an apostrophe there as a character literal.
        screen->setProperty("alertTitle", QStringLiteral("Couldn't Export Transcript"));
        QTemporaryDir dir;
        // Arguments go in as QVariants, the type a QML function's untyped parameters take.
        if (asText)
            QVERIFY(QMetaObject::invokeMethod(screen, "exportText", Q_ARG(QVariant, QString::fromUtf8(bytes)),
                                              Q_ARG(QVariant, suggestedName), Q_ARG(QVariant, extension)));
        else
            QVERIFY(QMetaObject::invokeMethod(screen, "exportBytes", Q_ARG(QVariant, suggestedName),
                                              Q_ARG(QVariant, extension)));

        QObject* panel = screen->findChild<QObject*>(QStringLiteral("exportPanel"));
        QVERIFY(panel);
        QTRY_VERIFY(panel->property("visible").toBool());
        // The panel proposes the suggested name with the extension added.
        const QString proposed = suggestedName + QLatin1Char('.') + extension;
        QCOMPARE(panel->property("selectedFile").toUrl().fileName(), proposed);
        QTRY_VERIFY(ui->item(QStringLiteral("fileNameTextField")));
        QCOMPARE(ui->item(QStringLiteral("fileNameTextField"))->property("text").toString(), proposed);
        // A single filter, for this extension only.
        const QStringList filters = panel->property("nameFilters").toStringList();
        QCOMPARE(filters.size(), 1);
        QVERIFY2(filters.first().endsWith(QStringLiteral("(*.") + extension + QLatin1Char(')')), qPrintable(filters.first()));

        // An empty typed name means the user accepted the proposal as it stood.
        accept(QStringLiteral("exportPanel"), QUrl::fromLocalFile(dir.filePath(typedName.isEmpty() ? proposed : typedName)),
               "selectedFile");
        // accept() returns on its own failure without ending the test, so the test stops here
        // instead of checking a folder nothing was written to.
        if (QTest::currentTestFailed())
            return;
        QDir folder(dir.path());
        // Nothing may be written, and the saved signal must not fire.
        if (writtenName.isEmpty()) {
            QVERIFY(folder.entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
            QCOMPARE(screen->property("savedCount").toInt(), 0);
        } else {
            // Exactly one file, under the expected name, holding the bytes unchanged, with one
            // saved signal.
            QCOMPARE(folder.entryList(QDir::Files), QStringList{writtenName});
            QFile written(folder.filePath(writtenName));
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), bytes);
            QCOMPARE(screen->property("savedCount").toInt(), 1);
        }
        // The failing row's alert must name the file and carry the title set on the screen;
        // dismissing it clears the stored error.
        if (alert) {
            QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
            const QString message = ui->item(QStringLiteral("dialogMessage"))->property("text").toString();
            QVERIFY2(message.contains(QStringLiteral("Report.md")), qPrintable(message));
            QCOMPARE(ui->item(QStringLiteral("dialogTitle"))->property("text").toString(),
                     QStringLiteral("Couldn't Export Transcript"));
            ui->click(QStringLiteral("alertOkButton"));
            QTRY_COMPARE(screen->property("exportError").toString(), QString());
        } else {
            // The write has ended (saved, above) with no error for an alert to show.
            QCOMPARE(screen->property("exportError").toString(), QString());
            // Waits for layout, so an alert about to appear would exist before its absence is
            // checked.
            QVERIFY(QQuickTest::qWaitForPolish(ui->window()));
            QVERIFY(!ui->item(QStringLiteral("alertOkButton")));
        }
    }

    void fileExportCancelDoesNothing()
    {
        // A minimal screen: cancelling the panel must neither save nor report an error.
        QQuickItem* screen = ui->create(R"(
            import QtQuick
            import Kavrin
            Item {
                property string exportError
                property int savedCount: 0
                FileExport { id: exporter; onSaved: parent.savedCount += 1 }
                function exportText() {
                    exporter.saveText("text", "Quotes", "csv", (message) => exportError = message)
                }
            })");
        QVERIFY(screen);
        QVERIFY(QMetaObject::invokeMethod(screen, "exportText"));
        QObject* panel = screen->findChild<QObject*>(QStringLiteral("exportPanel"));
        QTRY_VERIFY(panel->property("visible").toBool());
        // "reject" stands for the panel's own Cancel.
        QVERIFY(QMetaObject::invokeMethod(panel, "reject"));
        QTRY_VERIFY(!panel->property("visible").toBool());
        QCOMPARE(screen->property("savedCount").toInt(), 0);
        QCOMPARE(screen->property("exportError").toString(), QString());
    }

    // The four button styles, each checked through a real press: opacity when disabled,
    // pressed and at rest (disabled wins over pressed), font, padding and colours (light).
    void buttonStyles_data()
    {
        // Each row gives a style's opacity while pressed, font size, padding and light colours; an
        // empty fill means the style paints none.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("pressedOpacity");
        QTest::addColumn<int>("fontSize");
        QTest::addColumn<int>("hPadding");
        QTest::addColumn<int>("vPadding");
        QTest::addColumn<QString>("foreground");
        QTest::addColumn<QString>("fill"); // empty: no fill
        QTest::addColumn<int>("outline");

        QTest::newRow("primary") << "primary" << 0.8 << 13 << 12 << 8 << "#f8f2e4"
                                 << "#1b2a41" << 0;
        QTest::newRow("accent") << "accent" << 0.8 << 13 << 12 << 8 << "#fff8ee"
                                << "#9c4221" << 0;
        QTest::newRow("ghost") << "ghost" << 0.6 << 13 << 12 << 8 << "#1b2a41"
                               << "" << 1;
        QTest::newRow("inline, inkSoft tint") << "inline" << 0.6 << 11 << 0 << 0 << "#4c5a72"
                                              << "" << 0;
    }
    // The button is built in the light appearance with a tint set; only the inline row expects
    // that tint as its text colour.
    void buttonStyles()
    {
        QFETCH(QString, kind);
        QFETCH(double, pressedOpacity);
        QFETCH(int, fontSize);
        QFETCH(int, hPadding);
        QFETCH(int, vPadding);
        QFETCH(QString, foreground);
        QFETCH(QString, fill);
        QFETCH(int, outline);

        palette()->setForcedDark(false);
        QQuickItem* button = ui->create(QStringLiteral(R"(
            import QtQuick
            import Kavrin
            KavrinButton { x: 40; y: 40; text: "Export…"; kind: "%1"; tint: KavrinColor.inkSoft })")
                                            .arg(kind)
                                            .toUtf8());
        QVERIFY(button);
        QCOMPARE(button->opacity(), 1.0);
        QQuickItem* label = button->findChild<QQuickItem*>(QStringLiteral("buttonLabel"));
        QVERIFY(label);
        const QFont font = label->property("font").value<QFont>();
        QCOMPARE(font.pixelSize(), fontSize);
        // Every style uses the same weight.
        QCOMPARE(font.weight(), QFont::DemiBold);
        QCOMPARE(label->property("color").value<QColor>(), QColor(foreground));
        QCOMPARE(button->property("leftPadding").toInt(), hPadding);
        QCOMPARE(button->property("rightPadding").toInt(), hPadding);
        QCOMPARE(button->property("topPadding").toInt(), vPadding);
        QCOMPARE(button->property("bottomPadding").toInt(), vPadding);
        auto* background = button->property("background").value<QQuickItem*>();
        QVERIFY(background);
        if (fill.isEmpty()) {
            // At most the faint hover tint of the ghost style.
            QVERIFY(!background->isVisible() || background->property("color").value<QColor>().alphaF() <= 0.05);
        } else {
            QCOMPARE(background->property("color").value<QColor>(), QColor(fill));
            QCOMPARE(background->property("radius").toDouble(), 6.0);
        }
        // The outline width is checked only where a background is drawn.
        if (background->isVisible())
            QCOMPARE(background->property("border").value<QObject*>()->property("width").toInt(), outline);

        const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        // A real press at the centre, not a property change, so the pressed state comes from
        // input.
        QTest::mousePress(ui->window(), Qt::LeftButton, Qt::NoModifier, centre);
        QTRY_COMPARE(button->opacity(), pressedOpacity);
        QTest::mouseRelease(ui->window(), Qt::LeftButton, Qt::NoModifier, centre);
        QTRY_COMPARE(button->opacity(), 1.0);

        // Disabled sets 0.4 at once, and neither forcing "down" nor a press changes it.
        button->setEnabled(false);
        QCOMPARE(button->opacity(), 0.4);
        button->setProperty("down", true);
        QCOMPARE(button->opacity(), 0.4);
        QTest::mousePress(ui->window(), Qt::LeftButton, Qt::NoModifier, centre);
        QCOMPARE(button->opacity(), 0.4);
        // The press is released so no grab is left on the window.
        QTest::mouseRelease(ui->window(), Qt::LeftButton, Qt::NoModifier, centre);
        palette()->setForcedDark(std::nullopt);
    }

    void chips_data()
    {
        // Each row gives a text, a colour as written, whether the chip is removable and the colour
        // it should resolve to.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("removable");
        QTest::addColumn<QColor>("expected");

        QTest::newRow("code colour, removable") << "Workload"
                                                << "#3F6B4F" << true << QColor(0x3f, 0x6b, 0x4f);
        QTest::newRow("lower-case colour, fixed") << "Isolation"
                                                  << "#9c4221" << false << QColor(0x9c, 0x42, 0x21);
        // A five-digit hex code resolves to mid grey.
        QTest::newRow("malformed colour is grey") << "Trust"
                                                  << "#12345" << false << QColor::fromRgbF(0.5, 0.5, 0.5);
    }
    void chips()
    {
        QFETCH(QString, text);
        QFETCH(QString, color);
        QFETCH(bool, removable);
        QFETCH(QColor, expected);

        // The chip counts removals and every tap, so a click on a fixed chip can be told to have
        // been handled without removing anything.
        QQuickItem* chip = ui->create(QStringLiteral(R"(
            import QtQuick
            import Kavrin
            KavrinChip {
                property int removals: 0
                property int taps: 0 // every tap on the chip, to see a click has been handled
                TapHandler { onTapped: parent.taps += 1 }
                x: 40; y: 40
                text: "%1"
                color: KavrinColor.fromHex("%2")
                removable: %3
                onRemove: removals += 1
            })")
                                          .arg(text, color, removable ? QStringLiteral("true") : QStringLiteral("false"))
                                          .toUtf8());
        QVERIFY(chip);
        auto* label = chip->findChild<QQuickItem*>(QStringLiteral("chipText"));
        auto* background = chip->findChild<QQuickItem*>(QStringLiteral("chipBackground"));
        auto* remove = chip->findChild<QQuickItem*>(QStringLiteral("chipRemoveButton"));
        QVERIFY(label && background && remove);
        QCOMPARE(label->property("text").toString(), text);
        // The text is the colour, moved toward the ink only as far as it needs to read.
        QCOMPARE(label->property("color").value<QColor>().rgb(), KavrinColor::chipText(expected, palette()->isDark()).rgb());
        const QFont font = label->property("font").value<QFont>();
        QCOMPARE(font.pixelSize(), 11);
        QCOMPARE(font.weight(), QFont::DemiBold);
        // The tint behind is the colour at 16 %, in a capsule.
        const QColor tint = background->property("color").value<QColor>();
        // The background keeps the code's own RGB and carries the 16 % in its alpha, within 0.01.
        QCOMPARE(tint.rgb(), expected.rgb());
        QVERIFY(qAbs(tint.alphaF() - 0.16) < 0.01);
        // A radius of half the height rounds the ends into a capsule.
        QCOMPARE(background->property("radius").toDouble(), chip->height() / 2);
        QCOMPARE(remove->isVisible(), removable);
        // Three points above and below the label.
        QCOMPARE(chip->height(), label->height() + 6);
        if (removable) {
            // The remove button sits four points after the label, and sixteen points of side
            // padding in total surround both.
            QCOMPARE(remove->x() - (label->x() + label->width()), 4.0);
            QCOMPARE(chip->width(), label->width() + 4 + remove->width() + 16);
            // Clicking the remove button fires one removal.
            ui->click(remove);
            QTRY_COMPARE(chip->property("removals").toInt(), 1);
        } else {
            QCOMPARE(chip->width(), label->width() + 16);
            // A tap on a fixed chip reaches it but never removes it.
            ui->click(chip);
            QTRY_COMPARE(chip->property("taps").toInt(), 1);
            QCOMPARE(chip->property("removals").toInt(), 0);
        }
    }

    // The action button shows only with both a title and a handler.
    void emptyStateAction_data()
    {
        // Each row gives the action's title, whether a handler is declared and whether the button
        // should show.
        QTest::addColumn<QString>("actionTitle");
        QTest::addColumn<bool>("hasHandler");
        QTest::addColumn<bool>("shown");

        QTest::newRow("title and handler") << "Retry Transcription" << true << true;
        QTest::newRow("title without handler") << "Retry Transcription" << false << false;
        QTest::newRow("handler without title") << "" << true << false;
    }
    void emptyStateAction()
    {
        QFETCH(QString, actionTitle);
        QFETCH(bool, hasHandler);
        QFETCH(bool, shown);

        QQuickItem* empty = ui->create(QStringLiteral(R"(
            import QtQuick
            import Kavrin
            KavrinEmptyState {
                property int actions: 0
                anchors.fill: parent
                icon: "hourglass"
                title: "Not Transcribed Yet"
                message: "Nurse interview 4 hasn’t been transcribed yet."
                actionTitle: "%1"
                hasActionHandler: %2
                onAction: actions += 1
            })")
                                           .arg(actionTitle, hasHandler ? QStringLiteral("true") : QStringLiteral("false"))
                                           .toUtf8());
        QVERIFY(empty);
        // Layout has to finish before the button's visibility is read.
        QVERIFY(QQuickTest::qWaitForPolish(ui->window()));
        QQuickItem* button = empty->findChild<QQuickItem*>(QStringLiteral("emptyStateAction"));
        QVERIFY(button);
        QCOMPARE(button->isVisible(), shown);
        if (shown) {
            // A shown action uses the accent style, and clicking it fires one action.
            QCOMPARE(button->property("kind").toString(), QStringLiteral("accent"));
            ui->click(button);
            QTRY_COMPARE(empty->property("actions").toInt(), 1);
        }
    }

    // A local palette object, not the window's singleton, follows desktop palette changes: a dark
    // window colour turns it dark and a light one back, with one change signal each.
    void appearanceFollowsTheDesktopLive()
    {
        KavrinColor palette;
        // Kept so the application palette can be put back at the end.
        const QPalette original = QGuiApplication::palette();
        QPalette dark = original;
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
        QSignalSpy changed(&palette, &KavrinColor::appearanceChanged);
        QGuiApplication::setPalette(dark);
        QTRY_VERIFY(palette.isDark());
        // The dark page colour is fixed, whatever window colour caused the switch.
        QCOMPARE(palette.paper(), QColor(0x14, 0x18, 0x1f));
        QPalette light = original;
        light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
        QGuiApplication::setPalette(light);
        QTRY_VERIFY(!palette.isDark());
        QCOMPARE(palette.paper(), QColor(0xf8, 0xf2, 0xe4));
        // Exactly two signals, one for each switch.
        QCOMPARE(changed.size(), 2);
        QGuiApplication::setPalette(original);
    }
};

QTEST_MAIN(TestQml)
#include "tst_qml.moc"
