#include "AnswerStore.h"

#include "Database.h"
#include "journal/Review.h"
#include "WriteTransaction.h"

#include <QHash>
#include <QSqlQuery>

QList<AnswerStore::Kept> AnswerStore::recordAll(const QList<Report> &reports)
{
    const qint64 arrived = QDateTime::currentMSecsSinceEpoch();
    const qint64 at = arrived / 1000;
    // One transaction, whose commit is never sent again on a new connection: a report whose
    // answer was lost may have been counted.
    return m_db.retried([&] {
        WriteTransaction transaction(m_db);
        QList<Kept> kept;
        kept.reserve(reports.size());
        for (const Report &report : reports) {
            // Without an id, NULL, which is never the same as another's: each such report counts.
            const QVariant request = report.requestId.isEmpty()
                                         ? QVariant(QMetaType::fromType<QString>())
                                         : QVariant(QString::fromLatin1(report.requestId));
            const auto log = [&](const QVariant &id, const Given &given) {
                const int logged = m_db.changed("INSERT INTO answer_log (user_id, answer_id, given, arrived, "
                                    "question_id, sub_no, letter, "
                                    "correct, score, type, level, review, older) VALUES (?, ?, ?, ?, ?, ?, "
                                    "?, ?, ?, ?, ?, ?, ?) "
                                    "ON CONFLICT (answer_id) DO NOTHING",
                                    {report.user, id, given.at, arrived, report.question, report.subQuestion,
                                     QString(report.letter), int(report.right), given.score, given.type,
                                     given.level, int(given.review), int(given.older)});
                if (logged > 0)
                    reschedule(report.user, report.question, report.subQuestion);
                return logged;
            };
            if (report.given) {
                // Given before the account was made: a clock or a journal that is not this account's.
                // A computer's clock that runs behind the service's by less than a day is only
                // that: a new account's first answers from it are hers.
                const std::optional<qint64> created =
                    m_db.single("SELECT created FROM users WHERE id = ?", {report.user});
                if (created && report.given->at < *created * 1000 - MaxClockBehindMs) {
                    kept.append(Kept::Refused);
                    continue;
                }
                if (log(request, *report.given) == 0) {
                    const std::optional<qint64> owner =
                        m_db.single("SELECT user_id FROM answer_log WHERE answer_id = ?", {request});
                    kept.append(owner == report.user ? Kept::Resent : Kept::Refused);
                    continue;
                }
            }
            const auto wrong = [&](char16_t choice) { return int(!report.right && report.letter == choice); };
            // No RETURNING here: SQLite gathers its rows in a temporary table of their own whose
            // page cache (88 KB, past the service's 64 KB mapping threshold, see main.cpp) is
            // mapped and unmapped for every statement, and each unmapping interrupts every core
            // the service runs on: a class answering at once slowed every other request.
            if (m_db.changed("INSERT INTO answers (user_id, question_id, sub_no, letter, correct, at, again, "
                             "request) VALUES (?, ?, ?, ?, ?, ?, 0, ?) "
                             "ON CONFLICT (user_id, question_id, sub_no) DO NOTHING",
                             {report.user, report.question, report.subQuestion, QString(report.letter),
                              int(report.right), at, request})
                > 0) {
                // A first answer counts with the student's draw of the question.
                m_db.execute(
                    "UPDATE history SET answered = answered + 1, answered_right = answered_right + ?, "
                    "wrong_a = wrong_a + ?, wrong_b = wrong_b + ?, wrong_c = wrong_c + ?, "
                    "wrong_d = wrong_d + ?, "
                    "last_answer = CASE WHEN last_answer > ? THEN last_answer ELSE ? END "
                    "WHERE user_id = ? AND question_id = ?",
                    {int(report.right), wrong(u'A'), wrong(u'B'), wrong(u'C'), wrong(u'D'), at, at,
                     report.user, report.question});
                kept.append(Kept::First);
            } else if (report.given && report.given->older) {
                // The service may have had it from the earlier version already: counted only as a first.
                kept.append(Kept::LogOnly);
                continue;
            } else {
                const QVariantList key{report.user, report.question, report.subQuestion};
                // The same request as the last one counted is the network's repeat, not an answer.
                const bool repeat =
                    !request.isNull()
                    && !m_db.rows(
                                "SELECT 1 FROM answers WHERE user_id = ? AND question_id = ? AND sub_no = ? "
                                "AND request = ?",
                                key + QVariantList{request})
                            .isEmpty();
                m_db.execute("UPDATE answers SET again = again + CASE WHEN request = ? THEN 0 ELSE 1 END, "
                             "request = ? WHERE user_id = ? AND question_id = ? AND sub_no = ?",
                             QVariantList{request, request} + key);
                const qint64 again =
                    m_db.single(
                            "SELECT again FROM answers WHERE user_id = ? AND question_id = ? AND sub_no = ?",
                            key)
                        .value_or(0);
                kept.append(again == 0 ? Kept::First : Kept::Again);
                if (repeat)
                    continue;
            }
            // A client of an earlier version tells no id nor time: each report it counts is
            // logged as it arrived.
            if (!report.given)
                log(QVariant(QMetaType::fromType<QString>()), Given{arrived, 0, 0, false, 0, false});
        }
        transaction.commit();
        return kept;
    });
}

