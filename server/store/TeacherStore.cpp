/*
 * Keeps teachers with their passwords, sessions and known doors, and the classes and banks that
 * hang on them. Names are looked up by their key rather than as typed. Changes that touch several
 * tables run as one unit, and rows that point at others are cleared before those they point at. A
 * session starts with startSession(), is checked and kept alive by sessionTeacher(), and ends by
 * endSession(), by its age, or with a change of password or the teacher's removal.
 */
#include "TeacherStore.h"

#include "Database.h"
#include "Texts.h"
#include "WriteTransaction.h"

#include <QDateTime>

TeacherStore::Added TeacherStore::add(const QString &name, const Passwords::Hashed &hashed, qint64 *id)
{
    // Two keys for one name: the first finds the same name, the second a different one that looks
    // like it. Either match refuses the new teacher.
    const QString nameKey = Texts::nameKey(name);
    const QString lookalike = Texts::lookalikeKey(name);
    return m_db.retried([&] {
        WriteTransaction transaction(m_db);
        // Taken before the check, so that two names that look alike, added at once, cannot both
        // find the table free of the other.
        transaction.serializeAccounts();
        if (!m_db.rows("SELECT 1 FROM teachers WHERE name_key = ? OR lookalike = ?", {nameKey, lookalike})
                 .isEmpty())
            return Added::NameTaken;
        const qint64 made =
            m_db.single("INSERT INTO teachers (name, name_key, lookalike, salt, pbkdf2, iterations, "
                        "password_key) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id",
                        QVariantList{name, nameKey, lookalike} + AccountStore::keyValues(hashed))
                .value_or(0);
        transaction.commit();
        // Written after the commit: on NameTaken the caller's variable keeps its value.
        if (id)
            *id = made;
        return Added::Created;
    });
}

std::optional<AccountStore::Credentials> TeacherStore::credentials(const QString &nameKey)
{
    const QList<Database::Row> found = m_db.rows(
        "SELECT id, salt, pbkdf2, iterations, password_key FROM teachers WHERE name_key = ?", {nameKey});
    if (found.isEmpty())
        return std::nullopt;
    // The 1 is the column where the key's fields begin, after id. keyIn() reads them by position,
    // so the SELECT's order has to stay as it is.
    return AccountStore::Credentials{found.first()[0].toLongLong(), AccountStore::keyIn(found.first(), 1)};
}

// False when the stored key is no longer the old one, so a renewal worked out from a password that
// has changed meanwhile cannot overwrite the new one. COALESCE is needed because a comparison with
// NULL is never true in SQL. The bound values follow the placeholders: new key, id, old key.
bool TeacherStore::replaceKey(qint64 teacher, const Passwords::Hashed &old, const Passwords::Hashed &renewed)
{
    // Compared and written in one statement, as a student's (AccountStore::replaceKey).
    return m_db.changed(
               "UPDATE teachers SET salt = ?, pbkdf2 = ?, iterations = ?, password_key = ? WHERE id = ? "
               "AND salt = ? AND pbkdf2 = ? AND iterations = ? AND COALESCE(password_key, '') = ?",
               AccountStore::keyValues(renewed) + QVariantList{teacher} + AccountStore::keyMatch(old))
           > 0;
}

bool TeacherStore::resetPassword(const QString &nameKey, const Passwords::Hashed &hashed)
{
    // Lives outside the lambda, which returns nothing, to carry the answer out.
    bool found = false;
    m_db.writing([&] {
        const std::optional<qint64> teacher =
            m_db.single("SELECT id FROM teachers WHERE name_key = ?", {nameKey});
        found = teacher.has_value();
        if (!found)
            return;
        m_db.execute(
            "UPDATE teachers SET salt = ?, pbkdf2 = ?, iterations = ?, password_key = ? WHERE id = ?",
            AccountStore::keyValues(hashed) + QVariantList{*teacher});
        // Whoever was signed in with the old password has to sign in again, and no door counts as
        // known any more.
        m_db.execute("DELETE FROM teacher_sessions WHERE teacher_id = ?", {*teacher});
        m_db.execute("DELETE FROM teacher_doors WHERE teacher_id = ?", {*teacher});
        // Clears the name's failures, with any lock on them, and below its check in flight, so
        // that the new password can be tried at once. These tables hold the name as throttleKey()
        // makes it, not the bare name key.
        m_db.execute("DELETE FROM throttle WHERE key = ? AND kind IN ('name', 'budget')",
                     {throttleKey(nameKey)});
        m_db.execute("DELETE FROM checks WHERE name_key = ?", {throttleKey(nameKey)});
    });
    return found;
}

