#pragma once
// Builders for records and a project database in a temporary folder, shared by the
// store's tests.

#include <kavrin/data/KavrinDatabase.h>
#include <kavrin/data/Sqlite.h>

#include <QStringList>
#include <QTemporaryDir>

namespace kavrin::test {

// A fixed instant with milliseconds, so stored timestamps round-trip exactly.
QDateTime fixedTime(int secondsLater = 0);

Recording makeRecording(RecordingStatus status = RecordingStatus::imported);
Speaker makeSpeaker(const QUuid& recordingId, const QString& label);
// Words " w0", " w1", ... one second each from `start`; text is the words joined.
Segment makeSegment(const QUuid& recordingId, qint64 orderIndex, int wordCount = 3, double start = 0);
DiarizationSegment makeSpan(const QUuid& recordingId, double start, double end);
Code makeCode(const QString& name);
CodeAssignment makeAssignment(const QUuid& segmentId, const QUuid& codeId,
                              CodeAssignmentStatus status = CodeAssignmentStatus::accepted,
                              CodeAssignmentSource source = CodeAssignmentSource::manual);

// A fresh project.sqlite in its own temporary folder.
struct TempDatabase {
    TempDatabase();
    QTemporaryDir dir;
    QString path;
    KavrinDatabase db;
};

// A recording with `count` segments (orderIndex 0..count-1), already committed.
struct Transcript {
    Recording recording;
    QList<Segment> segments;
};
Transcript seedTranscript(const KavrinDatabase& db, int count, int wordsPerSegment = 3);

// The first column of every row of a query, as text (for looking at stored bytes).
QStringList queryColumn(const KavrinDatabase& db, const char* sql);
qint64 countRows(const KavrinDatabase& db, const char* table);

// Segments of one recording sorted by orderIndex.
QList<Segment> segmentsOf(const KavrinDatabase& db, const QUuid& recordingId);

} // namespace kavrin::test
