// MacSys: the program's folders, shell commands, desktop links, and the
// questions answered from a tool's output captured in a temporary file.

#include "system/clsSystem.h"

#include "files/SafePath.h"
#include "files/clsFiles.h"
#include "files/clsFilesStaging.h"
#include "system/sysGlobals.h"
#include "system/sysPlatform.h"
#include "system/sysProcesses.h"
#include "util/utlStrings.h"

#include <QFileInfo>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

MacSys::MacSys(GenFiles *GF)
{
    GFil = GF;
    CurrProg = ProgName();
    InfosDir = SharedDir.isEmpty() ? RootedPath(QString::fromLatin1(SharedDataDir)) : SharedDir;
    InfosPath = GFil->BuildPath(InfosDir, QStringLiteral("RegInfos"), QStringLiteral("infos"));
    LoadRegInfos();
}

MacSys::~MacSys()
{
    SaveRegInfos();
}

QString MacSys::SysType()
{
    return QStringLiteral("Mac");
}

QString MacSys::DesktopPath()
{
    return UserDesktopPath();
}

QString UserDesktopPath()
{
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        if (const passwd *pw = getpwuid(getuid()))
            home = QFile::decodeName(pw->pw_dir);
    }
    // No home folder, no desktop: never one at the disk's root.
    return home.isEmpty() ? QString() : home + QStringLiteral("/Desktop");
}

QString MacSys::FullProgName()
{
    const QString exe = SysPlatform::ExecutablePath();
    return exe.mid(exe.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral(".app");
}

void MacSys::ShellExec(const QString &path, int)
{
    CommandExec(SysPlatform::OpenCommand(path));
}

void MacSys::CommandExec(const QString &cmd)
{
    RunShell(cmd);
}

void MacSys::CreateLink(const QString &ObjPath, const QString &LinkPath, const QString &,
                        const QString &)
{
    // Made in the folder held open, as ln would make it but without a name
    // resolved twice: a folder renamed above it meanwhile takes the link
    // nowhere else. An existing entry is left alone, as a failed ln leaves it.
    int err = 0;
    QByteArray leaf;
    const SafePath::Fd dir = SafePath::OpenParent(LinkPath, leaf, err);
    if (dir.ok() && !leaf.isEmpty())
        ::symlinkat(QFile::encodeName(ObjPath).constData(), dir.get(), leaf.constData());
}

void MacSys::DeleteLink(const QString &LinkPath)
{
    // As "rm -f": a missing link is no error, a folder stays.
    int err = 0;
    QByteArray leaf;
    const SafePath::Fd dir = SafePath::OpenParent(LinkPath, leaf, err);
    struct stat st;
    if (dir.ok() && !leaf.isEmpty()
        && ::fstatat(dir.get(), leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        ::unlinkat(dir.get(), leaf.constData(), 0);
}

QString MacSys::TempOutputPath()
{
    // A temporary name: a run killed before it reads the output leaves a
    // file that the next run knows for a leftover.
    return Staging::SiblingName(GFil->BuildPath(InfosDir, QStringLiteral("sortie"), QStringLiteral("txt")));
}

int MacSys::GetAppInfos(QStringList &lines, const QString &appname, const QString &cmd, int wait)
{
    const QString tmp = TempOutputPath();
    CommandExec(cmd + QStringLiteral(" > ") + ShellQuote(tmp));
    if (GFil->WaitForFile(tmp, appname, wait) < 0) {
        GFil->RemoveFile(tmp);
        return 0;
    }
    // The tools print UTF-8 paths; read them as the wait above did.
    const QString text = GFil->ReadTextFile(tmp, true);
    GFil->RemoveFile(tmp);
    QStringList all;
    SplitToList(all, text, 0, QLatin1Char('\n'));
    lines.clear();
    const QString needle = QLatin1Char('/') + appname;
    for (const QString &line : qAsConst(all))
        if (line.contains(needle))
            lines.append(line);
    return int(lines.size());
}

int MacSys::InstancesCount(const QString &prog)
{
    return RunningInstances(prog);
}

QString MacSys::FileVersion(const QString &AppPath, bool)
{
    const QString tmp = TempOutputPath();
    CommandExec(SysPlatform::BundleInfoCommand(AppPath + QStringLiteral("/Contents/Info.plist"))
                + QStringLiteral(" > ") + ShellQuote(tmp));
    if (GFil->WaitForFile(tmp, QStringLiteral("CFBundleVersion"), 5000) < 0) {
        GFil->RemoveFile(tmp);
        return QString();
    }
    const QString text = GFil->ReadTextFile(tmp, true);
    GFil->RemoveFile(tmp);
    return BundleVersionFromListing(text);
}

void MacSys::MemInfos(quint64 &Total, quint64 &Avail, quint64 &Used)
{
    Total = 1;
    Avail = 1;
    Used = 0;
    QStringList lines;
    if (GetAppInfos(lines, FullProgName(), SysPlatform::ProcessMemoryCommand(), 2000) < 1)
        return;
    quint64 vsz = 0, rss = 0;
    MemFiguresFromLine(lines.first(), vsz, rss);
    Total = vsz;
    Used = rss;
    Avail = vsz >= rss ? vsz - rss : 0;
}
