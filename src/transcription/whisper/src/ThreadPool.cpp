#include "ThreadPool.h"

#include <algorithm>
#include <utility>

namespace kavrin::whisper {

namespace {
constexpr int kChunkBits = 16;
constexpr std::uint64_t kChunkMask = (std::uint64_t(1) << kChunkBits) - 1;
constexpr std::int64_t kChunksPerThread = 4;
} // namespace

ThreadPool::ThreadPool(int threads)
{
    for (int i = 1; i < std::max(1, threads); ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto& t : m_workers)
        t.join();
}

void ThreadPool::recordError()
{
    std::lock_guard lock(m_mutex);
    if (!m_error)
        m_error = std::current_exception();
    m_failed.store(true, std::memory_order_release);
}

ThreadPool::Batch ThreadPool::start(const std::vector<Stage>& stages, std::size_t first)
{
    const std::int64_t most = std::min<std::int64_t>(size() * kChunksPerThread, std::int64_t(kChunkMask));
    for (std::size_t i = first; i < stages.size() && !m_failed.load(std::memory_order_acquire); ++i) {
        const Stage& stage = stages[i];
        const std::int64_t n = stage.job ? stage.n : 0;
        std::int64_t chunks = n > 0 ? std::min(most, std::max<std::int64_t>(1, n / std::max<std::int64_t>(1, stage.grain)))
                                    : 0;
        if (chunks > 1 && !m_workers.empty()) {
            const std::int64_t chunk = (n + chunks - 1) / chunks;
            chunks = (n + chunk - 1) / chunk;
            Batch batch;
            {
                std::lock_guard lock(m_mutex);
                batch = {&stages, i, m_batch.generation + 1, n, chunk, chunks};
                m_batch = batch;
                m_finished.store(0, std::memory_order_relaxed);
                m_next.store(batch.generation << kChunkBits, std::memory_order_release);
            }
            m_wake.notify_all();
            return batch;
        }
        // Too small to share: here and now.
        try {
            if (n > 0)
                stage.job(0, n);
            if (stage.then)
                stage.then();
        } catch (...) {
            recordError();
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
    }
    m_wake.notify_all();
    return {};
}

std::uint64_t ThreadPool::runChunks(Batch batch)
{
    std::uint64_t generation = batch.generation;
    while (batch.stages) {
        const std::uint64_t tag = batch.generation << kChunkBits;
        std::uint64_t next = m_next.load(std::memory_order_acquire);
        if ((next & ~kChunkMask) != tag || std::int64_t(next & kChunkMask) >= batch.chunks)
            break;
        if (!m_next.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel))
            continue;
        const Stage& stage = (*batch.stages)[batch.stage];
        const std::int64_t begin = std::int64_t(next & kChunkMask) * batch.chunk;
        try {
            stage.job(begin, std::min(batch.n, begin + batch.chunk));
        } catch (...) {
            recordError();
        }
        if (m_finished.fetch_add(1, std::memory_order_acq_rel) + 1 != batch.chunks)
            continue;
        // The stage's last chunk: its `then` and the next stage are this thread's.
        if (stage.then && !m_failed.load(std::memory_order_acquire)) {
            try {
                stage.then();
            } catch (...) {
                recordError();
            }
        }
        batch = start(*batch.stages, batch.stage + 1);
        if (batch.stages)
            generation = batch.generation;
    }
    return generation;
}

void ThreadPool::workerLoop()
{
    std::uint64_t seen = 0;
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_batch.generation != seen; });
            if (m_stop)
                return;
            batch = m_batch;
        }
        seen = runChunks(batch);
    }
}

void ThreadPool::run(const std::vector<Stage>& stages)
{
    {
        std::lock_guard lock(m_mutex);
        m_running = true;
        m_error = nullptr;
        m_failed.store(false, std::memory_order_relaxed);
    }
    std::uint64_t seen = runChunks(start(stages, 0));
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return !m_running || m_batch.generation != seen; });
            if (!m_running)
                break;
            batch = m_batch;
        }
        seen = runChunks(batch);
    }
    // The sequence has ended, so no thread uses the stages any more and an error can leave.
    std::lock_guard lock(m_mutex);
    if (m_error)
        std::rethrow_exception(std::exchange(m_error, nullptr));
}

void ThreadPool::parallelFor(std::int64_t n, std::int64_t grain, const Job& fn)
{
    if (n <= 0)
        return;
    if (m_workers.empty() || n / std::max<std::int64_t>(1, grain) <= 1) {
        fn(0, n);
        return;
    }
    run({Stage{n, grain, fn, {}}});
}

} // namespace kavrin::whisper
