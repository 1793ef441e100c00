/*
 * Decides whether a new connection gets a place and which idle one must give up its own. admit()
 * counts a connection in and leave() counts it out, while waiting(), receiving() and busy() move
 * its entry through the queues of its shard, from which takeOldest() picks. The counts have one
 * mutex and each shard another; admit() takes the first and then the shards', and the queue calls
 * take just their shard's.
 */
#include "Connections.h"

#include <algorithm>

namespace asio = boost::asio;

// With 1000 connections allowed, room is made from 950 on and uploads get 50 places. Below 20 the
// division gives 0, so making room starts at the cap itself and one upload place remains.
Connections::Connections(int maxConnections, int maxPerAddress, int shards)
    : m_max(maxConnections), m_nearMax(maxConnections - maxConnections / 20),
      m_maxPerAddress(std::min(maxPerAddress, maxConnections)), m_maxUploads(std::max(1, maxConnections / 20))
{
    for (int i = 0; i < std::max(1, shards); ++i)
        m_shards.push_back(std::make_unique<Shard>());
}

std::string Connections::addressOf(const LoopSocket &socket)
{
    boost::system::error_code ec;
    asio::ip::address address = socket.remote_endpoint(ec).address();
    if (ec)
        return "-";
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

std::string Connections::keyOf(const std::string &address)
{
    boost::system::error_code ec;
    const asio::ip::address parsed = asio::ip::make_address(address, ec);
    if (ec || !parsed.is_v6())
        return address;
    // An IPv4 address in IPv6's clothes (as a proxy may forward it) counts as itself.
    if (parsed.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, parsed.to_v6()).to_string();
    asio::ip::address_v6::bytes_type bytes = parsed.to_v6().to_bytes();
    // The first 8 of the 16 bytes are kept: 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::/64.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

Connections::Admission Connections::admit(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    Admission admission;
    const auto mine = m_perAddress.find(key);
    if (mine != m_perAddress.end() && mine->second >= m_maxPerAddress) {
        std::optional<std::weak_ptr<HttpSession>> oldest = takeOldest(&Shard::waiting, &key);
        if (!oldest)
            return admission;
        admission.toClose = std::move(*oldest);
    } else if (m_count >= m_nearMax) {
        // A request still coming in after a while is the likelier to be held back on purpose.
        std::optional<std::weak_ptr<HttpSession>> oldest = takeOldest(&Shard::receiving, nullptr);
        if (!oldest)
            oldest = takeOldest(&Shard::waiting, nullptr);
        if (oldest)
            admission.toClose = std::move(*oldest);
        else if (m_count >= m_max)
            return admission;
    }
    // The connection to close stays counted until its own leave(), so the count can pass the cap
    // for a moment.
    ++m_count;
    ++m_perAddress[key];
    admission.admitted = true;
    return admission;
}

std::optional<std::weak_ptr<HttpSession>> Connections::takeOldest(Queue Shard::*queue, const std::string *key)
{
    // The shards stay locked through both the search and the erase, so the ticket found is the
    // least across them and no other call can pick the same entry.
    std::vector<std::unique_lock<std::mutex>> locks;
    locks.reserve(m_shards.size());
    for (const std::unique_ptr<Shard> &shard : m_shards)
        locks.emplace_back(shard->mutex); // always in this order, and only here more than one
    Queue *from = nullptr;
    Queue::iterator oldest;
    for (const std::unique_ptr<Shard> &shard : m_shards) {
        Queue &entries = (*shard).*queue;
        // A queue runs by ticket, so the first match is the oldest entry of that address.
        const auto found = key ? std::find_if(entries.begin(), entries.end(),
                                              [key](const auto &entry) { return *entry.second.key == *key; })
                               : entries.begin();
        // If one shard offers ticket 7 and the next ticket 4, the entry with 4 is taken.
        if (found != entries.end() && (!from || found->first < oldest->first)) {
            from = &entries;
            oldest = found;
        }
    }
    if (!from)
        return std::nullopt;
    std::weak_ptr<HttpSession> session = std::move(oldest->second.session);
    from->erase(oldest);
    return session;
}

void Connections::leave(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    --m_count;
    const auto mine = m_perAddress.find(key);
    // An address without connections loses its entry, or the map would grow with every address
    // seen.
    if (mine != m_perAddress.end() && --mine->second <= 0)
        m_perAddress.erase(mine);
}

// The numbers need only be distinct and rising; they publish no other data, so relaxed order is
// enough.
std::uint64_t Connections::ticket() { return m_nextTicket.fetch_add(1, std::memory_order_relaxed); }

void Connections::waiting(int shard, std::uint64_t ticket, const std::string &key,
                          std::weak_ptr<HttpSession> session)
{
    Shard &mine = *m_shards[std::size_t(shard)];
    std::lock_guard lock(mine.mutex);
    mine.waiting.emplace(ticket, Waiting{&key, std::move(session)});
}

void Connections::receiving(int shard, std::uint64_t ticket)
{
    Shard &mine = *m_shards[std::size_t(shard)];
    std::lock_guard lock(mine.mutex);
    const auto waiting = mine.waiting.find(ticket);
    if (waiting == mine.waiting.end())
        return; // already closed to make room
    // The node itself changes queues and keeps its ticket, so the connection keeps its rank by
    // age.
    mine.receiving.insert(mine.waiting.extract(waiting));
}

void Connections::busy(int shard, std::uint64_t ticket)
{
    Shard &mine = *m_shards[std::size_t(shard)];
    std::lock_guard lock(mine.mutex);
    // The entry is in one queue at most, or in neither if takeOldest() took it; erasing a missing
    // ticket does nothing.
    mine.waiting.erase(ticket);
    mine.receiving.erase(ticket);
}

bool Connections::startUpload()
{
    std::lock_guard lock(m_mutex);
    if (m_uploads >= m_maxUploads)
        return false;
    ++m_uploads;
    return true;
}

void Connections::endUpload()
{
    std::lock_guard lock(m_mutex);
    --m_uploads;
}
