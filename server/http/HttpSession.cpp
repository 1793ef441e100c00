#include "HttpSession.h"

#include "AccessLog.h"

#include <QHostAddress>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// After an answer that ends the connection, what the client still sends is read and dropped
// for a moment, so that closing does not reset the connection before the answer is read.
constexpr std::size_t MaxDrained = 1024 * 1024;
constexpr std::chrono::seconds DrainTime(2);

WebRequest::Method methodOf(http::verb verb)
{
    switch (verb) {
    case http::verb::get:
        return WebRequest::Method::Get;
    case http::verb::head:
        return WebRequest::Method::Head;
    case http::verb::post:
        return WebRequest::Method::Post;
    default:
        return WebRequest::Method::Other;
    }
}

const char *reasonText(int status)
{
    switch (status) {
    case 413:
        return "Request body too large\n";
    case 414:
        return "Request line too long\n";
    case 431:
        return "Request headers too large\n";
    default:
        return "Bad request\n";
    }
}

} // namespace

HttpSession::HttpSession(LoopSocket socket, std::shared_ptr<HttpContext> context, int loop,
                         const std::string &address, std::string addressKey,
                         std::shared_ptr<asio::ssl::context> tls)
    : m_tls(std::move(tls)), m_stream(makeStream(std::move(socket), m_tls.get())),
      m_context(std::move(context)), m_loop(loop),
      m_buffer(m_context->limits.requestLine + m_context->limits.headers + m_context->limits.body + 8192),
      m_delay(transport().get_executor()), m_bodyCheck(transport().get_executor()),
      m_addressKey(std::move(addressKey)), m_clientBytes(QByteArray::fromStdString(address))
{
    m_client = QString::fromLatin1(m_clientBytes);
    m_ticket = m_context->connections.ticket();
}

HttpSession::Stream HttpSession::makeStream(LoopSocket socket, asio::ssl::context *tls)
{
    if (tls) {
        // TLS sends its handshake, session tickets and answers in several writes; Nagle's rule
        // would hold each one after the first until the client's delayed acknowledgement.
        beast::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        return Stream(std::in_place_type<TlsStream>, std::move(socket), *tls);
    }
    return Stream(std::in_place_type<PlainStream>, std::move(socket));
}

HttpSession::Transport &HttpSession::transport()
{
    return std::visit([](auto &stream) -> Transport & { return beast::get_lowest_layer(stream); }, m_stream);
}

HttpSession::~HttpSession()
{
    stopWaiting();
    endUpload();
    m_context->connections.leave(m_addressKey);
}

void HttpSession::closeIfWaiting()
{
    asio::post(transport().get_executor(), [self = shared_from_this()] {
        if (self->m_waitTicket == 0)
            return; // busy again
        if (self->m_writing)
            self->m_evicted = true; // closed once its answer is out
        else
            self->close();
    });
}

void HttpSession::stopWaiting()
{
    if (m_waitTicket != 0)
        m_context->connections.busy(m_loop, std::exchange(m_waitTicket, 0));
}

void HttpSession::start()
{
    // From the start, until it has a request in hand, the connection may make room for others.
    m_waitTicket = m_ticket;
    m_context->connections.waiting(m_loop, m_waitTicket, m_addressKey, weak_from_this());
    asio::dispatch(transport().get_executor(), [self = shared_from_this()] {
        if (std::holds_alternative<TlsStream>(self->m_stream))
            self->handshake();
        else
            self->waitForRequest();
    });
}

void HttpSession::handshake()
{
    // Bounded like reading a request: a client that stalls here holds its place no longer.
    transport().expires_after(m_context->limits.request);
    std::get<TlsStream>(m_stream).async_handshake(asio::ssl::stream_base::server,
                                                  [self = shared_from_this()](beast::error_code ec) {
                                                      if (ec)
                                                          self->close(); // not TLS, or not in time
                                                      else
                                                          self->waitForRequest();
                                                  });
}

