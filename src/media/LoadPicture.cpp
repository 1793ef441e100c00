#include "LoadPicture.h"

#include "service/HttpText.h"
#include "service/ServiceError.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QUrl>

namespace PublicFunc {
namespace {

QPixmap readPicture(QIODevice *device)
{
    // A picture whose size would need more memory than this to decode is refused before
    // decoding: a few bytes of a hostile file can declare an enormous image.
    QImageReader::setAllocationLimit(256);
    QImageReader reader(device);
    reader.setAutoTransform(true);
    return QPixmap::fromImage(reader.read());
}

} // namespace

QPixmap LoadPictureFromPath(const QString &path)
{
    if (path.isEmpty())
        return {};

    const QUrl url(path);
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") {
        try {
            return PictureFromBytes(FetchBytes(path, MaxMediaBytes));
        } catch (const ServiceError &) {
            return {};
        }
    }

    QFile file(scheme == u"file" ? url.toLocalFile() : path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return readPicture(&file);
}

QPixmap PictureFromBytes(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return readPicture(&buffer);
}

} // namespace PublicFunc
