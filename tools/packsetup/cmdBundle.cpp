// packsetup bundle --version V --prog1 DIR --prog2 DIR --aide DIR --data DIR OUT.app
//
// Lays out a whole installer bundle: the installer built beside packsetup
// (with the stand-ins it runs from its own folder, where there are any),
// its icon, the property list carrying the version, and the four packed
// parts. The bundle is made under a temporary name beside OUT.app and
// renamed at the end, so a failure leaves no half bundle, and an earlier
// bundle at OUT.app is replaced whole.

#include "commands.h"
#include "files/packed/PackedPart.h"
#include "system/sysPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

const char *const InstallerName = "Setup_Tarvello";
// The unattended installer, which ships beside it.
const char *const UnattendedName = "tarvello-setup";
// Programs the system services run from the installer's own folder when the
// platform lacks the tool (system/platform/linux.cpp).
const char *const StandIns[] = {"macps", "macdefaults"};

// The packed parts and the option giving each one's folder.
const struct {
    const char *option;
    const char *part;
} Parts[] = {{"--prog1", "Prog1"}, {"--prog2", "Prog2"}, {"--aide", "Aide"}, {"--data", "Data"}};

const char *const Usage =
    "bundle --version V --prog1 DIR --prog2 DIR --aide DIR --data DIR OUT.app";

// The icon, in Contents/Resources of the build's bundle as of the bundle made.
const char *const IconName = "Setup_Tarvello.icns";

// The installer's folder in the build: the bundle laid out beside packsetup.
QString builtInstallerDir()
{
    const QString exe = SysPlatform::NativeExecutablePath();
    return QFileInfo(exe).absolutePath() + QStringLiteral("/Setup_Tarvello.app/Contents/MacOS");
}

bool copyProgram(const QString &from, const QString &to)
{
    // QFile::copy keeps the permissions, the execute bits included.
    return QFile::copy(from, to);
}

// The property list of resources/Info.plist.in, the template of the build's
// own bundle, with this bundle's version. Empty when the template names a
// value this program does not know: it would ship with "@...@" in it.
QByteArray infoPlist(const QString &version)
{
    QFile file(QStringLiteral(":/packsetup/Info.plist.in"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QString text = QString::fromUtf8(file.readAll());
    const QString v = version.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&apos;"));
    text.replace(QStringLiteral("@SETUP_VERSION@"), v);
    text.replace(QStringLiteral("@SETUP_MIN_MACOS@"), QStringLiteral(SETUP_MIN_MACOS));
    if (text.contains(QRegularExpression(QStringLiteral("@[A-Z_]+@"))))
        return QByteArray();
    return text.toUtf8();
}

// An earlier bundle of this command: replacing it loses nothing of anyone's.
bool isInstallerBundle(const QString &path)
{
    const QFileInfo fi(path);
    return fi.isDir() && !fi.isSymLink()
           && (QFileInfo::exists(path + QStringLiteral("/Contents/InstData"))
               || QFileInfo::exists(path + QStringLiteral("/Contents/MacOS/") + InstallerName));
}

bool inside(const QString &path, const QString &folder)
{
    const QString f = QFileInfo(folder).canonicalFilePath();
    return !f.isEmpty() && (path == f || path.startsWith(f + QLatin1Char('/')));
}

bool failBundle(const QString &message)
{
    Packsetup::error(message);
    return false;
}

// What the command line asks for: each part's folder by its option, the
// version, and the bundle to make.
struct BundleRequest {
    QMap<QString, QString> options;
    QString out;
    QString outAbs, parent;   // OUT.app made absolute, and its folder
};

// 0 with `r` filled from `args`, else the status of the usage shown.
int readRequest(const QStringList &args, BundleRequest &r)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        bool known = a == QLatin1String("--version");
        for (const auto &p : Parts)
            known = known || a == QLatin1String(p.option);
        if (known) {
            if (i + 1 >= args.size() || r.options.contains(a))
                return Packsetup::usage(QString::fromLatin1(Usage));
            r.options[a] = args[++i];
        } else if (a.startsWith(QLatin1Char('-')) || !r.out.isEmpty()) {
            return Packsetup::usage(QString::fromLatin1(Usage));
        } else {
            r.out = a;
        }
    }
    if (r.out.isEmpty() || r.options.size() != 5)
        return Packsetup::usage(QString::fromLatin1(Usage));
    while (r.out.size() > 1 && r.out.endsWith(QLatin1Char('/')))
        r.out.chop(1);
    r.outAbs = QFileInfo(r.out).absoluteFilePath();
    r.parent = QFileInfo(r.outAbs).absolutePath();
    return 0;
}

