// A real study's size. Builds, with the store's own code in a temporary folder, studies of
// 5 x 1,000, 50 x 1,000 and 50 x 5,000 segments (about 15 timed words a segment, codes on
// about a third of the segments, and one code, "Focus", on the same 100 segments' worth in
// every size so that what one code shows does not change with the project; likewise the rare
// word of the search in 40 segments, while the common word is in about a fifth), then times each
// action on each size (best of several runs) and prints two ratios:
//  - growth: 50 x 5,000 / 5 x 1,000 for what shows one code (<= 2), 50 x 1,000 / 5 x 1,000
//    for what shows one recording (a recording of the same length, <= 2); for
//    search, 50 x 5,000 / 50 x 1,000 for a query of three or more characters (<= 2);
//  - against SQLite: the action / an indexed plain SQLite read of the same rows (<= 3; for
//    the digit-key coding, a plain insert and delete of the assignment row);
// and the resident memory of the open code browser on 50 x 5,000 against the text of the
// quotes it shows (<= 1.5 x that text + 50 MB). Exits 1 when a target is missed.
// The project is opened as the app opens it. The code browser and the editor (its load, and
// the digit key coding and uncoding segment 900) are timed through their view models; the
// split and merge and the search through the store calls the editor and the search screen
// make; the REFI-QDA snapshot through the export's own read (it reads the whole project, so
// it has no growth target).
// Usage: QT_QPA_PLATFORM=offscreen bench_study [repetitions] [folder for the generated studies]

#include <AppState.h>
#include <BenchTargets.h>
#include <BundleSession.h>
#include <CodeBrowserViewModel.h>
#include <InterviewWords.h>
#include <ProjectViewModel.h>
#include <RefiQdaExportViewModel.h>
#include <ResidentMemory.h>
#include <SegmentListModel.h>
#include <TranscriptEditorViewModel.h>

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/engine/TranscriptionCoordinator.h>
#include <kavrin/model/Timestamp.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kavrin;

