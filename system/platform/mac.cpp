// macOS: the system's own tools.

#include "system/sysPlatform.h"

#include "files/clsFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <mach-o/dyld.h>
#include <sys/mount.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace SysPlatform {

QString NativeExecutablePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    char buf[PATH_MAX];
    uint32_t size = sizeof buf;
    if (_NSGetExecutablePath(buf, &size) != 0)
        return QString();
    return QFileInfo(QFile::decodeName(buf)).canonicalFilePath();
}

QString ProcessListCommand()
{
    return QStringLiteral("ps -Ao comm");
}

QString ProcessMemoryCommand()
{
    return QStringLiteral("ps -Ao vsz,rss,comm");
}

QString BundleInfoCommand(const QString &plistPath)
{
    return QStringLiteral("defaults read ") + PathArgument(plistPath);
}

QStringList MountPoints()
{
    QStringList points;
    struct statfs *mounts = nullptr;
    const int count = getmntinfo(&mounts, MNT_NOWAIT);
    for (int i = 0; i < count; ++i)
        points << QFile::decodeName(mounts[i].f_mntonname);
    return points;
}

QString OpenCommand(const QString &path)
{
    return QStringLiteral("open ") + PathArgument(path);
}

} // namespace SysPlatform
