#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// One line per request on standard output, written by a thread of its own so that a slow
// reader of the output never holds up a request; lines beyond a bound are counted, not kept.
class AccessLog {
public:
    AccessLog();
    ~AccessLog();

    // "time address method request status duration": the request as the service names it.
    void write(const QByteArray &address, const QByteArray &method, const QByteArray &request, int status,
               double milliseconds, bool keyDerived);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<QByteArray> m_lines;
    qint64 m_dropped = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
