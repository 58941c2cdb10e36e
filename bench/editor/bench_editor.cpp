// The transcript editor on a long project: 20 recordings of 5,000 segments (codes on a
// third of them) and one of 50. Prints, in one run, ratios against baselines of the same run:
//  - opening the 5,000-segment editor (view model loaded, first frame drawn offscreen)
//    against a plain SQLite read of that recording's segment and assignment rows (target <= 3);
//  - the same open against opening the 50-segment recording (target <= 20, for 100x the rows);
//  - a digit-key coding and a reveal at segment 4,000 against the same at segment 10 (<= 2);
//  - resident memory of the open 5,000-segment editor above the empty project window (<= 60 MB).
// Usage: QT_QPA_PLATFORM=offscreen bench_editor [folder for the generated project]

#include <AppState.h>
#include <AppWindow.h>
#include <BenchTargets.h>
#include <BundleSession.h>
#include <ProjectViewModel.h>
#include <ResidentMemory.h>
#include <TranscriptEditorViewModel.h>

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/engine/TranscriptionCoordinator.h>
#include <kavrin/model/Timestamp.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace kavrin;

namespace {

// Twenty recordings of longCount segments are generated, then one more of shortCount.
constexpr int recordings = 20;
constexpr int longCount = 5000;
constexpr int shortCount = 50;

QDateTime now() { return QDateTime::currentDateTimeUtc(); }

// Builds the project; returns the ids of the first long recording and of the short one.
std::pair<QUuid, QUuid> generate(const QString& path)
{
    // Nine codes are stored; their colours step by 0x101010 from 0x336699, so code 9 gets #b3e719,
    // padded to six hex digits.
    const QProjectBundle bundle = QProjectBundle::create(path, Project{QStringLiteral("Bench"), {}, {}},
                                                         QStringLiteral("0.1.0"));
    const KavrinDatabase& db = bundle.database();
    QList<Code> codes;
    for (int c = 0; c < 9; ++c) {
        codes.append(Code{QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("Code %1").arg(c + 1),
                          QStringLiteral("#%1").arg(0x336699 + c * 0x101010, 6, 16, QLatin1Char('0')), QString(), now(),
                          now()});
        db.insertCode(codes.last());
    }
    std::pair<QUuid, QUuid> ids;
    // Runs for r = 0 to 20, 21 recordings in all; only the last, r == recordings, is short.
    for (int r = 0; r <= recordings; ++r) {
        const int count = r < recordings ? longCount : shortCount;
        const QUuid rid = QUuid::createUuid();
        // Duration is count × 2 s, matching segments that start 2 s apart.
        db.insertRecording(
            Recording{rid, QUuid::createUuid(), QStringLiteral("Interview %1").arg(r + 1),
                      QStringLiteral("media/%1/original.wav").arg(rid.toString(QUuid::WithoutBraces).toUpper()), count * 2.0,
                      SourceKind::audio, RecordingStatus::imported, QStringLiteral("en"), std::nullopt, now(), now()});
        const QList<Speaker> speakers{Speaker{QUuid::createUuid(), rid, QStringLiteral("SPEAKER_00"),
                                              QStringLiteral("Interviewer"), QStringLiteral("#4c5a72")},
                                      Speaker{QUuid::createUuid(), rid, QStringLiteral("SPEAKER_01"),
                                              QStringLiteral("Participant"), QStringLiteral("#9c4221")}};
        QList<Segment> segments;
        segments.reserve(count);
        // Segment i spans i·2 to i·2 + 1.9 s and holds 12 words of 0.14 s every 0.15 s, the last
        // ending 1.79 s after the start; speakers alternate by parity.
        for (int i = 0; i < count; ++i) {
            QList<Word> words;
            QStringList text;
            for (int w = 0; w < 12; ++w) {
                const QString word = QStringLiteral(" word%1").arg((i * 7 + w) % 97);
                words.append(Word{word, i * 2.0 + w * 0.15, i * 2.0 + w * 0.15 + 0.14});
                text.append(word.trimmed());
            }
            segments.append(Segment{QUuid::createUuid(), rid, speakers.at(i % 2).id, i * 2.0, i * 2.0 + 1.9, text.join(u' '),
                                    i, words, false, now(), now()});
        }
        db.commitTranscriptionResult(rid, segments, speakers, {});
        // The assignments in one transaction (one each would wait on the disk 33,000 times).
        const QByteArray stamp = storageTimestampUtf8(now());
        // One write call inserts every assignment; a 5,000-segment recording gets 1,667, one on
        // every third segment starting at 0.
        db.dbQueue()->write([&](SqliteConnection& c) {
            for (int i = 0; i < count; i += 3) {
                SqliteStatement insert = c.prepare(
                    R"sql(INSERT INTO "code_assignment" ("id", "segmentId", "codeId", "source", "status", "aiRationale", "createdAt", "updatedAt") VALUES (?1, ?2, ?3, 'manual', 'accepted', NULL, ?4, ?4))sql");
                // Ids are bound as uppercase text without braces.
                const QByteArray a = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8();
                const QByteArray s = segments.at(i).id.toString(QUuid::WithoutBraces).toUpper().toUtf8();
                const QByteArray k = codes.at(i % 9).id.toString(QUuid::WithoutBraces).toUpper().toUtf8();
                insert.bindText(1, a);
                insert.bindText(2, s);
                insert.bindText(3, k);
                insert.bindText(4, stamp);
                insert.run();
            }
        });
        if (r == 0)
            ids.first = rid;
        if (r == recordings)
            ids.second = rid;
    }
    return ids;
}

// The baseline: every column of the recording's segment and assignment rows, read with the
// SQLite C API and nothing else.
void plainRead(const QString& databasePath, const QUuid& recordingId)
{
    sqlite3* db = nullptr;
    // Read-only, so the baseline cannot touch the project.
    sqlite3_open_v2(databasePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const QByteArray id = recordingId.toString(QUuid::WithoutBraces).toUpper().toUtf8();
    size_t bytes = 0;
    for (const char* sql :
         {R"(SELECT * FROM "segment" WHERE "recordingId" = ?1)",
          R"(SELECT * FROM "code_assignment" WHERE "segmentId" IN (SELECT "id" FROM "segment" WHERE "recordingId" = ?1))"}) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        // SQLITE_STATIC does not copy the text, which is safe here because id outlives both
        // statements.
        sqlite3_bind_text(statement, 1, id.constData(), int(id.size()), SQLITE_STATIC);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // Every column is fetched as text and its byte length summed, so the baseline does the
            // conversion work an editor would need.
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                sqlite3_column_text(statement, c);
                bytes += size_t(sqlite3_column_bytes(statement, c));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    // An empty read would make the baseline meaninglessly fast, so it is reported.
    if (bytes == 0)
        std::fprintf(stderr, "baseline read nothing\n");
}

// Runs the work the given number of times and returns the middle time after sorting; 7 runs return
// the 4th, and an even count takes the upper of the two middle times.
double medianMs(int runs, const std::function<void()>& work)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.append(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

// Runs the event loop until the condition holds or 60 s pass; it returns either way and reports
// neither outcome.
void waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // A closed editor goes away through deleteLater, which no nested loop runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // Set before the QGuiApplication is built, since the platform is chosen at construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir temp;
    // With no folder argument the project goes into a temporary folder, removed when temp goes out
    // of scope at the end of main.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const QString path = folder + QStringLiteral("/Bench.qproj");

    QElapsedTimer generation;
    generation.start();
    const auto [longId, shortId] = generate(path);
    // Unbuffered stdout after generation, so each later line appears as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::printf("generated %d recordings x %d segments + one of %d in %.1f s\n", recordings, longCount, shortCount,
                generation.elapsed() / 1000.0);

    auto coordinator = std::make_shared<TranscriptionCoordinator>(nullptr);
    AppState state(makeBundleOpener(coordinator));
    AppWindow shell(&state);
    if (!shell.load())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(shell.window());
    window->resize(1180, 760);
    state.openProject(QUrl::fromLocalFile(path));
    ProjectViewModel* project = nullptr;
    // The condition stores the view model it finds in project, so project is set once the wait
    // ends.
    waitFor([&] { return (project = window->findChild<ProjectViewModel*>(QStringLiteral("projectViewModel"))); });
    // Grabbing the window forces a frame to be drawn before anything is timed.
    window->grabWindow();
    const QString database = path + QStringLiteral("/project.sqlite");

    auto editor = [&]() { return window->findChild<TranscriptEditorViewModel*>(QStringLiteral("transcriptEditorViewModel")); };
    // Selecting a recording until its editor is loaded and a frame is drawn.
    auto open = [&](const QUuid& id, int count) {
        project->selectItem(ProjectViewModel::SelectionKind::PrivacyDashboard);
        waitFor([&] { return editor() == nullptr; });
        QElapsedTimer timer;
        timer.start();
        project->selectRecording(id.toString());
        // The timer stops only once the editor has all count segments and a frame has been drawn.
        waitFor([&] { return editor() && editor()->segmentCount() == count; });
        window->grabWindow();
        return timer.nsecsElapsed() / 1e6;
    };
    auto medianOpen = [&](const QUuid& id, int count) {
        QList<double> times;
        for (int i = 0; i < 7; ++i)
            times.append(open(id, count));
        std::sort(times.begin(), times.end());
        return times.at(times.size() / 2);
    };

    // Memory: the empty project window, then the open long editor.
    project->selectItem(ProjectViewModel::SelectionKind::PrivacyDashboard);
    waitFor([&] { return editor() == nullptr; });
    project->clearSelection();
    window->grabWindow();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    // Measured after the selection is cleared and a few event rounds, so no editor is open.
    const double emptyWindow = bench::residentBytes();
    open(longId, longCount);
    const double openEditor = bench::residentBytes();

    const double plain = medianMs(7, [&] { plainRead(database, longId); });
    const double openLong = medianOpen(longId, longCount);
    const double openShort = medianOpen(shortId, shortCount);

    // Coding and reveal on the open long editor.
    open(longId, longCount);
    auto* list = window->findChild<QQuickItem*>(QStringLiteral("segmentList"));
    // A zero scroll duration makes each reveal finish within the frame grabbed, rather than
    // through an animation.
    list->setProperty("scrollDuration", 0);
    TranscriptEditorViewModel* vm = editor();
    // One timed run picks the row's segment, asks the project to scroll to it, selects it, presses
    // 1 with a frame drawn, presses 1 again, and returns the list to the top.
    auto codeAndReveal = [&](int row) {
        return medianMs(15, [&] {
            const QUuid id = vm->segments().at(row).id;
            project->setPendingScrollSegmentId(id);
            vm->setSelectedSegmentId(id);
            vm->handleKeyPress(Qt::Key_1, QStringLiteral("1"));
            window->grabWindow();
            vm->handleKeyPress(Qt::Key_1, QStringLiteral("1"));
            // Back to the top, so that each reveal travels.
            list->setProperty("contentY", 0);
            window->grabWindow();
        });
    };
    // The first series' result is discarded, so one-off first-use costs fall outside the near
    // figure.
    codeAndReveal(10); // warm up
    const double near = codeAndReveal(10);
    const double far = codeAndReveal(4000);

    // The difference between the two resident memory readings, in MB of 1024 × 1024 bytes.
    const double memoryMb = (openEditor - emptyWindow) / (1024.0 * 1024.0);
    std::printf("plain SQLite read of the 5,000-segment recording: %8.1f ms\n", plain);
    std::printf("open 5,000-segment editor:                        %8.1f ms\n", openLong);
    std::printf("open 50-segment editor:                           %8.1f ms\n", openShort);
    std::printf("digit-key coding + reveal at segment 10:          %8.1f ms\n", near);
    std::printf("digit-key coding + reveal at segment 4,000:       %8.1f ms\n", far);
    bench::Targets targets;
    targets.atMost("open 5,000-segment editor / plain read", openLong / plain, 3);
    targets.atMost("open 5,000-segment editor / 50-segment editor", openLong / openShort, 20);
    targets.atMost("coding + reveal at segment 4,000 / at segment 10", far / near, 2);
    targets.atMost("memory of the open 5,000-segment editor above the empty window", memoryMb, 60, " MB");
    // The process exit status is the value returned by targets.finish().
    return targets.finish();
}
