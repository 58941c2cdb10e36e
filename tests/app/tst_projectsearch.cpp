// The transcript search's view model over a real project bundle: hits with names, time codes
// and highlights, the panes, a newer query superseding a running one, paging through a common
// word, the excerpt of a long segment, and a window closed while a search runs.

#include "CodingFixture.h"
#include "ModelLog.h"

#include <ProjectSearchViewModel.h>

#include <kavrin/data/QProjectBundle.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

using Excerpt = ProjectSearchViewModel::Excerpt;

namespace {

QStringList hitTexts(const ProjectSearchViewModel& vm)
{
    QStringList texts;
    for (const auto& hit : vm.hits())
        texts.append(hit.text);
    return texts;
}

QVariant role(const ProjectSearchViewModel& vm, int row, SearchHitListModel::Role r)
{
    return vm.hitModel()->data(vm.hitModel()->index(row), r);
}

// Holds the project file's exclusive lock from a connection of its own, so that every other
// connection's read waits until release().
class FileLock {
public:
    explicit FileLock(const QString& sqlitePath) : m_db(sqlitePath)
    {
        m_db.dbQueue()->withConnection([](SqliteConnection& c) { c.execute("BEGIN EXCLUSIVE"); });
    }
    void release()
    {
        m_db.dbQueue()->withConnection([](SqliteConnection& c) { c.execute("COMMIT"); });
    }

private:
    KavrinDatabase m_db;
};

} // namespace

class TestProjectSearch : public QObject {
    Q_OBJECT
    std::unique_ptr<CodingBundle> files;
    std::optional<QProjectBundle> bundle;
    std::unique_ptr<ProjectSearchViewModel> vm;
    // The hit list stays consistent through every test.
    std::unique_ptr<QAbstractItemModelTester> hitListTester;

    const CodingFixture& content() const { return files->content; }
    const KavrinDatabase& db() const { return bundle->database(); }

    void open()
    {
        files = std::make_unique<CodingBundle>();
        bundle = QProjectBundle::open(files->path);
        vm = std::make_unique<ProjectSearchViewModel>();
        hitListTester = std::make_unique<QAbstractItemModelTester>(vm->hitModel(),
                                                                   QAbstractItemModelTester::FailureReportingMode::Fatal);
        vm->setDebounceMilliseconds(0);
        vm->setDatabase(db());
    }
    // Types the query and waits for its hits.
    void search(const QString& query)
    {
        QSignalSpy applied(vm.get(), &ProjectSearchViewModel::resultsApplied);
        vm->setQuery(query);
        QVERIFY(vm->isSearching());
        QVERIFY(applied.wait());
        QCOMPARE(vm->resultQuery(), query);
        QVERIFY(!vm->isSearching());
    }

private slots:
    void cleanup()
    {
        hitListTester.reset();
        vm.reset();
        bundle.reset();
        files.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    void hitsOfEveryTranscript()
    {
        open();
        QCOMPARE(vm->pane(), u"prompt"_s);

        // Recordings in the project's order (b was stored first), then by time.
        search(u"DANKE"_s);
        QCOMPARE(vm->pane(), u"hits"_s);
        QCOMPARE(hitTexts(*vm), (QStringList{u"Danke."_s, u"Ende – danke."_s}));
        QCOMPARE(vm->totalCount(), 2);
        QCOMPARE(vm->countText(), u"2 segments"_s);
        QVERIFY(!vm->canShowMore());
        QCOMPARE(vm->hitModel()->rowCount(), 2);
        QCOMPARE(role(*vm, 0, SearchHitListModel::RecordingNameRole).toString(), u"b Pflegekraft Nachtdienst"_s);
        QCOMPARE(role(*vm, 0, SearchHitListModel::SpeakerNameRole).toString(), QString());
        QCOMPARE(role(*vm, 0, SearchHitListModel::TimecodeRole).toString(), u"01:10"_s);
        QCOMPARE(role(*vm, 1, SearchHitListModel::SpeakerNameRole).toString(), u"Dr. Øyvind Læger"_s);
        QCOMPARE(role(*vm, 1, SearchHitListModel::TimecodeRole).toString(), u"1:03:20"_s);
        QCOMPARE(role(*vm, 1, SearchHitListModel::MatchRangesRole).toList(), (QVariantList{7, 5}));

        // Choosing a hit names its recording and segment to the window.
        QSignalSpy opened(vm.get(), &ProjectSearchViewModel::openRequested);
        vm->open(1);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0][0].toString(), content().recordingA.id.toString(QUuid::WithoutBraces));
        QCOMPARE(opened[0][1].toString(), content().segmentsA[3].id.toString(QUuid::WithoutBraces));
        vm->open(2);
        QCOMPARE(opened.size(), 1);

        // Accents and case as typed don't matter; the highlight is the stored word.
        search(u"ubergabe"_s);
        QCOMPARE(hitTexts(*vm), QStringList{content().segmentsB[1].text});
        const QVariantList range = role(*vm, 0, SearchHitListModel::MatchRangesRole).toList();
        QCOMPARE(content().segmentsB[1].text.mid(range[0].toInt(), range[1].toInt()), u"Übergabe"_s);

        search(u"nirgends"_s);
        QCOMPARE(vm->pane(), u"noHits"_s);
        QCOMPARE(vm->hitModel()->rowCount(), 0);

