#include "MediaPlayerDevice.h"

#include "mp3/Mp3Length.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QBuffer>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

namespace {

int g_players = 0;

// Long enough for a pipeline that was told to pause to have done so, whatever its sink does.
constexpr int SettleMs = 1500;

// Empties the player's pipeline and deletes it. Without a source the pipeline holds no decoder
// that could still report its pads into the player while it is destroyed (which GStreamer does
// from the player's destructor for a pipeline still changing state).
void dispose(QMediaPlayer *player)
{
    player->setSource(QUrl());
    delete player;
    --g_players;
}

// A player whose clip is closed goes silent at once and goes once its pipeline has settled:
// emptied while it still changes state, it would hold up the window for a second.
void retire(QMediaPlayer *player)
{
    player->audioOutput()->setMuted(true);
    player->pause();
    QTimer::singleShot(SettleMs, player, [player] { dispose(player); });
}

} // namespace

MediaPlayerDevice::MediaPlayerDevice() = default;

MediaPlayerDevice::~MediaPlayerDevice()
{
    if (m_player)
        dispose(m_player);
}

int MediaPlayerDevice::players() { return g_players; }

void MediaPlayerDevice::open(const QString &address, const QByteArray &clip)
{
    close();
    m_clip = clip;
    m_open = true;
    // Without a device the player's output never starts, and every pipeline of it is left
    // changing state: the clip is only measured.
    if (QMediaDevices::audioOutputs().isEmpty())
        return;
    m_player = new QMediaPlayer;
    ++g_players;
    m_player->setAudioOutput(new QAudioOutput(m_player));
    auto *buffer = new QBuffer(m_player);
    buffer->setData(clip);
    buffer->open(QIODevice::ReadOnly);
    // The address tells the player what kind of media the bytes are.
    m_player->setSourceDevice(buffer, QUrl(address));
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
    if (m_player)
        retire(m_player);
    m_player = nullptr;
    m_open = false;
    m_clip.clear();
}

std::optional<qint64> MediaPlayerDevice::lengthMs()
{
    if (!m_open)
        return std::nullopt;
    return PublicFunc::Mp3LengthMs(m_clip);
}
