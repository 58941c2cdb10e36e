#pragma once
// What a finished future failed with: the error text when it is of the expected type, a
// marked text for any other error, "no error" when it succeeded.

#include <QFuture>
#include <QString>

#include <exception>
#include <type_traits>

namespace kavrin::testing {

template<class Expected, class T>
QString failureOf(QFuture<T> future)
{
    try {
        future.waitForFinished();
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        if constexpr (std::is_same_v<Expected, std::exception>)
            return text;
        else
            return dynamic_cast<const Expected*>(&error) ? text : QStringLiteral("unexpected error: ") + text;
    }
    return QStringLiteral("no error");
}

} // namespace kavrin::testing
