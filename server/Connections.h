#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class HttpSession;

// The open connections, counted in all and per client address. A connection that waits for its
// next request holds a place and costs the server nothing else, so when a cap is reached the one
// that has waited longest is closed to make room (its client reconnects when it has something to
// ask); only when none waits is a new connection refused. Near the overall cap, waiting
// connections are closed before it is reached, so that clients with a request in hand are not
// refused.
class Connections {
public:
    Connections(int maxConnections, int maxPerAddress);

    // The address as the log shows it ("-" when unknown), IPv4 addresses mapped into IPv6 as IPv4.
    static std::string addressOf(const boost::asio::ip::tcp::socket &socket);
    // What the per-address cap counts by: the address, for IPv6 its /64 network, which one
    // machine usually holds whole.
    static std::string keyOf(const std::string &address);

    struct Admission {
        bool admitted = false;
        std::weak_ptr<HttpSession> toClose; // a waiting connection to close for this one
    };
    Admission admit(const std::string &key);
    // A connection has ended; it must have been admitted.
    void leave(const std::string &key);
    // Waiting connections are ranked by when they were opened or last answered: the ticket of that
    // moment, taken before the answer is written, so that the order is the one clients see.
    std::uint64_t ticket();
    // The connection waits for a request, ranked by its ticket; busy() ends the wait.
    void waiting(std::uint64_t ticket, const std::string &key, std::weak_ptr<HttpSession> session);
    void busy(std::uint64_t ticket);

private:
    struct Waiting {
        std::string key;
        std::weak_ptr<HttpSession> session;
    };
    std::mutex m_mutex;
    const int m_max;
    const int m_nearMax;
    const int m_maxPerAddress;
    int m_count = 0;
    std::unordered_map<std::string, int> m_perAddress;
    std::map<std::uint64_t, Waiting> m_waiting; // by ticket: the longest waiting first
    std::uint64_t m_nextTicket = 1;
};
