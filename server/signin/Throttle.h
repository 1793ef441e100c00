#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <initializer_list>
#include <mutex>

class LockWatch;
class Stores;

// Counts failed sign-ins per key (a user name, or a client's address) and locks a key that
// keeps failing: after a number of free failures each further one locks it for twice as long
// as the last, up to a longest lock-out. A key that stops failing is forgotten after a while.
//
// Counted in memory, or, where several instances serve one database, in the database under a
// kind of key, so that every instance sees every failure: N instances do not give a guesser N
// times the tries. Then the database's faults come out as StoreError.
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
    Throttle(Policy policy, Stores *shared, QString kind)
        : m_policy(policy), m_shared(shared), m_kind(std::move(kind))
    {}

    // Whether any of these keys is locked, each in its own throttle: those kept in one database
    // are looked up together, in one statement, or, given a watch that can tell they are not
    // locked, not at all.
    struct Key {
        const Throttle &throttle;
        QString key;
    };
    static bool anyLocked(std::initializer_list<Key> keys, Clock::time_point now, LockWatch *watch = nullptr);
    void failed(const QString &key, Clock::time_point now);
    void succeeded(const QString &key);

private:
    bool isLockedHere(const QString &key, Clock::time_point now) const;

    struct State {
        int failures = 0;
        Clock::time_point lockedUntil;
        Clock::time_point lastFailure;
    };
    void forgetOld(Clock::time_point now);
    Clock::duration lockFor(int failures) const;

    const Policy m_policy;
    Stores *const m_shared = nullptr;
    const QString m_kind;
    int m_sharedFailures = 0; // since old keys were last dropped from the database
    mutable std::mutex m_mutex;
    QHash<QString, State> m_states;
};
