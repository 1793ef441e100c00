#include "AnswerStore.h"

#include "Database.h"
#include "journal/Review.h"
#include "WriteTransaction.h"

#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <bit>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

namespace {

// Statements of many rows: on PostgreSQL one array a column, read with `unnest`, whatever the
// number of rows; on SQLite a multi-row VALUES, in as many statements as its limit on bound
// values asks.
struct Bulk {
    const char *postgres;
    const char *sqliteHead; // then the rows, "(?, ...)" each
    const char *sqliteTail;
    int columns;
    unsigned texts = 0; // the text columns, by bit: quoted in their array
};

// SQLite's smallest limit on a statement's bound values, of the builds it comes in.
constexpr int SqliteMaxValues = 999;

// The text of a SQLite statement of `rows` rows, made once and kept for the process's life: the
// database keeps its prepared statements by their text's address.
const char *sqliteText(const Bulk &bulk, int rows)
{
    static std::mutex mutex;
    static std::map<std::pair<const char *, int>, std::string> texts;
    std::lock_guard lock(mutex);
    std::string &text = texts[{bulk.sqliteHead, rows}];
    if (text.empty()) {
        std::string row = "(";
        for (int c = 0; c < bulk.columns; ++c)
            row += c ? ", ?" : "?";
        row += ")";
        text = bulk.sqliteHead;
        for (int r = 0; r < rows; ++r)
            text += (r ? ", " : "") + row;
        text += bulk.sqliteTail;
    }
    return text.c_str();
}

// A PostgreSQL array's text: numbers as they are, texts quoted, NULL unquoted.
QString arrayText(const QList<QVariantList> &rows, int column, bool text)
{
    QString array = QStringLiteral("{");
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r)
            array += u',';
        const QVariant &value = rows[r][column];
        if (value.isNull()) {
            array += QLatin1String("NULL");
        } else if (text) {
            QString quoted = value.toString();
            quoted.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
            array += u'"' + quoted + u'"';
        } else {
            array += QString::number(value.toLongLong());
        }
    }
    return array + u'}';
}

// Runs the statement for every row; each() takes what each statement gives back.
template <typename Each>
void forRows(Database &db, const Bulk &bulk, const QList<QVariantList> &rows, Each each)
{
    if (rows.isEmpty())
        return;
    if (db.isShared()) {
        QVariantList arrays;
        for (int c = 0; c < bulk.columns; ++c)
            arrays.append(arrayText(rows, c, bulk.texts & (1u << c)));
        each(bulk.postgres, arrays);
        return;
    }
    // Statements of a power of two of rows: a few texts prepared, whatever the batches' sizes.
    const int most = int(std::bit_floor(unsigned(SqliteMaxValues / bulk.columns)));
    for (qsizetype done = 0; done < rows.size();) {
        const int count = std::min(most, int(std::bit_floor(size_t(rows.size() - done))));
        QVariantList values;
        values.reserve(count * bulk.columns);
        for (qsizetype r = done; r < done + count; ++r)
            values += rows[r];
        each(sqliteText(bulk, count), values);
        done += count;
    }
}

QList<Database::Row> bulkRows(Database &db, const Bulk &bulk, const QList<QVariantList> &rows)
{
    QList<Database::Row> found;
    forRows(db, bulk, rows,
            [&](const char *sql, const QVariantList &values) { found += db.rows(sql, values); });
    return found;
}

// Raises a conflict unless every row was written: another instance wrote one of them since it
// was read, and the batch is taken anew.
void writeAll(Database &db, const Bulk &bulk, const QList<QVariantList> &rows)
{
    int changed = 0;
    forRows(db, bulk, rows, [&](const char *sql, const QVariantList &values) {
        changed += db.changed(sql, values, Database::Resend::Never);
    });
    if (changed != rows.size())
        throw StoreError(QSqlError(QStringLiteral("answers written meanwhile"),
                                   QStringLiteral("answers written meanwhile"), QSqlError::TransactionError,
                                   QStringLiteral("40001")));
}

const Bulk CreatedOf{"SELECT id, created FROM users WHERE id = ANY(CAST(? AS BIGINT[]))",
                     "SELECT id, created FROM users WHERE id IN (VALUES ", ")", 1};
const Bulk OwnersOf{"SELECT answer_id, user_id FROM answer_log WHERE answer_id = ANY(CAST(? AS TEXT[]))",
                    "SELECT answer_id, user_id FROM answer_log WHERE answer_id IN (VALUES ", ")", 1, 1u};
