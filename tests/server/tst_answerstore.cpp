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

    // Reports written together in one transaction come out as they would one by one: a repeat
    // of one earlier in the batch counts once, an answer again after its first counts, another
    // student's is her own. A batch that cannot be written leaves nothing of it.
    void reportsWrittenTogetherAreTakenInOrder_data() { engineRows(); }
    void reportsWrittenTogetherAreTakenInOrder()
    {
        OPEN_FRESH_STORE(fresh);
        importQuestions(fresh.store, {sampleQuestion(1)});
        const qint64 lea = fresh.addUser(QStringLiteral("lea"));
        const qint64 tom = fresh.addUser(QStringLiteral("tom"));
        AnswerStore &answers = fresh.store.answers;
        using Kept = AnswerStore::Kept;
        QCOMPARE(answers.recordAll({{lea, 1, 1, u'B', false, "r0"},
                                    {lea, 1, 1, u'B', false, "r0"},
                                    {tom, 1, 1, u'A', true, "r0"},
                                    {lea, 1, 1, u'A', true, "r1"},
                                    {lea, 1, 1, u'A', true, "r1"},
                                    {lea, 1, 1, u'C', false, {}}}),
                 (QList<Kept>{Kept::First, Kept::First, Kept::First, Kept::Again, Kept::Again, Kept::Again}));
        QCOMPARE(answers.firstAnswers(lea).size(), 1);
        QCOMPARE(answers.firstAnswers(lea).first().letter, u'B');
        QCOMPARE(answers.firstAnswers(lea).first().again, 2);
        QCOMPARE(answers.firstAnswers(tom).first().again, 0);

        const qint64 nobody = tom + 1000;
        QVERIFY_THROWS_EXCEPTION(
            StoreError, answers.recordAll({{lea, 1, 1, u'D', false, "r2"}, {nobody, 1, 1, u'A', true, {}}}));
        QCOMPARE(answers.firstAnswers(lea).first().again, 2);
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
        importQuestions(fresh.store,
                        {sampleQuestion(1, 1, 1), sampleQuestion(2, 2, 3), sampleQuestion(3, 3, 2)});
        const qint64 a = newClass(fresh, QStringLiteral("A")), b = newClass(fresh, QStringLiteral("B"));
        // Each with questions of each type to draw, which the report shows as they are left.
        const qint64 lea = student(fresh, QStringLiteral("lea"), a, {3, 4, 5}),
                     tom = student(fresh, QStringLiteral("tom"), a),
                     ana = student(fresh, QStringLiteral("ana"), a, {1, 2, 9}),
                     zoe = student(fresh, QStringLiteral("zoe"), b);
        student(fresh, QStringLiteral("eve"), a, {0, 1, 2}); // nothing drawn yet
        DrawStore &draws = fresh.store.draws;
        AnswerStore &answers = fresh.store.answers;
        for (const qint64 user : {lea, tom, ana, zoe})
            QCOMPARE(draws.draw(user, 1, 1, false, 3), 1); // the one question of its rules
        QCOMPARE(draws.draw(lea, 3, 2, false, 3), 2);
        QCOMPARE(draws.draw(ana, 2, 3, false, 3), 3); // drawn, never answered
        QVERIFY(draws.confirm(lea, 1));
        answers.record(lea, 1, 1, u'A', true, "1");
        answers.record(lea, 2, 1, u'B', false, "2");
        answers.record(tom, 1, 1, u'C', false, "3");
        answers.record(tom, 1, 1, u'A', true, "4"); // again: not in the tallies
        answers.record(ana, 1, 1, u'B', false, "5");
        answers.record(zoe, 1, 1, u'D', false, "6");
        // Lea's answers an hour apart, the later one to the earlier question, and counted so.
        fresh.store.database.writing([&] {
            fresh.store.database.execute("UPDATE answers SET at = ? WHERE user_id = ? AND question_id = ?",
                                         {1765003600, lea, 1});
            fresh.store.database.execute("UPDATE answers SET at = ? WHERE user_id = ? AND question_id = ?",
                                         {1765000000, lea, 2});
            fresh.store.database.execute("UPDATE history SET drawn_at = ? WHERE user_id = ?",
                                         {1764990000, lea});
            answers.countDraws();
        });

        const AnswerStore::ClassReport report = answers.classReport(a);
        QCOMPARE(studentLines(report),
                 (QStringList{"ana 0: 2/1/0 now, left 0 2 8", "eve 0: 0/0/0 none, left 0 1 2",
                              "lea 1: 2/2/1 1765003600, left 2 3 5", "tom 0: 1/1/0 now, left 4 5 5"}));
        const AnswerStore::Tally &leaGrammar = report.students[2].tally[1][2]; // type 2, level 3
        QCOMPARE(leaGrammar.drawn, 1);
        QCOMPARE(leaGrammar.answered, 1);
        QCOMPARE(leaGrammar.right, 0);
        QCOMPARE(report.students[2].tally[0][0].accuracy(), 1.0);
        const AnswerStore::Tally &anaListening = report.students[0].tally[2][1]; // type 3, level 2
        QCOMPARE(anaListening.drawn, 1);
        QCOMPARE(anaListening.answered, 0);

        // Question 1: B and C once each, the tie to B; zoe's D and draw are another class's.
        QCOMPARE(questionLines(report),
                 (QStringList{"1 (1,1): 3/3/1 B", "2 (2,3): 1/1/0 B", "3 (3,2): 1/0/0 -"}));
        QVERIFY(answers.classReport(b + 100).students.isEmpty());
    }

    // A student's last answer is the latest of her first answers, also of two draws of the same
    // type and level, whichever was drawn first.
    void theLastAnswerIsTheLatest_data() { engineRows(); }
    void theLastAnswerIsTheLatest()
    {
        OPEN_FRESH_STORE(fresh);
        importQuestions(fresh.store, {sampleQuestion(1, 1, 1), sampleQuestion(2, 1, 1)});
        const qint64 a = newClass(fresh, QStringLiteral("A"));
        const qint64 lea = student(fresh, QStringLiteral("lea"), a);
        const qint64 first = fresh.store.draws.draw(lea, 1, 1, false, 3);
        const qint64 second = fresh.store.draws.draw(lea, 1, 1, false, 3);
        QCOMPARE(first + second, 3);
        fresh.store.answers.record(lea, first, 1, u'A', true, "1");
        fresh.store.answers.record(lea, second, 1, u'A', true, "2");
        // The one to the first draw given an hour after the other.
        fresh.store.database.writing([&] {
            for (const auto &[question, at] : {std::pair{first, 1765003600}, std::pair{second, 1765000000}})
                fresh.store.database.execute(
                    "UPDATE answers SET at = ? WHERE user_id = ? AND question_id = ?", {at, lea, question});
            fresh.store.database.execute("UPDATE history SET drawn_at = ? WHERE user_id = ?",
                                         {1764990000, lea});
            fresh.store.answers.countDraws();
        });
        QCOMPARE(studentLines(fresh.store.answers.classReport(a)),
                 QStringList{"lea 0: 2/2/2 1765003600, left 3 5 5"});
    }

    // A student's last practice is the latest of her sign-in, her draws and her answers, the same
    // on the report and on the class's page: one who signed in and drew has practised.
    void theLastPracticeIsTheLatestOfSignInDrawAndAnswer_data()
    {
        addEngineColumn();
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("drew");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<qint64>("last"); // 0: none
        for (const QString &engine : engines()) {
            newEngineRow(engine, "nothing") << false << false << false << qint64(0);
            newEngineRow(engine, "signed in") << true << false << false << qint64(1765001000);
            newEngineRow(engine, "signed in, then drew") << true << true << false << qint64(1765002000);
            newEngineRow(engine, "drew, answered") << false << true << true << qint64(1765003000);
            newEngineRow(engine, "all three") << true << true << true << qint64(1765003000);
        }
    }
    void theLastPracticeIsTheLatestOfSignInDrawAndAnswer()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(bool, signedIn);
        QFETCH(bool, drew);
        QFETCH(bool, answered);
        QFETCH(qint64, last);
        importQuestions(fresh.store, {sampleQuestion(1, 1, 1)});
        const qint64 a = newClass(fresh, QStringLiteral("A"));
        const qint64 lea = student(fresh, QStringLiteral("lea"), a);
        Database &db = fresh.store.database;
        if (signedIn) {
            fresh.store.accounts.noteSignIn(lea);
            db.execute("UPDATE sign_ins SET at = ? WHERE user_id = ?", {1765001000, lea});
        }
        if (drew) {
            QCOMPARE(fresh.store.draws.draw(lea, 1, 1, false, 3), 1);
            db.execute("UPDATE history SET drawn_at = ? WHERE user_id = ?", {1765002000, lea});
        }
        if (answered) {
            fresh.store.answers.record(lea, 1, 1, u'A', true, "1");
            db.writing([&] {
                db.execute("UPDATE answers SET at = ? WHERE user_id = ?", {1765003000, lea});
                fresh.store.answers.countDraws();
            });
        }
        const std::optional<QDateTime> reported =
            fresh.store.answers.classReport(a).students.first().lastPractice;
        const std::optional<QDateTime> listed = fresh.store.accounts.list(a).first().lastPractice;
        QCOMPARE(reported ? reported->toSecsSinceEpoch() : 0, last);
        QCOMPARE(listed ? listed->toSecsSinceEpoch() : 0, last);
    }

    // Of a question's first answers, the wrong letter chosen most, the first in A-D on a tie: a
    // right answer's letter and the answers given again count for none.
    void theCommonestWrongLetter_data()
    {
        addEngineColumn();
        // Each student's answers in the order given: a letter, with "+" when right; "~": the one
        // before sent again by the network (the same request id).
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("expected"); // answered/right and the letter, "-" for none
        for (const QString &engine : engines()) {
            newEngineRow(engine, "none wrong") << QStringList{"A+", "A+"} << "2/2 -";
            newEngineRow(engine, "one wrong") << QStringList{"A+", "C"} << "2/1 C";
            newEngineRow(engine, "the most chosen") << QStringList{"A", "D", "D"} << "3/0 D";
            newEngineRow(engine, "a tie, to the first letter") << QStringList{"D", "A"} << "2/0 A";
            newEngineRow(engine, "a right letter is no wrong one") << QStringList{"B+", "B+", "C"} << "3/2 C";
            newEngineRow(engine, "answered again") << QStringList{"A C C", "B", "B+ C"} << "3/1 A";
            newEngineRow(engine, "sent twice") << QStringList{"B ~", "A+ ~", "C"} << "3/1 B";
        }
    }
    void theCommonestWrongLetter()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(QStringList, answers);
        QFETCH(QString, expected);
        importQuestions(fresh.store, {sampleQuestion(1)});
        const qint64 a = newClass(fresh, QStringLiteral("A"));
        int request = 0;
        for (const QString &given : answers) {
            const qint64 user = student(fresh, QStringLiteral("s%1").arg(request), a);
            QCOMPARE(fresh.store.draws.draw(user, 1, 1, false, 3), 1);
            QString last;
            for (const QString &answer : given.split(u' ')) {
                if (answer != u"~") {
                    last = answer;
                    ++request;
                }
                fresh.store.answers.record(user, 1, 1, last.front(), last.endsWith(u'+'),
                                           QByteArray::number(request));
            }
        }
        const QList<AnswerStore::QuestionRow> rows = fresh.store.answers.classReport(a).questions;
        QCOMPARE(rows.size(), 1);
        QCOMPARE(QStringLiteral("%1/%2 %3")
                     .arg(rows.first().answered)
                     .arg(rows.first().right)
                     .arg(rows.first().commonestWrong.isNull() ? QChar(u'-') : rows.first().commonestWrong),
                 expected);
    }

    // The answers kept before the draws counted them are counted when the database is prepared,
    // once: its reports are as if each had been counted as it came.
    void answersKeptBeforeAreCounted_data() { engineRows(); }
    void answersKeptBeforeAreCounted()
    {
        OPEN_FRESH_STORE(fresh);
        importQuestions(fresh.store, {sampleQuestion(1, 1, 1), sampleQuestion(2, 2, 3)});
        const qint64 a = newClass(fresh, QStringLiteral("A"));
        const qint64 lea = student(fresh, QStringLiteral("lea"), a),
                     tom = student(fresh, QStringLiteral("tom"), a);
        DrawStore &draws = fresh.store.draws;
        AnswerStore &answers = fresh.store.answers;
        QCOMPARE(draws.draw(lea, 1, 1, false, 3), 1);
        QCOMPARE(draws.draw(lea, 3, 2, false, 3), 2);
        QCOMPARE(draws.draw(tom, 1, 1, false, 3), 1);
        answers.record(lea, 1, 1, u'A', true, "1");
        answers.record(lea, 2, 1, u'D', false, "2");
        answers.record(tom, 1, 1, u'C', false, "3");
        answers.record(tom, 1, 1, u'B', false, "4"); // again
        const QStringList students{"lea 0: 2/2/1 now, left 4 4 5", "tom 0: 1/1/0 now, left 4 5 5"};
        const QStringList questions{"1 (1,1): 2/2/1 C", "2 (2,3): 1/1/0 D"};
        QCOMPARE(studentLines(answers.classReport(a)), students);
        QCOMPARE(questionLines(answers.classReport(a)), questions);

        // The draws as an earlier version left them, without the counts.
        Database &db = fresh.store.database;
        QString error;
        for (const char *column :
             {"answered", "answered_right", "wrong_a", "wrong_b", "wrong_c", "wrong_d", "last_answer"})
            QVERIFY2(
                db.define(QStringLiteral("ALTER TABLE history DROP COLUMN %1").arg(QLatin1String(column)),
                          &error),
                qPrintable(error));
        db.execute("DELETE FROM schema_version"); // as the service left it before it kept versions
        for (int prepared = 1; prepared <= 2; ++prepared) {
            QVERIFY2(Schema::prepare(db, &error), qPrintable(error));
            QCOMPARE(studentLines(answers.classReport(a)), students);
            QCOMPARE(questionLines(answers.classReport(a)), questions);
        }
    }

    // Each answer of a client that tells its id and time is logged once under that id: a resend
    // is acknowledged and changes nothing, the id on another account is refused, and an answer
    // given before the account was made is refused; nothing of a refused one is kept anywhere.
    // A computer whose clock runs behind stamps a new account's first answers before the account
    // was made: within a day of it they are hers and kept; from before that, refused.
    void aClockBehindTheServicesKeepsANewAccountsAnswers_data() { engineRows(); }
    void aClockBehindTheServicesKeepsANewAccountsAnswers()
    {
        OPEN_FRESH_STORE(fresh);
        importQuestions(fresh.store, {sampleQuestion(1), sampleQuestion(2)});
        const qint64 lea = fresh.addUser(QStringLiteral("lea"));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 hour = 3600 * 1000;
        using Kept = AnswerStore::Kept;
        QCOMPARE(fresh.store.answers.recordAll({
                     given(lea, 1, u'B', false, "c1", {now - 3 * hour, 1, 2, false, 3, false}),
                     given(lea, 2, u'A', true, "c2", {now - 25 * hour, 1, 2, false, 3, false}),
                 }),
                 (QList<Kept>{Kept::First, Kept::Refused}));
        QCOMPARE(fresh.store.answers.logAfter(lea, 0, 100).size(), 1);
    }

    void eachAnswerIsLoggedOnceByItsId_data() { engineRows(); }
    void eachAnswerIsLoggedOnceByItsId()
    {
        OPEN_FRESH_STORE(fresh);
        importQuestions(fresh.store, {sampleQuestion(1), sampleQuestion(2)});
        const qint64 lea = fresh.addUser(QStringLiteral("lea"));
        const qint64 tom = fresh.addUser(QStringLiteral("tom"));
        // Answers given after the accounts were made (a few seconds ahead of the clock is no fault).
        const qint64 now = QDateTime::currentMSecsSinceEpoch() + 10000;
        using Kept = AnswerStore::Kept;
        QCOMPARE(fresh.store.answers.recordAll({
                     given(lea, 1, u'B', false, "a1", {now - 5000, 1, 2, false, 3, false}),
                     given(lea, 1, u'A', true, "a1", {now - 4000, 1, 2, false, 3, false}), // resent
                     given(tom, 1, u'A', true, "a1", {now - 3000, 1, 1, false, 1, false}), // lea's id
                     given(lea, 1, u'A', true, "a2", {now - 2000, 1, 2, true, 1, false}),  // again
                     given(lea, 2, u'C', false, "a3", {1000, 2, 1, false, 0, false}),     // before lea
                     {lea, 2, 1, u'A', true, "r1", std::nullopt}, // a client of an earlier version
                     {lea, 2, 1, u'A', true, "r1", std::nullopt}, // its repeat
                 }),
                 (QList<Kept>{Kept::First, Kept::Resent, Kept::Refused, Kept::Again, Kept::Refused, Kept::First,
                              Kept::First}));
        QStringList logged;
        for (const AnswerStore::Logged &a : fresh.store.answers.logAfter(lea, 0, 100))
            logged << QStringLiteral("%1 %2.%3 %4%5 at%6 s%7 t%8 l%9 r%10")
                          .arg(QString::fromLatin1(a.id).isEmpty() ? QStringLiteral("-") : QString::fromLatin1(a.id))
                          .arg(a.question)
                          .arg(a.subQuestion)
                          .arg(a.letter)
                          .arg(int(a.right))
                          .arg(qAbs(a.at - now) < 70000 && a.id.isEmpty() ? QStringLiteral("~now")
                                                                          : QString::number(a.at - now))
                          .arg(a.score)
                          .arg(a.type)
                          .arg(a.level)
                          .arg(int(a.review));
        QCOMPARE(logged, (QStringList{"a1 1.1 B0 at-5000 s3 t1 l2 r0", "a2 1.1 A1 at-2000 s1 t1 l2 r1",
                                      "- 2.1 A1 at~now s0 t0 l0 r0"}));
        QVERIFY(fresh.store.answers.logAfter(tom, 0, 100).isEmpty());
        QVERIFY(fresh.store.answers.firstAnswers(tom).isEmpty());
        // The report's counts as before: the first answer, one given again; the resend none.
        const QList<AnswerStore::Answer> first = fresh.store.answers.firstAnswers(lea);
        QCOMPARE(first.size(), 2);
        QCOMPARE(first[0].letter, u'B');
        QCOMPARE(first[0].again, 1);
        QCOMPARE(first[1].letter, u'A');
        QCOMPARE(first[1].again, 0);
    }

    // An answer of an earlier version's journal is logged, and counts in the report only where
    // the report has no answer to its sub-question yet.
    void olderAnswersCountOnlyWhereNoneWasKept_data()
    {
        addEngineColumn();
        QTest::addColumn<bool>("keptBefore");
        for (const QString &engine : engines()) {
            newEngineRow(engine, "the service had an answer") << true;
            newEngineRow(engine, "the service had none") << false;
        }
    }
    void olderAnswersCountOnlyWhereNoneWasKept()
    {
        OPEN_FRESH_STORE(fresh);
        QFETCH(bool, keptBefore);
        importQuestions(fresh.store, {sampleQuestion(1)});
        const qint64 lea = fresh.addUser(QStringLiteral("lea"));
        AnswerStore &answers = fresh.store.answers;
        if (keptBefore)
            QCOMPARE(answers.record(lea, 1, 1, u'B', false, {}), AnswerStore::Kept::First);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(answers.recordAll({given(lea, 1, u'A', true, "old1", {now, 1, 1, false, 1, true})}),
                 QList<AnswerStore::Kept>{keptBefore ? AnswerStore::Kept::LogOnly : AnswerStore::Kept::First});
        const QList<AnswerStore::Answer> first = answers.firstAnswers(lea);
        QCOMPARE(first.size(), 1);
        QCOMPARE(first.first().letter, keptBefore ? u'B' : u'A');
        QCOMPARE(first.first().again, 0);
        QCOMPARE(answers.logAfter(lea, 0, 10).size(), keptBefore ? 2 : 1);
        QCOMPARE(answers.logAfter(lea, 0, 10).last().id, QByteArray("old1"));
    }

    // A student's log comes in pages after a cursor, in the order the service took the answers,
    // whatever times the clients gave them, and holds none of another student's.
    void theLogComesInPagesAfterACursor_data() { engineRows(); }
    void theLogComesInPagesAfterACursor()
    {
        OPEN_FRESH_STORE(fresh);
        importQuestions(fresh.store, {sampleQuestion(1)});
        const qint64 lea = fresh.addUser(QStringLiteral("lea"));
        const qint64 tom = fresh.addUser(QStringLiteral("tom"));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QList<AnswerStore::Report> reports;
        QList<QByteArray> leas;
        for (int i = 0; i < 1100; ++i) {
            const bool isLea = i % 3 != 0;
            const QByteArray id = (isLea ? "lea-" : "tom-") + QByteArray::number(i);
            // Times that run backwards: the order is the service's, not the clients' clocks.
            reports << given(isLea ? lea : tom, 1, u'A', true, id, {now + 5000 - i, 1, 1, false, 1, false});
            if (isLea)
                leas << id;
        }
        fresh.store.answers.recordAll(reports.mid(0, 600));
        fresh.store.answers.recordAll(reports.mid(600));
        QList<QByteArray> seen;
        qint64 cursor = 0;
        int pages = 0;
        for (QList<AnswerStore::Logged> page; pages == 0 || !page.isEmpty(); ++pages) {
            page = fresh.store.answers.logAfter(lea, cursor, 300);
            QVERIFY(page.size() <= 300);
            for (const AnswerStore::Logged &a : page) {
                QVERIFY(a.seq > cursor);
                cursor = a.seq;
                seen << a.id;
            }
            QVERIFY(pages < 10);
        }
        QCOMPARE(pages, 4); // 733 answers: three pages and the empty one
        QCOMPARE(seen, leas);
    }

    // The report counts each student's reviews answered in the last seven days, and the
    // sub-questions whose review falls due on the service's day or before, as her client
    // schedules them from the same answers.
    void theClassReportCountsReviewsFromTheLog_data() { engineRows(); }
    void theClassReportCountsReviewsFromTheLog()
    {
        OPEN_FRESH_STORE(fresh);
        QList<BankQuestion> questions;
        for (qint64 id = 1; id <= 5; ++id)
            questions << sampleQuestion(id);
        importQuestions(fresh.store, questions);
        const qint64 a = newClass(fresh, QStringLiteral("A")), b = newClass(fresh, QStringLiteral("B"));
        const qint64 lea = student(fresh, QStringLiteral("lea"), a), tom = student(fresh, QStringLiteral("tom"), a),
                     zoe = student(fresh, QStringLiteral("zoe"), b);
        student(fresh, QStringLiteral("eve"), a); // nothing answered
        // Accounts of an earlier version: any time of an answer is after them.
        fresh.store.database.execute("UPDATE users SET created = NULL");
        const QDate today = QDate::currentDate();
        const QDateTime now(today, QTime(12, 0));
        const auto day = [&](int daysAgo, int hour = 10) {
            return QDateTime(today.addDays(-daysAgo), QTime(hour, 0)).toMSecsSinceEpoch();
        };
        int n = 0;
        const auto answer = [&](qint64 user, qint64 question, bool right, qint64 at, bool review) {
            return given(user, question, right ? u'A' : u'B', right, "x" + QByteArray::number(++n),
                         {at, 1, 1, review, 1, false});
        };
        fresh.store.answers.recordAll({
            answer(lea, 1, false, day(3), false), // due the next day: due still
            answer(lea, 2, false, day(0), false), // due tomorrow
            answer(lea, 3, true, day(3), false),  // known: never due
            // Reviewed today: due later, one review done; the review arrived first (from another
            // computer), the answer it reviews later, each in its place all the same.
            answer(lea, 4, true, day(0), true),
            answer(lea, 4, false, day(3), false),
            answer(lea, 5, false, day(10), false),
            answer(lea, 5, false, day(8), true), // a review eight days ago: due since, done too long ago
            answer(tom, 1, false, day(1, 23), false),
            answer(zoe, 1, false, day(3), false), // another class's
        });
        QStringList reviews;
        for (const AnswerStore::StudentRow &row : fresh.store.answers.classReport(a, now).students)
            reviews << QStringLiteral("%1 %2 done %3 due").arg(row.name).arg(row.reviewsDone).arg(row.reviewsDue);
        QCOMPARE(reviews, (QStringList{"eve 0 done 0 due", "lea 1 done 2 due", "tom 0 done 1 due"}));
        // A week on, what was due is due still, and the reviews then are past the seven days.
        reviews.clear();
        for (const AnswerStore::StudentRow &row : fresh.store.answers.classReport(a, now.addDays(8)).students)
            reviews << QStringLiteral("%1 %2 done %3 due").arg(row.name).arg(row.reviewsDone).arg(row.reviewsDue);
        QCOMPARE(reviews.value(1).left(10), QStringLiteral("lea 0 done"));
        QVERIFY(reviews.value(1).section(u' ', 3, 3).toInt() >= 3);
    }

