#pragma once
// Reads of the open project that can take longer than a frame: each runs on a worker thread,
// on a read-only connection of the project's own, so the window neither waits for the reads
// nor for the writes of the shared connection. A newer read supersedes the one running,
// whose result is dropped; a read still running when its owner goes holds only the
// connection, stops at its next check and its result goes nowhere.

#include "AppAlertError.h"

#include <kavrin/data/KavrinDatabase.h>
#include <kavrin/model/CancellationError.h>

#include <QFuture>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>

namespace kavrin {

class ProjectReader {
public:
    template<typename Result>
    struct Outcome {
        Result result{};
        std::optional<QString> error; // the failure's description
        bool cancelled = false;
    };

    ProjectReader() = default;
    ~ProjectReader() { m_stop.request_stop(); }
    ProjectReader(const ProjectReader&) = delete;
    ProjectReader& operator=(const ProjectReader&) = delete;

    // The project read from (none reads nothing); supersedes the running read.
    void setDatabase(std::optional<KavrinDatabase> database);
    bool hasDatabase() const { return m_connection != nullptr; }
    // Whether the newest read is still running.
    bool isReading() const { return m_running != 0; }
    // Drops the running read's result and asks it to stop.
    void supersede();

    // Runs read(database, stop) on a worker thread and then apply(outcome) on context's
    // thread, unless a newer read or another database came meanwhile or context is gone.
    // Returns the worker's future, for an owner that must wait for it; without a database
    // nothing runs and the future is invalid.
    template<typename Read, typename Apply>
    auto run(QObject* context, Read read, Apply apply);

private:
    // Opened by the first read on its worker thread: opening waits while another connection
    // is writing, and the window must not.
    struct Connection {
        explicit Connection(KavrinDatabase database) : database(std::move(database)) {}
        KavrinDatabase open();
        std::mutex mutex;
        KavrinDatabase database;
        std::optional<KavrinDatabase> reader;
    };

    std::shared_ptr<Connection> m_connection;
    // Each read gets the next number; only the newest one's result is applied.
    quint64 m_generation = 0;
    quint64 m_running = 0; // the newest read while it runs, else 0
    std::stop_source m_stop;
};

template<typename Read, typename Apply>
auto ProjectReader::run(QObject* context, Read read, Apply apply)
{
    using Result = std::decay_t<std::invoke_result_t<const Read&, const KavrinDatabase&, std::stop_token>>;
    supersede();
    if (!m_connection)
        return QFuture<Outcome<Result>>();
    const quint64 generation = m_generation;
    m_running = generation;
    QFuture<Outcome<Result>> future = QtConcurrent::run(
        [connection = m_connection, read = std::move(read), stop = m_stop.get_token()]() -> Outcome<Result> {
            Outcome<Result> outcome;
            if (stop.stop_requested()) {
                outcome.cancelled = true;
                return outcome;
            }
            // Caught here: QtConcurrent would hand anything but a QException back unnamed.
            try {
                outcome.result = read(connection->open(), stop);
            } catch (const CancellationError&) {
                outcome.cancelled = true;
            } catch (...) {
                outcome.error = currentExceptionDescription(std::current_exception());
            }
            return outcome;
        });
    // The continuation is dropped with context, which owns this reader. A read that finished
    // before it was attached would be applied inside run(): the result always comes from the
    // event loop instead, as its callers expect.
    future.then(context, [this, context, generation, apply = std::move(apply)](const Outcome<Result>& outcome) {
        QMetaObject::invokeMethod(
            context,
            [this, generation, apply, outcome] {
                if (generation != m_generation)
                    return;
                m_running = 0;
                apply(outcome);
            },
            Qt::QueuedConnection);
    });
    return future;
}

} // namespace kavrin