// The version goes into the property list as it is: never empty, never a
// control character.
bool versionFits(const QString &version)
{
    if (version.isEmpty())
        return failBundle(QStringLiteral("la version est vide."));
    for (const QChar c : version)
        if (c.unicode() < 32 || c.unicode() == 127)
            return failBundle(QStringLiteral("la version contient un caractère de contrôle."));
    return true;
}

// Each part's folder is there, and the bundle grows inside none of them.
bool partFoldersFit(const BundleRequest &r)
{
    const QString parentReal = QFileInfo(r.parent).canonicalFilePath();
    for (const auto &p : Parts) {
        const QString dir = r.options.value(QLatin1String(p.option));
        if (!QFileInfo(dir).isDir())
            return failBundle(QStringLiteral("le dossier ") + dir + QStringLiteral(" (")
                              + QLatin1String(p.option) + QStringLiteral(") n'existe pas."));
        // Packing a folder while the bundle grows inside it never ends well.
        if (inside(parentReal.isEmpty() ? r.parent : parentReal, dir))
            return failBundle(QStringLiteral("le bundle ") + r.out
                              + QStringLiteral(" ne peut pas être fait dans le dossier ") + dir
                              + QStringLiteral(" qu'il emporte."));
    }
    return true;
}

// The installer, its unattended twin and the icon, as the build made them.
bool builtFilesFound(const QString &installerDir, const QString &icon)
{
    const QString installer = installerDir + QLatin1Char('/') + QLatin1String(InstallerName);
    if (!QFileInfo(installer).isExecutable())
        return failBundle(QStringLiteral("installateur introuvable : ") + installer
                          + QStringLiteral(" (construisez la cible Setup_Tarvello)."));
    const QString unattended = installerDir + QLatin1Char('/') + QLatin1String(UnattendedName);
    if (!QFileInfo(unattended).isExecutable())
        return failBundle(QStringLiteral("installateur sans affichage introuvable : ") + unattended
                          + QStringLiteral(" (construisez la cible tarvello-setup)."));
    if (!QFileInfo(icon).isFile())
        return failBundle(QStringLiteral("icône introuvable : ") + QDir::cleanPath(icon)
                          + QStringLiteral(" (construisez la cible setup_icon)."));
    return true;
}

// The bundle's folders, its programs, its icon and its property list, in
// the temporary folder `root`.
bool layOutBundle(const QString &root, const QString &installerDir, const QString &icon,
                  const QString &version, const QString &parent)
{
    const QString macos = root + QStringLiteral("/Contents/MacOS");
    const QString resources = root + QStringLiteral("/Contents/Resources");
    if (!QDir().mkpath(macos) || !QDir().mkpath(root + QStringLiteral("/Contents/InstData"))
        || !QDir().mkpath(resources))
        return failBundle(QStringLiteral("impossible de créer les dossiers du bundle dans ") + parent
                          + QLatin1Char('.'));
    QStringList programs{QLatin1String(InstallerName), QLatin1String(UnattendedName)};
    for (const char *s : StandIns)
        if (QFileInfo(installerDir + QLatin1Char('/') + QLatin1String(s)).isExecutable())
            programs << QLatin1String(s);
    for (const QString &name : qAsConst(programs))
        if (!copyProgram(installerDir + QLatin1Char('/') + name, macos + QLatin1Char('/') + name))
            return failBundle(QStringLiteral("la copie de ") + installerDir + QLatin1Char('/') + name
                              + QStringLiteral(" a échoué."));
    if (!QFile::copy(icon, resources + QLatin1Char('/') + QLatin1String(IconName)))
        return failBundle(QStringLiteral("la copie de ") + QDir::cleanPath(icon) + QStringLiteral(" a échoué."));
    QFile plist(root + QStringLiteral("/Contents/Info.plist"));
    const QByteArray xml = infoPlist(version);
    if (xml.isEmpty() || !plist.open(QIODevice::WriteOnly) || plist.write(xml) != xml.size()
        || !plist.flush())
        return failBundle(QStringLiteral("écriture impossible de ") + plist.fileName() + QLatin1Char('.'));
    plist.close();
    return true;
}