void TeacherStore::changePassword(qint64 teacher, const Passwords::Hashed &hashed,
                                  const QByteArray &keptSession)
{
    m_db.writing([&] {
        m_db.execute("UPDATE teachers SET salt = ?, pbkdf2 = ?, iterations = ?, password_key = ? WHERE id = ?",
                     AccountStore::keyValues(hashed) + QVariantList{teacher});
        // The session that made the change goes on; the teacher's others end.
        m_db.execute("DELETE FROM teacher_sessions WHERE teacher_id = ? AND id <> ?", {teacher, keptSession});
    });
}

QList<TeacherStore::Teacher> TeacherStore::list()
{
    QList<Teacher> teachers;
    // A teacher with two classes comes as two rows, one without classes as a single row with a
    // null class name. The grouping below looks only at the last teacher added, so it needs the
    // ORDER BY to bring a teacher's rows one after another.
    for (const Database::Row &row :
         m_db.rows("SELECT t.name, c.name FROM teachers t LEFT JOIN classes c ON c.teacher_id = t.id "
                   "ORDER BY t.name_key, t.id, c.name_key")) {
        if (teachers.isEmpty() || teachers.last().name != row[0].toString())
            teachers.append({row[0].toString(), {}});
        if (!row[1].isNull())
            teachers.last().classes << row[1].toString();
    }
    return teachers;
}

bool TeacherStore::remove(const QString &nameKey, QStringList *classes)
{
    return m_db.retried([&] {
        // The body may run more than once, and names from an earlier run would otherwise stay in
        // the list. The pointer must not be null.
        classes->clear();
        WriteTransaction transaction(m_db);
        const std::optional<qint64> teacher =
            m_db.single("SELECT id FROM teachers WHERE name_key = ?", {nameKey});
        if (!teacher)
            return false;
        // Read before the classes are deleted below, as the caller could not learn their names
        // afterwards.
        for (const Database::Row &row :
             m_db.rows("SELECT name FROM classes WHERE teacher_id = ? ORDER BY name_key", {*teacher}))
            *classes << row[0].toString();
        // The students stay, in no class. This and the next statement find their rows through
        // classes, so both must run before the teacher's classes are deleted.
        m_db.execute("UPDATE users SET class_id = NULL WHERE class_id IN "
                     "(SELECT id FROM classes WHERE teacher_id = ?)",
                     {*teacher});
        m_db.execute("DELETE FROM class_banks WHERE class_id IN (SELECT id FROM classes WHERE teacher_id = ?)",
                     {*teacher});
        m_db.execute("DELETE FROM classes WHERE teacher_id = ?", {*teacher});
        m_db.execute("DELETE FROM teacher_sessions WHERE teacher_id = ?", {*teacher});
        m_db.execute("DELETE FROM teacher_doors WHERE teacher_id = ?", {*teacher});
        m_db.execute("DELETE FROM bank_uploads WHERE teacher_id = ?", {*teacher});
        // Her questions stay with the students who drew them, in no teacher's bank.
        m_db.execute("DELETE FROM class_banks WHERE bank_id IN (SELECT id FROM banks WHERE teacher_id = ?)",
                     {*teacher});
        // The questions are found through banks, so they have to be released before the banks go.
        m_db.execute("UPDATE questions SET bank_id = NULL WHERE bank_id IN (SELECT id FROM banks WHERE "
                     "teacher_id = ?)",
                     {*teacher});
        m_db.execute("DELETE FROM banks WHERE teacher_id = ?", {*teacher});
        m_db.execute("DELETE FROM teachers WHERE id = ?", {*teacher});
        transaction.commit();
        return true;
    });
}

