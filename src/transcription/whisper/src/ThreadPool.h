#pragma once
// A small pool of worker threads for data-parallel loops. Workers sleep on a condition
// variable between jobs. A job is cut into a few chunks per thread that every thread,
// the caller included, claims one at a time: a worker that wakes late (the machine is
// busy) simply finds less left to do, and nobody waits for it to start.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kavrin::whisper {

class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return int(m_workers.size()) + 1; }
    // Runs fn(begin, end) over [0, n) in chunks of at least `grain` (except the last); each
    // index is visited exactly once, chunks in any order and on any thread. If a chunk
    // throws, the rest still run and the first error is rethrown here.
    void parallelFor(std::int64_t n, std::int64_t grain, const std::function<void(std::int64_t, std::int64_t)>& fn);

private:
    using Job = std::function<void(std::int64_t, std::int64_t)>;
    struct Batch {
        const Job* job = nullptr;
        std::uint64_t generation = 0;
        std::int64_t n = 0;
        std::int64_t chunk = 0;
        std::int64_t chunks = 0;
    };
    void workerLoop();
    void runChunks(const Batch& batch);

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    Batch m_batch;
    // Generation in the high bits, the next unclaimed chunk in the low ones: a worker holding
    // an old batch cannot claim a chunk of a newer one.
    std::atomic<std::uint64_t> m_next{0};
    std::atomic<std::int64_t> m_finished{0};
    std::exception_ptr m_error; // the first a chunk threw, rethrown by parallelFor
    bool m_stop = false;
};

} // namespace kavrin::whisper
