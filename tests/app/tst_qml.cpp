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

using namespace kavrin;
using namespace kavrin::test;

class TestQml : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeOpener> opener;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QmlHarness> ui;

    ProjectViewModel* vm() const { return ui->window()->findChild<ProjectViewModel*>(QStringLiteral("projectViewModel")); }
    KavrinColor* palette() const
    {
        return qmlEngine(ui->window())->singletonInstance<KavrinColor*>(qmlTypeId("Kavrin", 1, 0, "KavrinColor"));
    }
    QQuickItem* row(const QString& name) const { return ui->item(QStringLiteral("recordingRow_") + name); }
    QString pillOf(const QString& name) const
    {
        QQuickItem* r = row(name);
        if (!r)
            return QStringLiteral("<no row>");
        QQuickItem* label = r->findChild<QQuickItem*>(QStringLiteral("pillLabel"));
        return label ? label->property("text").toString() : QStringLiteral("<no pill>");
    }
    void accept(const QString& panel, const QUrl& url, const char* property)
    {
        QObject* dialog = ui->object(panel);
        QVERIFY2(dialog, qPrintable(panel));
        QTRY_VERIFY(dialog->property("visible").toBool());
        // The panel's own file view is the toolkit's; the choice is made for it.
        QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(dialog->setProperty(property, url));
        QVERIFY(QMetaObject::invokeMethod(dialog, "accepted"));
    }
    void createProject()
    {
        ui->click(QStringLiteral("newProjectButton"));
        accept(QStringLiteral("newProjectPanel"), QUrl::fromLocalFile(QStringLiteral("/tmp/Field Interviews.qproj")),
               "selectedFile");
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
    }

