#include "shell/utlSetup.h"

#include "files/clsFiles.h"
#include "journal/clsDebug.h"
#include "shell/defGlVar.h"
#include "system/clsSystem.h"

#include <QDir>
#include <QFileInfo>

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
    // The settings store is loaded from this folder next: it must exist.
    AppFiles->ValidatePath(SharedDir);
}

void StartServices()
{
    // A test may launch the page again in the same process.
    delete AppSys;
    AppSys = new MacSys(AppFiles);
    SetupDir = AppSys->CurrentDir();

    QString bundle = SetupDir;
    const QString macos = QStringLiteral("/Contents/MacOS/");
    if (bundle.endsWith(macos))
        bundle.chop(macos.size() - 1);
    SetupVersion = AppSys->FileVersion(bundle, false);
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
    // The running installer counts itself.
    if (AppSys->InstancesCount(QStringLiteral("Setup_Tarvello.app")) >= 2) {
        message = QStringLiteral("Une instance de l'installateur est déjà active.");
        return StartRefusal::Installer;
    }
    const int running = AppSys->InstancesCount(QStringLiteral("Tarvello.app"));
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
