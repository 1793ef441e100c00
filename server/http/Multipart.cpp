#include "Multipart.h"

namespace Multipart {
namespace {

constexpr QByteArrayView CrLf("\r\n");

bool isSpace(char c) { return c == ' ' || c == '\t'; }

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpace(text.back()))
        text.chop(1);
    return text;
}

bool sameWord(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// One of a header's parameters ("; name=value" or "; name=\"value\""): its name in lower case,
// its value unquoted.
struct Parameter {
    QByteArray name;
    QByteArray value;
};

// How a header's values are written: in a request's own headers as HTTP quotes ("\" escaping
// the next character), in a part's Content-Disposition as browsers write a form's field and file
// names (no escapes, but '"', CR and LF sent as %22, %0D and %0A).
enum class Quoting { Http, Form };

// The quoted value that begins at *at, unquoted, and *at past its closing quote.
std::optional<QByteArray> quoted(QByteArrayView text, qsizetype *at, Quoting quoting)
{
    QByteArray value;
    for (qsizetype i = *at + 1; i < text.size(); ++i) {
        if (text.at(i) == '"') {
            *at = i + 1;
            return value;
        }
        if (quoting == Quoting::Http && text.at(i) == '\\' && i + 1 < text.size())
            ++i;
        value += text.at(i);
    }
    return std::nullopt;
}

// A form's name as browsers escape it, quoted or not; nothing when it holds a CR or LF itself.
std::optional<QByteArray> formUnescaped(QByteArrayView raw)
{
    QByteArray value;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QByteArrayView next = raw.sliced(i, std::min<qsizetype>(3, raw.size() - i));
        if (raw.at(i) == '\r' || raw.at(i) == '\n')
            return std::nullopt;
        if (next == "%22" || next == "%0D" || next == "%0A") {
            value += next == "%22" ? '"' : next == "%0D" ? '\r' : '\n';
            i += 2;
        } else {
            value += raw.at(i);
        }
    }
    return value;
}

// The first word of a header's value and its parameters; nothing when a parameter has no "=",
// a quote is not closed, a parameter comes twice or a form's name holds a CR or LF.
std::optional<std::pair<QByteArrayView, QList<Parameter>>> parameters(QByteArrayView text, Quoting quoting)
{
    qsizetype at = text.indexOf(';');
    const QByteArrayView first = trimmed(at < 0 ? text : text.first(at));
    QList<Parameter> list;
    while (at >= 0 && at < text.size()) {
        ++at; // past ';'
        while (at < text.size() && isSpace(text.at(at)))
            ++at;
        if (at == text.size())
            break;
        const qsizetype equals = text.indexOf('=', at);
        const qsizetype semicolon = text.indexOf(';', at);
        if (equals < 0 || (semicolon >= 0 && semicolon < equals))
            return std::nullopt;
        Parameter parameter{trimmed(text.sliced(at, equals - at)).toByteArray().toLower(), {}};
        at = equals + 1;
        while (at < text.size() && isSpace(text.at(at)))
            ++at;
        if (at < text.size() && text.at(at) == '"') {
            std::optional<QByteArray> value = quoted(text, &at, quoting);
            if (!value)
                return std::nullopt;
            parameter.value = *value;
            while (at < text.size() && isSpace(text.at(at)))
                ++at;
            if (at < text.size() && text.at(at) != ';')
                return std::nullopt;
        } else {
            const qsizetype end = text.indexOf(';', at);
            parameter.value = trimmed(text.sliced(at, (end < 0 ? text.size() : end) - at)).toByteArray();
            at = end;
        }
        if (quoting == Quoting::Form) {
            std::optional<QByteArray> value = formUnescaped(parameter.value);
            if (!value)
                return std::nullopt;
            parameter.value = *value;
        }
        for (const Parameter &seen : std::as_const(list)) {
            if (seen.name == parameter.name)
                return std::nullopt;
        }
        list.append(parameter);
    }
    return std::pair(first, list);
}

std::optional<QByteArray> parameter(const QList<Parameter> &list, QByteArrayView name)
{
    for (const Parameter &p : list) {
        if (p.name == name)
            return p.value;
    }
    return std::nullopt;
}

