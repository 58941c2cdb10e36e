// Renders every screen and state of the application shell to PNG files, headless, in the
// light or dark appearance: kavrin_screenshots <folder> light|dark

#include "FakeSession.h"
#include "QmlHarness.h"

#include "OllamaTestServer.h"

#include <CodeFormViewModel.h>
#include <CodebookViewModel.h>
#include <KavrinColor.h>
#include <LocalModelProbe.h>
#include <ProjectViewModel.h>
#include <ThemeDiscoveryViewModel.h>

#include <QDir>
#include <QGuiApplication>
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
        {QStringLiteral("11-transcript-editor-later"), transcribed},
    };
    for (const auto& [name, recording] : panes) {
        vm->selectRecording(recording.id.toString());
        shot(name);
    }
    vm->selectRecording(QUuid::createUuid().toString());
    shot(QStringLiteral("12-recording-not-found"));
    // The codebook: empty, with codes, its form, its confirmation, and theme discovery
    // against a loopback stand-in for the local model server.
    kavrin::testing::OllamaTestServer ollama;
    ollama.setInstalledModels({"qwen2.5:1.5b"});
    auto* codebook = ui.window()->findChild<CodebookViewModel*>(QStringLiteral("codebookViewModel"));
    codebook->setOllamaBaseUrl(ollama.baseUrl());
    vm->selectItem(QStringLiteral("codebook"));
    settle(600);
    shot(QStringLiteral("13-codebook-empty"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto code = [&](const QString& name, const QString& color, const QString& definition) {
        session->codes.append(Code{QUuid::createUuid(), QUuid::createUuid(), name, color, definition, now, now});
    };
    code(QStringLiteral("Workaround"), QStringLiteral("#3FA46A"),
         QStringLiteral("Staff describe an unofficial way around a rule, a tool or a shortage."));
    code(QStringLiteral("Pain point"), QStringLiteral("#E0684B"),
         QStringLiteral("A moment the speaker names as frustrating, slow or unsafe. Use for the experience, not for "
                        "proposed fixes."));
    code(QStringLiteral("handover"), QStringLiteral("#4C7CF0"), QString());
    code(QStringLiteral("Trust in colleagues"), QStringLiteral("#B05CC6"), QStringLiteral("Relying on a named person."));
    codebook->reload();
    shot(QStringLiteral("13-codebook-codes"));
    auto* form = ui.window()->findChild<CodeFormViewModel*>(QStringLiteral("codeFormViewModel"));
    form->openExisting(session->codes.at(1).id.toString());
    shot(QStringLiteral("13-code-form-edit"));
    form->cancel();
    form->openNew();
    shot(QStringLiteral("13-code-form-new"));
    form->cancel();
    codebook->requestDelete(session->codes.at(0).id.toString());
    shot(QStringLiteral("13-codebook-delete-confirmation"));
    codebook->dismissDelete();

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
                                         now,
                                         now});
    ollama.misbehave(kavrin::testing::OllamaTestServer::Misbehaviour::silent);
    codebook->setShowingThemeDiscovery(true);
    shot(QStringLiteral("13-themes-running"));
    codebook->setShowingThemeDiscovery(false);
    settle();
    ollama.misbehave(kavrin::testing::OllamaTestServer::Misbehaviour::status, 500,
                     R"x({"error":"model requires more system memory (5.6 GiB) than is available (3.1 GiB)"})x");
    codebook->setShowingThemeDiscovery(true);
    settle(800);
    shot(QStringLiteral("13-themes-failed"));
    codebook->setShowingThemeDiscovery(false);
    settle();
    ollama.misbehave(kavrin::testing::OllamaTestServer::Misbehaviour::none);
    ollama.setModelAnswer(QStringLiteral(
        R"({"themes": [{"name": "Borrowing between wards", "definition": "Staff take supplies or people from another ward to cover a gap.", "quote": "we borrow from the other ward"},
                       {"name": "Waiting on pharmacy", "definition": "Care is delayed until the pharmacist is available.", "quote": "We wait for the night pharmacist again"},
                       {"name": "Night shift isolation", "definition": "Feeling alone with decisions during the night."}]})"));
    codebook->setShowingThemeDiscovery(true);
    settle(800);
    auto* themes = ui.window()->findChild<ThemeDiscoveryViewModel*>(QStringLiteral("themeDiscoveryViewModel"));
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
    if (setup) {
        shot(QStringLiteral("13-setup-no-server"));
        setup->setProperty("hasEnvironment", true);
        shot(QStringLiteral("13-setup-no-model"));
        setup->setProperty("preferredModel", QStringLiteral("qwen2.5:1.5b"));
        shot(QStringLiteral("13-setup-ready"));
        delete setup;
    } else {
        ++failures;
    }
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
