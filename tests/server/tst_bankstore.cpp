// The question bank in the database, in-process, on both engines.

#include "StoreFixture.h"
#include "Texts.h"

#include <QSqlError>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A question whose picture every import here names.
BankQuestion question(qint64 id)
{
    BankQuestion q = sampleQuestion(id, 2);
    q.picture = QStringLiteral("p.gif");
    return q;
}

} // namespace

class tst_BankStore : public QObject {
    Q_OBJECT

private slots:
    // Each question of an import is added, updated or left as it is, and the bank's generation
    // moves only when something changed; the questions read back as imported.
    void anImportTellsWhatItChanged_data()
    {
        addEngineColumn();
        QTest::addColumn<bool>("changeText");
        QTest::addColumn<bool>("changePicture");
        QTest::addColumn<BankStore::Imported>("secondOutcome");
        for (const QString &engine : engines()) {
            newEngineRow(engine, "the same again") << false << false << BankStore::Imported::Unchanged;
            newEngineRow(engine, "a text changed") << true << false << BankStore::Imported::Updated;
            newEngineRow(engine, "its picture changed") << false << true << BankStore::Imported::Updated;
        }
    }
    void anImportTellsWhatItChanged()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(bool, changeText);
        QFETCH(bool, changePicture);
        QFETCH(BankStore::Imported, secondOutcome);
        BankStore &bank = fresh.store.bank;
        const auto noBuiltIn = [](const QString &) { return std::nullopt; };
        using I = BankStore::Imported;
        QVERIFY(!bank.generation());
        QCOMPARE(bank.importQuestions({question(1), question(2)}, {{QStringLiteral("p.gif"), "GIF89a"}},
                                      noBuiltIn),
                 (QList<I>{I::Added, I::Added}));
        const std::optional<qint64> first = bank.generation();
        QVERIFY(first);

        BankQuestion again = question(2);
        if (changeText)
            again.subQuestions[0].options[1] = QStringLiteral("B. Là-bas");
        const QByteArray picture = changePicture ? "GIF89a, autre" : "GIF89a";
        QCOMPARE(bank.importQuestions({again, question(3)}, {{QStringLiteral("p.gif"), picture}}, noBuiltIn),
                 (QList<I>{secondOutcome, I::Added}));
        QCOMPARE(bank.generation(), *first + 1);
        QCOMPARE(bank.importQuestions({again}, {{QStringLiteral("p.gif"), picture}}, noBuiltIn),
                 (QList<I>{I::Unchanged}));
        QCOMPARE(bank.generation(), *first + 1); // nothing changed: every instance keeps what it has

