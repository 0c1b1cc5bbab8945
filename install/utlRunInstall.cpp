// The installation run: the room checked first, both bundles staged whole
// beside the ones in place and exchanged together (utlRunBundles.cpp), then
// the links, the projects folder and the owners of what was made.

#include "install/utlInstallRun.h"

#include "files/packed/PackedPart.h"
#include "files/clsFiles.h"
#include "files/clsFilesStaging.h"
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

} // namespace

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

RunResult RunInstallation(const InstallPlan &plan, const RunProgressProc &progress, RunControl *control)
{
    InstallRun run(plan, progress, control);
    return run.Run();
}
