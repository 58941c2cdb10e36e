#pragma once
// The speech recognizer's log category.

#include <QLoggingCategory>

namespace kavrin {

inline const QLoggingCategory& lcWhisper()
{
    static const QLoggingCategory category("kavrin.whisper");
    return category;
}

} // namespace kavrin
