#pragma once

#include "Connections.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

class AccessLog;
class RequestHandler;

namespace boost::asio::ssl {
class context;
}

// What one connection may ask of the server.
struct HttpLimits {
    std::size_t requestLine = 64 * 1024;      // beyond: 414
    std::size_t headers = 64 * 1024;          // beyond: 431
    std::size_t body = 16 * 1024;             // beyond: 413
    std::size_t upload = 66 * 1024 * 1024;    // a teacher's bank (64 MB unpacked at most) or class file
    std::chrono::milliseconds idle{30000};    // waiting for a request
    std::chrono::milliseconds request{30000}; // reading one request, or writing one response
    std::chrono::milliseconds header{5000};   // from a request's first byte to the end of its fields
    // A body must come at this many bytes a second at least, over each period of `request`.
    std::size_t minBodyRate = 16 * 1024;
    int maxConnections = 1000; // more are refused at once
    int maxPerAddress = 200;   // from one client address (see Connections)
    // Load balancers in front (HAProxy): for their requests the client is the address that they
    // add to X-Forwarded-For. Anyone else's X-Forwarded-For is ignored: it could be made up.
    std::vector<std::string> trustedProxies;
};

// What the server and its connections share.
struct HttpContext {
    // loops: the event loops that serve the connections.
    HttpContext(RequestHandler &handler, AccessLog *log, HttpLimits limits, int loops)
        : handler(handler), log(log), limits(limits),
          connections(limits.maxConnections, limits.maxPerAddress, loops)
    {}
    RequestHandler &handler;
    AccessLog *log; // none when quiet
    HttpLimits limits;
    Connections connections;
};

// The HTTP layer (Boost.Beast over Asio): accepts connections and serves them on a pool of
// threads, each connection one request at a time. Each thread runs an event loop of its own, and
// a connection lives on one loop from its accept to its close: its handlers never run at once,
// with no strand and no queue shared between threads.
class HttpServer {
public:
    explicit HttpServer(HttpLimits limits);
    ~HttpServer();

    bool listen(const std::string &address, unsigned short port, std::string *error);
    // Serves over TLS with this certificate and key from now on: before start, or at any time to
    // replace them for the connections that come after (those open keep theirs).
    void useTls(std::shared_ptr<boost::asio::ssl::context> tls);
    unsigned short port() const;
    // Serves the handler's answers on this many threads; each calls threadEnds before it ends.
    void start(RequestHandler &handler, AccessLog *log, int threads, std::function<void()> threadEnds);
    // Stops serving and waits for the threads.
    void stop();

private:
    void accept();
    void refuse(LoopSocket &socket, const std::string &address, bool tls);

    using Work = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    // The acceptor's loop is the first; a new connection goes to the next loop in turn.
    std::vector<std::unique_ptr<boost::asio::io_context>> m_loops;
    std::vector<Work> m_work; // keeps a loop running while it has no connection
    std::size_t m_nextLoop = 0;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_acceptPause;
    const HttpLimits m_limits;
    std::shared_ptr<HttpContext> m_context;
    std::mutex m_tlsMutex;
    std::shared_ptr<boost::asio::ssl::context> m_tls; // none for plain HTTP
    std::vector<std::thread> m_threads;
};