// Locked on PostgreSQL, in one order, until the batch's new counts are written.
const Bulk AnswersOf{
    "SELECT a.user_id, a.question_id, a.sub_no, a.again, a.request FROM answers a "
    "JOIN unnest(CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[])) AS v(u, q, s) "
    "ON a.user_id = v.u AND a.question_id = v.q AND a.sub_no = v.s ORDER BY 1, 2, 3 FOR UPDATE OF a",
    // Joined rather than IN (VALUES ...), which SQLite would answer with a scan of the table.
    "SELECT a.user_id, a.question_id, a.sub_no, a.again, a.request FROM (VALUES ",
    ") AS v JOIN answers a ON a.user_id = v.column1 AND a.question_id = v.column2 AND a.sub_no = v.column3",
    3};
#define PRAVOLO_LOG_COLUMNS                                                                                  \
    "user_id, answer_id, given, arrived, question_id, sub_no, letter, correct, score, type, level, review, " \
    "older"
// The rows in the batch's order, which is the log's.
const Bulk LogRows{"INSERT INTO answer_log (" PRAVOLO_LOG_COLUMNS ") SELECT " PRAVOLO_LOG_COLUMNS
                   " FROM unnest(CAST(? AS BIGINT[]), CAST(? AS TEXT[]), CAST(? AS BIGINT[]), "
                   "CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS TEXT[]), "
                   "CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), "
                   "CAST(? AS BIGINT[]), CAST(? AS BIGINT[])) WITH ORDINALITY AS v(" PRAVOLO_LOG_COLUMNS
                   ", n) ORDER BY n ON CONFLICT (answer_id) DO NOTHING",
                   "INSERT INTO answer_log (" PRAVOLO_LOG_COLUMNS ") VALUES ",
                   " ON CONFLICT (answer_id) DO NOTHING", 13, (1u << 1) | (1u << 6)};
#undef PRAVOLO_LOG_COLUMNS
const Bulk FirstAnswers{
    "INSERT INTO answers (user_id, question_id, sub_no, letter, correct, at, again, request) "
    "SELECT * FROM unnest(CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS TEXT[]), "
    "CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS TEXT[])) "
    "ON CONFLICT (user_id, question_id, sub_no) DO NOTHING",
    "INSERT INTO answers (user_id, question_id, sub_no, letter, correct, at, again, request) VALUES ",
    " ON CONFLICT (user_id, question_id, sub_no) DO NOTHING", 8, (1u << 3) | (1u << 7)};
const Bulk AnsweredAgain{
    "UPDATE answers SET again = v.column4, request = v.column5 FROM unnest(CAST(? AS BIGINT[]), "
    "CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS TEXT[])) "
    "AS v(column1, column2, column3, column4, column5) WHERE answers.user_id = v.column1 "
    "AND answers.question_id = v.column2 AND answers.sub_no = v.column3",
    "UPDATE answers SET again = v.column4, request = v.column5 FROM (VALUES ",
    ") AS v WHERE answers.user_id = v.column1 AND answers.question_id = v.column2 AND answers.sub_no = "
    "v.column3",
    5, 1u << 4};
#define PRAVOLO_DRAW_COUNTS                                                                                  \
    "answered = answered + v.column3, answered_right = answered_right + v.column4, "                         \
    "wrong_a = wrong_a + v.column5, wrong_b = wrong_b + v.column6, wrong_c = wrong_c + v.column7, "          \
    "wrong_d = wrong_d + v.column8, "                                                                        \
    "last_answer = CASE WHEN last_answer > v.column9 THEN last_answer ELSE v.column9 END"
#define PRAVOLO_DRAW_KEY "history.user_id = v.column1 AND history.question_id = v.column2"
// The first answers of a batch counted with each student's draw of their question.
const Bulk DrawCounts{
    "UPDATE history SET " PRAVOLO_DRAW_COUNTS " FROM unnest(CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), "
    "CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS "
    "BIGINT[]), "
    "CAST(? AS BIGINT[]), CAST(? AS BIGINT[])) AS v(column1, column2, column3, column4, column5, column6, "
    "column7, column8, column9) WHERE " PRAVOLO_DRAW_KEY,
    "UPDATE history SET " PRAVOLO_DRAW_COUNTS " FROM (VALUES ", ") AS v WHERE " PRAVOLO_DRAW_KEY, 9};
// Each sub-question's logged answers, in the order given.
const Bulk LoggedOf{
    "SELECT l.user_id, l.question_id, l.sub_no, l.given, l.correct FROM answer_log l "
    "JOIN unnest(CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[])) AS v(u, q, s) "
    "ON l.user_id = v.u AND l.question_id = v.q AND l.sub_no = v.s ORDER BY 1, 2, 3, l.given, l.seq",
    "SELECT l.user_id, l.question_id, l.sub_no, l.given, l.correct FROM (VALUES ",
    ") AS v JOIN answer_log l ON l.user_id = v.column1 AND l.question_id = v.column2 AND l.sub_no = "
    "v.column3 "
    "ORDER BY 1, 2, 3, l.given, l.seq",
    3};
