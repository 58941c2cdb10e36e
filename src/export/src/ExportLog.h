#pragma once
// The formatters' log category.

#include <QLoggingCategory>

namespace kavrin {

inline const QLoggingCategory& lcExport()
{
    static const QLoggingCategory category("kavrin.export");
    return category;
}

} // namespace kavrin
