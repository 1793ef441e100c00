#pragma once

#include "AccountStore.h"
#include "Passwords.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class Database;

// The teachers and their classes. A teacher's account is her own, apart from the students': her
// name and key sign in to the teachers' pages only, never to practice. A class has a name (one
// of its kind on the database), one teacher and its students; a student is in one class at most.
class TeacherStore {
public:
    explicit TeacherStore(Database &db) : m_db(db) {}

    enum class Added { Created, NameTaken };
    // A teacher of this name (normalised); taken when another teacher's looks the same.
    Added add(const QString &name, const Passwords::Hashed &hashed, qint64 *id = nullptr);
    // Her key, by her name's key (case-folded), as a student's (AccountStore::Credentials).
    std::optional<AccountStore::Credentials> credentials(const QString &nameKey);
    bool resetPassword(const QString &nameKey, const Passwords::Hashed &hashed);

    struct Teacher {
        QString name;
        QStringList classes;
    };
    // Every teacher by name, each with her classes by name.
    QList<Teacher> list();
    // Removes the teacher and her classes, whose students stay, in no class; false when there is
    // no such teacher. The classes removed go to *classes.
    bool remove(const QString &nameKey, QStringList *classes);

    enum class NewClass { Created, NameTaken };
    NewClass addClass(qint64 teacher, const QString &name, qint64 *id = nullptr);
    // The class of this name, looked up as names are (case-folded).
    std::optional<qint64> classNamed(const QString &name);
    // The names of the class's students.
    QStringList studentsOf(qint64 classId);

private:
    Database &m_db;
};
