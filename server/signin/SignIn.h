#pragma once

#include "LockWatch.h"
#include "Passwords.h"
#include "Store.h"
#include "Throttle.h"
#include "WorkerPool.h"

#include <QByteArray>
#include <QHash>
#include <QReadWriteLock>
#include <QSet>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class Stores;

// Checks names and passwords, keeping the key derivation off the threads that serve requests.
//
// A sign-in whose name and password were verified once is recognised by a tag, a keyed hash
// (HMAC-SHA256 with a secret kept in a file beside the database) of the name and password:
// the tags stay in memory and in the database, so a restart does not make every user pay for a
// derivation again, and no password is kept anywhere. Other sign-ins derive the key on a small
// pool of low-priority worker threads. A password that a teacher sets anew makes every service
// on the database forget the user's tags within a second.
//
// Guesses: a name has at most one password check in flight that the tags cannot answer, across
// every instance, held for the refusal delay after a failure, so that a guesser gets about one
// try a second however many connections and addresses he has; the others are refused at once.
// Failed sign-ins lock the name and the client address for a while, and a name's failures have
// a budget (100 in 30 days) past which it stays locked until a teacher sets a new password.
// While locked, every attempt is refused at once, right password or not, so that the lock tells
// nothing, except from a device that signed in to the account before (its token, sent by the
// client, kept only as a keyed hash): a student keeps working on her own machine while a
// classmate guesses, even behind the school's one address.
class SignIn {
public:
    struct Settings {
        std::chrono::milliseconds refusalDelay{1000}; // a refusal is answered no sooner
        int workers = 1;
        int signUpsPerHour = 10;   // account form attempts from one address in an hour
        int failuresPerName = 100; // failed sign-ins of a name in 30 days before it stays locked
        // Work queued for the key-derivation workers (in processor time, shared among them) past
        // which a sign-in that needs one is refused at once, as a lock refuses it.
        std::chrono::milliseconds maxQueuedDerivations{5000};
    };
    // The devices kept per account: past this many the oldest are forgotten.
    static constexpr int MaxDevicesPerUser = 32;
    SignIn(Stores &stores, QByteArray secret, Settings settings);
    ~SignIn();

    // Reads the tags that earlier runs verified.
    void loadVerified();

    struct Result {
        std::optional<qint64> user;
        bool keyDerived = false;
        std::chrono::milliseconds delay{0}; // answer a refusal no sooner than this
        // The store failed on the way: no verdict, the request is answered as a fault. It is
        // carried to the caller, as the worker thread that met it answers nothing.
        std::optional<StoreError> fault;
    };
    using Done = std::function<void(const Result &)>;
    // Calls done exactly once: at once on this thread, or later on a worker thread. Never throws.
    // device: the client's device token (32 hex digits), or empty.
    void check(const QString &name, const QString &password, const QString &clientAddress,
               const QByteArray &device, Done done);
    // The same for a teacher's sign-in to the teachers' pages: her own account (never a student's),
    // under the same throttle, lock-out and budget, counted apart from a student's of the same
    // name. No tag spares her a derivation: she signs in once a session. door: the token of the
    // browser's door cookie, or empty. A browser that signed in to her account before (its token
    // kept only as a keyed hash) is let through her name's and address's locks, with a throttle
    // and a budget of its own, so that a guesser elsewhere never locks her out; a new browser
    // waits as before. A sign-in that did not come through a known door gives the browser a new
    // token (done's door, else empty), remembered with her account.
    using TeacherDone = std::function<void(const Result &, const QByteArray &door)>;
    void checkTeacher(const QString &name, const QString &password, const QString &clientAddress,
                      const QByteArray &door, TeacherDone done);
    // The browsers kept per teacher: past this many the oldest are forgotten.
    static constexpr int MaxDoorsPerTeacher = 32;
    // Creates an account on a worker thread (its key derivation is as costly as a sign-in's),
    // and remembers the new tag; done gets the store's answer there, or the fault that kept the
    // store from giving one (then nothing was created).
    using Created = std::function<void(const std::variant<AccountStore::NewUser, StoreError> &outcome)>;
    void createUser(const QString &name, const QString &password, const std::array<int, 3> &allowance,
                    const QString &address, Created done);
    // Counts an account form's attempt to create an account from the address: 0 when it may go
    // on, else the seconds until the address may try again, so that neither accounts nor the
    // names taken can be had in bulk. Raises StoreError.
    qint64 countSignUp(const QString &address);
    // Waits until every queued derivation has run.
    void waitForDone();

