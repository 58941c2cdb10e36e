// The methodology report sheet's view model over a real project database: generation and
// its states, reads that fail, Retry, the clipboard and the alert of a failed save.

#include "CodingFixture.h"

#include <MethodologyReportViewModel.h>

#include <kavrin/data/QProjectBundle.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace kavrin;
using namespace kavrin::test;

// Each test builds its own project through open(); cleanup() then drops the view model, the bundle
// and the files in that order, because the view model reads the bundle's database and the bundle
// lives in the files' folder.
class TestMethodologyReport : public QObject {
    Q_OBJECT

    std::unique_ptr<CodingBundle> files;
    // Kept optional so that cleanup() can close the bundle before the folder it was opened from is
    // removed.
    std::optional<QProjectBundle> bundle;
    std::unique_ptr<MethodologyReportViewModel> vm;

    // Valid only after open() has filled bundle; before that the dereference has nothing to point
    // at.
    const KavrinDatabase& db() const { return bundle->database(); }
    void open()
    {
        // The on-disk fixture comes first, since the bundle is opened from its path and the view
        // model is given that bundle's database.
        files = std::make_unique<CodingBundle>();
        bundle = QProjectBundle::open(files->path);
        vm = std::make_unique<MethodologyReportViewModel>();
        vm->setDatabase(db());
    }
    // generate() as the sheet calls it: the generating state first, the outcome after.
    void generate()
    {
        // The spy is made before generate() so that a generated signal sent at any point after the
        // call is counted.
        QSignalSpy generated(vm.get(), &MethodologyReportViewModel::generated);
        vm->generate();
        // Checked right after the call: the generating state is already set before any outcome
        // arrives.
        QVERIFY(vm->isGenerating());
        QVERIFY(!vm->hasError());
        // wait() returns false once its default timeout passes without the signal, which fails the
        // test.
        QVERIFY(generated.wait());
        QVERIFY(!vm->isGenerating());
    }

private slots:
    void cleanup()
    {
        vm.reset();
        bundle.reset();
        files.reset();
    }

