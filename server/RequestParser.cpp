/*
 * Receives the pieces of a request from Beast's parser through its callbacks and keeps the method,
 * target and body. Passing a limit here sets both ec, which stops the parsing, and m_refusal, the
 * HTTP status for the reply.
 */
#include "RequestParser.h"

#include <boost/beast/http/error.hpp>

namespace http = boost::beast::http;

RequestParser::RequestParser(std::size_t lineLimit, std::size_t headerLimit, std::size_t bodyLimit)
    : m_lineLimit(lineLimit), m_headerLimit(headerLimit), m_bodyLimit(bodyLimit)
{
    // Beast counts the line and the fields together; each is held to its own limit below.
    header_limit(std::uint32_t(lineLimit + headerLimit + 4));
    body_limit(bodyLimit);
}

void RequestParser::on_request_impl(http::verb method, string_view methodText, string_view target, int,
                                    error_code &ec)
{
    if (target.size() > m_lineLimit) {
        m_refusal = 414;
        ec = http::error::header_limit;
        return;
    }
    m_method = method;
    m_methodText = std::string(methodText.substr(0, 16));
    m_target = std::string(target);
}

void RequestParser::on_response_impl(int, string_view, int, error_code &ec) { ec = http::error::bad_version; }

void RequestParser::on_field_impl(http::field, string_view name, string_view value, error_code &ec)
{
    // The 4 covers the colon, space and line end: Host with an 11-byte value counts as 19. The sum
    // runs over all fields, so many small ones can pass the limit too.
    m_headerBytes += name.size() + value.size() + 4;
    if (m_headerBytes > m_headerLimit) {
        m_refusal = 431;
        ec = http::error::header_limit;
    }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t> &length, error_code &ec)
{
    if (length && *length > m_bodyLimit) {
        m_refusal = 413;
        ec = http::error::body_limit;
        return;
    }
    // Reserved only after the check above, so a declared length cannot claim more than the limit.
    if (length)
        m_body.reserve(qsizetype(*length));
}

// A chunked body declares no total, so the sum is tested before each piece is added: with a limit
// of 10 and 8 bytes held, 3 more are refused.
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
