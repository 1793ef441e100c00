#pragma once

#include <QString>

#include <optional>

// The one audio device of the program: a clip is opened from an address, played, paused,
// resumed and closed. Resume and close on a closed device do nothing.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;

    virtual void open(const QString &address) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void close() = 0;
    // The open clip's length in milliseconds, or nothing when it cannot be had.
    virtual std::optional<qint64> lengthMs() = 0;
};
