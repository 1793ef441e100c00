// Fuzz target for the service's request parser. A request must read the same whatever pieces the
// network cuts it into: the bytes are parsed whole, then again in pieces of a size that the first
// byte chooses, and the two readings must agree on the refusal and on everything the service uses.

#include "RequestParser.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace http = boost::beast::http;

struct Reading {
    bool done = false;
    bool failed = false;
    int refusal = 0;
    bool overLimit = false;       // Beast's own limits: the connection answers those with 413, 414 or 431
    bool overHeaderLimit = false; // Beast's own header limit (not the parser's refusal)
    std::string method, target, body, forwardedFor, device, requestId;
    bool keepAlive = false;
    bool expectsContinue = false;

    bool operator==(const Reading &) const = default;
};

// Small limits, so that the fuzzer reaches them.
Reading read(std::string_view input, std::size_t piece)
{
    RequestParser parser(256, 512, 256);
    parser.eager(true);
    std::string pending;
    std::size_t offset = 0;
    boost::beast::error_code ec;
    for (;;) {
        std::size_t used = 0;
        if (!pending.empty())
            used = parser.put(boost::asio::buffer(pending), ec);
        pending.erase(0, used);
        if (ec && ec != http::error::need_more)
            break;
        ec = {};
        if (parser.is_done())
            break;
        if (offset >= input.size()) {
            if (used == 0) {
                parser.put_eof(ec);
                break;
            }
            continue;
        }
        pending.append(input.substr(offset, piece));
        offset += piece;
    }
    Reading r;
    r.done = parser.is_done();
    r.failed = bool(ec);
    r.overLimit = ec == http::error::header_limit || ec == http::error::buffer_overflow
                  || ec == http::error::body_limit;
    r.refusal = parser.refusal();
    r.overHeaderLimit = ec == http::error::header_limit && r.refusal == 0;
    if (r.done && !r.failed && r.refusal == 0) {
        r.method = parser.methodText();
        r.target = parser.target();
        r.body = parser.body().toStdString();
        r.forwardedFor = parser.forwardedFor();
        r.device = parser.deviceToken();
        r.requestId = parser.requestId();
        r.keepAlive = parser.keep_alive();
        r.expectsContinue = parser.expectsContinue();
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    const Reading whole = read(input, input.size() + 1);
    const Reading pieces = read(input, piece);
    // Beast holds a header to its limit by the bytes it has buffered while it waits for the rest,
    // leading and trailing blanks and folded lines included, which the parser's own count of a
    // field leaves out: a header near that limit may pass whole and overflow in pieces, or the
    // other way round. A limit met at another byte, not a request read two ways: set aside.
    if (whole.overHeaderLimit || pieces.overHeaderLimit)
        return 0;
    // A request that only more bytes would finish may stop at another place; a finished one may not.
    // Two readings that both fail need only be refused alike: the connection answers another
    // failure of Beast's own (a header folded over lines, say, that it may meet sooner in pieces)
    // with 400, as it answers the parser's refusals with theirs.
    const auto status = [](const Reading &r) { return r.refusal != 0 ? r.refusal : r.overLimit ? -1 : 400; };
    const bool alike = whole.failed && pieces.failed ? status(whole) == status(pieces) : whole == pieces;
    if ((whole.done || pieces.done) && !alike) {
        std::fprintf(
            stderr,
            "the request reads differently in pieces of %zu: done %d/%d, failed %d/%d, refusal %d/%d, "
            "target \"%s\"/\"%s\", body %zu/%zu bytes\n",
            piece, whole.done, pieces.done, whole.failed, pieces.failed, whole.refusal, pieces.refusal,
            whole.target.c_str(), pieces.target.c_str(), whole.body.size(), pieces.body.size());
        std::abort();
    }
    return 0;
}
