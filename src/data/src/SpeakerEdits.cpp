// Correcting who spoke: a segment to another or a new speaker, one speaker merged into another,
// and the speaker count the researcher gives for a recording.

#include <kavrin/data/KavrinDatabase.h>

#include "Columns.h"

#include <kavrin/model/Timestamp.h>
#include <kavrin/model/Uuid.h>

#include <algorithm>

namespace kavrin {

using namespace storage;

// Each case gets a sentence for the user. The trailing empty string is reached only for a value
// outside the listed cases.
KavrinDatabase::SpeakerEditError::SpeakerEditError(Case c)
    : Error([c] {
          switch (c) {
          case segmentNotFound: return QStringLiteral("This segment no longer exists.");
          case speakerNotFound: return QStringLiteral("This speaker no longer exists.");
          case speakerOfOtherRecording:
              return QStringLiteral("A segment can only be given to a speaker of its own recording.");
          case sameSpeaker: return QStringLiteral("A speaker cannot be merged into itself.");
          }
          return QString();
      }()),
      m_case(c)
{
}

namespace {

using SpeakerError = KavrinDatabase::SpeakerEditError;

// Turns a missing segment into a SpeakerEditError the caller can show, rather than an empty
// optional.
Segment requireSegment(SqliteConnection& db, const QUuid& id)
{
    auto segment = fetchRow<Segment>(db, id);
    if (!segment)
        throw SpeakerError(SpeakerError::segmentNotFound);
    return *segment;
}

Speaker requireSpeaker(SqliteConnection& db, const QUuid& id)
{
    auto speaker = fetchRow<Speaker>(db, id);
    if (!speaker)
        throw SpeakerError(SpeakerError::speakerNotFound);
    return *speaker;
}

// Works on a copy taken by value and sets the new speaker with the shared timestamp.
Segment attributed(Segment segment, const QUuid& speakerId, const QDateTime& now)
{
    segment.speakerId = speakerId;
    segment.updatedAt = now;
    return segment;
}

} // namespace

Segment KavrinDatabase::changeSegmentSpeaker(const QUuid& segmentId, const QUuid& speakerId) const
{
    return m_dbQueue->write([&](SqliteConnection& db) {
        const Segment segment = requireSegment(db, segmentId);
        const Speaker speaker = requireSpeaker(db, speakerId);
        // Checked before any write, so a rejected move leaves the database unchanged.
        if (speaker.recordingId != segment.recordingId)
            throw SpeakerError(SpeakerError::speakerOfOtherRecording);
        const Segment changed = attributed(segment, speaker.id, currentTimestamp());
        updateRow(db, changed);
        return changed;
    });
}

// The new speaker takes the segment's recording and a fresh id, so it can never belong to another
// recording.
std::pair<Segment, Speaker> KavrinDatabase::moveSegmentToNewSpeaker(const QUuid& segmentId, const QString& displayName,
                                                                    const QString& colorHex) const
{
    return m_dbQueue->write([&](SqliteConnection& db) {
        const Segment segment = requireSegment(db, segmentId);
        const Speaker speaker{QUuid::createUuid(), segment.recordingId, QString(), displayName, colorHex};
        // Inserted before the segment update, so the segment never names a speaker that is not yet
        // written.
        insertRow(db, speaker);
        const Segment changed = attributed(segment, speaker.id, currentTimestamp());
        updateRow(db, changed);
        return std::pair{changed, speaker};
    });
}

QList<Segment> KavrinDatabase::mergeSpeakers(const QUuid& fromId, const QUuid& intoId) const
{
    return m_dbQueue->write([&](SqliteConnection& db) {
        // Existence is checked before identity, so merging a missing speaker into itself reports
        // speakerNotFound, not sameSpeaker.
        const Speaker from = requireSpeaker(db, fromId);
        const Speaker into = requireSpeaker(db, intoId);
        if (from.id == into.id)
            throw SpeakerError(SpeakerError::sameSpeaker);
        if (from.recordingId != into.recordingId)
            throw SpeakerError(SpeakerError::speakerOfOtherRecording);
        // Ordered by orderIndex then rowid, so the returned list follows transcript order even
        // when indices tie.
        SqliteStatement select = db.prepare(
            (Table<Segment>::sql().selectAll
             + R"sql( WHERE "recordingId" = ?1 AND "speakerId" = ?2 ORDER BY "orderIndex", rowid)sql")
                .constData());
        // Held in named locals because bindText binds without copying.
        const QByteArray recording = uuidBytes(from.recordingId), speaker = uuidBytes(from.id);
        select.bindText(1, recording);
        select.bindText(2, speaker);
        const QList<Segment> segments = readRows<Segment>(select);
        // One timestamp for the whole merge, so every moved segment gets the same updatedAt.
        const QDateTime now = currentTimestamp();
        QList<Segment> moved;
        moved.reserve(segments.size());
        for (const Segment& segment : segments) {
            moved.append(attributed(segment, into.id, now));
            updateRow(db, moved.back());
        }
        // Deleted only after every segment has moved off it. A speaker with no segments is still
        // deleted, and an empty list is returned.
        deleteRow<Speaker>(db, from.id);
        return moved;
    });
}

void KavrinDatabase::setSpeakerCount(const QUuid& recordingId, SpeakerCount count) const
{
    // Normalized before storing, so the row holds the form fetchSpeakerCount would produce.
    count = count.normalized();
    m_dbQueue->write([&](SqliteConnection& db) {
        // A missing recording throws instead of silently storing or deleting nothing.
        if (!fetchRow<Recording>(db, recordingId))
            throw KavrinDatabaseError::recordingNotFoundError(recordingId);
        // Automatic is stored as the absence of a row, which fetchSpeakerCount reads back as
        // automatic.
        if (count.isAutomatic()) {
            runWithId(db, R"sql(DELETE FROM "recording_speaker_count" WHERE "recordingId" = ?1)sql", recordingId);
            return;
        }
        // Upsert: the first call inserts, later ones overwrite the same recording's row.
        SqliteStatement upsert = db.prepare(
            R"sql(INSERT INTO "recording_speaker_count" ("recordingId", "minimum", "maximum") VALUES (?1, ?2, ?3)
                  ON CONFLICT ("recordingId") DO UPDATE SET "minimum" = ?2, "maximum" = ?3)sql");
        const QByteArray key = uuidBytes(recordingId);
        upsert.bindText(1, key);
        upsert.bindInt64(2, count.minimum);
        upsert.bindInt64(3, count.maximum);
        upsert.run();
    });
}

SpeakerCount KavrinDatabase::fetchSpeakerCount(const QUuid& recordingId) const
{
    return m_dbQueue->read([&](SqliteConnection& db) {
        SqliteStatement select = db.prepare(
            R"sql(SELECT "minimum", "maximum" FROM "recording_speaker_count" WHERE "recordingId" = ?1)sql");
        const QByteArray key = uuidBytes(recordingId);
        select.bindText(1, key);
        // No row means the researcher gave no count.
        if (!select.step())
            return SpeakerCount::automatic();
        // Whatever a file holds, the diarizer gets a count it can honour.
        const auto clampInt = [](qint64 v) { return int(std::clamp<qint64>(v, 0, SpeakerCount::largest)); };
        // Each bound is clamped to 0..largest before normalizing, so a stored -3 reads as 0.
        return SpeakerCount{clampInt(select.columnInt64(0)), clampInt(select.columnInt64(1))}.normalized();
    });
}

} // namespace kavrin
