#pragma once

#include <QByteArray>

#include <boost/beast/http/basic_parser.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Reads one request and keeps of it only what the service uses: the method, the raw target and
// the body. It measures the request line and the fields against their own limits as they are
// parsed, and never stores a field (Beast's own field store throws on a value over 64 KB).
// A request whose body's end it cannot tell (a transfer coding other than chunked) or that names
// its host other than once is refused, so that no body can be read as the next request.
class RequestParser : public boost::beast::http::basic_parser<true> {
public:
    // uploadLimit: the body limit of the few requests that carry a file (a teacher's bank or class).
    RequestParser(std::size_t lineLimit, std::size_t headerLimit, std::size_t bodyLimit,
                  std::size_t uploadLimit = 0);

    // The status that refuses the request when a limit was passed or its framing is unclear, else 0.
    int refusal() const { return m_refusal; }
    // The status for a request that overflowed the read buffer, given what is left unread of it.
    int refusalForOverflow(std::string_view unread) const;
    boost::beast::http::verb method() const { return m_method; }
    const std::string &methodText() const { return m_methodText; }
    // In origin form ("/path?query"), also when the client sent the whole address.
    const std::string &target() const { return m_target; }
    const QByteArray &body() const { return m_body; }
    // The client waits for "100 Continue" before it sends the body.
    bool expectsContinue() const { return m_expectContinue && m_version >= 11; }
    // The last address of the last X-Forwarded-For field: the one the nearest proxy added.
    const std::string &forwardedFor() const { return m_forwardedFor; }
    // The client's device token (X-Pravolo-Device): 32 hex digits, else empty.
    const std::string &deviceToken() const { return m_deviceToken; }
    // The client's id of one action (X-Pravolo-Request): 1 to 64 letters, digits, "-" or "_",
    // else empty.
    const std::string &requestId() const { return m_requestId; }
    // What a client tells of a reported answer (X-Pravolo-Answer), up to 256 bytes; nothing when
    // the field was not sent, and a value that reads as no fields when it was too long.
    const std::optional<std::string> &answerFields() const { return m_answerFields; }
    // The client asks for a drawn question whole in the draw's reply (X-Pravolo-Draw: whole).
    bool wholeDraw() const { return m_wholeDraw; }
    // The value of the teachers' session cookie: 43 base64url characters, else empty.
    const std::string &sessionCookie() const { return m_session; }
    // The value of a teacher's browser's door cookie, as the session's is read.
    const std::string &doorCookie() const { return m_door; }
    // Content-Type, up to 256 bytes (a multipart form's boundary is in it), else empty.
    const std::string &contentType() const { return m_contentType; }
    // X-Forwarded-Proto said https (believed only from a trusted proxy).
    bool forwardedHttps() const { return m_forwardedHttps; }
    // The name of the teachers' session cookie.
    static constexpr const char *SessionCookie = "pravolo_teacher";
    // The name of the cookie by which a teacher's browser that signed in before is known.
    static constexpr const char *DoorCookie = "pravolo_teacher_door";
    // The request may carry a file, under the upload limit.
    bool isUpload() const { return m_upload; }

private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;
    void on_request_impl(boost::beast::http::verb method, string_view methodText, string_view target,
                         int version, error_code &ec) override;
    void on_response_impl(int, string_view, int, error_code &ec) override;
    void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                       error_code &ec) override;
    void on_header_impl(error_code &ec) override;
    void on_body_init_impl(const boost::optional<std::uint64_t> &length, error_code &ec) override;
    std::size_t on_body_impl(string_view body, error_code &ec) override;
    void on_chunk_header_impl(std::uint64_t, string_view extensions, error_code &ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code &ec) override;
    void on_finish_impl(error_code &ec) override { ec = {}; }
    std::size_t append(string_view body, error_code &ec);

    const std::size_t m_lineLimit;
    const std::size_t m_headerLimit;
    std::size_t m_bodyLimit;
    const std::size_t m_uploadLimit;
    std::size_t m_headerBytes = 0;
    std::size_t m_trailerBytes = 0;
    int m_refusal = 0;
    int m_version = 11;
    int m_hosts = 0;
    int m_codings = 0;
    bool m_headerDone = false;
    bool m_expectContinue = false;
    boost::beast::http::verb m_method = boost::beast::http::verb::unknown;
    std::string m_methodText;
    std::string m_target;
    std::string m_forwardedFor;
    std::string m_deviceToken;
    std::string m_requestId;
    std::optional<std::string> m_answerFields;
    std::string m_session;
    std::string m_door;
    std::string m_contentType;
    bool m_forwardedHttps = false;
    bool m_wholeDraw = false;
    bool m_upload = false;
    QByteArray m_body;
};
