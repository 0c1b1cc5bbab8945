// packsetup bundle --version V --prog1 DIR --prog2 DIR --aide DIR --data DIR OUT.app
//
// Lays out a whole installer bundle: the installer built beside packsetup
// (with the stand-ins it runs from its own folder, where there are any),
// its icon, the property list carrying the version, and the four packed
// parts. The
// bundle is made under a temporary name beside OUT.app and renamed at the
// end, so a failure leaves no half bundle, and an earlier bundle at OUT.app
// is replaced whole.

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

} // namespace

int cmdBundle(const QStringList &args)
{
    QMap<QString, QString> options;
    QString out;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        bool known = a == QLatin1String("--version");
        for (const auto &p : Parts)
            known = known || a == QLatin1String(p.option);
        if (known) {
            if (i + 1 >= args.size() || options.contains(a))
                return Packsetup::usage(QString::fromLatin1(Usage));
            options[a] = args[++i];
        } else if (a.startsWith(QLatin1Char('-')) || !out.isEmpty()) {
            return Packsetup::usage(QString::fromLatin1(Usage));
        } else {
            out = a;
        }
    }
    if (out.isEmpty() || options.size() != 5)
        return Packsetup::usage(QString::fromLatin1(Usage));

    // Everything is checked before anything is written.
    const QString version = options.value(QStringLiteral("--version"));
    if (version.isEmpty()) {
        Packsetup::error(QStringLiteral("la version est vide."));
        return 1;
    }
    for (const QChar c : version)
        if (c.unicode() < 32 || c.unicode() == 127) {
            Packsetup::error(QStringLiteral("la version contient un caractère de contrôle."));
            return 1;
        }
    while (out.size() > 1 && out.endsWith(QLatin1Char('/')))
        out.chop(1);
    const QString outAbs = QFileInfo(out).absoluteFilePath();
    const QString parent = QFileInfo(outAbs).absolutePath();
    const QString parentReal = QFileInfo(parent).canonicalFilePath();
    for (const auto &p : Parts) {
        const QString dir = options.value(QLatin1String(p.option));
        if (!QFileInfo(dir).isDir()) {
            Packsetup::error(QStringLiteral("le dossier ") + dir + QStringLiteral(" (") + QLatin1String(p.option)
                             + QStringLiteral(") n'existe pas."));
            return 1;
        }
        // Packing a folder while the bundle grows inside it never ends well.
        if (inside(parentReal.isEmpty() ? parent : parentReal, dir)) {
            Packsetup::error(QStringLiteral("le bundle ") + out + QStringLiteral(" ne peut pas être fait dans le dossier ")
                             + dir + QStringLiteral(" qu'il emporte."));
            return 1;
        }
    }
    const QString installerDir = builtInstallerDir();
    const QString installer = installerDir + QLatin1Char('/') + QLatin1String(InstallerName);
    if (!QFileInfo(installer).isExecutable()) {
        Packsetup::error(QStringLiteral("installateur introuvable : ") + installer
                         + QStringLiteral(" (construisez la cible Setup_Tarvello)."));
        return 1;
    }
    const QString unattended = installerDir + QLatin1Char('/') + QLatin1String(UnattendedName);
    if (!QFileInfo(unattended).isExecutable()) {
        Packsetup::error(QStringLiteral("installateur sans affichage introuvable : ") + unattended
                         + QStringLiteral(" (construisez la cible tarvello-setup)."));
        return 1;
    }
    const QString icon = installerDir + QStringLiteral("/../Resources/") + QLatin1String(IconName);
    if (!QFileInfo(icon).isFile()) {
        Packsetup::error(QStringLiteral("icône introuvable : ") + QDir::cleanPath(icon)
                         + QStringLiteral(" (construisez la cible setup_icon)."));
        return 1;
    }
    const bool replacing = QFileInfo::exists(outAbs) || QFileInfo(outAbs).isSymLink();
    if (replacing && !isInstallerBundle(outAbs)) {
        Packsetup::error(out + QStringLiteral(" existe déjà et n'est pas un bundle d'installation."));
        return 1;
    }
    if (!QDir().mkpath(parent)) {
        Packsetup::error(QStringLiteral("le dossier ") + parent + QStringLiteral(" ne peut pas être créé."));
        return 1;
    }

    QTemporaryDir temp(parent + QStringLiteral("/.") + QFileInfo(outAbs).fileName() + QStringLiteral("-XXXXXX"));
    if (!temp.isValid()) {
        Packsetup::error(QStringLiteral("impossible de créer un dossier temporaire dans ") + parent + QLatin1Char('.'));
        return 1;
    }
    // A temporary folder is private; a bundle is not.
    QFile::setPermissions(temp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                           | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                           | QFile::ExeOther);
    const QString macos = temp.path() + QStringLiteral("/Contents/MacOS");
    const QString instData = temp.path() + QStringLiteral("/Contents/InstData");
    const QString resources = temp.path() + QStringLiteral("/Contents/Resources");
    if (!QDir().mkpath(macos) || !QDir().mkpath(instData) || !QDir().mkpath(resources)) {
        Packsetup::error(QStringLiteral("impossible de créer les dossiers du bundle dans ") + parent + QLatin1Char('.'));
        return 1;
    }

    QStringList programs{QLatin1String(InstallerName), QLatin1String(UnattendedName)};
    for (const char *s : StandIns)
        if (QFileInfo(installerDir + QLatin1Char('/') + QLatin1String(s)).isExecutable())
            programs << QLatin1String(s);
    for (const QString &name : qAsConst(programs)) {
        if (!copyProgram(installerDir + QLatin1Char('/') + name, macos + QLatin1Char('/') + name)) {
            Packsetup::error(QStringLiteral("la copie de ") + installerDir + QLatin1Char('/') + name
                             + QStringLiteral(" a échoué."));
            return 1;
        }
    }

    if (!QFile::copy(icon, resources + QLatin1Char('/') + QLatin1String(IconName))) {
        Packsetup::error(QStringLiteral("la copie de ") + QDir::cleanPath(icon) + QStringLiteral(" a échoué."));
        return 1;
    }

    QFile plist(temp.path() + QStringLiteral("/Contents/Info.plist"));
    const QByteArray xml = infoPlist(version);
    if (xml.isEmpty() || !plist.open(QIODevice::WriteOnly) || plist.write(xml) != xml.size()
        || !plist.flush()) {
        Packsetup::error(QStringLiteral("écriture impossible de ") + plist.fileName() + QLatin1Char('.'));
        return 1;
    }
    plist.close();

    for (const auto &p : Parts) {
        const QString dir = options.value(QLatin1String(p.option));
        const QString part = instData + QLatin1Char('/') + QLatin1String(p.part) + QStringLiteral(".txt");
        PackedPart::Options packOptions;
        const QByteArray what = QByteArray("Compactage ") + p.part;
        packOptions.progress = [&what](qint64 done, qint64 total) {
            Packsetup::progress(done, total, what.constData());
        };
        const PackedPart::Outcome o = PackedPart::Pack(dir, part, packOptions);
        if (!o.ok()) {
            Packsetup::error(PackedPart::PackMessage(dir, part, o));
            return 1;
        }
    }

    // The finished bundle takes the place of the earlier one in two renames.
    QString old;
    if (replacing) {
        old = temp.path() + QStringLiteral("-old");
        if (!QDir().rename(outAbs, old)) {
            Packsetup::error(QStringLiteral("impossible de remplacer ") + out + QLatin1Char('.'));
            return 1;
        }
    }
    if (!QDir().rename(temp.path(), outAbs)) {
        if (!old.isEmpty())
            QDir().rename(old, outAbs);
        Packsetup::error(QStringLiteral("impossible de créer ") + out + QLatin1Char('.'));
        return 1;
    }
    temp.setAutoRemove(false);
    if (!old.isEmpty())
        QDir(old).removeRecursively();
    return 0;
}
