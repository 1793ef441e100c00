// The teachers' upload forms as browsers send them: the fields and the files' exact bytes, and
// nothing at all from a body that is not made that way.

#include "Multipart.h"

#include <QtTest>

using Multipart::Part;

// Builds multipart/form-data bodies byte by byte and checks what Multipart::parse makes of them.
// The helpers write a body from header and data pairs, and build the Part values expected back.
// One data-driven test compares the parsed parts with those values, and another expects an empty
// optional for each damaged body or content type. The last test parses one good form and looks up
// its parts with Multipart::field and Multipart::find.
Q_DECLARE_METATYPE(QList<Part>)

namespace {

// Its own four dashes follow the two of the delimiter, so a delimiter line starts with six.
// FormType and Binary are built from it and must stay below it, since globals in one file are
// initialised in order.
const QByteArray Boundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
const QByteArray FormType = "multipart/form-data; boundary=" + Boundary;

// A zip's bytes as they might begin, with what a parser could take for line ends and delimiters.
const QByteArray Binary = QByteArray("PK\x03\x04\x14\x00\r\n--\r\n\r\n\x00\xff\xfe--", 20) + "\r\n--"
                          + Boundary.chopped(1) + "X\r\n" + Boundary + "\r\n";

// The name goes in as given, so a row that needs a quote or line end in it writes the escape
// itself. No line end is added, which lets callers append parameters or further headers.
QByteArray disposition(const QByteArray &name)
{
    return "Content-Disposition: form-data; name=\"" + name + '"';
}

QByteArray fileDisposition(const QByteArray &name, const QByteArray &fileName)
{
    return disposition(name) + "; filename=\"" + fileName + '"';
}

// A body as a browser writes it: each part its headers, a blank line and its bytes.
QByteArray body(const QList<std::pair<QByteArray, QByteArray>> &parts, const QByteArray &boundary = Boundary)
{
    QByteArray text;
    // The CR LF written after the data belongs to the next delimiter, so a parsed part must come
    // back without it.
    for (const auto &[headers, data] : parts)
        text += "--" + boundary + "\r\n" + headers + "\r\n\r\n" + data + "\r\n";
    // With no parts this closing delimiter is the whole body.
    return text + "--" + boundary + "--\r\n";
}

// A missing file name marks a plain field; a file input left empty has a file name that is present
// but empty.
Part field(const QString &name, const QByteArray &data) { return Part{name, std::nullopt, {}, data}; }

// Names and data are numbered, f0 holding "0" and f1 holding "1", so a lost or swapped part shows.
// fieldParts must number its parts the same way.
QList<std::pair<QByteArray, QByteArray>> fields(int count)
{
    QList<std::pair<QByteArray, QByteArray>> list;
    for (int i = 0; i < count; ++i)
        list.append({disposition("f" + QByteArray::number(i)), QByteArray::number(i)});
    return list;
}

QList<Part> fieldParts(int count)
{
    QList<Part> list;
    for (int i = 0; i < count; ++i)
        list.append(field(QStringLiteral("f%1").arg(i), QByteArray::number(i)));
    return list;
}

// Readable in a failure's message, bytes escaped.
QString described(const QList<Part> &parts)
{
    // Percent-encoding spares the listed punctuation but not '%', so a CR shows as %0D and a real
    // percent sign as %25. The four values go into a single arg call, so a sequence such as %0D in
    // one of them is not taken for a place marker.
    QStringList lines;
    for (const Part &p : parts)
        lines << QStringLiteral("%1 | %2 | %3 | %4")
                     .arg(p.name, p.fileName ? u'"' + *p.fileName + u'"' : QStringLiteral("no file"),
                          QString::fromLatin1(p.contentType),
                          QString::fromLatin1(p.data.toPercentEncoding(" -!\"#$&'()*+,./:;<=>?@[]^_`{|}~")));
    return lines.join(u'\n');
}

} // namespace

class tst_Multipart : public QObject {
    Q_OBJECT

private slots:
    void readsTheParts_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<Part>>("parts");

