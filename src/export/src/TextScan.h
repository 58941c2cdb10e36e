#pragma once
// A fast test over every UTF-16 unit of a text, for checks that run on whole transcripts.

#include <QStringView>

#include <algorithm>

namespace kavrin::detail {

// Whether `mask` gives a non-zero mask for any unit of the text; `mask` maps one char16_t to
// 0 or 0xFFFF with plain comparisons (char16_t(-int(unit == u'&')) | ...). Blocks of 16
// with no early exit inside, so the compiler turns each block into a few vector operations;
// the last block overlaps the one before rather than ending in a loop over single units.
template<class Mask>
bool anyUnit(QStringView text, Mask mask)
{
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    if (size < 16)
        return std::any_of(units, units + size, [mask](char16_t unit) { return mask(unit) != 0; });
    const auto block = [units, mask](qsizetype at) {
        char16_t found = 0;
        for (int k = 0; k < 16; ++k)
            found |= mask(units[at + k]);
        return found != 0;
    };
    for (qsizetype at = 0; at + 16 < size; at += 16)
        if (block(at))
            return true;
    return block(size - 16);
}

// Whether the text holds any of the characters.
template<char16_t... characters>
bool containsAny(QStringView text)
{
    return anyUnit(text, [](char16_t unit) { return char16_t((char16_t(-int(unit == characters)) | ...)); });
}

} // namespace kavrin::detail
