#pragma once
// Long work on a thread of its own, for tests of how soon a stop request ends it: how it
// ended, and how long after the request.

#include <kavrin/model/CancellationError.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <stop_token>
#include <thread>

#include <time.h>

namespace kavrin::testing {

class StoppableWork {
public:
    using Clock = std::chrono::steady_clock;

    // Starts `work` with the thread's stop token and returns once it is running.
    explicit StoppableWork(std::function<void(std::stop_token)> work)
        : m_thread([this, work = std::move(work)](std::stop_token stop) {
              m_started = true;
              try {
                  work(stop);
                  m_outcome = QStringLiteral("finished before the stop");
              } catch (const CancellationError&) {
                  m_outcome = QStringLiteral("cancelled");
              } catch (const std::exception& e) {
                  m_outcome = QString::fromUtf8(e.what());
              }
              m_endedCpu = processCpuSeconds();
              m_ended = Clock::now();
          })
    {
        while (!m_started)
            std::this_thread::yield();
    }

    // Requests the stop and waits for the work to end; returns how it ended ("cancelled",
    // "finished before the stop" or the error's text).
    QString stop()
    {
        m_requested = Clock::now();
        m_requestedCpu = processCpuSeconds();
        m_thread.request_stop();
        m_thread.join();
        return m_outcome;
    }

    // Seconds from the stop request to the end of the work.
    double latency() const { return std::chrono::duration<double>(m_ended - m_requested).count(); }

    // Processor seconds the whole process spent from the stop request to the end of the work:
    // for work that computes rather than waits, the same bound without the machine's other load
    // (the waiting test thread spends none).
    double cpuLatency() const { return m_endedCpu - m_requestedCpu; }

private:
    static double processCpuSeconds()
    {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }

    std::atomic<bool> m_started = false;
    QString m_outcome;
    Clock::time_point m_requested;
    Clock::time_point m_ended;
    double m_requestedCpu = 0;
    double m_endedCpu = 0;
    std::jthread m_thread; // last: joined (after a stop request) before the fields above go
};

} // namespace kavrin::testing
