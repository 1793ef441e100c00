/*
 * Works out how long an MP3 clip held in memory plays, by letting libmpg123 read it through two
 * callbacks instead of a file. Mp3LengthMs opens a handle on a Source, and the library then calls
 * readSource and seekSource, which share the position kept there. The format must be read first
 * for the rate, then the scan must run before the length is asked for.
 */
#include "Mp3Length.h"

#include <mpg123.h>

#include <cstring>
#include <memory>

namespace PublicFunc {
namespace {

// The clip in memory as libmpg123 reads it: a position in the bytes.
struct Source {
    const QByteArray *bytes;
    off_t position = 0;
};

mpg123_ssize_t readSource(void *handle, void *buffer, size_t count)
{
    auto *source = static_cast<Source *>(handle);
    const off_t left = source->bytes->size() - source->position;
    // Near the end fewer bytes are given than asked for; at the end n is 0, which libmpg123 takes
    // as the end of the stream.
    const size_t n = std::min<size_t>(count, size_t(std::max<off_t>(left, 0)));
    std::memcpy(buffer, source->bytes->constData() + source->position, n);
    source->position += off_t(n);
    return mpg123_ssize_t(n);
}

off_t seekSource(void *handle, off_t offset, int whence)
{
    auto *source = static_cast<Source *>(handle);
    const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source->position : source->bytes->size();
    const off_t target = base + offset;
    // The position just past the last byte is allowed: seeking to the end is valid.
    if (target < 0 || target > source->bytes->size())
        return -1;
    source->position = target;
    return target;
}

struct HandleDeleter {
    void operator()(mpg123_handle *handle) const
    {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};

} // namespace

std::optional<qint64> Mp3LengthMs(const QByteArray &clip)
{
    if (clip.isEmpty())
        return std::nullopt;
    int error = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> handle(mpg123_new(nullptr, &error));
    if (!handle)
        return std::nullopt;
    // A damaged clip is the service's business: nothing on standard error.
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.);
    Source source{&clip};
    if (mpg123_replace_reader_handle(handle.get(), readSource, seekSource, nullptr) != MPG123_OK
        || mpg123_open_handle(handle.get(), &source) != MPG123_OK)
        return std::nullopt;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle.get(), &rate, &channels, &encoding) != MPG123_OK || rate <= 0)
        return std::nullopt;
    if (mpg123_scan(handle.get()) != MPG123_OK)
        return std::nullopt;
    const off_t samples = mpg123_length(handle.get());
    if (samples <= 0)
        return std::nullopt;
    // Multiplied before dividing, so fractions of a second survive: 66150 samples at 44100 Hz give
    // 1500 ms.
    return qint64(samples) * 1000 / rate;
}

} // namespace PublicFunc
