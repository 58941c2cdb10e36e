/*
 * Exposes transcript search hits to QML as a flat list in which each row pairs a database hit with
 * the excerpt shown for it, and data() maps each role to a field of one or the other. setRows
 * hands a whole first page to the base class's applyRows, keyed by segment id. appendRows adds a
 * further page after the last row with a single insert notification.
 */
#include "SearchHitListModel.h"

#include <kavrin/export/Timecode.h>

namespace kavrin {

SearchHitListModel::SearchHitListModel(QObject* parent) : KeyedListModel(parent) {}

// The list is flat: only the invisible root has rows, and any valid parent has none.
int SearchHitListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant SearchHitListModel::data(const QModelIndex& index, int role) const
{
    // checkIndex rejects child indexes and rows out of range, so the at() calls below never see a
    // bad row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const KavrinDatabase::SearchHit& hit = m_rows.at(index.row()).hit;
    const SearchExcerpt& excerpt = m_rows.at(index.row()).excerpt;
    switch (role) {
    case SegmentIdRole: return hit.segmentId.toString(QUuid::WithoutBraces);
    case RecordingIdRole: return hit.recordingId.toString(QUuid::WithoutBraces);
    case RecordingNameRole: return hit.recordingName;
    case SpeakerNameRole: return hit.speakerName;
    case TimecodeRole: return shortTimecode(hit.start);
    // DisplayRole falls through to the excerpt, so a plain view shows the excerpt text.
    case Qt::DisplayRole:
    case ExcerptRole: return excerpt.text;
    case MatchRangesRole: {
        QVariantList ranges;
        // Each match is flattened into two ints, so matches at 4 (length 3) and 10 (length 2)
        // become [4, 3, 10, 2].
        for (const TextRange& r : excerpt.matches)
            ranges << int(r.start) << int(r.length);
        return ranges;
    }
    case FullTextRole: return hit.text;
    case IsCutRole: return excerpt.isCut;
    default: return {};
    }
}

QHash<int, QByteArray> SearchHitListModel::roleNames() const
{
    return {{SegmentIdRole, "segmentId"},     {RecordingIdRole, "recordingId"}, {RecordingNameRole, "recordingName"},
            {SpeakerNameRole, "speakerName"}, {TimecodeRole, "timecode"},       {ExcerptRole, "excerpt"},
            {MatchRangesRole, "matchRanges"}, {FullTextRole, "fullText"},       {IsCutRole, "isCut"}};
}

void SearchHitListModel::setRows(const QList<Row>& rows)
{
    applyRows(m_rows, rows, [](const Row& row) { return row.hit.segmentId; });
}

void SearchHitListModel::appendRows(const QList<Row>& rows)
{
    if (rows.isEmpty())
        return;
    // The new rows follow the current last one: with 20 listed and 5 appended, rows 20 to 24 are
    // announced. The empty check above keeps last from falling below first.
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + rows.size()) - 1);
    m_rows.append(rows);
    endInsertRows();
}

} // namespace kavrin