void HttpSession::waitForRequest()
{
    if (m_buffer.size() > 0) {
        readRequest(); // the client sent the next request already
        return;
    }
    transport().expires_after(m_context->limits.idle);
    if (m_waitTicket == 0) {
        m_waitTicket = m_ticket;
        m_context->connections.waiting(m_loop, m_waitTicket, m_addressKey, weak_from_this());
    }
    auto received = [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
        if (ec) {
            self->close(); // idle too long, or the client left
            return;
        }
        self->m_buffer.commit(bytes);
        self->readRequest();
    };
    onStream([&](auto &stream) { stream.async_read_some(m_buffer.prepare(4096), std::move(received)); });
}

void HttpSession::readRequest()
{
    const HttpLimits &limits = m_context->limits;
    m_parser.emplace(limits.requestLine, limits.headers, limits.body, limits.upload);
    // Until the request is whole, the connection may still make room for others, ahead of those
    // that merely wait.
    if (m_waitTicket == 0) {
        m_waitTicket = m_ticket;
        m_context->connections.waiting(m_loop, m_waitTicket, m_addressKey, weak_from_this());
    }
    m_context->connections.receiving(m_loop, m_waitTicket);
    // The line and the fields are a few hundred bytes: a client that takes longer over them than
    // this holds a place on purpose.
    transport().expires_after(std::min(limits.header, limits.request));
    auto headerRead = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); };
    onStream(
        [&](auto &stream) { http::async_read_header(stream, m_buffer, *m_parser, std::move(headerRead)); });
}

void HttpSession::onHeader(beast::error_code ec)
{
    if (!ec && m_parser->isUpload() && !admitUpload())
        return;
    if (ec || m_parser->is_done() || !m_parser->expectsContinue())
        readBody(ec);
    else
        sendContinue();
}

bool HttpSession::admitUpload()
{
    // Who sends it and with which form is known from the line and the fields: a body of many
    // megabytes is read only for a teacher who may send it, and only while a place is free.
    RequestHandler::Admission admission = m_context->handler.admitUpload(webRequest());
    if (admission.refusal) {
        refuseNow(std::move(*admission.refusal));
        return false;
    }
    if (!m_context->connections.startUpload()) {
        WebResponse busy;
        busy.status = 503;
        busy.retryAfter = 30;
        busy.contentType = "text/plain; charset=utf-8";
        busy.body = QStringLiteral("服务器正忙，请稍后再上传。\n").toUtf8();
        busy.logName = "(too many uploads)";
        refuseNow(std::move(busy));
        return false;
    }
    m_uploadPlace = true;
    m_uploadHold = std::move(admission.hold);
    stopWaiting(); // an upload under way has a place of its own: it is not closed to make room
    return true;
}

void HttpSession::refuseNow(WebResponse response)
{
    stopWaiting();
    transport().expires_never(); // write() sets the time for writing
    m_started = Clock::now();
    m_method = QByteArray::fromStdString(m_parser->methodText());
    m_head = false;
    m_closeAfter = true; // the body is never read
    write(std::move(response));
}

void HttpSession::endUpload()
{
    m_uploadHold.reset();
    if (std::exchange(m_uploadPlace, false))
        m_context->connections.endUpload();
}

void HttpSession::sendContinue()
{
    // The client holds its body back until it hears that the request is welcome so far.
    static constexpr char goOn[] = "HTTP/1.1 100 Continue\r\n\r\n";
    auto sent = [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec)
            self->close();
        else
            self->readBody({});
    };
    onStream([&](auto &stream) {
        asio::async_write(stream, asio::buffer(goOn, sizeof goOn - 1), std::move(sent));
    });
}

void HttpSession::readBody(beast::error_code headerError)
{
    if (headerError || m_parser->is_done()) {
        onRead(headerError);
        return;
    }
    // A teacher's bank may take minutes to arrive over a school's line, as long as it keeps coming.
    transport().expires_never();
    m_bodyAtCheck = std::size_t(m_parser->body().size());
    m_readingBody = true;
    checkBodyRate();
    auto bodyRead = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); };
    onStream([&](auto &stream) { http::async_read(stream, m_buffer, *m_parser, std::move(bodyRead)); });
}

