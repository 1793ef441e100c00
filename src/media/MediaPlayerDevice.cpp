#include "MediaPlayerDevice.h"

#include "service/ServiceWait.h"

#include <QAudioOutput>
#include <QEventLoop>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>

MediaPlayerDevice::MediaPlayerDevice() = default;
MediaPlayerDevice::~MediaPlayerDevice() = default;

void MediaPlayerDevice::open(const QString &address)
{
    // Each clip gets a player of its own: a player goes on reporting the errors of its last
    // clip for a while after the next one is opened, and closing a clip that failed can take
    // the player a second, where dropping it is immediate.
    m_player = std::make_unique<QMediaPlayer>();
    if (!m_output)
        m_output = std::make_unique<QAudioOutput>();
    m_player->setAudioOutput(m_output.get());

    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https" || scheme == u"file")
        m_player->setSource(url);
    else if (QFileInfo::exists(address))
        m_player->setSource(QUrl::fromLocalFile(address));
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

void MediaPlayerDevice::close() { m_player.reset(); }

std::optional<qint64> MediaPlayerDevice::lengthMs()
{
    if (!m_player)
        return std::nullopt;
    // Held by a guarded pointer: the wait lets the windows run, and they may close the clip.
    const QPointer<QMediaPlayer> player = m_player.get();
    const auto known = [&player] { return player && player->duration() > 0; };
    const auto hopeless = [&player] {
        return !player || player->source().isEmpty() || player->mediaStatus() == QMediaPlayer::InvalidMedia
               || player->error() != QMediaPlayer::NoError;
    };
    if (!known() && !hopeless()) {
        QEventLoop loop;
        const auto check = [&] {
            if (known() || hopeless())
                loop.quit();
        };
        QObject::connect(player, &QMediaPlayer::durationChanged, &loop, check);
        QObject::connect(player, &QMediaPlayer::mediaStatusChanged, &loop, check);
        QObject::connect(player, &QMediaPlayer::errorOccurred, &loop, check);
        QObject::connect(player, &QObject::destroyed, &loop, &QEventLoop::quit);
        QTimer::singleShot(m_lengthWaitMs, &loop, &QEventLoop::quit);
        const PublicFunc::ServiceWait waiting;
        loop.exec();
    }
    if (!known())
        return std::nullopt;
    return player->duration();
}
