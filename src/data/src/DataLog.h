#pragma once
// The project store's log category, so a user's log names the store where a failure came from.

#include <QLoggingCategory>

namespace kavrin {

inline const QLoggingCategory& lcData()
{
    static const QLoggingCategory category("kavrin.data");
    return category;
}

} // namespace kavrin
