// The teachers and their classes, in-process, on both engines.

#include "StoreFixture.h"

#include "Schema.h"
#include "Texts.h"

class tst_TeacherStore : public QObject {
    Q_OBJECT

private slots:
    // A teacher's name is taken by another teacher's that is the same but for case or looks the
    // same; a student of that name is another account.
    void aTeachersNameIsHerOwn_data()
    {
        addEngineColumn();
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        for (const QString &engine : engines()) {
            newEngineRow(engine, "the same") << QStringLiteral("Mme Dupont") << true;
            newEngineRow(engine, "other case") << QStringLiteral("MME DUPONT") << true;
            newEngineRow(engine, "look-alike") << QStringLiteral("Mme Dupоnt") << true; // a Cyrillic о
            newEngineRow(engine, "another") << QStringLiteral("M. Martin") << false;
        }
    }
    void aTeachersNameIsHerOwn()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(QString, name);
        QFETCH(bool, taken);
        TeacherStore &teachers = fresh.store.teachers;
        fresh.store.accounts.importUsers({newAccount(QStringLiteral("Mme Dupont"))});
        qint64 id = 0;
        QCOMPARE(teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &id), TeacherStore::Added::Created);
        QCOMPARE(teachers.add(name, {QByteArray("s2"), QByteArray("k2"), 2}),
                 taken ? TeacherStore::Added::NameTaken : TeacherStore::Added::Created);
        QCOMPARE(teachers.list().size(), taken ? 1 : 2);
        QCOMPARE(teachers.credentials(QStringLiteral("mme dupont"))->user, id);
        QCOMPARE(teachers.credentials(QStringLiteral("mme dupont"))->hashed.key, QByteArray("key"));
        // The student's key is the student's: the two accounts never meet.
        QVERIFY(fresh.store.accounts.credentials(QStringLiteral("mme dupont"))->user != 0);
        QVERIFY(
            teachers.resetPassword(QStringLiteral("mme dupont"), {QByteArray("s3"), QByteArray("k3"), 3}));
        QCOMPARE(teachers.credentials(QStringLiteral("mme dupont"))->hashed.key, QByteArray("k3"));
        QCOMPARE(fresh.store.accounts.credentials(QStringLiteral("mme dupont"))->hashed.key,
                 QByteArray("key"));
        QVERIFY(!teachers.resetPassword(QStringLiteral("nobody"), SomeKey));
    }

    // Classes: one of each name per teacher; an import puts the accounts it makes in one; a
    // teacher removed takes her classes with her, and their students stay, in no class.
    void classesBelongToTheirTeacher_data() { engineRows(); }
    void classesBelongToTheirTeacher()
    {
        OPEN_FRESH_STORE(fresh);
        TeacherStore &teachers = fresh.store.teachers;
        qint64 dupont = 0, martin = 0, first = 0, second = 0;
        teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &dupont);
        teachers.add(QStringLiteral("M. Martin"), SomeKey, &martin);
        QCOMPARE(teachers.addClass(dupont, QStringLiteral("高一(3)班"), &first),
                 TeacherStore::NewClass::Created);
        QCOMPARE(teachers.addClass(dupont, QStringLiteral("B2 soir"), &second),
                 TeacherStore::NewClass::Created);
        QCOMPARE(teachers.addClass(dupont, QStringLiteral("b2 SOIR")), TeacherStore::NewClass::NameTaken);
        QCOMPARE(teachers.classesNamed(QStringLiteral("B2 Soir")), QList<qint64>{second});
        QVERIFY(teachers.classesNamed(QStringLiteral("C1")).isEmpty());

        fresh.store.accounts.importUsers({newAccount(QStringLiteral("tom"))});
        using N = AccountStore::NewUser;
        QCOMPARE(fresh.store.accounts.importUsers({newAccount(QStringLiteral("Zoé")),
                                                   newAccount(QStringLiteral("TOM")),
                                                   newAccount(QStringLiteral("ana"))},
                                                  first),
                 (QList<N>{N::Created, N::NameTaken, N::Created}));
        QCOMPARE(teachers.studentsOf(first), (QStringList{"ana", "Zoé"})); // tom was in no class before
        QVERIFY(teachers.studentsOf(second).isEmpty());

        QCOMPARE(teachers.list().size(), 2);
        QCOMPARE(teachers.list().last().name, QStringLiteral("Mme Dupont"));
        QCOMPARE(teachers.list().last().classes, (QStringList{"B2 soir", "高一(3)班"}));
        QStringList removed;
        QVERIFY(teachers.remove(QStringLiteral("mme dupont"), &removed));
        QCOMPARE(removed, (QStringList{"B2 soir", "高一(3)班"}));
        QVERIFY(teachers.classesNamed(QStringLiteral("高一(3)班")).isEmpty());
        QVERIFY(teachers.studentsOf(first).isEmpty());
        QCOMPARE(fresh.store.accounts.list().size(), 3); // the students stay
        QCOMPARE(teachers.list().size(), 1);
        QVERIFY(!teachers.remove(QStringLiteral("mme dupont"), &removed));
        // The name may be a class's again.
        QCOMPARE(teachers.addClass(martin, QStringLiteral("B2 soir")), TeacherStore::NewClass::Created);
    }

    // A class's name is one of its kind among its teacher's classes only: two schools' teachers
    // may each have a "高一(3)班", also on a database made when names were unique on the whole of it.
    void aClassNameIsUniquePerTeacher_data()
    {
        addEngineColumn();
        QTest::addColumn<bool>("earlierSchema");
        for (const QString &engine : engines()) {
            newEngineRow(engine, "new database") << false;
            newEngineRow(engine, "earlier database") << true;
        }
    }
    void aClassNameIsUniquePerTeacher()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(bool, earlierSchema);
        Database &db = fresh.store.database;
        TeacherStore &teachers = fresh.store.teachers;
        qint64 dupont = 0, martin = 0, hers = 0, his = 0;
        teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &dupont);
        teachers.add(QStringLiteral("M. Martin"), SomeKey, &martin);
        QString error;
        if (earlierSchema) {
            // The table as earlier versions made it, with a class and a student in it.
            QVERIFY(db.define(engine == u"postgresql" ? QStringLiteral("DROP TABLE classes CASCADE")
                                                      : QStringLiteral("DROP TABLE classes"),
                              &error));
            QVERIFY2(db.define(QStringLiteral(
                                   "CREATE TABLE classes (id {rowid}, name TEXT NOT NULL, name_key TEXT NOT "
                                   "NULL UNIQUE, teacher_id {int} NOT NULL REFERENCES teachers(id))"),
                               &error),
                     qPrintable(error));
            db.execute("INSERT INTO classes (id, name, name_key, teacher_id) VALUES (7, ?, ?, ?)",
                       {QStringLiteral("高一(3)班"), Texts::nameKey(QStringLiteral("高一(3)班")), dupont});
            fresh.store.accounts.importUsers({newAccount(QStringLiteral("Zoé"))}, 7);
            db.execute("DELETE FROM schema_version"); // as the service left it before it kept versions
            QVERIFY2(Schema::prepare(db, &error), qPrintable(error));
            QVERIFY2(Schema::prepare(db, &error), qPrintable(error)); // once is enough
            hers = 7;
        } else {
            QCOMPARE(teachers.addClass(dupont, QStringLiteral("高一(3)班"), &hers),
                     TeacherStore::NewClass::Created);
        }
        QCOMPARE(teachers.addClass(martin, QStringLiteral("高一(3)班"), &his),
                 TeacherStore::NewClass::Created);
        QVERIFY(his != hers);
        QCOMPARE(teachers.addClass(dupont, QStringLiteral("高一(3)班")), TeacherStore::NewClass::NameTaken);
        QCOMPARE(teachers.className(dupont, hers), QStringLiteral("高一(3)班"));
        QCOMPARE(teachers.className(martin, his), QStringLiteral("高一(3)班"));
        QCOMPARE(teachers.classesNamed(QStringLiteral("高一(3)班")).size(), 2);
        if (earlierSchema)
            QCOMPARE(teachers.studentsOf(hers), QStringList{QStringLiteral("Zoé")}); // kept
    }

    // A session is its teacher's until it ends: unused for the idle time, or ended.
    void sessionsEndWhenIdleOrEnded_data() { engineRows(); }
    void sessionsEndWhenIdleOrEnded()
    {
        OPEN_FRESH_STORE(fresh);
        TeacherStore &teachers = fresh.store.teachers;
        qint64 dupont = 0;
        teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &dupont);
        teachers.startSession("s1", dupont);
        teachers.startSession("s2", dupont);
        QCOMPARE(teachers.sessionTeacher("s1", 60000), dupont);
        QVERIFY(!teachers.sessionTeacher("nobody", 60000));
        // Last used a minute and a half ago: ended for a minute's idle time, not for two.
        fresh.store.database.execute("UPDATE teacher_sessions SET seen = seen - 90000 WHERE id = ?",
                                     {QByteArray("s1")});
        QVERIFY(!teachers.sessionTeacher("s1", 60000));
        QCOMPARE(teachers.sessionTeacher("s1", 120000), dupont);
        teachers.endSession("s2");
        QVERIFY(!teachers.sessionTeacher("s2", 60000));
        // A new password ends them all, and frees her name from its budget of failures.
        teachers.startSession("s3", dupont);
        const QString key = TeacherStore::throttleKey(QStringLiteral("mme dupont"));
        fresh.store.database.execute("INSERT INTO throttle (kind, key, failures, last_failure, locked_until) "
                                     "VALUES ('budget', ?, 100, 1, 99999999999999)",
                                     {key});
        QVERIFY(teachers.resetPassword(QStringLiteral("mme dupont"), SomeKey));
        QVERIFY(!teachers.sessionTeacher("s3", 60000));
        QVERIFY(!teachers.sessionTeacher("s1", 120000));
        QCOMPARE(fresh.store.database.single("SELECT COUNT(*) FROM throttle WHERE key = ?", {key}), 0);
        teachers.startSession("s1", dupont);
        // A teacher removed takes her sessions with her.
        QStringList classes;
        teachers.remove(QStringLiteral("mme dupont"), &classes);
        QVERIFY(!teachers.sessionTeacher("s1", 120000));
    }

    // The idle time counts from the session's last use, not from the sign-in: with a minute's
    // idle time, a session used 59 s after it began is still hers 2 s later.
    void theIdleTimeCountsFromTheLastUse_data() { engineRows(); }
    void theIdleTimeCountsFromTheLastUse()
    {
        OPEN_FRESH_STORE(fresh);
        TeacherStore &teachers = fresh.store.teachers;
        qint64 dupont = 0;
        teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &dupont);
        teachers.startSession("s1", dupont);
        const auto later = [&](qint64 ms) {
            fresh.store.database.execute("UPDATE teacher_sessions SET seen = seen - ?", {ms});
        };
        later(59000);
        QCOMPARE(teachers.sessionTeacher("s1", 60000), dupont);
        later(2000);
        QCOMPARE(teachers.sessionTeacher("s1", 60000), dupont);
        later(59000);
        QCOMPARE(teachers.sessionTeacher("s1", 60000), dupont);
        later(61000); // unused for the idle time
        QVERIFY(!teachers.sessionTeacher("s1", 60000));
    }

    // A session ends its lifetime after its sign-in however much it is used; an idle time
    // longer than that changes nothing.
    void aSessionEndsAfterItsLifetime_data() { engineRows(); }
    void aSessionEndsAfterItsLifetime()
    {
        OPEN_FRESH_STORE(fresh);
        TeacherStore &teachers = fresh.store.teachers;
        qint64 dupont = 0;
        teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &dupont);
        teachers.startSession("s1", dupont);
        constexpr qint64 hour = 3600 * 1000, lifetime = 12 * hour;
        fresh.store.database.execute("UPDATE teacher_sessions SET started = started - ?", {lifetime - 60000});
        QCOMPARE(teachers.sessionTeacher("s1", 30 * 60000, nullptr, lifetime), dupont); // in use all along
        fresh.store.database.execute("UPDATE teacher_sessions SET started = started - ?", {120000});
        QVERIFY(!teachers.sessionTeacher("s1", 30 * 60000, nullptr, lifetime));
        QVERIFY(!teachers.sessionTeacher("s1", 20 * hour, nullptr, lifetime));
        QCOMPARE(teachers.sessionTeacher("s1", 30 * 60000, nullptr, 13 * hour), dupont);
    }

    // The password she sets herself ends her other sessions, not the one she set it in nor
    // another teacher's.
    void herOwnNewPasswordEndsHerOtherSessions_data() { engineRows(); }
    void herOwnNewPasswordEndsHerOtherSessions()
    {
        OPEN_FRESH_STORE(fresh);
        TeacherStore &teachers = fresh.store.teachers;
        qint64 dupont = 0, martin = 0;
        teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &dupont);
        teachers.add(QStringLiteral("M. Martin"), SomeKey, &martin);
        for (const QByteArray session : {"here", "there"})
            teachers.startSession(session, dupont);
        teachers.startSession("his", martin);
        teachers.changePassword(dupont, {QByteArray("s9"), QByteArray("k9"), 9}, "here");
        QCOMPARE(teachers.credentials(QStringLiteral("mme dupont"))->hashed.key, QByteArray("k9"));
        QCOMPARE(teachers.credentials(QStringLiteral("m. martin"))->hashed.key, QByteArray("key"));
        QCOMPARE(teachers.sessionTeacher("here", 60000), dupont);
        QVERIFY(!teachers.sessionTeacher("there", 60000));
        QCOMPARE(teachers.sessionTeacher("his", 60000), martin);
    }

    // The browsers a teacher signed in from: each hers alone, her newest few kept, all forgotten
    // with a new password or with her.
    void herBrowsersAreKnown_data() { engineRows(); }
    void herBrowsersAreKnown()
    {
        OPEN_FRESH_STORE(fresh);
        TeacherStore &teachers = fresh.store.teachers;
        qint64 dupont = 0, martin = 0;
        teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &dupont);
        teachers.add(QStringLiteral("M. Martin"), SomeKey, &martin);
        for (const QByteArray door : {"d1", "d2", "d3", "d4"})
            teachers.rememberDoor(dupont, door, 3);
        teachers.rememberDoor(dupont, "d4", 3); // once
        teachers.rememberDoor(martin, "m1", 3);
        QVERIFY(!teachers.isKnownDoor(dupont, "d1")); // the oldest went
        for (const QByteArray door : {"d2", "d3", "d4"})
            QVERIFY(teachers.isKnownDoor(dupont, door));
        QVERIFY(!teachers.isKnownDoor(martin, "d2"));
        QVERIFY(!teachers.isKnownDoor(dupont, "m1"));
        QVERIFY(teachers.resetPassword(QStringLiteral("mme dupont"), SomeKey));
        QVERIFY(!teachers.isKnownDoor(dupont, "d4"));
        QVERIFY(teachers.isKnownDoor(martin, "m1"));
        QStringList classes;
        QVERIFY(teachers.remove(QStringLiteral("m. martin"), &classes));
        QCOMPARE(fresh.store.database.single("SELECT COUNT(*) FROM teacher_doors"), 0);
    }

    // A teacher changes her own class's students and banks only.
    void aTeacherChangesOnlyHerOwn_data() { engineRows(); }
    void aTeacherChangesOnlyHerOwn()
    {
        OPEN_FRESH_STORE(fresh);
        TeacherStore &teachers = fresh.store.teachers;
        qint64 dupont = 0, martin = 0, mine = 0, hers = 0;
        teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &dupont);
        teachers.add(QStringLiteral("M. Martin"), SomeKey, &martin);
        teachers.addClass(dupont, QStringLiteral("B2"), &mine);
        teachers.addClass(martin, QStringLiteral("C1"), &hers);
        fresh.store.accounts.importUsers({newAccount(QStringLiteral("Zoé"))}, mine);
        fresh.store.accounts.importUsers({newAccount(QStringLiteral("Tom"))}, hers);

        QCOMPARE(teachers.className(dupont, mine), QStringLiteral("B2"));
        QVERIFY(!teachers.className(dupont, hers));
        QCOMPARE(teachers.classesOf(dupont).size(), 1);
        QCOMPARE(teachers.classesOf(dupont).first().students, 1);

        QVERIFY(teachers.setAllowance(mine, QStringLiteral("zoé"), {7, 0, 9999}));
        QVERIFY(!teachers.setAllowance(mine, QStringLiteral("tom"), {1, 1, 1})); // another class's
        const QList<AccountStore::Account> students = fresh.store.accounts.list(mine);
        QCOMPARE(students.size(), 1);
        QCOMPARE(students.first().remaining, (std::array<int, 3>{7, 0, 9999}));
        QCOMPARE(fresh.store.accounts.list(hers).first().remaining, (std::array<int, 3>{1, 1, 1}));

        const qint64 myBank = fresh.store.bank.bankFor(dupont, QStringLiteral("Grammaire"));
        const qint64 herBank = fresh.store.bank.bankFor(martin, QStringLiteral("Grammaire"));
        QVERIFY(myBank != herBank);
        QCOMPARE(fresh.store.bank.bankFor(dupont, QStringLiteral("GRAMMAIRE")), myBank);
        teachers.setClassBanks(mine, dupont, {myBank, herBank});
        QCOMPARE(teachers.classBanks(mine), QList<qint64>{myBank}); // hers is left out
        QVERIFY(!fresh.store.bank.bankName(dupont, herBank));
    }

    // A teacher's key derived anew at her sign-in replaces the key it was checked against, unless
    // a new password came meanwhile; another teacher's is left alone.
    void aRenewedKeyReplacesOnlyTheKeyItWasCheckedAgainst_data()
    {
        addEngineColumn();
        QTest::addColumn<bool>("resetMeanwhile");
        for (const QString &engine : engines()) {
            newEngineRow(engine, "nothing meanwhile") << false;
            newEngineRow(engine, "a new password meanwhile") << true;
        }
    }
    void aRenewedKeyReplacesOnlyTheKeyItWasCheckedAgainst()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(bool, resetMeanwhile);
        TeacherStore &teachers = fresh.store.teachers;
        qint64 dupont = 0;
        teachers.add(QStringLiteral("Mme Dupont"), Pbkdf2Key, &dupont);
        teachers.add(QStringLiteral("M. Martin"), Pbkdf2Key);
        const std::optional<AccountStore::Credentials> checked =
            teachers.credentials(QStringLiteral("mme dupont"));
        QVERIFY(checked);
        QCOMPARE(checked->hashed, Pbkdf2Key);
        if (resetMeanwhile)
            QVERIFY(teachers.resetPassword(QStringLiteral("mme dupont"), argon2Key("cmVzZXQ")));
        QCOMPARE(teachers.replaceKey(dupont, checked->hashed, argon2Key("bmV3")), !resetMeanwhile);
        QCOMPARE(teachers.credentials(QStringLiteral("mme dupont"))->hashed,
                 resetMeanwhile ? argon2Key("cmVzZXQ") : argon2Key("bmV3"));
        QCOMPARE(teachers.credentials(QStringLiteral("m. martin"))->hashed, Pbkdf2Key);
        // A student's account of the same name is another: its key is not hers.
        QVERIFY(!fresh.store.accounts.credentials(QStringLiteral("mme dupont")));
    }
};

QTEST_GUILESS_MAIN(tst_TeacherStore)
#include "tst_teacherstore.moc"
