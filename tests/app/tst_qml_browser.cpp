// The code browser, its CSV exports, the methodology report sheet and the update check,
// through the real QML window over a real project bundle, driven like a user would.

#include "CodedProjectWindow.h"

#include <AppCommands.h>
#include <BundleSession.h>
#include <CodeBrowserViewModel.h>
#include <LoopbackHttpServer.h>
#include <MethodologyReportViewModel.h>
#include <ProjectViewModel.h>
#include <RefiQdaExportViewModel.h>
#include <TranscriptEditorViewModel.h>

#include <kavrin/data/QProjectBundle.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtQuickTest/quicktest.h>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

namespace {

using Rows = QList<QStringList>;

// The file as Python's csv module reads it (UTF-8, no byte-order mark allowed).
Rows readCsv(const QString& path)
{

    // Runs a separate reading script with python3, so each export is checked by a CSV reader other
    // than the code that wrote it. The script's path is fixed at build time from the source
    // directory.
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(KAVRIN_SOURCE_DIR "/tests/app/read_csv.py"), path});
    // A run longer than 30 seconds, or a nonzero exit, logs the script's stderr and yields no
    // rows. Failing to start python3 also makes waitForFinished return false. The comparison that
    // follows then fails instead of hanging.
    if (!python.waitForFinished(30'000) || python.exitCode() != 0) {
        qWarning("python3: %s", python.readAllStandardError().constData());
        return {};
    }
    Rows rows;
    // Stdout is read as a JSON array of rows, each an array of fields. Output that doesn't parse
    // gives an empty array and so no rows, and a field that isn't a string becomes an empty
    // string.
    for (const QJsonValue& row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& field : row.toArray())
            fields.append(field.toString());
        rows.append(fields);
    }
    return rows;
}

// Column order that every CSV export in these tests starts with; each expected Rows list below
// begins with it.
const QStringList header{"Code", "Quote", "Recording", "Timecode", "Speaker", "Status", "Source", "AI Rationale"};

} // namespace

// Each test slot gets a fresh window over the coded fixture project from init and loses it in
// cleanup. `out` is one temporary folder that lives as long as the test object, so all slots of a
// run write into it. Files made by earlier slots, such as not-a-folder, may already be there.
class TestQmlBrowser : public CodedProjectWindowTest {
    Q_OBJECT
    QTemporaryDir out;

    // findChild searches the whole window tree by object name and returns null when the current
    // window has no such view model.
    ProjectViewModel* project() const
    {
        return ui->window()->findChild<ProjectViewModel*>(QStringLiteral("projectViewModel"));
    }
    CodeBrowserViewModel* browser() const
    {
        return ui->window()->findChild<CodeBrowserViewModel*>(QStringLiteral("codeBrowserViewModel"));
    }
    MethodologyReportViewModel* report() const
    {
        return ui->window()->findChild<MethodologyReportViewModel*>(QStringLiteral("methodologyReportViewModel"));
    }
    // Ids are compared as brace-less strings, the form the view models' string properties are
    // checked against below.
    static QString id(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces); }

    // The save panel answered with `file`, as the user would pick it.
    void accept(QObject* panel, const QString& proposed, const QString& file)
    {
        // A null panel fails here. QVERIFY only returns from this helper, so the calling test goes
        // on and fails at its next check.
        QVERIFY(panel);
        // The panel opens on its own after the menu or button click is handled, so the test waits
        // for it. It must also propose the expected file name.
        QTRY_VERIFY(panel->property("visible").toBool());
        QCOMPARE(panel->property("selectedFile").toUrl().fileName(), proposed);
        // The panel is closed before the answer is given, and the check below waits until it is
        // hidden.
        QVERIFY(QMetaObject::invokeMethod(panel, "close"));
        QTRY_VERIFY(!panel->property("visible").toBool());
        // The chosen file may differ from the proposal and may lack an extension. Callers pass
        // names like Shared or Report to check the extension being added.
        QVERIFY(panel->setProperty("selectedFile", QUrl::fromLocalFile(file)));
        // Invoking the accepted signal stands in for the user confirming, so no native file dialog
        // is driven.
        QVERIFY(QMetaObject::invokeMethod(panel, "accepted"));
    }
    // A row of the code list, once the list has drawn it.
    void clickCode(const QString& name)
    {
        // The code list creates its rows lazily, so the test waits until the delegate named
        // codeRow_<name> exists before clicking it.
        QTRY_VERIFY(ui->item(QStringLiteral("codeRow_") + name));
        ui->click(QStringLiteral("codeRow_") + name);
    }
    void showBrowser()
    {
        ui->click(QStringLiteral("browseByCodeSidebarItem"));
        // The browser item only exists while its sidebar entry is selected.
        QTRY_VERIFY(ui->item(QStringLiteral("codeBrowser")));
    }
    // Opens the toolbar's Export menu and picks an item.
    void exportThrough(const QString& item)
    {
        QQuickItem* button = ui->item(QStringLiteral("exportMenuButton"));
        QVERIFY(button);
        QVERIFY(button->isEnabled());
        // The button sits beyond the offscreen screen's 800 points, where input is dropped.
        QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
        // The menu's items exist only once the popup is open, so the test waits for the named item
        // after the click.
        QTRY_VERIFY(ui->item(item));
        ui->click(item);
    }
    QObject* exportPanel() const
    {
        // The save panel is a child of the exporter and is found by name. The result is null if
        // either is missing, which makes accept fail its first check.
        QObject* exporter = ui->object(QStringLiteral("codeBrowserExporter"));
        return exporter ? exporter->findChild<QObject*>(QStringLiteral("exportPanel")) : nullptr;
    }

    // A new window over `commands`, whose links land in `opened` instead of a browser.
    void showWith(AppCommands& commands, QList<QUrl>& opened)
    {
        // The opener records each URL and reports success, so no browser or mail client starts.
        // `opened` is captured by reference and must outlive every use of the opener.
        commands.setUrlOpener([&opened](const QUrl& url) {
            opened.append(url);
            return true;
        });
        // The current window is destroyed first. A new harness is then built over the same project
        // state but with these commands.
        ui.reset();
        ui = std::make_unique<QmlHarness>(state.get(), &commands);
        QVERIFY(ui->load());
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
    }

