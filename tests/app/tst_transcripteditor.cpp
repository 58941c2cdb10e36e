// The transcript editor's view model over a real project bundle on disk: loading and its
// silent and alerting failures, the save rules, split offsets, selection and reveal,
// keyboard coding, failed writes, and playback of a real media file.

#include "ScriptedCoordinator.h"

#include <BundleSession.h>
#include <LocalModelProbe.h>
#include <OllamaTestServer.h>
#include <ProjectViewModel.h>
#include <SegmentText.h>
#include <TranscriptEditorViewModel.h>

#include <kavrin/data/Sqlite.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <functional>

using namespace kavrin;
using namespace kavrin::test;

namespace {

// Current UTC time, used for createdAt and updatedAt of every row built by hand in this file; each
// call reads the clock anew, so two rows built in one fixture need not share a time.
QDateTime now() { return QDateTime::currentDateTimeUtc(); }

// Turns an id into a quoted SQL literal: braces dropped, letters uppercased, single quotes around
// it. loadFailures pastes it in place of SEGMENT0 and expects exactly segment 0's assignments to
// be hit, so this must be the same text form the store keeps ids in.
QString uuidSql(const QUuid& id)
{
    return QLatin1Char('\'') + id.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('\'');
}

// A bundle "Study" on disk with one transcribed recording, open in a project window, and
// an editor for that recording.
struct EditorFixture {
    // Must stay declared before app: members are built in declaration order, and app's initializer
    // hands engine.coordinator to makeBundleOpener, so moving this below app would pass a
    // coordinator that isn't constructed yet.
    ScriptedCoordinator engine;
    // Holds Study.qproj and, in some slots, settings.ini and copied media; declared before app, it
    // is destroyed after app and window, so it outlives the bundle opened inside it.
    QTemporaryDir dir;
    // Opens bundles through the scripted coordinator; currentBundle() exists only after the
    // constructor's createProject, and db() reads it on every call.
    AppState app{makeBundleOpener(engine.coordinator)};
    // The project window the editor is attached to; reveal requests, pending scrolls and the
    // recording callbacks all pass through it, as pendingRevealServedAfterLaterLoad and
    // callbacksReachTheWindow check.
    ProjectViewModel window;
    // The recording exactly as inserted, kept so a slot can copy and change it
    // (mediaOutsideTheProjectIsNotPlayed) or insert it into another fixture's store
    // (loadsOneRecordingInOrder).
    Recording recording;
    // Two speakers; segment i belongs to speakers.at(i % 2), so rows 0 and 2 are Speaker 1's and
    // rows 1 and 3 Speaker 2's, which is why a rename started from row 0 or row 2 must reach both
    // rows.
    QList<Speaker> speakers;
    // The segments in orderIndex order as built; they are stored reversed, so comparing
    // editor->segments() with this list checks the editor's ordering rather than storage order.
    QList<Segment> segments;
    // The codebook the editor shows is sorted without regard to case (alpha, Burnout, Zeal), so
    // codebook().at(0) is alpha while codes[0] is Zeal; mixing the two indexings picks the wrong
    // code.
    QList<Code> codes; // stored order: Zeal, alpha, Burnout
    // Held by pointer so a slot can destroy the editor before the rest of the fixture
    // (closingWhileLoading, lateResultsAreDropped) or replace it with one that reads a changed
    // recording.
    std::unique_ptr<TranscriptEditorViewModel> editor;

