#pragma once
// A small pool of worker threads for data-parallel loops. Workers sleep on a condition
// variable between jobs; the calling thread takes a share of every job.

#include <condition_variable>
#include <cstdint>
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
    // Runs fn(begin, end) over [0, n) split into about size() chunks of at least `grain`.
    void parallelFor(std::int64_t n, std::int64_t grain, const std::function<void(std::int64_t, std::int64_t)>& fn);

private:
    void workerLoop(int index);

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void(std::int64_t, std::int64_t)>* m_job = nullptr;
    std::int64_t m_n = 0;
    std::int64_t m_chunk = 0;
    std::uint64_t m_generation = 0;
    int m_pending = 0;
    bool m_stop = false;
};

} // namespace kavrin::whisper
