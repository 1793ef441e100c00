#pragma once

#include <QByteArray>

// The processors this process may use: those of its affinity (taskset, a systemd CPUAffinity=)
// and no more than its control group's processor quota (a container's --cpus, CPUQuota=), at
// least one. What the serving threads and the key derivations default to: a thread for every
// core of the machine would queue for the few that the process is given.
int usableCpus();

// The processors that a control group's quota allows: cgroup v2's cpu.max ("max 100000",
// "150000 100000") or v1's quota and period in microseconds; 0 for no limit or a text not
// understood.
int cpusOfQuota(const QByteArray &cpuMax);
int cpusOfQuota(qint64 quotaUs, qint64 periodUs);
