#pragma once
// The one folding behind transcript search: text and query are compared after folding, so a
// search ignores letter case, accents and how the text was composed. Per code point:
// compatibility decomposition ("ﬁ" -> "fi", "é" -> "e" + accent), the combining diacritical
// marks dropped, case folded, "ß" -> "ss", a few letters without a decomposition taken to
// their base ("ø" -> "o", "æ" -> "ae", "ł" -> "l", ...) and every white space a plain space.
// Then the marks that stay (Arabic vowels, Hebrew points, ...) are put in canonical order in
// each run, so they match in whatever order they were typed.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <string>

namespace kavrin {

// A stretch of a text in UTF-16 code units.
struct TextRange {
    qsizetype start = 0;
    qsizetype length = 0;
    bool operator==(const TextRange&) const = default;
};

namespace folding {

QString fold(QStringView text);

// The UTF-8 form of fold() for UTF-8 input, appended to `out` (the search's hot path).
void appendFoldedUtf8(QByteArrayView utf8, std::string& out);

// Where the query occurs in `text`, as ranges of the ORIGINAL text, in order and
// non-overlapping, widened to whole user-perceived characters (a decomposed accent stays
// with its letter, an "ß" matched by "s" is the whole "ß"). None for a query that folds to
// nothing.
QList<TextRange> matches(const QString& text, const QString& query);

} // namespace folding
} // namespace kavrin