void HttpSession::checkBodyRate()
{
    const std::chrono::milliseconds period = m_context->limits.request;
    m_bodyCheck.expires_after(period);
    m_bodyCheck.async_wait([self = shared_from_this(), period](beast::error_code ec) {
        if (ec || !self->m_readingBody)
            return; // the body came whole, or the connection ended
        const std::size_t received = std::size_t(self->m_parser->body().size());
        const double least =
            double(self->m_context->limits.minBodyRate) * std::chrono::duration<double>(period).count();
        if (double(received - self->m_bodyAtCheck) < least) {
            self->close(); // too slow: the read ends with it
            return;
        }
        self->m_bodyAtCheck = received;
        self->checkBodyRate();
    });
}

void HttpSession::onRead(beast::error_code ec)
{
    m_readingBody = false;
    m_bodyCheck.cancel();
    stopWaiting();
    m_started = Clock::now();
    m_method = "-";
    m_logName.clear();
    m_head = false;
    if (ec == http::error::end_of_stream || ec == beast::error::timeout
        || ec == asio::error::operation_aborted || ec == asio::error::connection_reset
        || ec == asio::ssl::error::stream_truncated) {
        close();
        return;
    }
    if (m_parser->refusal() != 0) {
        fail(m_parser->refusal());
        return;
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        const std::string_view unread(static_cast<const char *>(m_buffer.data().data()), m_buffer.size());
        fail(m_parser->refusalForOverflow(unread));
        return;
    }
    if (ec == http::error::body_limit) {
        fail(413);
        return;
    }
    if (ec) {
        fail(400);
        return;
    }

    m_method = QByteArray::fromStdString(m_parser->methodText());
    m_head = m_parser->method() == http::verb::head;
    m_keepAlive = m_parser->keep_alive();
    transport().expires_never(); // the service answers in its own time; nothing is read meanwhile
    // An answer given at once, on this connection's own loop, is written at once; one from another
    // thread comes back to the loop.
    m_context->handler.handle(webRequest(), [self = shared_from_this()](WebResponse response) {
        asio::dispatch(self->transport().get_executor(), [self, response = std::move(response)]() mutable {
            self->onAnswer(std::move(response));
        });
    });
}

WebRequest HttpSession::webRequest()
{
    WebRequest webRequest;
    webRequest.method = methodOf(m_parser->method());
    webRequest.target = m_parser->target();
    webRequest.body = m_parser->body();
    webRequest.client = m_client;
    webRequest.device = QByteArray::fromStdString(m_parser->deviceToken());
    webRequest.requestId = QByteArray::fromStdString(m_parser->requestId());
    if (const std::optional<std::string> &fields = m_parser->answerFields())
        webRequest.answerFields = fields->empty() ? QByteArray("") : QByteArray::fromStdString(*fields);
    webRequest.wholeDraw = m_parser->wholeDraw();
    webRequest.session = QByteArray::fromStdString(m_parser->sessionCookie());
    webRequest.door = QByteArray::fromStdString(m_parser->doorCookie());
    webRequest.contentType = QByteArray::fromStdString(m_parser->contentType());
    webRequest.secure = std::holds_alternative<TlsStream>(m_stream);
    m_loggedClient = m_clientBytes;
    const std::vector<std::string> &proxies = m_context->limits.trustedProxies;
    const std::string_view client(m_clientBytes.constData(), std::size_t(m_clientBytes.size()));
    const bool fromProxy = std::find(proxies.cbegin(), proxies.cend(), client) != proxies.cend();
    webRequest.secure = webRequest.secure || (fromProxy && m_parser->forwardedHttps());
    if (!m_parser->forwardedFor().empty() && fromProxy) {
        const QHostAddress forwarded(QString::fromStdString(m_parser->forwardedFor()));
        if (!forwarded.isNull()) {
            webRequest.client = forwarded.toString();
            m_loggedClient = webRequest.client.toLatin1();
        }
    }
    return webRequest;
}

void HttpSession::onAnswer(WebResponse response)
{
    const Clock::duration wait = response.delay - (Clock::now() - m_started);
    if (wait <= Clock::duration::zero()) {
        write(std::move(response));
        return;
    }
    // A refused sign-in is answered late; the connection waits, no thread does.
    m_delay.expires_after(wait);
    m_delay.async_wait([self = shared_from_this(), response = std::move(response)](
                           beast::error_code) mutable { self->write(std::move(response)); });
}

