#pragma once

// What a pravolo-server keeps of a password, read from its database as its administrator could
// read it, and checked with libargon2 and Qt's PBKDF2 rather than the service's own code; and keys
// of an earlier version, written into an account as that version wrote them.

#include "TestServer.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

#include <argon2.h>

// The rows of one statement on the server's database, on a connection of the test's own.
inline QList<QVariantList> queryDatabase(const TestServer &server, const QString &sql,
                                         const QVariantList &values = {})
{
    const QString connection = QStringLiteral("stored-keys");
    QList<QVariantList> rows;
    {
        QSqlDatabase db;
        if (TestServer::onPostgres()) {
            const QUrl url(server.databasePath());
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            db.setHostName(url.host());
            db.setPort(url.port(5432));
            db.setDatabaseName(url.path().mid(1));
            db.setUserName(url.userName());
            db.setPassword(server.environment().value(QStringLiteral("PGPASSWORD")));
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(server.databasePath());
        }
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(sql);
            for (const QVariant &value : values)
                query.addBindValue(value);
            if (query.exec()) {
                while (query.next()) {
                    QVariantList row;
                    for (int c = 0; c < query.record().count(); ++c)
                        row << query.value(c);
                    rows << row;
                }
            } else {
                qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
            }
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return rows;
}

// The key columns of an account (table users or teachers) by its name's key.
struct StoredKey {
    bool found = false;
    QString encoded; // Argon2id, in its encoded form
    QByteArray salt, pbkdf2;
    int iterations = 0;
};
inline StoredKey storedKey(const TestServer &server, const QString &table, const QString &nameKey)
{
    const QList<QVariantList> rows = queryDatabase(
        server,
        QStringLiteral("SELECT password_key, salt, pbkdf2, iterations FROM %1 WHERE name_key = ?").arg(table),
        {nameKey});
    if (rows.isEmpty())
        return {};
    const QVariantList &row = rows.first();
    return {true, row[0].toString(), row[1].toByteArray(), row[2].toByteArray(), row[3].toInt()};
}

// An earlier version's key: PBKDF2-HMAC-SHA256 at its 20,000 iterations.
inline QByteArray pbkdf2Of(const QString &password, const QByteArray &salt, int iterations = 20000)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations,
                                              32);
}

// Empty when the account's key is Argon2id of the password, in the standard encoded form with
// m = 19 MiB, t = 2, p = 1, and the columns of the earlier keys verify no password (not this one,
// as an earlier version on the same database would check it); else what is wrong.
inline QString argon2idFault(const StoredKey &key, const QString &password)
{
    if (!key.found)
        return QStringLiteral("no such account");
    static const QRegularExpression form(
        QStringLiteral("^\\$argon2id\\$v=19\\$m=19456,t=2,p=1\\$[A-Za-z0-9+/]{22}\\$[A-Za-z0-9+/]{43}$"));
    if (!form.match(key.encoded).hasMatch())
        return QStringLiteral("not a current Argon2id key: \"%1\"").arg(key.encoded);
    const QByteArray encoded = key.encoded.toLatin1(), utf8 = password.toUtf8();
    if (argon2id_verify(encoded.constData(), utf8.constData(), size_t(utf8.size())) != ARGON2_OK)
        return QStringLiteral("the key is not of the password");
    const QByteArray wrong = "not " + utf8;
    if (argon2id_verify(encoded.constData(), wrong.constData(), size_t(wrong.size()))
        != ARGON2_VERIFY_MISMATCH)
        return QStringLiteral("the key takes another password");
    if (pbkdf2Of(password, key.salt, key.iterations) == key.pbkdf2
        || pbkdf2Of({}, key.salt, key.iterations) == key.pbkdf2)
        return QStringLiteral("an earlier version would take a password for it");
    return {};
}

// Puts into the account (table users or teachers) a key of the password as an earlier version
// wrote it: PBKDF2 alone, no Argon2id key.
inline bool setEarlierKey(const TestServer &server, const QString &table, const QString &nameKey,
                          const QString &password)
{
    const QByteArray salt = "sel de Guerande!";
    queryDatabase(
        server,
        QStringLiteral("UPDATE %1 SET salt = ?, pbkdf2 = ?, iterations = 20000, password_key = NULL "
                       "WHERE name_key = ?")
            .arg(table),
        {salt, pbkdf2Of(password, salt), nameKey});
    const StoredKey key = storedKey(server, table, nameKey);
    return key.encoded.isEmpty() && key.pbkdf2 == pbkdf2Of(password, salt);
}
