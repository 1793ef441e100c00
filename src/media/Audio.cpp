#include "Audio.h"

#include "AudioDevice.h"
#include "service/HttpText.h"
#include "service/PendingFetch.h"
#include "service/ServiceError.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace PublicFunc {
namespace {

AudioDevice *g_device = nullptr;

// The clip played last, so that playing it again fetches nothing.
struct KeptClip {
    QString address;
    QByteArray bytes;
};
KeptClip g_kept;

// The clip on its way. Its fetch belongs to the application, so that it goes before the
// network when the program ends with a clip still on its way.
struct Arrival {
    explicit Arrival(const QString &address)
        : address(address), fetch(new PendingFetch(address, MaxMediaBytes, qApp))
    {}
    ~Arrival() { delete fetch.data(); }
    Arrival(const Arrival &) = delete;
    Arrival &operator=(const Arrival &) = delete;

    QString address;
    QPointer<PendingFetch> fetch;
    bool play = true;    // false once closed: it is then only measured
    bool paused = false; // paused before it came: it comes paused
    QPointer<const QObject> context;
    std::function<void()> arrived;
};
std::unique_ptr<Arrival> g_arrival;

// Milliseconds to whole seconds, a half going to the even neighbour.
qint64 roundedSeconds(qint64 milliseconds)
{
    qint64 seconds = milliseconds / 1000;
    const qint64 rest = milliseconds % 1000;
    if (rest > 500 || (rest == 500 && seconds % 2 != 0))
        ++seconds;
    return seconds;
}

// Opens the clip's bytes, plays them (or holds them paused) unless told not to, and measures them.
void openClip(const QString &address, const QByteArray &bytes, bool play, bool paused = false)
{
    g_device->open(address, bytes);
    if (play && paused)
        g_device->pause();
    else if (play)
        g_device->play();
    if (const std::optional<qint64> length = g_device->lengthMs(); length && *length >= 0)
        AppState.AudioSeconds = qint32(qMin<qint64>(roundedSeconds(*length) + 6, INT32_MAX));
    if (!play)
        g_device->close();
}

} // namespace

void SetAudioDevice(AudioDevice *device) { g_device = device; }
AudioDevice *CurrentAudioDevice() { return g_device; }

void PlayMp3(const QString &address, const QObject *context, std::function<void()> arrived)
{
    if (!g_device)
        return;
    CloseMp3();
    if (!g_kept.address.isEmpty() && g_kept.address == address) {
        g_arrival.reset();
        openClip(address, g_kept.bytes, true);
        if (arrived)
            arrived();
        return;
    }
    // Asked for again while it is on its way (Replay during the fetch): one fetch is enough.
    if (g_arrival && g_arrival->address == address) {
        g_arrival->play = true;
        g_arrival->paused = false;
        if (arrived) {
            g_arrival->context = context;
            g_arrival->arrived = std::move(arrived);
        }
        return;
    }
    auto arrival = std::make_unique<Arrival>(address);
    arrival->context = context;
    arrival->arrived = std::move(arrived);
    PendingFetch *fetch = arrival->fetch;
    QObject::connect(fetch, &PendingFetch::finished, fetch, [fetch] {
        if (!g_arrival || g_arrival->fetch != fetch)
            return;
        const std::unique_ptr<Arrival> done = std::move(g_arrival);
        QByteArray bytes;
        try {
            // An error page is no clip.
            if (fetch->status() >= 200 && fetch->status() < 300)
                bytes = fetch->body();
        } catch (const ServiceError &) {
        }
        // The fetch is still telling of its end: it goes once it has.
        fetch->deleteLater();
        done->fetch = nullptr;
        if (!bytes.isEmpty() && g_device) {
            g_kept = {done->address, bytes};
            openClip(done->address, bytes, done->play, done->paused);
        }
        // A clip stopped on its way is over: nothing starts for it.
        if (done->play && done->arrived && done->context)
            done->arrived();
    });
    g_arrival = std::move(arrival);
}

void PauseMp3()
{
    if (g_arrival)
        g_arrival->paused = true;
    if (g_device)
        g_device->pause();
}

void ResumeMp3()
{
    if (g_arrival)
        g_arrival->paused = false;
    if (g_device)
        g_device->resume();
}

void CloseMp3()
{
    if (g_arrival)
        g_arrival->play = false;
    if (g_device)
        g_device->close();
}

void ReleaseAudio()
{
    g_arrival.reset();
    g_kept = {};
    if (g_device)
        g_device->release();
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
