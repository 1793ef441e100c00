#include "TeacherStore.h"

#include "Database.h"
#include "Texts.h"
#include "WriteTransaction.h"

// Two names clash on either of two keys. "Li Na" and "lina" have different name keys, "li na" and
// "lina", but the look-alike key drops the space, so the second is refused.
TeacherStore::Added TeacherStore::add(const QString &name, const Passwords::Hashed &hashed, qint64 *id)
{
    const QString nameKey = Texts::nameKey(name);
    const QString lookalike = Texts::lookalikeKey(name);
    return m_db.retried([&] {
        WriteTransaction transaction(m_db);
        // Comes before the look-up, since the check and the insert are separate statements: two
        // accounts added at once could otherwise both find the name free.
        transaction.serializeAccounts();
        if (!m_db.rows("SELECT 1 FROM teachers WHERE name_key = ? OR lookalike = ?", {nameKey, lookalike})
                 .isEmpty())
            return Added::NameTaken;
        const qint64 made =
            m_db.single("INSERT INTO teachers (name, name_key, lookalike, salt, pbkdf2, iterations) "
                        "VALUES (?, ?, ?, ?, ?, ?) RETURNING id",
                        {name, nameKey, lookalike, hashed.salt, hashed.key, hashed.iterations})
                .value_or(0);
        transaction.commit();
        // Handed out after the commit, so that a caller never holds the id of a row that was not
        // kept.
        if (id)
            *id = made;
        return Added::Created;
    });
}

// Matches the exact name key and not the look-alike one: a name that merely resembles hers finds
// nothing. The iteration count is read from her row, because a hash can be checked only with the
// count it was made with.
std::optional<AccountStore::Credentials> TeacherStore::credentials(const QString &nameKey)
{
    const QList<Database::Row> found =
        m_db.rows("SELECT id, salt, pbkdf2, iterations FROM teachers WHERE name_key = ?", {nameKey});
    if (found.isEmpty())
        return std::nullopt;
    const Database::Row &row = found.first();
    return AccountStore::Credentials{row[0].toLongLong(), row[1].toByteArray(), row[2].toByteArray(),
                                     row[3].toInt()};
}

bool TeacherStore::resetPassword(const QString &nameKey, const Passwords::Hashed &hashed)
{
    return m_db.changed("UPDATE teachers SET salt = ?, pbkdf2 = ?, iterations = ? WHERE name_key = ?",
                        {hashed.salt, hashed.key, hashed.iterations, nameKey})
           == 1;
}

// The left join gives a teacher without classes one row with a null class name, so she is still
// listed. Rows (An, 1A), (An, 1B), (Bo, null) become An with two classes and Bo with none. The
// grouping compares a row with the last teacher alone, so it depends on the ORDER BY keeping her
// rows together.
QList<TeacherStore::Teacher> TeacherStore::list()
{
    QList<Teacher> teachers;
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
        classes->clear();
        WriteTransaction transaction(m_db);
        const std::optional<qint64> teacher =
            m_db.single("SELECT id FROM teachers WHERE name_key = ?", {nameKey});
        if (!teacher)
            return false;
        for (const Database::Row &row :
             m_db.rows("SELECT name FROM classes WHERE teacher_id = ? ORDER BY name_key", {*teacher}))
            *classes << row[0].toString();
        m_db.execute("UPDATE users SET class_id = NULL WHERE class_id IN "
                     "(SELECT id FROM classes WHERE teacher_id = ?)",
                     {*teacher});
        m_db.execute("DELETE FROM classes WHERE teacher_id = ?", {*teacher});
        m_db.execute("DELETE FROM teachers WHERE id = ?", {*teacher});
        transaction.commit();
        return true;
    });
}

// Class names are unique across teachers, by folded key: after "3A", another teacher's "3a" is
// NameTaken. The conflict clause then inserts nothing and returns no row, which is how a taken
// name is told from a new class without a separate look-up.
TeacherStore::NewClass TeacherStore::addClass(qint64 teacher, const QString &name, qint64 *id)
{
    // Never sent again on a new connection: the class it made, its answer lost, would be taken.
    const std::optional<qint64> made =
        m_db.singleWrite("INSERT INTO classes (name, name_key, teacher_id) VALUES (?, ?, ?) "
                         "ON CONFLICT (name_key) DO NOTHING RETURNING id",
                         {name, Texts::nameKey(name), teacher}, Database::Resend::Never);
    if (!made)
        return NewClass::NameTaken;
    if (id)
        *id = *made;
    return NewClass::Created;
}

std::optional<qint64> TeacherStore::classNamed(const QString &name)
{
    return m_db.single("SELECT id FROM classes WHERE name_key = ?", {Texts::nameKey(name)});
}

QStringList TeacherStore::studentsOf(qint64 classId)
{
    QStringList names;
    for (const Database::Row &row :
         m_db.rows("SELECT name FROM users WHERE class_id = ? ORDER BY name_key, id", {classId}))
        names << row[0].toString();
    return names;
}
