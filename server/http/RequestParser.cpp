#include "RequestParser.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Nobody needs chunk extensions or trailers; a little of each is let through and ignored.
constexpr std::size_t MaxChunkExtensions = 1024;
constexpr std::size_t MaxTrailers = 8 * 1024;

beast::string_view trimmed(beast::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// "http://host/path?q" becomes "/path?q": a client may send the whole address, and this service
// answers for its own host whatever host the client names.
std::string originForm(beast::string_view target)
{
    for (const beast::string_view scheme : {beast::string_view("http://"), beast::string_view("https://")}) {
        if (target.size() < scheme.size() || !beast::iequals(target.substr(0, scheme.size()), scheme))
            continue;
        const std::size_t path = target.find_first_of("/?", scheme.size());
        if (path == beast::string_view::npos)
            return "/";
        return (target[path] == '?' ? "/" : "") + std::string(target.substr(path));
    }
    return std::string(target);
}

} // namespace

RequestParser::RequestParser(std::size_t lineLimit, std::size_t headerLimit, std::size_t bodyLimit,
                             std::size_t uploadLimit)
    : m_lineLimit(lineLimit), m_headerLimit(headerLimit), m_bodyLimit(bodyLimit),
      m_uploadLimit(std::max(bodyLimit, uploadLimit))
{
    // Beast counts the line and the fields together; each is held to its own limit below.
    header_limit(std::uint32_t(lineLimit + headerLimit + 4));
    body_limit(bodyLimit);
}

void RequestParser::on_request_impl(http::verb method, string_view methodText, string_view target,
                                    int version, error_code &ec)
{
    if (target.size() > m_lineLimit) {
        m_refusal = 414;
        ec = http::error::header_limit;
        return;
    }
    m_method = method;
    m_methodText = std::string(methodText.substr(0, 16));
    m_target = originForm(target);
    m_version = version;
    // The few requests that carry a file: a teacher's bank or class.
    const std::string_view path = std::string_view(m_target).substr(0, m_target.find('?'));
    m_upload =
        method == http::verb::post && (path == "/teacher/banks/check" || path == "/teacher/class/import");
    if (m_upload) {
        m_bodyLimit = m_uploadLimit;
        body_limit(m_bodyLimit);
    }
}

void RequestParser::on_response_impl(int, string_view, int, error_code &ec) { ec = http::error::bad_version; }

void RequestParser::on_field_impl(http::field field, string_view name, string_view value, error_code &ec)
{
    if (m_headerDone) { // a trailer after a chunked body
        m_trailerBytes += name.size() + value.size() + 4;
        if (m_trailerBytes > MaxTrailers) {
            m_refusal = 431;
            ec = http::error::header_limit;
        }
        return;
    }
    m_headerBytes += name.size() + value.size() + 4;
    if (m_headerBytes > m_headerLimit) {
        m_refusal = 431;
        ec = http::error::header_limit;
        return;
    }
    if (field == http::field::host) {
        ++m_hosts;
    } else if (field == http::field::transfer_encoding) {
        // Chunked is the one coding understood: with any other the body's end is unknown.
        if (++m_codings > 1 || !beast::iequals(trimmed(value), "chunked")) {
            m_refusal = 400;
            ec = http::error::bad_transfer_encoding;
        }
    } else if (field == http::field::expect) {
        m_expectContinue = beast::iequals(trimmed(value), "100-continue");
    } else if (beast::iequals(name, "x-pravolo-device")) {
        const string_view token = trimmed(value);
        const bool hex = token.size() == 32 && std::all_of(token.begin(), token.end(), [](char c) {
                             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                         });
        m_deviceToken = hex ? std::string(token) : std::string();
    } else if (beast::iequals(name, "x-pravolo-request")) {
        const string_view id = trimmed(value);
        const bool plain = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'
                   || c == '_';
        });
        m_requestId = plain ? std::string(id) : std::string();
    } else if (beast::iequals(name, "x-pravolo-answer")) {
        m_answerFields = value.size() <= 256 ? std::string(trimmed(value)) : std::string("!");
    } else if (beast::iequals(name, "x-pravolo-draw")) {
        m_wholeDraw = beast::iequals(trimmed(value), "whole");
    } else if (field == http::field::cookie) {
        // "a=1; pravolo_teacher=...; b=2": only this service's own cookies are kept.
        string_view rest = value;
        while (!rest.empty()) {
            const std::size_t end = rest.find(';');
            const string_view pair = trimmed(rest.substr(0, end));
            rest = end == string_view::npos ? string_view() : rest.substr(end + 1);
            const std::size_t equals = pair.find('=');
            if (equals == string_view::npos)
                continue;
            const string_view cookieName = pair.substr(0, equals);
            std::string *kept = cookieName == SessionCookie ? &m_session
                                : cookieName == DoorCookie  ? &m_door
                                                            : nullptr;
            if (!kept)
                continue;
            const string_view session = pair.substr(equals + 1);
            const bool wellFormed =
                session.size() == 43 && std::all_of(session.begin(), session.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                           || c == '-' || c == '_';
                });
            *kept = wellFormed ? std::string(session) : std::string();
        }
    } else if (field == http::field::content_type) {
        m_contentType = value.size() <= 256 ? std::string(trimmed(value)) : std::string();
    } else if (beast::iequals(name, "x-forwarded-proto")) {
        m_forwardedHttps = beast::iequals(trimmed(value), "https");
    } else if (beast::iequals(name, "x-forwarded-for")) {
        const std::size_t comma = value.rfind(',');
        m_forwardedFor = std::string(trimmed(comma == string_view::npos ? value : value.substr(comma + 1)));
    }
}

void RequestParser::on_header_impl(error_code &ec)
{
    // Which host is meant must be clear, though the service answers the same for any.
    if (m_hosts > 1 || (m_version >= 11 && m_hosts == 0)) {
        m_refusal = 400;
        ec = http::error::bad_value;
        return;
    }
    m_headerDone = true;
    ec = {};
}

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view extensions, error_code &ec)
{
    if (extensions.size() > MaxChunkExtensions) {
        m_refusal = 400;
        ec = http::error::bad_chunk_extension;
        return;
    }
    ec = {};
}

int RequestParser::refusalForOverflow(std::string_view unread) const
{
    if (!is_header_done()) {
        // Still no end to the request line, or a line of its own but too much after it.
        const std::size_t lineEnd = unread.find("\r\n");
        return lineEnd == std::string_view::npos || lineEnd > m_lineLimit ? 414 : 431;
    }
    // In a chunked body: a chunk's line that never ends holds an extension without end; after a
    // line that ended, what did not fit are the trailers.
    if (unread.substr(0, 2) == "\r\n")
        unread.remove_prefix(2);
    const std::size_t lineEnd = unread.find("\r\n");
    return lineEnd == std::string_view::npos || lineEnd > MaxChunkExtensions ? 400 : 431;
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t> &length, error_code &ec)
{
    if (length && *length > m_bodyLimit) {
        m_refusal = 413;
        ec = http::error::body_limit;
        return;
    }
    if (length)
        m_body.reserve(qsizetype(*length));
}

std::size_t RequestParser::append(string_view body, error_code &ec)
{
    if (std::size_t(m_body.size()) + body.size() > m_bodyLimit) {
        m_refusal = 413;
        ec = http::error::body_limit;
        return 0;
    }
    m_body.append(body.data(), qsizetype(body.size()));
    return body.size();
}

std::size_t RequestParser::on_body_impl(string_view body, error_code &ec) { return append(body, ec); }

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code &ec)
{
    return append(body, ec);
}
