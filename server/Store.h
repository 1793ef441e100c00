#pragma once

#include "Bank.h"
#include "Passwords.h"
#include "StoreError.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Engine;

// One connection to the service's store: users, remaining counts, points, history,
// explanations and the question bank. Each serving thread has its own (see Stores). The store is
// a SQLite file (one machine: WAL mode lets the threads read at once, and the process's threads
// take turns to write) or a PostgreSQL database (several instances at once: the database's
// constraints and row locks keep the rules, whichever process writes). Every change is one
// transaction, all or nothing, in the same SQL on both.
//
// A statement that fails raises StoreError, never an empty result, and rolls back the change it
// was part of. The connection is then opened anew before its next statement, so that the store
// serves again as soon as the database does (space freed, the file writable, the server back).
class Store {
public:
    Store();
    ~Store();

    // A SQLite file's path, or postgresql://user[:password]@host[:port]/dbname (without a password
    // in it, libpq takes the one of PGPASSWORD or ~/.pgpass).
    bool open(const QString &location, QString *error);
    // The location as it may be shown: without a password.
    static QString shownLocation(const QString &location);

    // Held around prepareSchema() and seed() while other instances may start on the same
    // database: one prepares, the others wait for it and then find everything done.
    bool lockSchema(QString *error);
    void unlockSchema();
    // Creates or brings up to date the tables; run once, before the other threads open theirs.
    bool prepareSchema(QString *error);
    // Fills a new database from the bank; a database that already holds questions is kept.
    bool seed(const Bank &bank, QString *error);

    struct Credentials {
        qint64 user = 0;
        QByteArray salt;
        QByteArray key;
        int iterations = 0;
    };
    // The stored key of the user whose case-folded name is nameKey.
    std::optional<Credentials> credentials(const QString &nameKey);

    enum class NewUser { Created, NameTaken };
    // Creates the account and, in the same transaction, remembers its sign-in tag and the address
    // it came from (see SignIn), so that a fault leaves neither half-made; the new user's id goes
    // to *user. Refused as taken when the name, its key or its look-alike key is another's.
    NewUser createUser(const QString &name, const QString &nameKey, const QString &lookalikeKey,
                       const QString &password, int score, const std::array<int, 3> &allowance,
                       const QByteArray &verifiedTag, const QString &address, qint64 *user);

    struct UserConfig {
        qint64 score = 0;
        std::array<int, 3> remaining{};
    };
    UserConfig userConfig(qint64 user);

    struct HistoryEntry {
        qint64 questionId;
        int type;
    };
    QList<HistoryEntry> history(qint64 user);

    // Draws a random question under the four rules that the user has not drawn before, records
    // it and charges one question of the type, in one transaction; 0 when none is left or the
    // user has no question of the type left (a fault is no such answer: it raises StoreError).
    // A draw with the request id of one the user made before gives that draw's question again,
    // charging nothing: the network may send a request twice (a client resends a GET whose
    // connection dropped), and the student pressed once. The ids are kept with the history, so
    // that every instance on the database knows them.
    qint64 draw(qint64 user, int level, int type, bool kaoyanOnly, int bank,
                const QByteArray &requestId = {});
    // Earns the point of the user's latest drawn question of the type, once; false (and no
    // change) when there is none or it was confirmed already.
    bool confirm(qint64 user, int type);

    QList<BankQuestion> questions();
    QStringList providers();
    bool hasDrawn(qint64 user, qint64 question);

    struct Explanation {
        QString author;
        QString text;
        qint64 user = 0; // 0: the bank's own
    };
    // The bank's explanation of the question first, then the users' newest first: at most limit.
    QList<Explanation> explanations(qint64 question, int limit);
    std::optional<Explanation> explanationOf(qint64 question, qint64 user);
    // One explanation per user and question, false for a second one; the text keeps its "{n}"
    // line breaks.
    bool addExplanation(qint64 user, qint64 question, const QString &text);
    // What the question's explanations are now, as two numbers that change whenever they do, on
    // any instance: the bank's generation and the question's own mark, which every new
    // explanation raises.
    std::pair<qint64, qint64> explanationsMark(qint64 question);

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

    // The question bank's own tools (BankStore.cpp): its media, its generation, import and export.
    // Creates their tables; run after prepareSchema.
    bool prepareBankSchema(QString *error);
    // A number that every change of the questions or media raises, so that each instance of the
    // service notices one; nothing while the database has never been set up.
    std::optional<qint64> bankGeneration();
    // Records that the database has been set up, with the sample or without: it never comes later.
    void markBankSetUp();
    // A picture or clip by its path under /media/; nothing when the store has none of that path.
    std::optional<QByteArray> media(const QString &path);
    // The bank's own explanation of each question that has one.
    QHash<qint64, QString> bankExplanations();
    enum class Imported { Added, Updated, Unchanged };
    // Adds the questions that are new and updates the others in place, in one transaction, with
    // the media they name; a question's history and the users' explanations stay. A medium is
    // written when it differs from what is served at its path now: the store's, else builtIn's.
    QList<Imported> importBank(const QList<BankQuestion> &questions, const QHash<QString, QByteArray> &media,
                               const std::function<std::optional<QByteArray>(const QString &)> &builtIn);
    // A class's accounts, made by a teacher: each created in one transaction with the others,
    // unless its name is taken (then left alone); the outcome of each, in order.
    struct NewAccount {
        QString name, nameKey, lookalikeKey;
        Passwords::Hashed hashed;
        std::array<int, 3> allowance{};
    };
    QList<NewUser> importUsers(const QList<NewAccount> &accounts);
    struct Account {
        QString name;
        qint64 score = 0;
        std::array<int, 3> remaining{};
        std::optional<QDateTime> lastSignIn;
    };
    QList<Account> accounts();
    // Sets the password of the user whose name key it is (false: none). The user's sign-in tags
    // go, here and, through passwordResetsSince, in every running service.
    bool resetPassword(const QString &nameKey, const Passwords::Hashed &hashed);
    // The users whose password was set anew at or after the time (ms since the epoch).
    struct Reset {
        qint64 user = 0;
        QString nameKey;
    };
    QList<Reset> passwordResetsSince(qint64 sinceMs);
    // The devices a user signed in from (keyed hashes of their tokens, see SignIn).
    bool isKnownDevice(qint64 user, const QByteArray &device);
    // Remembers the device, keeping the user's newest `keep`; true when older ones were forgotten.
    bool rememberDevice(qint64 user, const QByteArray &device, int keep);
    // Claims the name's one password check in flight until the given time (ms since the epoch);
    // false while another holds it. holdCheck() moves its end.
    bool claimCheck(const QString &nameKey, qint64 now, qint64 until);
    void holdCheck(const QString &nameKey, qint64 until);
    void forgetEndedChecks(qint64 now);
    static constexpr qint64 ResetsKeptMs = 24 * 3600 * 1000;
    void noteSignIn(qint64 user);
    // Counts an account form's attempt from the address, kept in the database so that every
    // service on it counts together: 0 when it may go on, else the seconds until the address may
    // try again (perHour attempts in the last hour).
    qint64 countSignUp(const QString &address, int perHour);

