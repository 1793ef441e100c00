#include "ReadOnlyFile.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Makes a file read-only, or writable again, even for root (CI runs as root): root writes through
// a file's mode bits, not through its immutable flag, whose mode cannot change while it is set.
bool setReadOnly(const QString &path, bool on)
{
    const auto immutable = [&path](bool set) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = set ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    };
    const bool asRoot = ::geteuid() == 0;
    if (!on && asRoot && !immutable(false))
        return false;
    const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    if (!QFile::setPermissions(path, on ? readable : readable | QFile::WriteOwner))
        return false;
    return !on || !asRoot || immutable(true);
}
