#pragma once
// Small record builders for the export tests: only the fields an export reads vary.

#include <kavrin/model/Records.h>

#include <QTimeZone>

namespace kavrin::test {

inline QDateTime fixedTime() { return QDateTime(QDate(2026, 12, 12), QTime(10, 0), QTimeZone::utc()); }

inline Speaker speaker(const QString& name, const QUuid& recordingId = {})
{
    return Speaker{QUuid::createUuid(), recordingId, QStringLiteral("SPEAKER_00"), name, QStringLiteral("#4c5a72")};
}

inline Segment segment(qint64 orderIndex, double start, double end, const QString& text,
                       std::optional<QUuid> speakerId = std::nullopt, bool edited = false, const QUuid& recordingId = {})
{
    return Segment{QUuid::createUuid(), recordingId, speakerId, start,       end,        text,
                   orderIndex,          {},          edited,    fixedTime(), fixedTime()};
}

inline Recording recording(const QString& name, double durationSeconds = 60, std::optional<QString> model = std::nullopt)
{
    return Recording{QUuid::createUuid(),
                     QUuid::createUuid(),
                     name,
                     QStringLiteral("media/X/original.wav"),
                     durationSeconds,
                     SourceKind::audio,
                     RecordingStatus::transcribed,
                     std::nullopt,
                     model,
                     fixedTime(),
                     fixedTime()};
}

inline Code code(const QString& name, const QString& definition = {}, const QDateTime& createdAt = fixedTime())
{
    return Code{QUuid::createUuid(), QUuid::createUuid(), name, QStringLiteral("#AA3355"), definition, createdAt, createdAt};
}

inline CodeAssignment assignment(const Code& code, const Segment& segment,
                                 CodeAssignmentStatus status = CodeAssignmentStatus::accepted,
                                 CodeAssignmentSource source = CodeAssignmentSource::manual,
                                 std::optional<QString> rationale = std::nullopt)
{
    return CodeAssignment{QUuid::createUuid(), segment.id, code.id, source, status, rationale, fixedTime(), fixedTime()};
}

// The segments of one recording, in the reverse of their stored order: whoever reads them must
// not rely on the order they come in.
inline QList<Segment> segmentsOf(const QList<Segment>& segments, const Recording& recording)
{
    QList<Segment> own;
    for (const Segment& segment : segments)
        if (segment.recordingId == recording.id)
            own.prepend(segment);
    return own;
}

} // namespace kavrin::test
