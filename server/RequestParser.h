#pragma once

#include <QByteArray>

#include <boost/beast/http/basic_parser.hpp>

#include <cstddef>
#include <string>

// Reads one request and keeps of it only what the service uses: the method, the raw target and
// the body. It measures the request line and the fields against their own limits as they are
// parsed, and never stores a field (Beast's own field store throws on a value over 64 KB).
class RequestParser : public boost::beast::http::basic_parser<true> {
public:
    RequestParser(std::size_t lineLimit, std::size_t headerLimit, std::size_t bodyLimit);

    // The status that refuses the request when a limit was passed, else 0.
    int refusal() const { return m_refusal; }
    boost::beast::http::verb method() const { return m_method; }
    const std::string &methodText() const { return m_methodText; }
    const std::string &target() const { return m_target; }
    const QByteArray &body() const { return m_body; }

private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;
    void on_request_impl(boost::beast::http::verb method, string_view methodText, string_view target,
                         int version, error_code &ec) override;
    void on_response_impl(int, string_view, int, error_code &ec) override;
    void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                       error_code &ec) override;
    void on_header_impl(error_code &ec) override { ec = {}; }
    void on_body_init_impl(const boost::optional<std::uint64_t> &length, error_code &ec) override;
    std::size_t on_body_impl(string_view body, error_code &ec) override;
    void on_chunk_header_impl(std::uint64_t, string_view, error_code &ec) override { ec = {}; }
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code &ec) override;
    void on_finish_impl(error_code &ec) override { ec = {}; }
    std::size_t append(string_view body, error_code &ec);

    const std::size_t m_lineLimit;
    const std::size_t m_headerLimit;
    const std::size_t m_bodyLimit;
    std::size_t m_headerBytes = 0;
    int m_refusal = 0;
    boost::beast::http::verb m_method = boost::beast::http::verb::unknown;
    std::string m_methodText;
    std::string m_target;
    QByteArray m_body;
};
