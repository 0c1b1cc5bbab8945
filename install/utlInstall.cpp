#include "install/utlInstall.h"

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "journal/clsDebug.h"
#include "shell/defGlVar.h"
#include "system/clsSystem.h"
#include "system/sysPlatform.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

PartStartProc partStarted;
PartProgressProc partProgress;

// There, or a link standing there, even a broken one.
bool present(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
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

bool RunInstallProgs(bool productLink, bool helpLink)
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
    bool done = RunCopyPart(QStringLiteral("Prog1"), ProgPath);
    done = RunCopyPart(QStringLiteral("Prog2"), HelpPath) && done;
    done = RunCopyPart(QStringLiteral("Aide"), help) && done;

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
    if (desktop && !LinkFaults(productLink, helpLink).isEmpty())
        done = false;
    DropEmptyBundles();
    JournalLine(QStringLiteral("Installation programmes terminée"));
    return done;
}

bool RunInstallProjects()
{
    const QString ini = ProjectsIniPath();
    const bool existed = FileExists(ini);
    const bool unpacked = RunCopyPart(QStringLiteral("Data"), ProjDir);
    if (!existed)
        return unpacked;
    // A reinstallation, whether the part could be unpacked or not: the
    // product is told not to present itself again.
    int rc = 0;
    QString text = AppFiles->ReadASCIIFile(ini, rc, true);
    if (rc != 0)
        return false;   // nothing was read: writing would empty the file
    const QString first = QString::fromLatin1(PresFlagFirst);
    const int at = int(text.indexOf(first));
    if (at < 0)
        return unpacked;
    text.replace(at, first.size(), QString::fromLatin1(PresFlagAgain));
    return AppFiles->WriteASCIIFile(ini, text) == 0 && unpacked;
}

bool RunUninstallProgs()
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
    return ProductLeftovers().isEmpty();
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
    return !present(ProjDir);
}

// Checked on the file system afterwards: the commands that make and remove
// links say nothing of how they went.
QStringList LinkFaults(bool productLink, bool helpLink)
{
    QStringList faults;
    if (DesktopDir.isEmpty())
        return faults;
    const auto check = [&faults](const QString &link, const QString &target, bool wanted) {
        const QFileInfo at(link);
        if (wanted && (!at.isSymLink() || QDir::cleanPath(at.symLinkTarget()) != QDir::cleanPath(target)))
            faults << QStringLiteral("lien non créé : ") + link;
        else if (!wanted && at.isSymLink())
            faults << QStringLiteral("lien non supprimé : ") + link;
    };
    check(ProductLinkPath(), ProgPath, productLink);
    check(HelpLinkPath(), HelpPath, helpLink);
    for (const QString &fault : faults)
        JournalLine(QStringLiteral("Lien du bureau : ") + fault);
    return faults;
}

QStringList ProductLeftovers()
{
    QStringList left;
    for (const QString &path : {ProgPath, HelpPath})
        if (present(path))
            left << path;
    if (!DesktopDir.isEmpty())
        for (const QString &link : {ProductLinkPath(), HelpLinkPath()})
            if (QFileInfo(link).isSymLink())
                left << link;
    return left;
}

void DropEmptyBundles()
{
    for (const QString &bundle : {ProgPath, HelpPath}) {
        if (bundle.isEmpty() || QFileInfo(bundle).isSymLink() || !QFileInfo(bundle).isDir())
            continue;
        // Folders only, made on the way to parts that could not be unpacked.
        QDirIterator it(bundle, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        bool holdsFiles = false;
        while (!holdsFiles && it.hasNext()) {
            const QFileInfo entry(it.next());
            holdsFiles = entry.isSymLink() || !entry.isDir();
        }
        if (!holdsFiles)
            QDir(bundle).removeRecursively();
    }
}
