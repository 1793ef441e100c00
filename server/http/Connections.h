#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class HttpSession;

// A connection's socket, typed on the one event loop it lives on: its operations go through no
// type-erased executor.
using LoopSocket =
    boost::asio::ip::tcp::socket::rebind_executor<boost::asio::io_context::executor_type>::other;

// The open connections, counted in all and per client address. A connection that has no request
// in hand (it waits for one, or is still receiving it) may be closed to make room: one that waits
// costs the server nothing else and its client reconnects when it has something to ask; one
// still receiving its request may be a client that sends it a byte at a time to hold its place.
// At the per-address cap, the connection of that address that has waited longest is closed to
// make room; only when none of it waits is a new connection refused. Near the overall cap, the
// connection that has been receiving its request longest is closed, else the one that has waited
// longest, before the cap is reached, so that clients with a request in hand are not refused.
// A teacher's upload under way is never closed so; uploads have a few places of their own.
// The connections that wait are kept in one list per event loop (a shard), each with a lock of its
// own, so that the loops' requests do not queue on one lock; only making room looks at them all.
class Connections {
public:
    Connections(int maxConnections, int maxPerAddress, int shards = 1);

    // The address as the log shows it ("-" when unknown), IPv4 addresses mapped into IPv6 as IPv4.
    static std::string addressOf(const LoopSocket &socket);
    // What the per-address cap counts by: the address, for IPv6 its /64 network, which one
    // machine usually holds whole.
    static std::string keyOf(const std::string &address);

    struct Admission {
        bool admitted = false;
        std::weak_ptr<HttpSession> toClose; // a connection without a request in hand to close for this one
    };
    Admission admit(const std::string &key);
    // A connection has ended; it must have been admitted.
    void leave(const std::string &key);
    // Connections without a request in hand are ranked by when they were opened or last answered:
    // the ticket of that moment, taken before the answer is written, so that the order is the one
    // clients see.
    std::uint64_t ticket();
    // The connection waits for a request, ranked by its ticket; busy() ends the wait. A connection
    // always names the same shard (its loop's); key must stay as it is until busy() is called.
    void waiting(int shard, std::uint64_t ticket, const std::string &key, std::weak_ptr<HttpSession> session);
    // The connection that waited is receiving a request; busy() once it has it whole.
    void receiving(int shard, std::uint64_t ticket);
    void busy(int shard, std::uint64_t ticket);
    // A place for an upload (a small share of the connections): false when all are taken.
    bool startUpload();
    void endUpload();
    int maxUploads() const { return m_maxUploads; }

private:
    struct Waiting {
        const std::string *key; // the connection's own, which outlives its entry
        std::weak_ptr<HttpSession> session;
    };
    using Queue = std::map<std::uint64_t, Waiting>; // by ticket: the longest waiting first
    struct Shard {
        std::mutex mutex;
        Queue waiting;
        Queue receiving;
    };
    // The entry to close among the shards' queues (the one of least ticket), for one address or any.
    std::optional<std::weak_ptr<HttpSession>> takeOldest(Queue Shard::*queue, const std::string *key);

    std::mutex m_mutex; // the counts; taken before any shard's
    const int m_max;
    const int m_nearMax;
    const int m_maxPerAddress;
    const int m_maxUploads;
    int m_count = 0;
    int m_uploads = 0;
    std::unordered_map<std::string, int> m_perAddress;
    std::vector<std::unique_ptr<Shard>> m_shards;
    std::atomic<std::uint64_t> m_nextTicket{1};
};
