#pragma once
// The accepted quotes of one code, as the code browser lists them and "This Code's Quotes"
// exports them: built on demand from the loaded records, never stored.

#include <kavrin/export/FallbackNames.h>
#include <kavrin/export/NameOrder.h>
#include <kavrin/model/Records.h>

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

namespace kavrin {

struct CodeQuote {
    struct Context {
        QString text;
        QString speakerName; // empty when the neighbour has no known speaker

        bool operator==(const Context&) const = default;
    };

    QUuid id; // the assignment's id
    QUuid segmentId;
    QUuid recordingId;
    QString text;
    QString recordingName; // "Unknown Recording" when the recording is not loaded
    QString speakerName;   // empty when the segment has no known speaker
    QString timecode;      // short timecode of the segment's start
    std::optional<Context> previousContext;
    std::optional<Context> nextContext;

    bool operator==(const CodeQuote&) const = default;
};

// (previous, next) segment of a segment within its recording; may throw, which leaves the
// quote without context.
using SegmentContextLookup = std::function<std::pair<std::optional<Segment>, std::optional<Segment>>(const QUuid& segmentId)>;

// Accepted assignments of `codeId` whose segment is loaded, sorted stably by recording name.
// Without a context lookup the quotes carry no context.
QList<CodeQuote> codeQuotes(const QUuid& codeId, const QList<CodeAssignment>& assignments, const QList<Segment>& segments,
                            const QList<Recording>& recordings, const QList<Speaker>& speakers,
                            const SegmentContextLookup& fetchContext = {}, const NameOrder& order = NameOrder());

} // namespace kavrin
