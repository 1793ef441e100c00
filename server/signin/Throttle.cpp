/*
 * Keeps the failure counts and locks in one of two places, chosen by m_shared: the in-memory
 * table, timed by the caller's steady clock, or the database, timed by the wall clock. A failure
 * is counted first, and its new count gives the length of the lock through lockFor. A success
 * wipes the key's count, and anyLocked only reads. m_mutex guards the table and the counter that
 * paces the database cleanups.
 */
#include "Throttle.h"

#include "LockWatch.h"
#include "Stores.h"

#include <algorithm>

namespace {
// Beyond this many keys the stale ones are dropped, so that made-up names cannot fill memory.
constexpr qsizetype MaxKeys = 100000;
// In the database, the stale keys are dropped after this many failures.
constexpr int FailuresBetweenCleanups = 1000;

// Instances on several machines compare times by the wall clock.
qint64 wallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

qint64 ms(Throttle::Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}
} // namespace

Throttle::Clock::duration Throttle::lockFor(int failures) const
{
    // With the default policy the 6th failure locks for 1 s, the 7th for 2 s and the 11th for 32
    // s; the 12th would give 64 s and is cut to 60. The loop stops once the longest lock is
    // reached, so a huge count cannot overflow the duration.
    const int beyond = failures - m_policy.freeFailures;
    Clock::duration lock = m_policy.firstLock;
    for (int i = 1; i < beyond && lock < m_policy.longestLock; ++i)
        lock *= 2;
    return std::min(lock, m_policy.longestLock);
}

bool Throttle::anyLocked(std::initializer_list<Key> keys, Clock::time_point now, LockWatch *watch)
{
    Stores *shared = nullptr;
    QList<std::pair<QString, QString>> sharedKeys;
    for (const Key &key : keys) {
        if (!key.throttle.m_shared) {
            // A lock found in memory settles the answer before the watch or the database is asked.
            if (key.throttle.isLockedHere(key.key, now))
                return true;
            continue;
        }
        // The collected keys go to one database in a single lookup, so they must all share the
        // same Stores.
        Q_ASSERT(!shared || shared == key.throttle.m_shared);
        shared = key.throttle.m_shared;
        sharedKeys.append({key.throttle.m_kind, key.key});
    }
    if (!shared)
        return false;
    // No value means that the watch cannot tell, or that there is none, and the database decides;
    // an empty hash means no key is locked.
    const std::optional<QHash<LockWatch::KindKey, qint64>> seen =
        watch ? watch->locksOf(sharedKeys) : std::nullopt;
    if (seen && seen->isEmpty())
        return false;
    const bool locked = shared->local().signIns.latestLock(sharedKeys) > wallMs();
    if (seen && !locked)
        watch->lifted(*seen);
    return locked;
}

bool Throttle::isLockedHere(const QString &key, Clock::time_point now) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_states.constFind(key);
    return found != m_states.cend() && found->lockedUntil > now;
}

void Throttle::failed(const QString &key, Clock::time_point now)
{
    if (m_shared) {
        Store &store = m_shared->local();
        const qint64 wall = wallMs();
        const int failures = store.signIns.countFailure(m_kind, key, wall, wall - ms(m_policy.forgetAfter));
        if (failures > m_policy.freeFailures)
            store.signIns.lockKey(m_kind, key, wall + ms(lockFor(failures)));
        // Taken only after the count and the lock are stored, since it protects just
        // m_sharedFailures and the cleanup it triggers.
        std::lock_guard lock(m_mutex);
        if (++m_sharedFailures >= FailuresBetweenCleanups) {
            m_sharedFailures = 0;
            store.signIns.forgetOldFailures(m_kind, wall - ms(m_policy.forgetAfter), wall);
        }
        return;
    }
    std::lock_guard lock(m_mutex);
    // Only a new key makes the table grow, so a known one never sets off the sweep.
    if (m_states.size() >= MaxKeys && !m_states.contains(key))
        forgetOld(now);
    State &state = m_states[key];
    // The sweep runs only on a full table, so a stale entry can still be here: its count starts
    // again from zero.
    if (state.failures > 0 && now - state.lastFailure > m_policy.forgetAfter)
        state = {};
    ++state.failures;
    state.lastFailure = now;
    if (state.failures > m_policy.freeFailures)
        state.lockedUntil = now + lockFor(state.failures);
}

void Throttle::succeeded(const QString &key)
{
    if (m_shared) {
        m_shared->local().signIns.forgetFailures(m_kind, key);
        return;
    }
    std::lock_guard lock(m_mutex);
    m_states.remove(key);
}

// The caller holds m_mutex, which is not recursive: locking it here again would deadlock.
void Throttle::forgetOld(Clock::time_point now)
{
    m_states.removeIf([&](const auto &entry) {
        return entry.value().lockedUntil <= now && now - entry.value().lastFailure > m_policy.forgetAfter;
    });
    // Still full: an attack with made-up keys. Keep the locks, then give up on bounded memory's side.
    if (m_states.size() >= MaxKeys)
        m_states.removeIf([&](const auto &entry) { return entry.value().lockedUntil <= now; });
    // Whatever is left by now is locked, and goes too, which keeps the table within MaxKeys.
    if (m_states.size() >= MaxKeys)
        m_states.clear();
}