    // The secret of the sign-in tags that every instance on this database uses: the one stored
    // already, or else this candidate, stored.
    QByteArray sharedSecret(const QByteArray &candidate);
    // Raises StoreError unless the database answers.
    void ping();
    // How long a connection to PostgreSQL may wait for one statement's answer from now on, for
    // every connection of the process: past it the statement fails, and until the database
    // answers again the others fail at once (one a second tries it). None by default: the
    // commands' work is all there is, and may take as long as it takes.
    static void setStatementDeadline(std::chrono::milliseconds deadline);

    // Failed sign-ins counted for every instance on the database (see Throttle); times are
    // milliseconds since the epoch. countFailure() gives the key's failures with this one,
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

    static constexpr int PointsPerQuestion = 1;
    static constexpr int PointsPerExplanation = 2;

private:
    using Row = QVariantList;
    // Runs one of the store's statements, prepared once per connection, with these values (again: on
    // PostgreSQL, once more on a new connection when it failed outside a transaction); each
    // raises StoreError when the statement fails. rows() reads every row it gives; execute()
    // gives the new row's id. Every engine's faults come through here.
    QList<Row> rows(const char *sql, const QVariantList &values = {});
    std::optional<qint64> single(const char *sql, const QVariantList &values, bool again = true);
    // The first column of every row, as numbers.
    QList<qint64> numbers(const char *sql, const QVariantList &values);
    void execute(const char *sql, const QVariantList &values = {}, qint64 *newId = nullptr);
    QSqlQuery &statement(const char *sql, const QVariantList &values, bool again = true);
    [[noreturn]] void fail(const QSqlError &error);
    // Ends the open transaction whatever state a fault left it in.
    void rollBack();
    void reconnect();
    void disconnect();
    bool run(const QString &sql);
    // A statement that is not prepared: the transactions' BEGIN and COMMIT.
    void command(const char *sql, bool again = true);
    // A statement outside a transaction that failed, which the engine lets go once more on a
    // new connection (see Engine::mayTryAgain).
    bool mayTryAgain(const QSqlError &error) const;
    // Whether the database ended this idle connection (see Engine::endedByDatabase).
    bool endedByDatabase() const;
    // Runs one exchange with PostgreSQL under the statement deadline (see StatementWatch): false
    // when it failed, with m_cut set when the deadline ended it.
    template <typename Exchange> bool watched(Exchange exchange);
    // While the database does not answer, a statement fails at once, but the one that tries it.
    void refuseWhileUnanswered();
    [[noreturn]] void failUnanswered();
    // Runs a change as one transaction, again when the database gave it up for a conflict
    // with another's (a serialization failure or a deadlock, which PostgreSQL may choose).
    template <typename Change> auto retried(Change change)
    {
        for (int tries = 1;; ++tries) {
            try {
                return change();
            } catch (const StoreError &fault) {
                if (!fault.isConflict() || tries == ConflictTries)
                    throw;
            }
        }
    }
    // How often a change that lost to another transaction's is tried again.
    static constexpr int ConflictTries = 5;
    static std::chrono::milliseconds statementDeadline();
    NewUser insertUser(const QString &name, const QString &nameKey, const QString &lookalikeKey,
                       const Passwords::Hashed &hashed, int score, const std::array<int, 3> &allowance,
                       qint64 *user);
    bool hasColumn(const QString &table, const QString &column);
    // Runs change in one write transaction, for the store's methods in other files.
    void writing(const std::function<void()> &change);
    void writeQuestion(const BankQuestion &q);

    friend class WriteTransaction;
    friend class SqliteEngine;
    friend class PostgresEngine;
    std::unique_ptr<Engine> m_engine; // chosen by the location, at each opening
    QString m_path;
    QString m_connection;
    bool m_broken = false;       // a statement failed: a new connection before the next one
    bool m_readOnlyFile = false; // opened while the file could not be written
    bool m_inTransaction = false;
    int m_watchedSocket = -1; // a duplicate of the PostgreSQL connection's socket, for StatementWatch
    bool m_cut = false;       // the deadline ended a statement of this connection
    QHash<QByteArray, QSqlQuery> m_statements; // keyed by the statement's text
    QString m_lastError;
};
