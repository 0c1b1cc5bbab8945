// The installation run: the room checked first, both bundles staged whole
// beside the ones in place, exchanged together, then the links and the
// projects folder.

#include "install/utlRun.h"
#include "install/utlRunIntern.h"

#include "dialogs/utlDialogs.h"
#include "files/packed/PackedPart.h"
#include "files/clsFiles.h"
#include "files/clsFilesStaging.h"
#include "install/utlInstall.h"
#include "install/utlOwner.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace RunIntern;

namespace {

// The projects folder's mark (FillingMarker) is on the disk before the
// first file is: a run stopped half-way leaves a folder that the next one
// knows to fill again. It holds what the folder was before that first run.
const QByteArray FillingReinstall("reinstallation");
const QByteArray FillingFirst("premiere");

const QString Programs = QStringLiteral("programmes");
const QString Links = QStringLiteral("liens du bureau");
const QString Projects = QStringLiteral("dossier des projets");

// A packed part and the folder it goes to.
struct PartJob {
    QString part;
    QString dest;
};

// The nearest folder of `path` that exists, for the room left on its disk.
QString existingFolder(QString path)
{
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const QString up = FolderOf(path);
        if (up == path)
            break;
        path = up;
    }
    return path.isEmpty() ? QStringLiteral("/") : path;
}

qint64 roundUp(qint64 bytes, qint64 block)
{
    return block > 0 ? (bytes + block - 1) / block * block : bytes;
}

// A bundle built whole beside the one it replaces.
struct StagedBundle {
    QString target;
    QString staging;
    bool ready = false;
    bool swapped = false;   // once in place: an old one stood there
};

// Who is to own what the run makes, per place; looked at before the run
// makes anything there.
struct Heirs {
    Heir prog, help, desk, proj;
};

class InstallRun {
public:
    InstallRun(const InstallPlan &plan, const RunProgressProc &progress, RunControl *control)
        : m_plan(plan), m_report(progress), m_control(control)
    {
        m_helpFolder = JoinPath(plan.progPath, QStringLiteral("Contents|Aide"));
        m_ini = JoinPath(plan.projDir, QStringLiteral("Tarvello"), QStringLiteral("ini"));
        if (!plan.desktopDir.isEmpty()) {
            m_productLink = JoinPath(plan.desktopDir, AppName);
            m_helpLink = JoinPath(plan.desktopDir, HelpName);
        }
        m_result.removal = false;
    }

    RunResult Run();

private:
    bool cancelled() const { return m_control && m_report.Cancellable() && m_control->CancelRequested(); }
    QList<PartJob> partJobs() const;
    bool enoughRoom(const QList<PartJob> &jobs, QString &why);
    void markUnchanged(const QString &reason);
    void runSteps(const Heirs &heirs);
    bool unpack(const QString &part, const QString &into, const QString &shown, bool staged,
                QString &why);
    StagedBundle stage(const QString &target, const QList<PartJob> &parts, const QString &skip,
                       QString &why);
    bool carryOldEntries(const StagedBundle &b, const QString &firstPart, const QString &skip,
                         QString &why);
    bool exchange(StagedBundle &b, QString &why);
    void undoExchange(StagedBundle &b);
    RunStep installPrograms();
    void placeDesktopLinks();
    void handOverPart(const Heir &heir, const QString &path, const char *part);
    void handOverPrograms(const Heirs &heirs);
    RunStep fillProjects();

    const InstallPlan &m_plan;
    Reporter m_report;
    RunControl *m_control;
    RunResult m_result;
    QString m_helpFolder, m_ini, m_productLink, m_helpLink;
    QHash<QString, qint64> m_sizes;   // part → bytes of its files
};

