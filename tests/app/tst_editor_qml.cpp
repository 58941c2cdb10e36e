// The transcript editor in the real QML window, headless, over a real bundle seeded with
// the sample project: coding by key, menu and chip, text edit, speaker rename, split,
// merge, the four exports, and the alerts.

#include "QmlHarness.h"
#include "ScriptedCoordinator.h"

#include <BundleSession.h>
#include <LocalModelProbe.h>
#include <OllamaTestServer.h>
#include <ProjectViewModel.h>
#include <TranscriptEditorViewModel.h>

#include <kavrin/data/Sqlite.h>
#include <kavrin/model/Uuid.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace kavrin;
using namespace kavrin::test;

// Qt Test suite that drives the real QML window. init opens a fresh bundle with the sample project
// and its editor before every test, and cleanup fails the test if any QML warning appeared.
class TestEditorQml : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedCoordinator> engine;
    // The folder that holds the bundle; it is reset last in cleanup, after everything that uses
    // the bundle is gone.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QmlHarness> ui;
    // The display name of the seeded recording, used in row object names, the editor title and the
    // proposed export file names.
    const QString sample = QStringLiteral("Sample: UX Research Interview");

    // Looked up by object name on every call, so it always returns the view model the window
    // currently holds.
    ProjectViewModel* window() const
    {
        return ui->window()->findChild<ProjectViewModel*>(QStringLiteral("projectViewModel"));
    }
    // Also looked up on each call, so it follows the editor that is shown now. It can be null
    // while no recording is open.
    TranscriptEditorViewModel* editor() const
    {
        return ui->window()->findChild<TranscriptEditorViewModel*>(QStringLiteral("transcriptEditorViewModel"));
    }
    // The database of the bundle that is open now.
    KavrinDatabase db() const { return state->currentBundle()->database(); }
    // Null when that row's delegate is not built, for example when it is far outside the list's
    // view.
    QQuickItem* row(int index) const { return ui->item(QStringLiteral("segmentRow_%1").arg(index)); }
    // Depth-first search for the first visible descendant with this object name. A null parent
    // gives null, so calls can be nested.
    QQuickItem* in(QQuickItem* parent, const QString& name) const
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
    // Names of the accepted codes on the row, read from the segment model rather than from the UI,
    // in the order the model returns them.
    QStringList chipsOf(int index) const
    {
        QStringList names;
        for (const Code& c : editor()->segmentModel()->acceptedCodes(editor()->segments().at(index).id))
            names.append(c.name);
        return names;
    }
    // A recording of `count` segments: mostly one-liners, every fifth a long paragraph, every
    // seventh a few lines, and the stretch from 480 on long throughout.
    void addLongRecording(const QString& name, int count)
    {
        // Copies the sample recording, then gives it a new id so it is stored as a separate
        // recording.
        Recording recording = window()->recordings().first();
        recording.id = QUuid::createUuid();
        recording.displayName = name;
        // Marked transcribed, so the editor shows its segments instead of the no-transcript state.
        recording.status = RecordingStatus::transcribed;
        db().insertRecording(recording);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Two speakers, assigned alternately by i % 2.
        const QList<Speaker> speakers{Speaker{QUuid::createUuid(), recording.id, QStringLiteral("SPEAKER_00"),
                                              QStringLiteral("Interviewer"), QStringLiteral("#4c5a72")},
                                      Speaker{QUuid::createUuid(), recording.id, QStringLiteral("SPEAKER_01"),
                                              QStringLiteral("Participant"), QStringLiteral("#9c4221")}};
        const QString sentence = QStringLiteral("we talked about how the night shift changed once the new rota came in, ");
        QList<Segment> segments;
        for (int i = 0; i < count; ++i) {
            // Worked examples: i = 0 and i = 10 are multiples of five, giving 14 sentences; i = 3
            // and i = 17 leave 3 mod 7, giving 4; i = 1 gives 0; every i from 480 on gives 14.
            const int sentences = (i >= 480 || i % 5 == 0) ? 14 : i % 7 == 3 ? 4 : 0;
            // Each text starts with "Row i." and ends with "Yes.", so even an empty row has text.
            const QString text = QStringLiteral("Row %1. ").arg(i) + sentence.repeated(sentences) + QStringLiteral("Yes.");
            // Row i runs from 2i to 2i + 1.9 seconds and has order index i.
            segments.append(Segment{
                QUuid::createUuid(), recording.id, speakers.at(i % 2).id, i * 2.0, i * 2.0 + 1.9, text, i, {}, false, now, now});
        }
        // Stores all the segments and both speakers in one commit.
        db().commitTranscriptionResult(recording.id, segments, speakers, {});
        // Reloads the project so the sidebar lists the new recording.
        window()->loadProject();
    }
    // The row lies inside the list's viewport, centred unless the list stands at one of its ends.
    bool centred(QQuickItem* list, int index) const
    {
        QQuickItem* item = row(index);
        if (!item)
            return false;
        // The row's top edge in the list's own coordinates; a negative value means it is scrolled
        // above the viewport.
        const double top = item->mapToItem(list, QPointF(0, 0)).y();
        const double bottom = top + item->height();
        // Allows half a pixel of slack for fractional positions. A row that is cut off on either
        // side is never counted as centred.
        if (top < -0.5 || bottom > list->height() + 0.5)
            return false;
        // The row's midpoint minus the list's midpoint; within 2 px counts as centred.
        const double offCentre = (top + bottom) / 2 - list->height() / 2;
        if (std::abs(offCentre) <= 2)
            return true;
        // A row that stays above centre is accepted only when the list cannot scroll up any
        // further, and one below centre only when the list is at its end. Row 0, for example, sits
        // above centre with atYBeginning true.
        return (offCentre < 0 && list->property("atYBeginning").toBool())
               || (offCentre > 0 && list->property("atYEnd").toBool());
    }
    // Describes where the row sits, for failure messages.
    QString placement(QQuickItem* list, int index) const
    {
        QQuickItem* item = row(index);
        if (!item)
            return QStringLiteral("row %1 is not built").arg(index);
        return QStringLiteral("row %1 at %2..%3 of a %4 px list (contentY %5, contentHeight %6)")
            .arg(index)
            .arg(item->mapToItem(list, QPointF(0, 0)).y())
            .arg(item->mapToItem(list, QPointF(0, item->height())).y())
            .arg(list->height())
            .arg(list->property("contentY").toDouble())
            .arg(list->property("contentHeight").toDouble());
    }
    void clickMenuItem(const QString& name)
    {
        // Menu items are created when the popup opens, so the helper waits for the item before
        // clicking it.
        QTRY_VERIFY2(ui->item(name), qPrintable(name));
        ui->click(name);
    }