    // Segment i runs from firstStart + 2i to firstStart + 2i + 1.5 seconds with orderIndex i; with
    // the defaults row 2, "Let us begin", spans 4.0 to 5.5 s, and withSpeech's firstStart of 3.25
    // gives 3.25-4.75, 5.25-6.75 and 7.25-8.75 s. An empty list yields a transcript with no
    // segments.
    explicit EditorFixture(const QStringList& texts = {QStringLiteral("Good morning everyone"),
                                                       QStringLiteral("Thanks for having me"),
                                                       QStringLiteral("Let us begin"), QStringLiteral("Sure")},
                           double firstStart = 0)
    {
        // Must come first: db(), insertRecording and the window's loadProject all read
        // app.currentBundle(), which exists only once the project is created in the temporary
        // folder.
        app.createProject(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Study.qproj"))));
        // One recording id shared by the recording, both speakers and every segment; its uppercase
        // braceless form also names the media folder.
        const QUuid rid = QUuid::createUuid();
        // The media path is relative to the bundle root, media/<ID>/original.wav; nothing is
        // written there, so only fixtures built by withSpeech can play, and
        // missingMediaNamesTheFile relies on the name original.wav showing in the error.
        recording = Recording{rid,
                              QUuid::createUuid(),
                              QStringLiteral("Interview 1"),
                              QStringLiteral("media/%1/original.wav").arg(rid.toString(QUuid::WithoutBraces).toUpper()),
                              11,
                              SourceKind::audio,
                              RecordingStatus::imported,
                              QStringLiteral("en"),
                              std::nullopt,
                              now(),
                              now()};
        // Each speaker has a raw label and a display name; SpeakerNameRole shows the display name,
        // e.g. Speaker 1 for SPEAKER_00.
        speakers = {Speaker{QUuid::createUuid(), rid, QStringLiteral("SPEAKER_00"), QStringLiteral("Speaker 1"),
                            QStringLiteral("#3f6b4f")},
                    Speaker{QUuid::createUuid(), rid, QStringLiteral("SPEAKER_01"), QStringLiteral("Speaker 2"),
                            QStringLiteral("#9c4221")}};
        // Worked example for i = 1 with the defaults: "Thanks for having me", speaker index 1
        // (Speaker 2), start 2.0, end 3.5, orderIndex 1, not edited.
        for (int i = 0; i < texts.size(); ++i)
            segments.append(Segment{QUuid::createUuid(),
                                    rid,
                                    speakers.at(i % 2).id,
                                    firstStart + i * 2.0,
                                    firstStart + i * 2.0 + 1.5,
                                    texts.at(i),
                                    i,
                                    {},
                                    false,
                                    now(),
                                    now()});
        // The recording row goes in before its transcript, since the segments and speakers
        // committed next carry its id.
        db().insertRecording(recording);
        // Stored in reverse order: the editor orders by orderIndex, not by storage.
        QList<Segment> reversed(segments.rbegin(), segments.rend());
        db().commitTranscriptionResult(rid, reversed, speakers, {});
        // Inserted as Zeal, alpha, Burnout so that insertion order, case-sensitive order (Burnout,
        // Zeal, alpha) and case-insensitive order all differ; only the last matches what
        // loadsOneRecordingInOrder expects. All three share one color.
        for (const char* name : {"Zeal", "alpha", "Burnout"}) {
            const Code code{QUuid::createUuid(),
                            QUuid::createUuid(),
                            QString::fromUtf8(name),
                            QStringLiteral("#336699"),
                            QString(),
                            now(),
                            now()};
            // Each code is stored and kept in codes with the same values, so slots can look codes
            // up by stored order (codes[1] is alpha) and compare ids against stored assignments.
            db().insertCode(code);
            codes.append(code);
        }
        // Wiring order: the window gets the app state and loads the project before the recording
        // is selected, and the editor gets the window before its recording id; slots still call
        // load() or settles() before reading rows.
        window.setAppState(&app);
        window.loadProject();
        window.selectRecording(rid.toString());
        editor = std::make_unique<TranscriptEditorViewModel>();
        editor->setProject(&window);
        editor->setRecordingId(rid);
    }

    // Fetched anew on each call from the bundle app has open, so it is only usable while the
    // fixture, and with it app, is alive.
    KavrinDatabase db() const { return app.currentBundle()->database(); }
    // Starts what may load the transcript (it reads off this thread) and waits until the
    // load is shown or has failed.
    [[nodiscard]] bool settles(const std::function<void()>& start) const
    {
        // Runs the action first, then polls isLoading() with the event loop spinning for up to 10
        // s; an action that never starts a load returns true at once, and a timeout returns false
        // so callers wrap it in QVERIFY.
        start();
        return QTest::qWaitFor([this] { return !editor->isLoading(); }, 10'000);
    }
    [[nodiscard]] bool load() const
    {
        // A plain reload through the same wait; newerLoadSupersedes and loadFailures call it more
        // than once on one fixture.
        return settles([this] { editor->loadTranscript(); });
    }
    void sql(const QString& statement) const
    {
        // Runs raw SQL through the project's write queue; the lambda captures statement by
        // reference, so the queue has to run it before write returns.
        db().dbQueue()->write([&](SqliteConnection& c) { c.execute(statement.toUtf8().constData()); });
    }
    // Every write to these tables fails inside SQLite, as a full or read-only disk would.
    void failWrites(const QStringList& tables) const
    {
        // For each table, three BEFORE triggers named fail_<table>_<op>, e.g. fail_segment_UPDATE,
        // abort the statement with the message "disk I/O error", which slots then look for in
        // loadError(). Reads are untouched, and the triggers stay for the rest of the fixture's
        // life.
        for (const QString& table : tables) {
            for (const char* op : {"INSERT", "UPDATE", "DELETE"})
                sql(QStringLiteral("CREATE TRIGGER \"fail_%1_%2\" BEFORE %2 ON \"%1\" BEGIN SELECT RAISE(ABORT, 'disk I/O "
                                   "error'); END")
                        .arg(table, QString::fromLatin1(op)));
        }
    }
    // The id of a row as the editor shows it now, not as built: after a split or merge the indices
    // move, e.g. after splitting row 0, id(1) is the new second half rather than "Thanks for
    // having me".
    QUuid id(int row) const { return editor->segments().at(row).id; }
    // Three segments over a real speech file (11 s): 3.25-4.75, 5.25-6.75 and 7.25-8.75 s.
    static std::unique_ptr<EditorFixture> withSpeech()
    {
        // Returns null when the media folder or the copy fails, or when the first load does not
        // settle; callers check the pointer with QVERIFY before use.
        auto f = std::make_unique<EditorFixture>(QStringList{QStringLiteral("And so my fellow Americans"),
                                                             QStringLiteral("ask not"),
                                                             QStringLiteral("what your country can do for you")},
                                                 3.25);
        // The absolute path the editor plays from: the bundle root joined with the recording's
        // relative media path.
        const QString media = QDir(f->app.currentBundle()->rootPath()).filePath(f->recording.originalRelpath);
        // The media/<ID> folder is made first because QFile::copy creates no folders and refuses
        // to overwrite an existing file.
        if (!QDir().mkpath(QFileInfo(media).path())
            || !QFile::copy(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"), media))
            return nullptr;
        if (!f->load())
            return nullptr;
        return f;
    }
    QStringList codeNames(int row) const
    {
        // Names of the accepted codes on a row in the order acceptedCodes gives; keyboard expects
        // Burnout then alpha after adding alpha to a row that already had Burnout, so this is
        // assignment order, not codebook order.
        QStringList names;
        for (const Code& c : editor->segmentModel()->acceptedCodes(id(row)))
            names.append(c.name);
        return names;
    }
    QVariant role(int row, SegmentListModel::Role r) const
    {
        // Reads one role of a row in column 0, the only column the list model is queried in.
        return editor->segmentModel()->data(editor->segmentModel()->index(row), r);
    }
};

// The model's answer naming `code` (null when empty).
QString modelAnswer(const QString& code, double confidence, const QString& rationale)
{
    // Builds the compact JSON the test server returns as the model's answer. QJsonObject keeps
    // keys sorted, so ("Zeal", 0.6, "Sounds eager.") gives
    // {"code":"Zeal","confidence":0.6,"rationale":"Sounds eager."}.
    QJsonObject answer{{QStringLiteral("confidence"), confidence}, {QStringLiteral("rationale"), rationale}};
    // An empty name becomes JSON null rather than "", which is how the "no fitting code" row asks
    // for a reply with no code.
    answer.insert(QStringLiteral("code"), code.isEmpty() ? QJsonValue() : QJsonValue(code));
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

// The editor of `f` asks a loopback model server that holds the default model.
void useServer(EditorFixture& f, kavrin::testing::OllamaTestServer& server)
{
    // The server lists one installed model, the default, so suggestionModelName() resolves without
    // a pick; chosenModelIsAskedAndKept replaces the list afterwards.
    server.setInstalledModels({QStringLiteral("qwen2.5:1.5b")});
    // Points the editor's probe at the loopback server, so every model request a slot makes
    // reaches it and can be counted.
    f.editor->suggestions()->aiProbe()->setBaseUrl(server.baseUrl());
}

// Gives one segment's suggestion state as text, or an empty string when the segment has no entry
// at all, which is what slots expect after a decision, a stop or a dropped result.
QString suggestionStateName(const TranscriptEditorViewModel& editor, const QUuid& segmentId)
{
    const auto it = editor.suggestions()->suggestionStateBySegment().constFind(segmentId);
    if (it == editor.suggestions()->suggestionStateBySegment().cend())
        return QString();
    switch (it->kind) {
    case SuggestionUIState::Kind::loading: return QStringLiteral("loading");
    case SuggestionUIState::Kind::suggested: return QStringLiteral("suggested");
    case SuggestionUIState::Kind::noSuggestion: return QStringLiteral("noSuggestion");
    }
    // Reached only for a kind outside the three listed.
    return QString();
}

// Five segments with no codes, so all five are Suggest All candidates from the start.
const QStringList kFiveTexts{QStringLiteral("We never had enough staff"), QStringLiteral("I was exhausted every night"),
                             QStringLiteral("The managers did not listen"), QStringLiteral("Then I quit"),
                             QStringLiteral("Now I teach")};

} // namespace

// Each slot builds its own EditorFixture over a fresh temporary bundle, so no state carries over
// between slots or data rows.
class TestTranscriptEditor : public QObject {
    Q_OBJECT

private slots:
    void loadsOneRecordingInOrder()
    {
        // A second fixture with its own bundle supplies a foreign recording; its recording, two
        // speakers and four segments are then written into f's store, so f's database holds two
        // transcripts.
        EditorFixture f;
        // Another recording's rows are not this editor's.
        EditorFixture other;
        f.db().insertRecording(other.recording);
        f.db().commitTranscriptionResult(other.recording.id, other.segments, other.speakers, {});
        // A rejected AI suggestion of Zeal on segment 1; it must load into the assignment map yet
        // produce no chip.
        f.db().insertCodeAssignment(CodeAssignment{QUuid::createUuid(), f.segments[1].id, f.codes[0].id,
                                                   CodeAssignmentSource::aiSuggested, CodeAssignmentStatus::rejected,
                                                   QStringLiteral("why"), now(), now()});
        QVERIFY(f.load());
        QCOMPARE(f.editor->segments(), f.segments);
        // Two, not four: the other recording's speakers sit in the same store but are not this
        // recording's.
        QCOMPARE(f.editor->segmentModel()->speakerLookup().size(), 2);
        QStringList names;
        for (const Code& c : f.editor->segmentModel()->codebook())
            names.append(c.name);
        // Sorted ignoring case; a plain sort would put Burnout before alpha.
        QCOMPARE(names, (QStringList{QStringLiteral("alpha"), QStringLiteral("Burnout"), QStringLiteral("Zeal")}));
        QCOMPARE(f.editor->title(), QStringLiteral("Interview 1"));
        // A rejected suggestion is kept but shows no chip.
        QCOMPARE(f.editor->segmentModel()->codeAssignmentsBySegment().value(f.segments[1].id).size(), 1);
        QVERIFY(f.editor->segmentModel()->acceptedCodes(f.segments[1].id).isEmpty());
        QVERIFY(!f.editor->loadError());
        QCOMPARE(f.role(0, SegmentListModel::SpeakerNameRole).toString(), QStringLiteral("Speaker 1"));
        // Row 0 has no previous segment to merge into; row 1 has one.
        QCOMPARE(f.role(0, SegmentListModel::CanMergeRole).toBool(), false);
        QCOMPARE(f.role(1, SegmentListModel::CanMergeRole).toBool(), true);
        QCOMPARE(f.role(3, SegmentListModel::CanSplitRole).toBool(), false); // one word
        // Hidden because the codebook has three codes; loadFailures checks that it shows once the
        // codebook reads empty.
        QVERIFY(!f.editor->showsNoCodesBanner());
    }

    // A newer load, or another recording, supersedes the load under way: only the newest
    // result is shown.
    void newerLoadSupersedes()
    {
        EditorFixture f;
        QSignalSpy loaded(f.editor.get(), &TranscriptEditorViewModel::loaded);
        // The first load starts reading off this thread before the late segment exists; the
        // second, started inside f.load(), sees it.
        f.editor->loadTranscript();
        QVERIFY(f.editor->isLoading());
        // No speaker, 30-31 s and orderIndex 4, so it becomes the fifth and last row.
        const Segment late{
            QUuid::createUuid(), f.recording.id, std::nullopt, 30, 31, QStringLiteral("Late"), 4, {}, false, now(), now()};
        f.db().insertSegment(late);
        QVERIFY(f.load());
        QCOMPARE(f.editor->segments().size(), 5);
        QCOMPARE(f.editor->segments().last().id, late.id);
        // Waits for every pool thread, then lets queued results arrive for 50 ms; a count of one
        // proves the first load's result was dropped rather than shown after the newer one.
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(f.editor->segments().size(), 5);

        // Another recording while loading: the load of the first one goes nowhere.
        f.editor->loadTranscript();
        // Switching recordings ends the load at once; its result must not arrive later as a loaded
        // signal.
        f.editor->setRecordingId(QUuid::createUuid());
        QVERIFY(!f.editor->isLoading());
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        QCOMPARE(loaded.count(), 1);
    }

    // The editor and its project close while the load runs: the read finishes on its own
    // connection and its result goes nowhere.
    void closingWhileLoading()
    {
        // The editor, window and bundle are destroyed while the read runs; the slot passes if
        // nothing crashes once the pool finishes and queued events are delivered.
        auto f = std::make_unique<EditorFixture>();
        f->editor->loadTranscript();
        QVERIFY(f->editor->isLoading());
        // Editor first, then the rest of the fixture, the same order the fixture's own members
        // would be destroyed in.
        f->editor.reset();
        f.reset();
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
    }

    // Damage made in the database after a first good load, then a reload.
    void loadFailures_data()
    {
        // Each row damages the store after rows 0 and 2 were coded, then reloads; e.g. the
        // assignment row rewrites segment 0's status to a value that can't be read, so one coded
        // segment remains of two, while an unreadable code empties the codebook and with it every
        // chip.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("alerts");
        QTest::addColumn<int>("segments");
        QTest::addColumn<int>("speakers");
        QTest::addColumn<int>("codes");
        QTest::addColumn<int>("codedSegments");
        // Rows 0 and 2 carry one accepted code each before the damage.
        QTest::newRow("unreadable segment: alert, nothing else changes")
            << "UPDATE \"segment\" SET \"start\" = 'x', \"createdAt\" = 'not a time' WHERE \"orderIndex\" = 1" << true << 4
            << 2 << 3 << 2;
        // Changing every speaker id leaves no segment's speakerId matching, yet two speakers
        // remain in the lookup: the previous ones stay shown and no alert appears.
        QTest::newRow("unreadable speaker: silent, previous speakers stay")
            << "UPDATE \"speaker\" SET \"id\" = \"id\" || '-x'" << false << 4 << 2 << 3 << 2;
        QTest::newRow("unreadable code: silent, empty codebook")
            << "UPDATE \"code\" SET \"createdAt\" = 'yesterday'" << false << 4 << 2 << 0 << 0;
        QTest::newRow("one segment's assignments unreadable: only that segment uncoded")
            << "UPDATE \"code_assignment\" SET \"status\" = 'maybe' WHERE \"segmentId\" = SEGMENT0" << false << 4 << 2 << 3
            << 1;
    }
    void loadFailures()
    {
        QFETCH(QString, damage);
        QFETCH(bool, alerts);
        QFETCH(int, segments);
        QFETCH(int, speakers);
        QFETCH(int, codes);
        QFETCH(int, codedSegments);
        // Rows 0 and 2 get one code each before the damage; toggleCode takes an index into the
        // sorted codebook, so row 0 gets alpha and row 2 Burnout.
        EditorFixture f;
        QVERIFY(f.load());
        f.editor->select(f.segments[0].id.toString());
        f.editor->toggleCode(0);
        f.editor->select(f.segments[2].id.toString());
        f.editor->toggleCode(1);
        // replace() edits damage in place; only the assignment row contains SEGMENT0, and the
        // other rows pass through unchanged.
        f.sql(damage.replace(QStringLiteral("SEGMENT0"), uuidSql(f.segments[0].id)));
        // A second load over the damaged store; what is compared is what it keeps, drops or alerts
        // about.
        QVERIFY(f.load());
        QCOMPARE(f.editor->loadError().has_value(), alerts);
        QCOMPARE(f.editor->segments().size(), segments);
        QCOMPARE(f.editor->segmentModel()->speakerLookup().size(), speakers);
        QCOMPARE(f.editor->segmentModel()->codebook().size(), codes);
        int coded = 0;
        for (const Segment& s : f.editor->segments())
            coded += f.editor->segmentModel()->acceptedCodes(s.id).isEmpty() ? 0 : 1;
        QCOMPARE(coded, codedSegments);
        // An empty codebook shows the banner.
        if (codes == 0)
            QVERIFY(f.editor->showsNoCodesBanner());
    }

    // The rows model under Qt's model tester through every change the editor makes: each
    // announces only the rows it touched (no reset once rows are shown), and afterwards the
    // rows are the stored ones. Rows 0 and 2 are Speaker 1's.
    void rowsAnnounceExactlyWhatChanged_data()
    {
        // removed and inserted hold the ranges from rowsRemoved and rowsInserted, one "first-last"
        // per signal joined by spaces; changed lists every row covered by any dataChanged,
        // compared as a set. E.g. splitting row 1 inserts row 2 as "2-2" and changes row 1, whose
        // text got shorter.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("removed");  // "first-last", empty for none
        QTest::addColumn<QString>("inserted"); // the same, in the rows after the change
        QTest::addColumn<QList<int>>("changed");
        QTest::newRow("reload, nothing changed") << "reload"
                                                 << ""
                                                 << "" << QList<int>{};
        QTest::newRow("split row 1") << "split"
                                     << ""
                                     << "2-2" << QList<int>{1};
        QTest::newRow("merge rows 1 and 2") << "merge"
                                            << "2-2"
                                            << "" << QList<int>{1};
        QTest::newRow("merge rows 0 and 1: row 0 changes") << "mergeFirst"
                                                           << "1-1"
                                                           << "" << QList<int>{0};
        QTest::newRow("segment stored at the end elsewhere") << "append"
                                                             << ""
                                                             << "4-4" << QList<int>{};
        // Deleting row 0 removes "0-0" and changes the new row 0, because CanMergeRole turns false
        // for the row now first.
        QTest::newRow("first segment deleted elsewhere: the new first can't merge") << "deleteFirst"
                                                                                    << "0-0"
                                                                                    << "" << QList<int>{0};
        // Rows 1 and 2 must go in one removal, "1-2"; the old row 3 becomes row 1 and needs no
        // change, since it could already merge.
        QTest::newRow("middle segments deleted elsewhere") << "deleteMiddle"
                                                           << "1-2"
                                                           << "" << QList<int>{};
        QTest::newRow("text edited elsewhere") << "storedText"
                                               << ""
                                               << "" << QList<int>{3};
        QTest::newRow("code assigned") << "code"
                                       << ""
                                       << "" << QList<int>{2};
        QTest::newRow("text edited") << "edit"
                                     << ""
                                     << "" << QList<int>{0};
        QTest::newRow("speaker renamed: that speaker's rows") << "rename"
                                                              << ""
                                                              << "" << QList<int>{0, 2};
        // Renaming alpha to Alpha announces all four rows.
        QTest::newRow("code renamed elsewhere: every row's chips") << "codebook"
                                                                   << ""
                                                                   << "" << QList<int>{0, 1, 2, 3};
    }
    void rowsAnnounceExactlyWhatChanged()
    {
        QFETCH(QString, change);
        QFETCH(QString, removed);
        QFETCH(QString, inserted);
        QFETCH(QList<int>, changed);
        EditorFixture f;
        QAbstractItemModel* model = f.editor->segmentModel();
        // Attached before the first load so it also checks the initial insertion; Fatal aborts the
        // run at the first broken model rule.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy firstRows(model, &QAbstractItemModel::rowsInserted);
        QVERIFY(f.load());
        // The first load inserts all four rows in one rowsInserted signal.
        QCOMPARE(firstRows.size(), 1);
        QCOMPARE(model->rowCount(), 4);

        // Made after the first load, so only the signals of the change below are counted.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy removals(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy insertions(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
        if (change == QLatin1String("reload")) {
            QVERIFY(f.load());
        } else if (change == QLatin1String("split")) {
            // "Thanks for having me" split before word 2 gives "Thanks for" and "having me", the
            // second inserted as row 2.
            f.editor->beginSplit(f.id(1));
            QVERIFY(f.settles([&] { f.editor->split(2); }));
        } else if (change == QLatin1String("merge")) {
            // Merges rows 1 and 2 into row 1, removing row 2.
            QVERIFY(f.settles([&] { f.editor->performMerge(f.id(1), f.id(2)); }));
        } else if (change == QLatin1String("mergeFirst")) {
            // Takes the id as text and merges row 1 into row 0.
            QVERIFY(f.settles([&] { f.editor->mergeWithPrevious(f.id(1).toString()); }));
        } else if (change == QLatin1String("append")) {
            f.db().insertSegment(Segment{
                QUuid::createUuid(), f.recording.id, std::nullopt, 30, 31, QStringLiteral("Late"), 4, {}, false, now(), now()});
            // The reload finds the stored late segment and appends it as row 4.
            QVERIFY(f.load());
        } else if (change == QLatin1String("deleteFirst")) {
            // deleteSegment returns false on failure, so QVERIFY catches a delete that did
            // nothing.
            QVERIFY(f.db().deleteSegment(f.id(0)));
            QVERIFY(f.load());
        } else if (change == QLatin1String("deleteMiddle")) {
            QVERIFY(f.db().deleteSegment(f.id(1)));
            QVERIFY(f.db().deleteSegment(f.id(2)));
            QVERIFY(f.load());
        } else if (change == QLatin1String("storedText")) {
            Segment edited = f.editor->segments().at(3);
            edited.text = QStringLiteral("Sure, go ahead");
            // The stored text changes only row 3 once reloaded.
            f.db().updateSegment(edited);
            QVERIFY(f.load());
        } else if (change == QLatin1String("code")) {
            // Writes the assignment and updates the model without a reload; only row 2's chips
            // change.
            f.editor->assignCode(f.editor->segmentModel()->codebook().at(0), f.id(2));
        } else if (change == QLatin1String("edit")) {
            f.editor->beginEdit(f.id(0));
            f.editor->setEditDraftText(QStringLiteral("Good evening everyone"));
            f.editor->saveEditedText(f.id(0));
        } else if (change == QLatin1String("rename")) {
            // Row 0's speaker is Speaker 1, who also speaks row 2, so both rows change.
            f.editor->beginRename(f.id(0));
            f.editor->setRenameText(QStringLiteral("Dr. Rivera"));
            f.editor->saveSpeakerRename(f.id(0));
        } else if (change == QLatin1String("codebook")) {
            // codes[1] is alpha in stored order.
            Code renamed = f.codes[1];
            renamed.name = QStringLiteral("Alpha");
            f.db().updateCode(renamed);
            QVERIFY(f.load());
        }

        // Each rowsRemoved or rowsInserted carries (parent, first, last); this renders every
        // signal as "first-last" and joins them, so two single-row removals read as two ranges and
        // fail a "1-2" expectation.
        const auto range = [](const QSignalSpy& spy) {
            QStringList ranges;
            for (const QList<QVariant>& signal : spy)
                ranges.append(QStringLiteral("%1-%2").arg(signal.at(1).toInt()).arg(signal.at(2).toInt()));
            return ranges.join(u' ');
        };
        QCOMPARE(resets.size(), 0);
        QCOMPARE(range(removals), removed);
        QCOMPARE(range(insertions), inserted);
        QSet<int> announced;
        // Expands each dataChanged from its top-left to its bottom-right row into a set, so a row
        // announced twice is harmless but any extra row fails.
        for (const QList<QVariant>& signal : std::as_const(changes)) {
            for (int row = signal.at(0).toModelIndex().row(); row <= signal.at(1).toModelIndex().row(); ++row)
                announced.insert(row);
        }
        QCOMPARE(announced, QSet<int>(changed.cbegin(), changed.cend()));

        // The rows shown are the stored ones, in order, with what they show.
        QList<Segment> stored = f.db().fetchSegments(f.recording.id);
        // fetchSegments gives the rows in storage order, which the fixture reversed, so they are
        // sorted by orderIndex before comparison.
        std::stable_sort(stored.begin(), stored.end(),
                         [](const Segment& a, const Segment& b) { return a.orderIndex < b.orderIndex; });
        QCOMPARE(f.editor->segments(), stored);
        for (int row = 0; row < model->rowCount(); ++row) {
            const Segment& s = stored.at(row);
            QCOMPARE(f.role(row, SegmentListModel::SegmentIdRole).toString(), s.id.toString(QUuid::WithoutBraces));
            QCOMPARE(f.role(row, SegmentListModel::TextRole).toString(), s.text);
            // Every row but the first can merge with the one before it.
            QCOMPARE(f.role(row, SegmentListModel::CanMergeRole).toBool(), row > 0);
            QCOMPARE(f.editor->rowOf(s.id), row);
            // The late segment has no speaker and must show an empty name.
            const auto speaker = s.speakerId ? f.db().fetchSpeaker(*s.speakerId) : std::nullopt;
            QCOMPARE(f.role(row, SegmentListModel::SpeakerNameRole).toString(), speaker ? speaker->displayName : QString());
            QStringList chips;
            for (const QVariant& chip : f.role(row, SegmentListModel::ChipsRole).toList())
                chips.append(chip.toMap().value(QStringLiteral("name")).toString());
            QStringList storedCodes;
            // Only accepted assignments become chips, in the order the store returns them.
            for (const CodeAssignment& a : f.db().fetchCodeAssignments(s.id)) {
                if (a.status == CodeAssignmentStatus::accepted)
                    storedCodes.append(f.db().fetchCode(a.codeId)->name);
            }
            QCOMPARE(chips, storedCodes);
        }
    }

    // A blank or whitespace-only draft keeps the old text with the edited flag off, and so does a
    // draft equal to the stored text once trimmed; only a real change is stored, trimmed, with
    // edited set.
    void saveRules_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("edited");
        QTest::newRow("blank") << ""
                               << "Thanks for having me" << false;
        QTest::newRow("only whitespace and line breaks") << "  \n\t "
                                                         << "Thanks for having me" << false;
        QTest::newRow("unchanged after trimming") << "  Thanks for having me\n"
                                                  << "Thanks for having me" << false;
        QTest::newRow("changed, trimmed") << "\n Thanks for inviting me  "
                                          << "Thanks for inviting me" << true;
    }
    void saveRules()
    {
        QFETCH(QString, draft);
        QFETCH(QString, stored);
        QFETCH(bool, edited);
        EditorFixture f;
        QVERIFY(f.load());
        // Opening row 1's editor replaces row 0's, and the draft starts as row 1's current text.
        f.editor->beginEdit(f.id(0)); // another row's editor is replaced
        f.editor->beginEdit(f.id(1));
        QCOMPARE(f.editor->editDraftText(), QStringLiteral("Thanks for having me"));
        QCOMPARE(f.editor->editingSegmentId(), f.id(1));
        QVERIFY(f.editor->isModal());
        f.editor->setEditDraftText(draft);
        f.editor->saveEditedText(f.id(1));
        // The field closes and the draft empties on every save, including saves that store
        // nothing.
        QVERIFY(!f.editor->editingSegmentId());
        QVERIFY(f.editor->editDraftText().isEmpty());
        // Only text and edited may differ from the built segment; start and orderIndex stay as
        // they were.
        const Segment inDb = *f.db().fetchSegment(f.id(1));
        QCOMPARE(inDb.text, stored);
        QCOMPARE(inDb.edited, edited);
        QCOMPARE(f.editor->segments().at(1), inDb);
        QCOMPARE(inDb.start, f.segments[1].start);
        QCOMPARE(inDb.orderIndex, f.segments[1].orderIndex);
        QCOMPARE(f.role(1, SegmentListModel::EditedRole).toBool(), edited);
    }

    void splitOffset_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("wordIndex");
        QTest::addColumn<qint64>("offset"); // -1: no offset, the Split button stays off
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("single spaces") << "one two three four" << 2 << qint64(8) << "one two"
                                       << "three four";
        QTest::newRow("runs of spaces") << "one   two    three" << 2 << qint64(13) << "one two"
                                        << "three";
        QTest::newRow("line breaks") << "one\ntwo\n\n three" << 2 << qint64(10) << "one two"
                                     << "three";
        QTest::newRow("word repeated earlier") << "so it is so" << 3 << qint64(9) << "so it is"
                                               << "so";
        QTest::newRow("combining accent is one character")
            << QStringLiteral("cafe\u0301 au lait") << 1 << qint64(5) << QStringLiteral("cafe\u0301") << "au lait";
        QTest::newRow("first word") << "one two" << 0 << qint64(-1) << ""
                                    << "";
        QTest::newRow("beyond the last word") << "one two" << 2 << qint64(-1) << ""
                                              << "";
    }
    void splitOffset()
    {
        QFETCH(QString, text);
        QFETCH(int, wordIndex);
        QFETCH(qint64, offset);
        QFETCH(QString, first);
        QFETCH(QString, second);
        // value_or(-1) maps a missing offset onto the table's -1, used for the first word and for
        // an index past the last.
        const auto computed = segmenttext::splitOffset(text, wordIndex);
        QCOMPARE(computed.value_or(-1), offset);
        const QStringList words = segmenttext::words(text);
        // Part 1 is the words before wordIndex, part 2 the rest, each joined with single spaces,
        // so runs of spaces and line breaks preview as "one two".
        QCOMPARE(segmenttext::splitPreview(words, wordIndex, 1), first);
        QCOMPARE(segmenttext::splitPreview(words, wordIndex, 2), second);
        if (offset < 0)
            return;
        // The store cuts where the preview says.
        EditorFixture f({text, QStringLiteral("after")});
        QVERIFY(f.load());
        f.editor->beginSplit(f.id(0));
        QVERIFY(f.editor->isSplitting());
        QCOMPARE(f.editor->splitWordsOfSheet(), words);
        QVERIFY(f.settles([&] { f.editor->split(wordIndex); }));
        QVERIFY(!f.editor->isSplitting());
        QCOMPARE(f.editor->segments().size(), 3);
        // simplified() collapses whitespace, so the halves are compared by words only, not by the
        // spacing kept inside them.
        QCOMPARE(f.editor->segments().at(0).text.simplified(), first);
        QCOMPARE(f.editor->segments().at(1).text.simplified(), second);
        QCOMPARE(f.editor->segments().at(2).text, QStringLiteral("after"));
    }

    void splitKeepsCodesAndMergeJoins()
    {
        EditorFixture f;
        QVERIFY(f.load());
        // alpha goes on row 0 before the split.
        f.editor->assignCode(f.editor->segmentModel()->codebook().at(0), f.id(0));
        f.editor->beginSplit(f.id(3));
        QVERIFY(!f.editor->isSplitting()); // one word: nothing to split
        // Splitting "Good morning everyone" before word 1 gives "Good" and "morning everyone";
        // splitHasCodes reports that the segment being split carries a code.
        f.editor->beginSplit(f.id(0));
        QVERIFY(f.editor->splitHasCodes());
        QVERIFY(f.settles([&] { f.editor->split(1); }));
        QCOMPARE(f.editor->segments().size(), 5);
        // The code stays on the first half only; the new second half starts uncoded.
        QCOMPARE(f.codeNames(0), QStringList{QStringLiteral("alpha")});
        QVERIFY(f.codeNames(1).isEmpty());
        QVERIFY(!f.editor->segmentModel()->previousSegment(f.id(0)));
        QCOMPARE(f.editor->segmentModel()->previousSegment(f.id(1))->id, f.id(0));
        // Merging the halves joins them with a space, back into the original text.
        QVERIFY(f.settles([&] { f.editor->mergeWithPrevious(f.id(1).toString()); }));
        QCOMPARE(f.editor->segments().size(), 4);
        QCOMPARE(f.editor->segments().at(0).text, QStringLiteral("Good morning everyone"));
        // A merge that the store refuses shows the structure alert.
        f.editor->performMerge(f.id(0), f.id(2));
        // Rows 0 and 2 are not neighbours, so the merge is refused with the structure alert and
        // all four rows remain.
        QVERIFY(f.editor->structuralEditError());
        QCOMPARE(f.editor->segments().size(), 4);
    }

    // Direction 1 moves down and -1 up; with nothing or an unknown id selected, down picks the
    // first row and up the last; at either end the selection stays and nothing is revealed; any
    // other direction changes nothing.
    void moveSelection_data()
    {
        QTest::addColumn<int>("selected"); // -1 none, -2 an id not in the list
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("expected"); // -1 none
        QTest::addColumn<bool>("reveals");
        QTest::newRow("no selection, down: first") << -1 << 1 << 0 << true;
        QTest::newRow("no selection, up: last") << -1 << -1 << 3 << true;
        QTest::newRow("unknown selection, down: first") << -2 << 1 << 0 << true;
        QTest::newRow("middle, down") << 1 << 1 << 2 << true;
        QTest::newRow("middle, up") << 2 << -1 << 1 << true;
        QTest::newRow("last, down: stays") << 3 << 1 << 3 << false;
        QTest::newRow("first, up: stays") << 0 << -1 << 0 << false;
        QTest::newRow("no selection, other direction") << -1 << 2 << -1 << false;
    }
    void moveSelection()
    {
        QFETCH(int, selected);
        QFETCH(int, direction);
        QFETCH(int, expected);
        QFETCH(bool, reveals);
        EditorFixture f;
        QVERIFY(f.load());
        if (selected >= 0)
            f.editor->setSelectedSegmentId(f.id(selected));
        else if (selected == -2)
            f.editor->setSelectedSegmentId(QUuid::createUuid());
        QSignalSpy reveal(f.editor.get(), &TranscriptEditorViewModel::revealRequested);
        f.editor->moveSelection(direction);
        // An expected -1 means no selection at all, an empty optional.
        QCOMPARE(f.editor->selectedSegmentId(), expected >= 0 ? std::optional<QUuid>(f.id(expected)) : std::nullopt);
        QCOMPARE(reveal.size(), reveals ? 1 : 0);
        if (reveals) {
            // The reveal carries the row index; the same segment flashes, and the window's pending
            // scroll id, through which the reveal passes, is emptied.
            QCOMPARE(reveal.first().first().toInt(), expected);
            QCOMPARE(f.editor->flashedSegmentId(), f.id(expected));
            QVERIFY(!f.window.pendingScrollSegmentId()); // served and cleared
        }
    }

    // With no rows, Down is still reported as handled but selects nothing.
    void keysWithoutSegments()
    {
        EditorFixture f(QStringList{});
        QVERIFY(f.load());
        QVERIFY(f.editor->handleKeyPress(Qt::Key_Down, QString()));
        QVERIFY(!f.editor->selectedSegmentId());
        // The banner stays hidden: the codebook still holds three codes.
        QVERIFY(!f.editor->showsNoCodesBanner());
    }

    void pendingRevealServedAfterLaterLoad()
    {
        EditorFixture f;
        QVERIFY(f.load());
        // The code browser asks for a segment this editor hasn't loaded.
        const Segment late{
            QUuid::createUuid(), f.recording.id, std::nullopt, 30, 31, QStringLiteral("Late"), 4, {}, false, now(), now()};
        QSignalSpy reveal(f.editor.get(), &TranscriptEditorViewModel::revealRequested);
        // The window keeps the requested segment while the editor cannot show it, so no reveal
        // fires yet.
        f.window.openInTranscript(f.recording.id.toString(), late.id.toString());
        QCOMPARE(reveal.size(), 0);
        QCOMPARE(f.window.pendingScrollSegmentId(), late.id);
        f.db().insertSegment(late);
        // The reload serves the pending request: row 4 is revealed and flashed, the pending id
        // cleared, and the selection left empty.
        QVERIFY(f.load());
        QCOMPARE(reveal.size(), 1);
        QCOMPARE(reveal.first().first().toInt(), 4);
        QCOMPARE(f.editor->flashedSegmentId(), late.id);
        QVERIFY(!f.window.pendingScrollSegmentId());
        QVERIFY(!f.editor->selectedSegmentId()); // revealing doesn't select
    }

    // A newer flash is never cut short by an older one's timer.
    void secondRevealWithinTwoSeconds()
    {
        EditorFixture f;
        QVERIFY(f.load());
        // Setting the window's pending id on a loaded editor flashes that segment at once.
        f.window.setPendingScrollSegmentId(f.id(0));
        QCOMPARE(f.editor->flashedSegmentId(), f.id(0));
        f.window.setPendingScrollSegmentId(f.id(2));
        QCOMPARE(f.editor->flashedSegmentId(), f.id(2));
        // An expiry naming the older flash is ignored, since id(2) now flashes.
        f.editor->flashExpired(f.id(0));
        QCOMPARE(f.editor->flashedSegmentId(), f.id(2));
        QCOMPARE(f.role(2, SegmentListModel::FlashedRole).toBool(), true);
        QCOMPARE(f.role(0, SegmentListModel::FlashedRole).toBool(), false);

        // The same with the real timers: the second flash lasts its full two seconds.
        f.editor->flashExpired(f.id(2));
        f.window.setPendingScrollSegmentId(f.id(1));
        QTest::qWait(1200); // the second reveal comes while the first still flashes
        QCOMPARE(f.editor->flashedSegmentId(), f.id(1));
        // Worked timing: the id(1) flash starts at 0 and its timer would end near 2.0 s; at 1.2 s
        // id(3) takes over and must flash until about 3.2 s. At least 1.9 s measured from the
        // second reveal proves the first timer did not clear it at 2.0 s.
        QElapsedTimer second;
        second.start();
        f.window.setPendingScrollSegmentId(f.id(3));
        QTRY_VERIFY_WITH_TIMEOUT(!f.editor->flashedSegmentId(), 5000);
        QVERIFY2(second.elapsed() >= 1900, qPrintable(QString::number(second.elapsed())));
    }

    // Digit n toggles codebook().at(n - 1) on the selected row: 1 adds alpha after the Burnout it
    // has, 2 removes Burnout, 4 points past the three codes and is consumed without effect; 0, a
    // letter and a key with no text are not handled.
    void keyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QStringList>("codes"); // of row 1 afterwards (it starts with "Burnout")
        QTest::newRow("digit 1 adds the first code by name")
            << int(Qt::Key_1) << "1" << true << QStringList{"Burnout", "alpha"};
        QTest::newRow("digit 2 removes the code it names") << int(Qt::Key_2) << "2" << true << QStringList{};
        QTest::newRow("digit beyond the codebook") << int(Qt::Key_4) << "4" << true << QStringList{"Burnout"};
        QTest::newRow("zero") << int(Qt::Key_0) << "0" << false << QStringList{"Burnout"};
        QTest::newRow("letter") << int(Qt::Key_A) << "a" << false << QStringList{"Burnout"};
        QTest::newRow("no text") << int(Qt::Key_Shift) << "" << false << QStringList{"Burnout"};
    }
    void keyboard()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(bool, handled);
        QFETCH(QStringList, codes);
        EditorFixture f;
        QVERIFY(f.load());
        // Row 1 starts with Burnout, index 1 of the sorted codebook.
        f.editor->assignCode(f.editor->segmentModel()->codebook().at(1), f.id(1));
        f.editor->setSelectedSegmentId(f.id(1));
        QCOMPARE(f.editor->handleKeyPress(key, text), handled);
        QCOMPARE(f.codeNames(1), codes);
        // Nothing reaches the shortcuts while a modal state is open.
        for (int modal = 0; modal < 3; ++modal) {
            // Each pass opens one modal state on row 0, whose three words also let the split sheet
            // open.
            if (modal == 0)
                f.editor->beginEdit(f.id(0));
            else if (modal == 1)
                f.editor->beginRename(f.id(0));
            else
                f.editor->beginSplit(f.id(0));
            QVERIFY(f.editor->isModal());
            QVERIFY(!f.editor->handleKeyPress(key, text));
            QVERIFY(!f.editor->handleKeyPress(Qt::Key_Down, QString()));
            QCOMPARE(f.codeNames(1), codes);
            QCOMPARE(f.editor->selectedSegmentId(), f.id(1));
            // All three cancels run on every pass, including the two for states that are not open.
            f.editor->cancelEdit();
            f.editor->cancelRename();
            f.editor->cancelSplit();
        }
        // Without a selection digits change nothing.
        f.editor->setSelectedSegmentId(std::nullopt);
        f.editor->handleKeyPress(Qt::Key_1, QStringLiteral("1"));
        QCOMPARE(f.codeNames(1), codes);
    }

