#pragma once
// Waits for a coroutine in a nested event loop, handing back its value or rethrowing its
// exception (QCoro::waitFor of this QCoro version swallows exceptions and never returns).

#include <QEventLoop>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace kavrin::testing {

template<typename T>
T runBlocking(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto await = [&]() -> QCoro::Task<> {
        try {
            value.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    const QCoro::Task<> waiting = await();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void runBlocking(QCoro::Task<> task)
{
    runBlocking([](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await inner;
        co_return true;
    }(std::move(task)));
}

} // namespace kavrin::testing
