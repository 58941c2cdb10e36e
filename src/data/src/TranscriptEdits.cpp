// Splitting a segment at a character and merging it with its neighbour.

#include <kavrin/data/KavrinDatabase.h>

#include "Columns.h"

#include <kavrin/model/Timestamp.h>
#include <kavrin/model/Uuid.h>

#include <QSet>
#include <QTextBoundaryFinder>

namespace kavrin {

using namespace storage;

namespace {

// Offsets the user sees are user-perceived characters (extended grapheme clusters):
// "é" typed as e + combining accent, or an emoji with modifiers, is one character.
qsizetype characterCount(const QString& text)
{
    // Each boundary after the start closes one character, so counting them until toNextBoundary
    // returns -1 gives the count: e plus a combining accent, then x, counts 2.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// UTF-16 position after the first `characters` characters (text.size() when there are fewer).
qsizetype positionAfter(const QString& text, qsizetype characters)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype i = 0; i < characters; ++i) {
        // Each step lands on the end of the next character. For e plus combining accent plus x,
        // with characters = 1, the result is 2, past both UTF-16 units of the first character, so
        // a cut never separates an accent from its letter.
        position = finder.toNextBoundary();
        if (position == -1)
            return text.size();
    }
    return position;
}

// Moves every segment of the recording after `orderIndex` by `delta` places. Only
// orderIndex changes, so one statement does it.
void shiftSegmentsAfter(SqliteConnection& db, const QUuid& recordingId, qint64 orderIndex, qint64 delta)
{
    // Rows whose orderIndex is above ?2 move by ?3. After a split at index 4, indexes 5 and 6
    // become 6 and 7, leaving 5 free; a delta of -1 closes the gap a merge leaves.
    SqliteStatement shift = db.prepare(
        R"sql(UPDATE "segment" SET "orderIndex" = "orderIndex" + ?3 WHERE "recordingId" = ?1 AND "orderIndex" > ?2)sql");
    const QByteArray recording = uuidBytes(recordingId);
    shift.bindText(1, recording);
    shift.bindInt64(2, orderIndex);
    shift.bindInt64(3, delta);
    shift.run();
}

// Gives the recording's segments the indexes 0..n-1, in the order the editor shows them
// (orderIndex, then storage order), unless they already have them. Repeated, missing or
// extreme indexes (a crafted or damaged file) would otherwise refuse merging rows that are
// neighbours on screen, put a split's second half elsewhere, or overflow. Returns whether
// anything was renumbered.
bool renumberIfOutOfShape(SqliteConnection& db, const QUuid& recordingId)
{
    const QByteArray recording = uuidBytes(recordingId);
    // The shape is judged from one row holding count, distinct count, minimum and maximum. Indexes
    // 0,1,2 give 3,3,0,2 and are kept; 0,1,1 has only 2 distinct values and 0,2 has maximum 2 for
    // a count of 2, so both are renumbered.
    SqliteStatement shape = db.prepare(
        R"sql(SELECT COUNT(*), COUNT(DISTINCT "orderIndex"), MIN("orderIndex"), MAX("orderIndex")
              FROM "segment" WHERE "recordingId" = ?1)sql");
    shape.bindText(1, recording);
    if (!shape.step())
        return false;
    const qint64 count = shape.columnInt64(0);
    if (count == 0 || (shape.columnInt64(1) == count && shape.columnInt64(2) == 0 && shape.columnInt64(3) == count - 1))
        return false;

    // All rowids are read in the editor's order, and the reading statement ends with its scope
    // before any of those rows is updated.
    QList<qint64> rowids;
    {
        SqliteStatement rows = db.prepare(
            R"sql(SELECT rowid FROM "segment" WHERE "recordingId" = ?1 ORDER BY "orderIndex", rowid)sql");
        rows.bindText(1, recording);
        while (rows.step())
            rowids.append(rows.columnInt64(0));
    }
    // Each row gets its position in that list, so rows that shared an index keep their storage
    // order and follow one another.
    for (qsizetype i = 0; i < rowids.size(); ++i) {
        SqliteStatement renumber = db.prepare(R"sql(UPDATE "segment" SET "orderIndex" = ?2 WHERE rowid = ?1)sql");
        renumber.bindInt64(1, rowids[i]);
        renumber.bindInt64(2, i);
        renumber.run();
    }
    return true;
}

// Pieces between whitespace (line breaks included), joined with single spaces.
QString normalize(const QString& text) { return text.simplified(); }

} // namespace

