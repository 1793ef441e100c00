#pragma once

#include <QByteArray>

#include <optional>

namespace PublicFunc {

// The playing time of an MP3 clip in milliseconds, from a scan of all its frames (exact for
// constant and variable bit rates, tags skipped; a clip cut short counts the frames it has).
// Nothing when the bytes hold no MP3 audio.
std::optional<qint64> Mp3LengthMs(const QByteArray &clip);

} // namespace PublicFunc
