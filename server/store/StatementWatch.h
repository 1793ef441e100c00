#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

// Ends the connection of a statement that a database does not answer in time. A database that
// hangs (stopped, swapping, cut off behind a link that still acknowledges) would otherwise hold
// each serving thread for as long as it hangs: the kernel answers for it, so neither TCP's time-
// outs nor keepalives notice. One thread of its own watches every statement in flight and shuts
// the socket of one past its deadline, which makes the statement fail at once.
class StatementWatch {
public:
    using Clock = std::chrono::steady_clock;
    static StatementWatch &instance();
    ~StatementWatch();

    // A statement is sent on the socket (a duplicate of the connection's, owned by the caller
    // until it is closed, so that the number cannot name another socket meanwhile).
    std::uint64_t begin(int socket, Clock::time_point deadline);
    // It is answered, or failed; true when its deadline ended it.
    bool end(std::uint64_t ticket);

private:
    StatementWatch() = default;
    void run();

    struct InFlight {
        int socket;
        Clock::time_point deadline;
        bool ended = false;
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint64_t, InFlight> m_inFlight; // by ticket: deadlines come in the same order
    std::uint64_t m_nextTicket = 1;
    bool m_stopping = false;
    std::thread m_thread;
};
