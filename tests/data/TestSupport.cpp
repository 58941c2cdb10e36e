#include "TestSupport.h"

#include <QTest>

#include <algorithm>

namespace kavrin::test {

QDateTime fixedTime(int secondsLater)
{
    return QDateTime(QDate(2025, 3, 1), QTime(9, 30, 0, 125), Qt::UTC).addSecs(secondsLater);
}

Recording makeRecording(RecordingStatus status)
{
    const QUuid id = QUuid::createUuid();
    return Recording{id,
                     QUuid::createUuid(),
                     QStringLiteral("Interview"),
                     QStringLiteral("media/%1/original.wav").arg(id.toString(QUuid::WithoutBraces).toUpper()),
                     120.5,
                     SourceKind::audio,
                     status,
                     std::nullopt,
                     std::nullopt,
                     fixedTime(),
                     fixedTime()};
}

Speaker makeSpeaker(const QUuid& recordingId, const QString& label)
{
    return Speaker{QUuid::createUuid(), recordingId, label, label, QStringLiteral("#4C5A72")};
}

Segment makeSegment(const QUuid& recordingId, qint64 orderIndex, int wordCount, double start)
{
    QList<Word> words;
    QStringList texts;
    for (int i = 0; i < wordCount; ++i) {
        const QString text = QStringLiteral(" w%1").arg(i);
        words.append(Word{text, start + i, start + i + 1});
        texts.append(text.trimmed());
    }
    return Segment{QUuid::createUuid(), recordingId, std::nullopt, start,       start + wordCount, texts.join(u' '),
                   orderIndex,          words,       false,        fixedTime(), fixedTime()};
}

DiarizationSegment makeSpan(const QUuid& recordingId, double start, double end)
{
    return DiarizationSegment{QUuid::createUuid(), recordingId, QStringLiteral("SPEAKER_00"), start, end};
}

Code makeCode(const QString& name)
{
    return Code{QUuid::createUuid(), QUuid::createUuid(), name,       QStringLiteral("#AABBCC"),
                QString(),           fixedTime(),         fixedTime()};
}

CodeAssignment makeAssignment(const QUuid& segmentId, const QUuid& codeId, CodeAssignmentStatus status,
                              CodeAssignmentSource source)
{
    return CodeAssignment{QUuid::createUuid(), segmentId, codeId, source, status, std::nullopt, fixedTime(), fixedTime()};
}

TempDatabase::TempDatabase() : path(dir.filePath(QStringLiteral("project.sqlite"))), db(path) {}

Transcript seedTranscript(const KavrinDatabase& db, int count, int wordsPerSegment)
{
    Transcript t{makeRecording(), {}};
    db.insertRecording(t.recording);
    for (int i = 0; i < count; ++i)
        t.segments.append(makeSegment(t.recording.id, i, wordsPerSegment, i * 10.0));
    db.commitTranscriptionResult(t.recording.id, t.segments, {}, {});
    t.recording = *db.fetchRecording(t.recording.id);
    return t;
}

QStringList queryColumn(const KavrinDatabase& db, const char* sql)
{
    return db.dbQueue()->read([&](SqliteConnection& c) {
        QStringList values;
        SqliteStatement statement = c.prepare(sql);
        while (statement.step())
            values.append(statement.isNull(0) ? QStringLiteral("<null>") : statement.columnText(0));
        return values;
    });
}

qint64 countRows(const KavrinDatabase& db, const char* table)
{
    // Only the store's own table names are passed in.
    static QHash<QByteArray, QByteArray> sqlByTable;
    QByteArray& sql = sqlByTable[table];
    if (sql.isEmpty())
        sql = "SELECT COUNT(*) FROM \"" + QByteArray(table) + "\"";
    return queryColumn(db, sql.constData()).value(0).toLongLong();
}

QList<Segment> segmentsOf(const KavrinDatabase& db, const QUuid& recordingId)
{
    QList<Segment> result;
    for (const Segment& s : db.fetchAllSegments()) {
        if (s.recordingId == recordingId)
            result.append(s);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Segment& a, const Segment& b) { return a.orderIndex < b.orderIndex; });
    return result;
}

} // namespace kavrin::test