void AnswerStore::reschedule(qint64 user, qint64 question, int subQuestion)
{
    // The sub-question's answers replayed in the order given, as the student's clients do, so
    // that an answer of another computer that arrives late still takes its place.
    const QVariantList key{user, question, subQuestion};
    QList<QPair<QDate, bool>> answers;
    bool anyWrong = false;
    m_db.eachRow("SELECT given, correct FROM answer_log WHERE user_id = ? AND question_id = ? AND sub_no = ? "
                 "ORDER BY given, seq",
                 key, [&](const QSqlQuery &row) {
                     const bool right = row.value(1).toBool();
                     anyWrong = anyWrong || !right;
                     answers.append({QDateTime::fromMSecsSinceEpoch(row.value(0).toLongLong()).toLocalTime().date(),
                                     right});
                 });
    if (!anyWrong) // never scheduled: there is nothing to forget either
        return;
    if (const std::optional<Progress::ReviewState> state = Progress::Review::replay(answers))
        m_db.execute("INSERT INTO review_due (user_id, question_id, sub_no, due) VALUES (?, ?, ?, ?) "
                     "ON CONFLICT (user_id, question_id, sub_no) DO UPDATE SET due = excluded.due",
                     key + QVariantList{state->due.toJulianDay()});
    else
        m_db.execute("DELETE FROM review_due WHERE user_id = ? AND question_id = ? AND sub_no = ?", key);
}

QList<AnswerStore::Logged> AnswerStore::logAfter(qint64 user, qint64 cursor, int limit)
{
    QList<Logged> logged;
    for (const Database::Row &row :
         m_db.rows("SELECT seq, answer_id, question_id, sub_no, letter, correct, given, score, type, level, "
                   "review FROM answer_log WHERE user_id = ? AND seq > ? ORDER BY seq LIMIT ?",
                   {user, cursor, limit}))
        logged.append({row[0].toLongLong(), row[1].toString().toLatin1(), row[2].toLongLong(), row[3].toInt(),
                       row[4].toString().front(), row[5].toBool(), row[6].toLongLong(), row[7].toLongLong(),
                       row[8].toInt(), row[9].toInt(), row[10].toBool()});
    return logged;
}

void AnswerStore::countDraws()
{
    m_db.execute(
        "UPDATE history SET answered = s.answered, answered_right = s.answered_right, wrong_a = s.wrong_a, "
        "wrong_b = s.wrong_b, wrong_c = s.wrong_c, wrong_d = s.wrong_d, last_answer = s.last_answer "
        "FROM (SELECT user_id, question_id, COUNT(*) AS answered, SUM(correct) AS answered_right, "
        "SUM(CASE WHEN correct = 0 AND letter = 'A' THEN 1 ELSE 0 END) AS wrong_a, "
        "SUM(CASE WHEN correct = 0 AND letter = 'B' THEN 1 ELSE 0 END) AS wrong_b, "
        "SUM(CASE WHEN correct = 0 AND letter = 'C' THEN 1 ELSE 0 END) AS wrong_c, "
        "SUM(CASE WHEN correct = 0 AND letter = 'D' THEN 1 ELSE 0 END) AS wrong_d, "
        "MAX(at) AS last_answer FROM answers GROUP BY user_id, question_id) s "
        "WHERE history.user_id = s.user_id AND history.question_id = s.question_id");
}

QList<AnswerStore::Answer> AnswerStore::firstAnswers(qint64 user)
{
    QList<Answer> answers;
    for (const Database::Row &row :
         m_db.rows("SELECT question_id, sub_no, letter, correct, at, again FROM answers "
                   "WHERE user_id = ? ORDER BY question_id, sub_no",
                   {user}))
        answers.append({row[0].toLongLong(), row[1].toInt(), row[2].toString().front(), row[3].toBool(),
                        QDateTime::fromSecsSinceEpoch(row[4].toLongLong()), row[5].toInt()});
    return answers;
}

AnswerStore::Tally AnswerStore::StudentRow::total() const
{
    Tally sum;
    for (const auto &byLevel : tally) {
        for (const Tally &t : byLevel) {
            sum.drawn += t.drawn;
            sum.answered += t.answered;
            sum.right += t.right;
        }
    }
    return sum;
}

void AnswerStore::StudentRow::notePractice(const QVariant &secondsSinceEpoch)
{
    if (secondsSinceEpoch.isNull())
        return;
    const QDateTime at = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch.toLongLong());
    if (!lastPractice || at > *lastPractice)
        lastPractice = at;
}

