#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class Database;

// What sign-ins leave behind, kept in the database so that every instance of the service on it
// counts together: the verified sign-in tags and their secret, the devices each student signed in
// from, the one password check in flight per name, the failures counted and the locks they set
// (see Throttle), and the account form's attempts per address. Times are milliseconds since the
// epoch unless said otherwise.
class SignInStore {
public:
    explicit SignInStore(Database &db) : m_db(db) {}

    // Sign-in tags that a key derivation has confirmed, with the address each was last used
    // from, kept across restarts (see SignIn).
    struct Verified {
        QByteArray tag;
        qint64 user = 0;
        QString address;
    };
    QList<Verified> verifiedTags();
    std::optional<Verified> verified(const QByteArray &tag);
    void rememberVerified(qint64 user, const QByteArray &tag, const QString &address);
    // The secret of the sign-in tags that every instance on this database uses: the one stored
    // already, or else this candidate, stored.
    QByteArray sharedSecret(const QByteArray &candidate);

    // The devices a user signed in from (keyed hashes of their tokens, see SignIn).
    bool isKnownDevice(qint64 user, const QByteArray &device);
    // Remembers the device, keeping the user's newest `keep`; true when older ones were forgotten.
    bool rememberDevice(qint64 user, const QByteArray &device, int keep);

    // Claims the name's one password check in flight until the given time; false while another
    // holds it. holdCheck() moves its end.
    bool claimCheck(const QString &nameKey, qint64 now, qint64 until);
    void holdCheck(const QString &nameKey, qint64 until);
    void forgetEndedChecks(qint64 now);

    // Failed sign-ins (see Throttle). countFailure() gives the key's failures with this one,
    // counting afresh after a last failure before forgetBefore.
    int countFailure(const QString &kind, const QString &key, qint64 now, qint64 forgetBefore);
    void lockKey(const QString &kind, const QString &key, qint64 until);
    // The keys locked after now whose last failure came at or after since.
    struct Lock {
        QString kind;
        QString key;
        qint64 until;
    };
    QList<Lock> locksSince(qint64 since, qint64 now);
    // The latest end of a lock among these kinds and keys (one to three), 0 when none has one.
    qint64 latestLock(const QList<std::pair<QString, QString>> &keys);
    void forgetFailures(const QString &kind, const QString &key);
    void forgetOldFailures(const QString &kind, qint64 before, qint64 now);

    // Counts an account form's attempt from the address: 0 when it may go on, else the seconds
    // until the address may try again (perHour attempts in the last hour).
    qint64 countSignUp(const QString &address, int perHour);

private:
    Database &m_db;
};
