#pragma once
// The plain-text transcript with the place of every segment in it, for exports that point
// into the text (the REFI-QDA project's selections and sync points).

#include <kavrin/model/Records.h>

#include <QHash>
#include <QList>
#include <QString>

namespace kavrin::detail {

// Where one segment's line sits in the text, in UTF-16 code units.
struct PlainTextSpan {
    const Segment* segment = nullptr;
    qsizetype lineStart = 0; // the "[" of its timecode
    qsizetype textStart = 0; // its text, after the speaker label
    qsizetype textEnd = 0;
};

// Exactly TranscriptFormatter::plainText; `spans` (if given) gets one entry per segment, in
// the text's order.
QString plainTextLayout(const QList<Segment>& segments, const QHash<QUuid, QString>& names, QList<PlainTextSpan>* spans);

} // namespace kavrin::detail
