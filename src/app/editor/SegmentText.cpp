#include "SegmentText.h"

#include <kavrin/export/Timecode.h>

#include <QTextBoundaryFinder>

#include <cmath>

namespace kavrin::segmenttext {

QStringList words(const QString& text)
{
    QStringList pieces;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text.at(i).isSpace();
        if (space && start >= 0) {
            pieces.append(text.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return pieces;
}

std::optional<qint64> splitOffset(const QString& text, int wordIndex)
{
    if (wordIndex < 1)
        return std::nullopt;
    // The UTF-16 position where the chosen word begins.
    int word = -1;
    qsizetype position = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool starts = !text.at(i).isSpace() && (i == 0 || text.at(i - 1).isSpace());
        if (starts && ++word == wordIndex) {
            position = i;
            break;
        }
    }
    if (position < 0)
        return std::nullopt;
    // The store counts user-perceived characters, so the offset does too.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 characters = 0;
    for (qsizetype boundary = finder.toNextBoundary(); boundary != -1 && boundary <= position;
         boundary = finder.toNextBoundary())
        ++characters;
    return characters;
}

QString splitPreview(const QStringList& words, int wordIndex, int half)
{
    if (wordIndex < 1 || wordIndex >= words.size())
        return {};
    return half == 1 ? words.mid(0, wordIndex).join(u' ') : words.mid(wordIndex).join(u' ');
}

QString shortTimecode(double seconds)
{
    // Not expected from the stores; shown as the start rather than as garbage.
    return kavrin::shortTimecode(std::isfinite(seconds) ? seconds : 0);
}

QString confidenceLabel(double confidence)
{
    // std::round rounds halves away from zero.
    return QString::number(qint64(std::round(confidence * 100))) + QStringLiteral("% confidence");
}

} // namespace kavrin::segmenttext
