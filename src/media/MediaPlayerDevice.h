#pragma once

#include "AudioDevice.h"

#include <memory>

class QAudioOutput;
class QMediaPlayer;

// The program's audio device: Qt Multimedia plays clips from http(s) addresses and local files.
// A player is made for each clip, so that starting the program does not wait for the
// multimedia system.
class MediaPlayerDevice : public AudioDevice {
public:
    MediaPlayerDevice();
    ~MediaPlayerDevice() override;

    void open(const QString &address) override;
    void play() override;
    void pause() override;
    void resume() override;
    void close() override;
    // Waits for the clip's length at most 10 s (tests shorten it), without freezing the windows.
    std::optional<qint64> lengthMs() override;
    void setLengthWaitMs(int milliseconds) { m_lengthWaitMs = milliseconds; }

private:
    std::unique_ptr<QMediaPlayer> m_player;
    std::unique_ptr<QAudioOutput> m_output;
    int m_lengthWaitMs = 10000;
};
