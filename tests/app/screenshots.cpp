// Renders every screen and state of the application shell to PNG files, headless, in the
// light or dark appearance: kavrin_screenshots <folder> light|dark

#include "CodingFixture.h"
#include "FakeSession.h"
#include "QmlHarness.h"

#include <AppCommands.h>
#include <CodeBrowserViewModel.h>
#include <KavrinColor.h>
#include <LoopbackHttpServer.h>
#include <MethodologyReportViewModel.h>
#include <ProjectViewModel.h>

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

using namespace kavrin;
using namespace kavrin::test;

namespace {

void settle(int ms = 250) { QTest::qWait(ms); }

// The held session's recordings and project row in memory, its coding in a real bundle.
struct BundleBackedSession : FakeSession {
    explicit BundleBackedSession(QProjectBundle b) : bundle(std::move(b))
    {
        rows = bundle.database().fetchAllRecordings();
        project = bundle.database().fetchProject();
    }
    std::optional<KavrinDatabase> database() const override { return bundle.database(); }
    QProjectBundle bundle;
};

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
    // Update checks go to a stand-in for the maker's site.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    kavrin::testing::LoopbackHttpServer site;
    AppCommands commands{UpdateChecker(site.url(QStringLiteral("/")))};
    commands.setUrlOpener([](const QUrl&) { return true; });
    QmlHarness ui(&state, &commands);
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
        {QStringLiteral("11-transcript-editor-later"), transcribed},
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
    vm->selectItem(QStringLiteral("browseByCode"));
    shot(QStringLiteral("14b-browser-no-codes"));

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

    // The code browser, its export menu and alerts, and the report sheet, over a real bundle.
    QMetaObject::invokeMethod(ui.object(QStringLiteral("newProjectPanel")), "close");
    CodingBundle coded;
    opener->next = std::make_shared<BundleBackedSession>(QProjectBundle::open(coded.path));
    state.openProject(QUrl::fromLocalFile(coded.path));
    settle();
    vm = ui.window()->findChild<ProjectViewModel*>(QStringLiteral("projectViewModel"));
    vm->selectItem(QStringLiteral("browseByCode"));
    shot(QStringLiteral("25-browser-select-a-code"));
    auto* browser = ui.window()->findChild<CodeBrowserViewModel*>(QStringLiteral("codeBrowserViewModel"));
    const CodingFixture& content = coded.content;
    browser->selectCode(content.workload.id.toString());
    browser->toggleContext(browser->quotes().first().id.toString());
    browser->toggleContext(browser->quotes().last().id.toString());
    shot(QStringLiteral("26-browser-quotes-with-context"));
    QMetaObject::invokeMethod(ui.item(QStringLiteral("exportMenuButton")), "clicked");
    shot(QStringLiteral("27-browser-export-menu"));
    QMetaObject::invokeMethod(ui.object(QStringLiteral("exportMenu")), "close");
    browser->selectCode(content.pendingOnly.id.toString());
    shot(QStringLiteral("28-browser-no-quotes"));
    browser->setExportError(
        QStringLiteral("The file “/home/researcher/Exports/Workload Quotes.csv” couldn't be saved: Permission denied."));
    shot(QStringLiteral("29-couldnt-export-quotes"));
    browser->dismissExportError();

    vm->setShowingMethodologyReport(true);
    shot(QStringLiteral("30-report"));
    auto* report = ui.window()->findChild<MethodologyReportViewModel*>(QStringLiteral("methodologyReportViewModel"));
    // Grabbed before the event loop turns, while the report is still being generated.
    report->generate();
    if (!ui.grab(folder + QStringLiteral("/31-report-generating") + suffix))
        ++failures;
    settle();
    report->setSaveError(
        QStringLiteral("The file “/home/researcher/Thesis/Methodology_Report.md” couldn't be saved: Permission denied."));
    shot(QStringLiteral("32-report-couldnt-save"));
    report->dismissSaveError();
    // The failed save's line in the diagnostic log is expected here.
    QmlHarness::warnings().removeIf([](const QString& w) { return w.startsWith(QStringLiteral("Failed to save report: ")); });
    const KavrinDatabase db = *opener->next->database();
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
    for (const auto& [name, manifest] : answers) {
        kavrin::testing::HttpResponse response;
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
    shot(QStringLiteral("38-menu-file"));
    QTest::keyClick(ui.window(), Qt::Key_Escape);
    ui.click(QStringLiteral("menuBarItem_&Help"));
    shot(QStringLiteral("39-menu-help"));
    QTest::keyClick(ui.window(), Qt::Key_Escape);
    settle();

    // The bundle's lock goes before its folder does.
    state.closeProject();
    opener->next.reset();
    settle();

    for (const QString& w : QmlHarness::warnings())
        fprintf(stderr, "warning: %s\n", qPrintable(w));
    return failures == 0 && QmlHarness::warnings().isEmpty() ? 0 : 1;
}
