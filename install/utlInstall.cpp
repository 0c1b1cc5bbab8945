#include "install/utlInstall.h"

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "journal/clsDebug.h"
#include "shell/defGlVar.h"
#include "system/clsSystem.h"
#include "system/sysPlatform.h"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

PartStartProc partStarted;
PartProgressProc partProgress;

// The path with links and "." or ".." resolved, as the system will follow
// it; a path that does not exist is only cleaned.
QString resolved(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(path) : real;
}

// The user's home folder as HOME gives it and as the user database does.
QStringList homeFolders()
{
    QStringList homes;
    const QString env = qEnvironmentVariable("HOME");
    if (!env.isEmpty())
        homes << resolved(env);
    if (const passwd *pw = getpwuid(getuid()))
        if (pw->pw_dir && *pw->pw_dir)
            homes << resolved(QFile::decodeName(pw->pw_dir));
    homes.removeDuplicates();
    return homes;
}

// The system's own top-level folders, as named and as the system resolves
// them (on macOS /tmp, /var and /etc lie in /private).
QStringList systemFolders()
{
    QStringList folders;
    for (const char *name : {"/Applications", "/Library", "/Network", "/System", "/Users",
                             "/Volumes", "/bin", "/boot", "/cores", "/dev", "/etc", "/home",
                             "/lib", "/lib32", "/lib64", "/media", "/mnt", "/opt", "/private",
                             "/proc", "/root", "/run", "/sbin", "/srv", "/sys", "/tmp", "/usr",
                             "/var"}) {
        folders << QString::fromLatin1(name) << resolved(QString::fromLatin1(name));
    }
    folders.removeDuplicates();
    return folders;
}

// A folder whose device is not its parent's holds a whole file system.
bool onOtherDevice(const QString &real)
{
    struct stat self, parent;
    return ::stat(QFile::encodeName(real).constData(), &self) == 0
           && ::stat(QFile::encodeName(real + QStringLiteral("/..")).constData(), &parent) == 0
           && self.st_dev != parent.st_dev;
}

// Why removing the folder would take a folder of the system or the
// applications folder; "" when it would not.
QString systemFolderRefusal(const QString &path)
{
    const QString inside = path + QLatin1Char('/');
    const QStringList system = systemFolders();
    if (system.contains(path))
        return QStringLiteral("c'est un dossier du système.");
    for (const QString &folder : system)
        if (folder.startsWith(inside))
            return QStringLiteral("il contient un dossier du système (") + folder
                   + QStringLiteral(").");
    const QString apps = resolved(RootedPath(QString::fromLatin1(ApplicationsDir)));
    if (path == apps)
        return QStringLiteral("c'est le dossier des applications.");
    if (apps.startsWith(inside))
        return QStringLiteral("il contient le dossier des applications.");
    return QString();
}

// Why removing the folder would empty a whole disk; "" when it would not.
// `real` is resolved.
QString mountRefusal(const QString &real)
{
    if (onOtherDevice(real) || QFileInfo(real).absolutePath() == QLatin1String("/Volumes"))
        return QStringLiteral("c'est un disque entier (point de montage).");
    for (const QString &point : SysPlatform::MountPoints()) {
        if (point == real)
            return QStringLiteral("c'est un disque entier (point de montage).");
        if (point.startsWith(real + QLatin1Char('/')))
            return QStringLiteral("il contient un disque (point de montage ") + point
                   + QStringLiteral(").");
    }
    return QString();
}

} // namespace

QString JoinPath(const QString &dir, const QString &name, const QString &ext)
{
    QString d = dir;
    while (d.endsWith(QLatin1Char('/')))
        d.chop(1);
    // Only the name goes through BuildPath, so only its "|" become "/".
    return d + AppFiles->BuildPath(QString(), name, ext);
}

QString InstDataDir()
{
    QString macos = SetupDir;
    while (macos.endsWith(QLatin1Char('/')))
        macos.chop(1);
    return JoinPath(AppFiles->RemoveLastPathElt(macos), QStringLiteral("InstData"));
}

QString PartPath(const QString &part)
{
    return JoinPath(InstDataDir(), part, QStringLiteral("txt"));
}

