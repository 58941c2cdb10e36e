#pragma once
// The speaker diarizer's log category.

#include <QLoggingCategory>

namespace kavrin {

inline const QLoggingCategory& lcDiarizer()
{
    static const QLoggingCategory category("kavrin.diarizer");
    return category;
}

} // namespace kavrin
