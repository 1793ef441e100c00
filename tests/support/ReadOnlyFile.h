#pragma once

#include <QString>

// Makes a file read-only for this process, or writable again; false when that failed. Each
// system has its own way (ReadOnlyFileLinux.cpp, ReadOnlyFileWindows.cpp).
bool setReadOnly(const QString &path, bool on);