    void toggleWithDuplicateAssignments()
    {
        EditorFixture f;
        QVERIFY(f.load());
        const Code alpha = f.editor->segmentModel()->codebook().at(0);
        f.editor->assignCode(alpha, f.id(0));
        f.editor->assignCode(alpha, f.id(0)); // the menu only ever adds
        // Two accepted records of the same code show two stripes.
        const QList<CodeAssignment> two = f.editor->segmentModel()->acceptedAssignments(f.id(0));
        QCOMPARE(two.size(), 2);
        QCOMPARE(f.role(0, SegmentListModel::StripesRole).toList().size(), 2);
        f.editor->setSelectedSegmentId(f.id(0));
        // Toggling a code present twice removes one record, the first, both in the model and in
        // the store; the second survives.
        f.editor->toggleCode(0);
        QCOMPARE(f.editor->segmentModel()->acceptedAssignments(f.id(0)), QList<CodeAssignment>{two[1]});
        QCOMPARE(f.db().fetchCodeAssignments(f.id(0)), QList<CodeAssignment>{two[1]});
        f.editor->toggleCode(0);
        QCOMPARE(f.editor->segmentModel()->acceptedAssignments(f.id(0)), QList<CodeAssignment>{});
        f.editor->toggleCode(0); // applied anew: a new record
        const QList<CodeAssignment> again = f.editor->segmentModel()->acceptedAssignments(f.id(0));
        QCOMPARE(again.size(), 1);
        QVERIFY(again[0].id != two[0].id && again[0].id != two[1].id);
        // A toggle makes a manual record whose createdAt equals its updatedAt and whose id is
        // neither of the earlier ones.
        QCOMPARE(again[0].source, CodeAssignmentSource::manual);
        QCOMPARE(again[0].createdAt, again[0].updatedAt);
        QCOMPARE(f.db().fetchCodeAssignments(f.id(0)), again);
        // A chip removes exactly its own record.
        f.editor->assignCode(alpha, f.id(0));
        const QList<CodeAssignment> both = f.editor->segmentModel()->acceptedAssignments(f.id(0));
        // removeAssignment takes assignment and segment ids as text and deletes only the record
        // behind that chip, though both records name alpha.
        f.editor->removeAssignment(both[1].id.toString(), f.id(0).toString());
        QCOMPARE(f.db().fetchCodeAssignments(f.id(0)), QList<CodeAssignment>{both[0]});
    }

