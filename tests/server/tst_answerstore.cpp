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

    // A class's report counts its own students' draws and first answers, by type and level and by
    // question, with the wrong letter chosen most; another class's students count nowhere in it.
    void aClassReportCountsItsStudents_data() { engineRows(); }
    void aClassReportCountsItsStudents()
    {
        OPEN_FRESH_STORE(fresh);
        importQuestions(fresh.store, {sampleQuestion(1, 1, 1), sampleQuestion(2, 2, 3)});
        qint64 teacher = 0, a = 0, b = 0;
        fresh.store.teachers.add(QStringLiteral("Mme Dupont"), {QByteArray("s"), QByteArray("k"), 1},
                                 &teacher);
        fresh.store.teachers.addClass(teacher, QStringLiteral("A"), &a);
        fresh.store.teachers.addClass(teacher, QStringLiteral("B"), &b);
        const auto student = [&](const QString &name, qint64 inClass) {
            const qint64 user = fresh.addUser(name);
            fresh.store.database.writing([&] {
                fresh.store.database.execute("UPDATE users SET class_id = ? WHERE id = ?", {inClass, user});
            });
            return user;
        };
        const qint64 lea = student(QStringLiteral("lea"), a), tom = student(QStringLiteral("tom"), a),
                     ana = student(QStringLiteral("ana"), a), zoe = student(QStringLiteral("zoe"), b);
        DrawStore &draws = fresh.store.draws;
        AnswerStore &answers = fresh.store.answers;
        for (const qint64 user : {lea, tom, ana, zoe})
            QCOMPARE(draws.draw(user, 1, 1, false, 3), 1); // the one question of its rules
        QCOMPARE(draws.draw(lea, 3, 2, false, 3), 2);
        QVERIFY(draws.confirm(lea, 1));
        answers.record(lea, 1, 1, u'A', true, "1");
        answers.record(lea, 2, 1, u'B', false, "2");
        answers.record(tom, 1, 1, u'C', false, "3");
        answers.record(tom, 1, 1, u'A', true, "4"); // again: not in the tallies
        answers.record(ana, 1, 1, u'B', false, "5");
        answers.record(zoe, 1, 1, u'D', false, "6");

        const AnswerStore::ClassReport report = answers.classReport(a);
        QStringList students;
        for (const AnswerStore::StudentRow &row : report.students)
            students << QStringLiteral("%1 %2: %3/%4/%5 %6")
                            .arg(row.name)
                            .arg(row.points)
                            .arg(row.total().drawn)
                            .arg(row.total().answered)
                            .arg(row.total().right)
                            .arg(row.lastAnswer.has_value());
        QCOMPARE(students, (QStringList{"ana 0: 1/1/0 1", "lea 1: 2/2/1 1", "tom 0: 1/1/0 1"}));
        const AnswerStore::Tally &leaGrammar = report.students[1].tally[1][2]; // type 2, level 3
        QCOMPARE(leaGrammar.drawn, 1);
        QCOMPARE(leaGrammar.answered, 1);
        QCOMPARE(leaGrammar.right, 0);
        QCOMPARE(report.students[1].tally[0][0].accuracy(), 1.0);

        QStringList questions;
        for (const AnswerStore::QuestionRow &row : report.questions)
            questions << QStringLiteral("%1 (%2,%3): %4/%5/%6 %7")
                             .arg(row.question)
                             .arg(row.type)
                             .arg(row.level)
                             .arg(row.drawn)
                             .arg(row.answered)
                             .arg(row.right)
                             .arg(row.commonestWrong.isNull() ? QChar(u'-') : row.commonestWrong);
        // Question 1: B and C once each, the tie to B; zoe's D is another class's.
        QCOMPARE(questions, (QStringList{"1 (1,1): 3/3/1 B", "2 (2,3): 1/1/0 B"}));
        QVERIFY(answers.classReport(b + 100).students.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_AnswerStore)
#include "tst_answerstore.moc"
