#pragma once
// Text rules shared by the providers. A "character" is what a reader sees as one: a
// grapheme cluster (an emoji, a letter with its accents), never a UTF-16 unit or a byte.

#include <QString>

namespace kavrin::detail {

// Leading and trailing whitespace and line breaks removed.
QString trimmedText(const QString& text);

// The first `limit` characters of `text`, or all of it when it has no more.
// `truncated` tells whether anything was cut off.
QString leadingCharacters(const QString& text, qsizetype limit, bool* truncated);

// Whether `text` has at least two characters, the first exactly `open` and the last
// exactly `close` (a quote carrying a combining mark is a different character).
bool isEnclosedIn(const QString& text, QChar open, QChar close);

} // namespace kavrin::detail
