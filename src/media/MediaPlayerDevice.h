#pragma once

#include "AudioDevice.h"

#include <memory>

class QAudioOutput;
class QBuffer;
class QMediaPlayer;

// The program's audio device: Qt Multimedia plays the clip from memory. Nothing of the
// multimedia system is made before the first clip, and release() gives it back.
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
    void release() override;

private:
    QByteArray m_clip;
    std::unique_ptr<QBuffer> m_buffer;
    std::unique_ptr<QMediaPlayer> m_player;
    std::unique_ptr<QAudioOutput> m_output;
};
