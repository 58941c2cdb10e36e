#include "ThreadPool.h"

#include <algorithm>

namespace kavrin::whisper {

ThreadPool::ThreadPool(int threads) {
    for (int i = 1; i < std::max(1, threads); ++i)
        m_workers.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto& t : m_workers)
        t.join();
}

void ThreadPool::workerLoop(int index) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(std::int64_t, std::int64_t)>* job;
        std::int64_t n, chunk;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop)
                return;
            seen = m_generation;
            job = m_job;
            n = m_n;
            chunk = m_chunk;
        }
        const std::int64_t begin = std::int64_t(index) * chunk;
        if (begin < n)
            (*job)(begin, std::min(n, begin + chunk));
        {
            std::lock_guard lock(m_mutex);
            if (--m_pending == 0)
                m_done.notify_one();
        }
    }
}

void ThreadPool::parallelFor(std::int64_t n, std::int64_t grain,
                             const std::function<void(std::int64_t, std::int64_t)>& fn) {
    if (n <= 0)
        return;
    const std::int64_t parts = std::min<std::int64_t>(size(), std::max<std::int64_t>(1, n / std::max<std::int64_t>(1, grain)));
    if (parts <= 1 || m_workers.empty()) {
        fn(0, n);
        return;
    }
    const std::int64_t chunk = (n + parts - 1) / parts;
    {
        std::lock_guard lock(m_mutex);
        m_job = &fn;
        m_n = n;
        m_chunk = chunk;
        m_pending = int(m_workers.size());
        ++m_generation;
    }
    m_wake.notify_all();
    fn(0, std::min(n, chunk));
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_pending == 0; });
}

} // namespace kavrin::whisper
