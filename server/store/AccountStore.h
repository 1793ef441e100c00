#pragma once

#include "Passwords.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <optional>

class Database;

// The students' accounts: names, password keys, points and the questions left of each type; a
// teacher's imports and password resets; when each last signed in.
class AccountStore {
public:
    explicit AccountStore(Database &db) : m_db(db) {}

    struct Credentials {
        qint64 user = 0;
        Passwords::Hashed hashed;
    };
    // The stored key of the user whose case-folded name is nameKey.
    std::optional<Credentials> credentials(const QString &nameKey);
    // Replaces the user's key by one of the same password derived anew, unless the key stored is
    // no longer the old one (a new password was set meanwhile, here or on another instance): then
    // it is left alone, and false. Its sign-in tags stay, the password being the same.
    bool replaceKey(qint64 user, const Passwords::Hashed &old, const Passwords::Hashed &renewed);
    // The users with a verified sign-in tag whose key is outdated (Passwords::isOutdated), whose
    // sign-ins the tags answer without reading the key.
    QList<qint64> verifiedWithOutdatedKeys();

    // The values of the columns that keep a key, for both kinds of accounts: salt, pbkdf2,
    // iterations and password_key, in that order. An Argon2id key leaves in the columns of the earlier keys a
    // one-byte key, which no derivation gives: a service of an earlier version on the same database
    // refuses every password for it, and never takes its empty salt and count for a key.
    static QVariantList keyValues(const Passwords::Hashed &hashed);
    // The same for "salt = ? AND pbkdf2 = ? AND iterations = ? AND COALESCE(password_key, '') = ?".
    static QVariantList keyMatch(const Passwords::Hashed &hashed);
    // The key that those columns hold, from the first of them on in the row.
    static Passwords::Hashed keyIn(const QVariantList &row, int first);

    enum class NewUser { Created, NameTaken };
    // Creates the account and, in the same transaction, remembers its sign-in tag and the address
    // it came from (see SignIn), so that a fault leaves neither half-made; the new user's id goes
    // to *user. Refused as taken when the name, its key or its look-alike key is another's.
    NewUser createUser(const QString &name, const QString &nameKey, const QString &lookalikeKey,
                       const QString &password, int score, const std::array<int, 3> &allowance,
                       const QByteArray &verifiedTag, const QString &address, qint64 *user);
    // The account alone, inside a write transaction that the caller holds (the seeding's).
    NewUser insertUser(const QString &name, const QString &nameKey, const QString &lookalikeKey,
                       const Passwords::Hashed &hashed, int score, const std::array<int, 3> &allowance,
                       qint64 *user);

    struct UserConfig {
        qint64 score = 0;
        std::array<int, 3> remaining{};
    };
    UserConfig userConfig(qint64 user);

    // A class's accounts, made by a teacher: each created in one transaction with the others,
    // unless its name is taken (then left alone); the outcome of each, in order. Those made are
    // put in the class, when one is given.
    struct NewAccount {
        QString name, nameKey, lookalikeKey;
        Passwords::Hashed hashed;
        std::array<int, 3> allowance{};
    };
    QList<NewUser> importUsers(const QList<NewAccount> &accounts, std::optional<qint64> classId = {});

    struct Account {
        QString name;
        qint64 score = 0;
        std::array<int, 3> remaining{};
        std::optional<QDateTime> lastSignIn;
        std::optional<QDateTime> lastPractice; // the latest of her sign-in, draws and answers
    };
    // Every account, or a class's, by name.
    QList<Account> list(std::optional<qint64> classId = {});

    // Sets the password of the user whose name key it is (false: none). The user's sign-in tags
    // go, here and, through passwordResetsSince, in every running service.
    bool resetPassword(const QString &nameKey, const Passwords::Hashed &hashed);
    // The users whose password was set anew at or after the time (ms since the epoch).
    struct Reset {
        qint64 user = 0;
        QString nameKey;
    };
    QList<Reset> passwordResetsSince(qint64 sinceMs);
    static constexpr qint64 ResetsKeptMs = 24 * 3600 * 1000;

    void noteSignIn(qint64 user);

private:
    Database &m_db;
};
