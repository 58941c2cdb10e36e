// Sheets, dialogs and save panels from the keyboard, through the real QML window over a real
// project bundle: where the keys go when one opens, that Tab stays inside it and Escape closes
// it, that Return never takes a destructive action, and that a save panel asks before it
// replaces a file.

#include "CodedProjectWindow.h"

#include <CodeFormViewModel.h>
#include <CodebookViewModel.h>
#include <FileExportWriter.h>
#include <MethodologyReportViewModel.h>
#include <ProjectViewModel.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <functional>

using namespace kavrin;
using namespace kavrin::test;

class TestQmlKeys : public CodedProjectWindowTest {
    Q_OBJECT
    QTemporaryDir out;

    ProjectViewModel* project() const
    {
        return ui->window()->findChild<ProjectViewModel*>(QStringLiteral("projectViewModel"));
    }
    CodebookViewModel* codebook() const
    {
        return ui->window()->findChild<CodebookViewModel*>(QStringLiteral("codebookViewModel"));
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(ui->window(), k, modifiers); }
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(ui->window(), c.toLatin1());
    }
    QQuickItem* focused() const { return ui->window()->activeFocusItem(); }
    static bool isInside(QQuickItem* item, QQuickItem* ancestor)
    {
        for (QQuickItem* i = item; i; i = i->parentItem()) {
            if (i == ancestor)
                return true;
        }
        return false;
    }
    // The item a popup (sheet, dialog or drawn panel) shows its content in.
    static QQuickItem* surfaceOf(QObject* popup)
    {
        auto* content = popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
        return content ? content->parentItem() : nullptr;
    }
    // Presses a button as a click would; toolbar buttons sit beyond the offscreen screen's
    // 800 points, where mouse input is dropped.
    void press(const QString& name)
    {
        QTRY_VERIFY2(ui->item(name), qPrintable(name));
        QVERIFY(QMetaObject::invokeMethod(ui->item(name), "clicked"));
    }
    void showCodebook()
    {
        project()->selectItem(ProjectViewModel::SelectionKind::Codebook);
        QTRY_VERIFY(ui->item(QStringLiteral("codebookView")));
    }
    void selectRecording()
    {
        const QString row = QStringLiteral("recordingRow_") + content().recordingA.displayName;
        QTRY_VERIFY(ui->item(row));
        ui->click(row);
    }
    void open(const QString& sheet)
    {
        if (sheet == QLatin1String("speechModelsSheet"))
            ui->click(QStringLiteral("speechModelsSidebarItem"));
        else if (sheet == QLatin1String("methodologyReportPopup"))
            ui->click(QStringLiteral("methodologyReportButton"));
        else if (sheet == QLatin1String("codeFormSheet")) {
            showCodebook();
            press(QStringLiteral("newCodeButton"));
        } else if (sheet == QLatin1String("renameProjectPrompt"))
            ui->click(QStringLiteral("renameProjectButton"));
        else if (sheet == QLatin1String("deleteConfirmation")) {
            selectRecording();
            key(Qt::Key_Delete);
        } else if (sheet == QLatin1String("aboutDialog"))
            QVERIFY(QMetaObject::invokeMethod(ui->object(sheet), "open"));
        QTRY_VERIFY2(ui->object(sheet)->property("opened").toBool(), qPrintable(sheet));
    }

    QObject* reportPanel() const
    {
        QObject* exporter = ui->object(QStringLiteral("reportExporter"));
        return exporter ? exporter->findChild<QObject*>(QStringLiteral("exportPanel")) : nullptr;
    }
    // The drawn save panel of the methodology report, open on `folder`.
    void openReportPanel(const QString& folder)
    {
        QObject* panel = reportPanel();
        QVERIFY(panel);
        panel->setProperty("folderChosen", true);
        panel->setProperty("currentFolder", QUrl::fromLocalFile(folder));
        ui->click(QStringLiteral("methodologyReportButton"));
        QTRY_VERIFY(ui->item(QStringLiteral("saveReportButton")));
        ui->click(QStringLiteral("saveReportButton"));
    }
    QString read(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void init() { openWindow(); }
    void cleanup() { closeWindow(); }

    // Each sheet and dialog takes the keys as it opens, on its first field or its default
    // button; Tab and Shift+Tab go round its own controls and never reach the window behind
    // it; Escape closes it.
    void sheetsTakeAndKeepTheKeys_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QString>("first");
        QTest::newRow("Speech Models") << "speechModelsSheet"
                                       << "speechModelsDoneButton";
        QTest::newRow("Methodology Report") << "methodologyReportPopup"
                                            << "reportDoneButton";
        QTest::newRow("New Code") << "codeFormSheet"
                                  << "codeNameField";
        QTest::newRow("Rename Project") << "renameProjectPrompt"
                                        << "promptField";
        QTest::newRow("Delete Recording") << "deleteConfirmation"
                                          << "confirmCancelButton";
        QTest::newRow("About") << "aboutDialog"
                               << "aboutOkButton";
    }
    void sheetsTakeAndKeepTheKeys()
    {
        QFETCH(QString, sheet);
        QFETCH(QString, first);
        open(sheet);
        QObject* popup = ui->object(sheet);
        QQuickItem* surface = surfaceOf(popup);
        QVERIFY(surface);
        QTRY_COMPARE(focused() ? focused()->objectName() : QString(), first);
        QQuickItem* start = focused();

        bool cameBack = false;
        QSet<QQuickItem*> visited{start};
        for (int i = 0; i < 24 && !cameBack; ++i) {
            key(Qt::Key_Tab);
            QVERIFY2(isInside(focused(), surface), qPrintable(QStringLiteral("Tab %1 left the sheet for %2")
                                                                  .arg(i + 1)
                                                                  .arg(focused() ? focused()->objectName() : "nothing")));
            cameBack = focused() == start;
            visited.insert(focused());
        }
        QVERIFY2(cameBack, "Tab did not come round to the first control");
        key(Qt::Key_Backtab);
        QVERIFY(isInside(focused(), surface));
        QVERIFY(focused() != start || visited.size() == 1);

        key(Qt::Key_Escape);
        QTRY_VERIFY(!popup->property("visible").toBool());
    }

    // The code form: Return in the name field saves; Tab leaves the multi-line definition
    // instead of typing a tab into it, Shift+Tab goes back; a tab pasted in stays.
    void codeFormKeys()
    {
        showCodebook();
        press(QStringLiteral("newCodeButton"));
        QTRY_COMPARE(focused() ? focused()->objectName() : QString(), QStringLiteral("codeNameField"));
        type(QStringLiteral("Hope"));
        key(Qt::Key_Tab);
        QCOMPARE(focused()->objectName(), QStringLiteral("codeColorButton"));
        key(Qt::Key_Tab);
        QCOMPARE(focused()->objectName(), QStringLiteral("codeDefinitionField"));
        type(QStringLiteral("Looking"));
        key(Qt::Key_Tab);
        QCOMPARE(focused()->objectName(), QStringLiteral("codeFormCancelButton"));
        key(Qt::Key_Backtab);
        QCOMPARE(focused()->objectName(), QStringLiteral("codeDefinitionField"));
        key(Qt::Key_Backtab);
        QCOMPARE(focused()->objectName(), QStringLiteral("codeColorButton"));
        auto* form = ui->window()->findChild<CodeFormViewModel*>(QStringLiteral("codeFormViewModel"));
        QCOMPARE(form->definition(), QStringLiteral("Looking"));

        QGuiApplication::clipboard()->setText(QStringLiteral("\tahead"));
        key(Qt::Key_Tab);
        key(Qt::Key_End, Qt::ControlModifier);
        key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(form->definition(), QStringLiteral("Looking\tahead"));

        ui->click(QStringLiteral("codeNameField"));
        key(Qt::Key_Return);
        QTRY_VERIFY(!ui->object(QStringLiteral("codeFormSheet"))->property("visible").toBool());
        // Saved once, with the pasted tab.
        const auto saved = [&] {
            QStringList definitions;
            for (const Code& code : state->currentBundle()->fetchAllCodes()) {
                if (code.name == QLatin1String("Hope"))
                    definitions.append(code.definition);
            }
            return definitions;
        };
        QTRY_COMPARE(saved(), QStringList{QStringLiteral("Looking\tahead")});
    }

    // Return, Enter and Escape answer a destructive confirmation with "Cancel", which has the
    // focus; the destructive action takes its own button: Tab to it, then Return.
    void destructiveActionsAreNeverTheDefault_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("Delete This Recording?") << "recording";
        QTest::newRow("Delete This Code?") << "code";
    }
    void destructiveActionsAreNeverTheDefault()
    {
        QFETCH(QString, what);
        const bool recording = what == QLatin1String("recording");
        const auto count = [&] { return recording ? project()->recordingCount() : codebook()->codeCount(); };
        const QString dialog = recording ? QStringLiteral("deleteConfirmation") : QStringLiteral("deleteCodeConfirmation");
        const auto ask = [&] {
            if (recording) {
                key(Qt::Key_Delete);
            } else {
                const QString name = QStringLiteral("codeRow_") + content().friction.name;
                QTRY_VERIFY(ui->item(name));
                QVERIFY(QMetaObject::invokeMethod(ui->item(name)->findChild<QQuickItem*>(QStringLiteral("deleteCodeButton")),
                                                  "clicked"));
            }
            QTRY_VERIFY(ui->object(dialog)->property("opened").toBool());
            QTRY_VERIFY(focused());
            QCOMPARE(focused()->objectName(), QStringLiteral("confirmCancelButton"));
            QVERIFY(focused()->property("visualFocus").toBool());
        };
        if (recording)
            selectRecording();
        else
            showCodebook();
        QTRY_VERIFY(count() > 0);
        const int before = count();

        for (const Qt::Key answer : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            ask();
            key(answer);
            QTRY_VERIFY(!ui->object(dialog)->property("visible").toBool());
            QCOMPARE(count(), before);
        }
        ask();
        key(Qt::Key_Tab);
        QCOMPARE(focused()->objectName(), QStringLiteral("confirmDestructiveButton"));
        key(Qt::Key_Return);
        QTRY_COMPARE(count(), before - 1);
    }

    // The File menu holds the project commands: New and Open (the window's Ctrl+N and Ctrl+O),
    // the recent projects, Import and Export of the open project, and Close Project on Ctrl+W,
    // which leaves the welcome screen and disables what needs a project.
    void fileMenuCommands()
    {
        QVERIFY(ui->object(QStringLiteral("closeProjectMenuItem"))->property("enabled").toBool());
        QVERIFY(ui->object(QStringLiteral("importMenuItem"))->property("enabled").toBool());
        const QString bundleName = QFileInfo(files->path).completeBaseName();
        QObject* recent = ui->object(QStringLiteral("recentProjectMenuItem_") + bundleName);
        QVERIFY2(recent, qPrintable(bundleName));
        QVERIFY(recent->property("enabled").toBool());

        QVERIFY(QMetaObject::invokeMethod(ui->object(QStringLiteral("importMenuItem")), "triggered"));
        QObject* importPanel = ui->object(QStringLiteral("importPanel"));
        QVERIFY(importPanel);
        QTRY_VERIFY(importPanel->property("visible").toBool());
        QVERIFY(QMetaObject::invokeMethod(importPanel, "close"));
        QTRY_VERIFY(!importPanel->property("visible").toBool());

        QObject* exportPanel = ui->object(QStringLiteral("refiQdaExportPanel"));
        QVERIFY(QMetaObject::invokeMethod(ui->object(QStringLiteral("exportProjectMenuItem")), "triggered"));
        // The export sheet asks for the coder's name first.
        QTRY_VERIFY(ui->item(QStringLiteral("promptSaveButton")));
        ui->click(QStringLiteral("promptSaveButton"));
        QTRY_VERIFY(exportPanel->property("visible").toBool());
        QCOMPARE(exportPanel->property("fileExtension").toString(), QStringLiteral("qdpx"));
        QVERIFY(QMetaObject::invokeMethod(exportPanel, "close"));
        QTRY_VERIFY(!exportPanel->property("visible").toBool());

        key(Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!state->hasProject());
        QTRY_VERIFY(ui->item(QStringLiteral("recentProjectList")));
        QVERIFY(!ui->object(QStringLiteral("closeProjectMenuItem"))->property("enabled").toBool());
        QVERIFY(!ui->object(QStringLiteral("importMenuItem"))->property("enabled").toBool());
        QVERIFY(!ui->object(QStringLiteral("exportProjectMenuItem"))->property("enabled").toBool());

        // Reopened from the menu.
        QVERIFY(QMetaObject::invokeMethod(ui->object(QStringLiteral("recentProjectMenuItem_") + bundleName), "triggered"));
        QTRY_VERIFY(state->hasProject());
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
    }

    // A saved export ends in a notice naming the file; its "Show in Folder" opens the folder
    // the file was saved in. "Copy to Clipboard" says it copied, with no action.
    void noticeAfterSaveAndCopy()
    {
        QQuickItem* probe = ui->create("import QtQuick\nimport Kavrin\nItem { property QtObject writer: FileExportWriter }");
        QVERIFY(probe);
        auto* writer = qobject_cast<FileExportWriter*>(probe->property("writer").value<QObject*>());
        QVERIFY(writer);
        QList<QUrl> opened;
        writer->setFolderOpener([&](const QUrl& url) {
            opened.append(url);
            return true;
        });

        openReportPanel(out.path());
        QTRY_VERIFY(ui->item(QStringLiteral("fileNameTextField")));
        QTRY_COMPARE(focused(), ui->item(QStringLiteral("fileNameTextField")));
        type(QStringLiteral("Interview 3"));
        key(Qt::Key_Return);
        const QString saved = out.filePath(QStringLiteral("Interview 3.md"));
        QTRY_VERIFY(QFileInfo::exists(saved));

        QObject* notice = ui->object(QStringLiteral("reportExporter"))->findChild<QObject*>(QStringLiteral("exportNotice"));
        QVERIFY(notice);
        QTRY_VERIFY(notice->property("opened").toBool());
        QCOMPARE(notice->property("text").toString(), QStringLiteral("Saved Interview 3.md"));
        const std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* root) -> QQuickItem* {
            for (QQuickItem* child : root->childItems()) {
                if (child->objectName() == QLatin1String("noticeActionButton"))
                    return child;
                if (QQuickItem* found = find(child))
                    return found;
            }
            return nullptr;
        };
        QQuickItem* action = find(notice->property("contentItem").value<QQuickItem*>());
        QVERIFY(action && action->isVisible());
        QCOMPARE(action->property("text").toString(), QStringLiteral("Show in Folder"));
        // The notice leaves the keys where they were.
        QVERIFY(!isInside(focused(), surfaceOf(notice)));
        QVERIFY(QMetaObject::invokeMethod(action, "clicked"));
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(saved).absolutePath())});
        QTRY_VERIFY(!notice->property("visible").toBool());

        // The sheet is still open after the save: copy from it.
        QTRY_VERIFY(ui->item(QStringLiteral("copyReportButton")));
        QVERIFY(QMetaObject::invokeMethod(ui->item(QStringLiteral("copyReportButton")), "clicked"));
        QTRY_VERIFY(notice->property("opened").toBool());
        QCOMPARE(notice->property("text").toString(), QStringLiteral("Copied the report to the clipboard"));
        QVERIFY(!action->isVisible());
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("# Methodology Report: ")));
    }

    // The drawn save panel opens with the keys in its name field, the name selected up to
    // its extension, and carries a title. A file already there is asked about, whether the
    // choice came from Return or a double-click on it: "Cancel" (the default) goes back to the
    // panel and leaves the file alone, "Replace" writes over it.
    void savePanelAsksBeforeReplacing()
    {
        const QString existing = out.filePath(QStringLiteral("Report.md"));
        {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("notes kept by hand\n");
        }
        openReportPanel(out.path());
        QObject* panel = reportPanel();
        QTRY_VERIFY(ui->item(QStringLiteral("fileNameTextField")));
        QQuickItem* field = ui->item(QStringLiteral("fileNameTextField"));
        QCOMPARE(panel->property("title").toString(), QStringLiteral("Save Methodology Report"));
        QTRY_COMPARE(focused(), field);
        QCOMPARE(field->property("selectedText").toString(), QStringLiteral("Methodology_Report"));

        // Typed over the selection: "Report" and the extension kept.
        type(QStringLiteral("Report"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("Report.md"));
        QObject* question = panel->findChild<QObject*>(QStringLiteral("replaceFileConfirmation"));
        QVERIFY(question);
        key(Qt::Key_Return);
        QTRY_VERIFY(question->property("opened").toBool());
        QCOMPARE(ui->item(QStringLiteral("dialogTitle"))->property("text").toString(),
                 QStringLiteral("“Report.md” already exists. Do you want to replace it?"));
        QTRY_COMPARE(focused() ? focused()->objectName() : QString(), QStringLiteral("confirmCancelButton"));
        key(Qt::Key_Return);
        QTRY_VERIFY(!question->property("visible").toBool());
        QTRY_VERIFY(panel->property("visible").toBool());
        QCOMPARE(read(existing), QStringLiteral("notes kept by hand\n"));

        // Back in the panel: a double-click on the file asks the same.
        QQuickItem* entry = nullptr;
        QTRY_VERIFY([&] {
            for (int i = 0; i < 10 && !entry; ++i) {
                QQuickItem* d = ui->item(QStringLiteral("fileDialogDelegate%1").arg(i));
                if (d && d->property("fileName").toString() == QLatin1String("Report.md"))
                    entry = d;
            }
            return entry != nullptr;
        }());
        QVERIFY(QQuickTest::qWaitForPolish(ui->window()));
        QTest::mouseDClick(ui->window(), Qt::LeftButton, Qt::NoModifier,
                           entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
        QTRY_VERIFY(question->property("opened").toBool());
        QCOMPARE(read(existing), QStringLiteral("notes kept by hand\n"));
        key(Qt::Key_Tab);
        QCOMPARE(focused()->objectName(), QStringLiteral("confirmDestructiveButton"));
        key(Qt::Key_Return);
        QTRY_VERIFY(read(existing).startsWith(QStringLiteral("# Methodology Report: ")));
        QVERIFY(!panel->property("visible").toBool());
    }
};

QTEST_MAIN(TestQmlKeys)
#include "tst_qml_keys.moc"
