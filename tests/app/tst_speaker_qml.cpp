// Who spoke, through the real QML window headless over a real bundle seeded with the sample
// project: "Change Speaker" from a row's menu and from the keyboard, a new speaker, "Merge …
// into …" behind its confirmation (Cancel the default), and the speaker count chosen in the
// import sheet and the re-transcription confirmation, down to what the diarizer is given.

#include "QmlHarness.h"
#include "ScriptedCoordinator.h"

#include <BundleSession.h>
#include <LocalModelProbe.h>
#include <OllamaTestServer.h>
#include <ProjectViewModel.h>
#include <TranscriptEditorViewModel.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

// init() builds a new project, sample and window for every test, and cleanup() tears them down, so
// each test starts on the sample's first two rows.
class TestSpeakerQml : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedCoordinator> engine;
    // dir is reset after ui and state in cleanup(), so the project folder outlives the objects
    // that use it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QmlHarness> ui;
    // The sample recording's title. Its row is found as "recordingRow_" plus this title.
    const QString sample = u"Sample: UX Research Interview"_s;
    const QString interviewer = u"Interviewer"_s;
    const QString participant = u"Participant (P1)"_s;

    // Both view models are looked up by objectName inside the loaded QML window.
    ProjectViewModel* window() const { return ui->window()->findChild<ProjectViewModel*>(u"projectViewModel"_s); }
    TranscriptEditorViewModel* editor() const
    {
        return ui->window()->findChild<TranscriptEditorViewModel*>(u"transcriptEditorViewModel"_s);
    }
    KavrinDatabase db() const { return state->currentBundle()->database(); }
    QQuickItem* row(int index) const { return ui->item(u"segmentRow_%1"_s.arg(index)); }
    // Depth-first search for a visible item with that objectName, returning the first found. A
    // null parent gives null, so a lookup inside a row that doesn't exist yet fails the check
    // instead of crashing.
    static QQuickItem* in(QQuickItem* parent, const QString& name)
    {
        if (!parent)
            return nullptr;
        for (QQuickItem* child : parent->childItems()) {
            if (child->objectName() == name && child->isVisible())
                return child;
            if (QQuickItem* found = in(child, name))
                return found;
        }
        return nullptr;
    }
    // A visible item showing `text` (a menu item without a name of its own: a submenu's).
    static QQuickItem* withText(QQuickItem* parent, const QString& text)
    {
        if (!parent)
            return nullptr;
        for (QQuickItem* child : parent->childItems()) {
            if (child->isVisible() && child->inherits("QQuickMenuItem") && child->property("text").toString() == text)
                return child;
            if (QQuickItem* found = withText(child, text))
                return found;
        }
        return nullptr;
    }
    // Empty when the row or its visible speakerName is absent.
    QString shownSpeaker(int index) const
    {
        QQuickItem* name = in(row(index), u"speakerName"_s);
        return name ? name->property("text").toString() : QString();
    }
    // Reads the store by the segment id the editor holds, independent of what the row displays.
    QString storedSpeaker(int index) const
    {
        const Segment s = *db().fetchSegment(editor()->segments().at(index).id);
        return s.speakerId ? db().fetchSpeaker(*s.speakerId)->displayName : QString();
    }
    void clickMenuItem(const QString& name)
    {
        // Menus open asynchronously, so the item is waited for first. The name is the failure
        // message.
        QTRY_VERIFY2(ui->item(name), qPrintable(name));
        ui->click(name);
    }
    void openChangeSpeakerSubmenu(int index)
    {
        // A right click on the row area opens the row's menu, and "Change Speaker" is its submenu.
        ui->click(in(row(index), u"segmentRowArea"_s), Qt::RightButton);
        QTRY_VERIFY(withText(ui->window()->contentItem(), u"Change Speaker"_s));
        ui->click(withText(ui->window()->contentItem(), u"Change Speaker"_s));
    }

