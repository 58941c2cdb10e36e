// Renders every screen and state of the application shell to PNG files, headless, in the
// light or dark appearance: kavrin_screenshots <folder> light|dark

#include "CodingFixture.h"
#include "FakeSession.h"
#include "QmlHarness.h"

#include "OllamaTestServer.h"

#include <AppCommands.h>
#include <CodeBrowserViewModel.h>
#include <CodeFormViewModel.h>
#include <CodebookViewModel.h>
#include <KavrinColor.h>
#include <LocalModelProbe.h>
#include <LoopbackHttpServer.h>
#include <MethodologyReportViewModel.h>
#include <ProjectSearchViewModel.h>
#include <ProjectViewModel.h>
#include <RecentProjects.h>
#include <RefiQdaExportViewModel.h>
#include <SpeechModelsViewModel.h>
#include <ThemeDiscoveryViewModel.h>
#include <TranscriptEditorViewModel.h>

#include <kavrin/data/SampleProjectSeeder.h>
#include <kavrin/diarizer-provider/XvectorDiarizerProvider.h>
#include <kavrin/whisper-provider/WhisperRecognizerProvider.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kavrin;
using namespace kavrin::test;

namespace {

// Runs the event loop for the given time so that bindings, animations and queued replies can land
// before a grab.
void settle(int ms = 250) { QTest::qWait(ms); }

// The held session's recordings and project row in memory, its coding in a real bundle.
struct BundleBackedSession : FakeSession {
    // Copies the bundle's recordings and project row into the session's fields once, at
    // construction.
    explicit BundleBackedSession(QProjectBundle b) : bundle(std::move(b))
    {
        rows = bundle.database().fetchAllRecordings();
        project = bundle.database().fetchProject();
    }
    // Database access goes to the real bundle rather than to the session's own database.
    KavrinDatabase database() const override { return bundle.database(); }
    QProjectBundle bundle;
};

} // namespace

