// Storage benchmark. Every figure is a ratio against a baseline measured in the same run:
//  1. commitTranscriptionResult of a 5,000-segment transcript (15 words each) against a plain
//     prepared-statement insert loop of the same rows in one transaction (target <= 1.5x);
//  2. splitSegment on the first segment of a 5,000-segment recording against a one-row
//     update transaction;
//  3. fetchAllSegments on 50,000 segments against a plain loop reading the same columns:
//     rows per second and peak memory.
// Each figure is the best of N runs (default 5): on a shared machine the slower runs
// measure the neighbours. Usage: bench_storage [repetitions]

#include <BenchTargets.h>
#include <kavrin/data/KavrinDatabase.h>
#include <kavrin/model/Json.h>
#include <kavrin/model/Timestamp.h>
#include <kavrin/model/Uuid.h>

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

Recording makeRecording()
{
    // One timestamp serves both createdAt and updatedAt, so the two fields are equal.
    const QDateTime now = currentTimestamp();
    return Recording{QUuid::createUuid(),
                     QUuid::createUuid(),
                     QStringLiteral("Bench"),
                     QStringLiteral("media/x/original.wav"),
                     3600,
                     SourceKind::audio,
                     RecordingStatus::transcribing,
                     std::nullopt,
                     std::nullopt,
                     now,
                     now};
}

// Builds a deterministic transcript: segment i starts at i * 4.0 s, and its words follow every
// 0.25 s, each lasting 0.2 s. Word w of segment i is number (i * 31 + w * 7) % 997; for example, i
// = 2 and w = 3 give 62 + 21 = 83, which is " word83". With 15 words a segment ends at start +
// 3.75, before the next one starts at the next multiple of 4.
QList<Segment> makeTranscript(const QUuid& recordingId, int count, int wordsPerSegment)
{
    const QDateTime now = currentTimestamp();
    // Every segment shares this one speaker id.
    const QUuid speaker = QUuid::createUuid();
    QList<Segment> segments;
    segments.reserve(count);
    for (int i = 0; i < count; ++i) {
        QList<Word> words;
        QStringList texts;
        const double start = i * 4.0;
        for (int w = 0; w < wordsPerSegment; ++w) {
            // The timed word keeps its leading space, while the segment text joins the trimmed
            // words with single spaces.
            const QString text = QStringLiteral(" word%1").arg((i * 31 + w * 7) % 997);
            words.append(Word{text, start + w * 0.25, start + w * 0.25 + 0.2});
            texts.append(text.trimmed());
        }
        // orderIndex follows the list position i, and every segment starts unedited.
        segments.append(Segment{QUuid::createUuid(), recordingId, speaker, start, start + wordsPerSegment * 0.25,
                                texts.join(u' '), i, words, false, now, now});
    }
    return segments;
}

double seconds(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e9; }

// The fastest of the repetitions: on a shared machine the other runs measure the neighbours.
double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// sqlite3_step reports success as SQLITE_DONE or SQLITE_ROW rather than SQLITE_OK, so all three
// pass. Any other code prints SQLite's message and ends the process with status 1.
void check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// The same rows as plain column values, prepared before the clock starts.
struct PlainRow {
    // The bytes are owned here because the insert loop binds them with SQLITE_STATIC, so they must
    // stay alive until each step and reset is done.
    QByteArray id, recordingId, speakerId, text, wordsJson, createdAt, updatedAt;
    double start, end;
    qint64 orderIndex;
};

// All UUID, JSON and timestamp encoding happens here, outside the timed loop, so the baseline
// measures only SQLite work. The speakerId is dereferenced, so every segment must carry one, as
// makeTranscript's do.
std::vector<PlainRow> plainRows(const QList<Segment>& segments)
{
    std::vector<PlainRow> rows;
    rows.reserve(segments.size());
    for (const Segment& s : segments) {
        rows.push_back(PlainRow{uuidText(s.id).toUtf8(), uuidText(s.recordingId).toUtf8(), uuidText(*s.speakerId).toUtf8(),
                                s.text.toUtf8(), encodeWordsJson(s.words), storageTimestamp(s.createdAt).toUtf8(),
                                storageTimestamp(s.updatedAt).toUtf8(), s.start, s.end, s.orderIndex});
    }
    return rows;
}