private slots:
    void initTestCase()
    {
        // Points OLLAMA_HOST at a loopback port from unusedLoopbackPort before any window is
        // loaded.
        qputenv("OLLAMA_HOST", QByteArrayLiteral("127.0.0.1:") + QByteArray::number(kavrin::testing::unusedLoopbackPort()));
    }
    void init()
    {
        // Warnings are collected per test and checked in cleanup().
        QmlHarness::warnings().clear();
        engine = std::make_unique<ScriptedCoordinator>();
        dir = std::make_unique<QTemporaryDir>();
        state = std::make_unique<AppState>(makeBundleOpener(engine->coordinator));
        ui = std::make_unique<QmlHarness>(state.get());
        QVERIFY(ui->load());
        ui->window()->resize(1100, 700);
        // A new project in the test's temporary directory, seeded below with the sample.
        state->createProject(QUrl::fromLocalFile(dir->filePath(u"Study.qproj"_s)));
        QTRY_VERIFY(ui->item(u"projectView"_s));
        window()->seedSampleProject();
        QTRY_VERIFY(ui->item(u"recordingRow_"_s + sample));
        ui->click(u"recordingRow_"_s + sample);
        QTRY_VERIFY(ui->item(u"transcriptEditor"_s));
        QTRY_VERIFY(row(1));
        QCOMPARE(shownSpeaker(0), interviewer);
        // Rows 0 and 1 start on different speakers, which the tests rely on.
        QCOMPARE(shownSpeaker(1), participant);
    }
    void cleanup()
    {
        // Window, then state, then engine are destroyed, and the thread pool is drained. After
        // that, any QML warning raised during the test fails it.
        ui.reset();
        state.reset();
        engine.reset();
        dir.reset();
        QThreadPool::globalInstance()->waitForDone();
        const QStringList warnings = QmlHarness::warnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void changeSpeakerFromTheRowMenu()
    {
        openChangeSpeakerSubmenu(0);
        QTRY_VERIFY(ui->item(u"changeSpeakerItem_"_s + participant));
        // The row's own speaker can't be chosen again.
        QQuickItem* own = ui->item(u"changeSpeakerItem_"_s + interviewer);
        QVERIFY(own);
        // The row's current speaker is listed but disabled.
        QCOMPARE(own->property("enabled").toBool(), false);
        ui->click(u"changeSpeakerItem_"_s + participant);
        QTRY_COMPARE(shownSpeaker(0), participant);
        QCOMPARE(storedSpeaker(0), participant);
        // Row 2 is also the Interviewer's and keeps that speaker.
        QCOMPARE(shownSpeaker(2), interviewer); // only that row
    }

    // Ctrl+Shift+S on the selected row, then the arrows and Return; and the row menu from the
    // Menu key, its "New Speaker…" prompt answered from the keyboard.
    void changeSpeakerFromTheKeyboard()
    {
        // A left click selects row 1, whose speaker is the Participant.
        ui->click(in(row(1), u"segmentRowArea"_s));
        QTRY_COMPARE(editor()->selectedSegmentId(), editor()->segments().at(1).id);
        QTest::keyClick(ui->window(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(ui->item(u"changeSpeakerItem_"_s + interviewer));
        QTest::keyClick(ui->window(), Qt::Key_Down);
        QTest::keyClick(ui->window(), Qt::Key_Return);
        QTRY_COMPARE(shownSpeaker(1), interviewer);
        QCOMPARE(storedSpeaker(1), interviewer);
        // The submenu closes once a speaker is chosen.
        QTRY_VERIFY(!ui->item(u"changeSpeakerItem_"_s + interviewer));

        QTest::keyClick(ui->window(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        clickMenuItem(u"newSpeakerItem"_s);
        QTRY_VERIFY(ui->item(u"promptField"_s));
        // With two speakers in the recording, the proposal is "Speaker 3". The field has focus, so
        // typing goes straight into it.
        QTRY_COMPARE(ui->item(u"promptField"_s)->property("text").toString(), u"Speaker 3"_s);
        QTRY_VERIFY(ui->item(u"promptField"_s)->hasActiveFocus());
        for (QChar c : u"Carmen"_s)
            QTest::keyClick(ui->window(), c.toLatin1());
        QTest::keyClick(ui->window(), Qt::Key_Return);
        QTRY_COMPARE(shownSpeaker(1), u"Carmen"_s);
        QCOMPARE(storedSpeaker(1), u"Carmen"_s);

        // The context-menu key opens the selected row's menu, with the speakers in it.
        QTest::keyClick(ui->window(), Qt::Key_Menu);
        QTRY_VERIFY(ui->item(u"splitSegmentItem"_s));
        // After Carmen was added, the menu offers at least one merge.
        QVERIFY(ui->item(u"mergeSpeakerItem_0"_s));
        QTest::keyClick(ui->window(), Qt::Key_Escape);
        QTRY_VERIFY(!ui->item(u"splitSegmentItem"_s));
    }

    void mergeAsksFirst()
    {
        ui->click(in(row(0), u"segmentRowArea"_s), Qt::RightButton);
        clickMenuItem(u"mergeSpeakerItem_0"_s);
        QTRY_VERIFY(ui->item(u"confirmCancelButton"_s));
        QCOMPARE(ui->item(u"dialogTitle"_s)->property("text").toString(),
                 u"Merge %1 into %2?"_s.arg(interviewer, participant));
        // The menu closed when the confirmation opened.
        QVERIFY(ui->item(u"mergeSpeakerItem_0"_s) == nullptr);
        // Return answers with Cancel: nothing is merged.
        QTest::keyClick(ui->window(), Qt::Key_Return);
        QTRY_VERIFY(!ui->item(u"confirmCancelButton"_s));
        // Both speakers are still stored.
        QCOMPARE(db().fetchSpeakers(editor()->recordingId()).size(), 2);
        QCOMPARE(shownSpeaker(0), interviewer);

        ui->click(in(row(0), u"segmentRowArea"_s), Qt::RightButton);
        clickMenuItem(u"mergeSpeakerItem_0"_s);
        QTRY_VERIFY(ui->item(u"confirmDestructiveButton"_s));
        ui->click(u"confirmDestructiveButton"_s);
        QTRY_COMPARE(shownSpeaker(0), participant);
        // Every segment of the recording now belongs to the Participant.
        for (int i = 0; i < editor()->segmentCount(); ++i)
            QCOMPARE(storedSpeaker(i), participant);
        // The Interviewer is gone from the recording.
        QCOMPARE(db().fetchSpeakers(editor()->recordingId()).size(), 1);
    }

    // The import sheet after the file panel: Return alone transcribes with the count detected;
    // a digit first gives the count; A goes back to detecting; Escape imports nothing.
    void importSheetSpeakerCount_data()
    {
        QTest::addColumn<QString>("keys"); // typed before Return; "esc": Escape instead
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::newRow("Return alone") << u""_s << 0 << 0;
        QTest::newRow("two") << u"2"_s << 2 << 2;
        QTest::newRow("one") << u"1"_s << 1 << 1;
        QTest::newRow("six") << u"6"_s << 6 << 6;
        // "a" after "2" returns the choice to detecting automatically, so 0 and 0 are expected.
        QTest::newRow("two, then automatic") << u"2a"_s << 0 << 0;
        QTest::newRow("Escape") << u"esc"_s << -1 << -1;
    }
    void importSheetSpeakerCount()
    {
        QFETCH(QString, keys);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        const qsizetype before = window()->recordings().size();
        QObject* sheet = ui->object(u"importSheet"_s);
        QVERIFY(sheet);
        // Setting file and present on the sheet stands in for the file panel, opening the sheet
        // for jfk.wav.
        sheet->setProperty("file", QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav")));
        sheet->setProperty("present", true);
        QTRY_VERIFY(ui->item(u"importTranscribeButton"_s));
        // Focus is on the transcribe button, so a bare Return starts the import.
        QTRY_VERIFY(ui->item(u"importTranscribeButton"_s)->hasActiveFocus());
        QCOMPARE(ui->item(u"dialogTitle"_s)->property("text").toString(), u"Transcribe “jfk.wav”"_s);
        QSignalSpy finished(window(), &ProjectViewModel::runFinished);
        if (keys == u"esc"_s) {
            QTest::keyClick(ui->window(), Qt::Key_Escape);
            QTRY_VERIFY(!ui->item(u"importTranscribeButton"_s));
            // A short wait to see that no recording appears after Escape.
            QTest::qWait(200);
            QCOMPARE(window()->recordings().size(), before);
            return;
        }
        for (QChar c : keys)
            QTest::keyClick(ui->window(), c.toLatin1());
        const SpeakerCount chosen{minimum, maximum};
        // The combo shows "Detect automatically" for 0 and 0, otherwise the number, e.g. "6".
        QTRY_COMPARE(ui->item(u"speakerCountCombo"_s)->property("displayText").toString(),
                     chosen.isAutomatic() ? u"Detect automatically"_s : QString::number(minimum));
        QTest::keyClick(ui->window(), Qt::Key_Return);
        QVERIFY(finished.wait(20'000));
        QCOMPARE(window()->recordings().size(), before + 1);
        QCOMPARE(engine->diarizer->lastMinimumSpeakers.load(), minimum);
        QCOMPARE(engine->diarizer->lastMaximumSpeakers.load(), maximum);
        // The count is stored with the new recording, the last in the list.
        QCOMPARE(db().fetchSpeakerCount(window()->recordings().last().id), chosen);
    }

    // The re-transcription confirmation proposes the stored count; its keys choose another;
    // Return still answers with Cancel.
    void retranscribeSpeakerCount()
    {
        const QUuid id = editor()->recordingId();
        // The stored range 2 to 4, shown as "2–4" in the confirmation.
        db().setSpeakerCount(id, SpeakerCount::between(2, 4));
        ui->click(u"recordingActionsButton"_s);
        clickMenuItem(u"retranscribeItem"_s);
        QTRY_VERIFY(ui->item(u"confirmCancelButton"_s));
        QTRY_COMPARE(ui->item(u"speakerCountCombo"_s)->property("displayText").toString(), u"2–4"_s);
        QTest::keyClick(ui->window(), Qt::Key_Return);
        QTRY_VERIFY(!ui->item(u"confirmCancelButton"_s));
        QVERIFY(!window()->hasPendingRetranscribe());
        // Cancel leaves the stored count as it was.
        QCOMPARE(db().fetchSpeakerCount(id), SpeakerCount::between(2, 4));

        ui->click(u"recordingActionsButton"_s);
        clickMenuItem(u"retranscribeItem"_s);
        QTRY_VERIFY(ui->item(u"confirmDestructiveButton"_s));
        // Key 3 chooses exactly three speakers.
        QTest::keyClick(ui->window(), Qt::Key_3);
        QTRY_COMPARE(ui->item(u"speakerCountCombo"_s)->property("displayText").toString(), u"3"_s);
        ui->click(u"confirmDestructiveButton"_s);
        // Stored before the run starts, for this run (the sample has no media to run on; the
        // coordinator's tests follow the count into the diarizer) and the later ones.
        QCOMPARE(db().fetchSpeakerCount(id), SpeakerCount::exactly(3));
        // The run ends quickly since the sample has no media, and the test waits for it so cleanup
        // doesn't race it.
        QTRY_VERIFY_WITH_TIMEOUT(!window()->hasActiveTask(id), 20'000);
    }
};

QTEST_MAIN(TestSpeakerQml)
#include "tst_speaker_qml.moc"