namespace {

constexpr int focusQuotes = 100;
// The rare word is in as many segments in every size: what its search shows stays the same.
constexpr int rareSegments = 40;
constexpr int otherCodes = 60;
constexpr int quoteIndex = 900;

using kavrin::bench::commonWord;
using kavrin::bench::rareWord;
const QStringList& vocabulary = kavrin::bench::interviewVocabulary;

QDateTime now() { return QDateTime::currentDateTimeUtc(); }

QByteArray key(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().toUtf8(); }

struct Study {
    QString name;
    int recordings = 0;
    int segments = 0;
    QString path;
    QUuid recordingId; // the recording the editor opens: the first one
    QUuid focusCode;
};

void generate(Study& study)
{
    const QProjectBundle bundle = QProjectBundle::create(study.path, Project{QStringLiteral("Study"), {}, {}},
                                                         QStringLiteral("0.1.0"));
    const KavrinDatabase& db = bundle.database();
    quint32 state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    QList<Code> codes;
    for (int c = 0; c <= otherCodes; ++c) {
        codes.append(Code{QUuid::createUuid(), QUuid::createUuid(),
                          c == 0 ? QStringLiteral("Focus") : QStringLiteral("Code %1").arg(c), QStringLiteral("#336699"),
                          QString(), now(), now()});
        db.insertCode(codes.last());
    }
    study.focusCode = codes.first().id;
    const int total = study.recordings * study.segments;
    const int focusEvery = std::max(1, total / focusQuotes);
    int position = 0;
    const int rareEvery = std::max(1, total / rareSegments);
    int segmentNumber = 0;
    for (int r = 0; r < study.recordings; ++r) {
        const QUuid rid = QUuid::createUuid();
        if (r == 0)
            study.recordingId = rid;
        db.insertRecording(Recording{rid, QUuid::createUuid(), QStringLiteral("Interview %1").arg(r + 1),
                                     QStringLiteral("media/%1/original.wav").arg(rid.toString(QUuid::WithoutBraces).toUpper()),
                                     study.segments * 4.0, SourceKind::audio, RecordingStatus::transcribed,
                                     QStringLiteral("de"), std::nullopt, now(), now()});
        const QList<Speaker> speakers{Speaker{QUuid::createUuid(), rid, QStringLiteral("SPEAKER_00"),
                                              QStringLiteral("Interviewer"), QStringLiteral("#4c5a72")},
                                      Speaker{QUuid::createUuid(), rid, QStringLiteral("SPEAKER_01"),
                                              QStringLiteral("Participant"), QStringLiteral("#9c4221")}};
        QList<Segment> segments;
        segments.reserve(study.segments);
        for (int i = 0; i < study.segments; ++i) {
            const int count = 10 + int(next() % 11);
            const bool rare = segmentNumber++ % rareEvery == 0;
            QList<Word> words;
            QStringList text;
            for (int w = 0; w < count; ++w) {
                QString word = vocabulary.at(next() % vocabulary.size());
                if (rare && w == count / 2)
                    word = rareWord;
                if (w == 0)
                    word[0] = word[0].toUpper();
                words.append(Word{QLatin1Char(' ') + word, i * 4.0 + w * 0.2, i * 4.0 + w * 0.2 + 0.18});
                text.append(word);
            }
            segments.append(Segment{QUuid::createUuid(), rid, speakers.at(i % 2).id, i * 4.0, i * 4.0 + 3.8,
                                    text.join(u' ') + QLatin1Char('.'), i, words, false, now(), now()});
        }
        db.commitTranscriptionResult(rid, segments, speakers, {});
        // A third of the segments coded; the focus code on every focusEvery-th segment. One
        // transaction per recording, in the store's own row layout.
        db.dbQueue()->write([&](SqliteConnection& c) {
            const QByteArray stamp = storageTimestampUtf8(now());
            for (const Segment& segment : std::as_const(segments)) {
                const bool focus = position++ % focusEvery == 0;
                if (!focus && next() % 3 != 0)
                    continue;
                const QUuid code = focus ? study.focusCode : codes.at(1 + int(next() % otherCodes)).id;
                SqliteStatement insert = c.prepare(
                    R"sql(INSERT INTO "code_assignment" ("id", "segmentId", "codeId", "source", "status", "aiRationale", "createdAt", "updatedAt") VALUES (?1, ?2, ?3, 'manual', 'accepted', NULL, ?4, ?4))sql");
                const QByteArray id = key(QUuid::createUuid());
                const QByteArray segmentId = key(segment.id);
                const QByteArray codeId = key(code);
                insert.bindText(1, id);
                insert.bindText(2, segmentId);
                insert.bindText(3, codeId);
                insert.bindText(4, stamp);
                insert.run();
            }
        });
    }
}

double seconds(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e9; }

double best(int repetitions, const std::function<void()>& action)
{
    action(); // warms the page cache
    double fastest = 1e9;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer timer;
        timer.start();
        action();
        fastest = std::min(fastest, seconds(timer));
    }
    return fastest;
}

// Starts a read of the browser and returns once it shows the result (the read runs off the
// user-interface thread).
void shown(CodeBrowserViewModel& vm, const std::function<void()>& start)
{
    QEventLoop loop;
    const QMetaObject::Connection done = QObject::connect(&vm, &CodeBrowserViewModel::loaded, &loop, &QEventLoop::quit);
    start();
    loop.exec();
    QObject::disconnect(done);
}

// An indexed plain read, every column of every row stepped over.
qint64 plainRead(sqlite3* db, const char* sql, const QByteArray& key)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (!key.isNull())
        sqlite3_bind_text(statement, 1, key.constData(), int(key.size()), SQLITE_STATIC);
    qint64 bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(statement); ++c)
            bytes += sqlite3_column_bytes(statement, c);
    sqlite3_finalize(statement);
    return bytes;
}

// Runs the event loop until done() or a minute has passed.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// One statement run to its end on a plain connection.
void plainRun(sqlite3* db, const char* sql, const QByteArray& a, const QByteArray& b = {}, const QByteArray& c = {})
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    int index = 1;
    for (const QByteArray* value : {&a, &b, &c})
        if (!value->isNull())
            sqlite3_bind_text(statement, index++, value->constData(), int(value->size()), SQLITE_STATIC);
    while (sqlite3_step(statement) == SQLITE_ROW) {}
    sqlite3_finalize(statement);
}

