#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>

// Counts failed sign-ins per key (a user name, or a client's address) and locks a key that
// keeps failing: after a number of free failures each further one locks it for twice as long
// as the last, up to a longest lock-out. A key that stops failing is forgotten after a while.
class Throttle {
public:
    using Clock = std::chrono::steady_clock;
    struct Policy {
        int freeFailures = 5;
        Clock::duration firstLock = std::chrono::seconds(1);
        Clock::duration longestLock = std::chrono::seconds(60);
        Clock::duration forgetAfter = std::chrono::minutes(15);
    };
    explicit Throttle(Policy policy) : m_policy(policy) {}

    bool isLocked(const QString &key, Clock::time_point now) const;
    void failed(const QString &key, Clock::time_point now);
    void succeeded(const QString &key);

private:
    struct State {
        int failures = 0;
        Clock::time_point lockedUntil;
        Clock::time_point lastFailure;
    };
    void forgetOld(Clock::time_point now);

    const Policy m_policy;
    mutable std::mutex m_mutex;
    QHash<QString, State> m_states;
};
