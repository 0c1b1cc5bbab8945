// install, uninstall and status: the choices of the pages, taken from the
// command line, handed to the same runs.

#include "commands.h"

#include "files/clsFiles.h"
#include "install/utlChoices.h"
#include "install/utlInstall.h"
#include "install/utlOwner.h"
#include "install/utlRun.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"
#include "system/sysBundle.h"
#include "util/utlStrings.h"
#include "util/utlTestPace.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QStringList ComponentNames{QStringLiteral("program"), QStringLiteral("product-link"),
                                 QStringLiteral("help-link"), QStringLiteral("projects")};

bool parseComponents(const QString &list, Command &c, QString &why)
{
    c.componentsGiven = true;
    QStringList items;
    for (const QString &item : list.split(QLatin1Char(',')))
        if (!item.trimmed().isEmpty())
            items << item.trimmed();
    // An empty list would install nothing and say it was done.
    if (items.isEmpty()) {
        why = QStringLiteral("--components demande au moins un composant (")
              + ComponentNames.join(QLatin1Char(',')) + QLatin1Char(')');
        return false;
    }
    for (const QString &name : qAsConst(items)) {
        switch (ComponentNames.indexOf(name)) {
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
    if (!LinksAllowed(InstallChoice{c.program, c.productLink, c.helpLink, c.projects})) {
        why = QStringLiteral("product-link et help-link demandent aussi program");
        return false;
    }
    return true;
}

// Only the superuser acts for another account; anyone may name their own.
bool parseUser(const QString &name, Command &c, QString &why)
{
    c.user = name;
    if (name == CurrentAccountName())
        return true;
    if (!RunBySuperuser())
        why = QStringLiteral("--user : seul le superutilisateur peut nommer un autre compte que le sien");
    else if (AccountHome(name).isEmpty())
        why = QStringLiteral("--user : compte inconnu ou sans dossier personnel « ") + name + QStringLiteral(" »");
    return why.isEmpty();
}

// The folder is there, made with its parents if needed, as the directory
// page makes it.
bool madeDir(const QString &path)
{
    if (MakeChosenDir(path))
        return true;
    Unattended::error(DirNotMadeMessage(path));
    return false;
}

// The desktop whose links a run makes or removes: the caller's own; as the
// superuser, the one of the account named by --user, or none (a fleet tool
// runs as root: root's own desktop is nobody's).
void deskForUser(const Command &c, bool tell)
{
    if (c.user == CurrentAccountName()) {
        // The caller's own desktop, as without the option.
    } else if (!c.user.isEmpty()) {
        // A machine folder like the others: inside the sandbox when there is one.
        DesktopDir = JoinPath(RootedPath(AccountHome(c.user)), QStringLiteral("Desktop"));
    } else if (RunBySuperuser()) {
        DesktopDir.clear();
        if (tell)
            Unattended::step(QStringLiteral("Superutilisateur sans --user : les liens du bureau ne sont "
                                            "ni créés ni supprimés."));
    }
}

// The run's steps and parts on standard error, as it reaches them.
void tellProgress(const RunProgress &p)
{
    static RunProgress::Step step = RunProgress::Finished;
    static QString part;
    if (p.step != step) {
        step = p.step;
        part.clear();
        switch (step) {
        case RunProgress::Staging:
            Unattended::step(QStringLiteral("Installation des programmes dans ") + ProgPath);
            break;
        case RunProgress::Projects:
            Unattended::step(QStringLiteral("Installation du dossier des projets dans ") + ProjDir);
            break;
        case RunProgress::RemovingPrograms:
            Unattended::step(QStringLiteral("Suppression des programmes ") + ProgPath);
            break;
        case RunProgress::RemovingProjects:
            Unattended::step(QStringLiteral("Suppression du dossier des projets ") + ProjDir);
            break;
        default:
            break;
        }
    }
    if (p.part.isEmpty())
        return;
    if (p.part != part) {
        part = p.part;
        Unattended::step(QStringLiteral("  Décompactage de ") + p.part + QStringLiteral(" dans ") + p.folder);
    } else {
        Unattended::progress(p.partDone, p.partTotal);
    }
    PaceForTests();
}

// The result's facts: the summary for standard output, what is left or not
// made on standard error.
int finish(const RunResult &result, QString &summary)
{
    for (const QString &fault : result.linkFaults)
        Unattended::error(QStringLiteral("Lien du bureau : ") + fault);
    if (!result.handOverFaults.isEmpty())
        Unattended::error(QStringLiteral("Des fichiers créés n'ont pas pu être donnés à leur propriétaire."));
    if (result.removal && !result.remains.isEmpty())
        Unattended::error(QStringLiteral("Restent après la suppression : ")
                          + result.remains.join(QStringLiteral(", ")));
    summary = result.SummaryLines().join(QLatin1Char('\n'));
    return result.Succeeded() ? Unattended::Done : Unattended::Failed;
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
    // The bundles' folder is made by the unpacking itself: nothing is left
    // empty when the run stops here.
    if (!madeDir(projDir))
        return Unattended::Failed;
    RecordInstallDirs(ProgPath, projDir);

    // The program's installation makes and removes the links: the desktop
    // is known before the links are proposed.
    deskForUser(c, !c.componentsGiven || c.program);
    InstallChoice todo{c.program, c.productLink, c.helpLink, c.projects};
    // What the component page proposes.
    if (!c.componentsGiven)
        todo = DefaultChoice(ProjDir);
    const InstallPlan plan = GlobalInstallPlan(todo.program, todo.productLink, todo.helpLink, todo.projects);
    return finish(RunInstallation(plan, &tellProgress), summary);
}

int uninstall(const Command &c, QString &summary)
{
    deskForUser(c, true);
    return finish(RunRemoval(GlobalRemovalPlan(true, c.withProjects), &tellProgress), summary);
}

// A value on one line whatever it holds: "\" and line breaks are escaped.
QString oneLine(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    value.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return value;
}

// The product's version read from its bundle, "none" when it is not there;
// " (incomplete)" when a bundle lacks its program or its property list, or
// the help folder is missing.
QString installedVersion(const QString &prog, const QString &help)
{
    if (!QFileInfo(prog).isDir())
        return QStringLiteral("none");
    QString version = BundleVersion(prog);
    if (version.isEmpty())
        version = QStringLiteral("unknown");
    const bool whole = BundleComplete(prog) && BundleComplete(help)
                       && QFileInfo(prog + QStringLiteral("/Contents/Aide")).isDir();
    return whole ? version : version + QStringLiteral(" (incomplete)");
}

} // namespace

int RunStatus(QString &summary)
{
    // Only read: no folder is made, the settings store is read from its
    // file, the versions from the bundles, and no tool is run.
    const QString store = JoinPath(SharedDir, QStringLiteral("RegInfos"), QStringLiteral("infos"));
    QString installDir, projDir;
    if (QFileInfo::exists(store)) {
        TBytes bytes;
        QString error;
        if (!ReadStoreDocument(store, bytes, error)) {
            Unattended::error(error);
            return Unattended::Failed;
        }
        const QString document = BytesToStr(bytes);
        const QString key = QStringLiteral("CURRENT_USER\\") + ProductKey() + QStringLiteral("\\");
        installDir = GetTagKeyValue(document, key + QStringLiteral("InstallDir"));
        projDir = GetTagKeyValue(document, key + QStringLiteral("ProjDir"));
    }
    QString prog = ProgPath, help = HelpPath;
    if (!installDir.isEmpty()) {
        prog = installDir;
        // The help bundle always sits beside the product bundle.
        help = QFileInfo(installDir).absolutePath() + QLatin1Char('/') + HelpAppName
               + QStringLiteral(".app");
    }
    DesktopDir = UserDesktopPath();
    const auto yesNo = [](const QString &link) {
        return !DesktopDir.isEmpty() && QFileInfo(link).isSymLink() ? QStringLiteral("yes")
                                                                    : QStringLiteral("no");
    };
    const QStringList lines{
        QStringLiteral("install-dir: ") + oneLine(installDir),
        QStringLiteral("projects-dir: ") + oneLine(projDir),
        QStringLiteral("installed-version: ") + oneLine(installedVersion(prog, help)),
        QStringLiteral("installer-version: ") + oneLine(SetupVersion.isEmpty() ? QStringLiteral("unknown") : SetupVersion),
        QStringLiteral("product-link: ") + yesNo(ProductLinkPath()),
        QStringLiteral("help-link: ") + yesNo(HelpLinkPath()),
    };
    summary = lines.join(QLatin1Char('\n'));
    return Unattended::Done;
}


bool ParseCommand(const QStringList &args, Command &c, QString &why)
{
    c.name = args.value(0);
    if (c.name != QLatin1String("install") && c.name != QLatin1String("uninstall")
        && c.name != QLatin1String("status") && c.name != QLatin1String("verify")) {
        why = QStringLiteral("commande inconnue « ") + c.name + QStringLiteral(" »");
        return false;
    }
    const QStringList options = args.mid(1);
    QStringList seen;
    for (int i = 0; i < options.size(); ++i) {
        const QString &o = options[i];
        const bool install = c.name == QLatin1String("install");
        const bool takesValue = (install && (o == QLatin1String("--projects-dir")
                                             || o == QLatin1String("--components")))
                                || (o == QLatin1String("--user")
                                    && (install || c.name == QLatin1String("uninstall")));
        const bool flag = (c.name == QLatin1String("uninstall") && o == QLatin1String("--with-projects"))
                          || (c.name == QLatin1String("verify") && o == QLatin1String("--extra"));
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
            (o == QLatin1String("--extra") ? c.extra : c.withProjects) = true;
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
        } else if (o == QLatin1String("--user")) {
            if (!parseUser(value, c, why))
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
    return RunStatus(summary);
}
