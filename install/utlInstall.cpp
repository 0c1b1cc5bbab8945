#include "install/utlInstall.h"

#include "dialogs/utlDialogs.h"
#include "files/PackedPart.h"
#include "files/clsFiles.h"
#include "files/clsFilesStaging.h"
#include "journal/clsDebug.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"
#include "system/sysPlatform.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

PartStartProc partStarted;
PartProgressProc partProgress;
// The space check refused the whole run: the projects part is not unpacked.
bool RefuseProjectsRun = false;

// Left in the projects folder while it is filled, on the disk before the
// first file is: a run stopped half-way leaves a folder that the next one
// knows to fill again. It holds what the folder was before that first run.
const char *const FillingMarker = ".Tarvello-remplissage";
const QByteArray FillingReinstall("reinstallation");
const QByteArray FillingFirst("premiere");

// There, or a link standing there, even a broken one.
bool present(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

QString JoinPath(const QString &dir, const QString &name, const QString &ext)
{
    QString d = dir;
    while (d.endsWith(QLatin1Char('/')))
        d.chop(1);
    // Only the name goes through BuildPath, so only its "|" become "/".
    return d + AppFiles->BuildPath(QString(), name, ext);
}

QString InstDataDir()
{
    QString macos = SetupDir;
    while (macos.endsWith(QLatin1Char('/')))
        macos.chop(1);
    return JoinPath(AppFiles->RemoveLastPathElt(macos), QStringLiteral("InstData"));
}

QString PartPath(const QString &part)
{
    return JoinPath(InstDataDir(), part, QStringLiteral("txt"));
}

QString HelpFolder()
{
    return JoinPath(ProgPath, QStringLiteral("Contents|Aide"));
}

QString ProductLinkPath()
{
    return JoinPath(DesktopDir, AppName);
}

QString HelpLinkPath()
{
    return JoinPath(DesktopDir, HelpName);
}

QString ProjectsIniPath()
{
    return JoinPath(ProjDir, QStringLiteral("Tarvello"), QStringLiteral("ini"));
}

bool ProjectsFolderFilled(const QString &dir)
{
    // A fill stopped half-way is no filled folder.
    if (FileExists(JoinPath(dir, QString::fromLatin1(FillingMarker))))
        return false;
    const QStringList folders = AppFiles->DirList(dir);
    return folders.contains(QStringLiteral("Projets"), Qt::CaseSensitive)
           && folders.contains(QStringLiteral("Reference"), Qt::CaseSensitive);
}

void RecordInstallDirs(const QString &progPath, const QString &projDir)
{
    ProgPath = progPath;
    QString dir;
    AppFiles->DirPath(ProgPath, dir);
    // The help bundle always sits beside the product bundle.
    HelpPath = JoinPath(dir, HelpAppName, QStringLiteral("app"));
    ProjDir = projDir;
    // A store that could not be read is left alone; the run goes on all the
    // same, with the folders chosen. Both are tried, whatever the first gives.
    const bool dirRecorded =
        AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), QStringLiteral("InstallDir"), ProgPath);
    const bool projRecorded =
        AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), QStringLiteral("ProjDir"), ProjDir);
    if (!dirRecorded || !projRecorded)
        JournalLine(QStringLiteral("Dossiers choisis non enregistrés dans les réglages"));
}

void JournalLine(const QString &line)
{
    if (AppJnl)
        AppJnl->AddToJnl(line, false, true);
}

void SetPartReporter(PartStartProc started, PartProgressProc progress)
{
    partStarted = std::move(started);
    partProgress = std::move(progress);
}

bool DesktopKnown()
{
    if (!DesktopDir.isEmpty())
        return true;
    JournalLine(QStringLiteral("Dossier personnel inconnu : liens du bureau non traités"));
    return false;
}

