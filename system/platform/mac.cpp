// macOS: the system's own tools.

#include "system/sysPlatform.h"

#include "files/clsFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <libproc.h>
#include <mach-o/dyld.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syslimits.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace SysPlatform {

QString NativeExecutablePath()
{
    // Qt's own answer needs the application object; a call made before it exists asks the dynamic
    // linker instead.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    char buf[PATH_MAX];
    uint32_t size = sizeof buf;
    if (_NSGetExecutablePath(buf, &size) != 0)
        return QString();
    // The linker may report a path that goes through links; the canonical form resolves them, and
    // is empty if the file is gone.
    return QFileInfo(QFile::decodeName(buf)).canonicalFilePath();
}

QList<RunningProcess> RunningProcesses()
{
    // Every process, as `ps -A` lists them: by the path of its executable,
    // else (another user's kernel task) by its name in parentheses.
    QList<RunningProcess> processes;
    const int count = proc_listallpids(nullptr, 0);
    if (count <= 0)
        return processes;
    // Room for the processes started meanwhile.
    std::vector<pid_t> pids(size_t(count) + 64);
    // The buffer's size goes in as bytes, the number of ids comes back. A failure gives zero or
    // less, so the loop below does not run.
    const int listed = proc_listallpids(pids.data(), int(pids.size() * sizeof(pid_t)));
    const pid_t self = ::getpid();
    char own[PROC_PIDPATHINFO_MAXSIZE];
    // Left empty, `own` equals no path found below, so no process is dropped on a guess.
    if (proc_pidpath(self, own, sizeof own) <= 0)
        own[0] = '\0';
    for (int i = 0; i < listed; ++i) {
        const pid_t pid = pids[size_t(i)];
        char path[PROC_PIDPATHINFO_MAXSIZE];
        if (proc_pidpath(pid, path, sizeof path) > 0) {
            proc_bsdinfo info;
            // The cheap tests come first: the parent is looked up only for another process with
            // the same path. If that lookup fails, the process stays in the list.
            if (pid != self && std::strcmp(path, own) == 0
                && proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, PROC_PIDTBSDINFO_SIZE) == PROC_PIDTBSDINFO_SIZE
                && pid_t(info.pbi_ppid) == self)
                continue;
            processes.append({long(pid), QByteArray(path)});
            continue;
        }
        char name[2 * MAXCOMLEN + 1];
        if (proc_name(pid, name, sizeof name) > 0)
            processes.append({long(pid), QByteArray("(") + name + ')'});
    }
    return processes;
}

long ProcessAccount(long pid)
{
    proc_bsdinfo info;
    if (proc_pidinfo(pid_t(pid), PROC_PIDTBSDINFO, 0, &info, PROC_PIDTBSDINFO_SIZE) != PROC_PIDTBSDINFO_SIZE)
        return -1;
    return long(info.pbi_uid);
}

QString SharedTempFolder()
{
    // /tmp and /var are links into /private.
    return QStringLiteral("/private/tmp/");
}

QString RootRunFolder()
{
    return QStringLiteral("/private/var/run/");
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
    // The array belongs to the C library and must not be freed. MNT_NOWAIT takes what the kernel
    // already holds, so a network mount that does not answer cannot block the call.
    const int count = getmntinfo(&mounts, MNT_NOWAIT);
    for (int i = 0; i < count; ++i)
        points << QFile::decodeName(mounts[i].f_mntonname);
    return points;
}

QString OpenCommand(const QString &path)
{
    // `open` returns once it has handed the path over, so no trailing & is needed.
    return QStringLiteral("open ") + PathArgument(path);
}

void SettleTimeZone()
{
}

void RaiseOpenFileLimit()
{
    // The hard limit is often "unlimited", which setrlimit refuses for open
    // files: OPEN_MAX is the most a process may ask for.
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return;
    const rlim_t most = std::min<rlim_t>(rl.rlim_max, OPEN_MAX);
    // The soft limit is only ever raised: 256 under an unlimited hard limit becomes OPEN_MAX,
    // while one already at or above that stays.
    if (rl.rlim_cur < most) {
        rl.rlim_cur = most;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

} // namespace SysPlatform