private slots:
    // The editor probes on opening; point it where no Ollama of the machine's own listens.
    void initTestCase()
    {
        // Points the probe at an unused local port, so no Ollama that happens to run on the
        // machine is found and the AI banner shows.
        qputenv("OLLAMA_HOST", QByteArrayLiteral("127.0.0.1:") + QByteArray::number(kavrin::testing::unusedLoopbackPort()));
    }
    void init()
    {
        // The warning list is shared across tests, so it is cleared here and cleanup sees only
        // this test's warnings.
        QmlHarness::warnings().clear();
        engine = std::make_unique<ScriptedCoordinator>();
        dir = std::make_unique<QTemporaryDir>();
        // Bundles are opened through the scripted coordinator, so state refers to engine and must
        // be destroyed before it.
        state = std::make_unique<AppState>(makeBundleOpener(engine->coordinator));
        ui = std::make_unique<QmlHarness>(state.get());
        QVERIFY(ui->load());
        // A fixed window size keeps the layout and scroll positions the same from run to run.
        ui->window()->resize(1100, 700);
        state->createProject(QUrl::fromLocalFile(dir->filePath(QStringLiteral("Study.qproj"))));
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
        // Seeding runs after the project view exists, since it goes through that view's model.
        window()->seedSampleProject();
        QTRY_VERIFY(ui->item(QStringLiteral("recordingRow_") + sample));
        ui->click(QStringLiteral("recordingRow_") + sample);
        QTRY_VERIFY(ui->item(QStringLiteral("transcriptEditor")));
        QTRY_VERIFY(row(0));
        // The sample recording has seven segments; later tests rely on this count and on the rows'
        // text.
        QCOMPARE(editor()->segmentCount(), 7);
    }
    void cleanup()
    {
        // Teardown order: first the UI, then the state that uses the coordinator, then the
        // coordinator, and last the folder with the files.
        ui.reset();
        state.reset();
        engine.reset();
        dir.reset();
        // Collected after teardown, so warnings raised while closing also fail the test.
        const QStringList warnings = QmlHarness::warnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void codeAndUncodeByKeyMenuAndChip()
    {
        QCOMPARE(ui->item(QStringLiteral("editorTitle"))->property("text").toString(), sample);
        QVERIFY(ui->item(QStringLiteral("codingLegend")));
        QVERIFY(!ui->item(QStringLiteral("noCodesBanner")));
        const QStringList legend = visibleTexts(ui->item(QStringLiteral("codingLegend")));
        // The legend maps digit keys to codes; key 1 is Core Value.
        QVERIFY2(legend.contains(QStringLiteral("1 = Core Value")), qPrintable(legend.join(u',')));

        // The codes the row already has, so the checks below look only at the change.
        const QStringList before = chipsOf(0);
        ui->click(in(row(0), QStringLiteral("segmentRowArea")));
        QTRY_COMPARE(editor()->selectedSegmentId(), editor()->segments().at(0).id);
        // With a row selected, key 1 toggles the first code on it; the new code is appended after
        // the existing ones.
        QTest::keyClick(ui->window(), Qt::Key_1, Qt::NoModifier);
        QCOMPARE(chipsOf(0), before + QStringList{QStringLiteral("Core Value")});
        // The chip appears asynchronously, hence QTRY.
        QTRY_VERIFY(in(row(0), QStringLiteral("codeChip_Core Value")));
        // A second press of the same key removes the code again.
        QTest::keyClick(ui->window(), Qt::Key_1, Qt::NoModifier);
        QCOMPARE(chipsOf(0), before);
        QTRY_VERIFY(!in(row(0), QStringLiteral("codeChip_Core Value")));

        // The menu adds; the chip's remove button removes exactly that assignment.
        ui->click(in(row(0), QStringLiteral("addCodeButton")));
        clickMenuItem(QStringLiteral("addCodeItem_Feature Request"));
        QTRY_VERIFY(in(row(0), QStringLiteral("codeChip_Feature Request")));
        // The database gains exactly one assignment row for the code added from the menu.
        QCOMPARE(db().fetchCodeAssignments(editor()->segments().at(0).id).size(), before.size() + 1);
        // The remove button is looked up inside that particular chip, so the click removes that
        // one assignment.
        ui->click(in(in(row(0), QStringLiteral("codeChip_Feature Request")), QStringLiteral("chipRemoveButton")));
        QTRY_VERIFY(!in(row(0), QStringLiteral("codeChip_Feature Request")));
        QCOMPARE(db().fetchCodeAssignments(editor()->segments().at(0).id).size(), before.size());

        // Down arrow moves the selection and flashes the new row.
        QTest::keyClick(ui->window(), Qt::Key_Down);
        // The selection moves synchronously with the key press, so no QTRY is needed.
        QCOMPARE(editor()->selectedSegmentId(), editor()->segments().at(1).id);
        QCOMPARE(editor()->flashedSegmentId(), editor()->segments().at(1).id);
    }

    void editTextAndRenameSpeaker()
    {
        ui->click(in(row(1), QStringLiteral("editTextButton")));
        QTRY_VERIFY(in(row(1), QStringLiteral("editTextArea")));
        QQuickItem* area = in(row(1), QStringLiteral("editTextArea"));
        // The area opens holding the stored text.
        QVERIFY(area->property("text").toString().startsWith(QStringLiteral("Well, the main thing")));
        // Spaces on both sides, to check that saving trims the text.
        area->setProperty("text", QStringLiteral("  Well, it is faster.  "));
        ui->click(in(row(1), QStringLiteral("saveTextButton")));
        QTRY_VERIFY(!in(row(1), QStringLiteral("editTextArea")));
        QCOMPARE(in(row(1), QStringLiteral("segmentText"))->property("text").toString(),
                 QStringLiteral("Well, it is faster."));
        // After the change, the row shows an "Edited" mark.
        QVERIFY(visibleTexts(row(1)).contains(QStringLiteral("Edited")));
        QCOMPARE(db().fetchSegment(editor()->segments().at(1).id)->text, QStringLiteral("Well, it is faster."));

        // The rename popover: keys reach the field, not the coding shortcuts.
        ui->click(in(row(0), QStringLiteral("segmentRowArea")));
        // Taken after selecting row 0, so the key presses below can be checked against it.
        const QStringList before = chipsOf(0);
        ui->click(in(row(0), QStringLiteral("speakerLabel")));
        QTRY_VERIFY(ui->item(QStringLiteral("renameSpeakerField")));
        QQuickItem* field = ui->item(QStringLiteral("renameSpeakerField"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("Interviewer"));
        // These key presses go to the focused rename field, so they neither toggle a code nor move
        // the selection.
        QTest::keyClick(ui->window(), Qt::Key_1);
        QTest::keyClick(ui->window(), Qt::Key_Down);
        QCOMPARE(chipsOf(0), before);
        QCOMPARE(editor()->selectedSegmentId(), editor()->segments().at(0).id);
        field->setProperty("text", QStringLiteral("Moderator"));
        // setProperty does not emit textEdited the way typing would, so the signal is invoked by
        // hand.
        QMetaObject::invokeMethod(field, "textEdited");
        ui->click(QStringLiteral("renameSpeakerSave"));
        QTRY_VERIFY(!ui->item(QStringLiteral("renameSpeakerField")));
        // Every row of that speaker, and only those.
        for (int i = 0; i < editor()->segmentCount(); ++i) {
            // Rows whose delegates are not built have no name item and are skipped.
            QQuickItem* name = in(row(i), QStringLiteral("speakerName"));
            if (!name)
                continue;
            const bool interviewer = editor()->segments().at(i).speakerId == editor()->segments().at(0).speakerId;
            // Rows of the renamed speaker show the new name, and all other rows keep the
            // participant's label.
            QCOMPARE(name->property("text").toString(),
                     interviewer ? QStringLiteral("Moderator") : QStringLiteral("Participant (P1)"));
        }
    }

    // Rows line up whatever the length of their text: a one-word row and a row that wraps
    // over several lines put their coding bar, time, text, chips and actions at the same x,
    // the bar at the same width.
    void rowsAlignWhateverTheirTextLength()
    {
        // Opens the edit area on a row, sets its text and saves, waiting for each step to finish.
        const auto setText = [&](int index, const QString& text) {
            ui->click(in(row(index), QStringLiteral("editTextButton")));
            QTRY_VERIFY(in(row(index), QStringLiteral("editTextArea")));
            in(row(index), QStringLiteral("editTextArea"))->setProperty("text", text);
            ui->click(in(row(index), QStringLiteral("saveTextButton")));
            QTRY_VERIFY(!in(row(index), QStringLiteral("editTextArea")));
        };
        setText(1, QStringLiteral("Yes."));
        // Six copies of a long sentence, so the text wraps over several lines.
        setText(3, QStringLiteral("When I tried to export the data, I could not find the button anywhere. ").repeated(6));
        // The saved text is laid out on the next polish, not at once.
        QTRY_VERIFY(in(row(3), QStringLiteral("segmentText"))->height()
                    > 3 * in(row(1), QStringLiteral("segmentText"))->height());

        // Geometry in scene coordinates, so rows at different heights can be compared by x. A
        // missing item gives a null rectangle.
        const auto geometry = [&](QQuickItem* item) {
            return item ? QRectF(item->mapToScene(QPointF(0, 0)), item->size()) : QRectF();
        };
        for (const char* name : {"densityBar", "playSegmentButton", "segmentText", "editTextButton", "addCodeButton"}) {
            const QRectF shortRow = geometry(in(row(1), QString::fromLatin1(name)));
            const QRectF longRow = geometry(in(row(3), QString::fromLatin1(name)));
            // Both rows must have the element; the failure names it.
            QVERIFY2(!shortRow.isNull() && !longRow.isNull(), name);
            QVERIFY2(qFuzzyCompare(shortRow.x(), longRow.x()),
                     qPrintable(QStringLiteral("%1 at x %2 and %3").arg(name).arg(shortRow.x()).arg(longRow.x())));
            QVERIFY2(qFuzzyCompare(shortRow.width(), longRow.width()),
                     qPrintable(QStringLiteral("%1 %2 and %3 wide").arg(name).arg(shortRow.width()).arg(longRow.width())));
        }
        // The coding bar has a fixed width of 4 px.
        QCOMPARE(geometry(in(row(1), QStringLiteral("densityBar"))).width(), 4.0);
        // The two rows carry different codes from the sample; what is compared is the first chip's
        // x position.
        const QRectF shortChip = geometry(in(row(1), QStringLiteral("codeChip_Core Value")));
        const QRectF longChip = geometry(in(row(3), QStringLiteral("codeChip_Usability Issue")));
        QVERIFY(!shortChip.isNull() && !longChip.isNull());
        QCOMPARE(shortChip.x(), longChip.x());
    }

    // The database refuses the write (full, or held by another program past the wait): the
    // alert says why and, once it is dismissed, the open field still holds what was typed;
    // saving again after the cause is gone stores it and closes the field.
    void failedSaveKeepsTheOpenField_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("renaming");
        QTest::addColumn<QString>("reason");
        // The reason texts are SQLite's own error messages for each cause.
        QTest::newRow("disk full, text edit") << "full" << false << "database or disk is full";
        QTest::newRow("disk full, speaker rename") << "full" << true << "database or disk is full";
        QTest::newRow("locked by another program, text edit") << "locked" << false << "database is locked";
        QTest::newRow("locked by another program, speaker rename") << "locked" << true << "database is locked";
    }

    void failedSaveKeepsTheOpenField()
    {
        QFETCH(QString, cause);
        QFETCH(bool, renaming);
        QFETCH(QString, reason);
        // Long enough to need pages the full file cannot add.
        const QString typed = QStringLiteral("Corrected wording ").repeated(600).trimmed();
        // The rename uses row 0's speaker, and the text edit uses row 1.
        const int index = renaming ? 0 : 1;
        const QUuid segmentId = editor()->segments().at(index).id;
        const QUuid speakerId = *editor()->segments().at(index).speakerId;
        const QString fieldName = renaming ? QStringLiteral("renameSpeakerField") : QStringLiteral("editTextArea");
        const QString saveName = renaming ? QStringLiteral("renameSpeakerSave") : QStringLiteral("saveTextButton");
        // Looked up again on each call, since the field can be recreated. The rename field is a
        // popover, so it is found anywhere in the window; the text area is found inside its row.
        const auto field = [&] { return renaming ? ui->item(fieldName) : in(row(index), fieldName); };
        const auto clickSave = [&] {
            if (renaming)
                ui->click(saveName);
            else
                ui->click(in(row(index), saveName));
        };
        if (renaming) {
            ui->click(in(row(index), QStringLiteral("speakerLabel")));
            QTRY_VERIFY(field());
            field()->setProperty("text", typed);
            QMetaObject::invokeMethod(field(), "textEdited");
        } else {
            ui->click(in(row(index), QStringLiteral("editTextButton")));
            QTRY_VERIFY(field());
            field()->setProperty("text", typed);
        }
        // The stored values before the failed save, to show the failure changed nothing.
        const QString storedText = db().fetchSegment(segmentId)->text;
        const QString storedName = db().fetchSpeaker(speakerId)->displayName;

        // A second, separate connection to the same database file, used to hold the write lock in
        // the locked case.
        const std::unique_ptr<SqliteConnection> other = SqliteConnection::open(
            QDir(state->currentBundle()->rootPath()).filePath(QStringLiteral("project.sqlite")));
        // VACUUM shrinks the file. SQLite never lowers max_page_count below the current size, so
        // asking for 1 pins the file at that size and no new page can be added.
        if (cause == QLatin1String("full"))
            db().dbQueue()->withConnection([](SqliteConnection& c) { c.execute("VACUUM; PRAGMA max_page_count = 1"); });
        else
            other->execute("BEGIN IMMEDIATE");
        clickSave();

        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        const QString message = ui->item(QStringLiteral("dialogMessage"))->property("text").toString();
        QVERIFY2(message.contains(reason), qPrintable(message));
        // The field is still open while the alert shows, and it still holds the typed text.
        QVERIFY(field());
        QCOMPARE(field()->property("text").toString(), typed);
        ui->click(QStringLiteral("alertOkButton"));
        // Dismissing the alert clears the error flag.
        QTRY_VERIFY(!editor()->hasLoadError() && !ui->item(QStringLiteral("alertOkButton")));
        // Dismissing the alert leaves the field open with the draft.
        QVERIFY(field());
        QCOMPARE(field()->property("text").toString(), typed);
        // Nothing reached the database.
        QCOMPARE(db().fetchSegment(segmentId)->text, storedText);
        QCOMPARE(db().fetchSpeaker(speakerId)->displayName, storedName);

        // Removes the cause: the page cap is raised again, or the other connection gives up its
        // lock.
        if (cause == QLatin1String("full"))
            db().dbQueue()->withConnection([](SqliteConnection& c) { c.execute("PRAGMA max_page_count = 1073741823"); });
        else
            other->execute("ROLLBACK");
        clickSave();
        // A successful save closes the field.
        QTRY_VERIFY(!field());
        QVERIFY(!editor()->hasLoadError());
        if (renaming) {
            QCOMPARE(db().fetchSpeaker(speakerId)->displayName, typed);
            QTRY_COMPARE(in(row(index), QStringLiteral("speakerName"))->property("text").toString(), typed);
        } else {
            QCOMPARE(db().fetchSegment(segmentId)->text, typed);
            QTRY_COMPARE(in(row(index), QStringLiteral("segmentText"))->property("text").toString(), typed);
        }
    }

    void splitThroughTheSheetThenMerge()
    {
        // A right click opens the row's context menu.
        ui->click(in(row(0), QStringLiteral("segmentRowArea")), Qt::RightButton);
        QTRY_VERIFY(ui->item(QStringLiteral("splitSegmentItem")));
        QVERIFY(!ui->item(QStringLiteral("mergeWithPreviousItem"))); // the first row has no previous
        ui->click(QStringLiteral("splitSegmentItem"));
        // The split sheet shows one button for each word.
        QTRY_VERIFY(ui->item(QStringLiteral("splitWord_3")));
        // Confirm stays disabled until a split point is chosen.
        QCOMPARE(ui->item(QStringLiteral("splitConfirmButton"))->property("enabled").toBool(), false);
        // The first word cannot be chosen, since splitting there would leave the first part empty.
        QCOMPARE(ui->item(QStringLiteral("splitWord_0"))->property("enabled").toBool(), false);
        // Splitting at word 3 keeps the first three words, "So, thinking about", in the first
        // part.
        ui->click(QStringLiteral("splitWord_3"));
        QTRY_COMPARE(ui->item(QStringLiteral("splitPreviewFirst"))->property("text").toString(),
                     QStringLiteral("So, thinking about"));
        QVERIFY(ui->item(QStringLiteral("splitPreviewSecond"))->property("text").toString().startsWith(u"your experience"));
        ui->click(QStringLiteral("splitConfirmButton"));
        // The split adds one segment, making eight.
        QTRY_COMPARE(editor()->segmentCount(), 8);
        QCOMPARE(editor()->segments().at(0).text, QStringLiteral("So, thinking about"));
        QTRY_VERIFY(!ui->item(QStringLiteral("splitConfirmButton")));

        // The new row 1 is the second half of the split.
        QTRY_VERIFY(row(1));
        ui->click(in(row(1), QStringLiteral("segmentRowArea")), Qt::RightButton);
        // Merging row 1 into row 0 brings the count back to seven, with the two parts joined by a
        // space.
        clickMenuItem(QStringLiteral("mergeWithPreviousItem"));
        QTRY_COMPARE(editor()->segmentCount(), 7);
        QVERIFY(editor()->segments().at(0).text.startsWith(QStringLiteral("So, thinking about your experience")));
    }

    void exportsEachFormat_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("plain text") << "exportTxtItem"
                                    << "txt" << QByteArray("[00:00] Interviewer: So, thinking");
        QTest::newRow("SubRip") << "exportSrtItem"
                                << "srt" << QByteArray("1\n00:00:00,000 --> 00:00:05,200\n");
        QTest::newRow("WebVTT") << "exportVttItem"
                                << "vtt" << QByteArray("WEBVTT\n\n00:00:00.000 --> ");
        QTest::newRow("Word") << "exportDocxItem"
                              << "docx" << QByteArray("PK");
    }
    void exportsEachFormat()
    {
        QFETCH(QString, item);
        QFETCH(QString, extension);
        QFETCH(QByteArray, start);
        QTemporaryDir out;
        ui->click(QStringLiteral("exportMenuButton"));
        clickMenuItem(item);
        // The save panel is a QML object found by name, not a visual item.
        QObject* panel = ui->object(QStringLiteral("exportPanel"));
        QVERIFY(panel);
        QTRY_VERIFY(panel->property("visible").toBool());
        // The proposed name is the recording's name plus the format's extension.
        QCOMPARE(panel->property("selectedFile").toUrl().fileName(), sample + QLatin1Char('.') + extension);
        // The panel's own file view is the toolkit's; the choice is made for it.
        QVERIFY(QMetaObject::invokeMethod(panel, "close"));
        QTRY_VERIFY(!panel->property("visible").toBool());
        const QString path = out.filePath(QStringLiteral("Interview"));
        // The path has no extension; the written file is expected to get one added.
        QVERIFY(panel->setProperty("selectedFile", QUrl::fromLocalFile(path)));
        // Emits the accepted signal as if the user had confirmed the panel.
        QVERIFY(QMetaObject::invokeMethod(panel, "accepted"));
        QFile file(path + QLatin1Char('.') + extension);
        // The file may be written after the signal returns, hence QTRY.
        QTRY_VERIFY(file.exists());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY2(bytes.startsWith(start), bytes.left(80).constData());
        QVERIFY(!editor()->exporter()->exportError());
    }

    // Tab reaches the segment list and lands on a row: the first when none was selected, the
    // one selected last when the list is entered again; the arrows and digit keys work on it
    // with no click. F6 and Ctrl+Tab go to the sidebar and back to the same row.
    void segmentListFromTheKeyboard()
    {
        QQuickWindow* w = ui->window();
        QQuickItem* list = ui->item(QStringLiteral("segmentList"));
        QVERIFY(list);
        // No row is selected when the editor opens.
        QVERIFY(!editor()->selectedSegmentId());
        // Presses Tab at most 40 times and stops once the list has focus; if it never does, the
        // comparison below fails.
        const auto tabToList = [&] {
            for (int i = 0; i < 40 && w->activeFocusItem() != list; ++i)
                QTest::keyClick(w, Qt::Key_Tab);
        };
        tabToList();
        QCOMPARE(w->activeFocusItem(), list);
        // Focus arriving on a list with no selection selects the first row.
        QTRY_COMPARE(editor()->selectedSegmentId(), editor()->segments().at(0).id);
        QTest::keyClick(w, Qt::Key_Down);
        QCOMPARE(editor()->selectedSegmentId(), editor()->segments().at(1).id);
        const QStringList before = chipsOf(1);
        // The digit key works on the selected row without any click.
        QTest::keyClick(w, Qt::Key_1);
        QVERIFY(chipsOf(1) != before); // the first code toggled on the row

        // Out of the list and in again: the row is kept.
        QTest::keyClick(w, Qt::Key_Backtab);
        QVERIFY(w->activeFocusItem() != list);
        // One Tab forward brings focus back to the list.
        QTest::keyClick(w, Qt::Key_Tab);
        QCOMPARE(w->activeFocusItem(), list);
        // The row selected last is kept when the list is entered again.
        QCOMPARE(editor()->selectedSegmentId(), editor()->segments().at(1).id);

        QQuickItem* sidebar = ui->item(QStringLiteral("sidebar"));
        // True when the focused item is the sidebar or lies anywhere inside it.
        const auto inSidebar = [&] {
            for (QQuickItem* i = w->activeFocusItem(); i; i = i->parentItem()) {
                if (i == sidebar)
                    return true;
            }
            return false;
        };
        // Each key combination is pressed twice: once to reach the sidebar, and once to come back
        // to the list on the same row.
        for (const QKeyCombination keys : {QKeyCombination(Qt::Key_F6), QKeyCombination(Qt::ControlModifier, Qt::Key_Tab)}) {
            QTest::keyClick(w, keys.key(), keys.keyboardModifiers());
            // On failure, the message names the focused item, or "nothing".
            QVERIFY2(inSidebar(), qPrintable(w->activeFocusItem() ? w->activeFocusItem()->objectName() : "nothing"));
            QTest::keyClick(w, keys.key(), keys.keyboardModifiers());
            QCOMPARE(w->activeFocusItem(), list);
            QCOMPARE(editor()->selectedSegmentId(), editor()->segments().at(1).id);
        }
        // Down moves on from the kept row, to row 2.
        QTest::keyClick(w, Qt::Key_Down);
        QCOMPARE(editor()->selectedSegmentId(), editor()->segments().at(2).id);
    }

    // A text edit from the keyboard: Ctrl+Return saves as "Save" does, Escape drops the draft
    // as "Cancel" does; either way the keys go back to the list, on the same row.
    void textEditKeys()
    {
        QQuickWindow* w = ui->window();
        const QUuid id = editor()->segments().at(1).id;
        const QString original = db().fetchSegment(id)->text;
        ui->click(in(row(1), QStringLiteral("editTextButton")));
        QTRY_VERIFY(in(row(1), QStringLiteral("editTextArea")));
        // The area must have active focus, or the key presses below would not reach it.
        QTRY_VERIFY(in(row(1), QStringLiteral("editTextArea"))->hasActiveFocus());
        // Ctrl+End puts the cursor at the end of the text, so the typed characters are appended.
        QTest::keyClick(w, Qt::Key_End, Qt::ControlModifier);
        for (const char c : QByteArrayLiteral(" Yes."))
            QTest::keyClick(w, c);
        // Ctrl+Return saves, the same as the Save button.
        QTest::keyClick(w, Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(!in(row(1), QStringLiteral("editTextArea")));
        QCOMPARE(db().fetchSegment(id)->text, original + QStringLiteral(" Yes."));
        // After saving, the keys go back to the list.
        QTRY_COMPARE(w->activeFocusItem(), ui->item(QStringLiteral("segmentList")));
        QCOMPARE(editor()->selectedSegmentId(), id);

        ui->click(in(row(1), QStringLiteral("editTextButton")));
        QTRY_VERIFY(in(row(1), QStringLiteral("editTextArea")));
        QTRY_VERIFY(in(row(1), QStringLiteral("editTextArea"))->hasActiveFocus());
        for (const char c : QByteArrayLiteral("dropped"))
            QTest::keyClick(w, c);
        // Escape discards the draft, the same as Cancel.
        QTest::keyClick(w, Qt::Key_Escape);
        QTRY_VERIFY(!in(row(1), QStringLiteral("editTextArea")));
        // The stored text is still the first save's result.
        QCOMPARE(db().fetchSegment(id)->text, original + QStringLiteral(" Yes."));
        QTRY_COMPARE(w->activeFocusItem(), ui->item(QStringLiteral("segmentList")));
        // Down goes from row 1 to row 2, which shows the list has the keys on the same row.
        QTest::keyClick(w, Qt::Key_Down);
        QCOMPARE(editor()->selectedSegmentId(), editor()->segments().at(2).id);
    }

    // Playback with no sound device says so in a notice instead of a silent "Pause"; the
    // player goes on (the playhead still moves). With a device there is no notice.
    void playbackWithoutASoundDeviceSaysSo_data()
    {
        QTest::addColumn<bool>("hasDevice");
        QTest::newRow("no sound device") << false;
        QTest::newRow("a sound device") << true;
    }
    void playbackWithoutASoundDeviceSaysSo()
    {
        QFETCH(bool, hasDevice);
        Recording recording = db().fetchAllRecordings().first();
        // Points the sample recording at a file under media/, the only place the player reads
        // from.
        recording.originalRelpath = QStringLiteral("media/%1/original.wav").arg(uuidText(recording.id));
        db().updateRecording(recording);
        window()->loadProject();
        const QString media = QDir(state->currentBundle()->rootPath()).filePath(recording.originalRelpath);
        QVERIFY(QDir().mkpath(QFileInfo(media).path()));
        // A real speech file is copied in, so playback can actually start.
        QVERIFY(QFile::copy(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"), media));
        QTRY_VERIFY(row(0));
        // Replaces the device check with a fixed answer, so the test decides whether a sound
        // device exists.
        editor()->playback()->setSoundDeviceProbe([hasDevice] { return hasDevice; });

        QObject* notice = ui->object(QStringLiteral("playbackNotice"));
        QVERIFY(notice);
        // Invokes the button's clicked signal directly rather than simulating a mouse press.
        QVERIFY(QMetaObject::invokeMethod(ui->item(QStringLiteral("playPauseButton")), "clicked"));
        // Playback starts even without a device.
        QVERIFY(editor()->playback()->isPlaying());
        if (hasDevice) {
            // Gives the notice time to appear; with a device it must stay hidden.
            QTest::qWait(100);
            QVERIFY(!notice->property("visible").toBool());
        } else {
            QTRY_VERIFY(notice->property("opened").toBool());
            QVERIFY2(notice->property("text").toString().startsWith(QStringLiteral("No sound device found")),
                     qPrintable(notice->property("text").toString()));
            // The notice is shown in its warning style.
            QCOMPARE(notice->property("warning").toBool(), true);
        }
        // A missing sound device is reported as a notice, not as a playback error.
        QVERIFY(!editor()->playback()->playbackError());
        QVERIFY(QMetaObject::invokeMethod(ui->item(QStringLiteral("playPauseButton")), "clicked"));
        QTRY_VERIFY(!editor()->playback()->isPlaying());
        // Without a sound server (CI) the player says so in the log.
        QmlHarness::warnings().removeIf([](const QString& line) {
            // Removes the sound-server messages from the warnings, so cleanup does not fail on
            // them.
            return line.contains(QStringLiteral("pa_context_connect")) || line.contains(QStringLiteral("Failed to connect"));
        });
    }

    // The sample interview's rows over a real speech file at 2×: Ctrl+Space plays while a text
    // edit is open (which keeps its text), Follow Playback marks the row under the playhead as
    // it moves on, and back 5 seconds rewinds.
    void listenWhileEditing()
    {
        // The sample names a placeholder beside the database; only media/ is played, where an
        // import puts its copy.
        Recording recording = db().fetchAllRecordings().first();
        recording.originalRelpath = QStringLiteral("media/%1/original.wav").arg(uuidText(recording.id));
        db().updateRecording(recording);
        window()->loadProject();
        const QString media = QDir(state->currentBundle()->rootPath()).filePath(recording.originalRelpath);
        QVERIFY(QDir().mkpath(QFileInfo(media).path()));
        QVERIFY(QFile::copy(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"), media));
        // Waits for the rows to be rebuilt after the reload.
        QTRY_VERIFY(row(3));

        QCOMPARE(ui->item(QStringLiteral("followPlaybackButton"))->property("text").toString(),
                 QStringLiteral("Follow Playback"));
        // Follow Playback starts switched off.
        QVERIFY(!editor()->playback()->followsPlayback());
        QVERIFY(QMetaObject::invokeMethod(ui->item(QStringLiteral("followPlaybackButton")), "clicked"));
        QVERIFY(editor()->playback()->followsPlayback());
        QVERIFY(QMetaObject::invokeMethod(ui->item(QStringLiteral("playbackRateButton")), "clicked"));
        // Picks the 2× speed from the rate menu.
        clickMenuItem(QStringLiteral("playbackRate_2"));
        QCOMPARE(editor()->playback()->playbackRate(), 2.0);
        // The button label reflects the chosen rate.
        QTRY_COMPARE(ui->item(QStringLiteral("playbackRateButton"))->property("text").toString(), QStringLiteral("2×"));

        ui->click(in(row(3), QStringLiteral("editTextButton")));
        QTRY_VERIFY(in(row(3), QStringLiteral("editTextArea")));
        QQuickItem* area = in(row(3), QStringLiteral("editTextArea"));
        // The edit area has the keys, so the shortcut below is tested while a text field has
        // focus.
        QTRY_VERIFY(area->hasActiveFocus());
        // The text before the shortcut, to check later that Ctrl+Space inserted nothing.
        const QString text = area->property("text").toString();
        // Ctrl+Space starts playback even though the focus is in the text area.
        QTest::keyClick(ui->window(), Qt::Key_Space, Qt::ControlModifier);
        QVERIFY(editor()->playback()->isPlaying());
        QMediaPlayer* player = editor()->playback()->player();
        QVERIFY(player);
        // The chosen rate is applied to the underlying media player.
        QCOMPARE(player->playbackRate(), 2.0);
        // 0 to 5.2 s is the first row; 5.5 s on, the second.
        QTRY_COMPARE_WITH_TIMEOUT(editor()->playback()->playheadSegmentIdText(),
                                  editor()->segments().at(1).id.toString(QUuid::WithoutBraces), 10000);
        // The row under the playhead is marked, and the previous row no longer is.
        QVERIFY(row(1) && row(1)->property("isAtPlayhead").toBool());
        QVERIFY(!row(0)->property("isAtPlayhead").toBool());
        QTest::keyClick(ui->window(), Qt::Key_Space, Qt::ControlModifier);
        QTRY_VERIFY(!editor()->playback()->isPlaying());
        // The shortcut did not type into the draft, and the edit area stays open.
        QCOMPARE(area->property("text").toString(), text);
        QVERIFY(in(row(3), QStringLiteral("editTextArea")));
        const qint64 paused = player->position();
        // Row 1 was reached, so the pause position is at least 5.5 s.
        QVERIFY2(paused >= 5500, qPrintable(QString::number(paused)));

        QVERIFY(QMetaObject::invokeMethod(ui->item(QStringLiteral("skipBackButton")), "clicked"));
        // Back 5 seconds, clamped at 0. For example, a pause at 5600 ms moves the playhead to 600
        // ms, which is inside row 0.
        QTRY_COMPARE(player->position(), std::max<qint64>(0, paused - 5000));
        QTRY_COMPARE(editor()->playback()->playheadSegmentIdText(),
                     editor()->segments().at(0).id.toString(QUuid::WithoutBraces));
        // Off again: no row is marked.
        QVERIFY(QMetaObject::invokeMethod(ui->item(QStringLiteral("followPlaybackButton")), "clicked"));
        // Switching Follow off clears the mark and the playhead segment id.
        QTRY_VERIFY(!row(0)->property("isAtPlayhead").toBool());
        QCOMPARE(editor()->playback()->playheadSegmentIdText(), QString());
        // Closes the edit that was left open.
        ui->click(in(row(3), QStringLiteral("cancelTextButton")));
        // Without a sound server (CI) the player says so and plays on silently.
        QmlHarness::warnings().removeIf([](const QString& line) {
            // Sound-server messages are filtered out as in the playback test above.
            return line.contains(QStringLiteral("pa_context_connect")) || line.contains(QStringLiteral("Failed to connect"));
        });
    }

    void missingMediaAlertNamesTheFile()
    {
        // The sample recording names a placeholder media file that does not exist, so playing it
        // raises an alert.
        ui->click(in(row(2), QStringLiteral("playSegmentButton")));
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        QCOMPARE(ui->item(QStringLiteral("dialogTitle"))->property("text").toString(),
                 QStringLiteral("Couldn't Play Recording"));
        QVERIFY(
            ui->item(QStringLiteral("dialogMessage"))->property("text").toString().contains(u"sample_audio_placeholder.m4a"));
        ui->click(QStringLiteral("alertOkButton"));
        // Dismissing the alert clears the error, and the button goes back to "Play".
        QTRY_VERIFY(!editor()->playback()->hasPlaybackError());
        QCOMPARE(ui->item(QStringLiteral("playPauseButton"))->property("text").toString(), QStringLiteral("Play"));
    }

    // From the local-AI banner through the setup sheet's "Re-check" to a ready server; then a
    // suggestion accepted (a chip, an aiSuggested/accepted row with the rationale) and one
    // rejected (nothing shown, a rejected row stored).
    void suggestThenAcceptAndReject()
    {
        // The banner shows because the probe found nothing on the unused port set in initTestCase.
        QTRY_VERIFY(ui->item(QStringLiteral("aiBanner"))); // nothing listens where the probe looked
        kavrin::testing::OllamaTestServer server;
        server.setInstalledModels({QStringLiteral("qwen2.5:1.5b")});
        const QString rationale = QStringLiteral("The speaker asks for a missing capability.");
        // The answer names the code in lower case, and the editor shows it as "Feature Request",
        // so matching ignores case. Its confidence of 0.875 is shown as "88% confidence", with
        // 87.5 rounded up.
        server.setModelAnswer(
            QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("code"), QStringLiteral("feature request")},
                                                        {QStringLiteral("confidence"), 0.875},
                                                        {QStringLiteral("rationale"), rationale}})
                                  .toJson(QJsonDocument::Compact)));
        // Points the probe at the test server before the setup sheet checks again.
        editor()->suggestions()->aiProbe()->setBaseUrl(server.baseUrl());
        ui->click(in(ui->item(QStringLiteral("aiBanner")), QStringLiteral("hintBannerButton")));
        QTRY_VERIFY(ui->item(QStringLiteral("setupRecheckButton")));
        ui->click(QStringLiteral("setupRecheckButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("setupReadyLine")));
        // Once the server is ready, the banner is gone.
        QVERIFY(!ui->item(QStringLiteral("aiBanner")));
        ui->click(QStringLiteral("setupDoneButton"));
        QTRY_VERIFY(!ui->item(QStringLiteral("setupDoneButton")));

        // Both rows used below must start without codes.
        const QList<Segment> uncoded = editor()->suggestions()->uncodedSegments();
        QVERIFY(uncoded.size() >= 2);
        // rowOf maps a segment id to its row index in the list.
        const int accepted = editor()->rowOf(uncoded.at(0).id);
        const int rejected = editor()->rowOf(uncoded.at(1).id);
        QVERIFY(!in(row(accepted), QStringLiteral("codeChip_Feature Request")));
        ui->click(in(row(accepted), QStringLiteral("suggestCodeButton")));
        QTRY_VERIFY(in(row(accepted), QStringLiteral("acceptSuggestionButton")));
        QCOMPARE(in(row(accepted), QStringLiteral("suggestedCodeName"))->property("text").toString(),
                 QStringLiteral("Feature Request"));
        QCOMPARE(in(row(accepted), QStringLiteral("suggestionConfidence"))->property("text").toString(),
                 QStringLiteral("88% confidence"));
        QCOMPARE(in(row(accepted), QStringLiteral("suggestionRationale"))->property("text").toString(), rationale);
        ui->click(in(row(accepted), QStringLiteral("acceptSuggestionButton")));
        QTRY_VERIFY(in(row(accepted), QStringLiteral("codeChip_Feature Request")));
        // Accepting turns the suggestion into a chip, and the card disappears.
        QVERIFY(!in(row(accepted), QStringLiteral("suggestionCard")));
        // A coded row no longer offers a suggestion.
        QVERIFY(!in(row(accepted), QStringLiteral("suggestCodeButton"))); // coded now

        ui->click(in(row(rejected), QStringLiteral("suggestCodeButton")));
        QTRY_VERIFY(in(row(rejected), QStringLiteral("rejectSuggestionButton")));
        ui->click(in(row(rejected), QStringLiteral("rejectSuggestionButton")));
        QTRY_VERIFY(!in(row(rejected), QStringLiteral("suggestionCard")));
        QVERIFY(!in(row(rejected), QStringLiteral("codeChip_Feature Request")));
        // A rejected row is still uncoded, so it can ask for a suggestion again.
        QVERIFY(in(row(rejected), QStringLiteral("suggestCodeButton"))); // may ask again

        // Each segment has exactly one stored assignment: source aiSuggested, the expected status,
        // and the rationale kept for accepted and rejected alike.
        for (const auto& [segment, status] : {std::pair{uncoded.at(0).id, CodeAssignmentStatus::accepted},
                                              std::pair{uncoded.at(1).id, CodeAssignmentStatus::rejected}}) {
            const QList<CodeAssignment> stored = db().fetchCodeAssignments(segment);
            QCOMPARE(stored.size(), 1);
            QCOMPARE(stored.first().source, CodeAssignmentSource::aiSuggested);
            QCOMPARE(stored.first().status, status);
            QCOMPARE(stored.first().aiRationale, std::optional<QString>(rationale));
        }
    }

    // "Suggest All" shows its running label and stops at once.
    void suggestAllAndStop()
    {
        kavrin::testing::OllamaTestServer server;
        server.setInstalledModels({QStringLiteral("qwen2.5:1.5b")});
        // The answer names no code, so no suggestion would be applied.
        server.setModelAnswer(QStringLiteral(R"({"code": null, "confidence": 0.2, "rationale": "Nothing fits."})"));
        // The 300 ms delay keeps the first request in flight when Cancel is clicked.
        server.setAnswerDelay(300);
        editor()->suggestions()->aiProbe()->setBaseUrl(server.baseUrl());
        // The batch covers the uncoded segments, and the label counts up to this total.
        const int total = int(editor()->suggestions()->uncodedSegments().size());
        QVERIFY(total >= 2);
        ui->click(QStringLiteral("suggestAllButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("batchRunningLabel")));
        // Before any answer arrives, the label reads "Suggesting 0/N — Cancel".
        QCOMPARE(ui->item(QStringLiteral("batchRunningLabel"))->property("text").toString(),
                 QStringLiteral("Suggesting 0/%1 — Cancel").arg(total));
        // Exactly one request has reached the server when Cancel is clicked.
        QTRY_COMPARE(server.promptCount(), 1);
        ui->click(QStringLiteral("batchRunningButton"));
        // The request under way is ended rather than waited for.
        QTRY_VERIFY(ui->item(QStringLiteral("suggestAllButton")));
        // The open connection is dropped, so the request under way is cancelled rather than waited
        // for.
        QTRY_COMPARE(server.connectedClients(), 0);
        QTest::qWait(400); // past the answer the server would have sent
        // No further request was sent after the stop.
        QCOMPARE(server.promptCount(), 1);
        // Nothing was started after the stop, and the stopped segment shows no mark.
        QVERIFY(editor()->suggestions()->suggestionStateBySegment().isEmpty());
        // Stopping is not reported as a suggestion error.
        QVERIFY(!editor()->suggestions()->hasSuggestionError());
    }

    void recordingActionsAskTheWindow()
    {
        ui->click(QStringLiteral("recordingActionsButton"));
        clickMenuItem(QStringLiteral("deleteRecordingItem"));
        QTRY_VERIFY(ui->item(QStringLiteral("confirmCancelButton")));
        // The confirmation names the recording that would be deleted.
        QVERIFY(ui->item(QStringLiteral("dialogMessage"))->property("text").toString().contains(sample));
        ui->click(QStringLiteral("confirmCancelButton"));
        // Cancelling leaves no delete pending.
        QTRY_VERIFY(!window()->hasPendingDelete());
        // A fresh editor per recording: another one, then back, starts without selection.
        editor()->select(editor()->segments().at(3).id.toString());
        // An editor is open for a recording before switching away.
        QCOMPARE(window()->editorRecordingId().isEmpty(), false);
        // Switching the sidebar to the codebook removes the editor.
        window()->selectItem(ProjectViewModel::SelectionKind::Codebook);
        QTRY_VERIFY(!ui->item(QStringLiteral("transcriptEditor")));
        ui->click(QStringLiteral("recordingRow_") + sample);
        QTRY_VERIFY(ui->item(QStringLiteral("transcriptEditor")));
        // The reopened editor starts with no selection, even though row 3 was selected before.
        QVERIFY(!editor()->selectedSegmentId());
    }

    // A transcript that can't be read: the editor shows its read alert, naming the cause.
    void failedLoadShowsTheAlert()
    {
        // Writes values the reader cannot convert into the time columns of the row with order
        // index 1, going through the write queue.
        db().dbQueue()->write([](SqliteConnection& c) {
            c.execute(R"sql(UPDATE "segment" SET "start" = 'x', "createdAt" = 'not a time' WHERE "orderIndex" = 1)sql");
        });
        // Reloads, so the bad row is read again.
        editor()->loadTranscript();
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        QCOMPARE(ui->item(QStringLiteral("dialogTitle"))->property("text").toString(),
                 QStringLiteral("Couldn't Read Transcript"));
        // The message must not be empty; it carries the cause.
        QVERIFY(!ui->item(QStringLiteral("dialogMessage"))->property("text").toString().isEmpty());
        ui->click(QStringLiteral("alertOkButton"));
        // Dismissing the alert clears the load error.
        QTRY_VERIFY(!editor()->hasLoadError());
        // The rows read before stay.
        QCOMPARE(editor()->segmentCount(), 7);
    }

    // The window closes while the editor's load runs: nothing is left to receive it.
    void closingWhileLoading()
    {
        // Starts a load that runs off the GUI thread.
        editor()->loadTranscript();
        QVERIFY(editor()->isLoading());
        // The window and the state are destroyed while the load is still running.
        ui.reset();
        state.reset();
        // Waits for the pool task to finish, so any result it posts arrives after teardown; the
        // test passes if nothing crashes.
        QThreadPool::globalInstance()->waitForDone();
        // Lets queued events, including a late result, be processed. cleanup then resets pointers
        // that are already empty.
        QTest::qWait(50);
    }

    // "Open in Transcript" and a search result: a row far down a long transcript of short and
    // long texts ends up centred (or as near as the list's ends allow) and flashes. The rows in
    // between have never been laid out, so their heights are only known once they are built.
    void revealCentresRowsOfMixedHeights_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        // A "from" of -1 means no first reveal: the list starts at the top.
        QTest::newRow("far down") << -1 << 430;
        // Row 500 lies in the stretch from 480 on, where every row is long.
        QTest::newRow("long row far down") << -1 << 500;
        // The last row cannot be centred; it is accepted because the list is at its end.
        QTest::newRow("last row") << -1 << 599;
        // A jump back up after a reveal far down.
        QTest::newRow("far back up") << 560 << 40;
        // From the last row to the first, which is accepted at the list's beginning.
        QTest::newRow("first row after the last") << 599 << 0;
        // A short jump, where the rows in between may already be built.
        QTest::newRow("a few rows on") << 300 << 306;
    }
    void revealCentresRowsOfMixedHeights()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        // 600 rows, whose heights differ by the pattern described at addLongRecording.
        addLongRecording(QStringLiteral("Long Interview"), 600);
        QTRY_VERIFY(ui->item(QStringLiteral("recordingRow_Long Interview")));
        ui->click(QStringLiteral("recordingRow_Long Interview"));
        // The editor can be missing briefly while the new recording opens.
        QTRY_VERIFY(editor() && editor()->segmentCount() == 600);
        QTRY_VERIFY(row(0));
        auto* list = qobject_cast<QQuickItem*>(ui->item(QStringLiteral("segmentList")));
        QVERIFY(list);
        auto reveal = [&](int index) {
            // Setting a pending scroll target flashes the row synchronously, so the check below
            // uses QCOMPARE without waiting.
            window()->setPendingScrollSegmentId(editor()->segments().at(index).id);
            QCOMPARE(editor()->flashedSegmentId(), editor()->segments().at(index).id);
            // The target row has to be built before its position can be measured.
            QTRY_VERIFY(row(index));
            QTRY_VERIFY2(centred(list, index), qPrintable(placement(list, index)));
        };
        if (from >= 0)
            reveal(from);
        reveal(to);
        // A QTRY failure inside the lambda returns only from the lambda, so the test stops here.
        if (QTest::currentTestFailed())
            return;
        // It stays there once the frames after it have laid out the rows around it.
        QTest::qWait(100);
        // After 100 ms of further layout, the row must still be centred.
        QVERIFY2(centred(list, to), qPrintable(placement(list, to)));
        // The revealed row is still marked as flashed.
        QVERIFY(row(to)->property("isFlashed").toBool());
    }

    void recordingWithoutSegments()
    {
        // A copy of the sample recording with a new id and no segments stored for it.
        Recording empty = window()->recordings().first();
        empty.id = QUuid::createUuid();
        empty.displayName = QStringLiteral("Empty");
        empty.status = RecordingStatus::transcribed;
        db().insertRecording(empty);
        window()->loadProject();
        QTRY_VERIFY(ui->item(QStringLiteral("recordingRow_Empty")));
        ui->click(QStringLiteral("recordingRow_Empty"));
        // The editor shows its no-transcript state.
        QTRY_VERIFY(ui->item(QStringLiteral("noTranscriptState")));
        QVERIFY(visibleTexts(ui->item(QStringLiteral("noTranscriptState"))).contains(QStringLiteral("No Transcript Yet")));
        // Export is disabled when there is nothing to export.
        QCOMPARE(ui->item(QStringLiteral("exportMenuButton"))->property("enabled").toBool(), false);
        // The no-codes banner stays hidden.
        QVERIFY(!ui->item(QStringLiteral("noCodesBanner")));
        // The row click left the keys with the sidebar; the editor takes them when focused.
        ui->item(QStringLiteral("transcriptEditor"))->forceActiveFocus();
        // Down with no segments selects nothing; the editor object still exists.
        QTest::keyClick(ui->window(), Qt::Key_Down);
        QVERIFY(editor());
        QVERIFY(!editor()->selectedSegmentId());
    }
};

// Creates the application object the QML window needs and runs every private slot in order.
QTEST_MAIN(TestEditorQml)
#include "tst_editor_qml.moc"
