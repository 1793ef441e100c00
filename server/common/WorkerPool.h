#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few low-priority threads for costly work (key derivations), so that the threads serving
// requests never run it. Each thread calls threadEnds before it ends, to close what it opened.
class WorkerPool {
public:
    // Niceness of the threads: Low yields to the serving threads, Lowest to Low as well; Normal
    // is for a command whose work is all there is.
    enum Priority { Normal = 0, Low = 10, Lowest = 19 };
    WorkerPool(int threads, std::function<void()> threadEnds, Priority priority = Low);
    ~WorkerPool(); // runs what is queued, then ends the threads

    void start(std::function<void()> task);
    // Tasks queued or running now.
    int pending();
    int threads() const { return int(m_threads.size()); }
    // Waits until nothing is queued or running.
    void waitForDone();

private:
    void run(Priority priority);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    int m_running = 0;
    bool m_stopping = false;
    std::function<void()> m_threadEnds;
    std::vector<std::thread> m_threads;
};
