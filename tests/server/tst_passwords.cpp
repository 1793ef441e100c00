// The password keys: Argon2id in its standard encoded form, and the PBKDF2 keys of earlier
// versions, which still verify. Keys of other forms and parameters are made here with libargon2
// and Qt's PBKDF2, apart from the service's code.

#include "Passwords.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRegularExpression>
#include <QtTest>

#include <argon2.h>

namespace {

const QString Right = QStringLiteral("Tournesol-Vert-42");

QByteArray argon2Of(const QString &password, argon2_type type, uint32_t passes, uint32_t memoryKiB)
{
    const QByteArray utf8 = password.toUtf8(), salt = "sel de Guerande!";
    QByteArray encoded(256, '\0');
    argon2_hash(passes, memoryKiB, 1, utf8.constData(), size_t(utf8.size()), salt.constData(),
                size_t(salt.size()), nullptr, 32, encoded.data(), size_t(encoded.size()), type,
                ARGON2_VERSION_NUMBER);
    return encoded.left(qstrlen(encoded.constData()));
}

Passwords::Hashed pbkdf2Of(const QString &password)
{
    const QByteArray salt = "sel de Guerande!";
    return {
        salt,
        QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, 20000, 32),
        20000};
}

} // namespace

Q_DECLARE_METATYPE(Passwords::Hashed)

class tst_Passwords : public QObject {
    Q_OBJECT

private slots:
    // A new key: Argon2id with m = 19 MiB, t = 2, p = 1, a 16-byte salt of its own and a 32-byte
    // key, which libargon2 itself verifies.
    void aNewKeyIsArgon2idInItsEncodedForm()
    {
        const Passwords::Hashed key = Passwords::hash(Right);
        static const QRegularExpression form(
            QStringLiteral("^\\$argon2id\\$v=19\\$m=19456,t=2,p=1\\$[A-Za-z0-9+/]{22}\\$[A-Za-z0-9+/]{43}$"));
        QVERIFY2(form.match(QString::fromLatin1(key.encoded)).hasMatch(), key.encoded.constData());
        const QByteArray utf8 = Right.toUtf8();
        QCOMPARE(argon2id_verify(key.encoded.constData(), utf8.constData(), size_t(utf8.size())),
                 int(ARGON2_OK));
        QVERIFY(!Passwords::isOutdated(key));
        QVERIFY(Passwords::hash(Right).encoded != key.encoded); // another salt
    }

    // Which keys take which passwords: each form takes its own password exactly, and nothing takes
    // a key that is not one.
    void eachKeyTakesItsPasswordOnly_data()
    {
        QTest::addColumn<Passwords::Hashed>("key");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("outdated");
        const Passwords::Hashed current = Passwords::hash(Right);
        const Passwords::Hashed earlier = pbkdf2Of(Right);
        const Passwords::Hashed otherParameters{{}, {}, 0, argon2Of(Right, Argon2_id, 3, 4096)};
        QTest::newRow("Argon2id, right") << current << Right << true << false;
        QTest::newRow("Argon2id, wrong") << current << QStringLiteral("Tournesol-Vert-43") << false << false;
        QTest::newRow("Argon2id, empty") << current << QString() << false << false;
        QTest::newRow("Argon2id, other case") << current << Right.toLower() << false << false;
        QTest::newRow("Argon2id of other parameters, right") << otherParameters << Right << true << true;
        QTest::newRow("Argon2id of other parameters, wrong")
            << otherParameters << QStringLiteral("x") << false << true;
        QTest::newRow("PBKDF2, right") << earlier << Right << true << true;
        QTest::newRow("PBKDF2, wrong") << earlier << QStringLiteral("Tournesol-Vert-43") << false << true;
        QTest::newRow("PBKDF2, empty") << earlier << QString() << false << true;
        Passwords::Hashed altered = current;
        char &byte = altered.encoded[altered.encoded.size() - 2]; // a character of the key itself
        byte = byte == 'A' ? 'B' : 'A';
        QTest::newRow("Argon2id altered") << altered << Right << false << false;
        QTest::newRow("Argon2i, not Argon2id")
            << Passwords::Hashed{{}, {}, 0, argon2Of(Right, Argon2_i, 2, 19456)} << Right << false << true;
        QTest::newRow("not an encoded key")
            << Passwords::Hashed{{}, {}, 0, "$argon2id$v=19$garbage"} << Right << false << true;
        // What an Argon2id key leaves in the columns of the earlier keys.
        QTest::newRow("no PBKDF2 key, empty password")
            << Passwords::Hashed{QByteArray(""), QByteArray("-"), 0} << QString() << false << true;
        QTest::newRow("no key at all") << Passwords::Hashed{} << QString() << false << true;
    }
    void eachKeyTakesItsPasswordOnly()
    {
        QFETCH(Passwords::Hashed, key);
        QFETCH(QString, password);
        QFETCH(bool, taken);
        QFETCH(bool, outdated);
        QCOMPARE(Passwords::verify(password, key), taken);
        QCOMPARE(Passwords::isOutdated(key), outdated);
    }
};

QTEST_GUILESS_MAIN(tst_Passwords)
#include "tst_passwords.moc"
