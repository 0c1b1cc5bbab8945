// The installation run's bundles: each built whole from its parts beside
// the one in place, with what the old one holds and the parts lack, then
// both exchanged with the old ones, or neither.

#include "install/utlInstallRun.h"

#include "files/packed/PackedPart.h"
#include "files/clsFiles.h"
#include "files/clsFilesStaging.h"

#include <cerrno>

using namespace RunIntern;

// Builds the bundle `target` from its parts (each into its folder inside
// the bundle, "" for the bundle itself) beside the old one, with what the
// old one holds and the parts lack; `skip` (relative) is replaced whole.
StagedBundle InstallRun::stage(const QString &target, const QList<PartJob> &parts,
                               const QString &skip, QString &why)
{
    StagedBundle b;
    b.target = target;
    b.staging = Staging::SiblingName(target);
    // A folder where nothing can be made (read-only, no rights) refuses the
    // first part, as an unpack in place would.
    AppFiles->ValidatePath(FolderOf(target));
    int made = 0;
    if (!Staging::MakeFolder(b.staging, made)) {
        PackedPart::Outcome o;
        o.fault = PackedPart::Fault::WriteFailed;
        o.entry = target;
        o.error = made;
        why = o.reason();
        ShowMessage(PackedPart::UnpackMessage(PartPath(parts.first().part), o));
        JournalLine(QStringLiteral("Échec du décompactage de ") + parts.first().part
                    + QStringLiteral(" dans ") + target);
        return b;
    }
    bool ok = true;
    for (const PartJob &job : parts) {
        const QString into = job.dest.isEmpty() ? b.staging : JoinPath(b.staging, job.dest);
        const QString shown = job.dest.isEmpty() ? target : JoinPath(target, job.dest);
        if (cancelled() || !unpack(job.part, into, shown, true, why)) {
            ok = false;
            break;
        }
    }
    if (ok && IsRealFolder(target))
        ok = carryOldEntries(b, parts.first().part, skip, why);
    if (ok && !Staging::FlushFolder(b.staging)) {
        why = FileErrorText(QStringLiteral("Impossible d'écrire"), b.staging, errno);
        JournalLine(QStringLiteral("Échec de la mise à jour de ") + target);
        ok = false;
    }
    if (!ok)
        Staging::RemoveTree(b.staging);
    b.ready = ok;
    return b;
}

// What the old bundle holds and its parts lack goes into the staged one, as
// hard links; told and recorded when it cannot.
bool InstallRun::carryOldEntries(const StagedBundle &b, const QString &firstPart, const QString &skip,
                                 QString &why)
{
    const QString &target = b.target;
    QString failed, linkTarget;
    int err = 0;
    if (Staging::CarryOver(target, b.staging, skip, failed, err, &linkTarget))
        return true;
    if (err == ELOOP) {
        // The part's link would lead out of the bundle through what
        // the old one holds: refused, as the unpack refuses it.
        PackedPart::Outcome o;
        o.fault = PackedPart::Fault::LinkOutside;
        o.entry = failed;
        o.other = linkTarget;
        why = o.reason();
        ShowMessage(PackedPart::UnpackMessage(PartPath(firstPart), o));
    } else {
        why = FileErrorText(QStringLiteral("Impossible de reprendre"), JoinPath(target, failed), err);
        ShowMessage(QStringLiteral("Le dossier ") + target
                    + QStringLiteral(" ne peut pas être mis à jour :\r\n") + why + QLatin1Char('.'));
    }
    JournalLine(QStringLiteral("Échec de la mise à jour de ") + target);
    return false;
}

// The staged bundle takes the place of the old one in one step; the old one
// is then under the staging name, until the run removes or restores it.
bool InstallRun::exchange(StagedBundle &b, QString &why)
{
    int err = 0;
    if (!Staging::Exchange(b.staging, b.target, b.swapped, err)) {
        why = FileErrorText(QStringLiteral("Impossible de mettre en place"), b.target, err);
        ShowMessage(why + QLatin1Char('.'));
        JournalLine(QStringLiteral("Échec de la mise à jour de ") + b.target);
        return false;
    }
    // The new name itself, so that a power cut does not bring the old back.
    Staging::FlushFolder(FolderOf(b.target));
    return true;
}

// Puts back what stood at the bundle's place before its exchange.
void InstallRun::undoExchange(StagedBundle &b)
{
    bool swapped = false;
    int err = 0;
    if (b.swapped)
        Staging::Exchange(b.staging, b.target, swapped, err);
    else
        Staging::MoveBack(b.target, b.staging, err);
    Staging::FlushFolder(FolderOf(b.target));
    Staging::RemoveTree(b.staging);
    b.swapped = false;
}

// Both bundles and the help folder, as one: the whole new product or the
// whole old one.
RunStep InstallRun::installPrograms()
{
    RunStep step{Programs, RunStep::Done, QString()};
    const bool hadOne = Present(m_plan.progPath) || Present(m_plan.helpPath);
    const QString kept = hadOne ? QStringLiteral(", la version en place est gardée (")
                                : QStringLiteral(" (");
    m_report.Step(RunProgress::Staging);
    QString why;
    // Help pages of an earlier version must not outlive it: the help folder
    // is the new one only. The rest of the old bundle stays where the new
    // one has nothing.
    StagedBundle product = stage(m_plan.progPath,
                                 {{QStringLiteral("Prog1"), QString()},
                                  {QStringLiteral("Aide"), QStringLiteral("Contents|Aide")}},
                                 QStringLiteral("Contents/Aide"), why);
    StagedBundle help;
    if (product.ready)
        help = stage(m_plan.helpPath, {{QStringLiteral("Prog2"), QString()}}, QString(), why);
    if (!product.ready || !help.ready || cancelled()) {
        for (const StagedBundle *b : {&product, &help})
            if (b->ready)
                Staging::RemoveTree(b->staging);
        if (cancelled()) {
            m_result.cancelled = true;
            return {Programs, RunStep::Unchanged, QStringLiteral("installation annulée")};
        }
        return {Programs, RunStep::Failed, QStringLiteral("non installés") + kept + why + QLatin1Char(')')};
    }

    // From here on the installation changes: no cancel is heard any more.
    m_report.SetCancellable(false);
    m_report.Step(RunProgress::Exchanging);
    if (!exchange(product, why)) {
        Staging::RemoveTree(product.staging);
        Staging::RemoveTree(help.staging);
        return {Programs, RunStep::Failed, QStringLiteral("non installés") + kept + why + QLatin1Char(')')};
    }
    if (!exchange(help, why)) {
        undoExchange(product);
        Staging::RemoveTree(help.staging);
        return {Programs, RunStep::Failed, QStringLiteral("non installés") + kept + why + QLatin1Char(')')};
    }
    for (const StagedBundle *b : {&product, &help})
        if (b->swapped && !Staging::RemoveTree(b->staging))
            JournalLine(QStringLiteral("Ancienne version non supprimée : ") + b->staging);
    return step;
}
