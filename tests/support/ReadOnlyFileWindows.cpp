#include "ReadOnlyFile.h"

#include <QFile>

// On Windows the file's read-only attribute, which Qt sets for a file that loses its write
// permission, refuses writes to every user, administrators included.
bool setReadOnly(const QString &path, bool on)
{
    const QFile::Permissions readable =
        QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions writable = QFile::WriteOwner | QFile::WriteUser;
    return QFile::setPermissions(path, on ? readable : readable | writable);
}
