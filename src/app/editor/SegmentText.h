#pragma once
// How the editor reads a segment's text and times: its words, where a split at a word falls,
// the two halves the split sheet previews, the rows' time codes and the suggestion cards'
// confidence labels.

#include <QStringList>

#include <optional>

namespace kavrin::segmenttext {

// The runs of non-space characters, in order.
QStringList words(const QString& text);
// Characters (grapheme clusters) before word `wordIndex` of `text`; none unless
// 1 <= wordIndex < number of words.
std::optional<qint64> splitOffset(const QString& text, int wordIndex);
// Half 1 (the words before `wordIndex`) or half 2 (the rest), joined by single spaces; empty
// unless 1 <= wordIndex < number of words.
QString splitPreview(const QStringList& words, int wordIndex, int half);
// "mm:ss" or "h:mm:ss"; a time that is no number shows as the start.
QString shortTimecode(double seconds);
// "88% confidence", halves rounded away from zero.
QString confidenceLabel(double confidence);

} // namespace kavrin::segmenttext
