// The real QML window, headless: every screen loads without a QML warning, and the main
// flows are driven through it like a user would.

#include "FakeSession.h"
#include "QmlHarness.h"
#include "ScriptedCoordinator.h"

#include <BundleSession.h>

#include <KavrinColor.h>
#include <ProjectViewModel.h>

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kavrin;
using namespace kavrin::test;

class TestQml : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeOpener> opener;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QmlHarness> ui;

    ProjectViewModel* vm() const
    {
        return ui->window()->findChild<ProjectViewModel*>(QStringLiteral("projectViewModel"));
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
        accept(QStringLiteral("newProjectPanel"), QUrl::fromLocalFile(QStringLiteral("/tmp/Field Interviews.qproj")), "selectedFile");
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
        createProject();
        QCOMPARE(opener->lastProject->title, QStringLiteral("Field Interviews"));
        QVERIFY(ui->item(QStringLiteral("welcomeGuide")));
        QCOMPARE(ui->window()->title(), QStringLiteral("Field Interviews"));
        ui->click(QStringLiteral("closeProjectButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("welcomeView")));
    }

    void openFailureShowsTheAlertUntilDismissed()
    {
        opener->error = QStringLiteral("This project was created by a newer version of Kavrin (schema 2) than this build supports (schema 1). Update Kavrin to open it.");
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
        QVERIFY(ui->item(QStringLiteral("comingLater")));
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
        QVERIFY(ui->item(QStringLiteral("comingLater")));
    }

    // The real coordinator and engine on a bundle on disk, only the two models scripted:
    // a cancelled run and a run to the end, seen in the pills.
    void realEngineCancelThenTranscribe()
    {
        using namespace kavrin::transcription;
        ScriptedCoordinator engine;
        engine.recognizer->slowDownload = true;
        engine.recognizer->results = {RecognitionResult{{RecognizedSegment{0.3f, 3.9f, " And so, my fellow Americans,", std::nullopt}}, "en"}};
        engine.diarizer->spans = {DiarizedSpan{"SPEAKER_00", 0.0f, 11.0f}};
        QTemporaryDir dir;
        ui.reset();
        state = std::make_unique<AppState>(makeBundleOpener(engine.coordinator));
        ui = std::make_unique<QmlHarness>(state.get());
        QVERIFY(ui->load());
        state->createProject(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Study.qproj"))));
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));

        QMetaObject::invokeMethod(vm(), "importAndTranscribeUrl",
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
        QMetaObject::invokeMethod(vm(), "importAndTranscribeUrl",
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

    void otherPanesLoad()
    {
        opener->next->rows = {makeRecording(QStringLiteral("Alice"), RecordingStatus::transcribing)};
        createProject();
        QCOMPARE(pillOf(QStringLiteral("Alice")), QStringLiteral("Interrupted"));
        ui->click(QStringLiteral("privacySidebarItem"));
        QTRY_VERIFY(ui->item(QStringLiteral("privacyDashboard")));
        QVERIFY(ui->item(QStringLiteral("showInFileManagerButton")));
        ui->click(QStringLiteral("methodologyReportButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("reportDoneButton")));
        ui->click(QStringLiteral("reportDoneButton"));
        QTRY_VERIFY(!vm()->isShowingMethodologyReport());
        ui->click(QStringLiteral("renameProjectButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("promptCancelButton")));
        ui->click(QStringLiteral("promptCancelButton"));
        QTRY_VERIFY(!vm()->isRenamingProject());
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
