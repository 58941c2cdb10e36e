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
    using Job = std::function<void(std::int64_t, std::int64_t)>;

    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return int(m_workers.size()) + 1; }
    // Runs fn(begin, end) over [0, n) in chunks of at least `grain` (except the last); each
    // index is visited exactly once, chunks in any order and on any thread. If a chunk
    // throws, the rest still run and the first error is rethrown here.
    void parallelFor(std::int64_t n, std::int64_t grain, const Job& fn);

    // One step of a sequence: `job` over [0, n) as in parallelFor (none if n is 0), then
    // `then` once, before anything of the next stage starts.
    struct Stage {
        std::int64_t n = 0;
        std::int64_t grain = 1;
        Job job;
        std::function<void()> then;
    };
    // Runs the stages in order. Whichever thread finishes a stage's last chunk runs its `then`
    // and hands out the next stage, so a sequence of short jobs never waits for a sleeping
    // thread to wake up between them: a thread that runs out of work sleeps, the other goes
    // on. After an error (rethrown here) the remaining stages are skipped.
    void run(const std::vector<Stage>& stages);

private:
    struct Batch {
        const std::vector<Stage>* stages = nullptr;
        std::size_t stage = 0;
        std::uint64_t generation = 0;
        std::int64_t n = 0;
        std::int64_t chunk = 0;
        std::int64_t chunks = 0;
    };
    void workerLoop();
    // Claims and runs chunks of `batch` and of the stages this thread hands out after it;
    // returns the generation of the last batch it worked on.
    std::uint64_t runChunks(Batch batch);
    // Runs stages from `first` on until one needs the pool, which it hands out; an empty
    // batch (and the sequence marked finished) when none is left or an error occurred.
    Batch start(const std::vector<Stage>& stages, std::size_t first);
    void recordError();

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake; // a new batch, the end of a sequence, or stop
    Batch m_batch;
    bool m_running = false; // a sequence is under way
    // Generation in the high bits, the next unclaimed chunk in the low ones: a worker holding
    // an old batch cannot claim a chunk of a newer one.
    std::atomic<std::uint64_t> m_next{0};
    std::atomic<std::int64_t> m_finished{0};
    std::atomic<bool> m_failed{false};
    std::exception_ptr m_error; // the first a chunk threw, rethrown by run
    bool m_stop = false;
};

} // namespace kavrin::whisper