QString HelpFolder()
{
    return JoinPath(ProgPath, QStringLiteral("Contents|Aide"));
}

QString ProductLinkPath()
{
    return JoinPath(DesktopDir, AppName);
}

QString HelpLinkPath()
{
    return JoinPath(DesktopDir, HelpName);
}

QString ProjectsIniPath()
{
    return JoinPath(ProjDir, QStringLiteral("Tarvello"), QStringLiteral("ini"));
}

bool ProjectsFolderFilled(const QString &dir)
{
    const QStringList folders = AppFiles->DirList(dir);
    return folders.contains(QStringLiteral("Projets"), Qt::CaseSensitive)
           && folders.contains(QStringLiteral("Reference"), Qt::CaseSensitive);
}

QString ProjDirRefusal(const QString &dir)
{
    // A relative path would name another folder for every working folder:
    // the removal could then delete a folder that was never installed.
    if (!dir.startsWith(QLatin1Char('/')))
        return QStringLiteral("Le répertoire des projets doit être donné par son chemin complet, "
                              "commençant par « / » :\r\n")
               + dir;
    // The settings store keeps no blank at the end of a value: the folder
    // recorded would not be this one.
    if (dir.back().unicode() <= 32)
        return QStringLiteral("Le répertoire des projets ne peut pas se terminer par un espace "
                              "ou un caractère invisible :\r\n")
               + dir;
    if (AppSys) {
        const QString why =
            AppSys->RegInfoRefusal(RegCurrentUser, ProductKey(), QStringLiteral("ProjDir"), dir);
        if (!why.isEmpty())
            return QStringLiteral("Le répertoire des projets ne peut pas être retenu.\r\n") + why;
    }
    return QString();
}

QString ProjDirRemovalRefusal(const QString &dir)
{
    if (dir.isEmpty())
        return QString();
    const QString head = QStringLiteral("Le dossier des projets ne sera pas supprimé :\r\n") + dir
                         + QStringLiteral("\r\n");
    if (!dir.startsWith(QLatin1Char('/')))
        return head + QStringLiteral("ce n'est pas un chemin complet.");
    // A link is removed as a link: what it points to stays. The system's
    // own links (/bin, /tmp on macOS) stay too.
    if (QFileInfo(dir).isSymLink()) {
        const QString why = systemFolderRefusal(QDir::cleanPath(dir));
        return why.isEmpty() ? QString() : head + why;
    }
    const QString real = resolved(dir);
    if (real == QLatin1String("/"))
        return head + QStringLiteral("c'est la racine du disque.");
    for (const QString &home : homeFolders()) {
        if (real == home)
            return head + QStringLiteral("c'est votre dossier personnel.");
        if (home.startsWith(real + QLatin1Char('/')))
            return head + QStringLiteral("il contient votre dossier personnel.");
    }
    QString why = systemFolderRefusal(real);
    if (why.isEmpty())
        why = mountRefusal(real);
    return why.isEmpty() ? QString() : head + why;
}

void RecordInstallDirs(const QString &progPath, const QString &projDir)
{
    ProgPath = progPath;
    QString dir;
    AppFiles->DirPath(ProgPath, dir);
    // The help bundle always sits beside the product bundle.
    HelpPath = JoinPath(dir, HelpAppName, QStringLiteral("app"));
    ProjDir = projDir;
    // A store that could not be read is left alone; the run goes on all the
    // same, with the folders chosen. Both are tried, whatever the first gives.
    const bool dirRecorded =
        AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), QStringLiteral("InstallDir"), ProgPath);
    const bool projRecorded =
        AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), QStringLiteral("ProjDir"), ProjDir);
    if (!dirRecorded || !projRecorded)
        JournalLine(QStringLiteral("Dossiers choisis non enregistrés dans les réglages"));
}

void JournalLine(const QString &line)
{
    if (AppJnl)
        AppJnl->AddToJnl(line, false, true);
}

void SetPartReporter(PartStartProc started, PartProgressProc progress)
{
    partStarted = std::move(started);
    partProgress = std::move(progress);
}

bool DesktopKnown()
{
    if (!DesktopDir.isEmpty())
        return true;
    JournalLine(QStringLiteral("Dossier personnel inconnu : liens du bureau non traités"));
    return false;
}

