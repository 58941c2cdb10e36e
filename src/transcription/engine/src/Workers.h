#pragma once
// Runs a job on a thread pool and hands back a QFuture that rethrows the job's exception
// with its own type (QtConcurrent::run would wrap non-Qt exceptions).

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>

namespace kavrin::detail {

template<class Job>
auto startOnPool(QThreadPool& pool, Job job) -> QFuture<std::invoke_result_t<Job&>>
{
    using Result = std::invoke_result_t<Job&>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    pool.start([promise, job = std::move(job)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>)
                job();
            else
                promise->addResult(job());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace kavrin::detail
