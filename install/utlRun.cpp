// The plans of the global folders, the results in French, the progress,
// and what both runs share.

#include "install/utlRun.h"
#include "install/utlRunIntern.h"

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "files/clsFilesStaging.h"
#include "install/utlInstall.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// Copies the global folders into plans, turns a finished RunResult into a verdict and French
// lines, and gives both runs their path tests, clean-up and progress reporting. A run works from
// its plan's own copies of the paths. SummaryLines and JournalResult both rest on Succeeded, so
// the text shown and the journal agree on what counts as success. Reporter keeps one RunProgress
// that it updates and passes on whole; for each part it expects PartStarted, then PartBytes, then
// PartEnded, which moves the run's byte base forward.
InstallPlan GlobalInstallPlan(bool program, bool productLink, bool helpLink, bool projects)
{
    InstallPlan plan;
    plan.program = program;
    // A link needs its bundle: with program false, both link flags become false whatever the
    // caller asked.
    plan.productLink = program && productLink;
    plan.helpLink = program && helpLink;
    plan.projects = projects;
    plan.progPath = ProgPath;
    plan.helpPath = HelpPath;
    plan.projDir = ProjDir;
    plan.desktopDir = DesktopDir;
    return plan;
}

RemovalPlan GlobalRemovalPlan(bool program, bool projects)
{
    RemovalPlan plan;
    plan.program = program;
    plan.projects = projects;
    plan.progPath = ProgPath;
    plan.helpPath = HelpPath;
    plan.projDir = ProjDir;
    plan.desktopDir = DesktopDir;
    return plan;
}

// An Unchanged step spoils an installation but not a removal. With no steps and no faults the
// result is a success.
bool RunResult::Succeeded() const
{
    if (cancelled || !linkFaults.isEmpty() || !handOverFaults.isEmpty() || !remains.isEmpty())
        return false;
    for (const RunStep &s : steps)
        if (s.outcome == RunStep::Failed || (!removal && s.outcome == RunStep::Unchanged))
            return false;
    return true;
}

QStringList RunResult::SummaryLines() const
{
    const QString done = removal ? QStringLiteral("Désinstallation terminée.")
                                 : QStringLiteral("Installation terminée.");
    // Tested first, because a cancelled run also fails Succeeded and would otherwise be told as
    // incomplete.
    if (cancelled)
        return {removal ? QStringLiteral("Désinstallation annulée : rien n'a été modifié.")
                        : QStringLiteral("Installation annulée : rien n'a été modifié.")};
    if (removal && nothingThere && Succeeded())
        return {QStringLiteral("Rien à désinstaller : Tarvello n'est pas installé.")};
    if (Succeeded())
        return {done};
    QStringList lines{removal ? QStringLiteral("Désinstallation incomplète :")
                              : QStringLiteral("Installation incomplète :")};
    // The same test as in Succeeded. Each cause of failure there has its loop here, so the heading
    // is never left without a line under it.
    for (const RunStep &s : steps)
        if (s.outcome == RunStep::Failed || (!removal && s.outcome == RunStep::Unchanged))
            lines << s.what + QStringLiteral(" : ") + s.reason + QLatin1Char('.');
    for (const QString &fault : linkFaults)
        lines << fault + QLatin1Char('.');
    for (const QString &left : remains)
        lines << QStringLiteral("reste ") + left + QLatin1Char('.');
    for (const QString &dir : handOverFaults)
        lines << QStringLiteral("propriétaire des fichiers créés non rétabli dans ") + dir
                     + QLatin1Char('.');
    return lines;
}

namespace RunIntern {

// lstat does not follow links, so a dangling link counts as present; a path that cannot be
// examined counts as absent.
bool Present(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A link to a folder gives false, which keeps DropEmptyBundles from walking through one.
bool IsRealFolder(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString FolderOf(const QString &path)
{
    QString dir;
    AppFiles->DirPath(path, dir);
    // Stops at one character so that the root stays "/": "/a//" becomes "/a", "//" becomes "/".
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

void ShowMessage(const QString &mess)
{
    ShowDial(mess, QStringLiteral("O"), QStringLiteral("O"), QStringLiteral("E"), 0,
             QStringLiteral("CC"));
}

void RemoveRunDebris(const QString &progPath, const QString &helpPath)
{
    Staging::RemoveLeftovers(FolderOf(progPath));
    // Bundles side by side share one folder, which is then swept once.
    if (FolderOf(helpPath) != FolderOf(progPath))
        Staging::RemoveLeftovers(FolderOf(helpPath));
    if (AppSys)
        AppSys->RemoveOutputLeftovers();
}

void DropEmptyBundles(const QString &progPath, const QString &helpPath)
{
    for (const QString &bundle : {progPath, helpPath}) {
        if (bundle.isEmpty() || !IsRealFolder(bundle))
            continue;
        // Folders only, made on the way to parts that could not be unpacked.
        QDirIterator it(bundle, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        bool holdsFiles = false;
        while (!holdsFiles && it.hasNext()) {
            const QFileInfo entry(it.next());
            // isDir follows links, so isSymLink is asked first: a link to a folder is content and
            // keeps the bundle.
            holdsFiles = entry.isSymLink() || !entry.isDir();
        }
        if (!holdsFiles)
            Staging::RemoveTree(bundle);
    }
}

void Reporter::Step(RunProgress::Step step)
{
    m_now.step = step;
    m_now.part.clear();
    m_now.folder.clear();
    m_now.partDone = m_now.partTotal = 0;
    tell();
}

void Reporter::PartStarted(const QString &part, const QString &folder, qint64 total)
{
    m_now.part = part;
    m_now.folder = folder;
    m_now.partDone = 0;
    m_now.partTotal = total;
    tell();
}

void Reporter::PartBytes(qint64 done, qint64 total)
{
    m_now.partDone = done;
    m_now.partTotal = total;
    // `done` counts from the part's start, not from the last call: with 300 bytes in earlier parts
    // and 50 done here, runDone is 350.
    m_now.runDone = m_before + done;
    tell();
}

void Reporter::PartEnded()
{
    // Adds the latest total that PartBytes gave, or the announced one if it was never called.
    m_before += m_now.partTotal;
    m_now.partDone = m_now.partTotal;
    m_now.runDone = m_before;
    tell();
}

void Reporter::tell() const
{
    if (m_proc)
        m_proc(m_now);
}

// A removal that found nothing is a success too, yet still gets its line.
void JournalResult(const RunResult &result)
{
    // A whole run is told by the runs' own lines.
    if (result.Succeeded() && !result.nothingThere)
        return;
    for (const QString &line : result.SummaryLines())
        JournalLine(QStringLiteral("Résultat : ") + line);
}

} // namespace RunIntern
