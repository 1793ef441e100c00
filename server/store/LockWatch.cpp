#include "LockWatch.h"

#include "Stores.h"

#include <QDateTime>

namespace {
// Failures this much older than the last look are read again: the clocks of the instances'
// machines may differ by this much, and a lock is written a moment after its failure.
constexpr qint64 ClockMarginMs = 2000;
// Older than this, the last look tells nothing.
constexpr qint64 StaleMs = 1000;
} // namespace

std::optional<QHash<LockWatch::KindKey, qint64>> LockWatch::locksOf(const QList<KindKey> &keys)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool due = now - m_lookedAt.load() >= PollMs || m_failures.load() != m_failuresSeen.load();
    if (due && !m_looking.exchange(true)) {
        try {
            look(now);
        } catch (...) {
            m_looking = false;
            throw;
        }
        m_looking = false;
    }
    if (now - m_lookedAt.load() > StaleMs || m_failures.load() != m_failuresSeen.load())
        return std::nullopt;
    QHash<KindKey, qint64> seen;
    std::lock_guard lock(m_mutex);
    for (const KindKey &key : keys) {
        const auto found = m_locked.constFind(key);
        if (found != m_locked.cend() && found.value() > now)
            seen.insert(key, found.value());
    }
    return seen;
}

void LockWatch::lifted(const QHash<KindKey, qint64> &seen)
{
    std::lock_guard lock(m_mutex);
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        const auto found = m_locked.constFind(it.key());
        if (found != m_locked.cend() && found.value() == it.value())
            m_locked.erase(found);
    }
}

void LockWatch::look(qint64 now)
{
    const quint64 failures = m_failures.load();
    const qint64 last = m_lookedAt.load();
    // The first look reads every lock; the next ones the keys that failed since.
    const QList<SignInStore::Lock> locks =
        m_stores.local().signIns.locksSince(last == 0 ? 0 : last - ClockMarginMs, now);
    {
        std::lock_guard lock(m_mutex);
        m_locked.removeIf([now](const auto &entry) { return entry.value() <= now; });
        for (const SignInStore::Lock &found : locks)
            m_locked.insert({found.kind, found.key}, found.until);
    }
    m_failuresSeen = failures;
    m_lookedAt = now;
}
