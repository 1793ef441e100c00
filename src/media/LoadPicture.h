#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QString>

namespace PublicFunc {

// Loads a picture from a local path, a file: URL or an http(s) address (fetched like a
// request, with the same wait and time-out). Anything that cannot be loaded, the empty
// text included, gives the empty picture, silently. Nothing is cached.
QPixmap LoadPictureFromPath(const QString &path);
// The picture in these bytes (GIF, JPEG, PNG, BMP); the empty picture when they hold none.
QPixmap PictureFromBytes(QByteArray bytes);

} // namespace PublicFunc