bool RunCopyPart(const QString &part, const QString &dest)
{
    if (partStarted)
        partStarted(part, dest);
    AppFiles->ValidatePath(dest);
    AppFiles->UnpackProgress = partProgress;
    const int rc = AppFiles->ConvertHexaToRep(PartPath(part), dest);
    AppFiles->UnpackProgress = nullptr;
    if (rc == 0)
        return true;
    // The user has seen why; the run goes on with its next step.
    JournalLine(QStringLiteral("Échec du décompactage de ") + part + QStringLiteral(" dans ") + dest);
    return false;
}

void RunInstallProgs(bool productLink, bool helpLink)
{
    JournalLine(QStringLiteral("Installation d'Tarvello"));
    const QString prodLinkPath = ProductLinkPath();
    const QString helpLinkPath = HelpLinkPath();
    const bool desktop = DesktopKnown();
    // A plain file of a link's name goes; a link to a bundle is replaced below.
    if (desktop) {
        AppFiles->RemoveFile(prodLinkPath);
        AppFiles->RemoveFile(helpLinkPath);
    }

    // Help pages of an earlier version must not outlive it; the rest of the
    // product bundle is written over.
    const QString help = HelpFolder();
    AppFiles->RemoveDirFiles(help);
    RunCopyPart(QStringLiteral("Prog1"), ProgPath);
    RunCopyPart(QStringLiteral("Prog2"), HelpPath);
    RunCopyPart(QStringLiteral("Aide"), help);

    if (desktop) {
        AppSys->DeleteLink(prodLinkPath);
        if (productLink) {
            AppFiles->ValidatePath(DesktopDir);
            AppSys->CreateLink(ProgPath, prodLinkPath, QString(), QString());
        }
        AppSys->DeleteLink(helpLinkPath);
        if (helpLink) {
            AppFiles->ValidatePath(DesktopDir);
            AppSys->CreateLink(HelpPath, helpLinkPath, QString(), QString());
        }
    }
    JournalLine(QStringLiteral("Installation programmes terminée"));
}

void RunInstallProjects()
{
    const QString ini = ProjectsIniPath();
    const bool existed = FileExists(ini);
    RunCopyPart(QStringLiteral("Data"), ProjDir);
    if (!existed)
        return;
    // A reinstallation: the product is told not to present itself again.
    int rc = 0;
    QString text = AppFiles->ReadASCIIFile(ini, rc, true);
    if (rc != 0)
        return;   // nothing was read: writing would empty the file
    const QString first = QString::fromLatin1(PresFlagFirst);
    const int at = int(text.indexOf(first));
    if (at < 0)
        return;
    text.replace(at, first.size(), QString::fromLatin1(PresFlagAgain));
    AppFiles->WriteASCIIFile(ini, text);
}

void RunUninstallProgs()
{
    JournalLine(QStringLiteral("Désinstallation d'Tarvello"));
    for (const QString &bundle : {ProgPath, HelpPath}) {
        AppFiles->RemoveDirFiles(bundle);
        // A bundle replaced by a link to a file, or by a broken link, is no
        // folder to empty: the link itself goes, never what it points to.
        if (QFileInfo(bundle).isSymLink())
            AppSys->DeleteLink(bundle);
    }
    if (DesktopKnown()) {
        AppSys->DeleteLink(ProductLinkPath());
        AppSys->DeleteLink(HelpLinkPath());
    }
    JournalLine(QStringLiteral("Désinstallation programmes terminée"));
}

bool RunUninstallProjects()
{
    // The folder comes from the settings store, which anyone can edit: it
    // must never turn a removal into the loss of a whole disk or home.
    const QString why = ProjDirRemovalRefusal(ProjDir);
    if (!why.isEmpty()) {
        JournalLine(QStringLiteral("Dossier des projets non supprimé : ") + ProjDir);
        ShowDial(why, QStringLiteral("O"), QStringLiteral("O"), QStringLiteral("W"), 0,
                 QStringLiteral("CC"));
        return false;
    }
    AppFiles->RemoveDirFiles(ProjDir);
    AppFiles->RemoveDir(ProjDir);
    return true;
}