// The four parts, packed into the folder `instData`.
bool packParts(const BundleRequest &r, const QString &instData)
{
    for (const auto &p : Parts) {
        const QString dir = r.options.value(QLatin1String(p.option));
        const QString part = instData + QLatin1Char('/') + QLatin1String(p.part) + QStringLiteral(".txt");
        PackedPart::Options packOptions;
        const QByteArray what = QByteArray("Compactage ") + p.part;
        packOptions.progress = [&what](qint64 done, qint64 total) {
            Packsetup::progress(done, total, what.constData());
        };
        const PackedPart::Outcome o = PackedPart::Pack(dir, part, packOptions);
        if (!o.ok())
            return failBundle(PackedPart::PackMessage(dir, part, o));
    }
    return true;
}

// The finished bundle takes the place of the earlier one in two renames.
bool replaceBundle(QTemporaryDir &temp, const BundleRequest &r, bool replacing)
{
    QString old;
    if (replacing) {
        old = temp.path() + QStringLiteral("-old");
        if (!QDir().rename(r.outAbs, old))
            return failBundle(QStringLiteral("impossible de remplacer ") + r.out + QLatin1Char('.'));
    }
    if (!QDir().rename(temp.path(), r.outAbs)) {
        if (!old.isEmpty())
            QDir().rename(old, r.outAbs);
        return failBundle(QStringLiteral("impossible de créer ") + r.out + QLatin1Char('.'));
    }
    temp.setAutoRemove(false);
    if (!old.isEmpty())
        QDir(old).removeRecursively();
    return true;
}

} // namespace

int cmdBundle(const QStringList &args)
{
    BundleRequest r;
    if (const int status = readRequest(args, r))
        return status;
    // Everything is checked before anything is written.
    const QString version = r.options.value(QStringLiteral("--version"));
    const QString installerDir = builtInstallerDir();
    const QString icon = installerDir + QStringLiteral("/../Resources/") + QLatin1String(IconName);
    if (!versionFits(version) || !partFoldersFit(r) || !builtFilesFound(installerDir, icon))
        return 1;
    const bool replacing = QFileInfo::exists(r.outAbs) || QFileInfo(r.outAbs).isSymLink();
    if (replacing && !isInstallerBundle(r.outAbs)) {
        Packsetup::error(r.out + QStringLiteral(" existe déjà et n'est pas un bundle d'installation."));
        return 1;
    }
    if (!QDir().mkpath(r.parent)) {
        Packsetup::error(QStringLiteral("le dossier ") + r.parent + QStringLiteral(" ne peut pas être créé."));
        return 1;
    }

    QTemporaryDir temp(r.parent + QStringLiteral("/.") + QFileInfo(r.outAbs).fileName() + QStringLiteral("-XXXXXX"));
    if (!temp.isValid()) {
        Packsetup::error(QStringLiteral("impossible de créer un dossier temporaire dans ") + r.parent
                         + QLatin1Char('.'));
        return 1;
    }
    // A temporary folder is private; a bundle is not.
    QFile::setPermissions(temp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                           | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                           | QFile::ExeOther);
    const bool made = layOutBundle(temp.path(), installerDir, icon, version, r.parent)
                      && packParts(r, temp.path() + QStringLiteral("/Contents/InstData"))
                      && replaceBundle(temp, r, replacing);
    return made ? 0 : 1;
}
