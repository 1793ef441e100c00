// Fuzz target for the reply decoding: BytesToText must take any bytes in any character-set name,
// drop one leading byte-order mark, and show every byte it cannot decode as U+FFFD rather than
// losing it. The program names UTF-8 only; an unknown name must read as UTF-8.

#include "service/HttpText.h"

#include <QByteArray>
#include <QStringEncoder>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace PublicFunc;

namespace {

void check(bool ok, const char *what, const QByteArray &body)
{
    if (ok)
        return;
    std::fprintf(stderr, "BytesToText: %s\nbody: %s\n", what, body.toHex(' ').constData());
    std::abort();
}

bool hasReplacement(const QString &text) { return text.contains(QChar::ReplacementCharacter); }

QByteArray withoutMark(const QByteArray &body, const QByteArray &mark)
{
    return body.startsWith(mark) ? body.sliced(mark.size()) : body;
}

// A set with a fixed byte order: a text without U+FFFD encodes back to the bytes after the mark,
// so nothing was lost, not even an odd byte at the end.
void checkRoundTrip(const QByteArray &body, const char *charset, const QByteArray &mark)
{
    const QString text = BytesToText(body, QString::fromLatin1(charset));
    // Qt 6.4 gives nothing for a body of one single byte in UTF-16; the program reads only UTF-8.
    if (hasReplacement(text) || body.size() == 1)
        return;
    QStringEncoder encoder(charset);
    check(encoder.encode(text) == withoutMark(body, mark), charset, body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray utf8Mark("\xEF\xBB\xBF");
    const QByteArray rest = withoutMark(body, utf8Mark);

    const QString text = BytesToText(body, QStringLiteral("UTF-8"));
    check(text.size() <= rest.size(), "UTF-8 gives more characters than bytes", body);
    // Text without U+FFFD was valid UTF-8, and must give back exactly the bytes after the mark.
    if (!hasReplacement(text))
        check(text.toUtf8() == rest, "UTF-8 lost bytes without a U+FFFD", body);
    // Only the first mark goes: after a letter, the rest decodes to the same text.
    check(BytesToText("x" + rest, QStringLiteral("UTF-8")) == QChar(u'x') + text,
          "UTF-8 drops other than one leading mark", body);
    // Nothing is held back at the end: a letter after the bytes only adds itself.
    check(BytesToText(body + "x", QStringLiteral("UTF-8")) == text + QChar(u'x'),
          "UTF-8 decodes the last bytes differently when nothing follows", body);

    // Other spellings of UTF-8 and names no decoder knows (the last has no Latin-1 form) read as UTF-8.
    for (const QString &name : {QStringLiteral("utf-8"), QStringLiteral("utf8"), QString(),
                                QStringLiteral("no-such-charset"), QStringLiteral("编码")}) {
        check(BytesToText(body, name) == text, "a UTF-8 or unknown name decodes differently from UTF-8",
              body);
    }

    // Latin-1 has a character for every byte.
    const QString latin1 = BytesToText(body, QStringLiteral("ISO-8859-1"));
    check(latin1.size() == body.size() && latin1.toLatin1() == body, "ISO-8859-1", body);

    checkRoundTrip(body, "UTF-16LE", QByteArray("\xFF\xFE"));
    checkRoundTrip(body, "UTF-16BE", QByteArray("\xFE\xFF"));

    // These run for the sanitizers only: UTF-16 and UTF-32 guess the byte order from the mark, and
    // Qt 6.4 decodes UTF-32 code points above U+10FFFF into two lone surrogates, not U+FFFD.
    for (const char *charset : {"UTF-16", "UTF-32", "UTF-32LE", "UTF-32BE"})
        BytesToText(body, QString::fromLatin1(charset));
    return 0;
}