TeacherStore::NewClass TeacherStore::addClass(qint64 teacher, const QString &name, qint64 *id)
{
    // Never sent again on a new connection: the class it made, its answer lost, would be taken.
    const std::optional<qint64> made =
        m_db.singleWrite("INSERT INTO classes (name, name_key, teacher_id) VALUES (?, ?, ?) "
                         "ON CONFLICT (teacher_id, name_key) DO NOTHING RETURNING id",
                         {name, Texts::nameKey(name), teacher}, Database::Resend::Never);
    // The insert returns no row when this teacher already has a class of that name; another
    // teacher's class of the same name does not stand in the way.
    if (!made)
        return NewClass::NameTaken;
    if (id)
        *id = *made;
    return NewClass::Created;
}

// Several teachers may each have a class of this name, hence a list.
QList<qint64> TeacherStore::classesNamed(const QString &name)
{
    return m_db.numbers("SELECT id FROM classes WHERE name_key = ? ORDER BY id", {Texts::nameKey(name)});
}

QStringList TeacherStore::studentsOf(qint64 classId)
{
    QStringList names;
    for (const Database::Row &row :
         m_db.rows("SELECT name FROM users WHERE class_id = ? ORDER BY name_key, id", {classId}))
        names << row[0].toString();
    return names;
}

QList<TeacherStore::ClassSummary> TeacherStore::classesOf(qint64 teacher)
{
    QList<ClassSummary> classes;
    // Counting in an inner SELECT keeps a class without students in the list, with 0.
    for (const Database::Row &row :
         m_db.rows("SELECT c.id, c.name, (SELECT COUNT(*) FROM users u WHERE u.class_id = c.id) FROM classes c "
                   "WHERE c.teacher_id = ? ORDER BY c.name_key",
                   {teacher}))
        classes.append({row[0].toLongLong(), row[1].toString(), row[2].toInt()});
    return classes;
}

std::optional<QString> TeacherStore::className(qint64 teacher, qint64 classId)
{
    // Another teacher's class gives nothing, just like one that does not exist.
    const QList<Database::Row> found =
        m_db.rows("SELECT name FROM classes WHERE id = ? AND teacher_id = ?", {classId, teacher});
    if (found.isEmpty())
        return std::nullopt;
    return found.first()[0].toString();
}

std::optional<qint64> TeacherStore::studentIn(qint64 classId, const QString &nameKey)
{
    return m_db.single("SELECT id FROM users WHERE class_id = ? AND name_key = ?", {classId, nameKey});
}

bool TeacherStore::setAllowance(qint64 classId, const QString &nameKey, const std::array<int, 3> &remaining)
{
    bool found = false;
    m_db.writing([&] {
        // Looked up within the same unit as the writes, so the allowances go to a student who is
        // in the class at that time.
        const std::optional<qint64> student = studentIn(classId, nameKey);
        found = student.has_value();
        if (!found)
            return;
        // Types count from 1 and the array from 0: {5, 0, 2} gives type 1 five, type 2 none and
        // type 3 two. The numbers replace what was left; they are not added to it.
        for (int type = 1; type <= 3; ++type)
            m_db.execute("INSERT INTO allowances (user_id, type, remaining) VALUES (?, ?, ?) "
                         "ON CONFLICT (user_id, type) DO UPDATE SET remaining = excluded.remaining",
                         {*student, type, remaining[type - 1]});
    });
    return found;
}

QList<qint64> TeacherStore::classBanks(qint64 classId)
{
    return m_db.numbers("SELECT bank_id FROM class_banks WHERE class_id = ? ORDER BY bank_id", {classId});
}

void TeacherStore::setClassBanks(qint64 classId, qint64 teacher, const QList<qint64> &banks)
{
    m_db.writing([&] {
        // The list given replaces the former one, and an empty list leaves the class without
        // banks. A bank that is not this teacher's selects no row and is passed over silently; one
        // listed twice is stored once.
        m_db.execute("DELETE FROM class_banks WHERE class_id = ?", {classId});
        for (const qint64 bank : banks)
            m_db.execute("INSERT INTO class_banks (class_id, bank_id) SELECT ?, id FROM banks "
                         "WHERE id = ? AND teacher_id = ? ON CONFLICT DO NOTHING",
                         {classId, bank, teacher});
    });
}

