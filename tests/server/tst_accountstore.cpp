// The accounts, in-process, on both engines.

#include "StoreFixture.h"

class tst_AccountStore : public QObject {
    Q_OBJECT

private slots:
    // A name is taken by another's that is the same, the same but for case, or looks the same.
    void aNameLikeAnothersIsTaken_data()
    {
        addEngineColumn();
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        for (const QString &engine : engines()) {
            newEngineRow(engine, "the same") << QStringLiteral("Léa") << true;
            newEngineRow(engine, "other case") << QStringLiteral("LÉA") << true;
            newEngineRow(engine, "look-alike (Cyrillic a)") << QStringLiteral("Lé\u0430") << true;
            newEngineRow(engine, "another name") << QStringLiteral("Léo") << false;
        }
    }
    void aNameLikeAnothersIsTaken()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(QString, name);
        QFETCH(bool, taken);
        AccountStore &accounts = fresh.store.accounts;
        qint64 lea = 0;
        QCOMPARE(accounts.createUser(QStringLiteral("Léa"), QStringLiteral("léa"),
                                     Texts::lookalikeKey(QStringLiteral("Léa")), QStringLiteral("pw"), 0,
                                     {1, 2, 3}, "tag", QStringLiteral("10.0.0.1"), &lea),
                 AccountStore::NewUser::Created);
        qint64 other = 0;
        QCOMPARE(accounts.createUser(name, name.toCaseFolded(), Texts::lookalikeKey(name),
                                     QStringLiteral("pw"), 0, {1, 2, 3}, "tag-2", QStringLiteral("10.0.0.1"),
                                     &other),
                 taken ? AccountStore::NewUser::NameTaken : AccountStore::NewUser::Created);
        QCOMPARE(accounts.list().size(), taken ? 1 : 2);
        // Created with it: its tag, its key, its allowance.
        QCOMPARE(fresh.store.signIns.verified("tag")->user, lea);
        const std::optional<AccountStore::Credentials> stored = accounts.credentials(QStringLiteral("léa"));
        QVERIFY(stored);
        QCOMPARE(stored->user, lea);
        QVERIFY(Passwords::verify(QStringLiteral("pw"), {stored->salt, stored->key, stored->iterations}));
        QCOMPARE(accounts.userConfig(lea).remaining, (std::array<int, 3>{1, 2, 3}));
        QVERIFY(!accounts.credentials(QStringLiteral("nobody")));
    }

    // A class's import makes every account whose name is free, in order, and tells of each.
    void anImportTellsEachAccount_data() { engineRows(); }
    void anImportTellsEachAccount()
    {
        OPEN_FRESH_STORE(fresh);
        AccountStore &accounts = fresh.store.accounts;
        fresh.addUser(QStringLiteral("tom"));
        const QList<AccountStore::NewUser> outcome =
            accounts.importUsers({newAccount(QStringLiteral("Zoé"), {1, 0, 2}),
                                  newAccount(QStringLiteral("TOM")), newAccount(QStringLiteral("ana"))});
        using N = AccountStore::NewUser;
        QCOMPARE(outcome, (QList<N>{N::Created, N::NameTaken, N::Created}));
        QStringList names;
        for (const AccountStore::Account &a : accounts.list())
            names << a.name;
        QCOMPARE(names, (QStringList{"ana", "tom", "Zoé"})); // by name, case-folded
        QCOMPARE(accounts.list().last().remaining, (std::array<int, 3>{1, 0, 2}));
        QVERIFY(!accounts.list().first().lastSignIn);
        accounts.noteSignIn(accounts.credentials(QStringLiteral("ana"))->user);
        QVERIFY(accounts.list().first().lastSignIn);
    }

    // A new password: the old key, tags, known devices, locks and check of the name go, and
    // running services learn of it.
    void aNewPasswordForgetsWhatTheOldOneLeft_data() { engineRows(); }
    void aNewPasswordForgetsWhatTheOldOneLeft()
    {
        OPEN_FRESH_STORE(fresh);
        AccountStore &accounts = fresh.store.accounts;
        SignInStore &signIns = fresh.store.signIns;
        const qint64 lea = fresh.addUser(QStringLiteral("lea"));
        const qint64 tom = fresh.addUser(QStringLiteral("tom"));
        for (const qint64 user : {lea, tom}) {
            signIns.rememberVerified(user, "tag-" + QByteArray::number(user), QStringLiteral("10.0.0.1"));
            signIns.rememberDevice(user, "device", 5);
        }
        signIns.countFailure(QStringLiteral("name"), QStringLiteral("lea"), 1000, 0);
        signIns.lockKey(QStringLiteral("name"), QStringLiteral("lea"), 99000);
        signIns.countFailure(QStringLiteral("name"), QStringLiteral("tom"), 1000, 0);
        signIns.lockKey(QStringLiteral("name"), QStringLiteral("tom"), 99000);
        QVERIFY(signIns.claimCheck(QStringLiteral("lea"), 1000, 99000));
        const qint64 since = QDateTime::currentMSecsSinceEpoch();

        QVERIFY(accounts.resetPassword(QStringLiteral("lea"), {QByteArray("s2"), QByteArray("k2"), 2}));
        QVERIFY(!accounts.resetPassword(QStringLiteral("nobody"), SomeKey));

        QCOMPARE(accounts.credentials(QStringLiteral("lea"))->key, QByteArray("k2"));
        QVERIFY(!signIns.verified("tag-" + QByteArray::number(lea)));
        QVERIFY(!signIns.isKnownDevice(lea, "device"));
        QCOMPARE(signIns.latestLock({{QStringLiteral("name"), QStringLiteral("lea")}}), 0);
        QVERIFY(signIns.claimCheck(QStringLiteral("lea"), 1000, 2000));
        // Another's stay.
        QVERIFY(signIns.verified("tag-" + QByteArray::number(tom)));
        QVERIFY(signIns.isKnownDevice(tom, "device"));
        QCOMPARE(signIns.latestLock({{QStringLiteral("name"), QStringLiteral("tom")}}), 99000);

        const QList<AccountStore::Reset> resets = accounts.passwordResetsSince(since);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(resets.first().user, lea);
        QCOMPARE(resets.first().nameKey, QStringLiteral("lea"));
        QVERIFY(accounts.passwordResetsSince(QDateTime::currentMSecsSinceEpoch() + 1000).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_AccountStore)
#include "tst_accountstore.moc"
