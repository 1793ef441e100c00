#pragma once

#include "AudioDevice.h"

#include <QPointer>

class QMediaPlayer;

// The program's audio device: Qt Multimedia plays the clip from memory. Nothing of the
// multimedia system is made before the first clip, and closing a clip gives its player back. Without a device
// to play on (no sound server, no sound card) clips are measured but not played.
class MediaPlayerDevice : public AudioDevice {
public:
    MediaPlayerDevice();
    ~MediaPlayerDevice() override;

    void open(const QString &address, const QByteArray &clip) override;
    void play() override;
    void pause() override;
    void resume() override;
    void close() override;
    // Read from the clip's own frames, without the player.
    std::optional<qint64> lengthMs() override;

    // The players that exist, those of closed clips not yet gone included.
    static int players();

private:
    // The open clip's bytes, empty once it is closed.
    QByteArray m_clip;
    bool m_open = false;
    // Each clip gets a player of its own (with its output and the buffer it reads): dropping one
    // that plays is immediate, where stopping it waits for its pipeline.
    QPointer<QMediaPlayer> m_player;
};