        // Clearing the field goes back to the prompt at once.
        vm->setQuery(u"  "_s);
        QCOMPARE(vm->pane(), u"prompt"_s);
        QVERIFY(!vm->isSearching());
    }

    // A search that cannot finish yet is superseded by the next query: only the newer
    // result is ever shown.
    void newerQuerySupersedesARunningSearch()
    {
        open();
        search(u"danke"_s); // the reader is open
        FileLock lock(bundle->sqlitePath());
        QSignalSpy applied(vm.get(), &ProjectSearchViewModel::resultsApplied);
        vm->setQuery(u"nachts"_s);
        vm->refresh(); // runs now, and waits for the lock
        vm->setQuery(u"ubergabe"_s);
        vm->refresh();
        QVERIFY(vm->isSearching());
        lock.release();
        QVERIFY(applied.wait());
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(applied.size(), 1);
        QCOMPARE(vm->resultQuery(), u"ubergabe"_s);
        QCOMPARE(hitTexts(*vm), QStringList{content().segmentsB[1].text});
        QVERIFY(!vm->isSearching());
    }

    void pagesOfACommonWord()
    {
        open();
        const int count = 2 * int(ProjectSearchViewModel::pageSize) + 50;
        QList<Segment> many;
        for (int i = 0; i < count; ++i)
            many.append(CodingFixture::segment(content().recordingA, 10 + i, 4000 + i, u"Noch ein Wort Nummer %1"_s.arg(i),
                                               std::nullopt));
        db().replaceTranscriptionResult(content().recordingA.id, content().segmentsA + many, {content().doctor}, {});

        search(u"wort"_s);
        QCOMPARE(vm->totalCount(), count);
        QCOMPARE(vm->shownCount(), int(ProjectSearchViewModel::pageSize));
        QCOMPARE(vm->countText(), u"Showing 200 of 450 segments"_s);
        QVERIFY(vm->canShowMore());

        QSignalSpy inserted(vm->hitModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy applied(vm.get(), &ProjectSearchViewModel::resultsApplied);
        // A search that ends before its continuation is attached is applied at once, inside
        // showMore(): count the signal instead of waiting for the next one.
        vm->showMore();
        QTRY_COMPARE(applied.size(), 1);
        QCOMPARE(vm->shownCount(), 400);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted[0][1].toInt(), 200);
        QCOMPARE(inserted[0][2].toInt(), 399);
        vm->showMore();
        QTRY_COMPARE(applied.size(), 2);
        QCOMPARE(vm->shownCount(), count);
        QVERIFY(!vm->canShowMore());
        QCOMPARE(vm->countText(), u"450 segments"_s);
        QStringList expected;
        for (const Segment& s : many)
            expected.append(s.text);
        QCOMPARE(hitTexts(*vm), expected);
    }

    void excerpt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("marked");

        const QString filler = u"Wir haben lange gewartet und dann weiter geredet. "_s.repeated(4);
        QTest::newRow("short, line break")
            << u"Er ging.\nDann kam er."_s << u"dann"_s << u"Er ging. Dann kam er."_s << QStringList{u"Dann"_s};
        QTest::newRow("the sentence of the match") << filler + u"Die Übergabe war zu kurz. "_s + filler << u"ubergabe"_s
                                                   << u"… Die Übergabe war zu kurz. …"_s << QStringList{u"Übergabe"_s};
        QTest::newRow("a long sentence around the match")
            << u"und "_s.repeated(80) + u"Straße "_s + u"und "_s.repeated(80) << u"strasse"_s
            << u"… "_s + u"und "_s.repeated(20) + u"Straße "_s + u"und "_s.repeated(37) + u"und …"_s
            << QStringList{u"Straße"_s};
    }

    void excerpt()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(QString, shown);
        QFETCH(QStringList, marked);
        const Excerpt e = ProjectSearchViewModel::excerpt(text, folding::matches(text, query));
        QCOMPARE(e.text, shown);
        QCOMPARE(e.isCut, shown.contains(u'…'));
        QStringList pieces;
        for (const TextRange& r : e.matches)
            pieces.append(e.text.mid(r.start, r.length));
        QCOMPARE(pieces, marked);
    }

    // Closing the project while a search waits: the window goes at once, the search ends on
    // its own without touching it.
    // The hit list owns its rows: a new query's hits replace the old ones row by row, so a
    // segment that matches both stays where it is.
    void hitsChangeRowByRow()
    {
        open();
        ModelLog log(vm->hitModel());
        search(u"danke"_s);
        QCOMPARE(log.take(), (QStringList{"+0", "+1"}));
        // The same hits for another spelling: nothing to tell the views.
        search(u"DANKE"_s);
        QCOMPARE(log.take(), QStringList{});
        // One hit goes, the other stays with its new match.
        search(u"ende"_s);
        QCOMPARE(log.take(), (QStringList{"-0", "~0"}));
        QCOMPARE(hitTexts(*vm), QStringList{u"Ende – danke."_s});
        QCOMPARE(role(*vm, 0, SearchHitListModel::MatchRangesRole).toList(), (QVariantList{0, 4}));
        // Emptying the query empties the list.
        vm->setQuery(QString());
        QCOMPARE(log.take(), QStringList{"-0"});
    }

    void closedWhileSearching()
    {
        open();
        search(u"danke"_s);
        FileLock lock(bundle->sqlitePath());
        vm->setQuery(u"nachts"_s);
        vm->refresh();
        // The read waits for the lock, so the window goes while it runs.
        QVERIFY(vm->isSearching());
        hitListTester.reset();
        vm.reset();
        bundle.reset();
        lock.release();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30'000));
        QCoreApplication::processEvents();

        // The abandoned read let go of the project: it opens again and is searched as before.
        bundle = QProjectBundle::open(files->path);
        vm = std::make_unique<ProjectSearchViewModel>();
        vm->setDebounceMilliseconds(0);
        vm->setDatabase(db());
        search(u"nachts"_s);
        QCOMPARE(hitTexts(*vm), QStringList{u"Nachts sind wir zu zweit."_s});
    }
};

QTEST_GUILESS_MAIN(TestProjectSearch)
#include "tst_projectsearch.moc"
