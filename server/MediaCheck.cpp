#include "MediaCheck.h"

#include "Mp3Length.h"

namespace MediaCheck {
namespace {

quint32 bigEndian(const QByteArray &bytes, qsizetype at, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

std::optional<Picture> png(const QByteArray &bytes)
{
    // Signature, then the IHDR chunk first (its width and height), and an IEND chunk last.
    if (bytes.size() < 8 + 25 + 12 || !bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.mid(12, 4) != "IHDR"
        || !bytes.endsWith(QByteArray("IEND\xae\x42\x60\x82", 8)))
        return std::nullopt;
    return Picture{QStringLiteral("PNG"), bigEndian(bytes, 16, 4), bigEndian(bytes, 20, 4)};
}

std::optional<Picture> gif(const QByteArray &bytes)
{
    // Signature, the logical screen's width and height (little-endian), and the trailer byte.
    if (bytes.size() < 14 || !(bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        || bytes.back() != 0x3b)
        return std::nullopt;
    const auto le16 = [&bytes](qsizetype at) {
        return quint8(bytes.at(at)) | (quint8(bytes.at(at + 1)) << 8);
    };
    return Picture{QStringLiteral("GIF"), le16(6), le16(8)};
}

std::optional<Picture> jpeg(const QByteArray &bytes)
{
    // Start and end markers; the segments from the start up to a frame header, which holds the size.
    if (bytes.size() < 4 || !bytes.startsWith("\xff\xd8") || !bytes.endsWith("\xff\xd9"))
        return std::nullopt;
    qsizetype at = 2;
    while (at + 4 <= bytes.size()) {
        if (quint8(bytes.at(at)) != 0xff)
            return std::nullopt;
        const quint8 marker = quint8(bytes.at(at + 1));
        if (marker == 0xff) { // fill byte
            ++at;
            continue;
        }
        const qsizetype length = bigEndian(bytes, at + 2, 2);
        if (length < 2 || at + 2 + length > bytes.size())
            return std::nullopt;
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (length < 7)
                return std::nullopt;
            return Picture{QStringLiteral("JPEG"), bigEndian(bytes, at + 7, 2), bigEndian(bytes, at + 5, 2)};
        }
        at += 2 + length;
    }
    return std::nullopt;
}

} // namespace

std::optional<Picture> picture(const QByteArray &bytes)
{
    std::optional<Picture> found = png(bytes);
    if (!found)
        found = gif(bytes);
    if (!found)
        found = jpeg(bytes);
    if (found && (found->width <= 0 || found->height <= 0))
        return std::nullopt;
    return found;
}

bool isMp3(const QByteArray &bytes) { return PublicFunc::Mp3LengthMs(bytes).has_value(); }

} // namespace MediaCheck
