#pragma once

#include "state/AppState.h"

#include <QString>

class AudioDevice;

namespace PublicFunc {

// The device the audio routines drive; the program installs a media player, tests a fake.
void SetAudioDevice(AudioDevice *device);
AudioDevice *CurrentAudioDevice();

// Closes what plays, opens and plays the clip at the address, and measures it: AudioSeconds
// becomes its length in whole seconds (half to even) plus 6, and stays when it cannot be had.
void PlayMp3(const QString &address);
void PauseMp3();
void ResumeMp3();
void CloseMp3();

// The listening time of a number of seconds, as hours, minutes and seconds.
TimeValue SecondsToTime(qint32 seconds);
// "hh:mm:ss" of a time value; hours run from 00 to 23.
QString TimeText(TimeValue time);

// A media address of the service: one that names its scheme ("http://" or "https://") is used
// as it is; any other is taken relative to DomainUrl.
QString MediaAddress(const QString &address);

} // namespace PublicFunc
