#pragma once

#include "state/AppState.h"

#include <QString>

#include <functional>

class AudioDevice;
class QObject;

namespace PublicFunc {

// The device the audio routines drive; the program installs a media player, tests a fake.
void SetAudioDevice(AudioDevice *device);
AudioDevice *CurrentAudioDevice();

// Closes what plays and plays the clip at the address, without waiting for it: the clip comes
// through the program's own requests (the clip played last is kept, so playing it again fetches
// nothing). Once it is here it plays and is measured: AudioSeconds becomes its length in whole
// seconds (half to even) plus 6, and stays when it cannot be had (the clip cannot be fetched or
// holds no audio). Then `arrived` is called, while its context lives, unless it was stopped or
// another clip was asked for meanwhile; for the clip kept, before PlayMp3 returns.
void PlayMp3(const QString &address, const QObject *context = nullptr, std::function<void()> arrived = {});
// Pause and resume act on a clip still on its way as on one that plays: paused, it comes paused.
void PauseMp3();
void ResumeMp3();
// Stops the clip; one still on its way is measured when it comes, but not played.
void CloseMp3();
// Closes the clip and gives back what playing needed, the clip kept included.
void ReleaseAudio();

// The listening time of a number of seconds, as hours, minutes and seconds.
TimeValue SecondsToTime(qint32 seconds);
// "hh:mm:ss" of a time value; hours run from 00 to 23.
QString TimeText(TimeValue time);

// A media address of the service: one that names its scheme ("http://" or "https://") is used
// as it is; any other is taken relative to DomainUrl.
QString MediaAddress(const QString &address);

} // namespace PublicFunc