    void failedWritesChangeNothing()
    {
        EditorFixture f;
        QVERIFY(f.load());
        // alpha is on row 0 before writes start failing, so the first toggle below has to delete
        // it and the second to insert Burnout.
        f.editor->assignCode(f.editor->segmentModel()->codebook().at(0), f.id(0));
        // From here every insert, update and delete on these three tables aborts, while reads
        // still work.
        f.failWrites({QStringLiteral("code_assignment"), QStringLiteral("segment"), QStringLiteral("speaker")});
        const auto before = f.editor->segmentModel()->codeAssignmentsBySegment();
        const QVariant stripes = f.role(0, SegmentListModel::StripesRole);
        f.editor->setSelectedSegmentId(f.id(0));
        f.editor->toggleCode(0); // a delete that fails
        // Write failures land in loadError, and its message carries the text raised by the
        // trigger.
        QVERIFY(f.editor->loadError());
        QVERIFY(f.editor->loadError()->message.contains(QLatin1String("disk I/O error")));
        f.editor->dismissLoadError();
        f.editor->toggleCode(1); // an insert that fails
        QVERIFY(f.editor->loadError());
        // Neither failed toggle changed the assignment map or the stripes.
        QCOMPARE(f.editor->segmentModel()->codeAssignmentsBySegment(), before);
        QCOMPARE(f.role(0, SegmentListModel::StripesRole), stripes);
        f.editor->dismissLoadError();

        f.editor->beginEdit(f.id(0));
        f.editor->setEditDraftText(QStringLiteral("Changed"));
        f.editor->saveEditedText(f.id(0));
        QVERIFY(f.editor->loadError());
        // The row still shows the stored text after the failed save.
        QCOMPARE(f.editor->segments().at(0).text, QStringLiteral("Good morning everyone"));
        // The field stays open with the draft, to save again once the cause is gone.
        QCOMPARE(f.editor->editingSegmentId(), f.id(0));
        QCOMPARE(f.editor->editDraftText(), QStringLiteral("Changed"));
        f.editor->cancelEdit();
        QVERIFY(!f.editor->editingSegmentId());
        f.editor->dismissLoadError();

        f.editor->beginRename(f.id(0));
        f.editor->setRenameText(QStringLiteral("Dr. Rivera"));
        f.editor->saveSpeakerRename(f.id(0));
        QVERIFY(f.editor->loadError());
        // After a failed rename the row keeps the old name while the rename field keeps the new
        // text.
        QCOMPARE(f.role(0, SegmentListModel::SpeakerNameRole).toString(), QStringLiteral("Speaker 1"));
        QCOMPARE(f.editor->renamingSegmentId(), f.id(0));
        QCOMPARE(f.editor->renameText(), QStringLiteral("Dr. Rivera"));
        f.editor->cancelRename();
        QVERIFY(!f.editor->renamingSegmentId());

        f.editor->beginSplit(f.id(0));
        f.editor->split(1);
        // A split whose write fails raises the structure alert and leaves four rows.
        QVERIFY(f.editor->structuralEditError());
        QCOMPARE(f.editor->segments().size(), 4);
    }

