/*
 * Turns a request body or a query string into name and value pairs, in the order sent. parse()
 * picks the reader by content type: the parts of a multipart body are sorted into fields and the
 * file, and other bodies go through urlEncoded(). field(), values() and has() then search the list
 * by exact name.
 */
#include "Form.h"

#include "Multipart.h"

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// '+' a space and %XX its byte, the bytes then read as UTF-8; a '%' without two hex digits after it
// is kept as sent (QByteArray::fromPercentEncoding would make a byte of whatever follows).
QString decoded(QByteArrayView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0
                   && hexValue(text[i + 2]) >= 0) {
            // "%C3" gives 12 * 16 + 3 = 195, the first of the two bytes of "é" ("%C3%A9"); this is
            // why the UTF-8 reading waits until all bytes are collected.
            bytes += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return QString::fromUtf8(bytes);
}

} // namespace

Form Form::parse(QByteArrayView contentType, QByteArrayView body)
{
    if (!contentType.toByteArray().toLower().startsWith("multipart/form-data"))
        return urlEncoded(body);
    Form form;
    const std::optional<QList<Multipart::Part>> parts = Multipart::parse(contentType, body);
    if (!parts) {
        form.ok = false;
        return form;
    }
    for (const Multipart::Part &part : *parts) {
        if (part.fileName) {
            // If several parts carry a file name, the last one stays.
            form.file = part.data;
            form.fileName = *part.fileName;
        } else {
            form.fields.append({part.name, QString::fromUtf8(part.data)});
        }
    }
    return form;
}

Form Form::urlEncoded(QByteArrayView text)
{
    Form form;
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its name or
    // value.
    for (const QByteArray &pair : text.toByteArray().split('&')) {
        if (pair.isEmpty())
            continue;
        // The first '=' separates: "a=b=c" is the field "a" with the value "b=c".
        const qsizetype equals = pair.indexOf('=');
        form.fields.append({decoded(pair.left(equals < 0 ? pair.size() : equals)),
                            equals < 0 ? QString() : decoded(pair.mid(equals + 1))});
    }
    return form;
}

QString Form::field(const char *name) const
{
    for (const auto &[key, value] : fields) {
        if (key == QLatin1String(name))
            return value;
    }
    // A field that was sent empty looks the same to the caller; has() tells the two apart.
    return {};
}

QStringList Form::values(const char *name) const
{
    QStringList found;
    for (const auto &[key, value] : fields) {
        if (key == QLatin1String(name))
            found << value;
    }
    return found;
}

bool Form::has(const char *name) const
{
    for (const auto &field : fields) {
        if (field.first == QLatin1String(name))
            return true;
    }
    return false;
}
