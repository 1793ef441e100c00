// Fuzz target for the teachers' form bodies. The first line of the input is the Content-Type,
// the rest the body. Whatever they hold, a body that is read has at most MaxParts parts, and
// its parts written back as a browser writes them read as the same parts.

#include "Multipart.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A name in a part's header as browsers escape it.
QByteArray escaped(const QString &name)
{
    return name.toUtf8().replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
}

QByteArray written(const QList<Multipart::Part> &parts, const QByteArray &boundary)
{
    QByteArray body;
    for (const Multipart::Part &part : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + escaped(part.name) + '"';
        if (part.fileName)
            body += "; filename=\"" + escaped(*part.fileName) + '"';
        if (!part.contentType.isEmpty())
            body += "\r\nContent-Type: " + part.contentType;
        body += "\r\n\r\n" + part.data + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    const qsizetype lineEnd = input.indexOf('\n');
    const QByteArrayView contentType = lineEnd < 0 ? input : input.first(lineEnd);
    const QByteArrayView body = lineEnd < 0 ? QByteArrayView() : input.sliced(lineEnd + 1);
    const std::optional<QList<Multipart::Part>> parts = Multipart::parse(contentType, body);
    if (!parts)
        return 0;
    if (parts->size() > Multipart::MaxParts)
        broken("more parts than may come");

    // A boundary that no part's bytes hold, as a browser would pick.
    QByteArray boundary = "----FuzzBoundary";
    for (const Multipart::Part &part : *parts) {
        while (part.data.contains("\r\n--" + boundary))
            boundary += 'x';
    }
    if (boundary.size() > 70)
        return 0;
    const std::optional<QList<Multipart::Part>> again =
        Multipart::parse("multipart/form-data; boundary=" + boundary, written(*parts, boundary));
    if (!again)
        broken("the parts written back are not read");
    if (*again != *parts)
        broken("the parts written back read otherwise");
    return 0;
}