// 1 to 70 of the characters that RFC 2046 allows, the last not a space.
bool isBoundary(QByteArrayView boundary)
{
    static constexpr QByteArrayView others("'()+_,-./:=? ");
    if (boundary.isEmpty() || boundary.size() > 70 || boundary.back() == ' ')
        return false;
    for (const char c : boundary) {
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric && !others.contains(c))
            return false;
    }
    return true;
}

std::optional<QByteArray> boundaryOf(QByteArrayView contentType)
{
    const auto header = parameters(contentType, Quoting::Http);
    if (!header || !sameWord(header->first, "multipart/form-data"))
        return std::nullopt;
    const std::optional<QByteArray> boundary = parameter(header->second, "boundary");
    if (!boundary || !isBoundary(*boundary))
        return std::nullopt;
    return boundary;
}

// One part, between the line break after its delimiter and the line break before the next.
std::optional<Part> readPart(QByteArrayView text)
{
    qsizetype headersEnd = 0;
    if (!text.startsWith(CrLf)) {
        headersEnd = text.indexOf("\r\n\r\n");
        if (headersEnd < 0)
            return std::nullopt;
        headersEnd += 2;
    }
    Part part;
    std::optional<QByteArrayView> disposition;
    for (qsizetype at = 0; at < headersEnd;) {
        const qsizetype end = text.indexOf(CrLf, at);
        const QByteArrayView line = text.sliced(at, end - at);
        at = end + 2;
        const qsizetype colon = line.indexOf(':');
        // A line folded onto the one before, or no header at all.
        if (colon <= 0 || isSpace(line.front()))
            return std::nullopt;
        const QByteArrayView name = line.first(colon);
        const QByteArrayView value = trimmed(line.sliced(colon + 1));
        if (sameWord(name, "Content-Disposition")) {
            if (disposition)
                return std::nullopt;
            disposition = value;
        } else if (sameWord(name, "Content-Type")) {
            part.contentType = value.toByteArray();
        }
    }
    if (!disposition)
        return std::nullopt;
    const auto header = parameters(*disposition, Quoting::Form);
    if (!header || !sameWord(header->first, "form-data"))
        return std::nullopt;
    const std::optional<QByteArray> name = parameter(header->second, "name");
    if (!name)
        return std::nullopt;
    part.name = QString::fromUtf8(*name);
    if (const std::optional<QByteArray> fileName = parameter(header->second, "filename"))
        part.fileName = QString::fromUtf8(*fileName);
    part.data = text.sliced(headersEnd + 2).toByteArray();
    return part;
}

} // namespace

std::optional<QList<Part>> parse(QByteArrayView contentType, QByteArrayView body)
{
    const std::optional<QByteArray> boundary = boundaryOf(contentType);
    if (!boundary)
        return std::nullopt;
    const QByteArray dashBoundary = "--" + *boundary;
    const QByteArray delimiter = CrLf.toByteArray() + dashBoundary;
    // What comes before the first delimiter (browsers send nothing) is no part.
    qsizetype at = 0;
    if (!body.startsWith(dashBoundary)) {
        at = body.indexOf(delimiter);
        if (at < 0)
            return std::nullopt;
        at += 2;
    }
    QList<Part> parts;
    for (;;) {
        at += dashBoundary.size();
        // The closing delimiter; what follows it is no part either.
        if (body.sliced(at).startsWith("--"))
            return parts;
        while (at < body.size() && isSpace(body.at(at)))
            ++at;
        if (!body.sliced(at).startsWith(CrLf))
            return std::nullopt;
        at += 2;
        const qsizetype end = body.indexOf(delimiter, at);
        if (end < 0 || parts.size() == MaxParts)
            return std::nullopt;
        std::optional<Part> part = readPart(body.sliced(at, end - at));
        if (!part)
            return std::nullopt;
        parts.append(std::move(*part));
        at = end + 2;
    }
}

const Part *find(const QList<Part> &parts, QStringView name)
{
    for (const Part &part : parts) {
        if (part.name == name)
            return &part;
    }
    return nullptr;
}

std::optional<QString> field(const QList<Part> &parts, QStringView name)
{
    if (const Part *part = find(parts, name))
        return QString::fromUtf8(part->data);
    return std::nullopt;
}

} // namespace Multipart
