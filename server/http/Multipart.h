#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// A form's fields as a browser sends them in a multipart/form-data body: the teachers' uploads.
namespace Multipart {

// More than any of the teachers' forms has fields.
constexpr qsizetype MaxParts = 32;

struct Part {
    QString name;                    // the form field's
    std::optional<QString> fileName; // a file input's, "" when no file was chosen; none for other fields
    QByteArray contentType;          // as the part's header gives it, or empty
    QByteArray data;                 // exactly as sent

    friend bool operator==(const Part &, const Part &) = default;
};

// The parts of a body sent with this Content-Type, in their order; nothing when it is no
// multipart/form-data with a usable boundary, or the body is not made as a browser makes it:
// every line break CR LF, each part with a Content-Disposition form-data name, a closing
// delimiter, at most MaxParts parts.
std::optional<QList<Part>> parse(QByteArrayView contentType, QByteArrayView body);

// The first part of that name, or null.
const Part *find(const QList<Part> &parts, QStringView name);

// The first part of that name as UTF-8 text, or nothing when there is none.
std::optional<QString> field(const QList<Part> &parts, QStringView name);

} // namespace Multipart