private slots:
    void init() { openWindow(); }
    void cleanup() { closeWindow(); }

    // Checks the quote list, its speaker and timecode lines, the context toggle, selection that
    // survives navigation, and the jump into the transcript.
    void browseQuotesWithContextAndOpenOne()
    {
        showBrowser();
        QTRY_VERIFY(ui->item(QStringLiteral("selectCodeState")));
        clickCode(QStringLiteral("Workload"));
        QTRY_VERIFY(ui->item(QStringLiteral("quoteList")));
        QQuickItem* list = ui->item(QStringLiteral("quoteList"));
        QTRY_VERIFY(ui->item(QStringLiteral("quoteRow")));
        // visibleTexts gathers the texts currently shown inside the list. On failure the message
        // prints them all.
        const QStringList shown = visibleTexts(list);
        QVERIFY2(shown.contains(QStringLiteral("He said \"no\", then left.\nLater he came back.")),
                 qPrintable(shown.join(QLatin1Char('\n'))));
        // The first quote has no speaker, so its line holds only the recording and the timecode.
        // The line below adds the speaker in front.
        QVERIFY(shown.contains(QStringLiteral("A — Ärztin, Station 4 · 00:59")));
        QVERIFY(shown.contains(QStringLiteral("Pfleger Jörg · b Pflegekraft Nachtdienst · 01:01")));
        // Context starts collapsed, so no previous-context item exists yet.
        QVERIFY(!ui->item(QStringLiteral("previousContext")));

        // The first quote's context: the segment before (with its speaker) and after.
        ui->click(QStringLiteral("contextToggle"));
        QTRY_VERIFY(ui->item(QStringLiteral("previousContext")));
        QVERIFY(visibleTexts(ui->item(QStringLiteral("previousContext")))
                == (QStringList{QStringLiteral("Dr. Øyvind Læger:"), QStringLiteral("Guten Morgen, wir beginnen.")}));
        QCOMPARE(visibleTexts(ui->item(QStringLiteral("nextContext"))).last(),
                 QStringLiteral("=SUM(1,2) stand in der Tabelle"));
        // Once context is open, the toggle's label flips to Hide context.
        QVERIFY(visibleTexts(list).contains(QStringLiteral("Hide context")));

        // Away and back: the same code, the same context open.
        ui->click(QStringLiteral("privacySidebarItem"));
        // Leaving the page destroys the browser item. The view model found again below still holds
        // the selected code.
        QTRY_VERIFY(!ui->item(QStringLiteral("codeBrowser")));
        showBrowser();
        QTRY_VERIFY(ui->item(QStringLiteral("previousContext")));
        // The selection lives in the view model, which is why the context view comes back open.
        QCOMPARE(browser()->selectedCodeId(), std::optional(content().workload.id));

        // Open in Transcript: the recording's editor, with the segment waiting to be revealed.
        ui->click(QStringLiteral("openInTranscriptButton"));
        // The pane switch is asynchronous, and the recording selected is the one holding the first
        // quote.
        QTRY_COMPARE(project()->detailPane(), ProjectViewModel::DetailPane::TranscriptEditor);
        QCOMPARE(project()->selectedRecordingId(), id(content().recordingA.id));
        // The editor that appeared reveals it (and clears the pending id).
        auto* editor = ui->window()->findChild<TranscriptEditorViewModel*>(QStringLiteral("transcriptEditorViewModel"));
        QVERIFY(editor);
        // The first quote is segmentsA[1], the 0:00:59 row in the export below. The editor must
        // flash that segment once the pending reveal reaches it.
        QTRY_COMPARE(editor->property("flashedSegmentId").toString(), id(content().segmentsA[1].id));
    }

    // A selection whose quotes can't be read shows the browser's read alert, naming the cause.
    void failedReadShowsTheAlert()
    {
        showBrowser();
        QTRY_VERIFY(ui->item(QStringLiteral("selectCodeState")));
        // The segment table is dropped after the code list is drawn. The code names still show,
        // but the quote query for the clicked code fails.
        executeSql(state->currentBundle()->database(), "DROP TABLE \"segment\"");
        clickCode(QStringLiteral("Workload"));
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        QCOMPARE(ui->item(QStringLiteral("dialogTitle"))->property("text").toString(),
                 QStringLiteral("Couldn't Read Codes"));
        // The message has to carry the database's own cause, which names the missing table.
        QVERIFY(ui->item(QStringLiteral("dialogMessage"))->property("text").toString().contains(QStringLiteral("segment")));
        ui->click(QStringLiteral("alertOkButton"));
        // Dismissing the alert clears the error flag and leaves the empty state instead of stale
        // quotes.
        QTRY_VERIFY(!browser()->hasLoadError());
        QVERIFY(ui->item(QStringLiteral("noQuotesState")));
    }

    // The window closes while the browser's read runs: nothing is left to receive it.
    void closingWhileReading()
    {
        showBrowser();
        QTRY_VERIFY(ui->item(QStringLiteral("selectCodeState")));
        // The code is selected through the view model rather than by a click, so the read has
        // certainly started before closeWindow runs.
        browser()->selectCode(id(content().workload.id));
        // The read runs asynchronously, so right after selecting the browser is loading and shows
        // its spinner.
        QVERIFY(browser()->isLoading());
        QVERIFY(ui->item(QStringLiteral("codeBrowserSpinner")));
        closeWindow();
        // Draining the thread pool and then spinning the event loop lets any queued result arrive
        // after the window is gone. The test passes if nothing crashes.
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
    }

    void emptyStates()
    {
        showBrowser();
        // Pending only has just a pending and a rejected decision (see the audit trail below), so
        // it has no accepted quote to list.
        clickCode(QStringLiteral("Pending only"));
        QTRY_VERIFY(ui->item(QStringLiteral("noQuotesState")));
        QQuickItem* button = ui->item(QStringLiteral("exportMenuButton"));
        // The button is clicked by invoking its signal, because it lies beyond the offscreen
        // screen's width. The menu items are inspected rather than clicked.
        QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
        QTRY_VERIFY(ui->item(QStringLiteral("exportAuditTrailItem")));
        // With no quote listed under the selected code, the per-code export is off. The audit
        // trail spans every code and stays on.
        QVERIFY(!ui->item(QStringLiteral("exportCodeQuotesItem"))->isEnabled());
        QVERIFY(ui->item(QStringLiteral("exportAuditTrailItem"))->isEnabled());
        // Escape closes the menu popup, which removes its items.
        QTest::keyClick(ui->window(), Qt::Key_Escape);
        QTRY_VERIFY(!ui->item(QStringLiteral("exportAuditTrailItem")));
    }

    // Exports quotes for two codes and the whole audit trail, then reads each file back through
    // the independent reader.
    void exportBothFilesAndReadThemBack()
    {
        showBrowser();
        const QString a = QStringLiteral("A — Ärztin, Station 4");
        const QString b = QStringLiteral("b Pflegekraft Nachtdienst");
        const QString doctor = QStringLiteral("Dr. Øyvind Læger");
        const QString nurse = QStringLiteral("Pfleger Jörg");
        const QString a1 = content().segmentsA[1].text;

        clickCode(QStringLiteral("Workload"));
        QTRY_VERIFY(ui->item(QStringLiteral("quoteRow")));
        exportThrough(QStringLiteral("exportCodeQuotesItem"));
        // The proposed name is the code's name followed by " Quotes.csv".
        accept(exportPanel(), QStringLiteral("Workload Quotes.csv"), out.filePath(QStringLiteral("Workload Quotes.csv")));
        QTRY_VERIFY(QFile::exists(out.filePath(QStringLiteral("Workload Quotes.csv"))));
        // One code's quotes list only accepted decisions, with Source and AI Rationale empty. They
        // come in the browser's order, recording A's before B's. Timecodes read H:MM:SS, so 59
        // seconds is 0:00:59.
        QCOMPARE(readCsv(out.filePath(QStringLiteral("Workload Quotes.csv"))),
                 (Rows{header,
                       {"Workload", a1, a, "0:00:59", "", "accepted", "", ""},
                       {"Workload", content().segmentsA[0].text, a, "0:00:00", doctor, "accepted", "", ""},
                       {"Workload", content().segmentsB[1].text, b, "0:01:01", nurse, "accepted", "", ""}}));

        // A name with a comma and quotation marks, as the file's name and in it.
        const QString handover = content().handover.name;
        clickCode(handover);
        // The test waits for the new name and the export flag, so the menu opens only once this
        // code's quotes are loaded.
        QTRY_COMPARE(browser()->selectedCodeName(), handover);
        QTRY_VERIFY(browser()->canExportCodeQuotes());
        exportThrough(QStringLiteral("exportCodeQuotesItem"));
        // The file name keeps the code name's comma and quotation marks as they are.
        const QString handoverFile = handover + QStringLiteral(" Quotes.csv");
        accept(exportPanel(), handoverFile, out.filePath(handoverFile));
        QTRY_VERIFY(QFile::exists(out.filePath(handoverFile)));
        // The reader must recover the name intact from the CSV quoting of its comma and double
        // quotes.
        QCOMPARE(readCsv(out.filePath(handoverFile)),
                 (Rows{header, {handover, content().segmentsB[0].text, b, "0:00:05", nurse, "accepted", "", ""}}));

        // Every decision, sorted by code then recording; deleted codes and lost segments left out,
        // what a spreadsheet would evaluate kept as text.
        exportThrough(QStringLiteral("exportAuditTrailItem"));
        // The proposal is a fixed name, but the chosen name is used as given, here Audit.csv.
        accept(exportPanel(), QStringLiteral("Kavrin Coded Quotes.csv"), out.filePath(QStringLiteral("Audit.csv")));
        QTRY_VERIFY(QFile::exists(out.filePath(QStringLiteral("Audit.csv"))));
        const QString a0 = content().segmentsA[0].text;
        const QString a3 = content().segmentsA[3].text;
        // Codes sort without regard to case, so lowercase friction comes before Pending only, and
        // each code's rows list recording A before B. Pending and rejected decisions appear here
        // too, with their source. A cell a spreadsheet would evaluate gets a leading apostrophe,
        // in the quote and the rationale alike: segmentsA[2], shown earlier as =SUM(1,2)…, reads
        // back starting with '=.
        QCOMPARE(readCsv(out.filePath(QStringLiteral("Audit.csv"))),
                 (Rows{header,
                       {"friction", a3, a, "1:03:20", doctor, "accepted", "manual", ""},
                       {"Pending only", a0, a, "0:00:00", doctor, "pending", "aiSuggested", ""},
                       {"Pending only", a3, a, "1:03:20", doctor, "rejected", "aiSuggested", ""},
                       {handover, content().segmentsB[0].text, b, "0:00:05", nurse, "accepted", "manual", ""},
                       {"Workload", a1, a, "0:00:59", "", "accepted", "aiSuggested", "Mentions leaving, \"no\" twice."},
                       {"Workload", a0, a, "0:00:00", doctor, "accepted", "manual", ""},
                       {"Workload", "'" + content().segmentsA[2].text, a, "1:02:05", doctor, "rejected", "aiSuggested",
                        "'=HYPERLINK(\"x\")"},
                       {"Workload", content().segmentsB[1].text, b, "0:01:01", nurse, "accepted", "manual", ""},
                       {"Workload", content().segmentsB[0].text, b, "0:00:05", nurse, "pending", "aiSuggested", ""}}));
        // None of the three exports may leave an alert behind.
        QVERIFY(!ui->item(QStringLiteral("alertOkButton")));
    }

    void exportThatCannotBeWrittenShowsTheAlert()
    {
        showBrowser();
        // Waiting for canExport ensures the project is loaded before the menu is used.
        QTRY_VERIFY(browser()->canExport());
        // A folder below a regular file: no one, root included, can write there.
        QFile blocker(out.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        exportThrough(QStringLiteral("exportAuditTrailItem"));
        accept(exportPanel(), QStringLiteral("Kavrin Coded Quotes.csv"),
               out.filePath(QStringLiteral("not-a-folder/Kavrin Coded Quotes.csv")));
        // The write fails while the export is saved, and the alert's message names the path it
        // tried.
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        QCOMPARE(ui->item(QStringLiteral("dialogTitle"))->property("text").toString(),
                 QStringLiteral("Couldn't Export Quotes"));
        QVERIFY(
            ui->item(QStringLiteral("dialogMessage"))->property("text").toString().contains(QStringLiteral("not-a-folder")));
        ui->click(QStringLiteral("alertOkButton"));
        // Dismissing the alert clears the error, so a later export starts clean.
        QTRY_VERIFY(!browser()->hasExportError());
    }

    // "Export REFI-QDA Project…" over the project with the sample interviews added: the sheet
    // asks for the coder's name ("Researcher" at first, then the one given), the archive is
    // written off the UI thread, media that isn't there is listed, and a destination that
    // cannot be written is shown in the alert, naming the cause.
    void exportRefiQdaProject()
    {
        // The samples are added to the bundle before the export reads it.
        state->currentBundle()->seedSampleProject();
        auto* refiQda = ui->window()->findChild<RefiQdaExportViewModel*>(QStringLiteral("refiQdaExportViewModel"));
        QVERIFY(refiQda);
        // The panel is looked up before the click. It must stay hidden until the coder's name is
        // confirmed in the prompt.
        QObject* panel = ui->object(QStringLiteral("refiQdaExportPanel"));
        ui->click(QStringLiteral("exportRefiQdaButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("promptField")));
        QCOMPARE(ui->item(QStringLiteral("promptField"))->property("text").toString(), QStringLiteral("Researcher"));
        QVERIFY(!panel->property("visible").toBool());
        ui->item(QStringLiteral("promptField"))->setProperty("text", QStringLiteral("Dr. Øyvind Læger"));
        ui->click(QStringLiteral("promptSaveButton"));
        // The chosen name Shared has no extension, and the file written is Shared.qdpx.
        accept(panel, QStringLiteral("Stationsstudie – Nachtdienst.qdpx"), out.filePath(QStringLiteral("Shared")));
        const QString written = out.filePath(QStringLiteral("Shared.qdpx"));
        // The archive is written off the UI thread, so the test waits for both the file and the
        // exporting flag to clear.
        QTRY_VERIFY(QFile::exists(written) && !refiQda->isExporting());
        QVERIFY(!refiQda->hasExportError());
        QFile archive(written);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const QByteArray bytes = archive.readAll();
        // The archive is checked by its leading bytes and by plain text found in its raw bytes,
        // the project file name and the coder attribute, without unpacking it.
        QVERIFY(bytes.startsWith("PK\x03\x04"));
        QVERIFY(bytes.contains("project.qde"));
        QVERIFY(bytes.contains("name=\"Dr. Øyvind Læger\""));
        // No recording of the fixture has its media file in the bundle.
        QVERIFY(refiQda->recordingsWithoutMedia().contains(content().recordingA.displayName));
        // The window says so, naming them and the way to include the media.
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        QCOMPARE(ui->item(QStringLiteral("dialogTitle"))->property("text").toString(),
                 QStringLiteral("Project Exported, Some Things Left Out"));
        const QString notice = ui->item(QStringLiteral("dialogMessage"))->property("text").toString();
        // The recording's name appears between curly quotation marks.
        QVERIFY2(notice.contains(QStringLiteral("\u201C%1\u201D").arg(content().recordingA.displayName)), qPrintable(notice));
        QVERIFY(notice.contains(QStringLiteral("export again")));
        ui->click(QStringLiteral("alertOkButton"));
        // Dismissing the alert clears both the notice flag and the dialog.
        QTRY_VERIFY(!refiQda->hasLeftOutNotice() && !ui->item(QStringLiteral("alertOkButton")));

        QFile blocker(out.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ui->click(QStringLiteral("exportRefiQdaButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("promptField")));
        // The prompt now proposes the name given in the first export.
        QCOMPARE(ui->item(QStringLiteral("promptField"))->property("text").toString(), QStringLiteral("Dr. Øyvind Læger"));
        ui->click(QStringLiteral("promptSaveButton"));
        accept(panel, QStringLiteral("Stationsstudie – Nachtdienst.qdpx"),
               out.filePath(QStringLiteral("not-a-folder/Shared.qdpx")));
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        QCOMPARE(ui->item(QStringLiteral("dialogTitle"))->property("text").toString(),
                 QStringLiteral("Couldn't Export Project"));
        // The cause, as the system names it.
        QVERIFY(
            ui->item(QStringLiteral("dialogMessage"))->property("text").toString().contains(QStringLiteral("Not a directory")));
        // The failure must be logged exactly once. removeIf also takes the matching lines out of
        // the harness's collected warnings.
        const qsizetype logged = QmlHarness::warnings().removeIf(
            [](const QString& line) { return line.startsWith(QStringLiteral("Failed to export REFI-QDA project: ")); });
        QCOMPARE(logged, 1);
        ui->click(QStringLiteral("alertOkButton"));
        QTRY_VERIFY(!refiQda->hasExportError());
    }

    // The project is read for the export off the UI thread; a read that fails shows the
    // export's alert, naming the cause, and writes nothing.
    void refiQdaReadFailureShowsTheAlert()
    {
        auto* refiQda = ui->window()->findChild<RefiQdaExportViewModel*>(QStringLiteral("refiQdaExportViewModel"));
        QVERIFY(refiQda);
        // Dropping the speaker table makes the export's read of the project fail.
        executeSql(state->currentBundle()->database(), "DROP TABLE \"speaker\"");
        QSignalSpy finished(refiQda, &RefiQdaExportViewModel::finished);
        const QString written = out.filePath(QStringLiteral("Broken.qdpx"));
        // The export is started directly, bypassing the prompt and the save panel.
        refiQda->exportToPath(written);
        QVERIFY(refiQda->isExporting());
        // Right after the call the export is running and hasn't finished, which shows the read
        // happens asynchronously.
        QCOMPARE(finished.count(), 0);
        QVERIFY(finished.wait(10'000));
        QVERIFY(!refiQda->isExporting());
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        QCOMPARE(ui->item(QStringLiteral("dialogTitle"))->property("text").toString(),
                 QStringLiteral("Couldn't Export Project"));
        QVERIFY(ui->item(QStringLiteral("dialogMessage"))->property("text").toString().contains(QStringLiteral("speaker")));
        // A failed read must leave no partial file at the destination.
        QVERIFY(!QFile::exists(written));
        const qsizetype logged = QmlHarness::warnings().removeIf(
            [](const QString& line) { return line.startsWith(QStringLiteral("Failed to export REFI-QDA project: ")); });
        QCOMPARE(logged, 1);
        ui->click(QStringLiteral("alertOkButton"));
        QTRY_VERIFY(!refiQda->hasExportError());
    }

    // One recording or several, and a long list cut after five with the rest counted.
    void missingMediaMessage_data()
    {
        // Each row gives the recordings, the fragments the message must contain, and fragments it
        // must not contain.
        QTest::addColumn<QStringList>("recordings");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("absent");
        // For one recording the wording is singular and nothing is joined with "and".
        QTest::newRow("one") << QStringList{u"A"_s}
                             << QStringList{u"file of \u201CA\u201D is missing"_s, u"put the file back"_s}
                             << QStringList{u"\u201D and"_s};
        // For two recordings the names are joined by "and" with no comma, and the wording turns
        // plural.
        QTest::newRow("two") << QStringList{u"A"_s, u"B"_s}
                             << QStringList{u"files of \u201CA\u201D and \u201CB\u201D are missing"_s, u"put the files back"_s}
                             << QStringList{u"\u201D,"_s};
        // For seven recordings the message names five: 7 − 5 = 2 are counted as "2 more", so the
        // sixth is never named.
        QTest::newRow("seven") << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s}
                               << QStringList{u"\u201C4\u201D, \u201C5\u201D and 2 more are missing"_s}
                               << QStringList{u"\u201C6\u201D"_s};
    }
    void missingMediaMessage()
    {
        QFETCH(QStringList, recordings);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, absent);
        // missingMediaMessage is static and needs no window.
        const QString message = RefiQdaExportViewModel::missingMediaMessage(recordings);
        for (const QString& part : expected)
            QVERIFY2(message.contains(part), qPrintable(message));
        for (const QString& part : absent)
            QVERIFY2(!message.contains(part), qPrintable(message));
    }

    void reportGenerateCopySave()
    {
        ui->click(QStringLiteral("methodologyReportButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("reportText")));
        const QString text = ui->item(QStringLiteral("reportText"))->property("text").toString();
        // The report's heading carries the project's name.
        QVERIFY(text.startsWith(QStringLiteral("# Methodology Report: Stationsstudie – Nachtdienst\n")));
        // The sheet shows exactly the view model's markdown.
        QCOMPARE(text, report()->reportMarkdown());

        // Putting other text on the clipboard first proves the copy replaced it.
        QGuiApplication::clipboard()->setText(QStringLiteral("older"));
        ui->click(QStringLiteral("copyReportButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), text);

        ui->click(QStringLiteral("saveReportButton"));
        // The report's save panel belongs to its own exporter, not to the code browser's.
        QObject* panel = ui->object(QStringLiteral("reportExporter"))->findChild<QObject*>(QStringLiteral("exportPanel"));
        // Choosing Report yields Report.md, so the extension is added.
        accept(panel, QStringLiteral("Methodology_Report.md"), out.filePath(QStringLiteral("Report")));
        QTRY_VERIFY(QFile::exists(out.filePath(QStringLiteral("Report.md"))));
        QFile saved(out.filePath(QStringLiteral("Report.md")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The saved file must equal the shown text, byte for byte, as UTF-8.
        QCOMPARE(saved.readAll(), text.toUtf8());

        // A save that fails is shown, and the sheet keeps its report.
        QFile blocker(out.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ui->click(QStringLiteral("saveReportButton"));
        accept(panel, QStringLiteral("Methodology_Report.md"), out.filePath(QStringLiteral("not-a-folder/Report.md")));
        QTRY_VERIFY(ui->item(QStringLiteral("alertOkButton")));
        QCOMPARE(ui->item(QStringLiteral("dialogTitle"))->property("text").toString(),
                 QStringLiteral("Couldn't Save Report"));
        // The failure also goes to the diagnostic log (which the harness collects with warnings).
        const qsizetype logged = QmlHarness::warnings().removeIf(
            [](const QString& line) { return line.startsWith(QStringLiteral("Failed to save report: The file “")); });
        QCOMPARE(logged, 1);
        ui->click(QStringLiteral("alertOkButton"));
        QTRY_VERIFY(!report()->hasSaveError());
        // After the failed save the sheet still shows the same report.
        QVERIFY(ui->item(QStringLiteral("reportText")));
        QCOMPARE(ui->item(QStringLiteral("reportText"))->property("text").toString(), text);

        ui->click(QStringLiteral("reportDoneButton"));
        QTRY_VERIFY(!project()->isShowingMethodologyReport());
    }

    void reportFailureAndRetry()
    {
        const KavrinDatabase db = state->currentBundle()->database();
        // Renaming the code table makes report generation fail without deleting any data.
        executeSql(db, "ALTER TABLE code RENAME TO code_moved");
        ui->click(QStringLiteral("methodologyReportButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("reportFailed")));
        QStringList shown = visibleTexts(ui->item(QStringLiteral("reportFailed")));
        QVERIFY(shown.contains(QStringLiteral("Generation Failed")));
        // The failed state offers no copy button.
        QVERIFY(!ui->item(QStringLiteral("copyReportButton")));

        executeSql(db, "ALTER TABLE code_moved RENAME TO code");
        // After the table is restored, the empty state's action retries and produces the report.
        ui->click(QStringLiteral("emptyStateAction"));
        QTRY_VERIFY(ui->item(QStringLiteral("reportText")));
        QVERIFY(ui->item(QStringLiteral("copyReportButton")));

        // Shown again: generated afresh, and now the project row is missing.
        ui->click(QStringLiteral("reportDoneButton"));
        QTRY_VERIFY(!project()->isShowingMethodologyReport());
        // Closing the sheet and opening it again generates the report anew. The deleted project
        // row therefore shows up as Project not found.
        executeSql(db, "DELETE FROM project");
        ui->click(QStringLiteral("methodologyReportButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("reportFailed")));
        shown = visibleTexts(ui->item(QStringLiteral("reportFailed")));
        QVERIFY(shown.contains(QStringLiteral("Project not found")));
    }

    void updateCheck_data()
    {
        QTest::addColumn<int>("status"); // 0: nothing listening
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // The failure text names the host of the checked site, here the loopback server's address.
        // It is therefore the same for every failing row.
        const QString failure = QStringLiteral(
            "Couldn't reach the update server. Check your connection and try again, or visit 127.0.0.1 directly.");
        // A version equal to the running 0.1.0 counts as up to date.
        QTest::newRow("up to date") << 200 << QByteArray("{\"version\":\"0.1.0\",\"download\":\"https://kavrin.app/\"}")
                                    << "upToDateAlert"
                                    << "You're Up to Date"
                                    << "Kavrin 0.1.0 is the latest beta build.";
        // A newer version shows the running version, a blank line, then the notes.
        QTest::newRow("update available with notes")
            << 200
            << QByteArray("{\"version\":\"0.2.0\",\"download\":\"https://kavrin.app/0.2.0\",\"notes\":\"Quotes export.\"}")
            << "updateAvailableAlert"
            << "Kavrin 0.2.0 Is Available"
            << "You have 0.1.0.\n\nQuotes export.";
        // A non-200 status and a body that isn't the expected JSON both fail the same way as an
        // unreachable server.
        QTest::newRow("404") << 404 << QByteArray("missing") << "updateFailedAlert"
                             << "Couldn't Check for Updates" << failure;
        QTest::newRow("HTML page") << 200 << QByteArray("<!DOCTYPE html><p>Kavrin</p>") << "updateFailedAlert"
                                   << "Couldn't Check for Updates" << failure;
        QTest::newRow("unreachable") << 0 << QByteArray() << "updateFailedAlert"
                                     << "Couldn't Check for Updates" << failure;
    }
    void updateCheck()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, alert);
        QFETCH(QString, title);
        QFETCH(QString, message);
        // The running version is fixed so each row's comparison has a known outcome.
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));

        auto server = std::make_unique<kavrin::testing::LoopbackHttpServer>();
        // The URL is taken before the server can be destroyed, so the unreachable row points at an
        // address where nothing listens anymore.
        const QUrl site = server->url(QStringLiteral("/"));
        if (status == 0) {
            server.reset();
        } else {
            kavrin::testing::HttpResponse response;
            response.status = status;
            response.body = body;
            server->setResponse(QStringLiteral("/version.json"), response);
        }
        // The checker is pointed at the loopback site rather than the real update server.
        AppCommands commands{UpdateChecker(site)};
        QList<QUrl> opened;
        showWith(commands, opened);
        // A failing QVERIFY inside showWith only returns from that helper, so the test stops here.
        if (QTest::currentTestFailed())
            return;
        // What the menu item shows while the check runs (its binding has run by then).
        QStringList whileChecking;
        // While a check runs, the menu item's text and enabled state are recorded. The connection
        // ends when this function returns, because `commands` is destroyed then.
        connect(&commands, &AppCommands::changed, this, [&] {
            if (!commands.isChecking())
                return;
            QObject* item = ui->object(QStringLiteral("checkForUpdatesMenuItem"));
            // The enabled flag is recorded as a string, so false is compared as "false".
            whileChecking = {item->property("text").toString(), item->property("enabled").toString()};
        });

        // The menu bar item's object name keeps the mnemonic's ampersand.
        ui->click(QStringLiteral("menuBarItem_&Help"));
        QTRY_VERIFY(ui->item(QStringLiteral("checkForUpdatesMenuItem")));
        QCOMPARE(ui->item(QStringLiteral("checkForUpdatesMenuItem"))->property("text").toString(),
                 QStringLiteral("Check for Updates…"));
        ui->click(QStringLiteral("checkForUpdatesMenuItem"));
        // Each outcome has its own alert, found by the name in the row, and the test waits for it
        // to become visible.
        QObject* shown = ui->object(alert);
        QVERIFY(shown);
        QTRY_VERIFY(shown->property("visible").toBool());
        QCOMPARE(whileChecking, (QStringList{QStringLiteral("Checking for Updates…"), QStringLiteral("false")}));
        QCOMPARE(ui->item(QStringLiteral("dialogTitle"))->property("text").toString(), title);
        QCOMPARE(ui->item(QStringLiteral("dialogMessage"))->property("text").toString(), message);
        // Only an available update opens a link: the download URL from the response, passed to the
        // recording opener.
        if (alert == QLatin1String("updateAvailableAlert")) {
            ui->click(QStringLiteral("updateDownloadButton"));
            QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://kavrin.app/0.2.0"))});
        } else {
            ui->click(QStringLiteral("alertOkButton"));
            QVERIFY(opened.isEmpty());
        }
        QTRY_VERIFY(!shown->property("visible").toBool());
        // Dismissing the alert clears the kind of alert to show.
        QCOMPARE(commands.alertKind(), QString());
        ui.reset(); // before the commands it shows
    }

    // F1 opens the help page; "Send Feedback…" composes the mail; "About Kavrin" names the version.
    void helpMenu()
    {
        // Default commands are enough here, since no update check runs.
        AppCommands commands;
        QList<QUrl> opened;
        showWith(commands, opened);
        if (QTest::currentTestFailed())
            return;
        // F1 goes through the URL opener, so it is the first URL recorded.
        QTest::keyClick(ui->window(), Qt::Key_F1);
        QTRY_COMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://kavrin.app/"))});

        ui->click(QStringLiteral("menuBarItem_&Help"));
        QTRY_VERIFY(ui->item(QStringLiteral("sendFeedbackMenuItem")));
        ui->click(QStringLiteral("sendFeedbackMenuItem"));
        QTRY_COMPARE(opened.size(), 2);
        // Feedback is the second URL opened, and it must match the checker's own mail URL.
        QCOMPARE(opened.last(), UpdateChecker::feedbackMailURL());

        // The version is set before About opens, so the dialog reads Version 0.1.0.
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
        ui->click(QStringLiteral("menuBarItem_&Help"));
        QTRY_VERIFY(ui->item(QStringLiteral("aboutMenuItem")));
        ui->click(QStringLiteral("aboutMenuItem"));
        QTRY_VERIFY(ui->item(QStringLiteral("aboutOkButton")));
        QCOMPARE(ui->item(QStringLiteral("dialogMessage"))->property("text").toString(),
                 QStringLiteral("Version 0.1.0\nThe local-first workstation for qualitative research."));
        ui->click(QStringLiteral("aboutOkButton"));
        QTRY_VERIFY(!ui->item(QStringLiteral("aboutOkButton")));

        // The File menu ends the program with the desktop's Quit shortcut.
        ui->click(QStringLiteral("menuBarItem_&File"));
        QTRY_VERIFY(ui->item(QStringLiteral("quitMenuItem")));
        QObject* quit = ui->item(QStringLiteral("quitMenuItem"))->property("action").value<QObject*>();
        QVERIFY(quit);
        // Both sides are compared as key sequences, so any text form of Ctrl+Q in the action's
        // shortcut matches.
        QCOMPARE(QKeySequence(quit->property("shortcut").toString()), QKeySequence(Qt::CTRL | Qt::Key_Q));
        QTest::keyClick(ui->window(), Qt::Key_Escape);
        // The window is released here, before `commands` and `opened` go out of scope.
        ui.reset();
    }
};

// QTEST_MAIN creates the application and runs each private slot in turn, with init before it and
// cleanup after it.
QTEST_MAIN(TestQmlBrowser)
#include "tst_qml_browser.moc"