private:
    // Each student as "name points: drawn/answered/right last, left by type", the last answer
    // "none", its second, or "now" for one given while the test ran.
    static QStringList studentLines(const AnswerStore::ClassReport &report)
    {
        QStringList lines;
        for (const AnswerStore::StudentRow &row : report.students) {
            const std::optional<QDateTime> &at = row.lastPractice;
            lines << QStringLiteral("%1 %2: %3/%4/%5 %6, left %7 %8 %9")
                         .arg(row.name)
                         .arg(row.points)
                         .arg(row.total().drawn)
                         .arg(row.total().answered)
                         .arg(row.total().right)
                         .arg(!at ? QStringLiteral("none")
                              : qAbs(at->secsTo(QDateTime::currentDateTime())) < 60
                                  ? QStringLiteral("now")
                                  : QString::number(at->toSecsSinceEpoch()))
                         .arg(row.remaining[0])
                         .arg(row.remaining[1])
                         .arg(row.remaining[2]);
        }
        return lines;
    }
    static AnswerStore::Report given(qint64 user, qint64 question, QChar letter, bool right, const QByteArray &id,
                                     AnswerStore::Given fields)
    {
        return {user, question, 1, letter, right, id, fields};
    }
    // Each question as "id (type,level): drawn/answered/right commonest wrong letter", "-": none.
    static QStringList questionLines(const AnswerStore::ClassReport &report)
    {
        QStringList lines;
        for (const AnswerStore::QuestionRow &row : report.questions)
            lines << QStringLiteral("%1 (%2,%3): %4/%5/%6 %7")
                         .arg(row.question)
                         .arg(row.type)
                         .arg(row.level)
                         .arg(row.drawn)
                         .arg(row.answered)
                         .arg(row.right)
                         .arg(row.commonestWrong.isNull() ? QChar(u'-') : row.commonestWrong);
        return lines;
    }
    static qint64 newClass(FreshStore &fresh, const QString &name)
    {
        qint64 teacher = 0, id = 0;
        fresh.store.teachers.add(QStringLiteral("Mme %1").arg(name), SomeKey, &teacher);
        fresh.store.teachers.addClass(teacher, name, &id);
        return id;
    }
    static qint64 student(FreshStore &fresh, const QString &name, qint64 inClass,
                          std::array<int, 3> allowance = {5, 5, 5})
    {
        const qint64 user = fresh.addUser(name, allowance);
        fresh.store.database.writing([&] {
            fresh.store.database.execute("UPDATE users SET class_id = ? WHERE id = ?", {inClass, user});
        });
        return user;
    }
};

QTEST_GUILESS_MAIN(tst_AnswerStore)
#include "tst_answerstore.moc"
