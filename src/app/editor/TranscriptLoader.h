#pragma once
// Reads one recording's rows for the editor, off the user-interface thread, on the project's
// read-only connection: the segments in list order, the speakers, the codebook in the order
// the digit keys count, and the assignments. A newer load supersedes the running one.

#include "ProjectReader.h"
#include "SegmentListModel.h"

#include <kavrin/data/KavrinDatabase.h>

#include <functional>
#include <optional>

namespace kavrin {

class TranscriptLoader {
public:
    using Outcome = ProjectReader::Outcome<SegmentListModel::Content>;

    // The project read from; supersedes the running load.
    void setDatabase(std::optional<KavrinDatabase> database) { m_reads.setDatabase(std::move(database)); }
    bool hasDatabase() const { return m_reads.hasDatabase(); }
    bool isLoading() const { return m_reads.isReading(); }
    // Drops the running load's result.
    void supersede() { m_reads.supersede(); }
    // Reads the recording and hands the outcome to `apply` on context's thread.
    void load(QObject* context, const QUuid& recordingId, std::function<void(const Outcome&)> apply);

    // The read itself. Only unreadable segments fail it: without readable speakers the
    // previous ones stay, without a readable codebook there are no codes, and a segment whose
    // assignments can't be read has none.
    static SegmentListModel::Content read(const KavrinDatabase& db, const QUuid& recordingId);

private:
    ProjectReader m_reads;
};

} // namespace kavrin
