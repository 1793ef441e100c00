#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the bank's checks need to know of a picture or a clip, without an image or audio library
// that would bring a display's libraries into the service.
namespace MediaCheck {

struct Picture {
    QString format; // "PNG", "GIF" or "JPEG"
    qint64 width = 0;
    qint64 height = 0;
};

// The format and size of a PNG, GIF or JPEG picture, from its structure: signature, header,
// chunks or segments up to the size, and its end marker, so that a file cut short is no picture.
// Nothing for anything else.
std::optional<Picture> picture(const QByteArray &bytes);

// Whether the bytes hold MPEG audio that the client's decoder plays: frames from the start (after
// any ID3v2 tag), each followed by the next.
bool isMp3(const QByteArray &bytes);

} // namespace MediaCheck
