// Renders every screen and state of the application shell to PNG files, headless, in the
// light or dark appearance: kavrin_screenshots <folder> light|dark

#include "FakeSession.h"
#include "QmlHarness.h"

#include <KavrinColor.h>
#include <ProjectViewModel.h>
#include <TranscriptEditorViewModel.h>

#include <kavrin/data/SampleProjectSeeder.h>

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

using namespace kavrin;
using namespace kavrin::test;

namespace {

void settle(int ms = 250) { QTest::qWait(ms); }

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        fprintf(stderr, "usage: kavrin_screenshots <folder> light|dark\n");
        return 2;
    }
    const QString folder = args.at(1);
    const bool dark = args.at(2) == QLatin1String("dark");
    QDir().mkpath(folder);
    int failures = 0;

    auto opener = std::make_shared<FakeOpener>();
    AppState state(opener);
    QmlHarness ui(&state);
    if (!ui.load())
        return 1;
    ui.window()->resize(1180, 760);
    // Force the appearance on this engine's palette singleton.
    QQmlEngine* engine = qmlEngine(ui.window());
    auto* tokens = engine->singletonInstance<KavrinColor*>(qmlTypeId("Kavrin", 1, 0, "KavrinColor"));
    tokens->setForcedDark(dark);

    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    auto shot = [&](const QString& name) {
        settle();
        if (!ui.grab(folder + QLatin1Char('/') + name + suffix)) {
            fprintf(stderr, "could not grab %s\n", qPrintable(name));
            ++failures;
        }
    };

    // Welcome screen and its alert.
    shot(QStringLiteral("01-welcome"));
    opener->error = QStringLiteral("This project was created by a newer version of Kavrin (schema 2) than this build "
                                   "supports (schema 1). Update Kavrin to open it.");
    state.openProject(QUrl::fromLocalFile(QStringLiteral("/home/researcher/Ward Study.qproj")));
    shot(QStringLiteral("02-welcome-couldnt-open-project"));
    state.dismissError();
    opener->error.reset();

    // An empty project shows the guide.
    state.createProject(QUrl::fromLocalFile(QStringLiteral("/home/researcher/Field Interviews.qproj")));
    settle();
    auto* vm = ui.window()->findChild<ProjectViewModel*>(QStringLiteral("projectViewModel"));
    FakeSession* session = opener->next.get();
    shot(QStringLiteral("03-project-empty-guide"));

    // Recordings in every pill state.
    auto add = [&](const QString& name, RecordingStatus status) {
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
    const Recording recognizing = add(QStringLiteral("Nurse interview 6"), RecordingStatus::imported);
    const Recording starting = add(QStringLiteral("Nurse interview 7"), RecordingStatus::imported);
    vm->loadProject();
    vm->runTranscription(downloading, false);
    vm->runTranscription(recognizing, false);
    vm->runTranscription(starting, false);
    session->run(downloading.id)->onProgress({TranscriptionPhase::Kind::downloadingWhisperModel, 0.42});
    session->run(recognizing.id)->onProgress({TranscriptionPhase::Kind::transcribing, 0.3});
    settle();
    shot(QStringLiteral("04-project-recordings-select-a-recording"));

    const QList<std::pair<QString, Recording>> panes = {
        {QStringLiteral("05-processing-progress-bar"), downloading},
        {QStringLiteral("06-processing-spinner"), recognizing},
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
    vm->selectRecording(QUuid::createUuid().toString());
    shot(QStringLiteral("12-recording-not-found"));
    vm->selectItem(QStringLiteral("codebook"));
    shot(QStringLiteral("13-codebook-later"));
    vm->selectItem(QStringLiteral("privacyDashboard"));
    shot(QStringLiteral("14-privacy-dashboard"));

    // Alerts and confirmations.
    vm->selectRecording(transcribed.id.toString());
    vm->requestRetranscribe(transcribed.id.toString());
    shot(QStringLiteral("15-confirm-retranscribe"));
    vm->confirmRetranscribe();
    settle();
    vm->cancel(transcribed.id.toString());
    shot(QStringLiteral("16-confirm-cancel-retranscription"));
    vm->keepGoing();
    vm->requestRename(imported.id.toString());
    shot(QStringLiteral("17-rename-recording"));
    vm->cancelRecordingRename();
    vm->requestDelete(imported.id.toString());
    shot(QStringLiteral("18-confirm-delete"));
    vm->dismissDelete();
    vm->beginProjectRename();
    shot(QStringLiteral("19-rename-project"));
    vm->cancelProjectRename();
    session->fail(
        recognizing.id,
        QStringLiteral("The speech recognizer isn't part of this build of Kavrin yet, so recordings can't be transcribed."));
    settle();
    vm->selectRecording(recognizing.id.toString());
    shot(QStringLiteral("20-couldnt-read-project"));
    vm->dismissLoadError();
    vm->setShowingMethodologyReport(true);
    shot(QStringLiteral("21-methodology-report-later"));
    vm->setShowingMethodologyReport(false);

    // The transcript editor over the sample project, seeded into the session's real database.
    {
        SampleProjectSeeder().seed(session->db);
        const Recording sample = session->db.fetchAllRecordings().first();
        session->rows.append(sample);
        vm->loadProject();
        auto editor = [&] {
            return ui.window()->findChild<TranscriptEditorViewModel*>(QStringLiteral("transcriptEditorViewModel"));
        };
        vm->selectRecording(sample.id.toString());
        settle();
        TranscriptEditorViewModel* ed = editor();
        const auto id = [&](int row) { return ed->segments().at(row).id; };
        ed->assignCodeAt(0, id(1).toString());
        ed->assignCodeAt(2, id(1).toString());
        ed->setSelectedSegmentId(id(1));
        vm->setPendingScrollSegmentId(id(4)); // flashed
        shot(QStringLiteral("25-editor-rows-selected-flashed"));
        ed->beginRename(id(0));
        shot(QStringLiteral("26-editor-rename-popover"));
        ed->cancelRename();
        ed->beginEdit(id(2));
        shot(QStringLiteral("27-editor-edit-text"));
        ed->cancelEdit();
        ed->beginSplit(id(1));
        settle();
        if (QQuickItem* word = ui.item(QStringLiteral("splitWord_5")))
            ui.click(word);
        shot(QStringLiteral("28-editor-split-sheet"));
        ed->cancelSplit();
        ed->playFrom(id(0).toString());
        shot(QStringLiteral("29-editor-alert-couldnt-play"));
        ed->dismissPlaybackError();
        ed->performMerge(id(0), id(3));
        shot(QStringLiteral("30-editor-alert-structure"));
        ed->dismissStructuralEditError();
        ed->setExportError(
            QStringLiteral("You don't have permission to save the file “Interview.docx” in the folder “Exports”."));
        shot(QStringLiteral("31-editor-alert-export"));
        ed->dismissExportError();
        // Without codes: the hint banner instead of the legend.
        for (const Code& code : session->db.fetchAllCodes())
            session->db.deleteCode(code.id);
        vm->selectItem(QStringLiteral("privacyDashboard"));
        settle();
        vm->selectRecording(sample.id.toString());
        shot(QStringLiteral("32-editor-no-codes-banner"));
    }

    // A narrow window at the minimum size.
    ui.window()->resize(940, 620);
    vm->selectItem(QStringLiteral("privacyDashboard"));
    shot(QStringLiteral("22-privacy-dashboard-minimum-size"));
    state.closeProject();
    ui.window()->resize(640, 460);
    shot(QStringLiteral("23-welcome-minimum-size"));

    // The new-project save panel with its proposed name.
    ui.window()->resize(1180, 760);
    QMetaObject::invokeMethod(ui.item(QStringLiteral("welcomeView")), "presentNewProjectPanel");
    shot(QStringLiteral("24-new-project-panel"));
    QMetaObject::invokeMethod(ui.object(QStringLiteral("newProjectPanel")), "reject");

    for (const QString& w : QmlHarness::warnings())
        fprintf(stderr, "warning: %s\n", qPrintable(w));
    return failures == 0 && QmlHarness::warnings().isEmpty() ? 0 : 1;
}
