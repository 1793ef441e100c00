#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

class Stores;

// The sign-in locks that the database holds, as this instance read them a moment ago: a sign-in
// that a tag answers (the right password, known here) would otherwise ask the database for its
// name's and address's locks on every request, the one look at the database a GetTD needs.
//
// The request that finds the last look PollMs old looks again, reading the keys that failed
// since then (and a little before, for the clocks of other machines); a lock that any instance
// set is seen here from then on. A failure counted here is seen at once: until a look after it,
// the watch tells nothing. A key that the watch holds locked is asked of the database all the
// same, as a success or a new password may have lifted its lock; and when no look has succeeded
// for a second (the database is away), the watch tells nothing either.
class LockWatch {
public:
    using KindKey = std::pair<QString, QString>;
    static constexpr qint64 PollMs = 50;

    explicit LockWatch(Stores &stores) : m_stores(stores) {}

    // The locks not yet ended that the watch holds for these keys (none: not locked), or nothing
    // when it cannot tell. Raises StoreError when the look this call took failed.
    std::optional<QHash<KindKey, qint64>> locksOf(const QList<KindKey> &keys);
    // The database holds none of these keys locked: forgets the locks seen by locksOf(), unless
    // a look read a new lock of the key since.
    void lifted(const QHash<KindKey, qint64> &seen);
    // A failure was counted here.
    void failureCounted() { ++m_failures; }

private:
    void look(qint64 now);

    Stores &m_stores;
    std::atomic<bool> m_looking{false};
    std::atomic<qint64> m_lookedAt{0};    // when the last successful look began (ms since the epoch)
    std::atomic<quint64> m_failures{0};   // counted here
    std::atomic<quint64> m_failuresSeen{0}; // counted here before the last successful look began
    std::mutex m_mutex;
    // Until when. As many as the database holds locked: the accounts whose budget ran out, and
    // the keys locked in the last minute, which the pace of key derivations bounds.
    QHash<KindKey, qint64> m_locked;
};
