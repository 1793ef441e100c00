#pragma once

#include "Bank.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <array>
#include <optional>

// The service's store in SQLite: users, remaining counts, points, history, explanations and
// the question bank. Every change is all or nothing; the service calls it from one thread.
class Store {
public:
    ~Store();

    bool open(const QString &path, QString *error);
    // Fills a new database from the bank; a database that already holds questions is kept.
    bool seed(const Bank &bank, QString *error);

    // The user's id when name and password match, else nothing.
    std::optional<qint64> authenticate(const QString &name, const QString &password);

    enum class NewUser { Created, NameTaken, Failed };
    NewUser createUser(const QString &name, const QString &password, int score,
                       const std::array<int, 3> &allowance);
    const std::array<int, 3> &newUserAllowance() const { return m_newUserAllowance; }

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

    // Draws a random question under the four rules that the user has not drawn before and
    // records it; 0 when none is left or the user has no question of the type left.
    qint64 draw(qint64 user, int level, int type, bool kaoyanOnly, int bank);
    // Uses up one question of the type and earns the user a point.
    bool useQuestion(qint64 user, int type);

    struct Question {
        qint64 id = 0;
        int type = 0;
        bool free = false;
        QString provider;
        QString picture;
        QString audio;
        QList<BankSubQuestion> subQuestions;
    };
    std::optional<Question> question(qint64 id);
    bool hasDrawn(qint64 user, qint64 question);

    struct Explanation {
        QString author;
        QString text;
    };
    QList<Explanation> explanations(qint64 question);
    // One explanation per user and question; the text keeps its "{n}" line breaks.
    bool addExplanation(qint64 user, qint64 question, const QString &text);

    static constexpr int PointsPerQuestion = 1;
    static constexpr int PointsPerExplanation = 2;

private:
    using Row = QVariantList;
    // Runs one of the store's statements, prepared once per run, with these values.
    // rows() reads every row it gives; execute() reports success, and the new row's id.
    QList<Row> rows(const char *sql, const QVariantList &values = {});
    bool execute(const char *sql, const QVariantList &values = {}, qint64 *newId = nullptr);
    QSqlQuery &statement(const char *sql, const QVariantList &values);
    NewUser insertUser(const QString &name, const QString &password, int score,
                       const std::array<int, 3> &allowance);
    bool createSchema(QString *error);

    QString m_connection;
    QHash<const char *, QSqlQuery> m_statements; // keyed by the SQL literal's address
    QString m_lastError;
    std::array<int, 3> m_newUserAllowance{10, 10, 10};
    // Verified sign-ins of this run, keyed by a keyed hash of name and password, so that a
    // request does not pay for the key derivation each time and no password stays in memory.
    QHash<QByteArray, qint64> m_verified;
    QByteArray m_cacheKey;
};
