#pragma once
// The local model client's log category.

#include <QLoggingCategory>

namespace kavrin {

inline const QLoggingCategory& lcAi()
{
    static const QLoggingCategory category("kavrin.ai");
    return category;
}

} // namespace kavrin
