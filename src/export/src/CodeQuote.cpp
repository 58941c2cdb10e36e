/*
 * Builds the quote list for one code. Each accepted assignment of that code whose segment can be
 * found becomes a quote with the segment's text, recording and speaker names and a short timecode.
 * When a context lookup is given, each quote also gets the text and speaker of the neighbouring
 * segments. Records are resolved by id through one ProjectLookup built per call, and the result is
 * stably sorted by recording name.
 */
#include "ExportLog.h"
#include "ProjectLookup.h"

#include <kavrin/export/CodeQuote.h>
#include <kavrin/export/Timecode.h>

#include <exception>

namespace kavrin {

QList<CodeQuote> codeQuotes(const QUuid& codeId, const QList<CodeAssignment>& assignments, const QList<Segment>& segments,
                            const QList<Recording>& recordings, const QList<Speaker>& speakers,
                            const SegmentContextLookup& fetchContext, const NameOrder& order)
{
    const detail::ProjectLookup lookup(segments, recordings, speakers);
    // Captures the lookup by reference, so it is used only inside this call; a missing neighbour
    // gives no context.
    const auto context = [&lookup](const std::optional<Segment>& neighbour) -> std::optional<CodeQuote::Context> {
        if (!neighbour)
            return std::nullopt;
        return CodeQuote::Context{neighbour->text, lookup.speakerName(*neighbour)};
    };

    QList<CodeQuote> quotes;
    for (const CodeAssignment& assignment : assignments) {
        // Assignments of other codes, and any status other than accepted, give no quote.
        if (assignment.codeId != codeId || assignment.status != CodeAssignmentStatus::accepted)
            continue;
        const Segment* segment = lookup.segment(assignment.segmentId);
        // A segment absent from `segments` drops its assignment silently.
        if (!segment)
            continue;
        CodeQuote quote{assignment.id,
                        segment->id,
                        segment->recordingId,
                        segment->text,
                        lookup.recordingName(segment->recordingId),
                        lookup.speakerName(*segment),
                        shortTimecode(segment->start),
                        std::nullopt,
                        std::nullopt};
        if (fetchContext) {
            try {
                const auto [previous, next] = fetchContext(segment->id);
                quote.previousContext = context(previous);
                quote.nextContext = context(next);
            } catch (const std::exception& e) {
                // A failed context read only hides the context; the quote still shows.
                qCWarning(lcExport).noquote() << "Context of a quote not shown:" << e.what();
            }
        }
        quotes.append(std::move(quote));
    }
    // Stable, so quotes of one recording keep the order of `assignments`.
    order.stableSort(quotes, [](const CodeQuote& quote) { return quote.recordingName; });
    return quotes;
}

} // namespace kavrin
