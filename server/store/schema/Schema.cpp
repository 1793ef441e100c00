#include "Schema.h"

#include "AnswerStore.h"
#include "Database.h"
#include "Texts.h"

namespace Schema {

namespace {

bool perTeacherClassNames(Database &db, QString *error)
{
    // PostgreSQL (the shared engine) names a column's own constraint after the table and column.
    try {
        if (db.isShared()) {
            if (db.rows("SELECT 1 FROM pg_constraint WHERE conname = 'classes_name_key_key'").isEmpty())
                return true;
            return db.define(QStringLiteral("ALTER TABLE classes DROP CONSTRAINT classes_name_key_key"),
                             error);
        }
        const std::optional<QString> sql = [&]() -> std::optional<QString> {
            const QList<Database::Row> rows =
                db.rows("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'classes'");
            return rows.isEmpty() ? std::nullopt : std::optional<QString>(rows.first()[0].toString());
        }();
        if (!sql || !sql->contains(QLatin1String("name_key TEXT NOT NULL UNIQUE")))
            return true;
        // SQLite changes no constraint in place: the table is made again, its ids kept, with the
        // students' and the banks' references to it unchecked meanwhile.
        db.execute("PRAGMA foreign_keys=OFF");
        db.writing([&] {
            if (!db.define(QStringLiteral(
                               "CREATE TABLE classes_new (id {rowid}, name TEXT NOT NULL, name_key TEXT NOT "
                               "NULL, teacher_id {int} NOT NULL REFERENCES teachers(id))"),
                           error))
                throw StoreError(*error);
            db.execute("INSERT INTO classes_new (id, name, name_key, teacher_id) "
                       "SELECT id, name, name_key, teacher_id FROM classes");
            db.execute("DROP TABLE classes");
            db.execute("ALTER TABLE classes_new RENAME TO classes");
        });
        db.execute("PRAGMA foreign_keys=ON");
    } catch (const StoreError &fault) {
        *error = fault.message();
        return false;
    }
    return true;
}

} // namespace

bool prepare(Database &db, QString *error)
{
    const char *statements[] = {
        "CREATE TABLE IF NOT EXISTS users (id {rowid}, name TEXT NOT NULL UNIQUE, "
        "salt {blob} NOT NULL, pbkdf2 {blob} NOT NULL, iterations {int} NOT NULL, "
        "score {int} NOT NULL DEFAULT 0, name_key TEXT)",
        "CREATE TABLE IF NOT EXISTS allowances (user_id {int} NOT NULL REFERENCES users(id), "
        "type {int} NOT NULL, remaining {int} NOT NULL, PRIMARY KEY (user_id, type))",
        "CREATE TABLE IF NOT EXISTS questions (id {rowid}, type {int} NOT NULL, "
        "level {int} NOT NULL, free {int} NOT NULL, kaoyan {int} NOT NULL, "
        "provider TEXT NOT NULL, picture TEXT NOT NULL, audio TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS subquestions (question_id {int} NOT NULL REFERENCES questions(id), "
        "no {int} NOT NULL, title TEXT NOT NULL, text TEXT NOT NULL, a TEXT NOT NULL, b TEXT NOT NULL, "
        "c TEXT NOT NULL, d TEXT NOT NULL, score {int} NOT NULL, answer TEXT NOT NULL, "
        "PRIMARY KEY (question_id, no))",
        "CREATE TABLE IF NOT EXISTS history (seq {serial}, "
        "user_id {int} NOT NULL REFERENCES users(id), question_id {int} NOT NULL REFERENCES "
        "questions(id), confirmed {int} NOT NULL DEFAULT 0, UNIQUE (user_id, question_id))",
        "CREATE TABLE IF NOT EXISTS explanations (id {rowid}, "
        "question_id {int} NOT NULL REFERENCES questions(id), user_id {int} REFERENCES users(id), "
        "author TEXT NOT NULL, text TEXT NOT NULL, UNIQUE (question_id, user_id))",
        "CREATE TABLE IF NOT EXISTS verified (user_id {int} PRIMARY KEY REFERENCES users(id), "
        "tag {blob} NOT NULL, address TEXT)",
        // Each account form's attempt, by address and second, for the limit per hour.
        "CREATE TABLE IF NOT EXISTS sign_ups (address TEXT NOT NULL, at BIGINT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS sign_ups_by_address ON sign_ups(address, at)",
        "CREATE INDEX IF NOT EXISTS sign_ups_by_time ON sign_ups(at)",
        "CREATE TABLE IF NOT EXISTS sign_ins (user_id {int} PRIMARY KEY REFERENCES users(id), "
        "at BIGINT NOT NULL)",
        // Passwords a teacher set anew, for running services to forget the old sign-in tags.
        "CREATE TABLE IF NOT EXISTS password_resets (user_id {int} NOT NULL REFERENCES users(id), "
        "at BIGINT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS password_resets_by_time ON password_resets(at)",
        // The devices (keyed hashes of their tokens) each user signed in from: a lock spares them.
        "CREATE TABLE IF NOT EXISTS known_devices (user_id {int} NOT NULL REFERENCES users(id), "
        "device {blob} NOT NULL, seq BIGINT NOT NULL DEFAULT 0, PRIMARY KEY (user_id, device))",
        // A mark that each new explanation of a question raises, in the transaction that adds it:
        // what an instance built from the question's explanations stays good while it is the same.
        "CREATE TABLE IF NOT EXISTS explanation_marks (question_id {int} PRIMARY KEY, "
        "mark BIGINT NOT NULL)",
        // The one password check in flight per name, across every instance, and until when.
        "CREATE TABLE IF NOT EXISTS checks (name_key TEXT PRIMARY KEY, until BIGINT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS secrets (name TEXT PRIMARY KEY, value {blob} NOT NULL)",
        "CREATE TABLE IF NOT EXISTS throttle (kind TEXT NOT NULL, key TEXT NOT NULL, failures {int} NOT "
        "NULL, "
        "last_failure {int} NOT NULL, locked_until {int} NOT NULL DEFAULT 0, PRIMARY KEY (kind, key))",
        // The teachers, whose accounts are apart from the students', and their classes.
        "CREATE TABLE IF NOT EXISTS teachers (id {rowid}, name TEXT NOT NULL UNIQUE, name_key TEXT NOT NULL "
        "UNIQUE, lookalike TEXT NOT NULL, salt {blob} NOT NULL, pbkdf2 {blob} NOT NULL, iterations {int} NOT "
        "NULL)",
        // A class's name is one of its kind among its teacher's (classes_by_teacher below).
        "CREATE TABLE IF NOT EXISTS classes (id {rowid}, name TEXT NOT NULL, name_key TEXT NOT NULL, "
        "teacher_id {int} NOT NULL REFERENCES teachers(id))",
        // The first answer of each student to each sub-question, and how often it was answered
        // again; the request id of the last one counted, so that a report sent twice counts once.
        "CREATE TABLE IF NOT EXISTS answers (user_id {int} NOT NULL REFERENCES users(id), "
        "question_id {int} NOT NULL REFERENCES questions(id), sub_no {int} NOT NULL, letter TEXT NOT NULL, "
        "correct {int} NOT NULL, at BIGINT NOT NULL, again {int} NOT NULL DEFAULT 0, request TEXT, "
        "PRIMARY KEY (user_id, question_id, sub_no))",
        // The browsers each teacher signed in from (keyed hashes of their door cookies): a lock spares them.
        "CREATE TABLE IF NOT EXISTS teacher_doors (teacher_id {int} NOT NULL REFERENCES teachers(id), "
        "door {blob} NOT NULL, seq BIGINT NOT NULL, PRIMARY KEY (teacher_id, door))",
        // A teacher's signed-in browsers: the SHA-256 of each session's cookie, and when it was last used.
        "CREATE TABLE IF NOT EXISTS teacher_sessions (id {blob} PRIMARY KEY, "
        "teacher_id {int} NOT NULL REFERENCES teachers(id), seen BIGINT NOT NULL, started BIGINT)",
        // The banks that teachers brought from their pages, each hers; a question is in one at most.
        "CREATE TABLE IF NOT EXISTS banks (id {rowid}, teacher_id {int} NOT NULL REFERENCES teachers(id), "
        "name TEXT NOT NULL, name_key TEXT NOT NULL, UNIQUE (teacher_id, name_key))",
        // The banks a class draws from; a class without any draws from every one.
        "CREATE TABLE IF NOT EXISTS class_banks (class_id {int} NOT NULL REFERENCES classes(id), "
        "bank_id {int} NOT NULL REFERENCES banks(id), PRIMARY KEY (class_id, bank_id))",
        // A bank file checked and waiting for its teacher's confirmation, by the SHA-256 of its key.
        "CREATE TABLE IF NOT EXISTS bank_uploads (id {blob} PRIMARY KEY, "
        "teacher_id {int} NOT NULL REFERENCES teachers(id), name TEXT NOT NULL, data {blob} NOT NULL, "
        "at BIGINT NOT NULL)",
        // The keys that failed lately, which every instance reads a few times a second (LockWatch).
        "CREATE INDEX IF NOT EXISTS throttle_by_failure ON throttle(last_failure)",
    };
    for (const char *sql : statements) {
        if (!db.define(QLatin1String(sql), error))
            return false;
    }
    // Databases of earlier versions: their draws were already paid for when shown, and their
    // names are compared case-folded from now on.
    if (!db.hasColumn(QStringLiteral("history"), QStringLiteral("confirmed"))
        && !db.define(QStringLiteral("ALTER TABLE history ADD COLUMN confirmed {int} NOT NULL DEFAULT 1"),
                      error))
        return false;
    // The request id of each draw, so that a draw sent twice is charged once.
    if (!db.hasColumn(QStringLiteral("history"), QStringLiteral("request"))
        && !db.define(QStringLiteral("ALTER TABLE history ADD COLUMN request TEXT"), error))
        return false;
    // When each teacher's session began, which ends it after a while however much it is used; a
    // session of an earlier version counts from its last use.
    if (!db.hasColumn(QStringLiteral("teacher_sessions"), QStringLiteral("started"))) {
        if (!db.define(QStringLiteral("ALTER TABLE teacher_sessions ADD COLUMN started BIGINT"), error))
            return false;
        try {
            db.execute("UPDATE teacher_sessions SET started = seen WHERE started IS NULL");
        } catch (const StoreError &fault) {
            *error = fault.message();
            return false;
        }
    }
    // A question of a bank its teacher deleted, kept for the draws and answers that name it,
    // never drawn or shown again.
    if (!db.hasColumn(QStringLiteral("questions"), QStringLiteral("deleted"))
        && !db.define(QStringLiteral("ALTER TABLE questions ADD COLUMN deleted {int} NOT NULL DEFAULT 0"),
                      error))
        return false;
    // When each draw was made (seconds since the epoch), for a student's last practice.
    if (!db.hasColumn(QStringLiteral("history"), QStringLiteral("drawn_at"))
        && !db.define(QStringLiteral("ALTER TABLE history ADD COLUMN drawn_at BIGINT"), error))
        return false;
    if (!db.hasColumn(QStringLiteral("verified"), QStringLiteral("address"))
        && !db.define(QStringLiteral("ALTER TABLE verified ADD COLUMN address TEXT"), error))
        return false;
    // The order in which each user's devices became known, so that the oldest go first.
    if (!db.hasColumn(QStringLiteral("known_devices"), QStringLiteral("seq"))
        && !db.define(QStringLiteral("ALTER TABLE known_devices ADD COLUMN seq BIGINT NOT NULL DEFAULT 0"),
                      error))
        return false;
    // Each student's class, if a teacher put her in one.
    if (!db.hasColumn(QStringLiteral("users"), QStringLiteral("class_id"))
        && !db.define(QStringLiteral("ALTER TABLE users ADD COLUMN class_id {int} REFERENCES classes(id)"),
                      error))
        return false;
    // The teacher's bank each question came in, if it came from the teachers' pages.
    if (!db.hasColumn(QStringLiteral("questions"), QStringLiteral("bank_id"))
        && !db.define(QStringLiteral("ALTER TABLE questions ADD COLUMN bank_id {int} REFERENCES banks(id)"),
                      error))
        return false;
    // Argon2id keys in their encoded form; the columns of the earlier PBKDF2 keys stay for the
    // accounts not yet signed in since (see AccountStore::keyValues).
    for (const char *table : {"users", "teachers"}) {
        if (!db.hasColumn(QLatin1String(table), QStringLiteral("password_key"))
            && !db.define(
                QStringLiteral("ALTER TABLE %1 ADD COLUMN password_key TEXT").arg(QLatin1String(table)),
                error))
            return false;
    }
    if (!db.hasColumn(QStringLiteral("users"), QStringLiteral("name_key"))
        && !db.define(QStringLiteral("ALTER TABLE users ADD COLUMN name_key TEXT"), error))
        return false;
    try {
        for (const Database::Row &row : db.rows("SELECT id, name FROM users WHERE name_key IS NULL"))
            db.execute("UPDATE users SET name_key = ? WHERE id = ?",
                       {row[1].toString().toCaseFolded(), row[0]});
    } catch (const StoreError &fault) {
        *error = fault.message();
        return false;
    }
    // And names that look alike are compared from now on.
    if (!db.hasColumn(QStringLiteral("users"), QStringLiteral("lookalike"))
        && !db.define(QStringLiteral("ALTER TABLE users ADD COLUMN lookalike TEXT"), error))
        return false;
    try {
        for (const Database::Row &row : db.rows("SELECT id, name FROM users WHERE lookalike IS NULL"))
            db.execute("UPDATE users SET lookalike = ? WHERE id = ?",
                       {Texts::lookalikeKey(row[1].toString()), row[0]});
    } catch (const StoreError &fault) {
        *error = fault.message();
        return false;
    }
    // Each draw's first answers, counted as they are kept (AnswerStore::record), which is all a
    // class's report reads of its students' answers; the answers kept before are counted in the
    // transaction that adds the counts.
    if (!db.hasColumn(QStringLiteral("history"), QStringLiteral("last_answer"))) {
        try {
            db.writing([&] {
                for (const char *column :
                     {"answered", "answered_right", "wrong_a", "wrong_b", "wrong_c", "wrong_d"}) {
                    if (!db.define(
                            QStringLiteral("ALTER TABLE history ADD COLUMN %1 {int} NOT NULL DEFAULT 0")
                                .arg(QLatin1String(column)),
                            error))
                        throw StoreError(*error);
                }
                if (!db.define(QStringLiteral("ALTER TABLE history ADD COLUMN last_answer BIGINT"), error))
                    throw StoreError(*error);
                AnswerStore(db).countDraws();
            });
        } catch (const StoreError &fault) {
            *error = fault.message();
            return false;
        }
    }
    // Databases of earlier versions held each class name once on the whole database, so that
    // one teacher could not name a class as another did.
    if (!perTeacherClassNames(db, error))
        return false;
    // ---- The answer log: every answer each student gave, in the order the service took them ----
    // One row per answer with the client's own id (unique over every account: an id another
    // account used is refused), when it was given (ms, the client's clock) and when it arrived
    // (ms, the service's), what was answered, the bank's verdict, and what the client showed and
    // drew; `seq` is the order the service took them in, which the students' clients page by.
    // Reports of clients of earlier versions are logged without an id. When each account was
    // made (seconds), which no answer may come before; none for accounts of earlier versions.
    {
        const char *answerLog[] = {
            "CREATE TABLE IF NOT EXISTS answer_log (seq {serial}, user_id {int} NOT NULL REFERENCES "
            "users(id), "
            "answer_id TEXT UNIQUE, given BIGINT NOT NULL, arrived BIGINT NOT NULL, "
            "question_id {int} NOT NULL REFERENCES questions(id), sub_no {int} NOT NULL, letter TEXT NOT "
            "NULL, "
            "correct {int} NOT NULL, score {int} NOT NULL, type {int} NOT NULL, level {int} NOT NULL, "
            "review {int} NOT NULL, older {int} NOT NULL)",
            "CREATE INDEX IF NOT EXISTS answer_log_by_user ON answer_log(user_id, seq)",
        };
        for (const char *sql : answerLog) {
            if (!db.define(QLatin1String(sql), error))
                return false;
        }
        if (!db.hasColumn(QStringLiteral("users"), QStringLiteral("created"))
            && !db.define(QStringLiteral("ALTER TABLE users ADD COLUMN created BIGINT"), error))
            return false;
    }
    // ---- end of the answer log ----
    const char *indexes[] = {
        "CREATE INDEX IF NOT EXISTS users_name_key ON users(name_key)",
        "CREATE INDEX IF NOT EXISTS users_lookalike ON users(lookalike)",
        "CREATE INDEX IF NOT EXISTS questions_rules ON questions(type, level)",
        // A user's history in the order drawn, without a sort.
        "CREATE INDEX IF NOT EXISTS history_by_user ON history(user_id, seq)",
        // A draw's request id, once per user.
        "CREATE UNIQUE INDEX IF NOT EXISTS history_request ON history(user_id, request) "
        "WHERE request IS NOT NULL",
        // A tag that another instance verified, looked up by this one.
        "CREATE INDEX IF NOT EXISTS verified_tag ON verified(tag)",
        "CREATE INDEX IF NOT EXISTS users_class ON users(class_id)",
        "CREATE UNIQUE INDEX IF NOT EXISTS classes_by_teacher ON classes(teacher_id, name_key)",
        "CREATE INDEX IF NOT EXISTS questions_bank ON questions(bank_id)",
        // A question's answers over a class, for the teachers' report.
        "CREATE INDEX IF NOT EXISTS answers_by_question ON answers(question_id)",
    };
    for (const char *sql : indexes) {
        if (!db.define(QLatin1String(sql), error))
            return false;
    }
    return true;
}

} // namespace Schema
