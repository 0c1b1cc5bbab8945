#include "shell/utlSetup.h"

#include "files/clsFiles.h"
#include "journal/clsDebug.h"
#include "shell/defGlVar.h"
#include "shell/utlRunLock.h"
#include "system/clsSystem.h"
#include "system/sysBundle.h"
#include "system/sysPlatform.h"
#include "system/sysProcesses.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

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

StartRefusal RunLockRefusal(QString &message)
{
    message.clear();
    switch (RunLock::Take(message)) {
    case RunLock::Outcome::Held:
        return StartRefusal::None;
    case RunLock::Outcome::Busy:
        return StartRefusal::Installer;
    case RunLock::Outcome::Unusable:
        break;
    }
    return StartRefusal::NoLock;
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

namespace {

// The installers of one listing, as the start-up check counts them.
struct InstallerCount {
    int counted = 0;   // sure to run, this one included
    int pending = 0;   // of this account, not marked yet
    long named = 0;    // another installer counted, to name
};

InstallerCount countInstallers(const QList<SysPlatform::RunningProcess> &processes, bool patient)
{
    const QString installer = QStringLiteral("/Setup_Tarvello.app");
    const long self = long(::getpid());
    InstallerCount n;
    for (const SysPlatform::RunningProcess &p : processes) {
        if (!QString::fromUtf8(p.path).contains(installer))
            continue;
        // The running installer counts itself; the marked ones stop at the
        // lock this one holds.
        if (p.pid == self) {
            ++n.counted;
            continue;
        }
        if (RunLock::Marked(p.pid))
            continue;
        // One that ended meanwhile is gone from the next listing.
        const long account = SysPlatform::ProcessAccount(p.pid);
        if (account < 0 || (patient && account == long(::geteuid()))) {
            ++n.pending;
        } else {
            ++n.counted;
            n.named = n.named ? n.named : p.pid;
        }
    }
    return n;
}

} // namespace

StartRefusal InstancesRefusal(QString &message)
{
    // A run of this account may have been started with this one and not yet
    // have marked itself: it is given this long to do so, or to end.
    const qint64 graceMs = 2000;
    QElapsedTimer clock;
    clock.start();
    QByteArrayList programs;
    for (;;) {
        // One listing serves both counts.
        const QList<SysPlatform::RunningProcess> processes = SysPlatform::RunningProcesses();
        programs.clear();
        for (const SysPlatform::RunningProcess &p : processes)
            programs.append(p.path);
        const InstallerCount n = countInstallers(processes, clock.elapsed() < graceMs);
        if (n.counted >= 2) {
            message = QStringLiteral("Une instance de l'installateur est déjà active.\r\n")
                      + RunLock::ProcessText(n.named);
            return StartRefusal::Installer;
        }
        if (n.counted + n.pending < 2)
            break;
        QThread::msleep(10);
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
