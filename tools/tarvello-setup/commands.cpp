// install, uninstall and status: the choices of the pages, taken from the
// command line, handed to the same runs.

#include "commands.h"

#include "files/clsFiles.h"
#include "install/utlInstall.h"
#include "shell/defGlVar.h"
#include "system/clsSystem.h"

#include <QFileInfo>

namespace {

const QStringList ComponentNames{QStringLiteral("program"), QStringLiteral("product-link"),
                                 QStringLiteral("help-link"), QStringLiteral("projects")};

bool parseComponents(const QString &list, Command &c, QString &why)
{
    c.componentsGiven = true;
    for (const QString &name : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        switch (ComponentNames.indexOf(name.trimmed())) {
        case 0: c.program = true; break;
        case 1: c.productLink = true; break;
        case 2: c.helpLink = true; break;
        case 3: c.projects = true; break;
        default:
            why = QStringLiteral("composant inconnu « ") + name + QStringLiteral(" » (")
                  + ComponentNames.join(QLatin1Char(',')) + QLatin1Char(')');
            return false;
        }
    }
    // The component page offers the links only with the program.
    if ((c.productLink || c.helpLink) && !c.program) {
        why = QStringLiteral("product-link et help-link demandent aussi program");
        return false;
    }
    return true;
}

// The folder is there, made with its parents if needed, as the directory
// page makes it.
bool madeDir(const QString &path)
{
    AppFiles->ValidatePath(path);
    if (DirectoryExists(path))
        return true;
    Unattended::error(QStringLiteral("Impossible de créer le répertoire\r\n") + path);
    return false;
}

int install(const Command &c, QString &summary)
{
    const QString projDir = c.projectsDir.isEmpty() ? ProjDir : c.projectsDir;
    // The directory page's checks, before anything is made or recorded.
    const QString why = ProjDirRefusal(projDir);
    if (!why.isEmpty()) {
        Unattended::error(why);
        return Unattended::Failed;
    }
    if (!madeDir(ProgPath) || !madeDir(projDir))
        return Unattended::Failed;
    RecordInstallDirs(ProgPath, projDir);

    Command todo = c;
    if (!c.componentsGiven) {
        // What the component page proposes.
        todo.program = todo.productLink = true;
        todo.helpLink = false;
        todo.projects = !ProjectsFolderFilled(ProjDir);
    }
    if (todo.program) {
        Unattended::step(QStringLiteral("Installation des programmes dans ") + ProgPath);
        RunInstallProgs(todo.productLink, todo.helpLink, todo.projects);
    }
    if (todo.projects) {
        Unattended::step(QStringLiteral("Installation du dossier des projets dans ") + ProjDir);
        RunInstallProjects();
    }
    summary = QStringLiteral("Installation terminée.");
    return Unattended::Done;
}

int uninstall(const Command &c, QString &summary)
{
    Unattended::step(QStringLiteral("Suppression des programmes ") + ProgPath);
    RunUninstallProgs();
    if (c.withProjects) {
        Unattended::step(QStringLiteral("Suppression du dossier des projets ") + ProjDir);
        RunUninstallProjects();
    }
    summary = QStringLiteral("Désinstallation terminée.");
    return Unattended::Done;
}

// A value on one line whatever it holds: "\" and line breaks are escaped.
QString oneLine(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    value.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return value;
}

QString bundleVersion(const QString &bundle)
{
    if (!QFileInfo(bundle).isDir())
        return QStringLiteral("none");
    // The tool is asked only when there is a version to read: it is waited
    // for otherwise.
    const QString plist = bundle + QStringLiteral("/Contents/Info.plist");
    QFile file(plist);
    QString version;
    if (file.open(QIODevice::ReadOnly) && file.read(1 << 20).contains("CFBundleVersion"))
        version = AppSys->FileVersion(bundle, false);
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

int status(QString &summary)
{
    const QString key = ProductKey();
    const QString installDir = AppSys->GetRegInfoValue(RegCurrentUser, key, QStringLiteral("InstallDir"));
    const QString projDir = AppSys->GetRegInfoValue(RegCurrentUser, key, QStringLiteral("ProjDir"));
    const auto yesNo = [](const QString &link) {
        return QFileInfo(link).isSymLink() ? QStringLiteral("yes") : QStringLiteral("no");
    };
    const QStringList lines{
        QStringLiteral("install-dir: ") + oneLine(installDir),
        QStringLiteral("projects-dir: ") + oneLine(projDir),
        QStringLiteral("installed-version: ") + oneLine(bundleVersion(installDir.isEmpty() ? ProgPath : installDir)),
        QStringLiteral("installer-version: ") + oneLine(SetupVersion.isEmpty() ? QStringLiteral("unknown") : SetupVersion),
        QStringLiteral("product-link: ") + yesNo(ProductLinkPath()),
        QStringLiteral("help-link: ") + yesNo(HelpLinkPath()),
    };
    summary = lines.join(QLatin1Char('\n'));
    return Unattended::Done;
}

} // namespace

bool ParseCommand(const QStringList &args, Command &c, QString &why)
{
    c.name = args.value(0);
    if (c.name != QLatin1String("install") && c.name != QLatin1String("uninstall")
        && c.name != QLatin1String("status")) {
        why = QStringLiteral("commande inconnue « ") + c.name + QStringLiteral(" »");
        return false;
    }
    const QStringList options = args.mid(1);
    QStringList seen;
    for (int i = 0; i < options.size(); ++i) {
        const QString &o = options[i];
        const bool install = c.name == QLatin1String("install");
        const bool takesValue = install && (o == QLatin1String("--projects-dir")
                                            || o == QLatin1String("--components"));
        const bool flag = c.name == QLatin1String("uninstall") && o == QLatin1String("--with-projects");
        if (!takesValue && !flag) {
            why = QStringLiteral("option inconnue « ") + o + QStringLiteral(" » pour ") + c.name;
            return false;
        }
        if (seen.contains(o)) {
            why = QStringLiteral("option ") + o + QStringLiteral(" donnée deux fois");
            return false;
        }
        seen << o;
        if (flag) {
            c.withProjects = true;
            continue;
        }
        if (i + 1 >= options.size()) {
            why = QStringLiteral("valeur manquante après ") + o;
            return false;
        }
        const QString value = options[++i];
        if (o == QLatin1String("--components")) {
            if (!parseComponents(value, c, why))
                return false;
        } else if (value.isEmpty()) {
            why = QStringLiteral("--projects-dir ne peut pas être vide");
            return false;
        } else {
            c.projectsDir = value;
        }
    }
    return true;
}

int RunCommand(const Command &c, QString &summary)
{
    if (c.name == QLatin1String("install"))
        return install(c, summary);
    if (c.name == QLatin1String("uninstall"))
        return uninstall(c, summary);
    return status(summary);
}
