/*
 * Keeps one row per user, question and sub-question in the answers table and builds a student's
 * answer list and a class's report from it. The first report of an answer fixes its letter,
 * correctness and time; later ones change only the repeat counter and the request id, so all
 * figures here rest on first answers. The class report joins those rows with the history table,
 * which supplies the drawn counts, and places each grouped row through hash indexes into its
 * lists.
 */
#include "AnswerStore.h"

#include "Database.h"

#include <QHash>

// The insert leaves again at 0. On a conflict the counter grows unless the request id equals the
// stored one: reports with ids A, A, B give 0, 0, 1, so the resent A still counts as First. A NULL
// id equals nothing, so it takes the ELSE branch and adds 1.
AnswerStore::Kept AnswerStore::record(qint64 user, qint64 question, int subQuestion, QChar letter, bool right,
                                      const QByteArray &requestId)
{
    // Without an id, NULL, which is never the same as another's: each such report counts.
    const QVariant request = requestId.isEmpty() ? QVariant(QMetaType::fromType<QString>())
                                                 : QVariant(QString::fromLatin1(requestId));
    // One statement, never sent again on a new connection: a report whose answer was lost may
    // have been counted.
    const qint64 again =
        m_db.singleWrite(
                "INSERT INTO answers (user_id, question_id, sub_no, letter, correct, at, again, request) "
                "VALUES (?, ?, ?, ?, ?, ?, 0, ?) ON CONFLICT (user_id, question_id, sub_no) DO UPDATE SET "
                "again = answers.again + CASE WHEN answers.request = excluded.request THEN 0 ELSE 1 END, "
                "request = excluded.request RETURNING again",
                {user, question, subQuestion, QString(letter), int(right), QDateTime::currentSecsSinceEpoch(),
                 request},
                Database::Resend::Never)
            .value_or(0);
    return again == 0 ? Kept::First : Kept::Again;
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

// Sums the type and level cells on each call, so there is no stored total to keep in step.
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

AnswerStore::ClassReport AnswerStore::classReport(qint64 classId)
{
    ClassReport report;
    // Maps a user id to an index in report.students; the list must not be reordered after this.
    QHash<qint64, qsizetype> studentAt;
    for (const Database::Row &row :
         m_db.rows("SELECT id, name, score FROM users WHERE class_id = ? ORDER BY name_key, id", {classId})) {
        studentAt.insert(row[0].toLongLong(), report.students.size());
        report.students.append({row[1].toString(), row[2].toLongLong(), {}, std::nullopt});
    }
    // Types and levels run from 1 to 3 and are shifted to array indexes, so type 2, level 3 lands
    // in tally[1][2]. Other values and unknown users give null, and the caller skips the row. The
    // pointer into the list holds because no student is appended after the first loop.
    const auto cell = [&](qint64 user, int type, int level) -> Tally * {
        const auto at = studentAt.constFind(user);
        if (at == studentAt.cend() || type < 1 || type > 3 || level < 1 || level > 3)
            return nullptr;
        return &report.students[at.value()].tally[type - 1][level - 1];
    };
    // Every count in one pass of each table over the class's students, grouped by the database.
    for (const Database::Row &row : m_db.rows(
             "SELECT h.user_id, q.type, q.level, COUNT(*) FROM history h JOIN users u ON u.id = h.user_id "
             "JOIN questions q ON q.id = h.question_id WHERE u.class_id = ? "
             "GROUP BY h.user_id, q.type, q.level",
             {classId})) {
        if (Tally *t = cell(row[0].toLongLong(), row[1].toInt(), row[2].toInt()))
            t->drawn = row[3].toInt();
    }
    for (const Database::Row &row :
         m_db.rows("SELECT a.user_id, q.type, q.level, COUNT(*), SUM(a.correct), MAX(a.at) FROM answers a "
                   "JOIN users u ON u.id = a.user_id JOIN questions q ON q.id = a.question_id "
                   "WHERE u.class_id = ? GROUP BY a.user_id, q.type, q.level",
                   {classId})) {
        if (Tally *t = cell(row[0].toLongLong(), row[1].toInt(), row[2].toInt())) {
            t->answered = row[3].toInt();
            t->right = row[4].toInt();
            StudentRow &student = report.students[studentAt.value(row[0].toLongLong())];
            const QDateTime at = QDateTime::fromSecsSinceEpoch(row[5].toLongLong());
            // Rows come one per type and level, so the latest time is taken across them. It is the
            // time of a first answer, since repeats leave the column alone.
            if (!student.lastAnswer || at > *student.lastAnswer)
                student.lastAnswer = at;
        }
    }

    // Only questions found in the class's history get a row; answers to others are skipped below.
    QHash<qint64, qsizetype> questionAt;
    for (const Database::Row &row :
         m_db.rows("SELECT h.question_id, q.type, q.level, COUNT(*) FROM history h JOIN users u ON u.id = "
                   "h.user_id JOIN questions q ON q.id = h.question_id WHERE u.class_id = ? "
                   "GROUP BY h.question_id, q.type, q.level ORDER BY h.question_id",
                   {classId})) {
        questionAt.insert(row[0].toLongLong(), report.questions.size());
        report.questions.append(
            {row[0].toLongLong(), row[1].toInt(), row[2].toInt(), row[3].toInt(), 0, 0, {}});
    }
    // Each question's answers by letter, right and wrong apart, in one pass: in the order of the
    // letters, so that of two wrong letters chosen as often the first is named.
    QHash<qint64, int> mostWrong;
    for (const Database::Row &row :
         m_db.rows("SELECT a.question_id, a.letter, a.correct, COUNT(*) FROM answers a JOIN users u ON "
                   "u.id = a.user_id WHERE u.class_id = ? GROUP BY a.question_id, a.letter, a.correct "
                   "ORDER BY a.question_id, a.letter",
                   {classId})) {
        const auto at = questionAt.constFind(row[0].toLongLong());
        if (at == questionAt.cend())
            continue;
        QuestionRow &question = report.questions[at.value()];
        const int count = row[3].toInt();
        // Sub-questions are counted together, so one student can add several answers to a question
        // drawn once.
        question.answered += count;
        if (row[2].toInt() != 0) {
            question.right += count;
        } else if (const QString letter = row[1].toString();
                   !letter.isEmpty() && count > mostWrong.value(question.question)) {
            mostWrong.insert(question.question, count);
            question.commonestWrong = letter.front();
        }
    }
    return report;
}