// Exits with 2 on bad usage and with 1 if the window cannot load. It also exits with 1 if any grab
// or snippet failed, or if any warning is still collected at the end; otherwise it exits with 0.
int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name is argument zero, so a folder and an appearance make three arguments.
    if (args.size() < 3) {
        fprintf(stderr, "usage: kavrin_screenshots <folder> light|dark\n");
        return 2;
    }
    const QString folder = args.at(1);
    // Any second argument other than exactly "dark" gives the light appearance.
    const bool dark = args.at(2) == QLatin1String("dark");
    QDir().mkpath(folder);
    // Counts grabs that could not be saved and a setup snippet that could not be created.
    int failures = 0;

    // The opener hands out sessions through next and fails opens while error is set. Both are
    // changed further down to steer what the window opens.
    auto opener = std::make_shared<FakeOpener>();
    // Recent projects in memory, never the user's settings.
    auto recent = std::make_shared<RecentProjects>();
    AppState state(opener, recent);
    // The Speech Models panel over a models folder of its own; the recognizer model comes from
    // a loopback server of ours, first refusing, then slowly serving a small reference model.
    QTemporaryDir modelsDir;
    // Serves the recognizer model to the Speech Models panel. Its responses are set per path
    // before each download.
    kavrin::testing::LoopbackHttpServer modelServer;
    kavrin::testing::HttpResponse refusal;
    refusal.status = 503;
    refusal.reason = "Service Unavailable";
    // The model path first answers 503, so the first download in the Speech Models shots is
    // refused. The same path gets the real file later.
    modelServer.setResponse(QStringLiteral("/ggml-large-v3-turbo-q5_0.bin"), refusal);
    // The recognizer downloads from the loopback server's URL, and both models are kept in a
    // models folder inside the temporary directory.
    state.setSpeechModels(std::make_shared<SpeechModels>(
        std::make_shared<transcription::WhisperRecognizerProvider>(
            DownloadSource(modelServer.url(QStringLiteral("/ggml-large-v3-turbo-q5_0.bin"))), "ggerganov/whisper.cpp", 1),
        std::make_shared<diarization::XvectorDiarizerProvider>(), modelsDir.filePath(QStringLiteral("models"))));
    // Update checks go to a stand-in for the maker's site.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    // The update-check server. Its version.json answer is set per shot near the end.
    kavrin::testing::LoopbackHttpServer site;
    // Update checks go to the site's root.
    AppCommands commands{UpdateChecker(site.url(QStringLiteral("/")))};
    // The opener reports success without opening anything, so no link leaves the run.
    commands.setUrlOpener([](const QUrl&) { return true; });
    QmlHarness ui(&state, &commands);
    // Without a loaded, exposed window there is nothing to grab.
    if (!ui.load())
        return 1;
    // Most shots are taken at 1180×760. The narrow and welcome shots resize the window, then size
    // it back.
    ui.window()->resize(1180, 760);
    // Force the appearance on this engine's palette singleton.
    QQmlEngine* engine = qmlEngine(ui.window());
    // The palette singleton is looked up in this window's engine by its registered module and type
    // name. Forcing it sets the appearance for every shot.
    auto* tokens = engine->singletonInstance<KavrinColor*>(qmlTypeId("Kavrin", 1, 0, "KavrinColor"));
    tokens->setForcedDark(dark);

    // For example, a shot named "01-welcome" in dark mode is saved as "01-welcome-dark.png".
    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    // Each shot settles for 250 ms and then saves into the folder. A failed save is reported and
    // counted, but the run goes on.
    auto shot = [&](const QString& name) {
        settle();
        if (!ui.grab(folder + QLatin1Char('/') + name + suffix)) {
            fprintf(stderr, "could not grab %s\n", qPrintable(name));
            ++failures;
        }
    };

    // Welcome screen and its alert.
    shot(QStringLiteral("01-welcome"));
    // With error set, the next open fails with this text, which the welcome screen shows as an
    // alert. The text is cleared after the shot so later opens succeed.
    opener->error = QStringLiteral("This project was created by a newer version of Kavrin (schema 2) than this build "
                                   "supports (schema 1). Update Kavrin to open it.");
    state.openProject(QUrl::fromLocalFile(QStringLiteral("/home/researcher/Ward Study.qproj")));
    shot(QStringLiteral("02-welcome-couldnt-open-project"));
    // The alert is dismissed before the project is created, so it does not sit over the next
    // shots.
    state.dismissError();
    opener->error.reset();

    // An empty project shows the guide.
    state.createProject(QUrl::fromLocalFile(QStringLiteral("/home/researcher/Field Interviews.qproj")));
    // Lets the project screen and its view models appear before they are looked up.
    settle();
    // Found by objectName once the project screen exists. It is looked up again after the later
    // openProject over the real bundle.
    auto* vm = ui.window()->findChild<ProjectViewModel*>(QStringLiteral("projectViewModel"));
    // The session the opener prepared for this project. The shots fill its rows, codes and
    // segments directly.
    FakeSession* session = opener->next.get();
    shot(QStringLiteral("03-project-empty-guide"));

    // Recordings in every pill state.
    auto add = [&](const QString& name, RecordingStatus status) {
        // Appends to the session's rows only. The view shows the new rows after the next
        // loadProject.
        Recording r = makeRecording(name, status);
        session->rows.append(r);
        return r;
    };
    const Recording imported = add(QStringLiteral("Nurse interview 4"), RecordingStatus::imported);
    const Recording transcribed = add(QStringLiteral("Focus group — night shift"), RecordingStatus::transcribed);
    const Recording failed = add(QStringLiteral("Ward manager, corridor"), RecordingStatus::failed);
    const Recording cancelled = add(QStringLiteral("Pilot interview"), RecordingStatus::cancelled);
    const Recording orphan = add(QStringLiteral("Porter, break room"), RecordingStatus::transcribing);
    const Recording downloading = add(QStringLiteral("Nurse interview 5"), RecordingStatus::imported);
    // Built by hand instead of with add so that a duration of 11 minutes (660 s) is set before it
    // joins the rows.
    Recording recognizing = makeRecording(QStringLiteral("Nurse interview 6"), RecordingStatus::imported);
    recognizing.durationSeconds = 11 * 60;
    session->rows.append(recognizing);
    const Recording starting = add(QStringLiteral("Nurse interview 7"), RecordingStatus::imported);
    // Loads all the rows added above at once.
    vm->loadProject();
    // The view model reads the time through this lambda, so assigning to now moves its clock.
    double now = 0;
    vm->setClock([&now] { return now; });
    // Three runs are started: downloading and recognizing get progress reports, and starting gets
    // none.
    vm->runTranscription(downloading, false);
    vm->runTranscription(recognizing, false);
    vm->runTranscription(starting, false);
    // downloading shows the model download at 42%, and recognizing starts transcribing at time 0.
    session->run(downloading.id)->onProgress({TranscriptionPhase::Kind::downloadingWhisperModel, 0.42});
    session->run(recognizing.id)->onProgress({TranscriptionPhase::Kind::transcribing, 0.0});
    settle();
    // Moving the clock to 522 s between reports at 0.0 and 0.42 gives the view two timed points
    // for recognizing's progress.
    now = 522;
    session->run(recognizing.id)->onProgress({TranscriptionPhase::Kind::transcribing, 0.42});
    settle();
    shot(QStringLiteral("04-project-recordings-select-a-recording"));

    // Each pane selects one recording and grabs its detail view. orphan is stored as transcribing
    // but has no run, which is the interrupted case.
    const QList<std::pair<QString, Recording>> panes = {
        {QStringLiteral("05-processing-progress-bar"), downloading},
        {QStringLiteral("06-processing-spinner-time-left"), recognizing},
        {QStringLiteral("07-processing-interrupted"), orphan},
        {QStringLiteral("08-processing-failed"), failed},
        {QStringLiteral("09-processing-cancelled"), cancelled},
        {QStringLiteral("10-processing-not-transcribed"), imported},
        {QStringLiteral("11-transcript-editor-no-transcript"), transcribed},
    };
    for (const auto& [name, recording] : panes) {
        vm->selectRecording(recording.id.toString());
        shot(name);
    }
    // A freshly made id matches no recording, which gives the not-found pane.
    vm->selectRecording(QUuid::createUuid().toString());
    shot(QStringLiteral("12-recording-not-found"));
    // The codebook: empty, with codes, its form, its confirmation, and theme discovery
    // against a loopback stand-in for the local model server.
    kavrin::testing::OllamaTestServer ollama;
    // The local model server lists one installed model, so theme discovery can proceed.
    ollama.setInstalledModels({"qwen2.5:1.5b"});
    auto* codebook = ui.window()->findChild<CodebookViewModel*>(QStringLiteral("codebookViewModel"));
    // Points the codebook's model requests at the loopback server.
    codebook->setOllamaBaseUrl(ollama.baseUrl());
    vm->selectItem(ProjectViewModel::SelectionKind::Codebook);
    // The longer wait lets the codebook finish its first read before the empty shot.
    settle(600);
    shot(QStringLiteral("13-codebook-empty"));
    // One timestamp serves as both time fields of every code and segment made below.
    const QDateTime stamp = QDateTime::currentDateTimeUtc();
    // Codes are appended straight to the session, with fresh ids for each id field.
    const auto code = [&](const QString& name, const QString& color, const QString& definition) {
        session->codes.append(Code{QUuid::createUuid(), QUuid::createUuid(), name, color, definition, stamp, stamp});
    };
    code(QStringLiteral("Workaround"), QStringLiteral("#3FA46A"),
         QStringLiteral("Staff describe an unofficial way around a rule, a tool or a shortage."));
    code(QStringLiteral("Pain point"), QStringLiteral("#E0684B"),
         QStringLiteral("A moment the speaker names as frustrating, slow or unsafe. Use for the experience, not for "
                        "proposed fixes."));
    // A lowercase name and an empty definition cover a code without a definition.
    code(QStringLiteral("handover"), QStringLiteral("#4C7CF0"), QString());
    code(QStringLiteral("Trust in colleagues"), QStringLiteral("#B05CC6"), QStringLiteral("Relying on a named person."));
    // The codes bypass the codebook, so it must reload to show them.
    codebook->reload();
    shot(QStringLiteral("13-codebook-codes"));
    auto* form = ui.window()->findChild<CodeFormViewModel*>(QStringLiteral("codeFormViewModel"));
    // The form edits the second code, "Pain point".
    form->openExisting(session->codes.at(1).id.toString());
    shot(QStringLiteral("13-code-form-edit"));
    // The form is cancelled between shots so each one opens from a closed state.
    form->cancel();
    form->openNew();
    shot(QStringLiteral("13-code-form-new"));
    form->cancel();
    // Deletion is only requested. dismissDelete then leaves all four codes in place.
    codebook->requestDelete(session->codes.at(0).id.toString());
    shot(QStringLiteral("13-codebook-delete-confirmation"));
    codebook->dismissDelete();

    // Twelve segments with the same sentence, starting every 5 s and each 4 s long; segment 3, for
    // example, runs from 15 s to 19 s.
    for (int i = 0; i < 12; ++i)
        session->segments.append(Segment{QUuid::createUuid(),
                                         QUuid::createUuid(),
                                         std::nullopt,
                                         i * 5.0,
                                         i * 5.0 + 4,
                                         QStringLiteral("We wait for the night pharmacist again, so we borrow from the "
                                                        "other ward."),
                                         i,
                                         {},
                                         false,
                                         stamp,
                                         stamp});
    // The server stays silent, so discovery is still waiting when the running state is grabbed.
    ollama.misbehave(kavrin::testing::OllamaTestServer::Misbehaviour::silent);
    codebook->setShowingThemeDiscovery(true);
    shot(QStringLiteral("13-themes-running"));
    // The sheet is hidden between runs, so each showing starts a new request.
    codebook->setShowingThemeDiscovery(false);
    settle();
    // A 500 with an error body is the failure shown in the failed shot.
    ollama.misbehave(kavrin::testing::OllamaTestServer::Misbehaviour::status, 500,
                     R"x({"error":"model requires more system memory (5.6 GiB) than is available (3.1 GiB)"})x");
    codebook->setShowingThemeDiscovery(true);
    // 800 ms gives the failing reply time to arrive and be shown.
    settle(800);
    shot(QStringLiteral("13-themes-failed"));
    codebook->setShowingThemeDiscovery(false);
    settle();
    ollama.misbehave(kavrin::testing::OllamaTestServer::Misbehaviour::none);
    // Three themes, the third without a quote.
    ollama.setModelAnswer(QStringLiteral(
        R"({"themes": [{"name": "Borrowing between wards", "definition": "Staff take supplies or people from another ward to cover a gap.", "quote": "we borrow from the other ward"},
                       {"name": "Waiting on pharmacy", "definition": "Care is delayed until the pharmacist is available.", "quote": "We wait for the night pharmacist again"},
                       {"name": "Night shift isolation", "definition": "Feeling alone with decisions during the night."}]})"));
    codebook->setShowingThemeDiscovery(true);
    settle(800);
    auto* themes = ui.window()->findChild<ThemeDiscoveryViewModel*>(QStringLiteral("themeDiscoveryViewModel"));
    // Only when all three candidates arrived, the first is accepted and the third discarded. The
    // second is left undecided, so the shot holds one of each.
    if (themes && themes->candidateCount() == 3) {
        themes->accept(themes->candidateList().at(0).id.toString());
        themes->discard(themes->candidateList().at(2).id.toString());
    }
    shot(QStringLiteral("13-themes-candidates"));
    codebook->setShowingThemeDiscovery(false);
    settle();

    // The local-AI setup sheet in its three states.
    QQuickItem* setup = ui.create(QByteArrayLiteral(R"(
        import QtQuick
        import Kavrin
        Item {
            anchors.fill: parent
            property bool hasEnvironment: false
            property string preferredModel: ""
            OllamaSetupSheet {
                present: true
                hasEnvironment: parent.hasEnvironment
                preferredModel: parent.preferredModel
            }
        })"));
    // create returns null on QML errors. That counts as one failure, and the three setup shots are
    // skipped.
    if (setup) {
        shot(QStringLiteral("13-setup-no-server"));
        // The wrapper's properties feed the sheet through bindings, so each setProperty moves the
        // sheet to its next state.
        setup->setProperty("hasEnvironment", true);
        shot(QStringLiteral("13-setup-no-model"));
        setup->setProperty("preferredModel", QStringLiteral("qwen2.5:1.5b"));
        shot(QStringLiteral("13-setup-ready"));
        // The snippet is deleted so it no longer covers the window in later shots.
        delete setup;
    } else {
        ++failures;
    }
    // The privacy dashboard and the code browser are shot while the project has no coded segments.
    vm->selectItem(ProjectViewModel::SelectionKind::PrivacyDashboard);
    shot(QStringLiteral("14-privacy-dashboard"));
    vm->selectItem(ProjectViewModel::SelectionKind::BrowseByCode);
    shot(QStringLiteral("14b-browser-no-codes"));

    // Alerts and confirmations.
    vm->selectRecording(transcribed.id.toString());
    // The import sheet after the file panel: how many people speak, detected by default, then
    // "2" typed.
    if (QObject* sheet = ui.object(QStringLiteral("importSheet"))) {
        // Setting the file and then present opens the sheet as if a file had just been chosen.
        sheet->setProperty("file", QUrl::fromLocalFile(QStringLiteral("/home/me/Interview with Ana.m4a")));
        sheet->setProperty("present", true);
        shot(QStringLiteral("15a-import-speaker-count"));
        // The key goes to the window and reaches whichever item has focus in the sheet.
        QTest::keyClick(ui.window(), Qt::Key_2);
        shot(QStringLiteral("15a-import-speaker-count-two"));
        // Clicking the combo opens its list of choices, and Escape closes it again.
        if (QQuickItem* combo = ui.item(QStringLiteral("speakerCountCombo"))) {
            ui.click(combo);
            shot(QStringLiteral("15a-import-speaker-count-choices"));
            QTest::keyClick(ui.window(), Qt::Key_Escape);
        }
        // The sheet is closed so it does not cover the confirmations that follow.
        sheet->setProperty("present", false);
        settle();
    }
    // Confirming starts a run for transcribed, so the cancel that follows has a run to ask about.
    // keepGoing answers that question without cancelling.
    vm->requestRetranscribe(transcribed.id.toString());
    shot(QStringLiteral("15-confirm-retranscribe"));
    vm->confirmRetranscribe();
    settle();
    vm->cancel(transcribed.id.toString());
    shot(QStringLiteral("16-confirm-cancel-retranscription"));
    vm->keepGoing();
    // Each dialog is opened, grabbed, and dismissed before the next one.
    vm->requestRename(imported.id.toString());
    shot(QStringLiteral("17-rename-recording"));
    vm->cancelRecordingRename();
    vm->requestDelete(imported.id.toString());
    shot(QStringLiteral("18-confirm-delete"));
    vm->dismissDelete();
    vm->beginProjectRename();
    shot(QStringLiteral("19-rename-project"));
    vm->cancelProjectRename();
    // Failing recognizing's run with this message yields the alert in shot 20. dismissLoadError
    // clears it afterwards.
    session->fail(
        recognizing.id,
        QStringLiteral("The speech recognizer isn't part of this build of Kavrin yet, so recordings can't be transcribed."));
    // Lets the failure reach the view model before the recording is selected.
    settle();
    vm->selectRecording(recognizing.id.toString());
    shot(QStringLiteral("20-couldnt-read-project"));
    // The alert is dismissed before the focus-ring shots, so it does not cover them.
    vm->dismissLoadError();

    // The focus ring of the accent and toolbar buttons, the sidebar widened with the whole
    // name of a long recording in its tooltip.
    vm->selectRecording(failed.id.toString());
    settle();
    // The retry action is present on the failed pane. Focusing it with a tab reason is what lets
    // the focus ring be drawn.
    if (QQuickItem* retry = ui.item(QStringLiteral("emptyStateAction")))
        retry->forceActiveFocus(Qt::TabFocusReason);
    shot(QStringLiteral("22-focus-ring-accent-button"));
    // The import button is focused the same way for the toolbar shot.
    ui.item(QStringLiteral("importButton"))->forceActiveFocus(Qt::TabFocusReason);
    shot(QStringLiteral("23-focus-ring-toolbar-button"));
    // A long-named row is added, and loadProject shows it in the sidebar.
    const Recording longName = add(QStringLiteral("Night-shift charge nurse on ward 7, second session (follow-up)"),
                                   RecordingStatus::transcribed);
    vm->loadProject();
    settle();
    QQuickItem* sidebar = ui.item(QStringLiteral("sidebar"));
    // The drag starts 3 px past the sidebar's width, on its edge, and ends 80 px further right.
    // For a 240 px sidebar, the press is at x=243 and the release at x=323.
    const int handleX = int(sidebar->width()) + 3;
    // The press, two moves and release at y=500 make the handle see a drag rather than a click.
    QTest::mousePress(ui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(handleX, 500));
    QTest::mouseMove(ui.window(), QPoint(handleX + 40, 500));
    QTest::mouseMove(ui.window(), QPoint(handleX + 80, 500));
    QTest::mouseRelease(ui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(handleX + 80, 500));
    // Rows are named "recordingRow_" plus the display name. Resting the pointer on a row's centre
    // for 900 ms brings up its tooltip.
    if (QQuickItem* row = ui.item(QStringLiteral("recordingRow_") + longName.displayName))
        QTest::mouseMove(ui.window(), row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
    settle(900);
    shot(QStringLiteral("24-sidebar-widened-long-name-tooltip"));
    // Moving the pointer away clears the tooltip before the next shots.
    QTest::mouseMove(ui.window(), QPoint(900, 700));

    // Closing the window while recordings transcribe asks first.
    ui.window()->close();
    // Runs are still under way, so closing asks for confirmation. Escape dismisses that question.
    shot(QStringLiteral("25-quit-confirmation"));
    QTest::keyClick(ui.window(), Qt::Key_Escape);

    // A run that failed because the recognizer model could not be downloaded: the alert, then
    // the failed pane that keeps the reason and offers the Speech Models panel.
    const QString modelFailure = QStringLiteral(
        "Kavrin couldn't download the speech recognition model (Whisper). This computer couldn't connect to "
        "huggingface.co. Connect to the internet and retry, or get the model file on another computer and add it in "
        "Speech Models.");
    // starting gets a new run, which fails with a no-connection SpeechModelError carrying the full
    // message and a shorter reason.
    vm->runTranscription(starting, false);
    session->failWith(starting.id, std::make_exception_ptr(SpeechModelError(
                                       SpeechModelKind::recognizer, SpeechModelError::Reason::noConnection, modelFailure,
                                       QStringLiteral("This computer couldn't connect to huggingface.co."), {})));
    settle();
    // Selecting the recording after the failure has arrived shows the alert over its pane.
    vm->selectRecording(starting.id.toString());
    shot(QStringLiteral("31-alert-couldnt-download-speech-model"));
    // With the alert dismissed, the failed pane keeps the reason and offers the Speech Models
    // panel.
    vm->dismissLoadError();
    shot(QStringLiteral("32-processing-failed-missing-model"));

    // The Speech Models panel: both missing after a refused download, a download under way,
    // then the recognizer in place.
    ui.click(QStringLiteral("emptyStateSecondaryAction"));
    // Looked up after the panel opens, since it is found by objectName under the window.
    auto* models = ui.window()->findChild<SpeechModelsViewModel*>(QStringLiteral("speechModelsViewModel"));
    // Waits up to 30 s for the recognizer transfer to end. The result is ignored, so a timeout
    // still gives a shot.
    const auto waitForTransfer = [&] {
        return QTest::qWaitFor([&] { return !models->isBusy(SpeechModelKind::recognizer); }, 30000);
    };
    // This first download meets the 503 set at the start.
    models->download(QStringLiteral("recognizer"));
    (void)waitForTransfer();
    settle();
    shot(QStringLiteral("33-speech-models-download-refused"));
    // Once the refusal is dismissed, the panel shows both models missing.
    models->dismissError();
    shot(QStringLiteral("34-speech-models-missing"));
    kavrin::testing::HttpResponse model;
    {
        // If the fixture file cannot be opened, the body stays empty.
        QFile file(QStringLiteral(KAVRIN_FIXTURES_DIR "/whisper-ref/models/A.bin"));
        if (file.open(QIODevice::ReadOnly))
            model.body = file.readAll();
    }
    // The body is sent in 1 MiB chunks, one every 250 ms, so the transfer lasts long enough to be
    // caught halfway.
    model.chunkSize = 1 << 20;
    model.chunkDelayMs = 250;
    // Replaces the refusal with the real file on the same path.
    modelServer.setResponse(QStringLiteral("/ggml-large-v3-turbo-q5_0.bin"), model);
    models->download(QStringLiteral("recognizer"));
    (void)QTest::qWaitFor(
        [&] {
            // Stops once the first card's fraction passes 0.4, or once the transfer is over, for
            // example when the whole file fits in one chunk.
            const QAbstractItemModel* cards = models->models();
            return cards->data(cards->index(0, 0), SpeechModelListModel::FractionRole).toDouble() > 0.4
                   || !models->isBusy(SpeechModelKind::recognizer);
        },
        30000);
    shot(QStringLiteral("35-speech-models-downloading"));
    (void)waitForTransfer();
    shot(QStringLiteral("36-speech-models-recognizer-installed"));
    // Closes the panel before the editor shots.
    ui.click(QStringLiteral("speechModelsDoneButton"));

    // The transcript editor over the sample project, seeded into the session's real database.
    {
        // Seeds the sample project into the session's real database, separate from its rows.
        SampleProjectSeeder().seed(session->db);
        // Media is played only from inside the bundle's media folder, where an import puts it;
        // the Follow Playback shot places a recording there.
        Recording sample = session->db.fetchAllRecordings().first();
        // The relative path has the form "media/<id without braces>/original.wav", inside the
        // bundle's media folder.
        sample.originalRelpath = QStringLiteral("media/%1/original.wav").arg(sample.id.toString(QUuid::WithoutBraces));
        session->db.updateRecording(sample);
        // The view lists recordings from rows, so the sample is added there too before
        // loadProject.
        session->rows.append(sample);
        vm->loadProject();
        auto editor = [&] {
            return ui.window()->findChild<TranscriptEditorViewModel*>(QStringLiteral("transcriptEditorViewModel"));
        };
        vm->selectRecording(sample.id.toString());
        settle();
        // The editor is read off the user-interface thread, so the wait below lets its segments be
        // filled before they are used.
        TranscriptEditorViewModel* ed = editor();
        (void)QTest::qWaitFor([ed] { return !ed->isLoading(); }, 10'000);
        // The id of the segment at a given row of the editor. Rows 0 to 4 must exist for the calls
        // below.
        const auto id = [&](int row) { return ed->segments().at(row).id; };
        // Both calls target the row-1 segment, which is then selected, so the shot shows it coded
        // and selected.
        ed->assignCodeAt(0, id(1).toString());
        ed->assignCodeAt(2, id(1).toString());
        ed->setSelectedSegmentId(id(1));
        vm->setPendingScrollSegmentId(id(4)); // flashed
        shot(QStringLiteral("40-editor-rows-selected-flashed"));
        // The rename popover opens for the first row and is cancelled after its shot.
        ed->beginRename(id(0));
        shot(QStringLiteral("41-editor-rename-popover"));
        ed->cancelRename();
        // Who spoke: the row's menu with "Change Speaker" open, a new speaker's name, and the
        // merge confirmation.
        {
            // Breadth-first search from the content item for a visible menu item with exactly that
            // text.
            const auto menuItem = [&](const QString& text) -> QQuickItem* {
                QList<QQuickItem*> todo{ui.window()->contentItem()};
                while (!todo.isEmpty()) {
                    QQuickItem* item = todo.takeFirst();
                    if (item->isVisible() && item->inherits("QQuickMenuItem") && item->property("text").toString() == text)
                        return item;
                    todo.append(item->childItems());
                }
                return nullptr;
            };
            if (QQuickItem* row = ui.item(QStringLiteral("segmentRow_1"))) {
                // A right click on the row opens its context menu.
                ui.click(row, Qt::RightButton);
                settle();
                // If the entry exists, clicking it opens the speaker choices for the shot.
                if (QQuickItem* change = menuItem(QStringLiteral("Change Speaker")))
                    ui.click(change);
                shot(QStringLiteral("41a-editor-change-speaker-menu"));
                // Two presses of Escape close the speaker choices and then the row's menu.
                QTest::keyClick(ui.window(), Qt::Key_Escape);
                QTest::keyClick(ui.window(), Qt::Key_Escape);
                settle();
            }
            // A non-visual object, reached through findChild. Its QML functions are called by name
            // through invokeMethod.
            QObject* speakers = ui.object(QStringLiteral("speakerAttribution"));
            if (speakers) {
                QMetaObject::invokeMethod(speakers, "beginNewSpeaker", Q_ARG(QString, id(1).toString()));
                shot(QStringLiteral("41b-editor-new-speaker"));
                QMetaObject::invokeMethod(speakers, "cancelNewSpeaker");
                // The optional speaker id is dereferenced, so rows 0 and 1 must both have a
                // speaker.
                const auto speakerOf = [&](int row) { return ed->segments().at(row).speakerId->toString(); };
                QMetaObject::invokeMethod(speakers, "requestMerge", Q_ARG(QString, speakerOf(1)),
                                          Q_ARG(QString, speakerOf(0)));
                shot(QStringLiteral("41c-editor-merge-speakers-confirmation"));
                QMetaObject::invokeMethod(speakers, "dismissMerge");
                settle();
            }
        }
        // Text editing opens on row 2 and is cancelled after its shot.
        ed->beginEdit(id(2));
        shot(QStringLiteral("42-editor-edit-text"));
        ed->cancelEdit();
        // The split sheet opens for row 1. When the word named splitWord_5 is present, a click on
        // it marks it in the shot.
        ed->beginSplit(id(1));
        settle();
        if (QQuickItem* word = ui.item(QStringLiteral("splitWord_5")))
            ui.click(word);
        shot(QStringLiteral("43-editor-split-sheet"));
        ed->cancelSplit();
        // The sample's media is not in the bundle yet, so playback fails and the alert is shown.
        ed->playback()->playFrom(id(0).toString());
        shot(QStringLiteral("44-editor-alert-couldnt-play"));
        ed->playback()->dismissPlaybackError();
        // This merge of rows 0 and 3 ends in the structural edit alert that is grabbed and then
        // dismissed.
        ed->performMerge(id(0), id(3));
        shot(QStringLiteral("45-editor-alert-structure"));
        ed->dismissStructuralEditError();
        // The export error is set directly to show its alert.
        ed->exporter()->setExportError(
            QStringLiteral("You don't have permission to save the file “Interview.docx” in the folder “Exports”."));
        shot(QStringLiteral("46-editor-alert-export"));
        ed->exporter()->dismissExportError();
        // Listening with Follow Playback on: a fixture recording stands in for the sample's
        // audio, and the row under the playhead is marked.
        {
            // The path where playback looks for the sample's media in the bundle.
            const QString media = QDir(session->rootPath()).filePath(sample.originalRelpath);
            // The root is created only if it was missing. Remembering that means only a folder
            // made here is removed afterwards.
            const bool madeFolder = !QFileInfo::exists(session->rootPath()) && QDir().mkpath(session->rootPath());
            // Playback takes media only from inside the bundle's media folder.
            QDir().mkpath(QFileInfo(media).absolutePath());
            // The shot is taken only if the fixture could be copied into place; QFile::copy also
            // refuses when the target exists.
            if (QFile::copy(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"), media)) {
                // Row 3 is selected while row 1 plays, so the selection and the playhead's mark
                // show side by side.
                ed->setSelectedSegmentId(id(3)); // the selection and the playhead's mark side by side
                ed->playback()->setFollowsPlayback(true);
                ed->playback()->setPlaybackRate(1.5);
                // Plays from row 1 at 1.5× and waits up to 10 s for the playhead to reach that
                // row, comparing ids without braces. It then pauses and waits for playback to
                // stop, so the mark stays still for the grab.
                ed->playback()->playFrom(id(1).toString());
                (void)QTest::qWaitFor(
                    [&] { return ed->playback()->playheadSegmentIdText() == id(1).toString(QUuid::WithoutBraces); }, 10'000);
                ed->playback()->togglePlayback();
                (void)QTest::qWaitFor([&] { return !ed->playback()->isPlaying(); }, 5'000);
                shot(QStringLiteral("50-editor-follow-playback-marked-row"));
                ed->playback()->setFollowsPlayback(false);
                ed->playback()->setPlaybackRate(1.0);
                // The copied media is removed, and the root too if it was made here.
                QFile::remove(media);
            }
            if (madeFolder)
                QDir(session->rootPath()).removeRecursively();
            // Without a sound server the player says so and plays on silently.
            QmlHarness::warnings().removeIf([](const QString& line) {
                // Without a sound server, the audio backend logs these lines. They are dropped
                // from the collected warnings so they do not fail the run.
                return line.contains(QStringLiteral("pa_context_connect"))
                       || line.contains(QStringLiteral("Failed to connect"));
            });
        }
        // Local AI in the editor: a suggestion's card, then "Suggest All" while the server thinks.
        ollama.setModelAnswer(QStringLiteral("{\"code\": \"feature request\", \"confidence\": 0.875, "
                                             "\"rationale\": \"The speaker asks for a missing capability.\"}"));
        // The suggestion probe is pointed at the loopback server, then probed, so suggestions can
        // be requested.
        ed->suggestions()->aiProbe()->setBaseUrl(ollama.baseUrl());
        ed->suggestions()->probeAIEnvironment();
        settle(600);
        // Runs only when at least one segment is uncoded. The first uncoded one is asked for a
        // suggestion.
        if (const QList<Segment> uncoded = ed->suggestions()->uncodedSegments(); !uncoded.isEmpty()) {
            ed->suggestions()->requestSuggestion(uncoded.first().id.toString());
            settle(1500);
            shot(QStringLiteral("48-editor-suggestion-card"));
            // A silent server keeps the batch running for the shot, and it is then stopped.
            ollama.misbehave(kavrin::testing::OllamaTestServer::Misbehaviour::silent);
            ed->suggestions()->runBatchSuggestions();
            settle(400);
            shot(QStringLiteral("49-editor-suggest-all-running"));
            ed->suggestions()->stopBatchSuggestions();
        }
        // Without codes: the hint banner instead of the legend.
        for (const Code& code : session->db.fetchAllCodes())
            session->db.deleteCode(code.id);
        // Leaving for the dashboard and coming back shows the recording again after every code is
        // deleted from the database.
        vm->selectItem(ProjectViewModel::SelectionKind::PrivacyDashboard);
        settle();
        // The server is restored so later model requests are answered.
        ollama.misbehave(kavrin::testing::OllamaTestServer::Misbehaviour::none);
        vm->selectRecording(sample.id.toString());
        shot(QStringLiteral("47-editor-no-codes-banner"));
    }

    // A narrow window at the minimum size.
    ui.window()->resize(940, 620);
    // At 940×620, the privacy dashboard is shot at the size given in load.
    vm->selectItem(ProjectViewModel::SelectionKind::PrivacyDashboard);
    shot(QStringLiteral("26-privacy-dashboard-minimum-size"));

    // Back on the welcome screen: the recent projects, one of them no longer there.
    QTemporaryDir home;
    // Two recent entries are folders that exist. The Archive entry is never created, so the list
    // shows it as gone.
    for (const char* name : {"Pilot Interviews.qproj", "Ward Study.qproj"}) {
        QDir(home.path()).mkpath(QStringLiteral("Studies/") + QLatin1String(name));
        recent->add(home.filePath(QStringLiteral("Studies/") + QLatin1String(name)));
    }
    recent->add(home.filePath(QStringLiteral("Archive/Porters 2023.qproj")));
    // Closing the project returns to the welcome screen, which is shot at 640×460 and then at
    // 1180×760.
    state.closeProject();
    ui.window()->resize(640, 460);
    shot(QStringLiteral("27-welcome-minimum-size"));
    ui.window()->resize(1180, 760);
    shot(QStringLiteral("28-welcome-recent-projects"));
    // A tab-reason focus shows the ring on the primary button.
    ui.item(QStringLiteral("newProjectButton"))->forceActiveFocus(Qt::TabFocusReason);
    shot(QStringLiteral("29-focus-ring-primary-button"));

    // The new-project save panel with its proposed name.
    QMetaObject::invokeMethod(ui.item(QStringLiteral("welcomeView")), "presentNewProjectPanel");
    // The panel is rejected and then closed before the real bundle opens.
    shot(QStringLiteral("30-new-project-panel"));
    QMetaObject::invokeMethod(ui.object(QStringLiteral("newProjectPanel")), "reject");

    // The code browser, its export menu and alerts, and the report sheet, over a real bundle.
    QMetaObject::invokeMethod(ui.object(QStringLiteral("newProjectPanel")), "close");
    // A coded bundle on disk. The next session the opener gives out reads it, so the browser,
    // search and report work on real data.
    CodingBundle coded;
    opener->next = std::make_shared<BundleBackedSession>(QProjectBundle::open(coded.path));
    state.openProject(QUrl::fromLocalFile(coded.path));
    settle();
    // Looked up again after opening, since the view model is searched for under the new project
    // screen.
    vm = ui.window()->findChild<ProjectViewModel*>(QStringLiteral("projectViewModel"));
    vm->selectItem(ProjectViewModel::SelectionKind::BrowseByCode);
    auto* browser = ui.window()->findChild<CodeBrowserViewModel*>(QStringLiteral("codeBrowserViewModel"));
    // The browser reads off the user-interface thread: each shot waits for what it shows.
    const auto browserRead = [browser] { (void)QTest::qWaitFor([browser] { return !browser->isLoading(); }, 10'000); };
    browserRead();
    shot(QStringLiteral("25-browser-select-a-code"));
    const CodingFixture& content = coded.content;
    browser->selectCode(content.workload.id.toString());
    browserRead();
    // Context is opened on the first and last quotes, so both expanded ends show in one shot.
    browser->toggleContext(browser->quotes().first().id.toString());
    browser->toggleContext(browser->quotes().last().id.toString());
    shot(QStringLiteral("26-browser-quotes-with-context"));
    // The button's clicked signal is emitted directly, which opens the export menu without a
    // mouse.
    QMetaObject::invokeMethod(ui.item(QStringLiteral("exportMenuButton")), "clicked");
    shot(QStringLiteral("27-browser-export-menu"));
    QMetaObject::invokeMethod(ui.object(QStringLiteral("exportMenu")), "close");
    browser->selectCode(content.pendingOnly.id.toString());
    browserRead();
    shot(QStringLiteral("28-browser-no-quotes"));
    // The export error is set directly to show its alert.
    browser->setExportError(
        QStringLiteral("The file “/home/researcher/Exports/Workload Quotes.csv” couldn't be saved: Permission denied."));
    shot(QStringLiteral("29-couldnt-export-quotes"));
    browser->dismissExportError();
    // A REFI-QDA export whose recordings' media is not in the bundle: written, and the window says which.
    if (auto* refiQda = ui.window()->findChild<RefiQdaExportViewModel*>(QStringLiteral("refiQdaExportViewModel"))) {
        QTemporaryDir exports;
        // The spy exists before the export starts, so a finished signal that is emitted at once is
        // not missed.
        QSignalSpy exported(refiQda, &RefiQdaExportViewModel::finished);
        refiQda->exportToPath(exports.filePath(QStringLiteral("Shared.qdpx")));
        exported.wait(10'000);
        shot(QStringLiteral("29-refi-qda-exported-left-out"));
        refiQda->dismissLeftOutNotice();
    }

    // Search Transcripts over the same bundle: the prompt, hits while typing, no match.
    QMetaObject::invokeMethod(ui.item(QStringLiteral("projectView")), "showSearch");
    // The search prompt is shot before any query is entered.
    shot(QStringLiteral("29s-search-prompt"));
    auto* search = ui.window()->findChild<ProjectSearchViewModel*>(QStringLiteral("projectSearchViewModel"));
    // Three queries: one with a few hits, one that marks many places, and one with no match.
    for (const auto& [query, name] : {std::pair{QStringLiteral("Danke"), QStringLiteral("29t-search-hits")},
                                      std::pair{QStringLiteral("en"), QStringLiteral("29u-search-many-marks")},
                                      std::pair{QStringLiteral("nirgendwo"), QStringLiteral("29v-search-no-matches")}}) {
        // The spy is made before setQuery so the results signal cannot be missed.
        QSignalSpy applied(search, &ProjectSearchViewModel::resultsApplied);
        search->setQuery(query);
        applied.wait(10'000);
        // The query is set on the view model directly. The field's text is set afterwards so the
        // shot shows what was searched.
        ui.item(QStringLiteral("searchField"))->setProperty("text", query);
        shot(name);
    }
    QMetaObject::invokeMethod(ui.item(QStringLiteral("projectView")), "closeSearch");

    // Opening the report sheet comes before the generation shots.
    vm->setShowingMethodologyReport(true);
    shot(QStringLiteral("30-report"));
    auto* report = ui.window()->findChild<MethodologyReportViewModel*>(QStringLiteral("methodologyReportViewModel"));
    // Grabbed before the event loop turns, while the report is still being generated.
    report->generate();
    // Grabbed directly rather than through shot, because shot settles first and the report would
    // be finished.
    if (!ui.grab(folder + QStringLiteral("/31-report-generating") + suffix))
        ++failures;
    settle();
    // The save error is set directly to show its alert.
    report->setSaveError(
        QStringLiteral("The file “/home/researcher/Thesis/Methodology_Report.md” couldn't be saved: Permission denied."));
    shot(QStringLiteral("32-report-couldnt-save"));
    report->dismissSaveError();
    // The drawn save panel, titled, with its name ready to type over; then the question it
    // asks before replacing a file already there.
    {
        // An empty file with the proposed name is put in place, so accepting the name leads to the
        // replace question.
        QTemporaryDir saves;
        QFile existing(saves.filePath(QStringLiteral("Methodology_Report.md")));
        if (existing.open(QIODevice::WriteOnly))
            existing.close();
        // The panel is found inside the reportExporter object, and a chosen folder is set on it
        // before the save button's signal opens it.
        QObject* panel = ui.object(QStringLiteral("reportExporter"))->findChild<QObject*>(QStringLiteral("exportPanel"));
        panel->setProperty("folderChosen", true);
        panel->setProperty("currentFolder", QUrl::fromLocalFile(saves.path()));
        QMetaObject::invokeMethod(ui.item(QStringLiteral("saveReportButton")), "clicked");
        shot(QStringLiteral("32a-report-save-panel"));
        // Return accepts the proposed name, which leads to the replace question. Escape answers
        // it, and reject closes the panel.
        QTest::keyClick(ui.window(), Qt::Key_Return);
        shot(QStringLiteral("32b-replace-file-question"));
        QTest::keyClick(ui.window(), Qt::Key_Escape);
        settle();
        QMetaObject::invokeMethod(panel, "reject");
        settle();
    }
    // A save ends in a notice at the window's foot: the file's name and "Show in Folder".
    {
        // A new, empty folder, so this save goes through without a question.
        QTemporaryDir saves;
        QObject* panel = ui.object(QStringLiteral("reportExporter"))->findChild<QObject*>(QStringLiteral("exportPanel"));
        panel->setProperty("currentFolder", QUrl::fromLocalFile(saves.path()));
        QMetaObject::invokeMethod(ui.item(QStringLiteral("saveReportButton")), "clicked");
        settle();
        // Types "Interview 3" one key per character over the proposed name, then Return saves.
        for (const char c : QByteArrayLiteral("Interview 3"))
            QTest::keyClick(ui.window(), c);
        QTest::keyClick(ui.window(), Qt::Key_Return);
        shot(QStringLiteral("32c-saved-notice"));
        // The notice is closed before the next shots.
        QObject* notice = ui.object(QStringLiteral("reportExporter"))->findChild<QObject*>(QStringLiteral("exportNotice"));
        QMetaObject::invokeMethod(notice, "close");
        settle();
    }
    // The failed save's line in the diagnostic log is expected here.
    QmlHarness::warnings().removeIf([](const QString& w) { return w.startsWith(QStringLiteral("Failed to save report: ")); });
    // The database of the bundle-backed session.
    const KavrinDatabase db = opener->next->database();
    // Renaming the code table makes generation fail. It is renamed back, and the project row is
    // then deleted for the project-not-found shot.
    executeSql(db, "ALTER TABLE code RENAME TO code_moved");
    report->generate();
    shot(QStringLiteral("33-report-generation-failed"));
    executeSql(db, "ALTER TABLE code_moved RENAME TO code");
    executeSql(db, "DELETE FROM project");
    report->generate();
    shot(QStringLiteral("34-report-project-not-found"));
    vm->setShowingMethodologyReport(false);

    // The three results of "Check for Updates…", from a stand-in for the update site.
    const QList<std::pair<QString, QByteArray>> answers = {
        {QStringLiteral("35-update-up-to-date"), R"({"version":"0.1.0","download":"https://kavrin.app/"})"},
        {QStringLiteral("36-update-available"),
         R"({"version":"0.2.0","download":"https://kavrin.app/0.2.0","notes":"Quotes export, the methodology report and menus."})"},
        {QStringLiteral("37-update-failed"), QByteArray()},
    };
    // Each answer is set on version.json before a check. The shot waits for checkFinished and then
    // dismisses the alert.
    for (const auto& [name, manifest] : answers) {
        kavrin::testing::HttpResponse response;
        // An empty manifest is served as a 404.
        response.status = manifest.isEmpty() ? 404 : 200;
        response.body = manifest;
        site.setResponse(QStringLiteral("/version.json"), response);
        QSignalSpy finished(&commands, &AppCommands::checkFinished);
        commands.checkForUpdates();
        finished.wait(10'000);
        shot(name);
        commands.dismissAlert();
    }

    // The menus, open.
    ui.click(QStringLiteral("menuBarItem_&File"));
    // Each menu is opened by clicking its menu bar item, grabbed, and closed with Escape.
    shot(QStringLiteral("38-menu-file"));
    QTest::keyClick(ui.window(), Qt::Key_Escape);
    ui.click(QStringLiteral("menuBarItem_&Help"));
    shot(QStringLiteral("39-menu-help"));
    QTest::keyClick(ui.window(), Qt::Key_Escape);
    settle();

    // The bundle's lock goes before its folder does.
    state.closeProject();
    // Releasing the session here runs before `coded`, declared later, is destroyed at the end of
    // main.
    opener->next.reset();
    settle();

    // Every warning still collected is printed and makes the exit status 1.
    for (const QString& w : QmlHarness::warnings())
        fprintf(stderr, "warning: %s\n", qPrintable(w));
    // Success needs both no failed grabs and no collected warnings.
    return failures == 0 && QmlHarness::warnings().isEmpty() ? 0 : 1;
}
