#include "system/sysProcesses.h"

#include "system/sysPlatform.h"

#include <QProcess>

QByteArrayList RunningPrograms()
{
    QProcess ps;
    ps.setProcessChannelMode(QProcess::SeparateChannels);
    ps.setStandardInputFile(QProcess::nullDevice());
    ps.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), SysPlatform::ProcessListCommand()});
    if (!ps.waitForFinished(5000)) {
        ps.kill();
        ps.waitForFinished(1000);
        return {};
    }
    return ps.readAllStandardOutput().split('\n');
}

int CountInstances(const QByteArrayList &programs, const QString &prog)
{
    // The tools print UTF-8 paths.
    const QString needle = QLatin1Char('/') + prog;
    int count = 0;
    for (const QByteArray &line : programs)
        if (QString::fromUtf8(line).contains(needle))
            ++count;
    return count;
}

int RunningInstances(const QString &prog)
{
    return CountInstances(RunningPrograms(), prog);
}