    // A write the database refuses, because another program holds it past the wait or the
    // disk is full, keeps the open field with what was typed, and the alert says why; once the
    // cause is gone, saving again stores exactly that.
    void failedSaveKeepsTheDraft_data()
    {
        // reason is the text SQLite itself gives for each cause, which the alert must include.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("renaming");
        QTest::addColumn<QString>("reason");
        QTest::newRow("disk full, text edit") << "full" << false << "database or disk is full";
        QTest::newRow("disk full, speaker rename") << "full" << true << "database or disk is full";
        QTest::newRow("locked by another program, text edit") << "locked" << false << "database is locked";
        QTest::newRow("locked by another program, speaker rename") << "locked" << true << "database is locked";
    }

    void failedSaveKeepsTheDraft()
    {
        QFETCH(QString, cause);
        QFETCH(bool, renaming);
        QFETCH(QString, reason);
        EditorFixture f;
        QVERIFY(f.load());
        // Long enough to need pages the full file cannot add.
        const QString typed = QStringLiteral("Corrected wording ").repeated(600).trimmed();
        if (renaming) {
            f.editor->beginRename(f.id(0));
            f.editor->setRenameText(typed);
        } else {
            f.editor->beginEdit(f.id(0));
            f.editor->setEditDraftText(typed);
        }

        // A second connection to the bundle's database file, used to hold the write lock from
        // outside the editor.
        const std::unique_ptr<SqliteConnection> other = SqliteConnection::open(
            QDir(f.app.currentBundle()->rootPath()).filePath(QStringLiteral("project.sqlite")));
        // VACUUM leaves no free pages, and SQLite never sets max_page_count below the file's
        // current size, so a limit of 1 pins the file where it is: any write needing a new page
        // fails with "database or disk is full".
        if (cause == QLatin1String("full")) {
            // No free page left and the file may not grow by one: what a full disk does to it.
            f.db().dbQueue()->withConnection([](SqliteConnection& c) { c.execute("VACUUM; PRAGMA max_page_count = 1"); });
        } else {
            // BEGIN IMMEDIATE takes the write lock at once and holds it, so the editor's write
            // waits and then fails with "database is locked".
            other->execute("BEGIN IMMEDIATE");
        }
        // The same save before and after the cause is removed, choosing rename or text edit by the
        // data row.
        const auto save = [&] {
            if (renaming)
                f.editor->saveSpeakerRename(f.id(0));
            else
                f.editor->saveEditedText(f.id(0));
        };
        save();

        // The failure must leave both the store and the shown row unchanged while the field stays
        // open with all of typed.
        QVERIFY(f.editor->loadError());
        QVERIFY2(f.editor->loadError()->message.contains(reason), qPrintable(f.editor->loadError()->message));
        if (renaming) {
            QCOMPARE(f.editor->renamingSegmentId(), f.id(0));
            QCOMPARE(f.editor->renameText(), typed);
            QCOMPARE(f.db().fetchSpeaker(f.speakers[0].id)->displayName, QStringLiteral("Speaker 1"));
            QCOMPARE(f.role(0, SegmentListModel::SpeakerNameRole).toString(), QStringLiteral("Speaker 1"));
        } else {
            QCOMPARE(f.editor->editingSegmentId(), f.id(0));
            QCOMPARE(f.editor->editDraftText(), typed);
            QCOMPARE(f.db().fetchSegment(f.id(0))->text, QStringLiteral("Good morning everyone"));
            QCOMPARE(f.editor->segments().at(0).text, QStringLiteral("Good morning everyone"));
        }

        f.editor->dismissLoadError();
        // Removes the cause: a high page limit again, or the other connection's lock released by
        // rollback.
        if (cause == QLatin1String("full"))
            f.db().dbQueue()->withConnection([](SqliteConnection& c) { c.execute("PRAGMA max_page_count = 1073741823"); });
        else
            other->execute("ROLLBACK");
        // The second save takes the kept draft as it stands, nothing retyped.
        save();
        QVERIFY2(!f.editor->loadError(), qPrintable(f.editor->loadError() ? f.editor->loadError()->message : QString()));
        if (renaming) {
            QVERIFY(!f.editor->renamingSegmentId());
            QCOMPARE(f.db().fetchSpeaker(f.speakers[0].id)->displayName, typed);
            // Row 2 has the same speaker as row 0, so the new name reaches it too.
            QCOMPARE(f.role(2, SegmentListModel::SpeakerNameRole).toString(), typed);
        } else {
            QVERIFY(!f.editor->editingSegmentId());
            QCOMPARE(f.db().fetchSegment(f.id(0))->text, typed);
            QCOMPARE(f.editor->segments().at(0).text, typed);
        }
    }