private slots:
    void init()
    {
        QmlHarness::warnings().clear();
        opener = std::make_shared<FakeOpener>();
        state = std::make_unique<AppState>(opener);
        ui = std::make_unique<QmlHarness>(state.get());
        QVERIFY(ui->load());
    }
    void cleanup()
    {
        ui.reset();
        state.reset();
        opener.reset();
        const QStringList warnings = QmlHarness::warnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void welcomeThenCreateAndClose()
    {
        QVERIFY(ui->item(QStringLiteral("welcomeView")));
        // The panel proposes "Untitled.qproj" in its name field, without a warning.
        ui->click(QStringLiteral("newProjectButton"));
        QObject* panel = ui->object(QStringLiteral("newProjectPanel"));
        QTRY_VERIFY(panel->property("visible").toBool());
        QCOMPARE(panel->property("title").toString(), QStringLiteral("New Kavrin Project"));
        QCOMPARE(panel->property("selectedFile").toUrl().fileName(), QStringLiteral("Untitled.qproj"));
        QTRY_VERIFY(ui->item(QStringLiteral("fileNameTextField")));
        QCOMPARE(ui->item(QStringLiteral("fileNameTextField"))->property("text").toString(),
                 QStringLiteral("Untitled.qproj"));
        QVERIFY(QMetaObject::invokeMethod(panel, "reject"));
        QTRY_VERIFY(!panel->property("visible").toBool());
        QVERIFY(!opener->lastProject);

        createProject();
        QCOMPARE(opener->lastProject->title, QStringLiteral("Field Interviews"));
        QVERIFY(ui->item(QStringLiteral("welcomeGuide")));
        QCOMPARE(ui->window()->title(), QStringLiteral("Field Interviews"));
        ui->click(QStringLiteral("closeProjectButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("welcomeView")));
    }

    void openFailureShowsTheAlertUntilDismissed()
    {
        opener->error = QStringLiteral("This project was created by a newer version of Kavrin (schema 2) than this build "
                                       "supports (schema 1). Update Kavrin to open it.");
        ui->click(QStringLiteral("openProjectButton"));
        accept(QStringLiteral("openProjectPanel"), QUrl::fromLocalFile(QStringLiteral("/tmp/New.qproj")), "selectedFolder");
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        QCOMPARE(ui->item(QStringLiteral("dialogMessage"))->property("text").toString(), *opener->error);
        ui->click(QStringLiteral("alertOkButton"));
        QTRY_VERIFY(!state->hasPresentedError());
        QVERIFY(ui->item(QStringLiteral("welcomeView")));
    }

    void seedRenameDelete()
    {
        createProject();
        ui->click(QStringLiteral("seedSampleButton"));
        const QString sample = QStringLiteral("Sample Interview — Remote Work");
        QTRY_VERIFY(row(sample));
        QCOMPARE(pillOf(sample), QStringLiteral("Transcribed"));

        ui->click(row(sample), Qt::RightButton);
        QTRY_VERIFY(ui->item(QStringLiteral("renameMenuItem")));
        ui->click(QStringLiteral("renameMenuItem"));
        QTRY_VERIFY(ui->item(QStringLiteral("promptField")));
        QQuickItem* field = ui->item(QStringLiteral("promptField"));
        QCOMPARE(field->property("text").toString(), sample);
        field->setProperty("text", QStringLiteral("  Remote work, pilot  "));
        ui->click(QStringLiteral("promptSaveButton"));
        QTRY_VERIFY(row(QStringLiteral("Remote work, pilot")));

        ui->click(row(QStringLiteral("Remote work, pilot")));
        QCOMPARE(vm()->detailPane(), QStringLiteral("transcriptEditor"));
        QTRY_VERIFY(ui->item(QStringLiteral("transcriptEditor")));
        ui->click(row(QStringLiteral("Remote work, pilot")), Qt::RightButton);
        QTRY_VERIFY(ui->item(QStringLiteral("deleteMenuItem")));
        ui->click(QStringLiteral("deleteMenuItem"));
        QTRY_VERIFY(ui->item(QStringLiteral("confirmDestructiveButton")));
        ui->click(QStringLiteral("confirmDestructiveButton"));
        QTRY_COMPARE(vm()->recordingCount(), 0);
        QVERIFY(opener->next->rows.isEmpty());
        QTRY_VERIFY(ui->item(QStringLiteral("welcomeGuide")));
    }

    void importRunsToTheEnd()
    {
        createProject();
        FakeSession* session = opener->next.get();
        const QString wav = QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav");
        QMetaObject::invokeMethod(vm(), "importAndTranscribeUrl", Q_ARG(QUrl, QUrl::fromLocalFile(wav)));
        QTRY_COMPARE(pillOf(QStringLiteral("jfk")), QStringLiteral("Starting…"));
        QVERIFY(ui->item(QStringLiteral("progressLayout")));
        QVERIFY(ui->item(QStringLiteral("indeterminateProgress")));

        auto* run = session->run(session->rows.first().id);
        run->onProgress({TranscriptionPhase::Kind::downloadingWhisperModel, 0.4});
        QTRY_COMPARE(pillOf(QStringLiteral("jfk")), QStringLiteral("Downloading AI model…"));
        QVERIFY(ui->item(QStringLiteral("determinateProgress")));
        QVERIFY(ui->item(QStringLiteral("progressDetail")));
        run->onProgress({TranscriptionPhase::Kind::transcribing, 0.7});
        QTRY_COMPARE(pillOf(QStringLiteral("jfk")), QStringLiteral("Transcribing…"));
        QVERIFY(ui->item(QStringLiteral("indeterminateProgress")));

        // Rename and delete are off while the run is active.
        ui->click(row(QStringLiteral("jfk")), Qt::RightButton);
        QTRY_VERIFY(ui->item(QStringLiteral("renameMenuItem")));
        QCOMPARE(ui->item(QStringLiteral("renameMenuItem"))->property("enabled").toBool(), false);
        QCOMPARE(ui->item(QStringLiteral("deleteMenuItem"))->property("enabled").toBool(), false);
        QTest::keyClick(ui->window(), Qt::Key_Escape);

        session->finish(run->recording.id);
        QTRY_COMPARE(pillOf(QStringLiteral("jfk")), QStringLiteral("Transcribed"));
        QTRY_VERIFY(ui->item(QStringLiteral("transcriptEditor")));
    }

    // The real coordinator and engine on a bundle on disk, only the two models scripted:
    // a cancelled run and a run to the end, seen in the pills.
    void realEngineCancelThenTranscribe()
    {
        using namespace kavrin::transcription;
        ScriptedCoordinator engine;
        engine.recognizer->slowDownload = true;
        engine.recognizer->results = {
            RecognitionResult{{RecognizedSegment{0.3f, 3.9f, " And so, my fellow Americans,", std::nullopt}}, "en"}};
        engine.diarizer->spans = {DiarizedSpan{"SPEAKER_00", 0.0f, 11.0f}};
        QTemporaryDir dir;
        ui.reset();
        state = std::make_unique<AppState>(makeBundleOpener(engine.coordinator));
        ui = std::make_unique<QmlHarness>(state.get());
        QVERIFY(ui->load());
        state->createProject(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Study.qproj"))));
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));

        QMetaObject::invokeMethod(
            vm(), "importAndTranscribeUrl",
            Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/librivox-0870.wav"))));
        QTRY_COMPARE_WITH_TIMEOUT(pillOf(QStringLiteral("librivox-0870")), QStringLiteral("Downloading AI model…"), 10000);
        ui->click(QStringLiteral("cancelTranscriptionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(pillOf(QStringLiteral("librivox-0870")), QStringLiteral("Cancelled"), 10000);
        QVERIFY(!ui->item(QStringLiteral("alertOkButton")));

        engine.recognizer->slowDownload = false;
        QMetaObject::invokeMethod(vm(), "importAndTranscribeUrl",
                                  Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"))));
        QTRY_COMPARE_WITH_TIMEOUT(pillOf(QStringLiteral("jfk")), QStringLiteral("Transcribed"), 20000);
        QVERIFY(!ui->item(QStringLiteral("alertOkButton")));
        QCOMPARE(state->currentBundle()->fetchAllRecordings().size(), 2);
        ui.reset();
        state.reset();
    }

    void cancelAFirstTranscription()
    {
        createProject();
        FakeSession* session = opener->next.get();
        QMetaObject::invokeMethod(
            vm(), "importAndTranscribeUrl",
            Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/librivox-0870.wav"))));
        QTRY_VERIFY(ui->item(QStringLiteral("cancelTranscriptionButton")));
        ui->click(QStringLiteral("cancelTranscriptionButton"));
        const QUuid id = session->rows.first().id;
        QVERIFY(session->run(id)->stopToken.stop_requested());
        session->stopCancelled(id);
        QTRY_COMPARE(pillOf(QStringLiteral("librivox-0870")), QStringLiteral("Cancelled"));
        QVERIFY(!ui->item(QStringLiteral("alertOkButton")));
        QVERIFY(visibleTexts(ui->item(QStringLiteral("processingView"))).contains(QStringLiteral("Transcription Cancelled")));
    }

    void failedRunShowsFailedPaneAndAlert()
    {
        createProject();
        FakeSession* session = opener->next.get();
        QMetaObject::invokeMethod(vm(), "importAndTranscribeUrl",
                                  Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"))));
        QTRY_COMPARE(session->runs.size(), 1);
        session->fail(session->rows.first().id, QStringLiteral("The speech recognizer is not available in this build."));
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        QCOMPARE(pillOf(QStringLiteral("jfk")), QStringLiteral("Failed"));
        ui->click(QStringLiteral("alertOkButton"));
        QTRY_VERIFY(!vm()->hasLoadError());
        QVERIFY(visibleTexts(ui->item(QStringLiteral("processingView"))).contains(QStringLiteral("Transcription Failed")));
    }

    // Names in a shared project are shown exactly as written: markup in them is text, and an
    // image it names on the web is never fetched (the loopback server stands for that host).
    void projectNamesAreShownAsWritten()
    {
        using kavrin::testing::LoopbackHttpServer;
        LoopbackHttpServer server;
        const auto named = [&](const QString& what, const QString& rest) {
            return QStringLiteral("<img src=\"%1\"><b>%2</b>").arg(server.url(QLatin1Char('/') + what + ".png").toString(), rest);
        };
        const QString title = named(QStringLiteral("title"), QStringLiteral("Ward study"));
        const QList<Recording> recordings{
            makeRecording(named(QStringLiteral("failed"), QStringLiteral("Night shift")), RecordingStatus::failed),
            makeRecording(named(QStringLiteral("cancelled"), QStringLiteral("Porter")), RecordingStatus::cancelled),
            makeRecording(named(QStringLiteral("imported"), QStringLiteral("Nurse 4")), RecordingStatus::imported),
        };
        const QString speaker = named(QStringLiteral("speaker"), QStringLiteral("Head nurse"));
        const QString code = named(QStringLiteral("code"), QStringLiteral("Workload"));

        // A real bundle on disk, as a colleague might share it.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Shared.qproj"));
        {
            const QProjectBundle bundle = QProjectBundle::create(path, Project{title, {}, {}}, QStringLiteral("0.1.0"));
            for (const Recording& r : recordings)
                bundle.database().insertRecording(r);
            bundle.database().insertSpeaker(Speaker{QUuid::createUuid(), recordings.first().id, QStringLiteral("SPEAKER_00"),
                                                    speaker, QStringLiteral("#808080")});
            const QDateTime now = QDateTime::currentDateTimeUtc();
            bundle.database().insertCode(
                Code{QUuid::createUuid(), QUuid::createUuid(), code, QStringLiteral("#3F6B4F"), code, now, now});
        }
        ScriptedCoordinator engine;
        ui.reset();
        state = std::make_unique<AppState>(makeBundleOpener(engine.coordinator));
        ui = std::make_unique<QmlHarness>(state.get());
        QVERIFY(ui->load());
        state->openProject(QUrl::fromLocalFile(path));
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
        QCOMPARE(ui->window()->title(), title);
        QVERIFY(visibleTexts(ui->item(QStringLiteral("projectView"))).contains(title));

        // Each recording's pane, and a confirmation naming it.
        for (const Recording& r : recordings) {
            QVERIFY2(row(r.displayName), qPrintable(r.displayName));
            ui->click(row(r.displayName));
            QTRY_COMPARE(vm()->detailPane(), QStringLiteral("processing"));
            const QStringList shown = visibleTexts(ui->item(QStringLiteral("processingView")));
            QVERIFY2(std::any_of(shown.begin(), shown.end(), [&](const QString& t) { return t.startsWith(r.displayName); }),
                     qPrintable(shown.join(QLatin1Char('\n'))));
        }
        ui->click(row(recordings.first().displayName), Qt::RightButton);
        QTRY_VERIFY(ui->item(QStringLiteral("deleteMenuItem")));
        ui->click(QStringLiteral("deleteMenuItem"));
        QTRY_VERIFY(ui->item(QStringLiteral("confirmCancelButton")));
        QVERIFY(
            ui->item(QStringLiteral("dialogMessage"))->property("text").toString().contains(recordings.first().displayName));
        ui->click(QStringLiteral("confirmCancelButton"));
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
        pieces->setProperty("name", code + QLatin1Char(' ') + speaker);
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
            if (!text->inherits("QQuickText") || !text->property("text").toString().contains(QStringLiteral("<img")))
                continue;
            ++holding;
            if (text->property("textFormat").toInt() != Qt::PlainText) {
                QString chain;
                for (QObject* o = text; o; o = o->parent())
                    chain += QString::fromLatin1(o->metaObject()->className()) + QLatin1Char(' ');
                rendered.append(chain);
            }
        }
        QVERIFY2(rendered.isEmpty(), qPrintable(rendered.join(QLatin1Char('\n'))));
        QVERIFY2(holding >= 20, qPrintable(QString::number(holding)));
        QmlHarness::warnings().removeIf([](const QString& warning) { return warning.contains(QStringLiteral("canary.png")); });
        ui.reset();
        state.reset();
    }

    void otherPanesLoad()
    {
        opener->next->rows = {makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribing)};
        createProject();
        QCOMPARE(pillOf(QStringLiteral("Alice")), QStringLiteral("Interrupted"));
        ui->click(QStringLiteral("privacySidebarItem"));
        QTRY_VERIFY(ui->item(QStringLiteral("privacyDashboard")));
        QVERIFY(ui->item(QStringLiteral("showInFileManagerButton")));
        // The model downloads name every domain they may reach (the hub serves files from hf.co).
        QVERIFY(visibleTexts(ui->item(QStringLiteral("privacyDashboard")))
                    .contains(QStringLiteral("huggingface.co, hf.co, kaldi-asr.org")));
        ui->click(QStringLiteral("methodologyReportButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("reportDoneButton")));
        ui->click(QStringLiteral("reportDoneButton"));
        QTRY_VERIFY(!vm()->isShowingMethodologyReport());
        ui->click(QStringLiteral("renameProjectButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("promptCancelButton")));
        ui->click(QStringLiteral("promptCancelButton"));
        QTRY_VERIFY(!vm()->isRenamingProject());
    }

    // The export save routine through the real QML: a screen with an exporter and its
    // alert, the panel answered with the file the user would pick.
    void fileExportWritesTheChosenFile_data()
    {
        QTest::addColumn<bool>("asText");
        QTest::addColumn<QString>("suggestedName");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("typedName");   // empty: the proposed name as it stands
        QTest::addColumn<QString>("writtenName"); // empty: nothing may be written
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("alert");

        const QByteArray text = QStringLiteral("Speaker 1 — Grüße, «naïve» café\n").toUtf8();
        const QByteArray raw("\x00\x01PK\xff", 5);
        QTest::newRow("proposed name") << true << "Interview 1"
                                       << "txt"
                                       << ""
                                       << "Interview 1.txt" << text << false;
        QTest::newRow("typed without extension") << true << "Interview 1"
                                                 << "srt"
                                                 << "Ward round"
                                                 << "Ward round.srt" << text << false;
        QTest::newRow("typed with another suffix") << true << "Notes"
                                                   << "md"
                                                   << "Notes.v2"
                                                   << "Notes.v2.md" << text << false;
        QTest::newRow("extension in another case") << false << "Transcript"
                                                   << "docx"
                                                   << "Transcript.DOCX"
                                                   << "Transcript.DOCX" << raw << false;
        QTest::newRow("bytes unchanged") << false << "Transcript"
                                         << "docx"
                                         << ""
                                         << "Transcript.docx" << raw << false;
        QTest::newRow("unwritable folder") << true << "Report"
                                           << "md"
                                           << "missing/Report"
                                           << "" << text << true;
    }
    void fileExportWritesTheChosenFile()
    {
        QFETCH(bool, asText);
        QFETCH(QString, suggestedName);
        QFETCH(QString, extension);
        QFETCH(QString, typedName);
        QFETCH(QString, writtenName);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, alert);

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
        if (asText)
            QVERIFY(QMetaObject::invokeMethod(screen, "exportText", Q_ARG(QVariant, QString::fromUtf8(bytes)),
                                              Q_ARG(QVariant, suggestedName), Q_ARG(QVariant, extension)));
        else
            QVERIFY(QMetaObject::invokeMethod(screen, "exportBytes", Q_ARG(QVariant, suggestedName),
                                              Q_ARG(QVariant, extension)));

        QObject* panel = screen->findChild<QObject*>(QStringLiteral("exportPanel"));
        QVERIFY(panel);
        QTRY_VERIFY(panel->property("visible").toBool());
        const QString proposed = suggestedName + QLatin1Char('.') + extension;
        QCOMPARE(panel->property("selectedFile").toUrl().fileName(), proposed);
        QTRY_VERIFY(ui->item(QStringLiteral("fileNameTextField")));
        QCOMPARE(ui->item(QStringLiteral("fileNameTextField"))->property("text").toString(), proposed);
        const QStringList filters = panel->property("nameFilters").toStringList();
        QCOMPARE(filters.size(), 1);
        QVERIFY2(filters.first().endsWith(QStringLiteral("(*.") + extension + QLatin1Char(')')), qPrintable(filters.first()));

        accept(QStringLiteral("exportPanel"), QUrl::fromLocalFile(dir.filePath(typedName.isEmpty() ? proposed : typedName)),
               "selectedFile");
        if (QTest::currentTestFailed())
            return;
        QDir folder(dir.path());
        if (writtenName.isEmpty()) {
            QVERIFY(folder.entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
            QCOMPARE(screen->property("savedCount").toInt(), 0);
        } else {
            QCOMPARE(folder.entryList(QDir::Files), QStringList{writtenName});
            QFile written(folder.filePath(writtenName));
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), bytes);
            QCOMPARE(screen->property("savedCount").toInt(), 1);
        }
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
            QVERIFY(QQuickTest::qWaitForPolish(ui->window()));
            QVERIFY(!ui->item(QStringLiteral("alertOkButton")));
        }
    }

    void fileExportCancelDoesNothing()
    {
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
        QVERIFY(QMetaObject::invokeMethod(panel, "reject"));
        QTRY_VERIFY(!panel->property("visible").toBool());
        QCOMPARE(screen->property("savedCount").toInt(), 0);
        QCOMPARE(screen->property("exportError").toString(), QString());
    }

    // The four button styles, each checked through a real press: opacity when disabled,
    // pressed and at rest (disabled wins over pressed), font, padding and colours (light).
    void buttonStyles_data()
    {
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
        if (background->isVisible())
            QCOMPARE(background->property("border").value<QObject*>()->property("width").toInt(), outline);

        const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        QTest::mousePress(ui->window(), Qt::LeftButton, Qt::NoModifier, centre);
        QTRY_COMPARE(button->opacity(), pressedOpacity);
        QTest::mouseRelease(ui->window(), Qt::LeftButton, Qt::NoModifier, centre);
        QTRY_COMPARE(button->opacity(), 1.0);

        button->setEnabled(false);
        QCOMPARE(button->opacity(), 0.4);
        button->setProperty("down", true);
        QCOMPARE(button->opacity(), 0.4);
        QTest::mousePress(ui->window(), Qt::LeftButton, Qt::NoModifier, centre);
        QCOMPARE(button->opacity(), 0.4);
        QTest::mouseRelease(ui->window(), Qt::LeftButton, Qt::NoModifier, centre);
        palette()->setForcedDark(std::nullopt);
    }

    void chips_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("removable");
        QTest::addColumn<QColor>("expected");

        QTest::newRow("code colour, removable") << "Workload"
                                                << "#3F6B4F" << true << QColor(0x3f, 0x6b, 0x4f);
        QTest::newRow("lower-case colour, fixed") << "Isolation"
                                                  << "#9c4221" << false << QColor(0x9c, 0x42, 0x21);
        QTest::newRow("malformed colour is grey") << "Trust"
                                                  << "#12345" << false << QColor::fromRgbF(0.5, 0.5, 0.5);
    }
    void chips()
    {
        QFETCH(QString, text);
        QFETCH(QString, color);
        QFETCH(bool, removable);
        QFETCH(QColor, expected);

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
        QCOMPARE(label->property("color").value<QColor>().rgb(), expected.rgb());
        const QFont font = label->property("font").value<QFont>();
        QCOMPARE(font.pixelSize(), 11);
        QCOMPARE(font.weight(), QFont::DemiBold);
        // The tint behind is the colour at 16 %, in a capsule.
        const QColor tint = background->property("color").value<QColor>();
        QCOMPARE(tint.rgb(), expected.rgb());
        QVERIFY(qAbs(tint.alphaF() - 0.16) < 0.01);
        QCOMPARE(background->property("radius").toDouble(), chip->height() / 2);
        QCOMPARE(remove->isVisible(), removable);
        QCOMPARE(chip->height(), label->height() + 6);
        if (removable) {
            QCOMPARE(remove->x() - (label->x() + label->width()), 4.0);
            QCOMPARE(chip->width(), label->width() + 4 + remove->width() + 16);
            ui->click(remove);
            QTRY_COMPARE(chip->property("removals").toInt(), 1);
        } else {
            QCOMPARE(chip->width(), label->width() + 16);
            ui->click(chip);
            QTRY_COMPARE(chip->property("taps").toInt(), 1);
            QCOMPARE(chip->property("removals").toInt(), 0);
        }
    }

    // The action button shows only with both a title and a handler.
    void emptyStateAction_data()
    {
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
        QVERIFY(QQuickTest::qWaitForPolish(ui->window()));
        QQuickItem* button = empty->findChild<QQuickItem*>(QStringLiteral("emptyStateAction"));
        QVERIFY(button);
        QCOMPARE(button->isVisible(), shown);
        if (shown) {
            QCOMPARE(button->property("kind").toString(), QStringLiteral("accent"));
            ui->click(button);
            QTRY_COMPARE(empty->property("actions").toInt(), 1);
        }
    }

    void appearanceFollowsTheDesktopLive()
    {
        KavrinColor palette;
        const QPalette original = QGuiApplication::palette();
        QPalette dark = original;
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
        QSignalSpy changed(&palette, &KavrinColor::appearanceChanged);
        QGuiApplication::setPalette(dark);
        QTRY_VERIFY(palette.isDark());
        QCOMPARE(palette.paper(), QColor(0x14, 0x18, 0x1f));
        QPalette light = original;
        light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
        QGuiApplication::setPalette(light);
        QTRY_VERIFY(!palette.isDark());
        QCOMPARE(palette.paper(), QColor(0xf8, 0xf2, 0xe4));
        QCOMPARE(changed.size(), 2);
        QGuiApplication::setPalette(original);
    }
};

QTEST_MAIN(TestQml)
#include "tst_qml.moc"