        const QList<BankQuestion> stored = bank.questions();
        QCOMPARE(stored.size(), 3);
        QCOMPARE(stored[1].subQuestions, again.subQuestions);
        QCOMPARE(bank.media(QStringLiteral("p.gif")), picture);
        QVERIFY(!bank.media(QStringLiteral("q.gif")));
        QCOMPARE(bank.providers(), QStringList{QStringLiteral("Mme Martin")});
    }

    // A medium that the service has built in, unchanged, is not stored again.
    void aBuiltInMediumIsNotStoredAgain_data() { engineRows(); }
    void aBuiltInMediumIsNotStoredAgain()
    {
        OPEN_FRESH_STORE(fresh);
        BankStore &bank = fresh.store.bank;
        bank.importQuestions({question(1)}, {{QStringLiteral("p.gif"), "GIF89a"}},
                             [](const QString &path) -> std::optional<QByteArray> {
                                 if (path == u"p.gif")
                                     return QByteArray("GIF89a");
                                 return std::nullopt;
                             });
        QVERIFY(!bank.media(QStringLiteral("p.gif")));
    }

    // A provider named like a student is refused, and the import changes nothing.
    void aProviderNamedLikeAStudentIsRefused_data() { engineRows(); }
    void aProviderNamedLikeAStudentIsRefused()
    {
        OPEN_FRESH_STORE(fresh);
        fresh.store.accounts.importUsers({{QStringLiteral("Mme Martin"),
                                           QStringLiteral("mme martin"),
                                           Texts::lookalikeKey(QStringLiteral("Mme Martin")),
                                           {QByteArray("s"), QByteArray("k"), 1},
                                           {1, 1, 1}}});
        QVERIFY_THROWS_EXCEPTION(StoreError, importQuestions(fresh.store, {question(1)}));
        QVERIFY(fresh.store.bank.questions().isEmpty());
        QVERIFY(!fresh.store.bank.generation());
    }

    // A new database is seeded with the sample and its accounts; one that has questions is kept.
    void theSampleSeedsOnlyANewDatabase_data() { engineRows(); }
    void theSampleSeedsOnlyANewDatabase()
    {
        OPEN_FRESH_STORE(fresh);
        Bank sample;
        sample.questions = {question(10), question(11)};
        sample.questions[0].explanation = QStringLiteral("Parce que.");
        sample.accounts = {{QStringLiteral("demo"), QStringLiteral("demo-password"), 7, {1, 2, 3}}};
        QString error;
        QVERIFY2(fresh.store.bank.seed(sample, &error), qPrintable(error));
        QCOMPARE(fresh.store.bank.questions().size(), 2);
        QCOMPARE(fresh.store.bank.explanations(),
                 (QHash<qint64, QString>{{10, QStringLiteral("Parce que.")}}));
        const qint64 demo = fresh.store.accounts.credentials(QStringLiteral("demo"))->user;
        QCOMPARE(fresh.store.accounts.userConfig(demo).score, 7);

        sample.questions = {question(20)};
        sample.accounts.clear();
        QVERIFY2(fresh.store.bank.seed(sample, &error), qPrintable(error));
        QCOMPARE(fresh.store.bank.questions().size(), 2);
    }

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
        QVERIFY2(store.database.open(postgres->uri(database), &error), qPrintable(error));
        QVERIFY2(Schema::prepare(store.database, &error) && store.bank.prepareSchema(&error),
                 qPrintable(error));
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

        const QList<BankStore::Imported> outcome = store.bank.importQuestions(
            {question(7001), question(7002)}, {{QStringLiteral("p.gif"), QByteArray("GIF89a")}},
            [](const QString &) { return std::nullopt; });
        QCOMPARE(postgres->query(database, QStringLiteral("SELECT last_value FROM tries")),
                 QStringLiteral("2"));
        QCOMPARE(outcome,
                 (QList<BankStore::Imported>{BankStore::Imported::Added, BankStore::Imported::Added}));
        QCOMPARE(store.bank.questions().size(), 2);
    }

    // A teacher's bank holds its questions alone: an import into it refuses, whole, a question
    // of another bank or of none; the draws of each of its questions are counted.
    void aTeachersBankKeepsToItsOwnQuestions_data() { engineRows(); }
    void aTeachersBankKeepsToItsOwnQuestions()
    {
        OPEN_FRESH_STORE(fresh);
        Store &store = fresh.store;
        qint64 dupont = 0, martin = 0;
        store.teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &dupont);
        store.teachers.add(QStringLiteral("M. Martin"), SomeKey, &martin);
        const qint64 mine = store.bank.bankFor(dupont, QStringLiteral("Grammaire"));
        const qint64 hers = store.bank.bankFor(martin, QStringLiteral("Écoute"));
        const auto none = [](const QString &) { return std::optional<QByteArray>(); };
        importQuestions(store, {sampleQuestion(1)}); // the school's, in no teacher's bank
        store.bank.importQuestions({sampleQuestion(2), sampleQuestion(3)}, {}, none, mine);
        store.bank.importQuestions({sampleQuestion(4)}, {}, none, hers);

        QCOMPARE(store.bank.questionsElsewhere({1, 2, 3, 4, 5}, mine), (QList<qint64>{1, 4}));
        QCOMPARE(store.bank.questionsElsewhere({1, 2, 5}, std::nullopt), (QList<qint64>{1, 2}));
        for (const qint64 taken : {1, 4}) {
            QVERIFY_THROWS_EXCEPTION(StoreError, store.bank.importQuestions(
                                                     {sampleQuestion(5), sampleQuestion(taken, 2)}, {}, none, mine));
        }
        QCOMPARE(store.bank.questions(mine).size(), 2); // 5 came not either
        QCOMPARE(store.bank.questions(std::nullopt).size(), 4);
        QCOMPARE(store.bank.questions(hers).first().type, 1); // unchanged
        // Updating her own question stays in her bank.
        QCOMPARE(store.bank.importQuestions({sampleQuestion(2, 3)}, {}, none, mine),
                 QList<BankStore::Imported>{BankStore::Imported::Updated});
        QCOMPARE(store.bank.banksOf(dupont).first().questions, 2);

        const qint64 lea = fresh.addUser(QStringLiteral("lea"));
        const qint64 tom = fresh.addUser(QStringLiteral("tom"));
        store.draws.draw(lea, 1, 3, false, 3);
        store.draws.draw(tom, 1, 3, false, 3);
        const QList<BankStore::DrawnQuestion> counts = store.bank.drawCounts(mine);
        QCOMPARE(counts.size(), 2);
        QCOMPARE(counts.at(0).id, 2);
        QCOMPARE(counts.at(0).type, 3);
        QCOMPARE(counts.at(0).drawn, 2);
        QCOMPARE(counts.at(1).drawn, 0);
    }

    // What an import into a teacher's bank would refuse is known before it is tried, every fault
    // of it; a bank made for an import that was refused goes again, a bank with questions stays.
    void theFaultsOfAnImportAreKnownBefore_data() { engineRows(); }
    void theFaultsOfAnImportAreKnownBefore()
    {
        OPEN_FRESH_STORE(fresh);
        Store &store = fresh.store;
        qint64 dupont = 0, martin = 0;
        store.teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &dupont);
        store.teachers.add(QStringLiteral("M. Martin"), SomeKey, &martin);
        const auto none = [](const QString &) { return std::optional<QByteArray>(); };
        const qint64 hers = store.bank.bankFor(martin, QStringLiteral("Écoute"));
        store.bank.importQuestions({sampleQuestion(4)}, {}, none, hers);
        store.accounts.importUsers({newAccount(QStringLiteral("Zoé Roux"))});
        BankQuestion likeAStudent = sampleQuestion(5);
        likeAStudent.provider = QStringLiteral("ZOÉ ROUX");
        const QList<BankQuestion> questions{sampleQuestion(4), likeAStudent, sampleQuestion(6)};

        const QStringList faults = store.bank.importFaults(questions, dupont, std::nullopt);
        QCOMPARE(faults.size(), 2);
        QVERIFY2(faults.at(0).contains(u"题目 4"), qPrintable(faults.join(u'\n')));
        QVERIFY2(faults.at(1).contains(QStringLiteral("提供者“ZOÉ ROUX”")), qPrintable(faults.join(u'\n')));
        QCOMPARE(store.bank.importFaults({sampleQuestion(6)}, dupont, std::nullopt), QStringList());
        QCOMPARE(store.bank.importFaults({sampleQuestion(4)}, martin, hers), QStringList()); // her own
        QCOMPARE(store.bank.importFaults({sampleQuestion(4)}, std::nullopt, std::nullopt),
                 QStringList()); // the command's

        const qint64 mine = store.bank.bankFor(dupont, QStringLiteral("Grammaire"));
        store.teachers.addClass(dupont, QStringLiteral("B2"));
        QVERIFY_THROWS_EXCEPTION(StoreError, store.bank.importQuestions(questions, {}, none, mine));
        QVERIFY(store.bank.forgetIfEmpty(mine));
        QVERIFY(store.bank.banksOf(dupont).isEmpty());
        QVERIFY(!store.bank.forgetIfEmpty(hers));
        QCOMPARE(store.bank.banksOf(martin).size(), 1);
    }

    // Each teacher's banks hold her share of questions at most, updates of her own not counted;
    // another teacher's share and the administrator's imports are apart from hers.
    void eachTeacherHasAShareOfQuestions_data() { engineRows(); }
    void eachTeacherHasAShareOfQuestions()
    {
        OPEN_FRESH_STORE(fresh);
        Store &store = fresh.store;
        qint64 dupont = 0, martin = 0;
        store.teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &dupont);
        store.teachers.add(QStringLiteral("M. Martin"), SomeKey, &martin);
        const auto none = [](const QString &) { return std::optional<QByteArray>(); };
        const qint64 mine = store.bank.bankFor(dupont, QStringLiteral("Grammaire"));
        const qint64 other = store.bank.bankFor(dupont, QStringLiteral("Écoute"));
        const qint64 his = store.bank.bankFor(martin, QStringLiteral("Lecture"));
        store.bank.importQuestions({sampleQuestion(1), sampleQuestion(2)}, {}, none, mine, 3);
        importQuestions(store,
                        {sampleQuestion(10), sampleQuestion(11), sampleQuestion(12)}); // the administrator's
        QCOMPARE(store.bank.questionsOf(dupont), 2);
        QVERIFY_THROWS_EXCEPTION(StoreError, store.bank.importQuestions(
                                                 {sampleQuestion(3), sampleQuestion(4)}, {}, none, other, 3));
        QCOMPARE(store.bank.importFaults({sampleQuestion(3), sampleQuestion(4)}, dupont, other, 3).size(), 1);
        // Her own questions again, and one more: within the share.
        QCOMPARE(
            store.bank
                .importQuestions({sampleQuestion(1), sampleQuestion(2), sampleQuestion(3)}, {}, none, mine, 3)
                .size(),
            3);
        QCOMPARE(store.bank.questionsOf(dupont), 3);
        QCOMPARE(
            store.bank
                .importQuestions({sampleQuestion(5), sampleQuestion(6), sampleQuestion(7)}, {}, none, his, 3)
                .size(),
            3);
        QCOMPARE(store.bank.questionsOf(martin), 3);
    }

    // A deleted bank leaves every class's draws: what nobody drew goes, what was drawn stays in
    // the draws and answers but is drawn and read no more; her share is free again.
    void aDeletedBankIsDrawnNoMore_data() { engineRows(); }
    void aDeletedBankIsDrawnNoMore()
    {
        OPEN_FRESH_STORE(fresh);
        Store &store = fresh.store;
        qint64 dupont = 0, martin = 0, classId = 0;
        store.teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &dupont);
        store.teachers.add(QStringLiteral("M. Martin"), SomeKey, &martin);
        store.teachers.addClass(dupont, QStringLiteral("B2"), &classId);
        const auto none = [](const QString &) { return std::optional<QByteArray>(); };
        const qint64 mine = store.bank.bankFor(dupont, QStringLiteral("Grammaire"));
        store.bank.importQuestions({sampleQuestion(1, 3), sampleQuestion(2, 3)},
                                   {{QStringLiteral("b%1/p.gif").arg(mine), "GIF"}}, none, mine);
        store.teachers.setClassBanks(classId, dupont, {mine});
        const qint64 lea = fresh.addUser(QStringLiteral("lea"));
        const qint64 drawn = store.draws.draw(lea, 1, 3, false, 3);
        QVERIFY(drawn == 1 || drawn == 2);
        store.answers.record(lea, drawn, 1, u'A', true, "1");

        QVERIFY(!store.bank.deleteBank(martin, mine)); // not his
        QVERIFY(store.bank.deleteBank(dupont, mine));
        QVERIFY(store.bank.banksOf(dupont).isEmpty());
        QVERIFY(store.teachers.classBanks(classId).isEmpty());
        QCOMPARE(store.bank.questionsOf(dupont), 0);
        QVERIFY(store.bank.questions().isEmpty()); // nothing to read
        QVERIFY(!store.bank.media(QStringLiteral("b%1/p.gif").arg(mine)));
        QCOMPARE(store.database.single("SELECT COUNT(*) FROM questions"), 1); // the drawn one stays
        QCOMPARE(store.database.single("SELECT COUNT(*) FROM history WHERE user_id = ?", {lea}), 1);
        QCOMPARE(store.database.single("SELECT COUNT(*) FROM answers WHERE user_id = ?", {lea}), 1);
        const qint64 tom = fresh.addUser(QStringLiteral("tom"));
        QCOMPARE(store.draws.draw(tom, 1, 3, false, 3), 0);
        QVERIFY(!store.bank.deleteBank(dupont, mine)); // gone
    }

    // A checked upload waits for its teacher's confirmation: given once, to her alone.
    void anUploadIsGivenOnceToItsTeacher_data() { engineRows(); }
    void anUploadIsGivenOnceToItsTeacher()
    {
        OPEN_FRESH_STORE(fresh);
        Store &store = fresh.store;
        qint64 dupont = 0, martin = 0;
        store.teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &dupont);
        store.teachers.add(QStringLiteral("M. Martin"), SomeKey, &martin);
        const QByteArray zip("PK\x03\x04 zip");
        store.bank.keepUpload("u1", dupont, QStringLiteral("Grammaire"), zip);
        QVERIFY(!store.bank.takeUpload("u1", martin));
        const std::optional<BankStore::Upload> upload = store.bank.takeUpload("u1", dupont);
        QVERIFY(upload);
        QCOMPARE(upload->name, QStringLiteral("Grammaire"));
        QCOMPARE(upload->data, zip);
        QVERIFY(!store.bank.takeUpload("u1", dupont));
        // One that waited past the hour is gone.
        store.bank.keepUpload("u2", dupont, QStringLiteral("Grammaire"), zip);
        store.database.execute("UPDATE bank_uploads SET at = at - ?", {BankStore::UploadKeptMs + 1000});
        QVERIFY(!store.bank.takeUpload("u2", dupont));
    }
};

QTEST_GUILESS_MAIN(tst_BankStore)
#include "tst_bankstore.moc"
