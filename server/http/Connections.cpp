#include "Connections.h"

#include <algorithm>

namespace asio = boost::asio;

Connections::Connections(int maxConnections, int maxPerAddress)
    : m_max(maxConnections), m_nearMax(maxConnections - maxConnections / 20),
      m_maxPerAddress(std::min(maxPerAddress, maxConnections)), m_maxUploads(std::max(1, maxConnections / 20))
{}

std::string Connections::addressOf(const asio::ip::tcp::socket &socket)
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
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

Connections::Admission Connections::admit(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    Admission admission;
    const auto mine = m_perAddress.find(key);
    if (mine != m_perAddress.end() && mine->second >= m_maxPerAddress) {
        const auto oldest = std::find_if(m_waiting.begin(), m_waiting.end(),
                                         [&key](const auto &entry) { return entry.second.key == key; });
        if (oldest == m_waiting.end())
            return admission;
        admission.toClose = oldest->second.session;
        m_waiting.erase(oldest);
    } else if (m_count >= m_nearMax) {
        // A request still coming in after a while is the likelier to be held back on purpose.
        if (!m_receiving.empty()) {
            admission.toClose = m_receiving.begin()->second.session;
            m_receiving.erase(m_receiving.begin());
        } else if (!m_waiting.empty()) {
            admission.toClose = m_waiting.begin()->second.session;
            m_waiting.erase(m_waiting.begin());
        } else if (m_count >= m_max) {
            return admission;
        }
    }
    ++m_count;
    ++m_perAddress[key];
    admission.admitted = true;
    return admission;
}

void Connections::leave(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    --m_count;
    const auto mine = m_perAddress.find(key);
    if (mine != m_perAddress.end() && --mine->second <= 0)
        m_perAddress.erase(mine);
}

std::uint64_t Connections::ticket()
{
    std::lock_guard lock(m_mutex);
    return m_nextTicket++;
}

void Connections::waiting(std::uint64_t ticket, const std::string &key, std::weak_ptr<HttpSession> session)
{
    std::lock_guard lock(m_mutex);
    m_waiting.emplace(ticket, Waiting{key, std::move(session)});
}

void Connections::receiving(std::uint64_t ticket)
{
    std::lock_guard lock(m_mutex);
    const auto waiting = m_waiting.find(ticket);
    if (waiting == m_waiting.end())
        return; // already closed to make room
    m_receiving.insert(m_waiting.extract(waiting));
}

void Connections::busy(std::uint64_t ticket)
{
    std::lock_guard lock(m_mutex);
    m_waiting.erase(ticket);
    m_receiving.erase(ticket);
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