bool TeacherStore::isKnownDoor(qint64 teacher, const QByteArray &door)
{
    return !m_db.rows("SELECT 1 FROM teacher_doors WHERE teacher_id = ? AND door = ?", {teacher, door})
                .isEmpty();
}

void TeacherStore::rememberDoor(qint64 teacher, const QByteArray &door, int keep)
{
    m_db.writing([&] {
        // A door already known keeps its old seq, so using it again does not make it newer. The
        // doors are trimmed on every call, even when none was added, so a smaller keep takes
        // effect at once.
        m_db.execute("INSERT INTO teacher_doors (teacher_id, door, seq) VALUES (?, ?, "
                     "(SELECT COALESCE(MAX(seq), 0) + 1 FROM teacher_doors WHERE teacher_id = ?)) "
                     "ON CONFLICT (teacher_id, door) DO NOTHING",
                     {teacher, door, teacher});
        m_db.execute("DELETE FROM teacher_doors WHERE teacher_id = ? AND door NOT IN "
                     "(SELECT door FROM teacher_doors WHERE teacher_id = ? ORDER BY seq DESC LIMIT ?)",
                     {teacher, teacher, keep});
    });
}

void TeacherStore::startSession(const QByteArray &id, qint64 teacher)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // This clears every teacher's idle sessions, so a caller of sessionTeacher() gains nothing
    // from an idleMs above MaxSessionIdleMs: the row may be gone by then.
    m_db.writing([&] {
        // Ended sessions go as new ones begin: nothing else needs them.
        m_db.execute("DELETE FROM teacher_sessions WHERE seen < ?", {now - MaxSessionIdleMs});
        // Both times start equal. Later requests move seen, which the idle time is measured from,
        // while started stays and bounds the session's whole life.
        m_db.execute("INSERT INTO teacher_sessions (id, teacher_id, seen, started) VALUES (?, ?, ?, ?)",
                     {id, teacher, now, now});
    });
}

std::optional<qint64> TeacherStore::sessionTeacher(const QByteArray &id, qint64 idleMs, QString *name,
                                                   qint64 lifetimeMs)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QList<Database::Row> found =
        m_db.rows("SELECT s.teacher_id, s.seen, t.name, s.started FROM teacher_sessions s "
                  "JOIN teachers t ON t.id = s.teacher_id WHERE s.id = ?",
                  {id});
    // A session seen exactly idleMs ago still counts. With an idle time of 30 minutes, seen is
    // written again once it is 30 seconds old; with two hours, the sixtieth would be 120 seconds,
    // so the minute applies.
    if (found.isEmpty() || found.first()[1].toLongLong() < now - idleMs
        || found.first()[3].toLongLong() < now - lifetimeMs)
        return std::nullopt;
    // Noted at most once a sixtieth of the idle time (a minute at most): a page's every request
    // need not write, and the session ends no sooner than that before the idle time since its
    // last request.
    if (found.first()[1].toLongLong() <= now - std::min<qint64>(60000, idleMs / 60))
        m_db.changed("UPDATE teacher_sessions SET seen = ? WHERE id = ?", {now, id});
    if (name)
        *name = found.first()[2].toString();
    return found.first()[0].toLongLong();
}

// Applies the same two limits as sessionTeacher() but writes nothing, so asking does not keep the
// session alive.
bool TeacherStore::sessionOpen(const QByteArray &id, qint64 idleMs, qint64 lifetimeMs)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QList<Database::Row> found =
        m_db.rows("SELECT seen, started FROM teacher_sessions WHERE id = ?", {id});
    return !found.isEmpty() && found.first()[0].toLongLong() >= now - idleMs
           && found.first()[1].toLongLong() >= now - lifetimeMs;
}

void TeacherStore::endSession(const QByteArray &id)
{
    // A session that has already gone matches no row, so ending it twice does no harm.
    m_db.changed("DELETE FROM teacher_sessions WHERE id = ?", {id});
}
