/*
 * Each caller formats its finished line and queues it; one writer thread takes the whole queue at
 * a time and prints it with the lock released. The queue, the drop count and the stop flag share
 * one mutex, and the condition variable wakes the writer when a line or the stop arrives.
 */
#include "AccessLog.h"

#include <QDateTime>

#include <cstdio>

namespace {
constexpr std::size_t MaxWaitingLines = 10000;
}

// The thread is the last member declared, so all that run() touches is already built when it
// starts.
AccessLog::AccessLog() : m_thread([this] { run(); }) {}

AccessLog::~AccessLog()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_ready.notify_one();
    m_thread.join();
}

void AccessLog::write(const QByteArray &address, const QByteArray &method, const QByteArray &request,
                      int status, double milliseconds, bool keyDerived)
{
    QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
    line += ' ' + address + ' ' + method + ' ' + (request.isEmpty() ? QByteArray("-") : request) + ' '
            + QByteArray::number(status) + ' ' + QByteArray::number(milliseconds, 'f', 1) + "ms";
    if (keyDerived)
        line += " key-derived";
    line += '\n';
    {
        std::lock_guard lock(m_mutex);
        if (m_lines.size() >= MaxWaitingLines) {
            ++m_dropped;
            return;
        }
        m_lines.push_back(std::move(line));
    }
    m_ready.notify_one();
}

void AccessLog::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_ready.wait(lock, [this] { return m_stopping || !m_lines.empty(); });
        // Stopping alone does not end the loop: lines still queued are written first.
        if (m_lines.empty() && m_stopping)
            return;
        std::deque<QByteArray> lines;
        lines.swap(m_lines);
        const qint64 dropped = std::exchange(m_dropped, 0);
        lock.unlock();
        for (const QByteArray &line : lines)
            std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
        if (dropped > 0)
            std::fprintf(stdout, "(%lld log lines dropped: the output is read too slowly)\n", dropped);
        std::fflush(stdout);
        lock.lock();
    }
}
