/*
 * Grapheme-aware helpers built on QTextBoundaryFinder: leadingCharacters cuts a string after a
 * number of clusters without splitting one, and isEnclosedIn checks that the first and last
 * clusters are each exactly one given unit.
 */
#include "TextRules.h"

#include <QTextBoundaryFinder>

namespace kavrin::detail {

QString trimmedText(const QString& text) { return text.trimmed(); }

QString leadingCharacters(const QString& text, qsizetype limit, bool* truncated)
{
    *truncated = false;
    if (text.size() <= limit)
        return text; // no more units than the limit means no more characters either
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype end = 0;
    // Each boundary step moves one cluster; `end` ends as the UTF-16 offset after the limit-th
    // cluster. A negative step means the text has fewer clusters than the limit, so it comes back
    // whole.
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
        ++count;
    }
    // Exactly `limit` clusters reaching the end means nothing was cut.
    if (end >= text.size())
        return text;
    *truncated = true;
    return text.left(end);
}

bool isEnclosedIn(const QString& text, QChar open, QChar close)
{
    if (text.size() < 2)
        return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype firstEnd = finder.toNextBoundary();
    if (firstEnd < 0 || firstEnd >= text.size())
        return false; // a single character
    finder.toEnd();
    const qsizetype lastStart = finder.toPreviousBoundary();
    if (lastStart < firstEnd)
        return false;
    // firstEnd == 1 and lastStart == size - 1 require each end cluster to be a single unit, which
    // excludes a bracket carrying a combining mark.
    return firstEnd == 1 && text.at(0) == open && lastStart == text.size() - 1 && text.back() == close;
}

} // namespace kavrin::detail
