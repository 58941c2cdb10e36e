#pragma once
// One way to read a code unit from either kind of text view, so the parsers of identifiers
// and timestamps serve QString and database bytes alike.

#include <QByteArrayView>
#include <QStringView>

namespace kavrin::detail {

inline char16_t charAt(QStringView text, qsizetype i) { return text[i].unicode(); }
inline char16_t charAt(QByteArrayView text, qsizetype i) { return char16_t(static_cast<unsigned char>(text[i])); }

} // namespace kavrin::detail
