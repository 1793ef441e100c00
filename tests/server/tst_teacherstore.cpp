// The teachers and their classes, in-process, on both engines.

#include "StoreFixture.h"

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
        QCOMPARE(teachers.credentials(QStringLiteral("mme dupont"))->key, QByteArray("key"));
        // The student's key is the student's: the two accounts never meet.
        QVERIFY(fresh.store.accounts.credentials(QStringLiteral("mme dupont"))->user != 0);
        QVERIFY(
            teachers.resetPassword(QStringLiteral("mme dupont"), {QByteArray("s3"), QByteArray("k3"), 3}));
        QCOMPARE(teachers.credentials(QStringLiteral("mme dupont"))->key, QByteArray("k3"));
        QCOMPARE(fresh.store.accounts.credentials(QStringLiteral("mme dupont"))->key, QByteArray("key"));
        QVERIFY(!teachers.resetPassword(QStringLiteral("nobody"), SomeKey));
    }

    // Classes: one of each name on the database; an import puts the accounts it makes in one; a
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
        QCOMPARE(teachers.addClass(martin, QStringLiteral("b2 SOIR")), TeacherStore::NewClass::NameTaken);
        QCOMPARE(teachers.classNamed(QStringLiteral("B2 Soir")), second);
        QVERIFY(!teachers.classNamed(QStringLiteral("C1")));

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
        QVERIFY(!teachers.classNamed(QStringLiteral("高一(3)班")));
        QVERIFY(teachers.studentsOf(first).isEmpty());
        QCOMPARE(fresh.store.accounts.list().size(), 3); // the students stay
        QCOMPARE(teachers.list().size(), 1);
        QVERIFY(!teachers.remove(QStringLiteral("mme dupont"), &removed));
        // The name may be a class's again.
        QCOMPARE(teachers.addClass(martin, QStringLiteral("B2 soir")), TeacherStore::NewClass::Created);
    }
};

QTEST_GUILESS_MAIN(tst_TeacherStore)
#include "tst_teacherstore.moc"
