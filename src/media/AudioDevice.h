#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The one audio device of the program: a clip, already fetched, is opened from its bytes, played,
// paused, resumed and closed. Resume and close on a closed device do nothing.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;

    // The bytes of the clip that was fetched from the address.
    virtual void open(const QString &address, const QByteArray &clip) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void close() = 0;
    // The open clip's length in milliseconds, or nothing when it cannot be had. Never waits.
    virtual std::optional<qint64> lengthMs() = 0;
    // Gives back what playing needed (the player and its output), until the next clip.
    virtual void release() { close(); }
};