const Bulk ReviewsDue{
    "INSERT INTO review_due (user_id, question_id, sub_no, due) SELECT * FROM "
    "unnest(CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[])) "
    "ON CONFLICT (user_id, question_id, sub_no) DO UPDATE SET due = excluded.due",
    "INSERT INTO review_due (user_id, question_id, sub_no, due) VALUES ",
    " ON CONFLICT (user_id, question_id, sub_no) DO UPDATE SET due = excluded.due", 4};
const Bulk ReviewsForgotten{
    "DELETE FROM review_due r USING unnest(CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[])) "
    "AS v(u, q, s) WHERE r.user_id = v.u AND r.question_id = v.q AND r.sub_no = v.s",
    "DELETE FROM review_due WHERE (user_id, question_id, sub_no) IN (SELECT column1, column2, column3 FROM "
    "(VALUES ",
    "))", 3};
#undef PRAVOLO_DRAW_COUNTS
#undef PRAVOLO_DRAW_KEY

} // namespace

QList<AnswerStore::Kept> AnswerStore::recordAll(const QList<Report> &reports)
{
    const qint64 arrived = QDateTime::currentMSecsSinceEpoch();
    const qint64 at = arrived / 1000;
    const QVariant none(QMetaType::fromType<QString>());
    // One transaction, whose commit is never sent again on a new connection: a report whose
    // answer was lost may have been counted.
    return m_db.retried([&] {
        WriteTransaction transaction(m_db);
        // What the batch needs to know is read first, a statement a table; the reports are then
        // taken in order against it as they would be one by one, and what they change is written
        // at the end, a statement a table.
        QList<QVariantList> users, ids, keys;
        {
            QSet<qint64> seenUsers;
            QSet<QByteArray> seenIds;
            std::set<std::tuple<qint64, qint64, int>> seenKeys;
            for (const Report &report : reports) {
                if (report.given && !seenUsers.contains(report.user)) {
                    seenUsers.insert(report.user);
                    users.append(QVariantList{report.user});
                }
                if (report.given && !report.requestId.isEmpty() && !seenIds.contains(report.requestId)) {
                    seenIds.insert(report.requestId);
                    ids.append(QVariantList{QString::fromLatin1(report.requestId)});
                }
                const std::tuple<qint64, qint64, int> key{report.user, report.question, report.subQuestion};
                if (seenKeys.insert(key).second) {
                    keys.append({report.user, report.question, report.subQuestion});
                }
            }
        }
        QHash<qint64, qint64> created;
        for (const Database::Row &row : bulkRows(m_db, CreatedOf, users)) {
            if (!row[1].isNull())
                created.insert(row[0].toLongLong(), row[1].toLongLong());
        }
        QHash<QByteArray, qint64> owners;
        for (const Database::Row &row : bulkRows(m_db, OwnersOf, ids))
            owners.insert(row[0].toString().toLatin1(), row[1].toLongLong());
        struct Stored {
            qint64 again = 0;
            QVariant request;
            int first = -1; // the report of the batch that made it, if one did
            bool changed = false;
        };
        std::map<std::tuple<qint64, qint64, int>, Stored> answers;
        for (const Database::Row &row : bulkRows(m_db, AnswersOf, keys))
            answers[{row[0].toLongLong(), row[1].toLongLong(), row[2].toInt()}] = {
                row[3].toLongLong(), row[4].isNull() ? none : row[4], -1, false};

        QList<Kept> kept;
        kept.reserve(reports.size());
        QList<QVariantList> logRows;
        struct Counts {
            qint64 answered = 0, right = 0, wrong[4]{};
        };
        std::map<QPair<qint64, qint64>, Counts> draws;
        for (qsizetype i = 0; i < reports.size(); ++i) {
            const Report &report = reports[i];
            // Without an id, NULL, which is never the same as another's: each such report counts.
            const QVariant request =
                report.requestId.isEmpty() ? none : QVariant(QString::fromLatin1(report.requestId));
            const auto log = [&](const QVariant &id, const Given &given) {
                logRows.append({report.user, id, given.at, arrived, report.question, report.subQuestion,
                                QString(report.letter), int(report.right), given.score, given.type,
                                given.level, int(given.review), int(given.older)});
            };
            if (report.given) {
                // Given before the account was made: a clock or a journal that is not this account's.
                // A computer's clock that runs behind the service's by less than a day is only
                // that: a new account's first answers from it are hers.
                if (const auto account = created.constFind(report.user);
                    account != created.cend()
                    && report.given->at < account.value() * 1000 - MaxClockBehindMs) {
                    kept.append(Kept::Refused);
                    continue;
                }
                if (!request.isNull()) {
                    if (const auto owner = owners.constFind(report.requestId); owner != owners.cend()) {
                        kept.append(owner.value() == report.user ? Kept::Resent : Kept::Refused);
                        continue;
                    }
                    owners.insert(report.requestId, report.user);
                }
                log(request, *report.given);
            }
            const std::tuple<qint64, qint64, int> key{report.user, report.question, report.subQuestion};
            auto answer = answers.find(key);
            if (answer == answers.end()) {
                answers[key] = {0, request, int(i), false};
                // A first answer counts with the student's draw of the question.
                const QPair<qint64, qint64> draw{report.user, report.question};
                Counts &counts = draws[draw];
                ++counts.answered;
                counts.right += int(report.right);
                if (!report.right && report.letter >= u'A' && report.letter <= u'D')
                    ++counts.wrong[report.letter.unicode() - u'A'];
                kept.append(Kept::First);
            } else if (report.given && report.given->older) {
                // The service may have had it from the earlier version already: counted only as a first.
                kept.append(Kept::LogOnly);
                continue;
            } else {
                // The same request as the last one counted is the network's repeat, not an answer.
                const bool repeat = !request.isNull() && !answer->second.request.isNull()
                                    && answer->second.request.toString() == request.toString();
                if (!repeat)
                    ++answer->second.again;
                answer->second.request = request;
                answer->second.changed = answer->second.first < 0;
                kept.append(answer->second.again == 0 ? Kept::First : Kept::Again);
                if (repeat)
                    continue;
            }
            // A client of an earlier version tells no id nor time: each report it counts is
            // logged as it arrived.
            if (!report.given)
                log(none, Given{arrived, 0, 0, false, 0, false});
        }

        writeAll(m_db, LogRows, logRows);
        {
            QList<QVariantList> logged;
            std::set<std::tuple<qint64, qint64, int>> seen;
            for (const QVariantList &row : logRows) {
                if (seen.insert({row[0].toLongLong(), row[4].toLongLong(), row[5].toInt()}).second)
                    logged.append({row[0], row[4], row[5]});
            }
            reschedule(logged);
        }
        QList<QVariantList> firstRows, againRows, drawRows;
        // In the order of their keys, as every batch writes them: two batches written at once on
        // PostgreSQL then wait for each other's rows rather than lock each other out.
        for (const auto &[key, answer] : answers) {
            const auto [user, question, subQuestion] = key;
            if (answer.first >= 0) {
                const Report &report = reports[answer.first];
                firstRows.append({user, question, subQuestion, QString(report.letter), int(report.right), at,
                                  answer.again, answer.request});
            } else if (answer.changed) {
                againRows.append({user, question, subQuestion, answer.again, answer.request});
            }
        }
        for (const auto &[draw, counts] : draws)
            drawRows.append({draw.first, draw.second, counts.answered, counts.right, counts.wrong[0],
                             counts.wrong[1], counts.wrong[2], counts.wrong[3], at});
        writeAll(m_db, FirstAnswers, firstRows);
        forRows(m_db, AnsweredAgain, againRows,
                [&](const char *sql, const QVariantList &values) { m_db.execute(sql, values); });
        forRows(m_db, DrawCounts, drawRows,
                [&](const char *sql, const QVariantList &values) { m_db.execute(sql, values); });
        transaction.commit();
        return kept;
    });
}

