// Which folders may be a projects folder, and which the removal may delete.
// The folder comes from the directory page, the command line or the settings
// store, which anyone can edit: the removal must never turn into the loss of
// a folder that was never the product's.

#include "install/utlInstall.h"

#include "files/packed/PackedPart.h"
#include "files/SafePath.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"
#include "system/sysPlatform.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path with links and "." or ".." resolved, as the system will follow
// it; a path that does not exist is only cleaned.
QString resolvedPath(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(path) : real;
}

bool inside(const QString &path, const QString &folder)
{
    return folder == QLatin1String("/") ? path != folder
                                        : path.startsWith(folder + QLatin1Char('/'));
}

// A fixed folder as named, as the system resolves it, and below the sandbox.
void addFolder(QStringList &folders, const QString &folder)
{
    folders << folder << resolvedPath(folder);
    if (!SetupRoot().isEmpty())
        folders << resolvedPath(RootedPath(folder));
}

// The user's home folder as HOME gives it and as the user database does.
QStringList ownHomes()
{
    QStringList homes;
    const QString env = qEnvironmentVariable("HOME");
    if (!env.isEmpty())
        homes << resolvedPath(env);
    if (const passwd *pw = getpwuid(getuid()))
        if (pw->pw_dir && *pw->pw_dir)
            homes << resolvedPath(QFile::decodeName(pw->pw_dir));
    homes.removeDuplicates();
    return homes;
}

// The system's own top-level folders (on macOS /tmp, /var and /etc lie in
// /private).
QStringList systemFolders()
{
    QStringList folders;
    for (const char *name : {"/Applications", "/Library", "/Network", "/System", "/Users",
                             "/Volumes", "/bin", "/boot", "/cores", "/dev", "/etc", "/home",
                             "/lib", "/lib32", "/lib64", "/media", "/mnt", "/opt", "/private",
                             "/proc", "/root", "/run", "/sbin", "/srv", "/sys", "/tmp", "/usr",
                             "/var"})
        addFolder(folders, QString::fromLatin1(name));
    folders.removeDuplicates();
    return folders;
}

// The folders whose whole tree is the system's: nothing inside one is a
// user's folder, except in the temporary folders.
QStringList systemTrees()
{
    QStringList folders;
    for (const char *name : {"/Library", "/Network", "/System", "/bin", "/boot", "/cores", "/dev",
                             "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/opt", "/private",
                             "/proc", "/run", "/sbin", "/srv", "/sys", "/usr", "/var"})
        addFolder(folders, QString::fromLatin1(name));
    folders.removeDuplicates();
    return folders;
}

QStringList temporaryTrees()
{
    QStringList folders;
    for (const char *name : {"/tmp", "/var/tmp", "/private/tmp", "/private/var/tmp",
                             "/var/folders", "/private/var/folders"})
        addFolder(folders, QString::fromLatin1(name));
    folders << resolvedPath(QDir::tempPath());
    folders.removeDuplicates();
    return folders;
}

QString systemTreeRefusal(const QString &path)
{
    const QStringList temporary = temporaryTrees();
    for (const QString &folder : systemTrees()) {
        if (!inside(path, folder))
            continue;
        // A temporary folder inside this one frees what it holds; one
        // elsewhere (the sandbox's own /tmp) does not.
        bool freed = false;
        for (const QString &tmp : temporary)
            freed = freed || ((tmp == folder || inside(tmp, folder)) && inside(path, tmp));
        if (!freed)
            return QStringLiteral("il est dans un dossier du système (") + folder
                   + QStringLiteral(").");
    }
    return QString();
}

// Why removing the folder would take a folder of the system or the
// applications folder, or something inside them; "" when it would not.
QString systemFolderRefusal(const QString &path)
{
    const QString apps = resolvedPath(RootedPath(QString::fromLatin1(ApplicationsDir)));
    if (path == apps)
        return QStringLiteral("c'est le dossier des applications.");
    if (inside(apps, path))
        return QStringLiteral("il contient le dossier des applications.");
    if (inside(path, apps)) {
        // Only the product's own bundles belong to it there.
        const QStringList bundles{resolvedPath(ProgPath), resolvedPath(HelpPath),
                                  apps + QLatin1Char('/') + ProdName + QStringLiteral(".app"),
                                  apps + QLatin1Char('/') + HelpAppName + QStringLiteral(".app")};
        for (const QString &bundle : bundles)
            if (!bundle.isEmpty() && (path == bundle || inside(path, bundle)))
                return QString();
        return QStringLiteral("il est dans le dossier des applications.");
    }
    const QStringList system = systemFolders();
    if (system.contains(path))
        return QStringLiteral("c'est un dossier du système.");
    for (const QString &folder : system)
        if (inside(folder, path))
            return QStringLiteral("il contient un dossier du système (") + folder
                   + QStringLiteral(").");
    return systemTreeRefusal(path);
}

// Why the folder is, or holds, the home folder of an account of the user
// database; "" when it is neither.
QString accountHomeRefusal(const QString &path)
{
    QString why;
    setpwent();
    while (const passwd *pw = getpwent()) {
        if (!pw->pw_dir || !*pw->pw_dir)
            continue;
        const QString named = QDir::cleanPath(QFile::decodeName(pw->pw_dir));
        const QString account = QFile::decodeName(pw->pw_name);
        for (const QString &home : {named, resolvedPath(named)}) {
            if (path == home)
                why = QStringLiteral("c'est le dossier personnel du compte « ") + account
                      + QStringLiteral(" ».");
            else if (inside(home, path))
                why = QStringLiteral("il contient le dossier personnel du compte « ") + account
                      + QStringLiteral(" » (") + home + QStringLiteral(").");
        }
        if (!why.isEmpty())
            break;
    }
    endpwent();
    return why;
}

