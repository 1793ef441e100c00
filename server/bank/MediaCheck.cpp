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

// An MPEG audio frame header: its length in bytes and what the next frame of the same stream
// shares with it; nothing when the four bytes are no header.
struct Frame {
    qsizetype length = 0;
    quint32 kind = 0; // version, layer and sampling rate
};

std::optional<Frame> frameAt(const QByteArray &bytes, qsizetype at)
{
    if (at + 4 > bytes.size())
        return std::nullopt;
    const quint32 header = bigEndian(bytes, at, 4);
    const int version = (header >> 19) & 3; // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
    const int layer = (header >> 17) & 3;   // 1 layer III, 2 layer II, 3 layer I
    const int bitrateIndex = (header >> 12) & 15;
    const int rateIndex = (header >> 10) & 3;
    // Free-format frames (bit rate 0) carry no length of their own; no encoder of speech writes them.
    if ((header & 0xffe00000) != 0xffe00000 || version == 1 || layer == 0 || bitrateIndex == 0
        || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    static constexpr int bitrates[2][3][15] = {
        // MPEG 1: layer I, II, III
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        // MPEG 2 and 2.5: layer I, II, III
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr int rates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int bitrate = bitrates[mpeg1 ? 0 : 1][3 - layer][bitrateIndex] * 1000;
    const int rate = rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int padding = (header >> 9) & 1;
    qsizetype length = 0;
    if (layer == 3)
        length = (12 * bitrate / rate + padding) * 4;
    else
        length = (layer == 1 && !mpeg1 ? 72 : 144) * bitrate / rate + padding;
    return Frame{length, header & 0xfffe0c00};
}

// Where the audio starts: past the ID3v2 tags that may come first.
qsizetype audioStart(const QByteArray &bytes)
{
    qsizetype at = 0;
    while (at + 10 <= bytes.size() && bytes.mid(at, 3) == "ID3") {
        const auto syncsafe = [&bytes, at](int i) { return quint32(quint8(bytes.at(at + 6 + i)) & 0x7f); };
        const qsizetype size = (syncsafe(0) << 21) | (syncsafe(1) << 14) | (syncsafe(2) << 7) | syncsafe(3);
        const bool footer = quint8(bytes.at(at + 5)) & 0x10;
        at += 10 + size + (footer ? 10 : 0);
    }
    return at;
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

bool isMp3(const QByteArray &bytes)
{
    // The audio starts with a frame, which the next one follows at once with the same version,
    // layer and sampling rate (or the clip ends there). A decoder that searches for frames would
    // find some in a WAV file's samples, or in any other file, given enough bytes.
    const qsizetype start = audioStart(bytes);
    const std::optional<Frame> first = frameAt(bytes, start);
    if (!first)
        return false;
    const qsizetype next = start + first->length;
    if (next < bytes.size()) {
        const std::optional<Frame> second = frameAt(bytes, next);
        if (!second || second->kind != first->kind)
            return false;
    }
    return PublicFunc::Mp3LengthMs(bytes).has_value();
}

} // namespace MediaCheck