        // Binary holds near misses: the boundary with its last character changed, and the whole
        // boundary without the two leading dashes. Neither may end the part.
        QTest::newRow("a text field and a file of binary bytes")
            << FormType
            << body({{disposition("bank-name"), "我的题库"},
                     {fileDisposition("zip", "题库.zip") + "\r\nContent-Type: application/zip", Binary}})
            << QList<Part>{
                   field(QStringLiteral("bank-name"), "我的题库"),
                   Part{QStringLiteral("zip"), QStringLiteral("题库.zip"), "application/zip", Binary}};
        QTest::newRow("a file input left empty")
            << FormType
            << body({{fileDisposition("csv", "") + "\r\nContent-Type: application/octet-stream", ""},
                     {disposition("skip"), "on"}})
            << QList<Part>{Part{QStringLiteral("csv"), QString(""), "application/octet-stream", ""},
                           field(QStringLiteral("skip"), "on")};
        QTest::newRow("a quoted boundary, the type and names in other cases")
            << QByteArray(
                   "Multipart/Form-Data; charset=utf-8; BOUNDARY=\"gc0p4Jq0M:2Yt08 jU534c0p?'()+_,-./=\"")
            << body({{"content-disposition: form-data; name=token", "t0k"}},
                    "gc0p4Jq0M:2Yt08 jU534c0p?'()+_,-./=")
            << QList<Part>{field(QStringLiteral("token"), "t0k")};
        // The percent escapes are decoded, but the backslashes stay: a parser that took them as
        // escapes would damage the path.
        QTest::newRow("names as browsers escape them")
            << FormType << body({{fileDisposition("a%22b", "C:\\fakepath\\x%0D%0Ay%22.zip"), "z"}})
            << QList<Part>{
                   Part{QStringLiteral("a\"b"), QStringLiteral("C:\\fakepath\\x\r\ny\".zip"), {}, "z"}};
        // The unquoted name ends before the space ahead of the semicolon.
        QTest::newRow("a name escaped but not quoted")
            << FormType << body({{"Content-Disposition: form-data; name=a%22b ; filename=x%0Ay", "z"}})
            << QList<Part>{Part{QStringLiteral("a\"b"), QStringLiteral("x\ny"), {}, "z"}};
        // The epilogue contains another delimiter line, which must be ignored once the closing
        // delimiter has been read.
        QTest::newRow("padding after a delimiter, a preamble and an epilogue")
            << FormType
            << "preamble\r\n--" + Boundary + " \t\r\n" + disposition("a") + "\r\n\r\n1\r\n--" + Boundary
                   + "--\r\nepilogue\r\n--" + Boundary + "\r\n"
            << QList<Part>{field(QStringLiteral("a"), "1")};
        // An empty list is a successful result here, distinct from the empty optional of a
        // refusal.
        QTest::newRow("a form without fields") << FormType << body({}) << QList<Part>{};
        QTest::newRow("as many parts as may come")
            << FormType << body(fields(Multipart::MaxParts)) << fieldParts(Multipart::MaxParts);
    }

    void readsTheParts()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QList<Part>, parts);
        const std::optional<QList<Part>> read = Multipart::parse(contentType, body);
        // Returns from the test on failure, so the dereferences below are reached only with a
        // value.
        QVERIFY(read);
        // The text comparison comes first for its readable message; the exact one after it has the
        // last word.
        QCOMPARE(described(*read), described(parts));
        QVERIFY(*read == parts);
    }

    void refusesABodyNotMadeAsBrowsersMakeIt_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");

        const QByteArray good = body({{disposition("a"), "1"}, {fileDisposition("zip", "b.zip"), Binary}});
        // The rows below damage this body or its content type, so it must parse as it stands, or
        // their refusals would prove nothing.
        QVERIFY(Multipart::parse(FormType, good));
        // Browsers send CR LF; with LF alone, a file's CR before a delimiter could be its own or not.
        QTest::newRow("LF line ends") << FormType << QByteArray(good).replace("\r\n", "\n");
        QTest::newRow("no closing delimiter") << FormType << good.first(good.lastIndexOf("--" + Boundary));
        // The first 0xff lies inside Binary, so the field before it is complete, yet the whole
        // body is refused rather than returned in part.
        QTest::newRow("cut short in a file") << FormType << good.first(good.indexOf("\xff"));
        QTest::newRow("cut short after a delimiter") << FormType << "--" + Boundary;
        // Here X follows the complete boundary, whereas in Binary it replaces the last character;
        // this line is refused, not kept as data.
        QTest::newRow("a delimiter with more after the boundary")
            << FormType << body({{disposition("a"), "1\r\n--" + Boundary + "X\r\n"}});
        QTest::newRow("no delimiter at all") << FormType << QByteArray("a=1&b=2");

        QTest::newRow("no boundary") << QByteArray("multipart/form-data") << good;
        QTest::newRow("an empty boundary") << QByteArray("multipart/form-data; boundary=\"\"") << good;
        // One over the 70 characters that the multipart standard allows. The body uses the same
        // boundary, so only the length can be the cause.
        QTest::newRow("a boundary of 71 characters")
            << "multipart/form-data; boundary=" + QByteArray(71, 'b') << body({}, QByteArray(71, 'b'));
        // A space inside a quoted boundary is accepted in the other test; only one at the end is
        // refused.
        QTest::newRow("a boundary ending with a space")
            << QByteArray("multipart/form-data; boundary=\"ab \"") << body({}, "ab ");
        QTest::newRow("a boundary with '@'")
            << QByteArray("multipart/form-data; boundary=a@b") << body({}, "a@b");
        QTest::newRow("an unclosed quote")
            << QByteArray("multipart/form-data; boundary=\"ab") << body({}, "ab");
        // The first boundary fits the body, so the refusal comes from the repetition alone.
        QTest::newRow("two boundaries") << FormType + "; boundary=other" << good;
        QTest::newRow("another type") << "multipart/mixed; boundary=" + Boundary << good;
        QTest::newRow("a url-encoded form") << QByteArray("application/x-www-form-urlencoded") << good;

        QTest::newRow("a part without Content-Disposition")
            << FormType << body({{"Content-Type: text/plain", "1"}});
        QTest::newRow("a part without headers") << FormType << body({{"", "1"}});
        QTest::newRow("an attachment, not form-data")
            << FormType << body({{"Content-Disposition: attachment; name=\"a\"", "1"}});
        QTest::newRow("form-data without a name")
            << FormType << body({{"Content-Disposition: form-data; filename=\"a.zip\"", "1"}});
        QTest::newRow("two names") << FormType << body({{disposition("a") + "; name=\"b\"", "1"}});
        QTest::newRow("two Content-Disposition headers")
            << FormType << body({{disposition("a") + "\r\n" + disposition("b"), "1"}});
        QTest::newRow("a name's quote not closed")
            << FormType << body({{"Content-Disposition: form-data; name=\"a", "1"}});
        QTest::newRow("a header without a colon")
            << FormType << body({{disposition("a") + "\r\nfolded", "1"}});
        // The name stands on the continuation line, which is not joined to the header above it.
        QTest::newRow("a folded header")
            << FormType << body({{"Content-Disposition: form-data;\r\n name=\"a\"", "1"}});
        QTest::newRow("no blank line after the headers")
            << FormType << "--" + Boundary + "\r\n" + disposition("a") + "\r\n--" + Boundary + "--\r\n";
        // Pairs with the accepted row of exactly MaxParts, fixing the limit from both sides.
        QTest::newRow("one part more than may come") << FormType << body(fields(Multipart::MaxParts + 1));
    }

    void refusesABodyNotMadeAsBrowsersMakeIt()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        const std::optional<QList<Part>> read = Multipart::parse(contentType, body);
        // The message may be evaluated even on a pass, when there is no value to dereference,
        // hence value_or.
        QVERIFY2(!read, qPrintable(described(read.value_or(QList<Part>{}))));
    }

    void findsAFieldByName()
    {
        const std::optional<QList<Part>> parts =
            Multipart::parse(FormType, body({{disposition("token"), "abc"},
                                             {disposition("bank-name"), "高级 \xe2\x80\x94 题库"},
                                             {fileDisposition("zip", "b.zip"), Binary},
                                             {disposition("token"), "second"}}));
        QVERIFY(parts);
        // The form has two parts named token, and the first one wins.
        QCOMPARE(Multipart::field(*parts, u"token"), std::optional(QStringLiteral("abc")));
        QCOMPARE(Multipart::field(*parts, u"bank-name"), std::optional(QStringLiteral("高级 — 题库")));
        // An absent field gives no value, not an empty string, so callers can tell it from one
        // left blank.
        QCOMPARE(Multipart::field(*parts, u"missing"), std::nullopt);
        const Part *zip = Multipart::find(*parts, u"zip");
        QVERIFY(zip);
        QCOMPARE(zip->data, Binary);
        QCOMPARE(zip->fileName, std::optional(QStringLiteral("b.zip")));
        QVERIFY(!Multipart::find(*parts, u"csv"));
    }
};

QTEST_APPLESS_MAIN(tst_Multipart)
#include "tst_multipart.moc"
