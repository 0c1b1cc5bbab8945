#include "shell/utlSetup.h"

#include "files/clsFiles.h"
#include "journal/clsDebug.h"
#include "shell/defGlVar.h"
#include "system/clsSystem.h"
#include "system/sysBundle.h"
#include "system/sysPlatform.h"
#include "system/sysProcesses.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor that holds the machine-wide lock for the life of the
// process; the system releases it however the process ends.
int runLockFd = -1;

const char *const RunLockName = "Setup_Tarvello.lock";

} // namespace

QString SandboxRefusal()
{
    const QString root = SetupRoot();
    if (root.isEmpty() || QFileInfo(root).isDir())
        return QString();
    if (!QFileInfo::exists(root) && QDir().mkpath(root) && QFileInfo(root).isDir())
        return QString();
    // Never fall back to the machine's own folders.
    return QStringLiteral("Impossible de créer le répertoire\r\n") + root
           + QStringLiteral("\r\nindiqué par la variable SETUP_ROOT.");
}

void SetGlobalNames()
{
    // Tests launch the page more than once in one process; the file
    // services object holds no state of its own, one is enough.
    if (!AppFiles)
        AppFiles = new MacFiles();

    AppName = QStringLiteral("TarvelloTime");
    ProdName = QStringLiteral("Tarvello");
    HelpName = QStringLiteral("Tarvello Aide");
    HelpAppName = QStringLiteral("Tarvhelp");

    const QString applications = RootedPath(QString::fromLatin1(ApplicationsDir));
    ProgPath = applications + ProdName + QStringLiteral(".app");
    HelpPath = applications + HelpAppName + QStringLiteral(".app");
    SharedDir = RootedPath(QString::fromLatin1(SharedDataDir));
}

void StartGlobals()
{
    SetGlobalNames();
    const QString exe = SysPlatform::ExecutablePath();
    SetupDir = exe.left(exe.lastIndexOf(QLatin1Char('/')) + 1);
    QString bundle = SetupDir;
    const QString macos = QStringLiteral("/Contents/MacOS/");
    if (bundle.endsWith(macos))
        bundle.chop(macos.size() - 1);
    // Read here, not through a tool: a refused start and a query write nothing.
    SetupVersion = BundleVersion(bundle);
}

QString RunLockPath()
{
    // /tmp is there on every machine, open to every user and sticky: each
    // user can make and lock the file, nobody can remove another's.
    return RootedPath(QStringLiteral("/tmp/")) + QString::fromLatin1(RunLockName);
}

StartRefusal RunLockRefusal(QString &message)
{
    message.clear();
    if (runLockFd >= 0)
        return StartRefusal::None;   // a page launched again in this process
    const QString path = RunLockPath();
    const QString dir = QFileInfo(path).absolutePath();
    if (!SetupRoot().isEmpty() && !QFileInfo(dir).isDir())
        QDir().mkpath(dir);
    const QByteArray name = QFile::encodeName(path);
    // Never through a link: another user could point it at a file of ours.
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        struct stat st;
        // Whoever comes next, under any account, must be able to open it.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0666)
            ::fchmod(fd, 0666);
    } else if (errno == EACCES) {
        fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        message = QStringLiteral("Impossible d'ouvrir le verrou de l'installateur\r\n") + path;
        return StartRefusal::NoLock;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            message = QStringLiteral("Une instance de l'installateur est déjà active.");
            return StartRefusal::Installer;
        }
        message = QStringLiteral("Impossible de prendre le verrou de l'installateur\r\n") + path;
        return StartRefusal::NoLock;
    }
    runLockFd = fd;
    return StartRefusal::None;
}

void StartServices()
{
    // The settings store is loaded from this folder next: it must exist.
    AppFiles->ValidatePath(SharedDir);
    // A test may launch the page again in the same process.
    delete AppSys;
    AppSys = new MacSys(AppFiles);
}

QString ProductRunningMessage(int count)
{
    const QString which = count == 1
        ? QStringLiteral("l'instance active")
        : QStringLiteral("les ") + QString::number(count) + QStringLiteral(" instances actives");
    return QStringLiteral("Veuillez fermer ") + which + QStringLiteral(" d'Tarvello.");
}

StartRefusal InstancesRefusal(QString &message)
{
    // One listing serves both counts: each costs a process of its own.
    const QByteArrayList programs = RunningPrograms();
    // The running installer counts itself.
    if (CountInstances(programs, QStringLiteral("Setup_Tarvello.app")) >= 2) {
        message = QStringLiteral("Une instance de l'installateur est déjà active.");
        return StartRefusal::Installer;
    }
    const int running = CountInstances(programs, QStringLiteral("Tarvello.app"));
    if (running > 0) {
        message = ProductRunningMessage(running);
        return StartRefusal::Product;
    }
    message.clear();
    return StartRefusal::None;
}

void StartJournal()
{
    DesktopDir = AppSys->DesktopPath();
    AppSys->ValidateRegInfoKey(RegCurrentUser, ProductKey());
    ProjDir = AppSys->GetRegInfoValue(RegCurrentUser, ProductKey(), QStringLiteral("ProjDir"));
    if (ProjDir.isEmpty())
        ProjDir = SharedDir;

    // The switch file may be a link to a file, never a folder.
    const bool debug = QFileInfo(AppFiles->BuildPath(SharedDir, QStringLiteral("inst"),
                                                     QStringLiteral("dbg"))).isFile();
    delete AppJnl;
    AppJnl = new PlDebug(AppFiles, debug,
                         AppFiles->BuildPath(SharedDir, QStringLiteral("Journaux"), QString()));
    AppJnl->AddToJnl(QStringLiteral("Lancement Setup_Tarvello"), false, true);
}

void DropStartSettings()
{
    if (AppSys)
        AppSys->DropRegInfos();
}

void EndSetupRun()
{
    // Freeing the system services saves the settings store.
    delete AppSys;
    AppSys = nullptr;
    if (AppJnl)
        AppJnl->AddToJnl(QStringLiteral("Fermeture Setup_Tarvello"), false, true);
    delete AppJnl;
    AppJnl = nullptr;
}
