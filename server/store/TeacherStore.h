#pragma once

#include "AccountStore.h"
#include "Passwords.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class Database;

// The teachers and their classes. A teacher's account is her own, apart from the students': her
// name and key sign in to the teachers' pages only, never to practice. A class has a name (one
// of its kind among its teacher's), one teacher and its students; a student is in one class at most.
class TeacherStore {
public:
    explicit TeacherStore(Database &db) : m_db(db) {}

    enum class Added { Created, NameTaken };
    // A teacher of this name (normalised); taken when another teacher's looks the same.
    Added add(const QString &name, const Passwords::Hashed &hashed, qint64 *id = nullptr);
    // Her key, by her name's key (case-folded), as a student's (AccountStore::Credentials).
    std::optional<AccountStore::Credentials> credentials(const QString &nameKey);
    // Her key derived anew from the same password, unless a new one was set meanwhile (false).
    bool replaceKey(qint64 teacher, const Passwords::Hashed &old, const Passwords::Hashed &renewed);
    // A new password also ends her sessions, forgets her browsers and starts her name afresh: its
    // lock, its budget of failures and any check in flight.
    bool resetPassword(const QString &nameKey, const Passwords::Hashed &hashed);
    // The password she set herself: her sessions but the one she set it in end.
    void changePassword(qint64 teacher, const Passwords::Hashed &hashed, const QByteArray &keptSession);
    // What the sign-in throttle counts her name's failures by: apart from a student's of the same
    // name (a name holds no control character).
    static QString throttleKey(const QString &nameKey) { return QStringLiteral("\x01teacher:") + nameKey; }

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
    // The classes of this name, looked up as names are (case-folded): one per teacher at most.
    QList<qint64> classesNamed(const QString &name);
    // The names of the class's students.
    QStringList studentsOf(qint64 classId);

    // Her classes by name, each with its number of students.
    struct ClassSummary {
        qint64 id = 0;
        QString name;
        int students = 0;
    };
    QList<ClassSummary> classesOf(qint64 teacher);
    // The class's name when the class is hers; nothing for another teacher's or none.
    std::optional<QString> className(qint64 teacher, qint64 classId);
    // The student of this name (its key) in the class, if there is one.
    std::optional<qint64> studentIn(qint64 classId, const QString &nameKey);
    // Sets what a student of the class has left to draw of each type; false: no such student there.
    bool setAllowance(qint64 classId, const QString &nameKey, const std::array<int, 3> &remaining);

    // The banks the class draws from (none: every bank), and setting them to some of the teacher's
    // own (any other id is left out).
    QList<qint64> classBanks(qint64 classId);
    void setClassBanks(qint64 classId, qint64 teacher, const QList<qint64> &banks);

    // The browsers she signed in from, each by the keyed hash of its door cookie (see SignIn).
    bool isKnownDoor(qint64 teacher, const QByteArray &door);
    // Remembers the browser, keeping her newest `keep`.
    void rememberDoor(qint64 teacher, const QByteArray &door, int keep);

    // Sessions, each by the SHA-256 of its cookie. A session unused for idleMs has ended, and one
    // that began lifetimeMs ago, however much it was used.
    void startSession(const QByteArray &id, qint64 teacher);
    // The session's teacher (and her name to *name), its use noted; nothing when it is unknown or ended.
    std::optional<qint64> sessionTeacher(const QByteArray &id, qint64 idleMs, QString *name = nullptr,
                                         qint64 lifetimeMs = MaxSessionIdleMs);
    void endSession(const QByteArray &id);
    // Whether the session is still open, its use not noted: asked for work it started, not by her.
    bool sessionOpen(const QByteArray &id, qint64 idleMs, qint64 lifetimeMs);
    // Past this, a session is forgotten whatever the service's idle time.
    static constexpr qint64 MaxSessionIdleMs = 24 * 3600 * 1000;

private:
    Database &m_db;
};