// Each case maps to the message shown to the user; the empty string after the switch is reached
// only by a value outside the enum.
KavrinDatabase::SegmentEditError::SegmentEditError(Case c)
    : Error([c] {
          switch (c) {
          case segmentNotFound: return QStringLiteral("This segment no longer exists.");
          case splitOffsetOutOfBounds: return QStringLiteral("A segment can only be split between two of its characters.");
          case segmentsNotAdjacent: return QStringLiteral("Only a segment and the one directly before it can be merged.");
          case segmentsFromDifferentRecordings: return QStringLiteral("Segments of different recordings cannot be merged.");
          }
          return QString();
      }()),
      m_case(c)
{
}

KavrinDatabase::WordPartition KavrinDatabase::partitionWords(const Segment& original, const QString& leftText,
                                                             double offsetFraction)
{
    // The fallback divides the span in proportion to the cut: start 10, end 20 and fraction 0.25
    // give 12.5. It is used when there are no words, when the words no longer spell the text, or
    // when one half gets no words.
    const double fallback = original.start + (original.end - original.start) * offsetFraction;
    if (original.words.isEmpty())
        return {{}, {}, fallback};

    QStringList wordTexts;
    wordTexts.reserve(original.words.size());
    for (const Word& w : original.words)
        wordTexts.append(w.text);
    // Edited text no longer matches its timings: both halves lose their words.
    if (normalize(wordTexts.join(u' ')) != normalize(original.text))
        return {{}, {}, fallback};

    // Words are added until their normalized text has at least as many characters as the
    // normalized left half. With words Hello, big, world and left text "Hello big" (target 9), the
    // sums are 5 and then 9, so two words go left; a word straddling the cut also goes left.
    const qsizetype target = characterCount(normalize(leftText));
    QString accumulated;
    qsizetype firstCount = original.words.size();
    for (qsizetype i = 0; i < original.words.size(); ++i) {
        if (accumulated.isEmpty())
            accumulated = original.words[i].text;
        else
            accumulated += u' ' + original.words[i].text;
        if (characterCount(normalize(accumulated)) >= target) {
            firstCount = i + 1;
            break;
        }
    }

    WordPartition partition{original.words.first(firstCount), original.words.sliced(firstCount), fallback};
    // The cut time lies midway between the last left word's end and the first right word's start:
    // 3.2 and 3.6 give 3.4.
    if (!partition.first.isEmpty() && !partition.second.isEmpty())
        partition.splitTime = (partition.first.last().end + partition.second.first().start) * 0.5;
    return partition;
}

