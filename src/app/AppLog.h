#pragma once
// The application's log category (screens, sessions, the shell).

#include <QLoggingCategory>

namespace kavrin {

inline const QLoggingCategory& lcApp()
{
    static const QLoggingCategory category("kavrin.app");
    return category;
}

} // namespace kavrin
