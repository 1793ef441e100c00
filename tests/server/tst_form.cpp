// Forms as browsers send them, urlencoded or multipart, and URL queries: each field decoded once,
// in the order sent, and a body that cannot be read told apart from an empty one.

#include "Form.h"

#include <QtTest>

using Fields = QList<std::pair<QString, QString>>;

// Data-driven checks of Form::parse and Form::urlEncoded, which turn a request body or URL query
// into a list of name and value pairs, plus at most one file in these cases. Each _data slot fills
// a table, and the slot of the same name runs once per row, so no state passes between cases.
// Fields is a list rather than a map, so the comparisons also catch a changed order or a lost
// duplicate.
class tst_Form : public QObject {
    Q_OBJECT

private slots:
    void urlEncoded_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Fields>("fields");
        QTest::newRow("two fields") << QByteArray("name=lea&password=secret")
                                    << Fields{{"name", "lea"}, {"password", "secret"}};
        // 高 arrives as three escaped bytes, %E9%AB%98, so the bytes must be joined before UTF-8
        // decoding. In note, %26 and %3D must be decoded only after the body is split, or they
        // would act as separators.
        QTest::newRow("percent-escapes as UTF-8") << QByteArray("name=%E9%AB%98%E4%B8%80&note=a%26b%3Dc%25")
                                                  << Fields{{"name", "高一"}, {"note", "a&b=c%"}};
        QTest::newRow("escapes in a name") << QByteArray("old%2Dpassword=x") << Fields{{"old-password", "x"}};
        // '+' has to become a space before %2B is decoded; in the other order the password's real
        // '+' would turn into a space too.
        QTest::newRow("'+' a space, an escaped one a '+'")
            << QByteArray("password=+a+b%2B+") << Fields{{"password", " a b+ "}};
        QTest::newRow("repeated keys in order")
            << QByteArray("bank=3&bank=1&token=t&bank=2")
            << Fields{{"bank", "3"}, {"bank", "1"}, {"token", "t"}, {"bank", "2"}};
        // The empty pairs, between "&&" and after the last '&', are dropped, while "b" without '='
        // gets an empty value and "=c" keeps its empty name.
        QTest::newRow("empty values and pairs")
            << QByteArray("a=&&b&=c&") << Fields{{"a", ""}, {"b", ""}, {"", "c"}};
        // Only the first '=' splits a pair, so "x=1=2" gives x the value "1=2".
        QTest::newRow("'=' in a value")
            << QByteArray("token=ab==&x=1=2") << Fields{{"token", "ab=="}, {"x", "1=2"}};
        // In "%%41" the first '%' is not followed by two hex digits, so it stays and reading
        // resumes at the next character, where %41 gives 'A': "%A".
        QTest::newRow("malformed escapes kept as sent")
            << QByteArray("a=%zz&b=%4&c=100%&d=%%41")
            << Fields{{"a", "%zz"}, {"b", "%4"}, {"c", "100%"}, {"d", "%A"}};
        QTest::newRow("nothing") << QByteArray() << Fields{};
    }
    void urlEncoded()
    {
        QFETCH(QByteArray, body);
        QFETCH(Fields, fields);
        // A body with no content type is read as urlencoded too.
        for (const QByteArray &contentType :
             {QByteArray("application/x-www-form-urlencoded"), QByteArray()}) {
            const Form form = Form::parse(contentType, body);
            QVERIFY(form.ok);
            QCOMPARE(form.fields, fields);
            QVERIFY(form.file.isEmpty());
        }
        QCOMPARE(Form::urlEncoded(body).fields, fields);
    }

    // A field's first value, all of them, and whether it came at all.
    void lookups()
    {
        const Form form = Form::urlEncoded("bank=3&skip=&bank=1");
        QCOMPARE(form.field("bank"), QStringLiteral("3"));
        QCOMPARE(form.values("bank"), (QStringList{"3", "1"}));
        // QString() compares equal to an empty string, so field() gives the same answer for skip,
        // sent empty, and token, never sent; only has() separates them.
        QCOMPARE(form.field("skip"), QString());
        QVERIFY(form.has("skip"));
        QVERIFY(!form.has("token"));
        QCOMPARE(form.field("token"), QString());
        QCOMPARE(form.values("token"), QStringList());
    }

    void multipart_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("fileName");
        const QByteArray type = "multipart/form-data; boundary=XyZ";
        // Multipart values are not percent-decoded: "a+b%41" must come out unchanged.
        const QByteArray token = "--XyZ\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\na+b%41\r\n";
        // The line break inside the content is kept, but the last CRLF belongs to the delimiter
        // after it, so the expected file ends at "x+y".
        const QByteArray file =
            "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"高一.csv\"\r\n"
            "Content-Type: text/csv\r\n\r\nname\r\nZoé,x+y\r\n";
        QTest::newRow("a field and a file") << type << token + file + "--XyZ--\r\n"
                                            << true << Fields{{"token", "a+b%41"}}
                                            << QByteArray("name\r\nZoé,x+y") << QStringLiteral("高一.csv");
        QTest::newRow("a field only, the type's case aside")
            << QByteArray("Multipart/Form-Data; boundary=XyZ") << token + "--XyZ--\r\n"
            << true << Fields{{"token", "a+b%41"}} << QByteArray() << QString();
        // The token part is readable here, yet a failed parse must yield no fields at all.
        QTest::newRow("no closing delimiter")
            << type << token << false << Fields{} << QByteArray() << QString();
        QTest::newRow("no boundary") << QByteArray("multipart/form-data") << token + "--XyZ--\r\n"
                                     << false << Fields{} << QByteArray() << QString();
    }
    void multipart()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(Fields, fields);
        QFETCH(QByteArray, file);
        QFETCH(QString, fileName);
        const Form form = Form::parse(contentType, body);
        QCOMPARE(form.ok, ok);
        QCOMPARE(form.fields, fields);
        QCOMPARE(form.file, file);
        QCOMPARE(form.fileName, fileName);
    }
};

QTEST_GUILESS_MAIN(tst_Form)
#include "tst_form.moc"
