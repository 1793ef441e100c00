#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// A form's fields as a browser sends them: an application/x-www-form-urlencoded body (and a URL's
// query, which is written the same way) or a multipart/form-data one with at most one file.
struct Form {
    QList<std::pair<QString, QString>> fields; // decoded, in the order sent
    QByteArray file;                           // an uploaded file's bytes, if the form carried one
    QString fileName;
    bool ok = true; // a body that could be read

    // The form of a body sent with this Content-Type: multipart/form-data (see Multipart), not ok
    // when it cannot be read; anything else as urlencoded.
    static Form parse(QByteArrayView contentType, QByteArrayView body);
    // name=value pairs apart at '&', each '+' a space, percent-escapes decoded as UTF-8 (one that is
    // no escape stays as sent); a pair without '=' has an empty value, and empty pairs are none.
    static Form urlEncoded(QByteArrayView text);

    // The first value of the field, or empty.
    QString field(const char *name) const;
    // Every value of the field (check boxes of one name).
    QStringList values(const char *name) const;
    bool has(const char *name) const;
};
