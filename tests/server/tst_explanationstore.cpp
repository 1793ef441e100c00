// The explanations, in-process, on both engines.

#include "StoreFixture.h"

class tst_ExplanationStore : public QObject {
    Q_OBJECT

private slots:
    // The bank's explanation comes first, then the students' newest first, as many as asked for.
    void theBanksComesFirstThenTheNewest_data()
    {
        addEngineColumn();
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("authors");
        for (const QString &engine : engines()) {
            newEngineRow(engine, "all") << 10 << QStringList{"Mme Martin", "tom", "lea"};
            newEngineRow(engine, "two") << 2 << QStringList{"Mme Martin", "tom"};
            newEngineRow(engine, "one") << 1 << QStringList{"Mme Martin"};
        }
    }
    void theBanksComesFirstThenTheNewest()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(int, limit);
        QFETCH(QStringList, authors);
        BankQuestion q = sampleQuestion(1);
        q.explanation = QStringLiteral("Parce que.");
        importQuestions(fresh.store, {q});
        QVERIFY(fresh.store.explanations.add(fresh.addUser(QStringLiteral("lea")), 1, QStringLiteral("a")));
        QVERIFY(fresh.store.explanations.add(fresh.addUser(QStringLiteral("tom")), 1, QStringLiteral("b")));
        QStringList shown;
        for (const ExplanationStore::Explanation &e : fresh.store.explanations.latest(1, limit))
            shown << e.author;
        QCOMPARE(shown, authors);
        QCOMPARE(fresh.store.explanations.latest(1, 1).first().user, 0); // the bank's own
    }

    // One explanation per student and question: the first is kept and earns its points once, and
    // each one added changes the question's mark.
    void aStudentExplainsAQuestionOnce_data() { engineRows(); }
    void aStudentExplainsAQuestionOnce()
    {
        OPEN_FRESH_STORE(fresh);
        importQuestions(fresh.store, {sampleQuestion(1), sampleQuestion(2)});
        const qint64 lea = fresh.addUser(QStringLiteral("lea"));
        const auto before = fresh.store.explanations.mark(1);
        QVERIFY(fresh.store.explanations.add(lea, 1, QStringLiteral("Ici.{n}Là.")));
        const auto after = fresh.store.explanations.mark(1);
        QVERIFY(after != before);
        QVERIFY(!fresh.store.explanations.add(lea, 1, QStringLiteral("Encore")));
        QCOMPARE(fresh.store.explanations.mark(1), after);
        QCOMPARE(fresh.store.explanations.mark(2), before); // another question's mark stays
        QCOMPARE(fresh.store.accounts.userConfig(lea).score, ExplanationStore::PointsPerExplanation);
        const std::optional<ExplanationStore::Explanation> own = fresh.store.explanations.byUser(1, lea);
        QVERIFY(own);
        QCOMPARE(own->text, QStringLiteral("Ici.{n}Là.")); // its line breaks as written
        QCOMPARE(own->author, QStringLiteral("lea"));
        QVERIFY(!fresh.store.explanations.byUser(2, lea));
        // One with no such user is refused, and earns nothing.
        QVERIFY(!fresh.store.explanations.add(lea + 100, 2, QStringLiteral("x")));
        QVERIFY(fresh.store.explanations.latest(2, 10).isEmpty());
    }

    // An import raises the bank's generation, which is part of every question's mark.
    void anImportChangesEveryMark_data() { engineRows(); }
    void anImportChangesEveryMark()
    {
        OPEN_FRESH_STORE(fresh);
        importQuestions(fresh.store, {sampleQuestion(1)});
        const auto before = fresh.store.explanations.mark(1);
        importQuestions(fresh.store, {sampleQuestion(2)});
        QVERIFY(fresh.store.explanations.mark(1) != before);
    }
};

QTEST_GUILESS_MAIN(tst_ExplanationStore)
#include "tst_explanationstore.moc"
