/*
 * Works out how many threads the process can run at once. usableCpus starts from the machine's
 * processors, takes the affinity mask's count instead when the kernel gives it, and lowers that to
 * the control group's quota if there is one. The group's path comes from /proc/self/cgroup and its
 * limit from files under /sys/fs/cgroup. A quota of 0 stands for no limit, so a file that is
 * missing or not understood leaves the count as it was.
 */
#include "UsableCpus.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <thread>

#include <sched.h>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// The quota of this process's control group, or 0: cgroup v2 (one hierarchy, "0::/path"), then
// v1's cpu controller.
int cgroupCpus()
{
    const QList<QByteArray> lines = readFile(QStringLiteral("/proc/self/cgroup")).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(':');
        // An unreadable file gives one empty line, which has a single field and is passed over
        // here.
        if (fields.size() < 3)
            continue;
        const QString path = QString::fromUtf8(fields.at(2));
        if (fields.at(0) == "0" && fields.at(1).isEmpty()) {
            // Without a v2 quota the loop goes on, so where both hierarchies are mounted a v1 cpu
            // line can still decide.
            if (const int cpus = cpusOfQuota(readFile(QStringLiteral("/sys/fs/cgroup") + path + QStringLiteral("/cpu.max"))))
                return cpus;
        } else if (fields.at(1).split(',').contains("cpu")) {
            for (const QString &root : {QStringLiteral("/sys/fs/cgroup/cpu,cpuacct"), QStringLiteral("/sys/fs/cgroup/cpu")}) {
                const QByteArray quota = readFile(root + path + QStringLiteral("/cpu.cfs_quota_us"));
                // The first mount point whose file has content decides, even when its quota is -1,
                // which gives 0.
                if (!quota.isEmpty())
                    return cpusOfQuota(quota.toLongLong(),
                                       readFile(root + path + QStringLiteral("/cpu.cfs_period_us")).toLongLong());
            }
        }
    }
    return 0;
}

} // namespace

// Rounds up by adding the period less one: 150000 over 100000 gives 249999 / 100000 = 2.
int cpusOfQuota(qint64 quotaUs, qint64 periodUs)
{
    // Version 1 writes -1 for no quota; a period of 0 must not reach the division.
    if (quotaUs <= 0 || periodUs <= 0)
        return 0;
    // A quota of 1.5 processors lets 2 threads run, each part of the time.
    return int(std::max<qint64>(1, (quotaUs + periodUs - 1) / periodUs));
}

int cpusOfQuota(const QByteArray &cpuMax)
{
    const QList<QByteArray> fields = cpuMax.simplified().split(' ');
    if (fields.size() != 2 || fields.at(0) == "max")
        return 0;
    bool quotaOk = false, periodOk = false;
    const qint64 quota = fields.at(0).toLongLong(&quotaOk), period = fields.at(1).toLongLong(&periodOk);
    return quotaOk && periodOk ? cpusOfQuota(quota, period) : 0;
}

int usableCpus()
{
    // hardware_concurrency may give 0 when the number is not known.
    int cpus = int(std::max(1u, std::thread::hardware_concurrency()));
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = std::max(1, CPU_COUNT(&set));
    if (const int quota = cgroupCpus())
        cpus = std::min(cpus, quota);
    return cpus;
}