    // A blank name keeps the old one; a padded name is stored and shown trimmed.
    void renameSpeaker_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("blank keeps the old name") << " \n "
                                                  << "Speaker 1";
        QTest::newRow("trimmed new name on every row") << "  Dr. Rivera "
                                                       << "Dr. Rivera";
    }
    void renameSpeaker()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        EditorFixture f;
        QVERIFY(f.load());
        // Rows 0 and 2 share the renamed speaker, so at least two announcements are expected.
        QSignalSpy rows(f.editor->segmentModel(), &QAbstractItemModel::dataChanged);
        // The rename starts from row 2, and its field starts with the speaker's current display
        // name.
        f.editor->beginRename(f.id(2));
        QCOMPARE(f.editor->renameText(), QStringLiteral("Speaker 1"));
        QCOMPARE(f.editor->renamingSegmentId(), f.id(2));
        f.editor->setRenameText(text);
        f.editor->saveSpeakerRename(f.id(2));
        QVERIFY(!f.editor->renamingSegmentId());
        QCOMPARE(f.role(0, SegmentListModel::SpeakerNameRole).toString(), shown);
        QCOMPARE(f.role(2, SegmentListModel::SpeakerNameRole).toString(), shown);
        // Row 1's speaker is left alone.
        QCOMPARE(f.role(1, SegmentListModel::SpeakerNameRole).toString(), QStringLiteral("Speaker 2"));
        QCOMPARE(f.db().fetchSpeaker(f.speakers[0].id)->displayName, shown);
        QVERIFY(rows.size() >= 2);
    }

    // Seconds are cut, not rounded: 65.9 s shows 01:05 and 3599.9 s 59:59; from 3600 s an unpadded
    // hour is added, 3725 s being 1 h 2 min 5 s, so 1:02:05; a NaN shows 00:00.
    void timecodes_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("65.9 s") << 65.9 << "01:05";
        QTest::newRow("3599.9 s") << 3599.9 << "59:59";
        QTest::newRow("3600 s") << 3600.0 << "1:00:00";
        QTest::newRow("3725 s") << 3725.0 << "1:02:05";
        QTest::newRow("not a number") << std::nan("") << "00:00";
    }
    void timecodes()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(segmenttext::shortTimecode(seconds), text);
    }

    // The card's confidence label over a real answer: clamped by the provider, rounded with
    // halves away from zero; a null code is "No suggestion".
    void suggestionCardFromTheModel_data()
    {
        // Code names match without regard to case, so "burnout" yields a card for Burnout;
        // confidence is clamped to 0..1 before rounding, 1.7 showing 100% and -0.2 0%; a null code
        // or a name not in the codebook gives noSuggestion with no label.
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("confidence");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("label");
        QTest::newRow("0.875") << QStringLiteral("burnout") << 0.875 << QStringLiteral("suggested")
                               << QStringLiteral("88% confidence");
        QTest::newRow("1.7") << QStringLiteral("Burnout") << 1.7 << QStringLiteral("suggested")
                             << QStringLiteral("100% confidence");
        QTest::newRow("-0.2") << QStringLiteral("Burnout") << -0.2 << QStringLiteral("suggested")
                              << QStringLiteral("0% confidence");
        QTest::newRow("no fitting code") << QString() << 0.9 << QStringLiteral("noSuggestion") << QString();
        QTest::newRow("unknown code") << QStringLiteral("Joy") << 0.9 << QStringLiteral("noSuggestion") << QString();
    }
    void suggestionCardFromTheModel()
    {
        QFETCH(QString, code);
        QFETCH(double, confidence);
        QFETCH(QString, state);
        QFETCH(QString, label);
        EditorFixture f;
        kavrin::testing::OllamaTestServer server;
        useServer(f, server);
        server.setModelAnswer(modelAnswer(code, confidence, QStringLiteral("Talks about being worn out.")));
        QVERIFY(f.load());
        QCOMPARE(f.editor->suggestions()->suggestCodeHelp(),
                 QStringLiteral("Ask the local AI model to suggest a code for this segment."));
        // Loading right after the request, before any answer; QTRY then waits for the final state.
        f.editor->suggestions()->requestSuggestion(f.id(0));
        QCOMPARE(suggestionStateName(*f.editor, f.id(0)), QStringLiteral("loading"));
        QTRY_COMPARE(suggestionStateName(*f.editor, f.id(0)), state);
        const QVariantMap card = f.role(0, SegmentListModel::SuggestionRole).toMap();
        QCOMPARE(card.value(QStringLiteral("state")).toString(), state);
        if (!label.isEmpty()) {
            QCOMPARE(card.value(QStringLiteral("codeName")).toString(), QStringLiteral("Burnout"));
            QCOMPARE(card.value(QStringLiteral("confidenceLabel")).toString(), label);
            QCOMPARE(card.value(QStringLiteral("rationale")).toString(), QStringLiteral("Talks about being worn out."));
        }
        // Pending or marked: no longer a batch candidate.
        QVERIFY(!f.editor->suggestions()->uncodedSegments().contains(*f.editor->segment(f.id(0))));
        QVERIFY(!f.editor->suggestions()->suggestionError());
    }

    // 0.875 and 0.125 are exact in binary, so times 100 they land exactly on 87.5 and 12.5, and
    // 88% and 13% show halves rounded up rather than to even; 0 and 1 mark the ends.
    void confidenceLabelRoundsHalvesAwayFromZero()
    {
        QCOMPARE(segmenttext::confidenceLabel(0.875), QStringLiteral("88% confidence"));
        QCOMPARE(segmenttext::confidenceLabel(0.125), QStringLiteral("13% confidence"));
        QCOMPARE(segmenttext::confidenceLabel(0), QStringLiteral("0% confidence"));
        QCOMPARE(segmenttext::confidenceLabel(1), QStringLiteral("100% confidence"));
    }

    // Accept stores an aiSuggested/accepted row with the rationale and shows a chip; reject
    // stores a rejected row and shows nothing; neither segment is a batch candidate again.
    void decisionsAreStored()
    {
        EditorFixture f;
        kavrin::testing::OllamaTestServer server;
        useServer(f, server);
        // Zeal is codes.at(0) in stored order, so both stored rows below name that id.
        server.setModelAnswer(modelAnswer(QStringLiteral("Zeal"), 0.6, QStringLiteral("Sounds eager.")));
        QVERIFY(f.load());
        f.editor->suggestions()->requestSuggestion(f.id(0));
        f.editor->suggestions()->requestSuggestion(f.id(1));
        QTRY_COMPARE(suggestionStateName(*f.editor, f.id(0)), QStringLiteral("suggested"));
        QTRY_COMPARE(suggestionStateName(*f.editor, f.id(1)), QStringLiteral("suggested"));

        f.editor->suggestions()->acceptSuggestion(f.id(0).toString());
        f.editor->suggestions()->rejectSuggestion(f.id(1).toString());
        // Accepting or rejecting removes the card from the state map.
        QVERIFY(f.editor->suggestions()->suggestionStateBySegment().isEmpty());
        QCOMPARE(f.codeNames(0), QStringList{QStringLiteral("Zeal")});
        QCOMPARE(f.role(0, SegmentListModel::ChipsRole).toList().size(), 1);
        QCOMPARE(f.codeNames(1), QStringList());
        QCOMPARE(f.role(1, SegmentListModel::ChipsRole).toList().size(), 0);
        for (int row : {0, 1}) {
            const QList<CodeAssignment> stored = f.db().fetchCodeAssignments(f.id(row));
            QCOMPARE(stored.size(), 1);
            QCOMPARE(stored.first().codeId, f.codes.at(0).id);
            QCOMPARE(stored.first().source, CodeAssignmentSource::aiSuggested);
            QCOMPARE(stored.first().status, row == 0 ? CodeAssignmentStatus::accepted : CodeAssignmentStatus::rejected);
            QCOMPARE(stored.first().aiRationale, std::optional<QString>(QStringLiteral("Sounds eager.")));
        }
        QList<QUuid> candidates;
        for (const Segment& s : f.editor->suggestions()->uncodedSegments())
            candidates.append(s.id);
        // Rows 0 and 1 are no longer candidates, whichever decision was made.
        QCOMPARE(candidates, (QList<QUuid>{f.id(2), f.id(3)}));

        // A store that refuses the decision keeps the card, so it can be made again.
        f.editor->suggestions()->requestSuggestion(f.id(2));
        QTRY_COMPARE(suggestionStateName(*f.editor, f.id(2)), QStringLiteral("suggested"));
        // Only assignment writes fail now, so accepting row 2's card cannot be stored.
        f.failWrites({QStringLiteral("code_assignment")});
        f.editor->suggestions()->acceptSuggestion(f.id(2).toString());
        QVERIFY(f.editor->loadError());
        // The card stays suggested, so the accept can be made again.
        QCOMPARE(suggestionStateName(*f.editor, f.id(2)), QStringLiteral("suggested"));
    }

    // "Suggest All" over five uncoded segments: every one, a failure on the third (the
    // server's text in the alert, the rest untouched), a stop during the second (which ends
    // the second's request).
    void batch_data()
    {
        // failAt is the number of the prompt the server fails, counted from 1, and stopDuring the
        // prompt count at which Stop is pressed; 0 means neither. In "third fails" rows 0 and 1
        // got suggestions and rows 2 to 4 have no state; in "stop during second" only row 0 is
        // suggested after two prompts.
        QTest::addColumn<int>("failAt");
        QTest::addColumn<int>("stopDuring");
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<bool>("alert");
        const QString s = QStringLiteral("suggested");
        QTest::newRow("all five") << 0 << 0 << QStringList{s, s, s, s, s} << 5 << false;
        QTest::newRow("third fails") << 3 << 0 << QStringList{s, s, {}, {}, {}} << 3 << true;
        QTest::newRow("stop during second") << 0 << 2 << QStringList{s, {}, {}, {}, {}} << 2 << false;
    }
    void batch()
    {
        QFETCH(int, failAt);
        QFETCH(int, stopDuring);
        QFETCH(QStringList, states);
        QFETCH(int, prompts);
        QFETCH(bool, alert);
        EditorFixture f(kFiveTexts);
        kavrin::testing::OllamaTestServer server;
        useServer(f, server);
        server.setModelAnswer(modelAnswer(QStringLiteral("Burnout"), 0.7, QStringLiteral("Worn out.")));
        // The failing prompt gets HTTP 500 with an error body whose text must appear in the alert.
        if (failAt)
            server.failPrompt(failAt, 500, R"({"error":"model requires more system memory"})");
        if (stopDuring)
            server.setAnswerDelay(300); // long enough to stop while the prompt waits
        QVERIFY(f.load());
        QVERIFY(f.editor->suggestions()->canSuggestAll());
        QCOMPARE(f.editor->suggestions()->uncodedSegments().size(), 5);

        f.editor->suggestions()->runBatchSuggestions();
        QVERIFY(f.editor->suggestions()->batchRunning());
        // The label shows done of total with the cancel hint, 0 of the 5 uncoded segments at the
        // start.
        QCOMPARE(f.editor->suggestions()->batchLabel(), QStringLiteral("Suggesting 0/5 — Cancel"));
        QCOMPARE(f.editor->suggestions()->suggestCodeHelp(),
                 QStringLiteral("Suggest All is running — this segment will get its suggestion in turn."));
        if (stopDuring) {
            // Waits until the stopDuring-th prompt has reached the server, then stops while that
            // prompt waits out the delay.
            QTRY_COMPARE(server.promptCount(), stopDuring);
            f.editor->suggestions()->stopBatchSuggestions();
            QVERIFY(f.editor->suggestions()->batchRunning()); // until the request in flight has ended
            QCOMPARE(f.editor->suggestions()->batchLabel(), QStringLiteral("Stopping…"));
        }
        QTRY_VERIFY(!f.editor->suggestions()->batchRunning());
        // A finished, failed or stopped batch resets its state to the default.
        QCOMPARE(f.editor->suggestions()->batchState(), BatchSuggestState{});

        QStringList actual;
        for (int row = 0; row < 5; ++row)
            actual.append(suggestionStateName(*f.editor, f.id(row)));
        QCOMPARE(actual, states);
        QCOMPARE(server.promptCount(), prompts);
        QCOMPARE(f.editor->suggestions()->suggestionError().has_value(), alert);
        if (alert)
            QVERIFY2(f.editor->suggestions()->suggestionErrorMessage().contains(
                         QStringLiteral("model requires more system memory")),
                     qPrintable(f.editor->suggestions()->suggestionErrorMessage()));
        // Suggestions are not stored until a decision, even after a full run.
        QVERIFY(f.db().fetchCodeAssignments(f.id(0)).isEmpty()); // nothing stored before a decision
        // After a complete run every segment has a pending suggestion, so Suggest All turns off
        // with this help text.
        if (!failAt && !stopDuring) {
            QVERIFY(!f.editor->suggestions()->canSuggestAll());
            QCOMPARE(f.editor->suggestions()->suggestAllHelp(),
                     QStringLiteral("Every segment already has a code or a pending suggestion."));
        }
    }

    // The researcher's pick among the installed models: remembered in the settings file (a
    // second probe, as a new window or the next start, reads it), asked for, shown, and kept
    // with the decision in the project file. A pick that is no longer installed falls back to
    // the default.
    void chosenModelIsAskedAndKept()
    {
        EditorFixture f;
        kavrin::testing::OllamaTestServer server;
        useServer(f, server);
        // Three installed models, the default in the middle.
        server.setInstalledModels(
            {QStringLiteral("llama3.1:8b"), QStringLiteral("qwen2.5:1.5b"), QStringLiteral("mistral:7b")});
        server.setModelAnswer(modelAnswer(QStringLiteral("Zeal"), 0.6, QStringLiteral("Sounds eager.")));
        // The pick is written to a settings file inside the fixture's temporary folder.
        const QString settings = f.dir.filePath(QStringLiteral("settings.ini"));
        LocalModelProbe* probe = f.editor->suggestions()->aiProbe();
        probe->setSettingsPath(settings);
        probe->probe();
        QTRY_VERIFY(probe->hasEnvironment());
        QCOMPARE(probe->installedModels(),
                 (QStringList{QStringLiteral("llama3.1:8b"), QStringLiteral("qwen2.5:1.5b"), QStringLiteral("mistral:7b")}));
        // With no pick yet, the default model is used because it is installed.
        QCOMPARE(probe->chosenModel(), QString());
        QCOMPARE(f.editor->suggestions()->suggestionModelName(), QStringLiteral("qwen2.5:1.5b")); // the default when installed

        probe->setChosenModel(QStringLiteral("mistral:7b"));
        QCOMPARE(f.editor->suggestions()->suggestionModelName(), QStringLiteral("mistral:7b"));
        // A fresh probe on the same settings file reads the pick back, as a new window would.
        LocalModelProbe another;
        another.setSettingsPath(settings);
        QCOMPARE(another.chosenModel(), QStringLiteral("mistral:7b"));

        QVERIFY(f.load());
        f.editor->suggestions()->requestSuggestion(f.id(0));
        QTRY_COMPARE(suggestionStateName(*f.editor, f.id(0)), QStringLiteral("suggested"));
        // Every generate request names the picked model in its JSON body.
        for (const auto& request : server.requests()) {
            if (request.path == QLatin1String("/api/generate"))
                QCOMPARE(request.jsonBody().value(QLatin1String("model")).toString(), QStringLiteral("mistral:7b"));
        }
        f.editor->suggestions()->acceptSuggestion(f.id(0).toString());
        const QList<CodeAssignment> stored = f.db().fetchCodeAssignments(f.id(0));
        QCOMPARE(stored.size(), 1);
        // The accepted decision records which model made it.
        QCOMPARE(stored.first().aiModel, std::optional<QString>(QStringLiteral("mistral:7b")));

        // The picked model removed from the server: the default again, the pick kept for later.
        server.setInstalledModels({QStringLiteral("llama3.1:8b"), QStringLiteral("qwen2.5:1.5b")});
        probe->probe();
        QTRY_VERIFY(!probe->isProbing());
        QCOMPARE(f.editor->suggestions()->suggestionModelName(), QStringLiteral("qwen2.5:1.5b"));
        QCOMPARE(probe->chosenModel(), QStringLiteral("mistral:7b"));
    }

    // A stop while the model is still loading or while it answers ends the batch at once:
    // "Stopping…" shows, the request in flight is hung up and nothing more is sent, however
    // long the server would have taken.
    void batchStopsAtOnce_data()
    {
        // In the load case the first request, the model load, is held back slowMs and no prompt is
        // sent yet; in the answer case the first prompt is held back instead.
        QTest::addColumn<bool>("duringLoad");
        QTest::newRow("while the model loads") << true;
        QTest::newRow("while the model answers") << false;
    }
    void batchStopsAtOnce()
    {
        QFETCH(bool, duringLoad);
        // Three seconds of server delay; the batch must end within a third of it after Stop.
        constexpr int slowMs = 3000;
        EditorFixture f(kFiveTexts);
        kavrin::testing::OllamaTestServer server;
        useServer(f, server);
        server.setModelAnswer(modelAnswer(QStringLiteral("Burnout"), 0.7, QStringLiteral("Worn out.")));
        if (duringLoad)
            server.setLoadDelay(slowMs);
        else
            server.setAnswerDelay(slowMs);
        QVERIFY(f.load());
        f.editor->suggestions()->runBatchSuggestions();
        QVERIFY(f.editor->suggestions()->isLoadingModel());
        if (duringLoad) {
            QTRY_COMPARE(server.requests().size(), 1); // the load, not yet answered
        } else {
            QTRY_COMPARE(server.promptCount(), 1);
            QVERIFY(!f.editor->suggestions()->isLoadingModel());
        }
        // One open connection: the request being held.
        QTRY_COMPARE(server.connectedClients(), 1);
        const qsizetype sentBeforeStop = server.requests().size();

        f.editor->suggestions()->stopBatchSuggestions();
        QCOMPARE(f.editor->suggestions()->batchLabel(), QStringLiteral("Stopping…"));
        // Ends within slowMs / 3 = 1000 ms, well before the 3000 ms the server would take.
        QTRY_VERIFY_WITH_TIMEOUT(!f.editor->suggestions()->batchRunning(), slowMs / 3);
        QVERIFY(!f.editor->suggestions()->isLoadingModel());
        // The held request's connection is closed from the client side.
        QTRY_COMPARE(server.connectedClients(), 0);
        QTest::qWait(slowMs + 500); // past the moment the server would have answered
        // No request after the stop: the count is unchanged 3.5 s later.
        QCOMPARE(server.requests().size(), sentBeforeStop);
        // A stop during the load sends no prompt; a stop during the answer leaves only the one
        // prompt that was in flight.
        QCOMPARE(server.promptCount(), duringLoad ? 0 : 1);
        // The stopped segment's loading card is dropped, no error is flagged, and every segment is
        // a candidate again.
        QVERIFY(f.editor->suggestions()->suggestionStateBySegment().isEmpty());
        QVERIFY(!f.editor->suggestions()->hasSuggestionError());
        QVERIFY(f.editor->suggestions()->canSuggestAll()); // every segment can be asked about again
    }

    // "Loading the model…" while a single suggestion waits for the model, not once it answers.
    void singleSuggestionShowsTheModelLoading()
    {
        EditorFixture f;
        kavrin::testing::OllamaTestServer server;
        useServer(f, server);
        server.setModelAnswer(modelAnswer(QStringLiteral("Zeal"), 0.6, QStringLiteral("Eager.")));
        // Both phases take 300 ms, so each can be observed before it ends.
        server.setLoadDelay(300);
        server.setAnswerDelay(300);
        QVERIFY(f.load());
        QVERIFY(!f.editor->suggestions()->isLoadingModel());
        f.editor->suggestions()->requestSuggestion(f.id(0));
        // Right after the request the model is loading; once the prompt reaches the server it no
        // longer is, though the card shows loading until the answer.
        QVERIFY(f.editor->suggestions()->isLoadingModel());
        QTRY_COMPARE(server.promptCount(), 1);
        QVERIFY(!f.editor->suggestions()->isLoadingModel());
        QCOMPARE(suggestionStateName(*f.editor, f.id(0)), QStringLiteral("loading"));
        QTRY_COMPARE(suggestionStateName(*f.editor, f.id(0)), QStringLiteral("suggested"));
        QVERIFY(!f.editor->suggestions()->isLoadingModel());
    }

    // Suggest All passes over segments the researcher already decided: a turned-down
    // suggestion is not proposed again, also after the transcript is read anew.
    void batchSkipsDecidedSegments()
    {
        EditorFixture f(kFiveTexts);
        kavrin::testing::OllamaTestServer server;
        useServer(f, server);
        server.setModelAnswer(modelAnswer(QStringLiteral("Burnout"), 0.7, QStringLiteral("Worn out.")));
        QVERIFY(f.load());
        const QString rejectedId = f.id(1).toString(QUuid::WithoutBraces);
        const QString acceptedId = f.id(3).toString(QUuid::WithoutBraces);
        f.editor->suggestions()->requestSuggestion(f.id(1));
        f.editor->suggestions()->requestSuggestion(f.id(3));
        QTRY_COMPARE(suggestionStateName(*f.editor, f.id(1)), QStringLiteral("suggested"));
        QTRY_COMPARE(suggestionStateName(*f.editor, f.id(3)), QStringLiteral("suggested"));
        // Row 1's suggestion is rejected and row 3's accepted, both stored.
        f.editor->suggestions()->rejectSuggestion(rejectedId);
        f.editor->suggestions()->acceptSuggestion(acceptedId);
        QCOMPARE(server.promptCount(), 2);
        // Candidates are checked before and after a reload; after the reload only the stored
        // assignments tell that rows 1 and 3 were decided.
        for (bool reread : {false, true}) {
            if (reread)
                QVERIFY(f.load());
            QList<QUuid> candidates;
            for (const Segment& s : f.editor->suggestions()->uncodedSegments())
                candidates.append(s.id);
            QCOMPARE(candidates, (QList<QUuid>{f.id(0), f.id(2), f.id(4)}));
        }
        f.editor->suggestions()->runBatchSuggestions();
        // The batch counts only the three undecided rows, and the prompt count rises from 2 to 5.
        QCOMPARE(f.editor->suggestions()->batchState().total, 3);
        QTRY_VERIFY(!f.editor->suggestions()->batchRunning());
        QCOMPARE(server.promptCount(), 5);
        QCOMPARE(suggestionStateName(*f.editor, f.id(1)), QString());
        QCOMPARE(suggestionStateName(*f.editor, f.id(3)), QString());
    }

    // An empty codebook disables both commands, and a direct call asks nobody.
    void emptyCodebookAsksNobody()
    {
        EditorFixture f;
        kavrin::testing::OllamaTestServer server;
        useServer(f, server);
        // All three codes are deleted before the load, leaving an empty codebook.
        for (const Code& code : f.codes)
            f.db().deleteCode(code.id);
        QVERIFY(f.load());
        QVERIFY(!f.editor->hasCodebook());
        QVERIFY(!f.editor->suggestions()->canSuggestAll());
        QCOMPARE(
            f.editor->suggestions()->suggestAllHelp(),
            QStringLiteral("Add codes in the Codebook first, then Kavrin can suggest codes for every uncoded segment."));
        QCOMPARE(f.editor->suggestions()->suggestCodeHelp(),
                 QStringLiteral("Add a code in the Codebook first, then Kavrin can suggest one for this segment."));
        f.editor->suggestions()->requestSuggestion(f.id(0));
        f.editor->suggestions()->runBatchSuggestions();
        QVERIFY(f.editor->suggestions()->suggestionStateBySegment().isEmpty());
        QVERIFY(!f.editor->suggestions()->batchRunning());
        // No request at all reached the server.
        QVERIFY(server.requests().isEmpty());
    }

    // Results that come back after the editor is gone or the segment was merged away are
    // dropped: never shown on another segment.
    void lateResultsAreDropped()
    {
        {
            EditorFixture f;
            kavrin::testing::OllamaTestServer server;
            useServer(f, server);
            server.setModelAnswer(modelAnswer(QStringLiteral("Zeal"), 0.6, QStringLiteral("Eager.")));
            // A minute of delay keeps the request open for the whole first part.
            server.setAnswerDelay(60'000);
            QVERIFY(f.load());
            f.editor->suggestions()->requestSuggestion(f.id(0));
            QTRY_COMPARE(server.promptCount(), 1);
            // Destroying the editor while the request waits has to close its connection.
            f.editor.reset();
            // The request is ended, not left to run on.
            QTRY_COMPARE(server.connectedClients(), 0);
        }
        EditorFixture f;
        kavrin::testing::OllamaTestServer server;
        useServer(f, server);
        server.setModelAnswer(modelAnswer(QStringLiteral("Zeal"), 0.6, QStringLiteral("Eager.")));
        // 200 ms leaves time to merge row 1 away while its answer is on the way.
        server.setAnswerDelay(200);
        QVERIFY(f.load());
        const QUuid merged = f.id(1);
        f.editor->suggestions()->requestSuggestion(merged);
        QTRY_COMPARE(server.promptCount(), 1);
        // Row 1 merges into row 0, leaving three rows; the answer for row 1 still arrives
        // afterwards.
        QVERIFY(f.settles([&] { f.editor->performMerge(f.id(0), merged); }));
        QCOMPARE(f.editor->segmentCount(), 3);
        // A new request on the merged row gets its own answer; the old one for merged must never
        // show, and exactly one card remains.
        f.editor->suggestions()->requestSuggestion(f.id(0));
        QTRY_COMPARE(suggestionStateName(*f.editor, f.id(0)), QStringLiteral("suggested"));
        QTRY_VERIFY(!f.editor->suggestions()->suggestionStateBySegment().contains(merged));
        QCOMPARE(f.editor->suggestions()->suggestionStateBySegment().size(), 1);
    }

    // Each editor action sets the matching state on the window: the recording to retranscribe,
    // rename or delete, or the codebook selection.
    void callbacksReachTheWindow()
    {
        EditorFixture f;
        QVERIFY(f.load());
        f.editor->retranscribe();
        QCOMPARE(f.window.pendingRetranscribe()->id, f.recording.id);
        f.editor->renameRecording();
        QCOMPARE(f.window.renamingRecording()->id, f.recording.id);
        // The rename field starts with the recording's current title.
        QCOMPARE(f.window.renameRecordingText(), QStringLiteral("Interview 1"));
        f.editor->deleteRecording();
        QCOMPARE(f.window.pendingDeleteRecording()->id, f.recording.id);
        f.editor->openCodebook();
        QCOMPARE(f.window.selectionKind(), ProjectViewModel::SelectionKind::Codebook);
    }

    // A real media file, played from a segment's start; no sound card needed.
    void playbackSeeksToTheSegmentAndFollowsThePlayer()
    {
        const std::unique_ptr<EditorFixture> speech = EditorFixture::withSpeech();
        QVERIFY(speech);
        EditorFixture& f = *speech;
        // The player is made on first play, not with the editor.
        QVERIFY(!f.editor->playback()->player());
        QSignalSpy playing(f.editor->playback(), &PlaybackController::playingChanged);
        f.editor->playback()->playSegment(f.id(1)); // starts at 5.25 s
        QMediaPlayer* player = f.editor->playback()->player();
        QVERIFY(player);
        QVERIFY(f.editor->playback()->isPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 10000);
        // The first position reported after the seek is the segment's start.
        QSignalSpy positions(player, &QMediaPlayer::positionChanged);
        // Waits for the first position report after the seek.
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), 10000);
        player->pause();
        const qint64 first = positions.first().first().toLongLong();
        // Within 100 ms of 5250 ms, the start of row 1.
        QVERIFY2(std::abs(first - 5250) <= 100, qPrintable(QString::number(first)));
        // The editor's playing flag follows the player's pause.
        QTRY_VERIFY(!f.editor->playback()->isPlaying());

        // The toolbar's button resumes; at the end of the media it reads "Play" again.
        player->setPosition(10500);
        // From 10.5 s, half a second before the 11 s file ends, the toggle resumes and EndOfMedia
        // soon follows.
        f.editor->playback()->togglePlayback();
        QVERIFY(f.editor->playback()->isPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, 10000);
        QTRY_VERIFY(!f.editor->playback()->isPlaying());
        QCOMPARE(f.editor->playback()->player(), player); // one player for the editor's lifetime
        // A normal end is not an error.
        QVERIFY(!f.editor->playback()->playbackError());
    }

    // Segments in list order (not by time): a at 2-4, b at 6-9, c at 8-10 overlapping b's end.
    void rowForPosition_data()
    {
        // A row covers its start up to, not including, its end, so 2.0 is row 0 and 4.0 none;
        // where rows overlap the later start wins, so 8.5, inside b (6-9, row 2) and c (8-10, row
        // 1), gives row 1; 9.5 is past b's end and gives row 1 too.
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("row");
        QTest::newRow("before the first") << 1.0 << -1;
        QTest::newRow("at a start") << 2.0 << 0;
        QTest::newRow("inside") << 3.5 << 0;
        QTest::newRow("at an end: already past") << 4.0 << -1;
        QTest::newRow("in a gap") << 5.0 << -1;
        QTest::newRow("a later row") << 6.5 << 2;
        QTest::newRow("overlap: the later start") << 8.5 << 1;
        QTest::newRow("after the overlap") << 9.5 << 1;
        QTest::newRow("after the last") << 12.0 << -1;
    }
    void rowForPosition()
    {
        QFETCH(double, seconds);
        QFETCH(int, row);
        // Only the id and the times are set, which is all a position lookup needs here.
        auto span = [](double start, double end) {
            Segment s;
            s.id = QUuid::createUuid();
            s.start = start;
            s.end = end;
            return s;
        };
        // Row 0 is a, row 1 is c (8-10), row 2 is b (6-9): the order of rows isn't the order of time.
        const QList<Segment> rows{span(2, 4), span(8, 10), span(6, 9)};
        QCOMPARE(PlaybackController::rowForPosition(rows, seconds), row);
        // An empty list finds no row for any time.
        QCOMPARE(PlaybackController::rowForPosition({}, seconds), -1);
    }

    // Real playback at 2×: Follow Playback marks the row holding the playhead as it moves on,
    // back 5 seconds rewinds, and turning Follow Playback off clears the mark.
    void listeningControls()
    {
        const std::unique_ptr<EditorFixture> speech = EditorFixture::withSpeech();
        QVERIFY(speech);
        EditorFixture& f = *speech;
        QVERIFY(!f.editor->playback()->followsPlayback());
        // Rates are clamped to 0.5..2: 4 becomes 2.0 and 0.1 becomes 0.5.
        f.editor->playback()->setPlaybackRate(4);
        QCOMPARE(f.editor->playback()->playbackRate(), 2.0);
        f.editor->playback()->setPlaybackRate(0.1);
        QCOMPARE(f.editor->playback()->playbackRate(), 0.5);
        // Set before any player exists; the player made on first play takes it, as the 2.0 check
        // below shows.
        f.editor->playback()->setPlaybackRate(2);
        f.editor->playback()->skipBack(); // nothing to go back from yet
        // skipBack with no media open does not create a player.
        QVERIFY(!f.editor->playback()->player());

        // Off by default: playing marks nothing.
        f.editor->playback()->playSegment(f.id(0)); // 3.25 s
        QMediaPlayer* player = f.editor->playback()->player();
        QVERIFY(player);
        QCOMPARE(player->playbackRate(), 2.0);
        // Playback at 2× from 3.25 s; with Follow Playback off nothing is marked.
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 3300, 10000);
        QCOMPARE(f.editor->playback()->playheadSegmentIdText(), QString());

        f.editor->playback()->setFollowsPlayback(true);
        QSignalSpy follow(f.editor->playback(), &PlaybackController::followRequested);
        // Turned on, it marks row 1 (5.25-6.75 s) once the playhead gets there and asks the view
        // to follow that row.
        QTRY_COMPARE_WITH_TIMEOUT(f.editor->playback()->playheadSegmentIdText(), f.id(1).toString(QUuid::WithoutBraces),
                                  10000);
        QVERIFY(f.editor->segmentModel()->data(f.editor->segmentModel()->index(1), SegmentListModel::PlayheadRole).toBool());
        QVERIFY(!follow.isEmpty());
        QCOMPARE(follow.last().first().toInt(), 1);
        // Then row 2 (7.25-8.75 s), and row 1 loses its mark.
        QTRY_COMPARE_WITH_TIMEOUT(f.editor->playback()->playheadSegmentIdText(), f.id(2).toString(QUuid::WithoutBraces),
                                  10000);
        QVERIFY(!f.editor->segmentModel()->data(f.editor->segmentModel()->index(1), SegmentListModel::PlayheadRole).toBool());
        f.editor->playback()->togglePlayback();
        QTRY_VERIFY(!f.editor->playback()->isPlaying());
        const qint64 paused = player->position();
        // Paused at 7.25 s or later, since row 2 had been reached.
        QVERIFY2(paused >= 7250, qPrintable(QString::number(paused)));

        // Back 5 seconds: 2.25 s and more before, which is in the first segment or before it.
        f.editor->playback()->skipBack();
        // Worked example: paused at 8400 ms goes back to 3400 ms, inside row 0 (from 3250 ms);
        // paused at 8000 ms goes to 3000 ms, before row 0, and no row is marked.
        QTRY_COMPARE(player->position(), paused - PlaybackController::skipBackMs);
        QTRY_COMPARE(f.editor->playback()->playheadSegmentIdText(),
                     paused - 5000 >= 3250 ? f.id(0).toString(QUuid::WithoutBraces) : QString());
        f.editor->playback()->setFollowsPlayback(false);
        // Turning Follow Playback off clears the mark at once.
        QCOMPARE(f.editor->playback()->playheadSegmentIdText(), QString());
        // A second skip back from a few seconds in clamps at position 0.
        f.editor->playback()->skipBack();
        QTRY_COMPARE(player->position(), qint64(0)); // never before the start
    }

    // A stored media path that leads out of the project's media folder (an edited or shared
    // project) plays nothing, though a playable file lies there: the editor shows it as missing.
    void mediaOutsideTheProjectIsNotPlayed_data()
    {
        // Three stored paths that each reach a real playable file outside the media folder: an
        // absolute path, a relative one climbing out through .., and a symbolic link placed at the
        // usual media path.
        QTest::addColumn<QString>("how");
        QTest::newRow("absolute path") << "absolute";
        QTest::newRow("path climbing out with ..") << "climb";
        QTest::newRow("link inside media to a file outside") << "link";
    }

    void mediaOutsideTheProjectIsNotPlayed()
    {
        QFETCH(QString, how);
        EditorFixture f;
        QTemporaryDir home;
        const QString outside = home.filePath(QStringLiteral("elsewhere.wav"));
        QVERIFY(QFile::copy(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"), outside));
        const QString root = f.app.currentBundle()->rootPath();
        Recording crafted = f.recording;
        if (how == QLatin1String("absolute")) {
            crafted.originalRelpath = outside;
        } else if (how == QLatin1String("climb")) {
            // media/.. returns to the bundle root and the next .. to its parent, after which the
            // relative path to the other temporary folder is appended; the isFile check below
            // confirms it lands on the copy.
            crafted.originalRelpath = QStringLiteral("media/../../") + QDir(f.dir.path()).relativeFilePath(home.path())
                                      + QStringLiteral("/elsewhere.wav");
        } else {
            const QString link = QDir(root).filePath(crafted.originalRelpath);
            QVERIFY(QDir().mkpath(QFileInfo(link).path()));
            // On Unix-like systems QFile::link makes a symbolic link; it sits where the
            // recording's media normally lives and points outside.
            QVERIFY(QFile::link(outside, link));
        }
        const QString stored = QDir(root).filePath(crafted.originalRelpath);
        QVERIFY(QFileInfo(stored).isFile()); // the path really reaches the file
        // The crafted path is stored, the window reloads the project, and a fresh editor reads the
        // changed recording.
        f.db().updateRecording(crafted);
        f.window.loadProject();
        f.editor = std::make_unique<TranscriptEditorViewModel>();
        f.editor->setProject(&f.window);
        f.editor->setRecordingId(crafted.id);
        QVERIFY(f.load());

        f.editor->playback()->playSegment(f.id(0));
        // The file is refused before any player is made; the error says it is missing or
        // unreadable and names the file.
        QVERIFY(!f.editor->playback()->player());
        QVERIFY(!f.editor->playback()->isPlaying());
        QVERIFY(f.editor->playback()->playbackError());
        QVERIFY2(f.editor->playback()->playbackError()->message.contains(QStringLiteral("is missing or can't be read")),
                 qPrintable(f.editor->playback()->playbackError()->message));
        QVERIFY2(f.editor->playback()->playbackError()->message.contains(QFileInfo(stored).fileName()),
                 qPrintable(f.editor->playback()->playbackError()->message));
        f.editor->playback()->dismissPlaybackError();
        // The toolbar's toggle meets the same refusal after the alert is dismissed.
        f.editor->playback()->togglePlayback();
        QVERIFY(!f.editor->playback()->player());
        QVERIFY(f.editor->playback()->playbackError());
    }

    // The default fixture never writes media, so original.wav is absent and must be named in the
    // alert; toggling again raises it anew.
    void missingMediaNamesTheFile()
    {
        EditorFixture f;
        QVERIFY(f.load());
        f.editor->playback()->playSegment(f.id(0));
        QVERIFY(!f.editor->playback()->player());
        QVERIFY(!f.editor->playback()->isPlaying());
        QVERIFY(f.editor->playback()->playbackError());
        QVERIFY2(f.editor->playback()->playbackError()->message.contains(QStringLiteral("original.wav")),
                 qPrintable(f.editor->playback()->playbackError()->message));
        f.editor->playback()->dismissPlaybackError();
        f.editor->playback()->togglePlayback();
        QVERIFY(f.editor->playback()->playbackError());
        QVERIFY(!f.editor->playback()->isPlaying());
    }
};

QTEST_MAIN(TestTranscriptEditor)
#include "tst_transcripteditor.moc"
