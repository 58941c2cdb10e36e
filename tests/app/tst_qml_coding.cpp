// The codebook, the theme sheet and the local-AI setup sheet, driven headless through the
// real QML like a user would, over real project bundles and the loopback Ollama server.

#include "OllamaTestServer.h"
#include "QmlHarness.h"

#include <BundleSession.h>
#include <CodebookViewModel.h>
#include <LocalModelProbe.h>
#include <ProjectViewModel.h>
#include <kavrin/data/QProjectBundle.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace kavrin;
using namespace kavrin::test;
using namespace kavrin::testing;

// Drives the codebook view, the theme discovery sheet and the Ollama setup sheet through a loaded
// QML window, checking items found by objectName along with the codes stored in the bundle. init
// gives each test a new AppState and QmlHarness. cleanup tears both down, empties the temporary
// folder for the next test, and fails if any QML warning was recorded. Codebook tests go through
// openCodebook, which writes an empty bundle, opens it, optionally seeds it, points the probe at a
// given URL and waits until probing ends. Setup-sheet tests build their own small QML scene with
// ui->create and delete its root at the end.
class TestQmlCoding : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Rebuilt by init for each test. cleanup resets it only after ui, because the harness was
    // built over this state's raw pointer.
    std::unique_ptr<AppState> state;
    std::unique_ptr<QmlHarness> ui;

    // Looked up by objectName on every call, so it gives null until the window holds a codebook
    // view model; openCodebook checks it with QVERIFY before using it.
    CodebookViewModel* codebook() const
    {
        return ui->window()->findChild<CodebookViewModel*>(QStringLiteral("codebookViewModel"));
    }
    QStringList texts(const QString& objectName) const { return visibleTexts(ui->item(objectName)); }

    // Opens a new bundle (with the sample transcript when `seeded`) and shows its codebook,
    // whose probe asks `ollama`.
    void openCodebook(bool seeded, const QUrl& ollama)
    {
        // Every test that calls this uses the same path; cleanup empties the folder between tests,
        // so each one starts with a new file here.
        const QString path = dir.filePath(QStringLiteral("Study.qproj"));
        {
            // The enclosing braces end the created bundle's lifetime before openProject opens the
            // same file through the app.
            const QProjectBundle bundle = QProjectBundle::create(path, Project{QStringLiteral("Study"), {}, {}},
                                                                 QStringLiteral("0.1.0"));
            Q_UNUSED(bundle);
        }
        state->openProject(QUrl::fromLocalFile(path));
        // Waiting for the project view first means seeding and the codebook lookup below act on
        // the project that was just opened.
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
        if (seeded)
            state->currentBundle()->seedSampleProject();
        QVERIFY(codebook());
        // Set before the codebook is selected, so the probing awaited at the end of this method
        // runs against this URL.
        codebook()->setOllamaBaseUrl(ollama);
        auto* project = ui->window()->findChild<ProjectViewModel*>(QStringLiteral("projectViewModel"));
        QVERIFY(project);
        project->selectItem(ProjectViewModel::SelectionKind::Codebook);
        QTRY_VERIFY(ui->item(QStringLiteral("codebookView")));
        // Returning only once probing has ended lets callers assert on the probe's settled result
        // rather than on a half-finished state.
        QTRY_VERIFY(!codebook()->isProbing());
    }
    // Clicks the field, waits for focus, then uses Ctrl+A and Backspace, so the typed text
    // replaces whatever was there. Characters pass through toLatin1, so only Latin-1 text can be
    // typed this way.
    void type(const QString& field, const QString& text)
    {
        ui->click(field);
        QTRY_VERIFY(ui->item(field)->hasActiveFocus());
        QTest::keyClick(ui->window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(ui->window(), Qt::Key_Backspace);
        for (const QChar c : text)
            QTest::keyClick(ui->window(), c.toLatin1());
    }

private slots:
    void init()
    {
        // Clears warnings left by an earlier test, so the check in cleanup covers only this one.
        QmlHarness::warnings().clear();
        QVERIFY(dir.isValid());
        state = std::make_unique<AppState>(makeBundleOpener(nullptr));
        ui = std::make_unique<QmlHarness>(state.get());
        // A window that fails to load fails the test here, before any test body runs.
        QVERIFY(ui->load());
    }
    void cleanup()
    {
        // The UI goes first, while the state it was built over still exists.
        ui.reset();
        state.reset();
        // Removing and then recreating the path keeps the QTemporaryDir folder in place for the
        // next test's bundle and settings file.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        const QStringList warnings = QmlHarness::warnings();
        // Any QML warning raised during the test fails it, with every recorded warning joined into
        // the message.
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void setUpLocalAiFromNoServerToReady()
    {
        // Nothing listens on this port at first. The test server is started on the same port
        // later, so the probe's base URL never needs to change.
        const quint16 port = unusedLoopbackPort();
        QQuickItem* root = ui->create(QByteArrayLiteral(R"(
            import QtQuick
            import Kavrin
            Item {
                anchors.fill: parent
                property alias probe: probe
                LocalModelProbe { id: probe; objectName: "testProbe" }
                OllamaSetupSheet {
                    objectName: "setupSheet"
                    present: true
                    hasEnvironment: probe.hasEnvironment
                    preferredModel: probe.preferredModel
                    onRecheck: probe.probe()
                }
            })"));
        QVERIFY(root);
        auto* probe = root->findChild<LocalModelProbe*>(QStringLiteral("testProbe"));
        probe->setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
        probe->probe();
        QTRY_VERIFY(!probe->isProbing());
        // The Done button appears once the sheet has a probe result to show.
        QTRY_VERIFY(ui->item(QStringLiteral("setupDoneButton")));
        // No server: both steps open, no ready line, "Close".
        QCOMPARE(ui->item(QStringLiteral("stepIcon1"))->property("name").toString(), QStringLiteral("1.circle"));
        QCOMPARE(ui->item(QStringLiteral("stepIcon2"))->property("name").toString(), QStringLiteral("2.circle"));
        QVERIFY(!ui->item(QStringLiteral("setupReadyLine")));
        QCOMPARE(ui->item(QStringLiteral("setupDoneButton"))->property("text").toString(), QStringLiteral("Close"));
        QVERIFY(
            texts(QStringLiteral("setupStep1"))
                .contains(QStringLiteral("Install the free Ollama server and start it once \u2014 it runs quietly in the "
                                         "background.")));

        // The copied command names qwen2.5:1.5b, the same model the ready text names later.
        ui->click(QStringLiteral("copyPullCommandButton"));
        QCOMPARE(Clipboard::text(), QStringLiteral("ollama pull qwen2.5:1.5b"));

        // The server starts, without a model: step 1 done.
        OllamaTestServer server(port);
        // The Recheck button fires onRecheck, which runs probe.probe() again against the server
        // that is now listening.
        ui->click(QStringLiteral("setupRecheckButton"));
        QTRY_COMPARE(ui->item(QStringLiteral("stepIcon1"))->property("name").toString(),
                     QStringLiteral("checkmark.circle.fill"));
        QCOMPARE(ui->item(QStringLiteral("stepIcon2"))->property("name").toString(), QStringLiteral("2.circle"));
        QCOMPARE(ui->item(QStringLiteral("setupDoneButton"))->property("text").toString(), QStringLiteral("Close"));

        // The model is pulled: ready.
        server.setInstalledModels({"qwen2.5:1.5b"});
        // The installed list now includes the preferred model, so this recheck should find both
        // steps complete.
        ui->click(QStringLiteral("setupRecheckButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("setupReadyLine")));
        QCOMPARE(ui->item(QStringLiteral("stepIcon2"))->property("name").toString(),
                 QStringLiteral("checkmark.circle.fill"));
        QCOMPARE(ui->item(QStringLiteral("setupReadyText"))->property("text").toString(),
                 QStringLiteral("Local AI is ready \u2014 suggestions will use qwen2.5:1.5b."));
        QCOMPARE(ui->item(QStringLiteral("setupDoneButton"))->property("text").toString(), QStringLiteral("Done"));
        // The count is two because the first probe ran before the server existed; only the two
        // rechecks reached it.
        QCOMPARE(server.requests().size(), 2);
        // The scene root came from ui->create and is deleted here so it does not stay in the
        // window.
        delete root;
    }

    // With several models installed the sheet lists them all; the default is marked until the
    // researcher picks another, which the sheet then names and the settings file keeps.
    void setUpSheetListsAndRemembersTheModel()
    {
        OllamaTestServer server;
        server.setInstalledModels({"llama3.1:8b", "qwen2.5:1.5b", "mistral:7b"});
        QQuickItem* root = ui->create(QByteArrayLiteral(R"(
            import QtQuick
            import Kavrin
            Item {
                anchors.fill: parent
                LocalModelProbe { id: probe; objectName: "testProbe" }
                OllamaSetupSheet {
                    objectName: "setupSheet"
                    present: true
                    hasEnvironment: probe.hasEnvironment
                    preferredModel: probe.preferredModel
                    installedModels: probe.installedModels
                    onChooseModel: (name) => probe.chosenModel = name
                    onRecheck: probe.probe()
                }
            })"));
        QVERIFY(root);
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        auto* probe = root->findChild<LocalModelProbe*>(QStringLiteral("testProbe"));
        // The settings path is set before probing, so the model chosen later is written to this
        // file.
        probe->setSettingsPath(settings);
        probe->setBaseUrl(server.baseUrl());
        probe->probe();
        QTRY_VERIFY(ui->item(QStringLiteral("setupModelChoice")));
        // Yields "missing" when no button exists for a model, so a model left out of the list
        // fails the comparison with a readable value instead of dereferencing null.
        const auto kindOf = [&](const char* model) {
            QQuickItem* button = ui->item(QStringLiteral("setupModel_") + QLatin1String(model));
            return button ? button->property("kind").toString() : QStringLiteral("missing");
        };
        QCOMPARE(kindOf("llama3.1:8b"), QStringLiteral("ghost"));
        // With three models installed, only qwen2.5:1.5b is marked accent; the other two are
        // ghost.
        QCOMPARE(kindOf("qwen2.5:1.5b"), QStringLiteral("accent")); // the default, as before
        QCOMPARE(kindOf("mistral:7b"), QStringLiteral("ghost"));

        // Clicking fires onChooseModel, which the scene wires to assign probe.chosenModel.
        ui->click(QStringLiteral("setupModel_mistral:7b"));
        QTRY_COMPARE(kindOf("mistral:7b"), QStringLiteral("accent"));
        QCOMPARE(kindOf("qwen2.5:1.5b"), QStringLiteral("ghost"));
        QCOMPARE(ui->item(QStringLiteral("setupReadyText"))->property("text").toString(),
                 QStringLiteral("Local AI is ready \u2014 suggestions will use mistral:7b."));
        // A fresh probe reading the same settings file stands in for the next app start and must
        // report mistral:7b.
        LocalModelProbe nextStart;
        nextStart.setSettingsPath(settings);
        QCOMPARE(nextStart.chosenModel(), QStringLiteral("mistral:7b"));
        delete root;
    }

    void createEditDeleteACode()
    {
        // The port is unused, so the codebook's probe finds no server.
        openCodebook(false, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort())));
        QVERIFY(ui->item(QStringLiteral("codebookEmptyState")));
        // With no server and an empty project, theme discovery stays disabled.
        QVERIFY(!ui->item(QStringLiteral("discoverThemesButton"))->isEnabled());

        ui->click(QStringLiteral("newCodeButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("codeNameField")));
        // Save is disabled while the name field is empty and enables once a name is typed.
        QVERIFY(!ui->item(QStringLiteral("codeFormSaveButton"))->isEnabled());
        // The name is typed with surrounding spaces; the row is then named "Pain point", without
        // them.
        type(QStringLiteral("codeNameField"), QStringLiteral("  Pain point "));
        QTRY_VERIFY(ui->item(QStringLiteral("codeFormSaveButton"))->isEnabled());
        type(QStringLiteral("codeDefinitionField"), QStringLiteral("A frustration named."));
        ui->click(QStringLiteral("codeFormSaveButton"));
        QTRY_VERIFY(!ui->item(QStringLiteral("codeNameField")));
        QTRY_VERIFY(ui->item(QStringLiteral("codeRow_Pain point")));
        QVERIFY(!ui->item(QStringLiteral("codebookEmptyState")));
        // The first code created gets the colour #3584E4.
        QCOMPARE(state->currentBundle()->fetchAllCodes().first().colorHex, QStringLiteral("#3584E4"));

        // Double-clicking the row opens the form for it.
        QQuickItem* row = ui->item(QStringLiteral("codeRow_Pain point"));
        // A new row gets its width from the layout at the next polish.
        QTRY_VERIFY(row->width() > 0);
        // The double-click lands a third of the way across the row, converted to scene coordinates
        // because QTest clicks on the window.
        const QPointF at = row->mapToScene(QPointF(row->width() / 3, row->height() / 2));
        QTest::mouseDClick(ui->window(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QTRY_VERIFY(ui->item(QStringLiteral("codeNameField")));
        QCOMPARE(ui->item(QStringLiteral("codeNameField"))->property("text").toString(), QStringLiteral("Pain point"));
        // Typing selects all before typing, so "Pain" replaces the whole old name.
        type(QStringLiteral("codeNameField"), QStringLiteral("Pain"));
        ui->click(QStringLiteral("codeFormSaveButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("codeRow_Pain")));
        // Still one code afterwards, so saving the form updated the existing code rather than
        // adding a second.
        QCOMPARE(state->currentBundle()->fetchAllCodes().size(), 1);

        // The delete button is looked up inside the row itself, so it is the button for this code.
        ui->click(ui->item(QStringLiteral("codeRow_Pain"))->findChild<QQuickItem*>(QStringLiteral("deleteCodeButton")));
        QTRY_VERIFY(ui->item(QStringLiteral("confirmDestructiveButton")));
        QCOMPARE(ui->item(QStringLiteral("dialogMessage"))->property("text").toString(),
                 QStringLiteral("This permanently deletes \u201CPain\u201D. Transcript segments already coded "
                                "with it will lose this tag. This can't be undone."));
        ui->click(QStringLiteral("confirmDestructiveButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("codebookEmptyState")));
        // After confirming, the bundle holds no codes and the empty state returns.
        QVERIFY(state->currentBundle()->fetchAllCodes().isEmpty());
    }

    void discoverThemesAndAddTwo()
    {
        OllamaTestServer server;
        server.setInstalledModels({"qwen2.5:1.5b"});
        server.setLoadDelay(200);
        // The model answers with three themes; only the first carries a quote.
        server.setModelAnswer(QStringLiteral(
            R"({"themes": [{"name": "Trust in tools", "definition": "Relying on software to work.", "quote": "it just works"},
                           {"name": "Meeting fatigue", "definition": "Too many calls in a day."},
                           {"name": "Blurred hours", "definition": "Work and home time mix."}]})"));
        openCodebook(true, server.baseUrl());
        // The seeded sample may already hold codes, so the result is checked relative to this
        // count.
        const int before = codebook()->codeCount();
        // Waits for discovery to enable, with the model installed and the sample transcript
        // seeded.
        QTRY_VERIFY(ui->item(QStringLiteral("discoverThemesButton"))->isEnabled());
        ui->click(QStringLiteral("discoverThemesButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("themeCard_Trust in tools")));
        QCOMPARE(ui->item(QStringLiteral("themesCloseButton"))->property("text").toString(), QStringLiteral("Close"));

        ui->click(
            ui->item(QStringLiteral("themeCard_Trust in tools"))->findChild<QQuickItem*>(QStringLiteral("themeAddButton")));
        ui->click(
            ui->item(QStringLiteral("themeCard_Meeting fatigue"))->findChild<QQuickItem*>(QStringLiteral("themeDiscardButton")));
        // A discarded card stays in the sheet and shows a restore button instead of disappearing.
        QTRY_VERIFY(ui->item(QStringLiteral("themeCard_Meeting fatigue"))
                        ->findChild<QQuickItem*>(QStringLiteral("themeRestoreButton"))
                        ->isVisible());
        ui->click(
            ui->item(QStringLiteral("themeCard_Blurred hours"))->findChild<QQuickItem*>(QStringLiteral("themeAddButton")));
        // Two themes were added (Trust in tools and Blurred hours) and Meeting fatigue was
        // discarded, giving "2 added".
        QTRY_COMPARE(ui->item(QStringLiteral("themesAddedLine"))->property("text").toString(),
                     QStringLiteral("2 added to codebook"));
        // Once something has been added, the close button reads Done instead of Close.
        QCOMPARE(ui->item(QStringLiteral("themesCloseButton"))->property("text").toString(), QStringLiteral("Done"));

        ui->click(QStringLiteral("themesCloseButton"));
        QTRY_VERIFY(!ui->item(QStringLiteral("themesCloseButton")));
        QTRY_VERIFY(ui->item(QStringLiteral("codeRow_Trust in tools")));
        QVERIFY(ui->item(QStringLiteral("codeRow_Blurred hours")));
        QVERIFY(!ui->item(QStringLiteral("codeRow_Meeting fatigue")));
        // Only the two added themes reach the codebook; the discarded one has no row.
        QCOMPARE(codebook()->codeCount(), before + 2);
    }
};

QTEST_MAIN(TestQmlCoding)
#include "tst_qml_coding.moc"
