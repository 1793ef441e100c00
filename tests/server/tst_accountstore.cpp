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
        QVERIFY(Passwords::verify(QStringLiteral("pw"), stored->hashed));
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

        QCOMPARE(accounts.credentials(QStringLiteral("lea"))->hashed.key, QByteArray("k2"));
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

    // A key derived anew at a sign-in replaces the key it was checked against, and only while that
    // one is still stored: a new password set meanwhile (by a teacher, on any instance, by a
    // service of this version or an earlier one) stays. The sign-in tags stay, the password being
    // the same; another account with the same old key is left alone.
    void aRenewedKeyReplacesOnlyTheKeyItWasCheckedAgainst_data()
    {
        addEngineColumn();
        QTest::addColumn<bool>("earlierVersion"); // the old key is PBKDF2, else Argon2id of other parameters
        QTest::addColumn<QString>(
            "meanwhile"); // a new password's key set between the check and the replacement
        for (const QString &engine : engines()) {
            newEngineRow(engine, "an earlier version's key") << true << QString();
            newEngineRow(engine, "Argon2id of other parameters") << false << QString();
            newEngineRow(engine, "a new password meanwhile") << true << QStringLiteral("argon2id");
            newEngineRow(engine, "a new password of the same salt meanwhile")
                << false << QStringLiteral("same salt");
            newEngineRow(engine, "a new password by an earlier version meanwhile")
                << true << QStringLiteral("pbkdf2");
        }
    }
    void aRenewedKeyReplacesOnlyTheKeyItWasCheckedAgainst()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(bool, earlierVersion);
        QFETCH(QString, meanwhile);
        AccountStore &accounts = fresh.store.accounts;
        const Passwords::Hashed old = earlierVersion ? Pbkdf2Key : argon2Key("c2FsdA", "m=4096,t=3,p=1");
        const Passwords::Hashed renewed = argon2Key("bmV3");
        qint64 lea = 0, tom = 0;
        fresh.store.database.writing([&] {
            accounts.insertUser(QStringLiteral("lea"), QStringLiteral("lea"), QStringLiteral("lea"), old, 0,
                                {1, 1, 1}, &lea);
            accounts.insertUser(QStringLiteral("tom"), QStringLiteral("tom"), QStringLiteral("tom"), old, 0,
                                {1, 1, 1}, &tom);
        });
        fresh.store.signIns.rememberVerified(lea, "tag", QStringLiteral("10.0.0.1"));
        const std::optional<AccountStore::Credentials> checked = accounts.credentials(QStringLiteral("lea"));
        QVERIFY(checked);
        QCOMPARE(checked->hashed, old);

        Passwords::Hashed reset;
        if (meanwhile == u"argon2id")
            reset = argon2Key("cmVzZXQ");
        else if (meanwhile == u"same salt")
            reset = argon2Key("c2FsdA"); // the current parameters, the old key's salt
        else if (meanwhile == u"pbkdf2")
            reset = {QByteArray("reset salt"), QByteArray("reset key"), 20000};
        if (!meanwhile.isEmpty())
            QVERIFY(accounts.resetPassword(QStringLiteral("lea"), reset));

        QCOMPARE(accounts.replaceKey(lea, checked->hashed, renewed), meanwhile.isEmpty());
        QCOMPARE(accounts.credentials(QStringLiteral("lea"))->hashed, meanwhile.isEmpty() ? renewed : reset);
        QCOMPARE(accounts.credentials(QStringLiteral("tom"))->hashed, old);
        QCOMPARE(fresh.store.signIns.verified("tag").has_value(), meanwhile.isEmpty());
        // Once: the same replacement again finds its old key gone.
        QVERIFY(!accounts.replaceKey(lea, checked->hashed, argon2Key("YWdhaW4")));
        QCOMPARE(accounts.credentials(QStringLiteral("lea"))->hashed, meanwhile.isEmpty() ? renewed : reset);
    }

    // The accounts whose sign-ins their tags answer without a derivation, and whose key is not of
    // the current form: those that a tag's sign-in is to derive anew.
    void theVerifiedAccountsWithOutdatedKeysAreFound_data() { engineRows(); }
    void theVerifiedAccountsWithOutdatedKeysAreFound()
    {
        OPEN_FRESH_STORE(fresh);
        AccountStore &accounts = fresh.store.accounts;
        QList<qint64> outdated;
        const QList<std::pair<Passwords::Hashed, bool>> keys{{Pbkdf2Key, true},
                                                             {argon2Key("b3RoZXI", "m=4096,t=3,p=1"), true},
                                                             {argon2Key("Y3VycmVudA"), false}};
        for (qsizetype i = 0; i < keys.size(); ++i) {
            for (const bool verified : {true, false}) {
                const QString name = QStringLiteral("u%1%2").arg(i).arg(verified);
                qint64 user = 0;
                fresh.store.database.writing([&] {
                    accounts.insertUser(name, name, name, keys[i].first, 0, {1, 1, 1}, &user);
                });
                if (verified)
                    fresh.store.signIns.rememberVerified(user, name.toUtf8(), QStringLiteral("10.0.0.1"));
                if (verified && keys[i].second)
                    outdated << user;
            }
        }
        QList<qint64> found = accounts.verifiedWithOutdatedKeys();
        std::sort(found.begin(), found.end());
        QCOMPARE(found, outdated);
    }
};

QTEST_GUILESS_MAIN(tst_AccountStore)
#include "tst_accountstore.moc"
