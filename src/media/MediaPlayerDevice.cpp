#include "MediaPlayerDevice.h"

#include "Mp3Length.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QMediaPlayer>
#include <QUrl>

MediaPlayerDevice::MediaPlayerDevice() = default;

MediaPlayerDevice::~MediaPlayerDevice()
{
    // The player reads from the buffer until it goes.
    m_player.reset();
}

void MediaPlayerDevice::open(const QString &address, const QByteArray &clip)
{
    close();
    // Each clip gets a player of its own: a player goes on reporting the errors of its last
    // clip for a while after the next one is opened, and dropping it is immediate.
    m_clip = clip;
    m_buffer = std::make_unique<QBuffer>(&m_clip);
    m_buffer->open(QIODevice::ReadOnly);
    m_player = std::make_unique<QMediaPlayer>();
    if (!m_output)
        m_output = std::make_unique<QAudioOutput>();
    m_player->setAudioOutput(m_output.get());
    // The address tells the player what kind of media the bytes are.
    m_player->setSourceDevice(m_buffer.get(), QUrl(address));
}

void MediaPlayerDevice::play()
{
    if (m_player)
        m_player->play();
}

void MediaPlayerDevice::pause()
{
    if (m_player)
        m_player->pause();
}

void MediaPlayerDevice::resume()
{
    if (m_player && m_player->playbackState() == QMediaPlayer::PausedState)
        m_player->play();
}

void MediaPlayerDevice::close()
{
    m_player.reset();
    m_buffer.reset();
    m_clip.clear();
}

std::optional<qint64> MediaPlayerDevice::lengthMs()
{
    if (!m_player)
        return std::nullopt;
    return PublicFunc::Mp3LengthMs(m_clip);
}

void MediaPlayerDevice::release()
{
    close();
    m_output.reset();
}
