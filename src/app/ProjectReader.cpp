/*
 * Opens the read-only connection lazily under a lock, and swaps databases only after stopping and
 * invalidating the earlier read.
 */
#include "ProjectReader.h"

namespace kavrin {

KavrinDatabase ProjectReader::Connection::open()
{
    const std::lock_guard lock(mutex);
    if (!reader)
        reader = database.openReader();
    return *reader;
}

void ProjectReader::setDatabase(std::optional<KavrinDatabase> database)
{
    supersede();
    m_connection = database ? std::make_shared<Connection>(std::move(*database)) : nullptr;
}

void ProjectReader::supersede()
{
    m_stop.request_stop();
    // A fresh source, so the next read's token starts unstopped.
    m_stop = std::stop_source();
    ++m_generation;
    m_running = 0;
}

} // namespace kavrin
