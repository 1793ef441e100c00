#pragma once

#include <QByteArray>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <utility>

// A Beast body over a QByteArray: a response shares the bytes of a media file or a page
// instead of copying them.
struct QByteArrayBody {
    using value_type = QByteArray;

    static std::uint64_t size(const value_type &body) { return std::uint64_t(body.size()); }

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields> &, const value_type &body) : m_body(body)
        {}
        void init(boost::beast::error_code &ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code &ec)
        {
            ec = {};
            if (m_body.isEmpty())
                return boost::none;
            return std::make_pair(const_buffers_type(m_body.constData(), std::size_t(m_body.size())), false);
        }

    private:
        const value_type &m_body;
    };
};