struct Timings {
    double openBrowser = 0;
    double selectCode = 0;
    double openContext = 0;
    double editorLoad = 0;
    double editorOpen = 0; // the editor's view model, until its rows are shown
    double digitCoding = 0;
    double splitMerge = 0;
    double searchRare = 0;
    double searchCommon = 0;
    double refiQdaSnapshot = 0;
    // Plain indexed reads of the same rows.
    double plainQuotes = 0;
    double plainEditor = 0;
    double plainCoding = 0;
    double plainSearchCommon = 0;
    double plainSnapshot = 0;
    double browserMemory = 0; // bytes above the closed browser
    double quoteText = 0;     // bytes of the shown quotes' text (UTF-16)
};

Timings measure(const Study& given, int repetitions)
{
    Timings t;
    auto coordinator = std::make_shared<TranscriptionCoordinator>(nullptr);
    AppState state(makeBundleOpener(coordinator));
    state.openProject(QUrl::fromLocalFile(given.path));
    if (!state.hasProject()) {
        std::fprintf(stderr, "%s could not be opened\n", qPrintable(given.path));
        std::exit(2);
    }
    const KavrinDatabase db = state.currentBundle()->database();
    const KavrinDatabase reader = db.openReader();
    const QString sqlitePath = given.path + QStringLiteral("/project.sqlite");
    sqlite3* plain = nullptr;
    sqlite3_open_v2(QFile::encodeName(sqlitePath).constData(), &plain, SQLITE_OPEN_READONLY, nullptr);
    sqlite3* plainWriter = nullptr;
    sqlite3_open_v2(QFile::encodeName(sqlitePath).constData(), &plainWriter, SQLITE_OPEN_READWRITE, nullptr);
    // A study generated by an earlier run names its recording and code through its rows.
    Study study = given;
    study.recordingId = db.fetchAllRecordings().first().id;
    for (const Code& code : db.fetchAllCodes())
        if (code.name == QLatin1String("Focus"))
            study.focusCode = code.id;
    const QString focus = study.focusCode.toString(QUuid::WithoutBraces);

    // The code browser: open, select the focus code, open one quote's context.
    t.openBrowser = best(repetitions, [&] {
        CodeBrowserViewModel vm;
        vm.setDatabase(reader);
        shown(vm, [&] { vm.load(); });
    });
    t.selectCode = best(repetitions, [&] {
        CodeBrowserViewModel vm;
        vm.setDatabase(reader);
        shown(vm, [&] { vm.load(); });
        shown(vm, [&] { vm.selectCode(focus); });
        if (vm.quotes().size() < focusQuotes * 9 / 10)
            std::printf("  (only %lld quotes)\n", qlonglong(vm.quotes().size()));
    });
    {
        CodeBrowserViewModel vm;
        vm.setDatabase(reader);
        shown(vm, [&] { vm.load(); });
        shown(vm, [&] { vm.selectCode(focus); });
        const QString quote = vm.quotes().at(vm.quotes().size() / 2).id.toString(QUuid::WithoutBraces);
        t.openContext = best(repetitions, [&] {
            vm.toggleContext(quote);
            vm.quoteModel()->index(int(vm.quotes().size() / 2)).data(QuoteListModel::PreviousTextRole);
            vm.toggleContext(quote);
        });
    }
    t.plainQuotes = best(repetitions, [&] {
        plainRead(plain,
                  R"sql(SELECT a.*, s."id", s."recordingId", s."speakerId", s."start", s."text", p."text", n."text"
                        FROM "code_assignment" a JOIN "segment" s ON s."id" = a."segmentId"
                        LEFT JOIN "segment" p ON p."recordingId" = s."recordingId" AND p."orderIndex" = s."orderIndex" - 1
                        LEFT JOIN "segment" n ON n."recordingId" = s."recordingId" AND n."orderIndex" = s."orderIndex" + 1
                        WHERE a."codeId" = ?1 AND a."status" = 'accepted')sql",
                  key(study.focusCode));
    });

    // Memory of the open browser with the focus code's quotes shown.
    {
        const double before = bench::residentBytes();
        auto vm = std::make_unique<CodeBrowserViewModel>();
        vm->setDatabase(reader);
        shown(*vm, [&] { vm->load(); });
        shown(*vm, [&] { vm->selectCode(focus); });
        t.browserMemory = bench::residentBytes() - before;
        for (const CodeQuote& quote : vm->quotes())
            t.quoteText += double(quote.text.size() * 2);
    }

    // The editor's load of one recording: its segments and their assignments.
    t.editorLoad = best(repetitions, [&] {
        db.fetchSegments(study.recordingId);
        db.fetchRecordingCodeAssignments(study.recordingId);
    });
    t.plainEditor = best(repetitions, [&] {
        plainRead(plain, R"sql(SELECT * FROM "segment" WHERE "recordingId" = ?1)sql", key(study.recordingId));
        plainRead(plain,
                  R"sql(SELECT * FROM "code_assignment" WHERE "segmentId" IN
                        (SELECT "id" FROM "segment" WHERE "recordingId" = ?1))sql",
                  key(study.recordingId));
    });

    // The editor's view model: open the recording until its rows are shown, then the digit key
    // codes the selected segment 900 and codes it off again.
    ProjectViewModel window;
    window.setAppState(&state);
    window.loadProject();
    t.editorOpen = best(repetitions, [&] {
        TranscriptEditorViewModel editor;
        editor.setProject(&window);
        editor.setRecordingId(study.recordingId);
        editor.loadTranscript();
        if (!waitFor([&] { return !editor.isLoading() && editor.segmentCount() == study.segments; }))
            std::printf("  (the editor showed %d segments)\n", editor.segmentCount());
    });
    {
        TranscriptEditorViewModel editor;
        editor.setProject(&window);
        editor.setRecordingId(study.recordingId);
        editor.loadTranscript();
        waitFor([&] { return !editor.isLoading() && editor.segmentCount() == study.segments; });
        const Segment coded = editor.segments().at(quoteIndex);
        editor.setSelectedSegmentId(coded.id);
        const QUuid firstCode = editor.segmentModel()->codebook().first().id;
        t.digitCoding = best(repetitions, [&] {
            editor.handleKeyPress(Qt::Key_1, QStringLiteral("1"));
            editor.handleKeyPress(Qt::Key_1, QStringLiteral("1"));
        });
        t.plainCoding = best(repetitions, [&] {
            const QByteArray id = key(QUuid::createUuid());
            plainRun(
                plainWriter,
                R"sql(INSERT INTO "code_assignment" ("id", "segmentId", "codeId", "source", "status", "createdAt", "updatedAt") VALUES (?1, ?2, ?3, 'manual', 'accepted', datetime(), datetime()))sql",
                id, key(coded.id), key(firstCode));
            plainRun(plainWriter, R"sql(DELETE FROM "code_assignment" WHERE "id" = ?1)sql", id);
        });
    }

    // Split at segment 900 and merge back.
    const QList<Segment> segments = db.fetchSegments(study.recordingId);
    const Segment target = *std::find_if(segments.begin(), segments.end(),
                                         [](const Segment& s) { return s.orderIndex == quoteIndex; });
    t.splitMerge = best(repetitions, [&] {
        const auto [first, second] = db.splitSegment(target.id, 5);
        db.mergeSegments(first.id, second.id);
    });

    t.searchRare = best(repetitions, [&] { reader.searchTranscripts(rareWord, 0, 200); });
    t.searchCommon = best(repetitions, [&] { reader.searchTranscripts(commonWord, 0, 200); });
    t.plainSearchCommon = best(repetitions, [&] {
        plainRead(plain, R"sql(SELECT rowid FROM "segment" WHERE "text" LIKE '%station%')sql", QByteArray());
    });

    // The REFI-QDA export's snapshot of the whole project, on the read-only connection as
    // the export reads it, against the same rows read plainly.
    t.refiQdaSnapshot = best(repetitions, [&] { RefiQdaExportViewModel::snapshot(reader, given.path); });
    t.plainSnapshot = best(repetitions, [&] {
        plainRead(plain, R"sql(SELECT * FROM "project")sql", QByteArray());
        plainRead(plain, R"sql(SELECT * FROM "code")sql", QByteArray());
        plainRead(plain, R"sql(SELECT * FROM "code_assignment")sql", QByteArray());
        QList<QByteArray> ids;
        sqlite3_stmt* recordings = nullptr;
        sqlite3_prepare_v2(plain, R"sql(SELECT * FROM "recording")sql", -1, &recordings, nullptr);
        while (sqlite3_step(recordings) == SQLITE_ROW)
            ids.append(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(recordings, 0))));
        sqlite3_finalize(recordings);
        for (const QByteArray& id : std::as_const(ids)) {
            plainRead(plain, R"sql(SELECT * FROM "segment" WHERE "recordingId" = ?1 ORDER BY "orderIndex")sql", id);
            plainRead(plain, R"sql(SELECT * FROM "speaker" WHERE "recordingId" = ?1)sql", id);
        }
    });
    sqlite3_close(plain);
    sqlite3_close(plainWriter);
    return t;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();

    std::vector<Study> studies{{QStringLiteral("5x1000"), 5, 1000, {}, {}, {}},
                               {QStringLiteral("50x1000"), 50, 1000, {}, {}, {}},
                               {QStringLiteral("50x5000"), 50, 5000, {}, {}, {}}};
    std::vector<Timings> timings;
    for (Study& study : studies) {
        study.path = folder + QLatin1Char('/') + study.name + QStringLiteral(".qproj");
        QElapsedTimer timer;
        timer.start();
        if (!QFile::exists(study.path))
            generate(study);
        std::printf("%s: generated in %.1f s\n", qPrintable(study.name), seconds(timer));
        timings.push_back(measure(study, repetitions));
    }

    const Timings& small = timings[0];
    const Timings& wide = timings[1];
    const Timings& large = timings[2];
    kavrin::bench::Targets targets;
    // A row without a base has no growth target.
    const auto row = [&](const char* action, double Timings::*field, const Timings& top, const Timings* base,
                         double Timings::*plainField) {
        std::printf("%-28s %9.2f %9.2f %9.2f ms\n", action, small.*field * 1e3, wide.*field * 1e3, large.*field * 1e3);
        if (base)
            targets.atMost(std::string(action) + ": growth", top.*field / (base->*field), 2.0);
        if (plainField)
            targets.atMost(std::string(action) + ": vs SQLite", top.*field / (top.*plainField), 3.0);
    };
    std::printf("%-28s %9s %9s %9s\n", "action", "5x1000", "50x1000", "50x5000");
    row("open the code browser", &Timings::openBrowser, large, &small, nullptr);
    row("select a code (100 quotes)", &Timings::selectCode, large, &small, &Timings::plainQuotes);
    row("open a quote's context", &Timings::openContext, large, &small, nullptr);
    // One recording of the same length (1,000 segments) in a project ten times the size; the
    // 5,000-segment recording of 50 x 5,000 shows five times the rows, so it is printed apart.
    row("editor load (store reads)", &Timings::editorLoad, wide, &small, &Timings::plainEditor);
    row("open the editor", &Timings::editorOpen, wide, &small, &Timings::plainEditor);
    row("digit key at 900, twice", &Timings::digitCoding, wide, &small, &Timings::plainCoding);
    row("split + merge at 900", &Timings::splitMerge, wide, &small, nullptr);
    std::printf("  on 50x5000 (5,000-segment recording): editor load %.2f ms (vs SQLite %.2f), open the editor %.2f ms "
                "(vs SQLite %.2f), digit key %.2f ms, split + merge %.2f ms\n",
                large.editorLoad * 1e3, large.editorLoad / large.plainEditor, large.editorOpen * 1e3,
                large.editorOpen / large.plainEditor, large.digitCoding * 1e3, large.splitMerge * 1e3);
    row("search rare word", &Timings::searchRare, large, &wide, nullptr);
    row("search common word", &Timings::searchCommon, large, &wide, &Timings::plainSearchCommon);
    row("REFI-QDA snapshot", &Timings::refiQdaSnapshot, large, nullptr, &Timings::plainSnapshot);
    std::printf("code browser memory on 50x5000: %.1f MB above the closed browser\n", large.browserMemory / 1e6);
    targets.atMost("code browser memory on 50x5000 (MB)", large.browserMemory / 1e6, (1.5 * large.quoteText + 50e6) / 1e6);
    return targets.finish();
}
