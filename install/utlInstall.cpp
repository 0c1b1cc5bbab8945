#include "install/utlInstall.h"

#include "files/clsFiles.h"
#include "journal/clsDebug.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"

#include <QFileInfo>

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
    // A fill stopped half-way is no filled folder.
    if (FileExists(JoinPath(dir, QString::fromLatin1(FillingMarker))))
        return false;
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

