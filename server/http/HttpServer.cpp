/*
 * Listens on one endpoint and spreads the accepted connections over event loops with a thread
 * each. The accept chain runs on the first loop: an accepted socket is checked against the
 * connection limits, then handed to an HttpSession on its own loop or refused, and the next accept
 * is started. listen() has to come before start(), which builds the shared context before a thread
 * runs; stop() ends the loops and joins the threads.
 */
#include "HttpServer.h"

#include "AccessLog.h"
#include "HttpSession.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The acceptor and its timer are made before the threads are known: they live on the first loop.
std::unique_ptr<asio::io_context> oneThreadLoop()
{
    return std::make_unique<asio::io_context>(1); // run by one thread: Asio spares its locking
}

} // namespace

HttpServer::HttpServer(HttpLimits limits)
    : m_loops([] {
          std::vector<std::unique_ptr<asio::io_context>> loops;
          loops.push_back(oneThreadLoop());
          return loops;
      }()),
      m_acceptor(*m_loops.front()), m_acceptPause(*m_loops.front()), m_limits(limits)
{}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::listen(const std::string &address, unsigned short port, std::string *error)
{
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(address, ec), port);
    // Each step runs only if those before it succeeded, so the first error is the one reported.
    if (!ec)
        m_acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        m_acceptor.bind(endpoint, ec);
    if (!ec)
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    return true;
}

void HttpServer::useTls(std::shared_ptr<asio::ssl::context> tls)
{
    // The accept handler copies this pointer on the first loop's thread, possibly while another
    // thread replaces it.
    const std::lock_guard lock(m_tlsMutex);
    m_tls = std::move(tls);
}

unsigned short HttpServer::port() const { return m_acceptor.local_endpoint().port(); }

void HttpServer::start(RequestHandler &handler, AccessLog *log, int threads, std::function<void()> threadEnds)
{
    while (int(m_loops.size()) < threads)
        m_loops.push_back(oneThreadLoop());
    // The loops must all exist by now: their number becomes the number of shards, and a session
    // names its shard by its loop's index.
    m_context = std::make_shared<HttpContext>(handler, log, m_limits, int(m_loops.size()));
    for (const std::unique_ptr<asio::io_context> &loop : m_loops)
        m_work.push_back(asio::make_work_guard(*loop));
    // No loop runs yet, so the first accept is set up before a handler can run, and m_context is
    // already there for it.
    accept();
    for (const std::unique_ptr<asio::io_context> &loop : m_loops) {
        m_threads.emplace_back([loop = loop.get(), threadEnds] {
            loop->run();
            if (threadEnds)
                threadEnds();
        });
    }
}

void HttpServer::stop()
{
    // A stopped loop finishes the handler it is in and leaves the rest unrun. This must not be
    // called from one of the server's own threads, which cannot join itself. The destructor may
    // call it again, as the list of threads is empty by then.
    for (const std::unique_ptr<asio::io_context> &loop : m_loops)
        loop->stop();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
    m_work.clear();
}

void HttpServer::accept()
{
    // The connection's socket is made on the loop it will live on.
    const std::size_t loopIndex = m_nextLoop;
    asio::io_context &loop = *m_loops[loopIndex];
    // With 4 loops the connections go to 0, 1, 2, 3 and 0 again. The index needs no lock: after
    // start() only handlers on the first loop come here.
    m_nextLoop = (m_nextLoop + 1) % m_loops.size();
    // The socket is bound to the chosen loop, but this handler runs on the acceptor's loop.
    m_acceptor.async_accept(loop, [this, loopIndex](boost::system::error_code ec, LoopSocket socket) {
        if (ec == asio::error::operation_aborted)
            return;
        if (ec) {
            // Out of file descriptors, say: accepting again at once would spin on the
            // same error.
            m_acceptPause.expires_after(std::chrono::milliseconds(100));
            m_acceptPause.async_wait([this](boost::system::error_code) { accept(); });
            return;
        }
        const std::string address = Connections::addressOf(socket);
        const std::string key = Connections::keyOf(address);
        std::shared_ptr<asio::ssl::context> tls;
        {
            const std::lock_guard lock(m_tlsMutex);
            tls = m_tls;
        }
        // An admitted connection is counted from here until the session's destructor calls leave()
        // with the same key; a refused one was not counted.
        const Connections::Admission admission = m_context->connections.admit(key);
        if (!admission.admitted) {
            refuse(socket, address, tls != nullptr);
        } else {
            std::make_shared<HttpSession>(std::move(socket), m_context, int(loopIndex), address, key,
                                          std::move(tls))
                ->start();
            // The session may have ended meanwhile, and then lock() gives null. Otherwise it may
            // live on another loop, so closeIfWaiting() posts the work there, where the session
            // checks again whether it still waits.
            if (const std::shared_ptr<HttpSession> waiting = admission.toClose.lock())
                waiting->closeIfWaiting();
        }
        accept();
    });
}

void HttpServer::refuse(LoopSocket &socket, const std::string &address, bool tls)
{
    static constexpr char busy[] = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
                                   "Retry-After: 5\r\nContent-Length: 0\r\n\r\n";
    boost::system::error_code ec;
    // This runs on the accepting thread, so the write must not block: a client that does not read
    // would hold up the connections after it.
    socket.non_blocking(true, ec);
    if (!tls) // a TLS client could not read it before the handshake: it is just closed
        socket.write_some(asio::buffer(busy, sizeof busy - 1), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    if (m_context->log)
        m_context->log->write(QByteArray::fromStdString(address), "-", "(too many connections)", 503, 0,
                              false);
}