double plainInsert(const QString& path, const std::vector<PlainRow>& rows)
{
    {
        // The store's constructor lays down the same schema, and its scope closes that connection
        // before the bare one opens the file.
        KavrinDatabase schema(path);
    } // same schema, then a bare connection
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    QElapsedTimer timer;
    // The clock covers BEGIN through COMMIT, including the prepare, but not opening or closing the
    // connection.
    timer.start();
    // One transaction for all rows, so the file is committed once rather than once per
    // autocommitted insert.
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st = nullptr;
    check(
        sqlite3_prepare_v2(db,
                           "INSERT INTO \"segment\" (\"id\", \"recordingId\", \"speakerId\", \"start\", \"end\", \"text\", "
                           "\"orderIndex\", \"wordsJSON\", \"edited\", \"createdAt\", \"updatedAt\") "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                           -1, &st, nullptr),
        db);
    for (const PlainRow& r : rows) {
        sqlite3_bind_text(st, 1, r.id.constData(), int(r.id.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 2, r.recordingId.constData(), int(r.recordingId.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 3, r.speakerId.constData(), int(r.speakerId.size()), SQLITE_STATIC);
        sqlite3_bind_double(st, 4, r.start);
        sqlite3_bind_double(st, 5, r.end);
        sqlite3_bind_text(st, 6, r.text.constData(), int(r.text.size()), SQLITE_STATIC);
        sqlite3_bind_int64(st, 7, r.orderIndex);
        sqlite3_bind_text(st, 8, r.wordsJson.constData(), int(r.wordsJson.size()), SQLITE_STATIC);
        // The edited column gets 0, matching the false that makeTranscript stores.
        sqlite3_bind_int64(st, 9, 0);
        sqlite3_bind_text(st, 10, r.createdAt.constData(), int(r.createdAt.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 11, r.updatedAt.constData(), int(r.updatedAt.size()), SQLITE_STATIC);
        check(sqlite3_step(st), db);
        // Reset lets the one prepared statement serve every row, and each row rebinds all eleven
        // parameters.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    const double elapsed = seconds(timer);
    sqlite3_close(db);
    return elapsed;
}

double facadeCommit(const QString& path, const QList<Segment>& segments, const Recording& recording)
{
    // Each call opens the store on its own fresh path, and the recording is inserted before the
    // clock starts, so only the commit is timed.
    const KavrinDatabase db(path);
    db.insertRecording(recording);
    QElapsedTimer timer;
    timer.start();
    // The empty lists mean no speaker rows are passed with the transcript.
    db.commitTranscriptionResult(recording.id, segments, {}, {});
    return seconds(timer);
}

// Sums sqlite3_column_bytes over all eleven selected columns so that SQLite has to produce every
// value, not just step over the rows.
double plainRead(const QString& path, qint64* rowCount)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), db);
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db,
                             "SELECT \"id\", \"recordingId\", \"speakerId\", \"start\", \"end\", \"text\", \"orderIndex\", "
                             "\"wordsJSON\", \"edited\", \"createdAt\", \"updatedAt\" FROM \"segment\"",
                             -1, &st, nullptr),
          db);
    qint64 rows = 0;
    qint64 bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < 11; ++c)
            bytes += sqlite3_column_bytes(st, c);
        ++rows;
    }
    sqlite3_finalize(st);
    const double elapsed = seconds(timer);
    sqlite3_close(db);
    *rowCount = rows + (bytes == 0 ? 1 : 0);
    return elapsed;
}

