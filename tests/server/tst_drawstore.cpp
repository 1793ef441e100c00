// The draws, in-process, on both engines.

#include "StoreFixture.h"

class tst_DrawStore : public QObject {
    Q_OBJECT

private slots:
    // Each rule narrows the draw to the questions it allows, and a draw takes only those.
    void aDrawKeepsToTheRules_data()
    {
        addEngineColumn();
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("kaoyanOnly");
        QTest::addColumn<int>("bank");
        QTest::addColumn<QList<qint64>>("allowed");
        // 1: level 1 type 1; 2: level 2; 3: type 2; 4: postgraduate; 5: free practice.
        for (const QString &engine : engines()) {
            newEngineRow(engine, "level and type") << 1 << 1 << false << 0 << QList<qint64>{1, 4};
            newEngineRow(engine, "another level") << 2 << 1 << false << 3 << QList<qint64>{2};
            newEngineRow(engine, "another type") << 1 << 2 << false << 3 << QList<qint64>{3};
            newEngineRow(engine, "postgraduate only") << 1 << 1 << true << 3 << QList<qint64>{4};
            newEngineRow(engine, "free practice") << 1 << 1 << false << 1 << QList<qint64>{5};
            newEngineRow(engine, "every bank") << 1 << 1 << false << 3 << QList<qint64>{1, 4, 5};
            newEngineRow(engine, "none fits") << 3 << 3 << false << 3 << QList<qint64>{};
        }
    }
    void aDrawKeepsToTheRules()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(int, level);
        QFETCH(int, type);
        QFETCH(bool, kaoyanOnly);
        QFETCH(int, bank);
        QFETCH(QList<qint64>, allowed);
        importQuestions(fresh.store, {sampleQuestion(1), sampleQuestion(2, 1, 2), sampleQuestion(3, 2),
                                      sampleQuestion(4, 1, 1, false, true), sampleQuestion(5, 1, 1, true)});
        const qint64 user = fresh.addUser(QStringLiteral("lea"), {9, 9, 9});
        QList<qint64> drawn;
        while (const qint64 question = fresh.store.draws.draw(user, level, type, kaoyanOnly, bank))
            drawn << question;
        std::sort(drawn.begin(), drawn.end());
        QCOMPARE(drawn, allowed); // each once, then none is left
        QCOMPARE(fresh.store.accounts.userConfig(user).remaining[type - 1], 9 - int(allowed.size()));
    }

    // A class that its teacher limited to some of her banks draws only from them, under every rule
    // of the draw; a class without a limit, or a student in none, draws from every bank.
    void aClassLimitedToBanksDrawsOnlyFromThem_data()
    {
        addEngineColumn();
        QTest::addColumn<QString>("scope"); // the banks of the student's class: "", "A", "AB", or "-" for no class
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("kaoyanOnly");
        QTest::addColumn<int>("bank");
        QTest::addColumn<QList<qint64>>("allowed");
        // In bank A: 1, 4 (postgraduate), 5 (free), 7 (level 2); in bank B: 2, 6 (free); in none: 3.
        for (const QString &engine : engines()) {
            newEngineRow(engine, "practice bank") << "A" << 1 << false << 0 << QList<qint64>{1, 4};
            newEngineRow(engine, "every bank") << "A" << 1 << false << 3 << QList<qint64>{1, 4, 5};
            newEngineRow(engine, "free practice") << "A" << 1 << false << 1 << QList<qint64>{5};
            newEngineRow(engine, "postgraduate only") << "A" << 1 << true << 3 << QList<qint64>{4};
            newEngineRow(engine, "another level") << "A" << 2 << false << 3 << QList<qint64>{7};
            newEngineRow(engine, "two banks") << "AB" << 1 << false << 3 << QList<qint64>{1, 2, 4, 5, 6};
            newEngineRow(engine, "a class without a limit") << "" << 1 << false << 3
                                                              << QList<qint64>{1, 2, 3, 4, 5, 6};
            newEngineRow(engine, "in no class") << "-" << 1 << false << 3 << QList<qint64>{1, 2, 3, 4, 5, 6};
        }
    }
    void aClassLimitedToBanksDrawsOnlyFromThem()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(QString, scope);
        QFETCH(int, level);
        QFETCH(bool, kaoyanOnly);
        QFETCH(int, bank);
        QFETCH(QList<qint64>, allowed);
        Store &store = fresh.store;
        qint64 teacher = 0, classId = 0;
        store.teachers.add(QStringLiteral("Mme Dupont"), SomeKey, &teacher);
        store.teachers.addClass(teacher, QStringLiteral("B2"), &classId);
        const qint64 a = store.bank.bankFor(teacher, QStringLiteral("A"));
        const qint64 b = store.bank.bankFor(teacher, QStringLiteral("B"));
        const auto none = [](const QString &) { return std::optional<QByteArray>(); };
        store.bank.importQuestions({sampleQuestion(1), sampleQuestion(4, 1, 1, false, true),
                                    sampleQuestion(5, 1, 1, true), sampleQuestion(7, 1, 2)},
                                   {}, none, a);
        store.bank.importQuestions({sampleQuestion(2), sampleQuestion(6, 1, 1, true)}, {}, none, b);
        importQuestions(store, {sampleQuestion(3)});
        QList<qint64> banks;
        if (scope.contains(u'A'))
            banks << a;
        if (scope.contains(u'B'))
            banks << b;
        store.teachers.setClassBanks(classId, teacher, banks);
        const qint64 user = fresh.addUser(QStringLiteral("lea"), {20, 20, 20});
        if (scope != u"-")
            store.database.execute("UPDATE users SET class_id = ? WHERE id = ?", {classId, user});
        QList<qint64> drawn;
        while (const qint64 question = store.draws.draw(user, level, 1, kaoyanOnly, bank))
            drawn << question;
        std::sort(drawn.begin(), drawn.end());
        QCOMPARE(drawn, allowed);
    }

    // A draw is charged one question of its type, and none when the user has none left of it.
    void aDrawIsChargedOnlyWhileQuestionsAreLeft_data() { engineRows(); }
    void aDrawIsChargedOnlyWhileQuestionsAreLeft()
    {
        OPEN_FRESH_STORE(fresh);
        importQuestions(fresh.store, {sampleQuestion(1), sampleQuestion(2), sampleQuestion(3)});
        const qint64 user = fresh.addUser(QStringLiteral("lea"), {1, 4, 4});
        QVERIFY(fresh.store.draws.draw(user, 1, 1, false, 3) != 0);
        QCOMPARE(fresh.store.draws.draw(user, 1, 1, false, 3), 0);
        const AccountStore::UserConfig config = fresh.store.accounts.userConfig(user);
        QCOMPARE(config.remaining, (std::array<int, 3>{0, 4, 4}));
        QCOMPARE(fresh.store.draws.history(user).size(), 1);
    }

    // A request sent twice gives the first draw's question again and is charged once.
    void aRequestSentTwiceIsDrawnOnce_data() { engineRows(); }
    void aRequestSentTwiceIsDrawnOnce()
    {
        OPEN_FRESH_STORE(fresh);
        importQuestions(fresh.store, {sampleQuestion(1), sampleQuestion(2), sampleQuestion(3)});
        const qint64 user = fresh.addUser(QStringLiteral("lea"));
        const qint64 first = fresh.store.draws.draw(user, 1, 1, false, 3, "r-1");
        QVERIFY(first != 0);
        QCOMPARE(fresh.store.draws.draw(user, 1, 1, false, 3, "r-1"), first);
        QCOMPARE(fresh.store.accounts.userConfig(user).remaining[0], 4);
        // Another user's request of the same id is another draw.
        const qint64 other = fresh.addUser(QStringLiteral("tom"));
        QVERIFY(fresh.store.draws.draw(other, 1, 1, false, 3, "r-1") != 0);
        QCOMPARE(fresh.store.accounts.userConfig(other).remaining[0], 4);
        QVERIFY(fresh.store.draws.draw(user, 1, 1, false, 3, "r-2") != first);
    }

    // The point of a draw is earned once, for the latest of its type; the history keeps the order.
    void aDrawsPointIsEarnedOnce_data() { engineRows(); }
    void aDrawsPointIsEarnedOnce()
    {
        OPEN_FRESH_STORE(fresh);
        importQuestions(fresh.store, {sampleQuestion(1), sampleQuestion(2, 2), sampleQuestion(3)});
        const qint64 user = fresh.addUser(QStringLiteral("lea"));
        QVERIFY(!fresh.store.draws.confirm(user, 1)); // nothing drawn yet
        const qint64 a = fresh.store.draws.draw(user, 1, 1, false, 3);
        const qint64 b = fresh.store.draws.draw(user, 1, 2, false, 3);
        QVERIFY(fresh.store.draws.confirm(user, 1));
        QVERIFY(!fresh.store.draws.confirm(user, 1));
        QCOMPARE(fresh.store.accounts.userConfig(user).score, DrawStore::PointsPerQuestion);
        const QList<DrawStore::HistoryEntry> history = fresh.store.draws.history(user);
        QCOMPARE(history.size(), 2);
        QCOMPARE(history[0].questionId, a);
        QCOMPARE(history[1].questionId, b);
        QCOMPARE(history[1].type, 2);
        QVERIFY(fresh.store.draws.hasDrawn(user, b));
        QVERIFY(!fresh.store.draws.hasDrawn(fresh.addUser(QStringLiteral("tom")), b));
    }
};

QTEST_GUILESS_MAIN(tst_DrawStore)
#include "tst_drawstore.moc"
