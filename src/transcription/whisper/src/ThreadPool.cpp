#include "ThreadPool.h"

#include <algorithm>
#include <utility>

namespace kavrin::whisper {

namespace {
constexpr int kChunkBits = 16;
constexpr std::uint64_t kChunkMask = (std::uint64_t(1) << kChunkBits) - 1;
constexpr std::int64_t kChunksPerThread = 4;
} // namespace

ThreadPool::ThreadPool(int threads) {
    for (int i = 1; i < std::max(1, threads); ++i)
        m_workers.emplace_back([this] { workerLoop(); });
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

void ThreadPool::runChunks(const Batch& batch) {
    const std::uint64_t tag = batch.generation << kChunkBits;
    std::uint64_t next = m_next.load(std::memory_order_acquire);
    for (;;) {
        if ((next & ~kChunkMask) != tag || std::int64_t(next & kChunkMask) >= batch.chunks)
            return;
        if (!m_next.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel))
            continue;
        const std::int64_t begin = std::int64_t(next & kChunkMask) * batch.chunk;
        try {
            (*batch.job)(begin, std::min(batch.n, begin + batch.chunk));
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (!m_error)
                m_error = std::current_exception();
        }
        if (m_finished.fetch_add(1, std::memory_order_acq_rel) + 1 == batch.chunks) {
            std::lock_guard lock(m_mutex);
            m_done.notify_all();
        }
        next = m_next.load(std::memory_order_acquire);
    }
}

void ThreadPool::workerLoop() {
    std::uint64_t seen = 0;
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_batch.generation != seen; });
            if (m_stop)
                return;
            batch = m_batch;
            seen = batch.generation;
        }
        runChunks(batch);
    }
}

void ThreadPool::parallelFor(std::int64_t n, std::int64_t grain, const Job& fn) {
    if (n <= 0)
        return;
    grain = std::max<std::int64_t>(1, grain);
    const std::int64_t most = std::min<std::int64_t>(size() * kChunksPerThread, std::int64_t(kChunkMask));
    std::int64_t chunks = std::min(most, std::max<std::int64_t>(1, n / grain));
    if (chunks <= 1 || m_workers.empty()) {
        fn(0, n);
        return;
    }
    const std::int64_t chunk = (n + chunks - 1) / chunks;
    chunks = (n + chunk - 1) / chunk;
    Batch batch;
    {
        std::lock_guard lock(m_mutex);
        batch = {&fn, m_batch.generation + 1, n, chunk, chunks};
        m_batch = batch;
        m_finished.store(0, std::memory_order_relaxed);
        m_next.store(batch.generation << kChunkBits, std::memory_order_release);
    }
    m_wake.notify_all();
    runChunks(batch);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_finished.load(std::memory_order_acquire) == chunks; });
    // Every chunk has ended, so `fn` is no longer in use and an error can leave.
    if (m_error)
        std::rethrow_exception(std::exchange(m_error, nullptr));
}

} // namespace kavrin::whisper
