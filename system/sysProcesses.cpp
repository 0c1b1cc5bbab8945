/*
 * Turns the process list into plain paths and counts those that hold a given program's name; the
 * count takes its list as an argument, so it works on a made-up one too.
 */
#include "system/sysProcesses.h"

#include "system/sysPlatform.h"

QByteArrayList RunningPrograms()
{
    QByteArrayList programs;
    for (const SysPlatform::RunningProcess &p : SysPlatform::RunningProcesses())
        programs.append(p.path);
    return programs;
}

int CountInstances(const QByteArrayList &programs, const QString &prog)
{
    // Paths are UTF-8.
    const QString needle = QLatin1Char('/') + prog;
    int count = 0;
    // Each path counts once at most; the leading slash keeps `OldTarvello.app` from matching
    // `Tarvello.app`.
    for (const QByteArray &line : programs)
        if (QString::fromUtf8(line).contains(needle))
            ++count;
    return count;
}

int RunningInstances(const QString &prog)
{
    return CountInstances(RunningPrograms(), prog);
}
