/*
 * Runs queued tasks on a fixed set of threads, taking them in the order they came. One mutex
 * guards the queue, the running count and the stop flag, and one condition variable tells both
 * idle threads and waitForDone of their changes.
 */
#include "WorkerPool.h"

#include <sys/resource.h>
#include <unistd.h>

WorkerPool::WorkerPool(int threads, std::function<void()> threadEnds, Priority priority)
    : m_threadEnds(std::move(threadEnds))
{
    // m_threads is the last member declared, so the mutex, the queue and m_threadEnds exist before
    // the first thread runs.
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this, priority] { run(priority); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void WorkerPool::start(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    // One wake-up alone could go to a caller of waitForDone, which waits on the same condition,
    // and leave the task lying.
    m_changed.notify_all();
}

int WorkerPool::pending()
{
    std::lock_guard lock(m_mutex);
    return int(m_tasks.size()) + m_running;
}

void WorkerPool::waitForDone()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_tasks.empty() && m_running == 0; });
}

void WorkerPool::run(Priority priority)
{
    // Work here yields to the threads that serve requests (on Linux a thread has its own nice value).
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), priority);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        // The queue is empty here only when the pool is stopping; tasks still queued at that time
        // are run first.
        if (m_tasks.empty())
            break;
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // Counted in the same locked step that takes the task from the queue, so that waitForDone
        // cannot see it in neither place.
        ++m_running;
        lock.unlock();
        task();
        lock.lock();
        --m_running;
        m_changed.notify_all();
    }
    lock.unlock();
    if (m_threadEnds)
        m_threadEnds();
}