// Every entry the run will write, on each disk it goes to: each file
// rounded up to whole blocks, a block for each folder and link, and one
// file record each. What the old bundles lend as hard links costs nothing
// and is not counted. A part that cannot be listed is left to its unpack,
// which says what is wrong with it.
bool InstallRun::enoughRoom(const QList<PartJob> &jobs, QString &why)
{
    struct Disk {
        QString folder;
        qint64 bytes = 0, entries = 0;
        qint64 freeBytes = 0, freeEntries = -1;
    };
    QHash<quint64, Disk> disks;
    qint64 total = 0;
    for (const PartJob &job : jobs) {
        std::vector<PackedPart::PartEntry> entries;
        if (!PackedPart::ListEntries(PartPath(job.part), entries).ok())
            continue;
        const QString folder = existingFolder(job.dest);
        const QByteArray native = QFile::encodeName(folder);
        struct stat st;
        struct statvfs vfs;
        if (::stat(native.constData(), &st) != 0 || ::statvfs(native.constData(), &vfs) != 0)
            continue;
        const qint64 block = qint64(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
        Disk &d = disks[quint64(st.st_dev)];
        if (d.folder.isEmpty()) {
            d.folder = folder;
            d.freeBytes = qint64(quint64(vfs.f_bavail) * quint64(block));
            if (vfs.f_files != 0)
                d.freeEntries = qint64(vfs.f_favail);
        }
        qint64 bytes = 0;
        for (const PackedPart::PartEntry &e : entries) {
            d.bytes += e.kind == PackedPart::PartEntry::File ? roundUp(e.size, block) : block;
            d.entries += 1;
            if (e.kind == PackedPart::PartEntry::File)
                bytes += e.size;
        }
        m_sizes[job.part] = bytes;
        total += bytes;
    }
    m_report.SetRunTotal(total);
    for (const Disk &d : qAsConst(disks)) {
        const bool bytesFit = d.bytes <= d.freeBytes;
        if (bytesFit && (d.freeEntries < 0 || d.entries <= d.freeEntries))
            continue;
        why = QStringLiteral("il n'y a pas assez de place sur le disque de ") + d.folder
              + (bytesFit ? QStringLiteral(" (%1 fichiers et dossiers à créer, %2 possibles)")
                                .arg(d.entries).arg(d.freeEntries)
                          : QStringLiteral(" (%1 Mo nécessaires, %2 Mo libres)")
                                .arg((d.bytes + (1 << 20) - 1) >> 20).arg(d.freeBytes >> 20));
        ShowMessage(QStringLiteral("Rien n'a été installé : ") + why + QLatin1Char('.'));
        JournalLine(QStringLiteral("Installation refusée : place insuffisante sur le disque"));
        return false;
    }
    return true;
}

// Unpacks `part` into `into`, reported and recorded under `shown`, the
// place the part is meant for. A staged part goes into a new folder, on the
// disk before the answer, and takes the files that stand the same at
// `shown` from there.
bool InstallRun::unpack(const QString &part, const QString &into, const QString &shown, bool staged,
                        QString &why)
{
    m_report.PartStarted(part, shown, m_sizes.value(part));
    AppFiles->ValidatePath(into);
    PackedPart::Options options;
    options.progress = [this](qint64 done, qint64 total) { m_report.PartBytes(done, total); };
    options.flush = staged;
    options.fresh = staged;
    options.earlier = staged && IsRealFolder(shown) ? shown : QString();
    if (m_control && m_report.Cancellable())
        options.cancel = m_control->Flag();
    const int rc = AppFiles->UnpackPart(PartPath(part), into, options, why);
    m_report.PartEnded();
    if (rc == 0)
        return true;
    JournalLine(QStringLiteral("Échec du décompactage de ") + part + QStringLiteral(" dans ") + shown);
    return false;
}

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

// The desktop link `link` to `bundle`, when asked for and the bundle is in
// place; any other entry of that name goes. Checked on the file system
// afterwards: the commands that make and remove links say nothing of how
// they went.
void InstallRun::placeDesktopLinks()
{
    m_report.Step(RunProgress::Links);
    const auto leadsTo = [](const QString &link, const QString &bundle) {
        const QFileInfo at(link);
        return at.isSymLink() && QDir::cleanPath(at.symLinkTarget()) == QDir::cleanPath(bundle);
    };
    const auto place = [&](const QString &bundle, const QString &link, bool wanted) {
        // A link already as wanted stays: a run stopped here loses none that
        // the next run would then not propose.
        if (!(wanted && leadsTo(link, bundle))) {
            AppFiles->RemoveFile(link);
            AppSys->DeleteLink(link);
            if (wanted && Present(bundle)) {
                AppFiles->ValidatePath(m_plan.desktopDir);
                AppSys->CreateLink(bundle, link, QString(), QString());
            }
        }
        const QFileInfo at(link);
        QString fault;
        if (wanted && !leadsTo(link, bundle))
            fault = QStringLiteral("lien non créé : ") + link;
        else if (!wanted && at.isSymLink())
            fault = QStringLiteral("lien non supprimé : ") + link;
        if (!fault.isEmpty()) {
            m_result.linkFaults << fault;
            JournalLine(QStringLiteral("Lien du bureau : ") + fault);
        }
    };
    place(m_plan.progPath, m_productLink, m_plan.productLink);
    place(m_plan.helpPath, m_helpLink, m_plan.helpLink);
}

// The projects folder, file by file over what it holds, marking a
// reinstallation in its ini file. Until it is whole the folder does not
// count as filled.
RunStep InstallRun::fillProjects()
{
    m_report.SetCancellable(false);
    m_report.Step(RunProgress::Projects);
    if (AppSys)
        AppSys->RemoveOutputLeftovers();
    const QString marker = JoinPath(m_plan.projDir, QString::fromLatin1(FillingMarker));
    // An earlier fill that was stopped knows what the folder was before it.
    bool existed = FileExists(m_ini);
    const bool stopped = FileExists(marker);
    if (stopped) {
        QByteArray before;
        QFile f(marker);
        if (f.open(QIODevice::ReadOnly))
            before = f.readAll();
        // A marker stopped while it was written says nothing, but then no
        // file of the part was written yet: the folder is what it was.
        if (before.trimmed() == FillingFirst)
            existed = false;
        else if (before.trimmed() == FillingReinstall)
            existed = true;
    }
    AppFiles->ValidatePath(m_plan.projDir);
    int err = 0;
    if (!stopped && !Staging::MakeDurableFile(marker, existed ? FillingReinstall : FillingFirst, err))
        JournalLine(QStringLiteral("Marque de remplissage non écrite dans ") + m_plan.projDir);
    QString why;
    const bool filled = unpack(QStringLiteral("Data"), m_plan.projDir, m_plan.projDir, false, why);
    bool flagged = true;
    if (existed) {
        // A reinstallation, whether the part could be unpacked or not: the
        // product is told not to present itself again.
        int rc = 0;
        QString text = AppFiles->ReadASCIIFile(m_ini, rc, true);
        const QString first = QString::fromLatin1(PresFlagFirst);
        const int at = rc == 0 ? int(text.indexOf(first)) : -1;   // unread: writing would empty it
        if (rc != 0)
            flagged = false;
        else if (at >= 0) {
            text.replace(at, first.size(), QString::fromLatin1(PresFlagAgain));
            flagged = AppFiles->WriteASCIIFile(m_ini, text) == 0;
        }
    }
    // Whole now; or the part was refused and wrote nothing, leaving the
    // folder what it was before.
    if (filled || !stopped)
        AppFiles->RemoveFile(marker);
    if (!filled)
        return {Projects, RunStep::Failed, QStringLiteral("non installé (") + why + QLatin1Char(')')};
    if (!flagged)
        return {Projects, RunStep::Failed,
                QStringLiteral("la réinstallation n'a pas pu être notée dans ") + m_ini};
    return {Projects, RunStep::Done, QString()};
}

// Every part of the run and the folder it goes to.
QList<PartJob> InstallRun::partJobs() const
{
    QList<PartJob> jobs;
    if (m_plan.program)
        jobs << PartJob{QStringLiteral("Prog1"), m_plan.progPath}
             << PartJob{QStringLiteral("Aide"), m_helpFolder}
             << PartJob{QStringLiteral("Prog2"), m_plan.helpPath};
    if (m_plan.projects)
        jobs << PartJob{QStringLiteral("Data"), m_plan.projDir};
    return jobs;
}

// Every step asked for, left as it was for `reason`.
void InstallRun::markUnchanged(const QString &reason)
{
    if (m_plan.program)
        m_result.steps << RunStep{Programs, RunStep::Unchanged, reason};
    if (m_plan.projects)
        m_result.steps << RunStep{Projects, RunStep::Unchanged, reason};
}

void InstallRun::handOverPart(const Heir &heir, const QString &path, const char *part)
{
    const QList<QByteArray> entries = heir.active && part ? PartEntryPaths(QString::fromLatin1(part))
                                                          : QList<QByteArray>();
    if (!HandOver(heir, path, entries) && !m_result.handOverFaults.contains(path))
        m_result.handOverFaults << path;
}

void InstallRun::handOverPrograms(const Heirs &heirs)
{
    handOverPart(heirs.prog, m_plan.progPath, "Prog1");
    handOverPart(heirs.prog, m_helpFolder, "Aide");
    handOverPart(heirs.help, m_plan.helpPath, "Prog2");
    if (!m_plan.desktopDir.isEmpty()
        && !HandOver(heirs.desk, m_plan.desktopDir, {QFile::encodeName(AppName), QFile::encodeName(HelpName)}))
        m_result.handOverFaults << m_plan.desktopDir;
}

// The steps asked for, once every part has been found to fit.
void InstallRun::runSteps(const Heirs &heirs)
{
    if (m_plan.program) {
        m_result.steps << installPrograms();
        if (!m_result.cancelled && !m_plan.desktopDir.isEmpty())
            placeDesktopLinks();
        if (!m_result.cancelled)
            handOverPrograms(heirs);
        JournalLine(QStringLiteral("Installation programmes terminée"));
    }
    if (m_plan.projects && m_result.cancelled)
        m_result.steps << RunStep{Projects, RunStep::Unchanged, QStringLiteral("installation annulée")};
    else if (m_plan.projects) {
        m_result.steps << fillProjects();
        handOverPart(heirs.proj, m_plan.projDir, "Data");
    }
}

RunResult InstallRun::Run()
{
    Heirs heirs;
    if (m_plan.giveToOwner) {
        heirs.prog = HeirOf(m_plan.progPath);
        heirs.help = HeirOf(m_plan.helpPath);
        if (!m_plan.desktopDir.isEmpty())
            heirs.desk = HeirOf(m_plan.desktopDir);
        heirs.proj = HeirOf(m_plan.projDir);
    }
    m_report.SetCancellable(m_control != nullptr);
    m_report.Step(RunProgress::Checking);
    if (m_plan.program) {
        JournalLine(QStringLiteral("Installation d'Tarvello"));
        RemoveRunDebris(m_plan.progPath, m_plan.helpPath);
        if (m_plan.desktopDir.isEmpty())
            JournalLine(QStringLiteral("Dossier personnel inconnu : liens du bureau non traités"));
    }
    // Nothing of the installation in place is touched before every part has
    // been checked to fit.
    const QList<PartJob> jobs = partJobs();
    QString why;
    if (!jobs.isEmpty() && !enoughRoom(jobs, why)) {
        markUnchanged(QStringLiteral("rien n'a été installé : ") + why);
    } else if (cancelled()) {
        m_result.cancelled = true;
        markUnchanged(QStringLiteral("installation annulée"));
    } else {
        runSteps(heirs);
    }
    if (!m_result.handOverFaults.isEmpty())
        JournalLine(QStringLiteral("Propriétaire des fichiers créés non rétabli"));
    DropEmptyBundles(m_plan.progPath, m_plan.helpPath);
    m_report.SetCancellable(false);
    m_report.Step(RunProgress::Finished);
    JournalResult(m_result);
    return m_result;
}

} // namespace

RunResult RunInstallation(const InstallPlan &plan, const RunProgressProc &progress, RunControl *control)
{
    InstallRun run(plan, progress, control);
    return run.Run();
}
