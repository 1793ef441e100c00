// What sign-ins leave in the database, in-process, on both engines.

#include "StoreFixture.h"

class tst_SignInStore : public QObject {
    Q_OBJECT

private slots:
    // A name has one password check in flight: a claim holds until its end, which holdCheck moves.
    void aNameHasOneCheckInFlight_data()
    {
        addEngineColumn();
        QTest::addColumn<qint64>("heldUntil"); // 0: no check held
        QTest::addColumn<qint64>("now");
        QTest::addColumn<bool>("claimed");
        for (const QString &engine : engines()) {
            newEngineRow(engine, "none held") << qint64(0) << qint64(1000) << true;
            newEngineRow(engine, "held") << qint64(2000) << qint64(1000) << false;
            newEngineRow(engine, "held until now") << qint64(2000) << qint64(2000) << true;
            newEngineRow(engine, "ended") << qint64(2000) << qint64(3000) << true;
        }
    }
    void aNameHasOneCheckInFlight()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(qint64, heldUntil);
        QFETCH(qint64, now);
        QFETCH(bool, claimed);
        SignInStore &signIns = fresh.store.signIns;
        if (heldUntil) {
            QVERIFY(signIns.claimCheck(QStringLiteral("lea"), 0, 500));
            signIns.holdCheck(QStringLiteral("lea"), heldUntil);
        }
        QCOMPARE(signIns.claimCheck(QStringLiteral("lea"), now, now + 5000), claimed);
        QVERIFY(signIns.claimCheck(QStringLiteral("tom"), now, now + 5000)); // another name's is free
        signIns.forgetEndedChecks(now + 5001);
        QVERIFY(signIns.claimCheck(QStringLiteral("lea"), 0, 1)); // forgotten: free at any time
    }

    // Failures count up while they come within the window, and afresh after it; a lock holds the
    // latest end set, and the locks that failed lately are found.
    void failuresCountAndLock_data() { engineRows(); }
    void failuresCountAndLock()
    {
        OPEN_FRESH_STORE(fresh);
        SignInStore &signIns = fresh.store.signIns;
        const QString name = QStringLiteral("name"), address = QStringLiteral("address");
        QCOMPARE(signIns.countFailure(name, QStringLiteral("lea"), 1000, 0), 1);
        QCOMPARE(signIns.countFailure(name, QStringLiteral("lea"), 2000, 500), 2);
        QCOMPARE(signIns.countFailure(name, QStringLiteral("lea"), 9000, 2500), 1); // the last came before
        QCOMPARE(signIns.countFailure(address, QStringLiteral("lea"), 9000, 0), 1); // each kind its own

        signIns.lockKey(name, QStringLiteral("lea"), 20000);
        signIns.lockKey(name, QStringLiteral("lea"), 15000); // an earlier end does not shorten it
        QCOMPARE(signIns.latestLock({{name, QStringLiteral("lea")}}), 20000);
        QCOMPARE(signIns.latestLock({{address, QStringLiteral("10.0.0.1")}, {name, QStringLiteral("lea")}}),
                 20000);
        QCOMPARE(signIns.latestLock({{address, QStringLiteral("lea")}}), 0);

        const QList<SignInStore::Lock> locks = signIns.locksSince(9000, 10000);
        QCOMPARE(locks.size(), 1);
        QCOMPARE(locks.first().key, QStringLiteral("lea"));
        QCOMPARE(locks.first().until, 20000);
        QVERIFY(signIns.locksSince(9001, 10000).isEmpty()); // no failure since
        QVERIFY(signIns.locksSince(9000, 20000).isEmpty()); // ended

        // Old failures go, but not a lock that still holds.
        signIns.forgetOldFailures(name, 10000, 10000);
        QCOMPARE(signIns.latestLock({{name, QStringLiteral("lea")}}), 20000);
        signIns.forgetOldFailures(name, 10000, 20000);
        QCOMPARE(signIns.latestLock({{name, QStringLiteral("lea")}}), 0);
        QCOMPARE(signIns.countFailure(address, QStringLiteral("lea"), 9001, 0), 2); // untouched
        signIns.forgetFailures(address, QStringLiteral("lea"));
        QCOMPARE(signIns.countFailure(address, QStringLiteral("lea"), 9002, 0), 1);
    }

    // A user's newest devices are kept, the oldest forgotten first.
    void theNewestDevicesAreKept_data() { engineRows(); }
    void theNewestDevicesAreKept()
    {
        OPEN_FRESH_STORE(fresh);
        SignInStore &signIns = fresh.store.signIns;
        const qint64 lea = fresh.addUser(QStringLiteral("lea"));
        const qint64 tom = fresh.addUser(QStringLiteral("tom"));
        QVERIFY(!signIns.rememberDevice(lea, "d1", 2));
        QVERIFY(!signIns.rememberDevice(lea, "d2", 2));
        QVERIFY(!signIns.rememberDevice(lea, "d1", 2)); // known: nothing forgotten, its place kept
        QVERIFY(signIns.rememberDevice(lea, "d3", 2));
        QVERIFY(!signIns.isKnownDevice(lea, "d1"));
        QVERIFY(signIns.isKnownDevice(lea, "d2"));
        QVERIFY(signIns.isKnownDevice(lea, "d3"));
        QVERIFY(!signIns.isKnownDevice(tom, "d3"));
    }

    // A user's verified tag is one, replaced by the next; the first secret stored is everyone's.
    void tagsAndTheSharedSecret_data() { engineRows(); }
    void tagsAndTheSharedSecret()
    {
        OPEN_FRESH_STORE(fresh);
        SignInStore &signIns = fresh.store.signIns;
        const qint64 lea = fresh.addUser(QStringLiteral("lea"));
        signIns.rememberVerified(lea, "tag-1", QStringLiteral("10.0.0.1"));
        signIns.rememberVerified(lea, "tag-2", QStringLiteral("10.0.0.2"));
        QVERIFY(!signIns.verified("tag-1"));
        const std::optional<SignInStore::Verified> found = signIns.verified("tag-2");
        QVERIFY(found);
        QCOMPARE(found->user, lea);
        QCOMPARE(found->address, QStringLiteral("10.0.0.2"));
        QCOMPARE(signIns.verifiedTags().size(), 1);

        QCOMPARE(signIns.sharedSecret("first"), QByteArray("first"));
        QCOMPARE(signIns.sharedSecret("second"), QByteArray("first"));
    }

    // The account form's attempts from an address are limited per hour; another's are its own.
    void signUpsAreLimitedPerAddress_data() { engineRows(); }
    void signUpsAreLimitedPerAddress()
    {
        OPEN_FRESH_STORE(fresh);
        SignInStore &signIns = fresh.store.signIns;
        QCOMPARE(signIns.countSignUp(QStringLiteral("10.0.0.1"), 2), 0);
        QCOMPARE(signIns.countSignUp(QStringLiteral("10.0.0.1"), 2), 0);
        const qint64 wait = signIns.countSignUp(QStringLiteral("10.0.0.1"), 2);
        QVERIFY2(wait > 3500 && wait <= 3600, qPrintable(QString::number(wait)));
        QCOMPARE(signIns.countSignUp(QStringLiteral("10.0.0.2"), 2), 0);
    }
};

QTEST_GUILESS_MAIN(tst_SignInStore)
#include "tst_signinstore.moc"
