#pragma once

#include "Passwords.h"
#include "Store.h"
#include "Throttle.h"
#include "WorkerPool.h"

#include <QByteArray>
#include <QHash>
#include <QReadWriteLock>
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
// on the database forget the user's tags within a second. Failed sign-ins are throttled per name and per client
// address; a locked name or address is refused at once, unless its tag was verified from that
// same address, so that a user who is signed in keeps working while someone else guesses.
class SignIn {
public:
    struct Settings {
        std::chrono::milliseconds refusalDelay{1000}; // a refusal is answered no sooner
        int workers = 1;
        int signUpsPerHour = 10; // account form attempts from one address in an hour
    };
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
    void check(const QString &name, const QString &password, const QString &address, Done done);
    // Creates an account on a worker thread (its key derivation is as costly as a sign-in's),
    // and remembers the new tag; done gets the store's answer there, or the fault that kept the
    // store from giving one (then nothing was created).
    using Created = std::function<void(const std::variant<Store::NewUser, StoreError> &outcome)>;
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

private:
    struct Verified {
        qint64 user = 0;
        QString address; // where it was last used
    };
    QByteArray tagOf(const QString &nameKey, const QString &password) const;
    void remember(const QByteArray &tag, qint64 user, const QString &address);
    // Forgets the tags of users whose password a teacher set anew since the last look, at most
    // once a second.
    void forgetResetPasswords();
    Result refusal() const { return {std::nullopt, false, m_settings.refusalDelay, std::nullopt}; }

    Stores &m_stores;
    const QByteArray m_secret;
    const Settings m_settings;
    Throttle m_names;
    Throttle m_addresses;
    const Passwords::Hashed m_decoy; // what an unknown name's password is checked against
    mutable QReadWriteLock m_lock;
    QHash<QByteArray, Verified> m_verified;
    // When the tags of passwords set anew were last looked for (ms since the epoch).
    std::atomic<qint64> m_resetsSeen;
    WorkerPool m_workers;
    // New accounts' derivations have a thread of their own, at the lowest priority: a flood of
    // sign-ups never makes an existing student's sign-in wait for a worker.
    WorkerPool m_signUpWorkers;
};
