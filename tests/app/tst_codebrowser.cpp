// The code browser's view model over real project databases: the order of codes and quotes,
// what counts as a quote, context at the ends of a recording, what the right pane shows and
// which exports are offered, reloading, reads that fail, and the audit trail read off the
// window's thread.

#include "CodingFixture.h"
#include "ModelLog.h"

#include <CodeBrowserViewModel.h>

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/export/CodedQuotesFormatter.h>
#include <kavrin/export/ProjectExportReads.h>

#include <QAbstractItemModelTester>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <functional>

using namespace kavrin;
using namespace kavrin::test;

namespace {

QString text(const std::optional<CodeQuote::Context>& context)
{
    if (!context)
        return QStringLiteral("-");
    return context->speakerName + QLatin1Char(':') + context->text;
}

// A quote as one line of a table: text | source line | previous | next.
QString describe(const CodeQuote& quote)
{
    return QStringList{quote.text, CodeBrowserViewModel::sourceLine(quote), text(quote.previousContext),
                       text(quote.nextContext)}
        .join(QStringLiteral(" | "));
}

} // namespace

class TestCodeBrowser : public QObject {
    Q_OBJECT

    std::unique_ptr<CodingBundle> files;
    std::optional<QProjectBundle> bundle;
    std::unique_ptr<CodeBrowserViewModel> vm;
    // Both lists stay consistent through every test.
    std::unique_ptr<QAbstractItemModelTester> codeListTester;
    std::unique_ptr<QAbstractItemModelTester> quoteListTester;

    const CodingFixture& content() const { return files->content; }
    const KavrinDatabase& db() const { return bundle->database(); }
    void open(bool seeded = true)
    {
        files = std::make_unique<CodingBundle>(seeded);
        bundle = QProjectBundle::open(files->path);
        vm = std::make_unique<CodeBrowserViewModel>();
        using Mode = QAbstractItemModelTester::FailureReportingMode;
        codeListTester = std::make_unique<QAbstractItemModelTester>(vm->codeModel(), Mode::Fatal);
        quoteListTester = std::make_unique<QAbstractItemModelTester>(vm->quoteModel(), Mode::Fatal);
        vm->setDatabase(db());
        QVERIFY(load());
    }
    QString id(const QUuid& uuid) const { return uuid.toString(QUuid::WithoutBraces); }
    // Starts a read (it runs off the calling thread) and waits until the browser shows it.
    [[nodiscard]] bool shows(const std::function<void()>& start)
    {
        QSignalSpy loaded(vm.get(), &CodeBrowserViewModel::loaded);
        start();
        return loaded.wait(10'000) && loaded.count() == 1;
    }
    [[nodiscard]] bool load()
    {
        return shows([this] { vm->load(); });
    }
    [[nodiscard]] bool select(const Code& code)
    {
        return shows([&] { vm->selectCode(id(code.id)); });
    }
    // The audit trail's text, read off the calling thread; empty when the read failed.
    QString auditTrail()
    {
        QSignalSpy read(vm.get(), &CodeBrowserViewModel::auditTrailRead);
        vm->readAuditTrail();
        if (!read.wait(10'000))
            return {};
        return read.count() == 1 ? read.first().first().toString() : QString();
    }

private slots:
    void cleanup()
    {
        codeListTester.reset();
        quoteListTester.reset();
        vm.reset();
        bundle.reset();
        files.reset();
    }

    void codesSortedByName_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("case-insensitive") << QStringList{"b", "C", "a"} << QStringList{"a", "b", "C"};
        QTest::newRow("equal names keep store order")
            << QStringList{"beta", "Alpha", "alpha", "ALPHA"} << QStringList{"Alpha", "alpha", "ALPHA", "beta"};
        QTest::newRow("letters with marks beside their base")
            << QStringList{"Zeit", "Übergabe", "Ubung", "Arbeit"} << QStringList{"Arbeit", "Übergabe", "Ubung", "Zeit"};
        QTest::newRow("numbers in names") << QStringList{"Theme 2", "Theme 10", "Theme 1"}
                                          << QStringList{"Theme 1", "Theme 10", "Theme 2"};
    }
    void codesSortedByName()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, listed);
        open(false);
        QList<QUuid> ids;
        for (const QString& name : stored) {
            const Code code = CodingFixture::code(name, QStringLiteral("#808080"), QString());
            db().insertCode(code);
            ids.append(code.id);
        }
        QVERIFY(load());
        QStringList names;
        for (const Code& code : vm->codes())
            names.append(code.name);
        QCOMPARE(names, listed);
        // Equal names: the first stored comes first.
        if (QTest::currentDataTag() == QByteArrayLiteral("equal names keep store order"))
            QCOMPARE(vm->codes().at(0).id, ids.at(1));
        // The list the screen draws holds the same rows.
        QCOMPARE(vm->codeModel()->rowCount(), listed.size());
        QCOMPARE(vm->codeModel()->index(0).data(CodeListModel::NameRole).toString(), listed.first());
    }

