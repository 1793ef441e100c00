#pragma once

#include "media/AudioDevice.h"

#include <QStringList>

// An audio device that records what it is told ("open <address>", "play", "pause", "resume",
// "close", "length") and gives a scripted clip length.
class FakeAudio : public AudioDevice {
public:
    QStringList calls;
    std::optional<qint64> length;

    void open(const QString &address, const QByteArray &) override
    {
        calls << QStringLiteral("open ") + address;
    }
    void play() override { calls << QStringLiteral("play"); }
    void pause() override { calls << QStringLiteral("pause"); }
    void resume() override { calls << QStringLiteral("resume"); }
    void close() override { calls << QStringLiteral("close"); }
    std::optional<qint64> lengthMs() override
    {
        calls << QStringLiteral("length");
        return length;
    }
};
