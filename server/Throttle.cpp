#include "Throttle.h"

#include <algorithm>

namespace {
// Beyond this many keys the stale ones are dropped, so that made-up names cannot fill memory.
constexpr qsizetype MaxKeys = 100000;
} // namespace

bool Throttle::isLocked(const QString &key, Clock::time_point now) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_states.constFind(key);
    return found != m_states.cend() && found->lockedUntil > now;
}

void Throttle::failed(const QString &key, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    if (m_states.size() >= MaxKeys && !m_states.contains(key))
        forgetOld(now);
    State &state = m_states[key];
    if (state.failures > 0 && now - state.lastFailure > m_policy.forgetAfter)
        state = {};
    ++state.failures;
    state.lastFailure = now;
    const int beyond = state.failures - m_policy.freeFailures;
    if (beyond > 0) {
        Clock::duration lock = m_policy.firstLock;
        for (int i = 1; i < beyond && lock < m_policy.longestLock; ++i)
            lock *= 2;
        state.lockedUntil = now + std::min(lock, m_policy.longestLock);
    }
}

void Throttle::succeeded(const QString &key)
{
    std::lock_guard lock(m_mutex);
    m_states.remove(key);
}

void Throttle::forgetOld(Clock::time_point now)
{
    m_states.removeIf([&](const auto &entry) {
        // Both tests are needed: a lock may outlast forgetAfter, and its entry must stay until it
        // ends.
        return entry.value().lockedUntil <= now && now - entry.value().lastFailure > m_policy.forgetAfter;
    });
    // Still full: an attack with made-up keys. Keep the locks, then give up on bounded memory's side.
    if (m_states.size() >= MaxKeys)
        m_states.removeIf([&](const auto &entry) { return entry.value().lockedUntil <= now; });
    if (m_states.size() >= MaxKeys)
        m_states.clear();
}
