// The students' reported answers, in-process, on both engines.

#include "StoreFixture.h"

class tst_AnswerStore : public QObject {
    Q_OBJECT

private slots:
    // The first answer to a sub-question is kept; each answer given again is counted once, by its
    // request id, and one without an id always counts.
    void theFirstAnswerIsKeptAndTheOthersCounted_data()
    {
        addEngineColumn();
        QTest::addColumn<QList<QByteArray>>("requests"); // after the first, "r0"
        QTest::addColumn<int>("again");
        for (const QString &engine : engines()) {
            newEngineRow(engine, "once") << QList<QByteArray>{} << 0;
            newEngineRow(engine, "sent twice") << QList<QByteArray>{"r0"} << 0;
            newEngineRow(engine, "answered again twice") << QList<QByteArray>{"r1", "r2"} << 2;
            newEngineRow(engine, "again, then its repeat") << QList<QByteArray>{"r1", "r1"} << 1;
            newEngineRow(engine, "without ids") << QList<QByteArray>{{}, {}} << 2;
        }
    }
    void theFirstAnswerIsKeptAndTheOthersCounted()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(QList<QByteArray>, requests);
        QFETCH(int, again);
        importQuestions(fresh.store, {sampleQuestion(1)});
        const qint64 lea = fresh.addUser(QStringLiteral("lea"));
        const qint64 tom = fresh.addUser(QStringLiteral("tom"));
        AnswerStore &answers = fresh.store.answers;
        QCOMPARE(answers.record(lea, 1, 1, u'B', false, "r0"), AnswerStore::Kept::First);
        for (const QByteArray &id : requests)
            answers.record(lea, 1, 1, u'A', true, id);
        QCOMPARE(answers.record(tom, 1, 1, u'A', true, "r0"), AnswerStore::Kept::First); // another's own

        const QList<AnswerStore::Answer> kept = answers.firstAnswers(lea);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().question, 1);
        QCOMPARE(kept.first().subQuestion, 1);
        QCOMPARE(kept.first().letter, u'B');
        QCOMPARE(kept.first().right, false);
        QCOMPARE(kept.first().again, again);
        QVERIFY(qAbs(kept.first().at.secsTo(QDateTime::currentDateTime())) < 60);
        QCOMPARE(answers.firstAnswers(tom).first().again, 0);
    }

    // Each sub-question's answer is its own.
    void eachSubQuestionHasItsOwn_data() { engineRows(); }
    void eachSubQuestionHasItsOwn()
    {
        OPEN_FRESH_STORE(fresh);
        importQuestions(fresh.store, {sampleQuestion(1), sampleQuestion(2)});
        const qint64 lea = fresh.addUser(QStringLiteral("lea"));
        AnswerStore &answers = fresh.store.answers;
        QCOMPARE(answers.record(lea, 2, 2, u'C', true, "a"), AnswerStore::Kept::First);
        QCOMPARE(answers.record(lea, 2, 1, u'A', true, "b"), AnswerStore::Kept::First);
        QCOMPARE(answers.record(lea, 1, 1, u'D', false, "c"), AnswerStore::Kept::First);
        QCOMPARE(answers.record(lea, 2, 2, u'A', false, "d"), AnswerStore::Kept::Again);
        QStringList seen;
        for (const AnswerStore::Answer &a : answers.firstAnswers(lea))
            seen << QStringLiteral("%1.%2 %3 %4")
                        .arg(a.question)
                        .arg(a.subQuestion)
                        .arg(a.letter)
                        .arg(a.again);
        QCOMPARE(seen, (QStringList{"1.1 D 0", "2.1 A 0", "2.2 C 1"}));
    }
};

QTEST_GUILESS_MAIN(tst_AnswerStore)
#include "tst_answerstore.moc"