// Peak resident memory since the last reset, in MiB (Linux).
qint64 readStatusKb(const char* key)
{
    // Returns the first number after the key in a line such as "VmRSS:   12345 kB", which here
    // gives 12345. It returns -1 when the file cannot be opened or no line starts with the key.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void resetPeakMemory()
{
    // On Linux, writing "5" to clear_refs resets the peak resident size (VmHWM) to the current
    // size. If the open fails, VmHWM stays the peak over the whole process lifetime.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A missing count gives 5, and a count that atoi reads as 0 or less becomes 1.
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    bench::Targets targets;
    QTemporaryDir tmp;
    int fileNumber = 0;
    // Each call names a new file (bench-0, bench-1, ...), so no measurement reuses a database; the
    // files sit in tmp and are removed with it.
    const auto freshPath = [&] { return tmp.filePath(QStringLiteral("bench-%1.sqlite").arg(fileNumber++)); };

    // 1. Committing a transcript.
    {
        const Recording recording = makeRecording();
        const QList<Segment> segments = makeTranscript(recording.id, 5000, 15);
        const std::vector<PlainRow> rows = plainRows(segments);
        std::vector<double> plain, facade;
        for (int i = 0; i < repetitions; ++i) {
            // Plain and store runs alternate within each repetition, so both see similar load on
            // the machine.
            plain.push_back(plainInsert(freshPath(), rows));
            facade.push_back(facadeCommit(freshPath(), segments, recording));
        }
        const double p = best(plain), f = best(facade);
        std::printf("commit 5000 segments x 15 words: plain insert loop %.1f ms, commitTranscriptionResult %.1f ms\n",
                    p * 1e3, f * 1e3);
        // This ratio is the only target checked in this file; the other two sections print their
        // figures without one.
        targets.atMost("commitTranscriptionResult / plain insert loop", f / p, 1.5);
    }

    // 2. Splitting the first segment of a long recording.
    {
        const QString path = freshPath();
        const KavrinDatabase db(path);
        const Recording recording = makeRecording();
        db.insertRecording(recording);
        QList<Segment> segments = makeTranscript(recording.id, 5000, 15);
        db.commitTranscriptionResult(recording.id, segments, {}, {});
        std::vector<double> update, split;
        for (int i = 0; i < repetitions; ++i) {
            // The last segment is fetched anew each repetition, and flipping edited makes every
            // update a real change to the row.
            Segment last = *db.fetchSegment(segments.last().id);
            last.edited = !last.edited;
            QElapsedTimer timer;
            timer.start();
            db.updateSegment(last);
            update.push_back(seconds(timer));
            // The split offset is half the current text length of the segment with the first id.
            // It is read before the clock, and the loop expects that id still to exist after
            // earlier splits.
            const qint64 middle = db.fetchSegment(segments.first().id)->text.size() / 2;
            timer.restart();
            db.splitSegment(segments.first().id, middle);
            split.push_back(seconds(timer));
        }
        const double u = best(update), s = best(split);
        std::printf("splitSegment on the first of 5000 segments: %.1f ms; one-row update transaction %.1f ms; "
                    "ratio %.2fx\n",
                    s * 1e3, u * 1e3, s / u);
    }

    // 3. Reading 50,000 segments.
    {
        const QString path = freshPath();
        {
            const KavrinDatabase db(path);
            for (int r = 0; r < 10; ++r) {
                const Recording recording = makeRecording();
                db.insertRecording(recording);
                db.commitTranscriptionResult(recording.id, makeTranscript(recording.id, 5000, 15), {}, {});
            }
        }
        const double fileMb = double(QFile(path).size()) / (1024.0 * 1024.0);
        std::vector<double> plain, facade;
        qint64 rows = 0;
        qint64 peakKb = 0;
        qint64 before = 0;
        const KavrinDatabase db(path);
        for (int i = 0; i < repetitions; ++i) {
            qint64 plainRows = 0;
            plain.push_back(plainRead(path, &plainRows));
            // The current resident size is read before the peak is reset, so VmHWM minus this
            // value is the growth caused by fetchAllSegments alone. The largest growth over the
            // repetitions is kept.
            before = readStatusKb("VmRSS:");
            resetPeakMemory();
            QElapsedTimer timer;
            timer.start();
            const QList<Segment> all = db.fetchAllSegments();
            facade.push_back(seconds(timer));
            peakKb = std::max(peakKb, readStatusKb("VmHWM:") - before);
            rows = all.size();
        }
        const double p = best(plain), f = best(facade);
        std::printf("fetchAllSegments of %lld segments (%.1f MiB file): %.0f rows/s (%.1f ms); plain column read "
                    "%.0f rows/s (%.1f ms); ratio %.2fx; peak memory growth %.1f MiB (%.0f bytes per segment)\n",
                    static_cast<long long>(rows), fileMb, double(rows) / f, f * 1e3, double(rows) / p, p * 1e3, f / p,
                    double(peakKb) / 1024.0, double(peakKb) * 1024.0 / double(std::max<qint64>(rows, 1)));
    }
    // The exit status comes from targets, which here holds only the commit ratio.
    return targets.finish();
}