std::pair<Segment, Segment> KavrinDatabase::splitSegment(const QUuid& id, qint64 offset) const
{
    return m_dbQueue->write([&](SqliteConnection& db) {
        auto original = fetchRow<Segment>(db, id);
        if (!original)
            throw SegmentEditError(SegmentEditError::segmentNotFound);
        // Renumbering can change this segment's orderIndex, so the row is read again before that
        // index is used.
        if (renumberIfOutOfShape(db, original->recordingId))
            original = fetchRow<Segment>(db, id);
        const qsizetype n = characterCount(original->text);
        // The offset counts characters and must leave at least one on each side: for a 5-character
        // text only 1 to 4 are accepted.
        if (offset <= 0 || offset >= n)
            throw SegmentEditError(SegmentEditError::splitOffsetOutOfBounds);

        // Both halves are trimmed, so a cut next to a space leaves no space at either edge.
        const qsizetype cut = positionAfter(original->text, offset);
        const QString leftText = original->text.first(cut).trimmed();
        const QString rightText = original->text.sliced(cut).trimmed();
        const WordPartition parts = partitionWords(*original, leftText, double(offset) / double(n));
        const QDateTime now = currentTimestamp();

        Segment first = *original;
        first.text = leftText;
        first.end = parts.splitTime;
        first.words = parts.first;
        first.edited = true;
        first.updatedAt = now;

        // The right half gets a new id and the slot directly after the left half, which keeps the
        // original's id, start and orderIndex.
        const Segment second{QUuid::createUuid(),
                             original->recordingId,
                             original->speakerId,
                             parts.splitTime,
                             original->end,
                             rightText,
                             original->orderIndex + 1,
                             parts.second,
                             true,
                             now,
                             now};

        // The shift comes before the insert, so orderIndex + 1 is already free when the new row is
        // written.
        shiftSegmentsAfter(db, original->recordingId, original->orderIndex, +1);

        updateRow(db, first);
        insertRow(db, second);
        return std::pair{first, second};
    });
}

Segment KavrinDatabase::mergeSegments(const QUuid& firstId, const QUuid& secondId) const
{
    return m_dbQueue->write([&](SqliteConnection& db) {
        auto first = fetchRow<Segment>(db, firstId);
        auto second = first ? fetchRow<Segment>(db, secondId) : std::nullopt;
        if (!first || !second)
            throw SegmentEditError(SegmentEditError::segmentNotFound);
        // Recordings are compared before renumbering, so only the one shared recording is ever
        // renumbered.
        if (first->recordingId != second->recordingId)
            throw SegmentEditError(SegmentEditError::segmentsFromDifferentRecordings);
        if (renumberIfOutOfShape(db, first->recordingId)) {
            first = fetchRow<Segment>(db, firstId);
            second = fetchRow<Segment>(db, secondId);
        }
        // Adjacency is checked on the renumbered indexes, and the order of the two ids matters:
        // the second must sit exactly one place after the first.
        if (second->orderIndex != first->orderIndex + 1)
            throw SegmentEditError(SegmentEditError::segmentsNotAdjacent);

        const QDateTime now = currentTimestamp();
        Segment merged = *first;
        QStringList texts;
        // Empty texts are left out before joining, so merging "" with "hi" gives "hi" rather than
        // " hi".
        for (const QString& text : {first->text, second->text}) {
            if (!text.isEmpty())
                texts.append(text);
        }
        merged.text = texts.join(u' ');
        merged.start = std::min(first->start, second->start);
        merged.end = std::max(first->end, second->end);
        merged.words = first->words + second->words;
        merged.edited = true;
        merged.updatedAt = now;

        // The second's assignments move over unless the first already carries the same code
        // with the same status.
        const auto key = [](const CodeAssignment& a) { return uuidText(a.codeId) + u'|' + rawValue(a.status); };
        QSet<QString> keys;
        for (const CodeAssignment& a : assignmentsOf(db, first->id))
            keys.insert(key(a));
        // The key set grows as assignments move, so two identical assignments on the second
        // segment end up as one.
        for (CodeAssignment a : assignmentsOf(db, second->id)) {
            const QString k = key(a);
            if (keys.contains(k)) {
                deleteRow<CodeAssignment>(db, a.id);
            } else {
                a.segmentId = first->id;
                a.updatedAt = now;
                updateRow(db, a);
                keys.insert(k);
            }
        }

        // The merged row is written and the second segment deleted before the shift. The shift
        // moves every segment after the second's index down by one: merging 3 and 4 turns 5 and 6
        // into 4 and 5.
        updateRow(db, merged);
        deleteRow<Segment>(db, second->id);
        shiftSegmentsAfter(db, first->recordingId, second->orderIndex, -1);
        return merged;
    });
}

} // namespace kavrin