// The machine's shared folder, which holds the shared data folder.
QString sharedFolderRefusal(const QString &path)
{
    QStringList shared;
    const QString data = QString::fromLatin1(SharedDataDir);
    addFolder(shared, data.left(data.lastIndexOf(QLatin1Char('/'))));
    return shared.contains(path) ? QStringLiteral("c'est le dossier partagé de la machine.")
                                 : QString();
}

// What the product can never have chosen: the system, the accounts' homes,
// the shared folder, what the applications folder holds but the product's
// bundles. `real` is resolved.
QString foreignFolderRefusal(const QString &real)
{
    if (real == QLatin1String("/"))
        return QStringLiteral("c'est la racine du disque.");
    QString why = systemFolderRefusal(real);
    if (why.isEmpty())
        why = accountHomeRefusal(real);
    if (why.isEmpty())
        why = sharedFolderRefusal(real);
    return why;
}

// A folder whose device is not its parent's holds a whole file system.
bool onOtherDevice(const QString &real)
{
    struct stat self, parent;
    return ::stat(QFile::encodeName(real).constData(), &self) == 0
           && ::stat(QFile::encodeName(real + QStringLiteral("/..")).constData(), &parent) == 0
           && self.st_dev != parent.st_dev;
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

// The names that the projects part puts at the top of the folder, read from
// the part itself. Without a readable part, the names the installer knows a
// projects folder by.
QStringList projectsTopNames()
{
    QList<QByteArray> entries;
    QStringList names;
    if (PackedPart::EntryNames(PartPath(QStringLiteral("Data")), entries).ok())
        for (const QByteArray &entry : entries)
            names << QString::fromUtf8(entry.left(entry.indexOf('/') < 0 ? entry.size()
                                                                           : entry.indexOf('/')));
    if (names.isEmpty())
        names = QStringList{QStringLiteral("Projets"), QStringLiteral("Reference"),
                            QStringLiteral("Tarvello.ini")};
    names.removeDuplicates();
    return names;
}

// A folder that holds nothing the projects part puts there was never a
// projects folder.
QString neverProjectsRefusal(const QString &real)
{
    if (!QFileInfo(real).isDir())
        return QString();
    const QStringList names = projectsTopNames();
    const QStringList held =
        QDir(real).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        if (held.contains(name, Qt::CaseSensitive))
            return QString();
    return QStringLiteral("il ne contient rien de ce que l'installation y place (")
           + names.join(QStringLiteral(", ")) + QStringLiteral(").");
}

} // namespace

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
    // A folder the removal would refuse to delete is refused now.
    const QString why = foreignFolderRefusal(resolvedPath(dir));
    if (!why.isEmpty())
        return QStringLiteral("Le répertoire des projets ne peut pas être retenu :\r\n") + dir
               + QStringLiteral("\r\n") + why;
    if (AppSys) {
        const QString stored =
            AppSys->RegInfoRefusal(RegCurrentUser, ProductKey(), QStringLiteral("ProjDir"), dir);
        if (!stored.isEmpty())
            return QStringLiteral("Le répertoire des projets ne peut pas être retenu.\r\n") + stored;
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
    const QString real = resolvedPath(dir);
    if (real == QLatin1String("/"))
        return head + QStringLiteral("c'est la racine du disque.");
    for (const QString &home : ownHomes()) {
        if (real == home)
            return head + QStringLiteral("c'est votre dossier personnel.");
        if (inside(home, real))
            return head + QStringLiteral("il contient votre dossier personnel.");
    }
    QString why = foreignFolderRefusal(real);
    if (why.isEmpty())
        why = mountRefusal(real);
    if (why.isEmpty())
        why = neverProjectsRefusal(real);
    return why.isEmpty() ? QString() : head + why;
}

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

QString RemoveProjDir(const QString &dir)
{
    if (dir.isEmpty())
        return QString();
    const QString head = QStringLiteral("Le dossier des projets ne sera pas supprimé :\r\n") + dir
                         + QStringLiteral("\r\n");
    // Held before it is judged: what is removed is what the checks saw,
    // whatever is renamed above it meanwhile.
    int err = 0;
    QByteArray leaf;
    const SafePath::Fd parent = SafePath::OpenParent(dir, leaf, err);
    if (!parent.ok() && err == SafePath::UnsafeLink)
        return head + SafePath::UnsafeLinkReason() + QLatin1Char('.');
    struct stat held;
    const bool there = parent.ok() && !leaf.isEmpty()
                       && ::fstatat(parent.get(), leaf.constData(), &held, AT_SYMLINK_NOFOLLOW) == 0;
    const QString why = ProjDirRemovalRefusal(dir);
    if (!why.isEmpty() || !there)
        return why;
    struct stat judged, now;
    const QString changed = head + QStringLiteral("il a été remplacé pendant sa vérification.");
    if (S_ISDIR(held.st_mode)
        && (::stat(QFile::encodeName(resolvedPath(dir)).constData(), &judged) != 0 || !sameFile(judged, held)))
        return changed;
    if (::fstatat(parent.get(), leaf.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, held))
        return changed;
    SafePath::RemoveTree(parent.get(), leaf);
    return QString();
}
