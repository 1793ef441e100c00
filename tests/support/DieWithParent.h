#pragma once

#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

// A process that a test or a benchmark starts ends with it, also when it dies without stopping
// the process (a crash, the kill of a time-out): the system kills the child once its parent is
// gone. Elsewhere the test stops what it started.
inline void dieWithParent(QProcess &process)
{
#ifdef Q_OS_LINUX
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have gone before the request was made.
        if (getppid() != parent)
            _exit(1);
    });
#else
    Q_UNUSED(process);
#endif
}
