#pragma once
// The transcription engine's and coordinator's log category.

#include <QLoggingCategory>

namespace kavrin {

inline const QLoggingCategory& lcEngine()
{
    static const QLoggingCategory category("kavrin.engine");
    return category;
}

} // namespace kavrin