AnswerStore::ClassReport AnswerStore::classReport(qint64 classId, const QDateTime &now)
{
    ClassReport report;
    QHash<qint64, qsizetype> studentAt;
    for (const Database::Row &row :
         m_db.rows("SELECT id, name, score FROM users WHERE class_id = ? ORDER BY name_key, id", {classId})) {
        studentAt.insert(row[0].toLongLong(), report.students.size());
        report.students.append({row[1].toString(), row[2].toLongLong(), {}, std::nullopt, {}, 0, 0});
    }
    for (const Database::Row &row :
         m_db.rows("SELECT l.user_id, l.type, l.remaining FROM allowances l JOIN users u ON u.id = l.user_id "
                   "WHERE u.class_id = ?",
                   {classId})) {
        const auto at = studentAt.constFind(row[0].toLongLong());
        const int type = row[1].toInt();
        if (at != studentAt.cend() && type >= 1 && type <= 3)
            report.students[at.value()].remaining[type - 1] = row[2].toInt();
    }
    // The class's draws are all it reads, each with its first answers counted: once by student,
    // type and level, once by question.
    for (const Database::Row &row : m_db.rows(
             "SELECT u.id, q.type, q.level, COUNT(*), SUM(h.answered), SUM(h.answered_right), "
             "MAX(h.last_answer), MAX(h.drawn_at) FROM users u JOIN history h ON h.user_id = u.id "
             "JOIN questions q ON q.id = h.question_id WHERE u.class_id = ? GROUP BY u.id, q.type, q.level",
             {classId})) {
        const auto at = studentAt.constFind(row[0].toLongLong());
        const int type = row[1].toInt(), level = row[2].toInt();
        if (at == studentAt.cend() || type < 1 || type > 3 || level < 1 || level > 3)
            continue;
        StudentRow &student = report.students[at.value()];
        student.tally[type - 1][level - 1] = {row[3].toInt(), row[4].toInt(), row[5].toInt()};
        for (const int column : {6, 7}) // answered, drawn (none: not yet, or drawn by an earlier version)
            student.notePractice(row[column]);
    }
    for (const Database::Row &row : m_db.rows(
             "SELECT s.user_id, s.at FROM sign_ins s JOIN users u ON u.id = s.user_id WHERE u.class_id = ?",
             {classId})) {
        const auto at = studentAt.constFind(row[0].toLongLong());
        if (at != studentAt.cend())
            report.students[at.value()].notePractice(row[1]);
    }
    // The reviews, as the students' clients schedule them from the same answers (kept in
    // review_due as each is logged), by the service's local days.
    const QDate today = now.toLocalTime().date();
    const qint64 weekAgo = now.toMSecsSinceEpoch() - 7 * 24 * 3600 * qint64(1000);
    for (const Database::Row &row :
         m_db.rows("SELECT r.user_id, COUNT(*) FROM users u JOIN review_due r ON r.user_id = u.id "
                   "WHERE u.class_id = ? AND r.due <= ? GROUP BY r.user_id",
                   {classId, today.toJulianDay()})) {
        if (const auto at = studentAt.constFind(row[0].toLongLong()); at != studentAt.cend())
            report.students[at.value()].reviewsDue = row[1].toInt();
    }
    for (const Database::Row &row :
         m_db.rows("SELECT l.user_id, COUNT(*) FROM users u JOIN answer_log l ON l.user_id = u.id "
                   "WHERE u.class_id = ? AND l.review = 1 AND l.given >= ? GROUP BY l.user_id",
                   {classId, weekAgo})) {
        if (const auto at = studentAt.constFind(row[0].toLongLong()); at != studentAt.cend())
            report.students[at.value()].reviewsDone = row[1].toInt();
    }
    for (const Database::Row &row :
         m_db.rows("SELECT q.id, q.type, q.level, d.drawn, d.answered, d.answered_right, d.wrong_a, "
                   "d.wrong_b, d.wrong_c, d.wrong_d FROM (SELECT h.question_id, COUNT(*) AS drawn, "
                   "SUM(h.answered) AS answered, SUM(h.answered_right) AS answered_right, "
                   "SUM(h.wrong_a) AS wrong_a, SUM(h.wrong_b) AS wrong_b, SUM(h.wrong_c) AS wrong_c, "
                   "SUM(h.wrong_d) AS wrong_d FROM users u JOIN history h ON h.user_id = u.id "
                   "WHERE u.class_id = ? GROUP BY h.question_id) d JOIN questions q ON q.id = d.question_id "
                   "ORDER BY q.id",
                   {classId})) {
        report.questions.append({row[0].toLongLong(), row[1].toInt(), row[2].toInt(), row[3].toInt(),
                                 row[4].toInt(), row[5].toInt(), QChar()});
        // The wrong letter chosen most, the first in A-D on a tie.
        int most = 0;
        for (int letter = 0; letter < 4; ++letter) {
            if (const int count = row[6 + letter].toInt(); count > most) {
                most = count;
                report.questions.last().commonestWrong = QChar(u'A' + letter);
            }
        }
    }
    return report;
}