    void quotesOfACode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("quotes");
        const QString a = QStringLiteral("A — Ärztin, Station 4");
        const QString b = QStringLiteral("b Pflegekraft Nachtdienst");
        const QString doctor = QStringLiteral("Dr. Øyvind Læger");
        const QString nurse = QStringLiteral("Pfleger Jörg");
        const QString a0 = QStringLiteral("Guten Morgen, wir beginnen.");
        const QString a1 = QStringLiteral("He said \"no\", then left.\nLater he came back.");
        const QString a2 = QStringLiteral("=SUM(1,2) stand in der Tabelle");
        const QString a3 = QStringLiteral("Ende – danke.");
        const QString b0 = QStringLiteral("Nachts sind wir zu zweit.");
        const QString b1 = QStringLiteral("Die Übergabe dauert zu lange.");
        const QString b2 = QStringLiteral("Danke.");
        const QString dot = QStringLiteral(" · ");
        auto row = [&](const QString& t, const QString& source, const QString& previous, const QString& next) {
            return QStringList{t, source, previous, next}.join(QStringLiteral(" | "));
        };
        // Recording A before b; within A the store order of the assignments (a1 before a0);
        // the rejected, the pending and the one whose segment is gone are left out.
        QTest::newRow("accepted only, by recording name")
            << "Workload"
            << QStringList{row(a1, a + dot + "00:59", doctor + ":" + a0, doctor + ":" + a2),
                           row(a0, doctor + dot + a + dot + "00:00", "-", ":" + a1),
                           row(b1, nurse + dot + b + dot + "01:01", nurse + ":" + b0, ":" + b2)};
        QTest::newRow("last segment of a recording: no next context, hours in the timecode")
            << "friction" << QStringList{row(a3, doctor + dot + a + dot + "1:03:20", doctor + ":" + a2, "-")};
        QTest::newRow("first segment of a recording: no previous context")
            << QString::fromUtf8("Übergabe, „Rolle“ \"intern\"")
            << QStringList{row(b0, nurse + dot + b + dot + "00:05", "-", nurse + ":" + b1)};
        QTest::newRow("only pending and rejected decisions") << "Pending only" << QStringList{};
    }
    void quotesOfACode()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, quotes);
        open();
        const auto found = std::find_if(vm->codes().begin(), vm->codes().end(), [&](const Code& c) { return c.name == code; });
        QVERIFY(found != vm->codes().end());
        QVERIFY(shows([&] { vm->selectCode(id(found->id)); }));
        QStringList shown;
        for (const CodeQuote& quote : vm->quotes())
            shown.append(describe(quote));
        QCOMPARE(shown, quotes);
        // The rows the list draws, in the same order.
        QCOMPARE(vm->quoteModel()->rowCount(), quotes.size());
        for (int i = 0; i < quotes.size(); ++i) {
            const QModelIndex index = vm->quoteModel()->index(i);
            QCOMPARE(index.data(QuoteListModel::SourceLineRole).toString(), quotes[i].split(QStringLiteral(" | "))[1]);
            QCOMPARE(index.data(QuoteListModel::HasPreviousRole).toBool(), vm->quotes()[i].previousContext.has_value());
        }
    }

    void paneAndExports_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("pane");
        QTest::addColumn<bool>("canExport");
        QTest::addColumn<bool>("canExportCodeQuotes");
        QTest::addColumn<QString>("suggestedName");

        QTest::newRow("no codes") << "empty"
                                  << "noCodes" << false << false << "";
        QTest::newRow("a code but no assignments") << "one code"
                                                   << "selectCode" << false << false << "";
        QTest::newRow("nothing selected") << "fixture"
                                          << "selectCode" << true << false << "";
        QTest::newRow("only pending and rejected") << "select Pending only"
                                                   << "noQuotes" << true << false << "Pending only Quotes";
        QTest::newRow("quotes") << "select Workload"
                                << "quotes" << true << true << "Workload Quotes";
        QTest::newRow("selected code deleted since") << "delete Workload"
                                                     << "selectCode" << true << false << "";
        QTest::newRow("name with punctuation")
            << "select Übergabe"
            << "quotes" << true << true << QString::fromUtf8("Übergabe, „Rolle“ \"intern\" Quotes");
    }
    void paneAndExports()
    {
        QFETCH(QString, setup);
        QFETCH(QString, pane);
        QFETCH(bool, canExport);
        QFETCH(bool, canExportCodeQuotes);
        QFETCH(QString, suggestedName);
        open(setup != QLatin1String("empty") && setup != QLatin1String("one code"));
        if (setup == QLatin1String("one code")) {
            db().insertCode(CodingFixture::code(QStringLiteral("Lonely"), QStringLiteral("#808080"), QString()));
            QVERIFY(load());
        } else if (setup == QLatin1String("select Pending only")) {
            QVERIFY(select(content().pendingOnly));
        } else if (setup == QLatin1String("select Workload")) {
            QVERIFY(select(content().workload));
        } else if (setup == QStringLiteral("select Übergabe")) {
            QVERIFY(select(content().handover));
        } else if (setup == QLatin1String("delete Workload")) {
            QVERIFY(select(content().workload));
            QCOMPARE(vm->pane(), QStringLiteral("quotes"));
            db().deleteCode(content().workload.id);
            QVERIFY(load());
            QVERIFY(vm->quotes().isEmpty());
            const QString audit = auditTrail();
            QVERIFY(audit.startsWith(CodedQuotesFormatter::headerLine));
            QVERIFY(!audit.contains(QStringLiteral("Workload")));
        }
        QCOMPARE(vm->pane(), pane);
        QCOMPARE(vm->canExport(), canExport);
        QCOMPARE(vm->canExportCodeQuotes(), canExportCodeQuotes);
        QCOMPARE(vm->codeQuotesSuggestedName(), suggestedName);
        QCOMPARE(vm->auditTrailSuggestedName(), QStringLiteral("Kavrin Coded Quotes"));
    }

    // The two files as the formatter writes them from what the browser holds: the quotes as
    // listed, and every decision whose code and segment still exist.
    void exportTexts()
    {
        open();
        QVERIFY(select(content().workload));
        const QStringList quoteLines = vm->codeQuotesCsv().split(QStringLiteral("\r\n"));
        QCOMPARE(quoteLines.first(), CodedQuotesFormatter::headerLine);
        QCOMPARE(quoteLines.at(1), QStringLiteral("Workload,\"He said \"\"no\"\", then left.\nLater he came back.\","
                                                  "\"A — Ärztin, Station 4\",0:00:59,,accepted,,"));
        QCOMPARE(quoteLines.size(), 1 + 3);
        QCOMPARE(quoteLines.last(),
                 QStringLiteral(
                     "Workload,Die Übergabe dauert zu lange.,b Pflegekraft Nachtdienst,0:01:01,Pfleger Jörg,accepted,,"));

        const QString audit = auditTrail();
        // Eleven stored decisions: one of a deleted code, one of a segment that is gone.
        QCOMPARE(readAuditTrailRows(db()).size(), 9);
        QVERIFY(audit.startsWith(CodedQuotesFormatter::headerLine));
        QVERIFY(audit.contains(QStringLiteral(",rejected,aiSuggested,\"'=HYPERLINK(\"\"x\"\")\"")));
        QVERIFY(!audit.contains(QStringLiteral("Gelöscht")));
        QVERIFY(!audit.contains(QStringLiteral("gone")));
    }

    void reloadKeepsSelectionAndOpenedContext()
    {
        open();
        QVERIFY(select(content().workload));
        const QUuid first = vm->quotes().first().id;
        vm->toggleContext(id(first));
        QVERIFY(vm->quoteModel()->index(0).data(QuoteListModel::ExpandedRole).toBool());

        // Meanwhile the transcript editor codes one more segment.
        db().insertCodeAssignment(CodingFixture::assignment(content().segmentsA[3], content().workload,
                                                            CodeAssignmentStatus::accepted, CodeAssignmentSource::manual));
        QSignalSpy changed(vm.get(), &CodeBrowserViewModel::changed);
        QVERIFY(load());
        QVERIFY(changed.count() >= 1);
        QCOMPARE(vm->selectedCodeId(), std::optional(content().workload.id));
        QCOMPARE(vm->quotes().size(), 4);
        QVERIFY(vm->isExpanded(first));
        QCOMPARE(vm->quoteModel()->index(0).data(QuoteListModel::ExpandedRole).toBool(), true);
        QCOMPARE(vm->quoteModel()->index(1).data(QuoteListModel::ExpandedRole).toBool(), false);

        vm->toggleContext(id(first));
        QVERIFY(!vm->isExpanded(first));
    }

    // Both lists own their rows: a selection changes the rows it concerns, a reload adds what
    // came and changes what changed, and nothing rebuilds a whole list.
    void listsReportTheRowsThatChanged()
    {
        open();
        ModelLog codes(vm->codeModel());
        ModelLog quotes(vm->quoteModel());
        // The change of a code's row, "~2".
        const auto rowOf = [&](const Code& code) {
            for (qsizetype row = 0; row < vm->codes().size(); ++row) {
                if (vm->codes().at(row).id == code.id)
                    return QStringLiteral("~%1").arg(row);
            }
            return QStringLiteral("not listed");
        };

        QVERIFY(select(content().workload));
        QCOMPARE(codes.take(), QStringList{rowOf(content().workload)});
        QCOMPARE(quotes.take(), (QStringList{"+0", "+1", "+2"}));
        QVERIFY(select(content().friction));
        QCOMPARE(codes.take(), (QStringList{rowOf(content().workload), rowOf(content().friction)}));
        // The previous code's quotes go at once, the new one's follow their read.
        QCOMPARE(quotes.take(), (QStringList{"-0", "-1", "-2", "+0"}));

        vm->toggleContext(id(vm->quotes().first().id));
        QCOMPARE(quotes.take(), QStringList{"~0"});

        // A code added elsewhere and one more quote of the selected code: one row each.
        const Code aardvark = CodingFixture::code(QStringLiteral("Aardvark"), QStringLiteral("#808080"), QString());
        db().insertCode(aardvark);
        db().insertCodeAssignment(CodingFixture::assignment(content().segmentsA[0], content().friction,
                                                            CodeAssignmentStatus::accepted, CodeAssignmentSource::manual));
        QVERIFY(load());
        QCOMPARE(codes.take(), QStringList{"+0"});
        QCOMPARE(vm->codes().first().name, QStringLiteral("Aardvark"));
        QCOMPARE(quotes.take(), QStringList{"+1"});
        QCOMPARE(vm->quotes().size(), 2);
        QVERIFY(vm->isExpanded(vm->quotes().at(0).id) || vm->isExpanded(vm->quotes().at(1).id));
    }

    // What the browser holds follows what it shows: the selected code's quotes, their
    // segments without word timings, nothing of the other codes or the uncoded segments.
    void holdsOnlyTheShownRows()
    {
        open();
        QVERIFY(vm->segments().isEmpty());
        QVERIFY(vm->assignments().isEmpty());
        QVERIFY(select(content().workload));
        QSet<QUuid> quoted;
        for (const CodeQuote& quote : vm->quotes())
            quoted.insert(quote.segmentId);
        QCOMPARE(quoted.size(), 3);
        QCOMPARE(vm->segments().size(), 3);
        for (const Segment& segment : vm->segments()) {
            QVERIFY(quoted.contains(segment.id));
            QVERIFY(segment.words.isEmpty());
        }
        // Three quotes and the accepted one whose segment is gone.
        QCOMPARE(vm->assignments().size(), 4);
        for (const CodeAssignment& assignment : vm->assignments())
            QCOMPARE(assignment.codeId, content().workload.id);
        // Another code's quotes replace them; the export offer stays.
        QVERIFY(select(content().friction));
        QCOMPARE(vm->segments().size(), 1);
        QCOMPARE(vm->segments().first().id, content().segmentsA[3].id);
        QVERIFY(vm->canExport());
    }

    void openInTranscriptNamesTheSegment()
    {
        open();
        QVERIFY(select(content().friction));
        QSignalSpy opened(vm.get(), &CodeBrowserViewModel::openInTranscriptRequested);
        vm->openInTranscript(id(vm->quotes().first().id));
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().at(0).toString(), id(content().recordingA.id));
        QCOMPARE(opened.first().at(1).toString(), id(content().segmentsA[3].id));
        vm->openInTranscript(id(QUuid::createUuid()));
        QCOMPARE(opened.count(), 1);
    }

    // The five reads in their order: the first failure stops, lists read before it are new,
    // the others keep what they held.
    void failedReadStopsTheLoad_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<int>("newLists"); // how many of the five lists were read again
        QTest::newRow("codes") << QByteArray("code") << 0;
        QTest::newRow("assignments") << QByteArray("code_assignment") << 1;
        QTest::newRow("segments") << QByteArray("segment") << 2;
        QTest::newRow("recordings") << QByteArray("recording") << 3;
        QTest::newRow("speakers") << QByteArray("speaker") << 4;
    }
    void failedReadStopsTheLoad()
    {
        QFETCH(QByteArray, table);
        QFETCH(int, newLists);
        open();
        QVERIFY(select(content().workload));
        const qsizetype before[] = {vm->codes().size(), vm->assignments().size(), vm->segments().size(),
                                    vm->recordings().size(), vm->speakers().size()};

        // One more row in every table, then the failing one is dropped.
        Recording recording = content().recordingA;
        recording.id = QUuid::createUuid();
        db().insertRecording(recording);
        Segment segment = CodingFixture::segment(recording, 0, 0, QStringLiteral("new"), std::nullopt);
        db().insertSegment(segment);
        db().insertSpeaker(Speaker{QUuid::createUuid(), recording.id, QStringLiteral("SPEAKER_00"), QStringLiteral("New"),
                                   QStringLiteral("#808080")});
        const Code code = CodingFixture::code(QStringLiteral("New"), QStringLiteral("#808080"), QString());
        db().insertCode(code);
        // The new segment is a quote of the selected code: the browser holds that code's rows.
        db().insertCodeAssignment(CodingFixture::assignment(segment, content().workload, CodeAssignmentStatus::accepted,
                                                            CodeAssignmentSource::manual));
        executeSql(db(), "DROP TABLE \"" + table + "\"");

        QVERIFY(load());
        QVERIFY(vm->hasLoadError());
        QVERIFY2(vm->loadErrorMessage().contains(QStringLiteral("no such table")), qPrintable(vm->loadErrorMessage()));
        const qsizetype after[] = {vm->codes().size(), vm->assignments().size(), vm->segments().size(),
                                   vm->recordings().size(), vm->speakers().size()};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(after[i], before[i] + (i < newLists ? 1 : 0));
        // The selection stays, and what was read is still shown.
        QCOMPARE(vm->selectedCodeId(), std::optional(content().workload.id));
        QCOMPARE(vm->pane(), QStringLiteral("quotes"));
        vm->dismissLoadError();
        QVERIFY(!vm->hasLoadError());
    }

    // A context read that fails leaves the quote without context; it is still listed.
    void failedContextReadShowsTheQuoteAlone()
    {
        open();
        QVERIFY(load());
        // A neighbour that cannot be read (and is no quote): only the context read fails.
        executeSql(db(), "UPDATE segment SET speakerId = 'not an id' WHERE id = '"
                             + content().segmentsA[2].id.toString(QUuid::WithoutBraces).toUpper().toUtf8() + "'");
        QVERIFY(select(content().workload));
        QCOMPARE(vm->quotes().size(), 3);
        for (const CodeQuote& quote : vm->quotes()) {
            QVERIFY(!quote.previousContext);
            QVERIFY(!quote.nextContext);
        }
        QVERIFY(!vm->hasLoadError());
    }

    // Requests that come while a read runs: only the newest one's result is shown, and a
    // selection during the first load still gets the codes of that load.
    void newerRequestsSupersede_data()
    {
        QTest::addColumn<bool>("loadedFirst");
        QTest::addColumn<QStringList>("steps"); // "load", or the code to select
        QTest::addColumn<QString>("shown");     // the code whose quotes show at the end
        QTest::addColumn<int>("quotes");
        QTest::newRow("select, then another") << true << QStringList{"Workload", "friction"} << "friction" << 1;
        QTest::newRow("back and forth") << true << QStringList{"friction", "Workload", "friction", "Workload"} << "Workload"
                                        << 3;
        QTest::newRow("select, then reload") << true << QStringList{"friction", "load"} << "friction" << 1;
        QTest::newRow("select during the first load") << false << QStringList{"load", "Workload"} << "Workload" << 3;
    }
    void newerRequestsSupersede()
    {
        QFETCH(bool, loadedFirst);
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        QFETCH(int, quotes);
        files = std::make_unique<CodingBundle>();
        bundle = QProjectBundle::open(files->path);
        vm = std::make_unique<CodeBrowserViewModel>();
        vm->setDatabase(db());
        if (loadedFirst)
            QVERIFY(load());
        const QHash<QString, Code> codes{{content().workload.name, content().workload},
                                         {content().friction.name, content().friction}};

        QSignalSpy loaded(vm.get(), &CodeBrowserViewModel::loaded);
        for (const QString& step : steps) {
            if (step == QLatin1String("load"))
                vm->load();
            else
                vm->selectCode(id(codes.value(step).id));
        }
        QVERIFY(vm->isLoading());
        QCOMPARE(vm->pane(), QStringLiteral("loading"));
        QVERIFY(loaded.wait(10'000));
        QCOMPARE(vm->selectedCodeName(), shown);
        QCOMPARE(vm->pane(), QStringLiteral("quotes"));
        QCOMPARE(vm->quotes().size(), quotes);
        for (const CodeAssignment& assignment : vm->assignments())
            QCOMPARE(assignment.codeId, codes.value(shown).id);
        QCOMPARE(vm->codeModel()->rowCount(), vm->codes().size());
        QVERIFY(!vm->codes().isEmpty());
        QVERIFY(!vm->isLoading());
        // The superseded reads finish too; their results go nowhere.
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(vm->selectedCodeName(), shown);
        QCOMPARE(vm->quotes().size(), quotes);
    }

    // The browser and the project close while their read runs: the read finishes on its own
    // connection and its result goes nowhere.
    void closingWhileReading()
    {
        open();
        vm->load();
        vm->selectCode(id(content().workload.id));
        QVERIFY(vm->isLoading());
        vm.reset();
        bundle.reset();
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
    }

    // A selection whose quotes can't be read raises the load alert and shows no quotes.
    void failedSelectionRaisesTheLoadAlert()
    {
        open();
        executeSql(db(), "DROP TABLE \"segment\"");
        QVERIFY(select(content().workload));
        QVERIFY(vm->hasLoadError());
        QVERIFY2(vm->loadErrorMessage().contains(QStringLiteral("no such table")), qPrintable(vm->loadErrorMessage()));
        QVERIFY(vm->quotes().isEmpty());
        QCOMPARE(vm->selectedCodeId(), std::optional(content().workload.id));
    }

    // The audit trail is read on a worker: the window goes on while another program holds the
    // file, the text comes once it is free; a second request meanwhile reads nothing more.
    void auditTrailReadOffTheWindowThread()
    {
        open();
        QSignalSpy read(vm.get(), &CodeBrowserViewModel::auditTrailRead);
        const std::unique_ptr<SqliteConnection> other = SqliteConnection::open(bundle->sqlitePath());
        other->execute("BEGIN EXCLUSIVE");
        vm->readAuditTrail();
        vm->readAuditTrail();
        QVERIFY(vm->isReadingAuditTrail());
        QTest::qWait(300);
        QCOMPARE(read.count(), 0);
        QVERIFY(vm->isReadingAuditTrail());
        other->execute("COMMIT");
        QVERIFY(read.wait(10'000));
        QTest::qWait(50);
        QCOMPARE(read.count(), 1);
        QVERIFY(!vm->isReadingAuditTrail());
        QVERIFY(read.first().first().toString().contains(QStringLiteral("'=HYPERLINK")));
        QVERIFY(!vm->hasExportError());
    }

    // A failed read raises the export alert and offers no text to save.
    void failedAuditTrailReadRaisesTheExportAlert()
    {
        open();
        executeSql(db(), "DROP TABLE \"code_assignment\"");
        QSignalSpy read(vm.get(), &CodeBrowserViewModel::auditTrailRead);
        vm->readAuditTrail();
        QTRY_VERIFY_WITH_TIMEOUT(!vm->isReadingAuditTrail(), 10'000);
        QCOMPARE(read.count(), 0);
        QVERIFY(vm->hasExportError());
        QVERIFY2(vm->exportErrorMessage().startsWith(QStringLiteral("The coded quotes couldn't be read from the project (")),
                 qPrintable(vm->exportErrorMessage()));
        QVERIFY2(vm->exportErrorMessage().contains(QStringLiteral("no such table")), qPrintable(vm->exportErrorMessage()));
    }

    // The project closes while the audit trail is read: the result goes nowhere.
    void closingWhileReadingTheAuditTrail()
    {
        open();
        vm->readAuditTrail();
        QVERIFY(vm->isReadingAuditTrail());
        vm.reset();
        bundle.reset();
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
    }

    void exportErrorIsKeptUntilDismissed()
    {
        open();
        vm->setExportError(QStringLiteral("The file “/x/Workload Quotes.csv” couldn't be saved: Permission denied."));
        QVERIFY(vm->hasExportError());
        QCOMPARE(vm->exportErrorMessage(),
                 QStringLiteral("The file “/x/Workload Quotes.csv” couldn't be saved: Permission denied."));
        const QUuid first = vm->exportError()->id;
        vm->setExportError(vm->exportErrorMessage());
        QVERIFY(vm->exportError()->id != first); // the same failure again is a new alert
        vm->dismissExportError();
        QVERIFY(!vm->hasExportError());
    }
};

QTEST_GUILESS_MAIN(TestCodeBrowser)
#include "tst_codebrowser.moc"
