// The store's side of a bank import, in-process.

#include "ScratchPostgres.h"
#include "Store.h"

#include <QSqlError>
#include <QTemporaryDir>
#include <QtTest>

namespace {

BankQuestion question(qint64 id)
{
    BankQuestion q;
    q.id = id;
    q.type = 2;
    q.level = 1;
    q.provider = QStringLiteral("Mme Martin");
    q.picture = QStringLiteral("p.gif");
    BankSubQuestion s;
    s.text = QStringLiteral("Où est Léa ?");
    s.options = {QStringLiteral("A. Ici"), QStringLiteral("B. Là"), {}, {}};
    s.score = 1;
    s.answer = QStringLiteral("A");
    q.subQuestions = {s};
    return q;
}

} // namespace

class tst_BankStore : public QObject {
    Q_OBJECT

private slots:
    // Another writer's change may make PostgreSQL give an import up at its last statement: it is
    // run again, and tells each question's outcome once.
    void anImportRunAgainAfterAConflictTellsEachQuestionOnce()
    {
        QString error;
        ScratchPostgres *postgres = ScratchPostgres::shared(&error);
        if (!postgres)
            QSKIP(qPrintable(error)); // PostgreSQL's programs are not installed here
        const QString database = postgres->createDatabase(&error);
        QVERIFY2(!database.isEmpty(), qPrintable(error));
        qputenv("PGPASSWORD", postgres->password().toUtf8());
        Store store;
        QVERIFY2(store.open(postgres->uri(database), &error), qPrintable(error));
        QVERIFY2(store.prepareSchema(&error) && store.prepareBankSchema(&error), qPrintable(error));
        // The bank's generation, written last, fails the first time as a conflict does; a
        // sequence counts the tries, since a rollback does not take its values back.
        postgres->query(
            database,
            QStringLiteral("CREATE SEQUENCE tries; "
                           "CREATE FUNCTION conflict_once() RETURNS trigger AS $$ BEGIN "
                           "IF nextval('tries') = 1 THEN RAISE EXCEPTION 'conflict' USING ERRCODE = "
                           "'serialization_failure'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql; "
                           "CREATE TRIGGER conflict BEFORE INSERT OR UPDATE ON bank_state FOR EACH ROW "
                           "EXECUTE FUNCTION conflict_once()"),
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const QList<Store::Imported> outcome = store.importBank(
            {question(7001), question(7002)}, {{QStringLiteral("p.gif"), QByteArray("GIF89a")}},
            [](const QString &) { return std::nullopt; });
        QCOMPARE(postgres->query(database, QStringLiteral("SELECT last_value FROM tries")),
                 QStringLiteral("2"));
        QCOMPARE(outcome, (QList<Store::Imported>{Store::Imported::Added, Store::Imported::Added}));
        QCOMPARE(store.questions().size(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_BankStore)
#include "tst_bankstore.moc"
