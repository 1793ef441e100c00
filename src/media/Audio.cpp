#include "Audio.h"

#include "AudioDevice.h"

namespace PublicFunc {
namespace {

AudioDevice *g_device = nullptr;

// Milliseconds to whole seconds, a half going to the even neighbour.
qint64 roundedSeconds(qint64 milliseconds)
{
    qint64 seconds = milliseconds / 1000;
    const qint64 rest = milliseconds % 1000;
    if (rest > 500 || (rest == 500 && seconds % 2 != 0))
        ++seconds;
    return seconds;
}

} // namespace

void SetAudioDevice(AudioDevice *device) { g_device = device; }
AudioDevice *CurrentAudioDevice() { return g_device; }

void PlayMp3(const QString &address)
{
    if (!g_device)
        return;
    CloseMp3();
    g_device->open(address);
    g_device->play();
    if (const std::optional<qint64> length = g_device->lengthMs(); length && *length >= 0)
        AppState.AudioSeconds = qint32(qMin<qint64>(roundedSeconds(*length) + 6, INT32_MAX));
}

void PauseMp3()
{
    if (g_device)
        g_device->pause();
}

void ResumeMp3()
{
    if (g_device)
        g_device->resume();
}

void CloseMp3()
{
    if (g_device)
        g_device->close();
}

TimeValue SecondsToTime(qint32 seconds)
{
    using std::chrono::hours, std::chrono::minutes;
    // Negative lengths have no hours or minutes; their remainder keeps its sign.
    const qint32 h = seconds > 0 ? seconds / 3600 : 0;
    const qint32 m = seconds > 0 ? seconds / 60 % 60 : 0;
    return hours(h) + minutes(m) + TimeValue(seconds % 60);
}

QString TimeText(TimeValue time)
{
    // A time of day: a negative value counts back from midnight, hours wrap at 24.
    const qint64 day = 24 * 3600;
    const qint64 s = ((time.count() % day) + day) % day;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString MediaAddress(const QString &address)
{
    if (address.contains(QLatin1String("http://")) || address.contains(QLatin1String("https://")))
        return address;
    return AppState.DomainUrl + u'/' + address;
}

} // namespace PublicFunc
