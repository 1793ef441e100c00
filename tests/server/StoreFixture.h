#pragma once

// A fresh database on each engine, prepared as the service prepares one, for the stores' own
// in-process tests: each test's table runs once on a SQLite file and once on PostgreSQL.

#include "Schema.h"
#include "ScratchPostgres.h"
#include "Store.h"
#include "Texts.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The engine column every store test has; each case is added once per engine, its name led by
// the engine's.
inline void addEngineColumn() { QTest::addColumn<QString>("engine"); }
inline const QStringList &engines()
{
    static const QStringList names{QStringLiteral("sqlite"), QStringLiteral("postgresql")};
    return names;
}
inline QTestData &newEngineRow(const QString &engine, const char *name)
{
    return QTest::newRow(qPrintable(engine + QStringLiteral(": ") + QLatin1String(name))) << engine;
}
// A table with no cases of its own: one row per engine.
inline void engineRows()
{
    addEngineColumn();
    for (const QString &engine : engines())
        QTest::newRow(qPrintable(engine)) << engine;
}

// A key the stores keep without looking into it: no derivation is needed to test them.
inline const Passwords::Hashed SomeKey{QByteArray("salt"), QByteArray("key"), 1};

// Keys as the stores keep them: one of an earlier version (PBKDF2), and Argon2id ones in their
// encoded form, of the current parameters or of others.
inline const Passwords::Hashed Pbkdf2Key{QByteArray("old salt"), QByteArray("old key"), 20000};
inline Passwords::Hashed argon2Key(const QByteArray &salt, const QByteArray &parameters = "m=19456,t=2,p=1")
{
    return {{}, {}, 0, "$argon2id$v=19$" + parameters + '$' + salt + "$a2V5"};
}

// A class's account as an import asks for it.
inline AccountStore::NewAccount newAccount(const QString &name, std::array<int, 3> allowance = {1, 1, 1})
{
    return {name, name.toCaseFolded(), Texts::lookalikeKey(name), SomeKey, allowance};
}

// A new, empty database on the engine, with the service's tables and a user to work with.
class FreshStore {
public:
    // False, with the reason, when it could not be made; skipped is set when PostgreSQL's
    // programs are not installed here.
    bool open(const QString &engine, QString *error, bool *skipped)
    {
        *skipped = false;
        QString location;
        if (engine == u"postgresql") {
            ScratchPostgres *postgres = ScratchPostgres::shared(error);
            if (!postgres) {
                *skipped = true;
                return false;
            }
            const QString database = postgres->createDatabase(error);
            if (database.isEmpty())
                return false;
            qputenv("PGPASSWORD", postgres->password().toUtf8());
            location = postgres->uri(database);
        } else {
            location = m_dir.filePath(QStringLiteral("store.db"));
        }
        m_location = location;
        return store.database.open(location, error) && Schema::prepare(store.database, error)
               && store.bank.prepareSchema(error);
    }
    // Accounts without a real key derivation, which the stores never look into.
    qint64 addUser(const QString &name, std::array<int, 3> allowance = {5, 5, 5})
    {
        qint64 user = 0;
        store.database.writing([&] {
            store.accounts.insertUser(name, name.toCaseFolded(), name.toCaseFolded(), SomeKey, 0, allowance,
                                      &user);
        });
        return user;
    }

    Store store;
    // Where another connection to the same database opens.
    QString location() const { return m_location; }

private:
    QTemporaryDir m_dir;
    QString m_location;
};

// Opens a `Type` named `name` on the row's engine (its open(engine, &error, &skipped)), or skips
// or fails the test.
#define OPEN_ON_ROW_ENGINE(Type, name)                                                                       \
    QFETCH(QString, engine);                                                                                 \
    Type name;                                                                                               \
    do {                                                                                                     \
        QString error_;                                                                                      \
        bool skipped_ = false;                                                                               \
        if (!name.open(engine, &error_, &skipped_)) {                                                        \
            if (skipped_)                                                                                    \
                QSKIP(qPrintable(error_));                                                                   \
            QFAIL(qPrintable(error_));                                                                       \
        }                                                                                                    \
    } while (false)

// Opens a FreshStore named `fresh` on the row's engine, or skips or fails the test.
#define OPEN_FRESH_STORE(fresh) OPEN_ON_ROW_ENGINE(FreshStore, fresh)

// A question for the draws and the bank: one sub-question, answer A.
inline BankQuestion sampleQuestion(qint64 id, int type = 1, int level = 1, bool free = false,
                                   bool kaoyan = false)
{
    BankQuestion q;
    q.id = id;
    q.type = type;
    q.level = level;
    q.free = free;
    q.kaoyan = kaoyan;
    q.provider = QStringLiteral("Mme Martin");
    q.picture = QStringLiteral("p%1.gif").arg(id);
    BankSubQuestion s;
    s.text = QStringLiteral("Où est Léa ?");
    s.options = {QStringLiteral("A. Ici"), QStringLiteral("B. Là"), {}, {}};
    s.score = 1;
    s.answer = QStringLiteral("A");
    q.subQuestions = {s};
    return q;
}

inline void importQuestions(Store &store, const QList<BankQuestion> &questions)
{
    store.bank.importQuestions(questions, {}, [](const QString &) { return std::nullopt; });
}
