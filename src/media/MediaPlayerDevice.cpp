#include "MediaPlayerDevice.h"

#include <QAudioOutput>
#include <QEventLoop>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

MediaPlayerDevice::MediaPlayerDevice() = default;
MediaPlayerDevice::~MediaPlayerDevice() = default;

void MediaPlayerDevice::open(const QString &address)
{
    if (!m_player) {
        m_player = std::make_unique<QMediaPlayer>();
        m_output = std::make_unique<QAudioOutput>();
        m_player->setAudioOutput(m_output.get());
    }
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https" || scheme == u"file")
        m_player->setSource(url);
    else if (QFileInfo::exists(address))
        m_player->setSource(QUrl::fromLocalFile(address));
    else
        m_player->setSource(QUrl());
}

void MediaPlayerDevice::play()
{
    if (m_player && !m_player->source().isEmpty())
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
    if (!m_player)
        return;
    m_player->stop();
    m_player->setSource(QUrl());
}

std::optional<qint64> MediaPlayerDevice::lengthMs()
{
    if (!m_player)
        return std::nullopt;
    QMediaPlayer &player = *m_player;
    const auto known = [&player] { return player.duration() > 0; };
    const auto hopeless = [&player] {
        return player.source().isEmpty() || player.mediaStatus() == QMediaPlayer::InvalidMedia
               || player.error() != QMediaPlayer::NoError;
    };
    if (!known() && !hopeless()) {
        QEventLoop loop;
        const auto check = [&] {
            if (known() || hopeless())
                loop.quit();
        };
        QObject::connect(&player, &QMediaPlayer::durationChanged, &loop, check);
        QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, check);
        QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop, check);
        QTimer::singleShot(LengthWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!known())
        return std::nullopt;
    return player.duration();
}