    // The secret of the tags, read from the file or created there on first start.
    static std::optional<QByteArray> secretFromFile(const QString &path, QString *error);
    // A new random secret.
    static QByteArray newSecret();
    static constexpr int SecretLength = 32;

private:
    QByteArray tagOf(const QString &nameKey, const QString &password) const;
    void remember(const QByteArray &tag, qint64 user);
    // The keyed hash a device token is kept as; empty for no token.
    QByteArray deviceKey(const QByteArray &device) const;
    // The keyed hash a teacher's door token is kept as.
    QByteArray doorKey(const QByteArray &door) const;
    // Whether the user signed in from the device before (raises StoreError).
    bool isKnownDevice(qint64 user, const QByteArray &deviceKey);
    void rememberDevice(qint64 user, const QByteArray &deviceKey);
    // Keeps in memory that the device is known; othersForgotten: the database let older ones go.
    void rememberKnownDevice(qint64 user, const QByteArray &deviceKey, bool othersForgotten);
    // After a derivation that failed: the name's check is held until the refusal is answered.
    void refuseAfterDerivation(const QString &nameKey, qint64 arrivedMs, bool counted, const Done &done);
    // Checks a password that no tag answers: on a worker thread, the name's one check in flight.
    // address: as the throttle counts it; clientAddress: as it came.
    void derive(const QString &nameKey, const QString &password, const QString &address,
                const QString &clientAddress, const QByteArray &deviceKey,
                const std::optional<AccountStore::Credentials> &stored, qint64 arrivedMs, Done done);
    // The stored key, or the key derived anew for it when it is outdated, if the password is right;
    // timed as one derivation job.
    std::optional<Passwords::Hashed> verifyAndRenew(const QString &password, const Passwords::Hashed &stored);
    // Stores the student's key derived anew (when it is new), unless a new password came meanwhile.
    void storeRenewedKey(qint64 user, const Passwords::Hashed &old, const Passwords::Hashed &renewed);
    // After a sign-in that a tag answered, for a user whose key is outdated: derives it anew on the
    // sign-ups' thread, where it keeps no sign-in waiting.
    void renewKeyLater(qint64 user, const QString &nameKey, const QString &password);
    static constexpr int MaxRenewalsQueued = 4;
    // Whether the derivations queued now would keep a new one waiting too long.
    bool derivationsBackedUp();
    // Forgets the tags and known devices of users whose password a teacher set anew since the
    // last look, at most once a second.
    void forgetResetPasswords();
    // Whether the name, the address or the name's budget is locked (raises StoreError); watch: for
    // a sign-in that a tag answers, which need not ask the database when the watch can tell.
    bool isLocked(const QString &nameKey, const QString &address, Throttle::Clock::time_point now,
                  LockWatch *watch = nullptr)
    {
        return Throttle::anyLocked({{m_names, nameKey}, {m_addresses, address}, {m_budget, nameKey}}, now,
                                   watch);
    }
    // A failure that cannot be counted while the database is away: the sign-ins fail then anyway.
    void countFailure(Throttle &throttle, const QString &key);
    Result refusal() const { return {std::nullopt, false, m_settings.refusalDelay, std::nullopt}; }

    Stores &m_stores;
    const QByteArray m_secret;
    const Settings m_settings;
    Throttle m_names;
    Throttle m_addresses;
    Throttle m_budget; // kept in the database, also on SQLite: a restart gives no new budget
    LockWatch m_lockWatch;
    const Passwords::Hashed m_decoy; // what an unknown name's password is checked against
    mutable QReadWriteLock m_lock;
    QHash<QByteArray, qint64> m_verified; // tag -> user
    // Users whose tags answer their sign-ins but whose key is outdated: the next such sign-in
    // derives it anew.
    QSet<qint64> m_outdatedKeys;
    QHash<qint64, QSet<QByteArray>> m_knownDevices; // user -> device keys, as checked in the database
    qsizetype m_knownDeviceCount = 0;
    // When the tags of passwords set anew were last looked for (ms since the epoch).
    std::atomic<qint64> m_resetsSeen;
    std::atomic<int> m_claims{0};       // checks claimed, for the cleanup of ended ones
    std::atomic<qint64> m_derivationNs; // the processor time one key derivation takes lately
    WorkerPool m_workers;
    // New accounts' derivations have a thread of their own, at the lowest priority: a flood of
    // sign-ups never makes an existing student's sign-in wait for a worker.
    WorkerPool m_signUpWorkers;
};