void AnswerStore::reschedule(const QList<QVariantList> &keys)
{
    // Each sub-question's answers replayed in the order given, as the student's clients do, so
    // that an answer of another computer that arrives late still takes its place.
    QList<QVariantList> due, forgotten;
    std::tuple<qint64, qint64, int> previous{0, 0, 0};
    QList<QPair<QDate, bool>> answers;
    bool anyWrong = false;
    const auto replay = [&] {
        if (!anyWrong) // never scheduled: there is nothing to forget either
            return;
        const QVariantList key{std::get<0>(previous), std::get<1>(previous), std::get<2>(previous)};
        if (const std::optional<Progress::ReviewState> state = Progress::Review::replay(answers))
            due.append(key + QVariantList{state->due.toJulianDay()});
        else
            forgotten.append(key);
    };
    for (const Database::Row &row : bulkRows(m_db, LoggedOf, keys)) {
        const std::tuple<qint64, qint64, int> key{row[0].toLongLong(), row[1].toLongLong(), row[2].toInt()};
        if (key != previous) {
            replay();
            previous = key;
            answers.clear();
            anyWrong = false;
        }
        const bool right = row[4].toBool();
        anyWrong = anyWrong || !right;
        answers.append({QDateTime::fromMSecsSinceEpoch(row[3].toLongLong()).toLocalTime().date(), right});
    }
    replay();
    forRows(m_db, ReviewsDue, due,
            [&](const char *sql, const QVariantList &values) { m_db.execute(sql, values); });
    forRows(m_db, ReviewsForgotten, forgotten,
            [&](const char *sql, const QVariantList &values) { m_db.execute(sql, values); });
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
