#pragma once

#include "HttpServer.h"
#include "RequestHandler.h"
#include "RequestParser.h"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <array>
#include <memory>
#include <optional>
#include <variant>

// One connection: reads a request, has it answered, writes the answer, and only then reads
// the next one, so that a client that never reads its answers holds one answer in memory.
// Plain or over TLS, the same steps and limits apply; over TLS the handshake comes first.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // Over TLS when tls is given; loop: the index of the event loop that the socket is on.
    HttpSession(LoopSocket socket, std::shared_ptr<HttpContext> context, int loop, const std::string &address,
                std::string addressKey, std::shared_ptr<boost::asio::ssl::context> tls);
    ~HttpSession();

    void start();
    // Closes the connection if it is still waiting for a request (to make room for another).
    void closeIfWaiting();

private:
    using Clock = std::chrono::steady_clock;
    using Transport =
        boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
    using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                    boost::asio::wait_traits<std::chrono::steady_clock>,
                                                    boost::asio::io_context::executor_type>;
    using PlainStream = Transport;
    using TlsStream = boost::beast::ssl_stream<Transport>;
    using Stream = std::variant<PlainStream, TlsStream>;
    static Stream makeStream(LoopSocket socket, boost::asio::ssl::context *tls);
    // The TCP connection under either stream, which holds the time-outs.
    Transport &transport();
    // Calls operation with the stream, plain or TLS.
    template <class Operation> void onStream(Operation &&operation)
    {
        std::visit(std::forward<Operation>(operation), m_stream);
    }
    void handshake();
    void waitForRequest();
    void stopWaiting();
    void readRequest();
    void onHeader(boost::beast::error_code ec);
    bool admitUpload();
    void refuseNow(WebResponse response);
    void endUpload();
    void sendContinue();
    void readBody(boost::beast::error_code headerError);
    void checkBodyRate();
    void onRead(boost::beast::error_code ec);
    // The request as the service sees it, from what the parser has read so far.
    WebRequest webRequest();
    void onAnswer(WebResponse response);
    void write(WebResponse response);
    // The status line and the fields of the answer, into m_header.
    void composeHeader(const WebResponse &answer);
    void onWritten(boost::beast::error_code ec);
    void fail(int status);
    void closeGently();
    void drain();
    void close();

    std::shared_ptr<boost::asio::ssl::context> m_tls; // outlives the stream that uses it
    Stream m_stream;
    std::shared_ptr<HttpContext> m_context;
    const int m_loop;
    boost::beast::flat_buffer m_buffer;
    std::optional<RequestParser> m_parser;
    Timer m_delay;
    Timer m_bodyCheck;                  // the body's rate, at the end of each period
    std::size_t m_bodyAtCheck = 0;      // of the body, what had come at the last check
    std::shared_ptr<void> m_uploadHold; // what the service holds for an upload, until it is answered
    bool m_uploadPlace = false;         // holds one of the uploads' places
    bool m_readingBody = false;
    // The answer being written: its status line and fields (the string kept from one answer to the
    // next, so that its room is reused), and its body, shared with the service.
    std::string m_header;
    QByteArray m_body;
    int m_status = 0;
    std::array<char, 4096> m_discard{};
    std::size_t m_drained = 0;
    std::string m_addressKey;
    std::uint64_t m_ticket = 0;     // taken when opened and at each answer
    std::uint64_t m_waitTicket = 0; // while waiting for a request
    QString m_client;
    QByteArray m_clientBytes;
    QByteArray m_loggedClient; // the request's client: through a trusted proxy, the one it names
    QByteArray m_method;
    QByteArray m_logName;
    bool m_keyDerived = false;
    bool m_keepAlive = false;
    bool m_head = false;
    bool m_closeAfter = false;
    bool m_writing = false;
    bool m_evicted = false; // to make room: closed once the answer being written is out
    Clock::time_point m_started;
};