void HttpSession::write(WebResponse answer)
{
    endUpload(); // answered: its place is free for the next
    m_logName = answer.logName;
    m_keyDerived = answer.keyDerived;
    m_closeAfter = m_closeAfter || !m_keepAlive;
    m_ticket = m_context->connections.ticket();
    if (!m_closeAfter && m_buffer.size() == 0) {
        // Nothing more asked: the connection waits from here on, in the order its client sees.
        m_waitTicket = m_ticket;
        m_context->connections.waiting(m_loop, m_waitTicket, m_addressKey, weak_from_this());
    }
    m_writing = true;

    m_status = answer.status;
    composeHeader(answer);
    m_body = std::move(answer.body);

    transport().expires_after(m_context->limits.request);
    auto written = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWritten(ec); };
    const std::array<asio::const_buffer, 2> whole{
        asio::buffer(m_header), asio::const_buffer(m_body.constData(), std::size_t(m_body.size()))};
    onStream([&](auto &stream) {
        if (m_head)
            asio::async_write(stream, asio::buffer(m_header), std::move(written));
        else
            asio::async_write(stream, whole, std::move(written));
    });
}

void HttpSession::composeHeader(const WebResponse &answer)
{
    // Written straight into one string: the answer's few fields need no field store of their own.
    const auto field = [this](std::string_view name, std::string_view value) {
        m_header.append(name).append(": ").append(value).append("\r\n");
    };
    const auto view = [](const QByteArray &bytes) {
        return std::string_view(bytes.constData(), bytes.size());
    };
    char number[24];
    m_header.assign("HTTP/1.1 ");
    m_header.append(number, std::to_chars(number, number + sizeof number, m_status).ptr);
    m_header.append(" ");
    const beast::string_view reason = http::obsolete_reason(http::status(m_status));
    m_header.append(reason.data(), reason.size()).append("\r\n");
    field("Server", "pravolo-server");
    if (!answer.contentType.isEmpty())
        field("Content-Type", view(answer.contentType));
    if (!answer.allow.isEmpty())
        field("Allow", view(answer.allow));
    if (answer.retryAfter > 0)
        field("Retry-After",
              std::string_view(number, std::to_chars(number, number + sizeof number, answer.retryAfter).ptr));
    for (const auto &[name, value] : answer.headers)
        field(view(name), view(value));
    field("Content-Length",
          std::string_view(number, std::to_chars(number, number + sizeof number, answer.body.size()).ptr));
    if (m_closeAfter)
        field("Connection", "close");
    m_header.append("\r\n");
}

void HttpSession::onWritten(beast::error_code ec)
{
    m_writing = false;
    if (m_context->log) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - m_started).count();
        m_context->log->write(m_loggedClient.isEmpty() ? m_clientBytes : m_loggedClient, m_method, m_logName,
                              m_status, ms, m_keyDerived);
    }
    m_body = QByteArray();
    m_parser.reset();
    if (ec) {
        close();
        return;
    }
    if (m_closeAfter || m_evicted) {
        stopWaiting();
        closeGently();
        return;
    }
    waitForRequest();
}

void HttpSession::fail(int status)
{
    WebResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = reasonText(status);
    m_head = false;
    m_closeAfter = true;
    write(std::move(response));
}

void HttpSession::closeGently()
{
    transport().expires_after(std::min<Clock::duration>(DrainTime, m_context->limits.request));
    if (auto *tls = std::get_if<TlsStream>(&m_stream)) {
        // The TLS close notice ends the answer; the shutdown reads what the client still sends,
        // until its own notice, its end or the time-out.
        tls->async_shutdown([self = shared_from_this()](beast::error_code) { self->close(); });
        return;
    }
    beast::error_code ec;
    transport().socket().shutdown(tcp::socket::shutdown_send, ec);
    drain();
}

void HttpSession::drain()
{
    std::get<PlainStream>(m_stream).async_read_some(
        asio::buffer(m_discard), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->m_drained += n;
            if (ec || self->m_drained > MaxDrained)
                self->close();
            else
                self->drain();
        });
}

void HttpSession::close()
{
    beast::error_code ec;
    transport().socket().shutdown(tcp::socket::shutdown_both, ec);
    transport().socket().close(ec);
}
