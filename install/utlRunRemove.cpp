// The removal run: the links first, then each bundle moved aside in one
// rename and deleted there, or left whole where it stands; then, on
// request, the projects folder.

#include "install/utlRun.h"
#include "install/utlRunIntern.h"

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "files/clsFilesStaging.h"
#include "install/utlInstall.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace RunIntern;

namespace {

// Both bundles and both desktop links. Out of sight in one step, then
// deleted: a run stopped half-way leaves no half bundle under the bundle's
// name, and a bundle that cannot be moved aside is not touched at all.
RunStep removePrograms(const RemovalPlan &plan, RunResult &r, bool &anything)
{
    JournalLine(QStringLiteral("Désinstallation d'Tarvello"));
    RemoveRunDebris(plan.progPath, plan.helpPath);
    QStringList why;
    // The links first: a run stopped half-way leaves none to a bundle gone.
    if (!plan.desktopDir.isEmpty()) {
        for (const QString &name : {AppName, HelpName}) {
            const QString link = JoinPath(plan.desktopDir, name);
            if (!QFileInfo(link).isSymLink())
                continue;
            anything = true;
            AppSys->DeleteLink(link);
            if (Present(link))
                r.remains << link;
        }
    } else {
        JournalLine(QStringLiteral("Dossier personnel inconnu : liens du bureau non traités"));
    }
    for (const QString &bundle : {plan.progPath, plan.helpPath}) {
        if (!Present(bundle))
            continue;
        anything = true;
        QString aside;
        int err = 0;
        if (!Staging::MoveAside(bundle, aside, err)) {
            why << bundle + QStringLiteral(" laissé entier (")
                       + FileErrorText(QStringLiteral("Impossible de déplacer"), bundle, err)
                       + QLatin1Char(')');
            JournalLine(QStringLiteral("Non supprimé, laissé entier : ") + bundle);
            r.remains << bundle;
            continue;
        }
        if (Staging::RemoveTree(aside))
            continue;
        // What could not be deleted is still the product: it goes back where
        // the user finds it.
        if (Staging::MoveBack(aside, bundle, err)) {
            why << bundle + QStringLiteral(" en partie supprimé, le reste remis en place");
            r.remains << bundle;
        } else {
            why << QStringLiteral("ancienne version non supprimée : ") + aside;
            r.remains << aside;
        }
        JournalLine(QStringLiteral("Non supprimé : ") + bundle);
    }
    JournalLine(QStringLiteral("Désinstallation programmes terminée"));
    const QString what = QStringLiteral("programmes");
    if (why.isEmpty() && r.remains.isEmpty())
        return {what, RunStep::Done, QString()};
    if (why.isEmpty())
        why << QStringLiteral("des liens du bureau restent");
    return {what, RunStep::Failed, why.join(QStringLiteral(", "))};
}

// The projects folder comes from the settings store, which anyone can
// edit: it must never turn a removal into the loss of a whole disk or home.
RunStep removeProjects(const RemovalPlan &plan, RunResult &r, bool &anything)
{
    const QString what = QStringLiteral("dossier des projets");
    const bool wasThere = Present(plan.projDir);
    const QString why = RemoveProjDir(plan.projDir);
    if (!why.isEmpty()) {
        anything = true;
        JournalLine(QStringLiteral("Dossier des projets non supprimé : ") + plan.projDir);
        ShowDial(why, QStringLiteral("O"), QStringLiteral("O"), QStringLiteral("W"), 0,
                 QStringLiteral("CC"));
        // The message names the folder, then says why on its last line.
        QString reason = why.split(QStringLiteral("\r\n")).last();
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        return {what, RunStep::Failed, QStringLiteral("non supprimé, ") + reason};
    }
    if (!wasThere)
        return {what, RunStep::Unchanged, QStringLiteral("absent")};
    anything = true;
    if (!Present(plan.projDir))
        return {what, RunStep::Done, QString()};
    r.remains << plan.projDir;
    return {what, RunStep::Failed, QStringLiteral("en partie supprimé")};
}

} // namespace

RunResult RunRemoval(const RemovalPlan &plan, const RunProgressProc &progress, RunControl *)
{
    // A removal changes the installation from its first step: it is never
    // cancelled.
    Reporter report(progress);
    RunResult r;
    r.removal = true;
    bool anything = false;
    if (plan.program) {
        report.Step(RunProgress::RemovingPrograms);
        r.steps << removePrograms(plan, r, anything);
    }
    if (plan.projects) {
        report.Step(RunProgress::RemovingProjects);
        r.steps << removeProjects(plan, r, anything);
    }
    r.nothingThere = !anything;
    report.Step(RunProgress::Finished);
    JournalResult(r);
    return r;
}
