#include "StatementWatch.h"

#include <algorithm>

#include <sys/socket.h>

StatementWatch &StatementWatch::instance()
{
    static StatementWatch watch;
    return watch;
}

StatementWatch::~StatementWatch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::uint64_t StatementWatch::begin(int socket, Clock::time_point deadline)
{
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    const std::uint64_t ticket = m_nextTicket++;
    // Every statement gets the same time, so a new one's deadline is never the first to come
    // unless nothing else is in flight.
    const bool first = m_inFlight.empty();
    m_inFlight.emplace(ticket, InFlight{socket, deadline});
    if (first)
        m_changed.notify_all();
    return ticket;
}

bool StatementWatch::end(std::uint64_t ticket)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_inFlight.find(ticket);
    if (found == m_inFlight.end())
        return false;
    const bool ended = found->second.ended;
    m_inFlight.erase(found);
    return ended;
}

void StatementWatch::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto waiting = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                          [](const auto &entry) { return !entry.second.ended; });
        if (waiting == m_inFlight.end()) {
            m_changed.wait(lock);
            continue;
        }
        if (Clock::now() < waiting->second.deadline) {
            // A copy: the statement may end, and its entry go, while this waits.
            const Clock::time_point deadline = waiting->second.deadline;
            m_changed.wait_until(lock, deadline);
            continue;
        }
        // The statement's thread is inside it and cannot close the socket while this holds the lock.
        ::shutdown(waiting->second.socket, SHUT_RDWR);
        waiting->second.ended = true;
    }
}