    void generatesTheReport()
    {
        open();
        // Nothing is read before the first generation: the report starts empty.
        QCOMPARE(vm->reportMarkdown(), QString());
        generate();
        QVERIFY(!vm->hasError());
        const QString report = vm->reportMarkdown();
        const QStringList lines = report.split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("# Methodology Report: Stationsstudie – Nachtdienst"));
        QVERIFY(lines.contains(QStringLiteral("- **Total Recordings**: 2")));
        QVERIFY(lines.contains(QStringLiteral("- **Total Audio Duration**: 1h 33m")));
        // The deleted code has no block; its decision still counts: 11 in all, 5 by hand.
        QVERIFY(!report.contains(QStringLiteral("### Gelöscht")));
        QVERIFY(lines.contains(QStringLiteral("- **Total Coding Actions**: 11")));
        // 6 of 11 actions is 54.5% when shown with one decimal.
        QVERIFY(lines.contains(QStringLiteral("- **Manual Coding**: 6 (54.5%)")));
        QVERIFY(lines.contains(QStringLiteral("- **Local Model Used**: large-v3-v20240930_turbo")));
        QVERIFY(lines.contains(QStringLiteral("- **Definition**: *Conflict* between roles")));
        QVERIFY(report.endsWith(QStringLiteral("self-contained file.\n")));
        // The report ends in exactly one line break.
        QVERIFY(!report.endsWith(QStringLiteral("\n\n")));
    }

    // Each way generation can fail: the error's description in the body, the report read
    // before kept, and Retry generating again once the cause is gone.
    void failures_data()
    {
        // A statement that breaks the database, one that undoes it, and the text the error must
        // show.
        QTest::addColumn<QByteArray>("breakIt");
        QTest::addColumn<QByteArray>("mendIt");
        QTest::addColumn<QString>("message");
        // The project row cannot be put back by SQL, so mendIt stays empty and failures() saves a
        // new project instead.
        QTest::newRow("no project row") << QByteArray("DELETE FROM project") << QByteArray() << "Project not found";
        QTest::newRow("recordings unreadable")
            << QByteArray("ALTER TABLE recording RENAME TO recording_moved")
            << QByteArray("ALTER TABLE recording_moved RENAME TO recording") << "no such table: recording";
        QTest::newRow("codes unreadable") << QByteArray("ALTER TABLE code RENAME TO code_moved")
                                          << QByteArray("ALTER TABLE code_moved RENAME TO code") << "no such table: code";
        QTest::newRow("assignments unreadable")
            << QByteArray("ALTER TABLE code_assignment RENAME TO moved")
            << QByteArray("ALTER TABLE moved RENAME TO code_assignment") << "no such table: code_assignment";
    }
    void failures()
    {
        QFETCH(QByteArray, breakIt);
        QFETCH(QByteArray, mendIt);
        QFETCH(QString, message);
        open();
        generate();
        const QString before = vm->reportMarkdown();
        QVERIFY(!before.isEmpty());

        // Runs on the same database the view model reads, so its next generation meets the broken
        // schema.
        executeSql(db(), breakIt);
        generate();
        QVERIFY(vm->hasError());
        // "Project not found" is the whole message; SQLite's own errors carry more text around the
        // table name, so only containment is checked for them.
        if (message == QLatin1String("Project not found"))
            QCOMPARE(*vm->errorMessage(), message);
        else
            QVERIFY2(vm->errorMessage()->contains(message), qPrintable(*vm->errorMessage()));
        // A failed generation leaves the last good report in place.
        QCOMPARE(vm->reportMarkdown(), before);

        // Retry: still failing, then mended.
        generate();
        QVERIFY(vm->hasError());
        // An empty mend means the project row was deleted: saving a new project restores it.
        if (mendIt.isEmpty())
            db().saveProject(Project{QStringLiteral("Wieder da"), {}, {}});
        else
            executeSql(db(), mendIt);
        generate();
        QVERIFY(!vm->hasError());
        // Only the heading's start is compared, since the project row saved on mending can carry a
        // different title.
        QVERIFY(vm->reportMarkdown().startsWith(QStringLiteral("# Methodology Report: ")));
    }

    void withoutAProjectDatabase()
    {
        // No database was ever set on this view model.
        MethodologyReportViewModel none;
        // The error is checked straight after this call, with no waiting for a signal.
        none.generateNow();
        QCOMPARE(none.errorMessage(), std::optional(QStringLiteral("Project not found")));
    }

    void copyToClipboard()
    {
        open();
        generate();
        // Filling the clipboard with other text first makes the comparison prove that
        // copyToClipboard() wrote it.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        vm->copyToClipboard();
        QCOMPARE(QGuiApplication::clipboard()->text(), vm->reportMarkdown());
    }

    void saveFailureIsShownUntilDismissed()
    {
        open();
        QCOMPARE(MethodologyReportViewModel::suggestedName(), QStringLiteral("Methodology_Report"));
        QCOMPARE(MethodologyReportViewModel::fileExtension(), QStringLiteral("md"));
        generate();
        const QString report = vm->reportMarkdown();
        // The message is stored as given and read back unchanged.
        vm->setSaveError(
            QStringLiteral("The file “/x/Methodology_Report.md” couldn't be saved: No such file or directory."));
        QVERIFY(vm->hasSaveError());
        QCOMPARE(vm->saveErrorMessage(),
                 QStringLiteral("The file “/x/Methodology_Report.md” couldn't be saved: No such file or directory."));
        // The sheet keeps its state.
        QCOMPARE(vm->reportMarkdown(), report);
        QVERIFY(!vm->hasError());
        vm->dismissSaveError();
        QVERIFY(!vm->hasSaveError());
    }
};

// The clipboard needs a GUI application object, which QTEST_MAIN creates when QtGui is used.
QTEST_MAIN(TestMethodologyReport)
#include "tst_methodologyreport.moc"