namespace {

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isRealFolder(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString folderOf(const QString &path)
{
    QString dir;
    AppFiles->DirPath(path, dir);
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

// What runs killed earlier left: staging and removed bundles beside the
// bundles, the tools' output files.
void removeRunDebris()
{
    Staging::RemoveLeftovers(folderOf(ProgPath));
    if (folderOf(HelpPath) != folderOf(ProgPath))
        Staging::RemoveLeftovers(folderOf(HelpPath));
    if (AppSys)
        AppSys->RemoveOutputLeftovers();
}

void showMessage(const QString &mess)
{
    ShowDial(mess, QStringLiteral("O"), QStringLiteral("O"), QStringLiteral("E"), 0,
             QStringLiteral("CC"));
}

// The nearest folder of `path` that exists, for the room left on its disk.
QString existingFolder(QString path)
{
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const QString up = folderOf(path);
        if (up == path)
            break;
        path = up;
    }
    return path.isEmpty() ? QStringLiteral("/") : path;
}

// Whether the parts fit, all together, on the disks they go to; false once
// the user has been told. A part that cannot be measured is left to its
// unpack, which says what is wrong with it.
bool roomForParts(const QList<QPair<QString, QString>> &parts)
{
    QHash<quint64, qint64> needed, free;
    QHash<quint64, QString> first;
    for (const auto &[part, dest] : parts) {
        qint64 bytes = 0;
        if (!PackedPart::declaredSize(PartPath(part), bytes).ok())
            continue;
        const QByteArray folder = QFile::encodeName(existingFolder(dest));
        struct stat st;
        struct statvfs vfs;
        if (::stat(folder.constData(), &st) != 0 || ::statvfs(folder.constData(), &vfs) != 0)
            continue;
        needed[quint64(st.st_dev)] += bytes;
        if (!first.contains(quint64(st.st_dev)))
            first[quint64(st.st_dev)] = part;
        free[quint64(st.st_dev)] = qint64(quint64(vfs.f_bavail) * vfs.f_frsize);
    }
    for (auto it = needed.constBegin(); it != needed.constEnd(); ++it) {
        if (it.value() <= free.value(it.key()))
            continue;
        PackedPart::Outcome o;
        o.fault = PackedPart::Fault::NoSpace;
        o.position = it.value();
        showMessage(PackedPart::unpackMessage(PartPath(first.value(it.key())), o));
        JournalLine(QStringLiteral("Installation refusée : place insuffisante sur le disque"));
        return false;
    }
    return true;
}

// Unpacks `part` into `into`, reported and recorded under `shown`, the
// place the part is meant for. A staged part goes into a new folder, on the
// disk before the answer, and takes the files that stand the same at
// `shown` from there.
bool unpackPart(const QString &part, const QString &into, const QString &shown, bool staged)
{
    if (partStarted)
        partStarted(part, shown);
    AppFiles->ValidatePath(into);
    AppFiles->UnpackProgress = partProgress;
    AppFiles->UnpackFlush = staged;
    AppFiles->UnpackFresh = staged;
    AppFiles->UnpackEarlier = staged && isRealFolder(shown) ? shown : QString();
    const int rc = AppFiles->ConvertHexaToRep(PartPath(part), into);
    AppFiles->UnpackProgress = nullptr;
    AppFiles->UnpackFlush = false;
    AppFiles->UnpackFresh = false;
    AppFiles->UnpackEarlier.clear();
    if (rc == 0)
        return true;
    // The user has seen why; the run goes on with its next step.
    JournalLine(QStringLiteral("Échec du décompactage de ") + part + QStringLiteral(" dans ") + shown);
    return false;
}

// The part cannot go into `target`: the user is told why, as by the unpack.
void partRefused(const QString &part, const QString &target, PackedPart::Fault fault,
                 const QString &entry, int error, const QString &other = QString())
{
    PackedPart::Outcome why;
    why.fault = fault;
    why.entry = entry;
    why.error = error;
    why.other = other;
    showMessage(PackedPart::unpackMessage(PartPath(part), why));
    JournalLine(QStringLiteral("Échec du décompactage de ") + part + QStringLiteral(" dans ") + target);
}

// A bundle built whole beside the one it replaces.
struct StagedBundle {
    QString target;
    QString staging;
    bool ready = false;
};

// Builds the bundle `target` from its parts (each into its folder inside
// the bundle, "" for the bundle itself) beside the old one, with what the
// old one holds and the parts lack; `skip` (relative) is replaced whole.
StagedBundle stageBundle(const QString &target, const QList<QPair<QString, QString>> &parts,
                         const QString &skip)
{
    StagedBundle b;
    b.target = target;
    b.staging = Staging::SiblingName(target);
    // A folder where nothing can be made (read-only, no rights) refuses the
    // first part, as an unpack in place would.
    AppFiles->ValidatePath(folderOf(target));
    int made = 0;
    if (!Staging::MakeFolder(b.staging, made)) {
        partRefused(parts.first().first, target, PackedPart::Fault::WriteFailed, target, made);
        return b;
    }
    bool ok = true;
    for (const auto &[part, inside] : parts) {
        const QString into = inside.isEmpty() ? b.staging : JoinPath(b.staging, inside);
        const QString shown = inside.isEmpty() ? target : JoinPath(target, inside);
        if (!unpackPart(part, into, shown, true)) {
            ok = false;
            break;
        }
    }
    if (ok && isRealFolder(target)) {
        QString failed;
        int err = 0;
        QString linkTarget;
        const bool carried = Staging::CarryOver(target, b.staging, skip, failed, err, &linkTarget);
        if (!carried && err == ELOOP) {
            // The part's link would lead out of the bundle through what the
            // old one holds: refused, as the unpack refuses it.
            partRefused(parts.first().first, target, PackedPart::Fault::LinkOutside, failed, 0,
                        linkTarget);
            ok = false;
        } else if (!carried) {
            showMessage(QStringLiteral("Le dossier ") + target
                        + QStringLiteral(" ne peut pas être mis à jour :\r\n")
                        + FileErrorText(QStringLiteral("Impossible de reprendre"),
                                        JoinPath(target, failed), err)
                        + QLatin1Char('.'));
            JournalLine(QStringLiteral("Échec de la mise à jour de ") + target);
            ok = false;
        }
    }
    if (ok && !Staging::FlushFolder(b.staging)) {
        JournalLine(QStringLiteral("Échec de la mise à jour de ") + target);
        ok = false;
    }
    if (!ok)
        Staging::RemoveTree(b.staging);
    b.ready = ok;
    return b;
}

// The staged bundle takes the place of the old one in one step; the old one
// goes after. A bundle that could not be staged stays as it was; an empty
// folder made for it by the directory page goes. True when the new one is
// in place.
bool putInPlace(const StagedBundle &b)
{
    if (!b.ready) {
        if (isRealFolder(b.target) && QDir(b.target).isEmpty())
            AppFiles->RemoveDir(b.target);
        return false;
    }
    bool swapped = false;
    int err = 0;
    if (!Staging::Exchange(b.staging, b.target, swapped, err)) {
        Staging::RemoveTree(b.staging);
        showMessage(FileErrorText(QStringLiteral("Impossible de mettre en place"), b.target, err)
                    + QLatin1Char('.'));
        JournalLine(QStringLiteral("Échec de la mise à jour de ") + b.target);
        return false;
    }
    // The new name itself, so that a power cut does not bring the old back.
    Staging::FlushFolder(folderOf(b.target));
    if (swapped && !Staging::RemoveTree(b.staging))
        JournalLine(QStringLiteral("Ancienne version non supprimée : ") + b.staging);
    return true;
}

// The desktop link `link` to `bundle`, when asked for and the bundle is in
// place; any other entry of that name goes.
void placeLink(const QString &bundle, const QString &link, bool wanted)
{
    AppFiles->RemoveFile(link);
    AppSys->DeleteLink(link);
    if (!wanted || !exists(bundle))
        return;
    AppFiles->ValidatePath(DesktopDir);
    AppSys->CreateLink(bundle, link, QString(), QString());
}

} // namespace

bool RunCopyPart(const QString &part, const QString &dest)
{
    return unpackPart(part, dest, dest, false);
}

bool RunInstallProgs(bool productLink, bool helpLink, bool projectsToo)
{
    JournalLine(QStringLiteral("Installation d'Tarvello"));
    removeRunDebris();
    const bool desktop = DesktopKnown();

    // Nothing of the installation in place is touched before every part has
    // been checked to fit and staged whole.
    QList<QPair<QString, QString>> parts{{QStringLiteral("Prog1"), ProgPath},
                                         {QStringLiteral("Aide"), ProgPath},
                                         {QStringLiteral("Prog2"), HelpPath}};
    if (projectsToo)
        parts.append({QStringLiteral("Data"), ProjDir});
    if (!roomForParts(parts)) {
        RefuseProjectsRun = projectsToo;
        JournalLine(QStringLiteral("Installation programmes terminée"));
        return false;
    }
    // Help pages of an earlier version must not outlive it: the help folder
    // is the new one only. The rest of the old bundle stays where the new
    // one has nothing.
    const QString helpInside = QStringLiteral("Contents|Aide");
    const StagedBundle product = stageBundle(
        ProgPath, {{QStringLiteral("Prog1"), QString()}, {QStringLiteral("Aide"), helpInside}},
        QStringLiteral("Contents/Aide"));
    const StagedBundle help = stageBundle(HelpPath, {{QStringLiteral("Prog2"), QString()}}, QString());

    bool done = putInPlace(product);
    done = putInPlace(help) && done;
    if (desktop) {
        placeLink(ProgPath, ProductLinkPath(), productLink);
        placeLink(HelpPath, HelpLinkPath(), helpLink);
    }
    if (desktop && !LinkFaults(productLink, helpLink).isEmpty())
        done = false;
    DropEmptyBundles();
    JournalLine(QStringLiteral("Installation programmes terminée"));
    return done;
}

bool RunInstallProjects()
{
    if (RefuseProjectsRun) {
        RefuseProjectsRun = false;
        return false;
    }
    if (AppSys)
        AppSys->RemoveOutputLeftovers();
    const QString ini = ProjectsIniPath();
    const QString marker = JoinPath(ProjDir, QString::fromLatin1(FillingMarker));
    // An earlier fill that was stopped knows what the folder was before it.
    int rc = 0;
    bool existed = FileExists(ini);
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
    AppFiles->ValidatePath(ProjDir);
    int err = 0;
    if (!stopped
        && !Staging::MakeDurableFile(marker, existed ? FillingReinstall : FillingFirst, err))
        JournalLine(QStringLiteral("Marque de remplissage non écrite dans ") + ProjDir);
    const bool filled = RunCopyPart(QStringLiteral("Data"), ProjDir);
    bool flagged = true;
    if (existed) {
        // A reinstallation, whether the part could be unpacked or not: the
        // product is told not to present itself again.
        QString text = AppFiles->ReadASCIIFile(ini, rc, true);
        const QString first = QString::fromLatin1(PresFlagFirst);
        const int at = rc == 0 ? int(text.indexOf(first)) : -1;   // unread: writing would empty it
        if (rc != 0)
            flagged = false;
        else if (at >= 0) {
            text.replace(at, first.size(), QString::fromLatin1(PresFlagAgain));
            flagged = AppFiles->WriteASCIIFile(ini, text) == 0;
        }
    }
    // Whole now; or the part was refused and wrote nothing, leaving the
    // folder what it was before.
    if (filled || !stopped)
        AppFiles->RemoveFile(marker);
    return filled && flagged;
}

bool RunUninstallProgs()
{
    JournalLine(QStringLiteral("Désinstallation d'Tarvello"));
    removeRunDebris();
    // The links first: a run stopped half-way leaves none to a bundle gone.
    bool linksGone = true;
    if (DesktopKnown()) {
        AppSys->DeleteLink(ProductLinkPath());
        AppSys->DeleteLink(HelpLinkPath());
        linksGone = !exists(ProductLinkPath()) && !exists(HelpLinkPath());
    }
    for (const QString &bundle : {ProgPath, HelpPath}) {
        if (!exists(bundle))
            continue;
        // Out of sight in one step, then deleted: a run stopped half-way
        // leaves no half bundle under the bundle's name.
        QString aside;
        int err = 0;
        if (Staging::MoveAside(bundle, aside, err)) {
            if (!Staging::RemoveTree(aside)) {
                // What could not be deleted is still the product: it stays
                // where the user finds it.
                if (!Staging::MoveBack(aside, bundle, err))
                    JournalLine(QStringLiteral("Ancienne version non supprimée : ") + aside);
            }
            continue;
        }
        AppFiles->RemoveDirFiles(bundle);
        // A bundle replaced by a link to a file, or by a broken link, is no
        // folder to empty: the link itself goes, never what it points to.
        if (QFileInfo(bundle).isSymLink())
            AppSys->DeleteLink(bundle);
    }
    JournalLine(QStringLiteral("Désinstallation programmes terminée"));
    return linksGone && ProductLeftovers().isEmpty();
}

bool RunUninstallProjects()
{
    // The folder comes from the settings store, which anyone can edit: it
    // must never turn a removal into the loss of a whole disk or home.
    const QString why = RemoveProjDir(ProjDir);
    if (!why.isEmpty()) {
        JournalLine(QStringLiteral("Dossier des projets non supprimé : ") + ProjDir);
        ShowDial(why, QStringLiteral("O"), QStringLiteral("O"), QStringLiteral("W"), 0,
                 QStringLiteral("CC"));
        return false;
    }
    return !present(ProjDir);
}

// Checked on the file system afterwards: the commands that make and remove
// links say nothing of how they went.
QStringList LinkFaults(bool productLink, bool helpLink)
{
    QStringList faults;
    if (DesktopDir.isEmpty())
        return faults;
    const auto check = [&faults](const QString &link, const QString &target, bool wanted) {
        const QFileInfo at(link);
        if (wanted && (!at.isSymLink() || QDir::cleanPath(at.symLinkTarget()) != QDir::cleanPath(target)))
            faults << QStringLiteral("lien non créé : ") + link;
        else if (!wanted && at.isSymLink())
            faults << QStringLiteral("lien non supprimé : ") + link;
    };
    check(ProductLinkPath(), ProgPath, productLink);
    check(HelpLinkPath(), HelpPath, helpLink);
    for (const QString &fault : faults)
        JournalLine(QStringLiteral("Lien du bureau : ") + fault);
    return faults;
}

QStringList ProductLeftovers()
{
    QStringList left;
    for (const QString &path : {ProgPath, HelpPath})
        if (present(path))
            left << path;
    if (!DesktopDir.isEmpty())
        for (const QString &link : {ProductLinkPath(), HelpLinkPath()})
            if (QFileInfo(link).isSymLink())
                left << link;
    return left;
}

void DropEmptyBundles()
{
    for (const QString &bundle : {ProgPath, HelpPath}) {
        if (bundle.isEmpty() || QFileInfo(bundle).isSymLink() || !QFileInfo(bundle).isDir())
            continue;
        // Folders only, made on the way to parts that could not be unpacked.
        QDirIterator it(bundle, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        bool holdsFiles = false;
        while (!holdsFiles && it.hasNext()) {
            const QFileInfo entry(it.next());
            holdsFiles = entry.isSymLink() || !entry.isDir();
        }
        if (!holdsFiles)
            Staging::RemoveTree(bundle);
    }
}
