#include "install/utlChoices.h"

#include "files/SafePath.h"
#include "files/clsFiles.h"
#include "install/utlInstall.h"
#include "install/utlOwner.h"
#include "system/sysGlobals.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool linkTo(const QString &link, const QString &target)
{
    const QFileInfo at(link);
    return at.isSymLink() && QDir::cleanPath(at.symLinkTarget()) == QDir::cleanPath(target);
}

} // namespace

InstallChoice DefaultChoice(const QString &projDir)
{
    InstallChoice choice;
    choice.program = true;
    choice.productLink = true;
    // An update proposes the links as they are, so that the proposed run
    // removes none that the user kept, nor makes one the user removed.
    const QFileInfo bundle(ProgPath);
    if (bundle.isDir() && !bundle.isSymLink() && !DesktopDir.isEmpty()) {
        choice.productLink = linkTo(ProductLinkPath(), ProgPath);
        choice.helpLink = linkTo(HelpLinkPath(), HelpPath);
    }
    // A new or partly filled projects folder gets its content proposed; a
    // complete one is left alone unless asked.
    choice.projects = !ProjectsFolderFilled(projDir);
    return choice;
}

bool LinksAllowed(const InstallChoice &choice)
{
    return choice.program || (!choice.productLink && !choice.helpLink);
}

InstallChoice WithProgram(InstallChoice choice, bool on)
{
    choice.program = on;
    choice.productLink = on;
    choice.helpLink = false;
    return choice;
}

bool MakeChosenDir(const QString &path)
{
    if (path.isEmpty())
        return false;
    // Folders made for another account are that account's (a run by the
    // superuser), so that the run's content can follow them.
    const Heir heir = HeirOf(path);
    AppFiles->ValidatePath(path);
    const bool made = DirectoryExists(path);
    HandOver(heir, path);
    return made;
}

QString DirNotMadeMessage(const QString &path)
{
    QString mess = QStringLiteral("Impossible de créer le répertoire\r\n") + path;
    // A link of another account on the way is named.
    int err = 0;
    if (!SafePath::OpenFolder(path, err).ok() && err == SafePath::UnsafeLink)
        mess += QStringLiteral("\r\n") + SafePath::UnsafeLinkReason() + QLatin1Char('.');
    return mess;
}
