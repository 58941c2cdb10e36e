// Transcript search on a 20 x 5,000-segment project on disk (about 15 words a segment, with
// their timed words, some of them outside ASCII). Prints, in one run, the best time of the
// search (KavrinDatabase::searchTranscripts on its read-only connection: the segments the
// index of folded texts finds, order, count and the first page of 200 hits with names and
// match ranges)
// against one plain `SELECT rowid FROM "segment" WHERE "text" LIKE ?` scan of the same texts
// on a plain connection, for a rare and a common word. Target: at most 2x (exit status 1 when
// missed). Also prints the one-time cost of the folding table, paid by the first search.
// Usage: bench_search [repetitions] [folder for the generated project]

#include <BenchTargets.h>
#include <InterviewWords.h>
#include <kavrin/data/QProjectBundle.h>
#include <kavrin/data/TextFolding.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kavrin;

namespace {

constexpr int recordings = 20;
constexpr int segmentsPerRecording = 5000;
constexpr qsizetype pageSize = 200;

using kavrin::bench::commonWord;
using kavrin::bench::rareWord;
const QStringList& vocabulary = kavrin::bench::interviewVocabulary;

QDateTime now() { return QDateTime::currentDateTimeUtc(); }

// Returns how many segments hold the rare word.
int generate(const QString& path)
{
    const QProjectBundle bundle = QProjectBundle::create(path, Project{QStringLiteral("Bench"), {}, {}},
                                                         QStringLiteral("0.1.0"));
    const KavrinDatabase& db = bundle.database();
    quint32 state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int rare = 0;
    for (int r = 0; r < recordings; ++r) {
        const QUuid rid = QUuid::createUuid();
        db.insertRecording(Recording{rid, QUuid::createUuid(), QStringLiteral("Interview %1").arg(r + 1),
                                     QStringLiteral("media/%1/original.wav").arg(rid.toString(QUuid::WithoutBraces).toUpper()),
                                     segmentsPerRecording * 4.0, SourceKind::audio, RecordingStatus::imported,
                                     QStringLiteral("de"), std::nullopt, now(), now()});
        const QList<Speaker> speakers{Speaker{QUuid::createUuid(), rid, QStringLiteral("SPEAKER_00"),
                                              QStringLiteral("Interviewer"), QStringLiteral("#4c5a72")},
                                      Speaker{QUuid::createUuid(), rid, QStringLiteral("SPEAKER_01"),
                                              QStringLiteral("Participant"), QStringLiteral("#9c4221")}};
        QList<Segment> segments;
        segments.reserve(segmentsPerRecording);
        for (int i = 0; i < segmentsPerRecording; ++i) {
            const int count = 10 + int(next() % 11);
            QList<Word> words;
            QStringList text;
            for (int w = 0; w < count; ++w) {
                QString word = vocabulary.at(next() % vocabulary.size());
                if (next() % 40000 == 0) {
                    word = rareWord;
                    ++rare;
                }
                if (w == 0)
                    word[0] = word[0].toUpper();
                words.append(Word{QLatin1Char(' ') + word, i * 4.0 + w * 0.2, i * 4.0 + w * 0.2 + 0.18});
                text.append(word);
            }
            segments.append(Segment{QUuid::createUuid(), rid, speakers.at(i % 2).id, i * 4.0, i * 4.0 + 3.8,
                                    text.join(u' ') + QLatin1Char('.'), i, words, false, now(), now()});
        }
        db.commitTranscriptionResult(rid, segments, speakers, {});
    }
    return rare;
}

double seconds(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e9; }

// One plain scan: every row's text against the pattern, the hits counted.
qint64 likeScan(sqlite3* db, const QString& word)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, R"sql(SELECT rowid FROM "segment" WHERE "text" LIKE ?1)sql", -1, &statement, nullptr);
    const QByteArray pattern = (QLatin1Char('%') + word + QLatin1Char('%')).toUtf8();
    sqlite3_bind_text(statement, 1, pattern.constData(), int(pattern.size()), SQLITE_STATIC);
    qint64 hits = 0;
    while (sqlite3_step(statement) == SQLITE_ROW)
        ++hits;
    sqlite3_finalize(statement);
    return hits;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
    const QString path = folder + QStringLiteral("/Bench.qproj");

    std::printf("Generating %d recordings x %d segments ...\n", recordings, segmentsPerRecording);
    const int rareCount = generate(path);
    const QProjectBundle bundle = QProjectBundle::open(path);
    std::printf("Project: %.1f MB, the rare word in %d segments\n", double(QFile(bundle.sqlitePath()).size()) / 1e6,
                rareCount);

    QElapsedTimer tableTimer;
    tableTimer.start();
    folding::fold(QStringLiteral("x"));
    const double tableSeconds = seconds(tableTimer);

    const KavrinDatabase reader = bundle.database().openReader();
    sqlite3* plain = nullptr;
    sqlite3_open_v2(QFile::encodeName(bundle.sqlitePath()).constData(), &plain, SQLITE_OPEN_READONLY, nullptr);

    bench::Targets targets;
    for (const QString& word : {rareWord, commonWord}) {
        std::vector<double> searchTimes;
        std::vector<double> likeTimes;
        qint64 likeHits = 0;
        qsizetype searchHits = 0;
        likeScan(plain, word); // both warm the page cache first
        reader.searchTranscripts(word, 0, pageSize);
        for (int i = 0; i < repetitions; ++i) {
            QElapsedTimer timer;
            timer.start();
            likeHits = likeScan(plain, word);
            likeTimes.push_back(seconds(timer));
            timer.restart();
            searchHits = reader.searchTranscripts(word, 0, pageSize).totalCount;
            searchTimes.push_back(seconds(timer));
        }
        const double like = *std::min_element(likeTimes.begin(), likeTimes.end());
        const double search = *std::min_element(searchTimes.begin(), searchTimes.end());
        const char* kind = word == rareWord ? "rare" : "common";
        std::printf("%-7s \"%s\": search %7.1f ms (%lld hits, first %lld listed), LIKE scan %7.1f ms (%lld hits)\n", kind,
                    qPrintable(word), search * 1e3, qlonglong(searchHits), qlonglong(std::min(searchHits, pageSize)),
                    like * 1e3, qlonglong(likeHits));
        targets.atMost(std::string("search / LIKE scan, ") + kind + " word", search / like, 2);
    }
    std::printf("Folding table, built once by the first search: %.1f ms\n", tableSeconds * 1e3);
    sqlite3_close(plain);
    return targets.finish();
}
