// Linux: the macOS tools that have no equal here are replaced by stand-ins
// built from tools/macps and tools/macdefaults into the installer's own
// Contents/MacOS folder. They are looked for beside the running program, then
// in the build's bundle (for the tests and tools run from the build folder).

#include "system/sysPlatform.h"

#include "system/platform/procfs.h"

#include "files/clsFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString standIn(const QString &name)
{
    const QString beside = QFileInfo(SysPlatform::ExecutablePath()).absolutePath() + QLatin1Char('/') + name;
    if (QFileInfo(beside).isExecutable())
        return beside;
#ifdef SETUP_STANDIN_DIR
    const QString built = QStringLiteral(SETUP_STANDIN_DIR "/") + name;
    if (QFileInfo(built).isExecutable())
        return built;
#endif
    return name;
}

} // namespace

namespace SysPlatform {

QString NativeExecutablePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QList<RunningProcess> RunningProcesses()
{
    QList<RunningProcess> processes;
    const long self = ::getpid();
    const std::string own = ProcFs::Comm(self);
    for (const long pid : ProcFs::Pids()) {
        // Empty for a process that ended while the list was read.
        const std::string comm = ProcFs::Comm(pid);
        if (comm.empty() || (pid != self && comm == own && ProcFs::Parent(pid) == self))
            continue;
        processes.append({pid, QByteArray::fromStdString(comm)});
    }
    return processes;
}

long ProcessAccount(long pid)
{
    // A process's folder belongs to the account it runs as.
    struct stat st;
    const std::string dir = "/proc/" + std::to_string(pid);
    return ::stat(dir.c_str(), &st) == 0 ? long(st.st_uid) : -1;
}

QString SharedTempFolder()
{
    return QStringLiteral("/tmp/");
}

QString RootRunFolder()
{
    return QStringLiteral("/run/");
}

QString ProcessMemoryCommand()
{
    return ShellQuote(standIn(QStringLiteral("macps"))) + QStringLiteral(" -Ao vsz,rss,comm");
}

QString BundleInfoCommand(const QString &plistPath)
{
    return ShellQuote(standIn(QStringLiteral("macdefaults"))) + QStringLiteral(" read -- ")
        + ShellQuote(plistPath);
}

QStringList MountPoints()
{
    // The fifth field of each line; blanks and backslashes in it are
    // written as three octal digits after a backslash.
    QStringList points;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return points;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QByteArray &raw = fields[4];
        QByteArray point;
        for (int i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                bool ok = false;
                const int code = raw.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    point += char(code);
                    i += 3;
                    continue;
                }
            }
            point += raw[i];
        }
        points << QFile::decodeName(point);
    }
    return points;
}

QString OpenCommand(const QString &path)
{
    // xdg-open may stay with the program it starts; the installer must not.
    return QStringLiteral("xdg-open ") + PathArgument(path)
        + QStringLiteral(" </dev/null >/dev/null 2>&1 &");
}

void SettleTimeZone()
{
    // The C library's default zone, by the name it reads when none is set.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

void RaiseOpenFileLimit()
{
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

} // namespace SysPlatform
