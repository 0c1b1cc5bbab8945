#pragma once
// The installation run and the removal run, below every front end: the
// component and removal pages and tarvello-setup build a plan, hand it to
// one of these and show the result; none of them sequences a run.
//
// Threads. RunInstallation and RunRemoval may be called from a thread that
// is not the user-interface thread: they touch no widget; every question
// and message goes through ShowDial; the journal is written from the run's
// thread only, so nothing else may write it while a run is under way. The
// global service objects (AppFiles, AppSys, AppJnl) must live until the
// run returns. The progress function is called on the run's thread only
// (never on the unpack's workers); RunControl::Cancel may be called from
// any thread.

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// What a run is to do, and where.
struct InstallPlan {
    bool program = false;       // both bundles and the help folder
    bool productLink = false;   // the desktop link to the product (needs program)
    bool helpLink = false;      // the desktop link to the help (needs program)
    bool projects = false;      // the projects folder's content
    QString progPath;           // the product bundle; the help bundle is beside it
    QString helpPath;
    QString projDir;
    QString desktopDir;         // "": the links are neither made nor removed
    // Run by the superuser, what is made in a folder of another account is
    // given to that account.
    bool giveToOwner = true;
};

struct RemovalPlan {
    bool program = true;        // both bundles and both desktop links
    bool projects = false;      // the projects folder, when it may be deleted
    QString progPath;
    QString helpPath;
    QString projDir;
    QString desktopDir;         // "": the links are left alone
};

// The plans of the global folders (system/sysGlobals.h), as the pages use them.
InstallPlan GlobalInstallPlan(bool program, bool productLink, bool helpLink, bool projects);
RemovalPlan GlobalRemovalPlan(bool program, bool projects);

// How far a run has got. Told at each part's start and end and every tenth
// of a second while a part is unpacked; cheap to receive.
struct RunProgress {
    enum Step { Checking, Staging, Exchanging, Links, Projects, RemovingPrograms, RemovingProjects,
                Finished };
    Step step = Checking;
    QString part;               // the packed part being unpacked, "" between parts
    QString folder;             // where it goes
    qint64 partDone = 0, partTotal = 0;   // bytes of the part
    qint64 runDone = 0, runTotal = 0;     // bytes of every part of the run
    bool cancellable = false;   // RunControl::Cancel would still be heard
};
using RunProgressProc = std::function<void(const RunProgress &)>;

// A cancel request, heard while the installation stages its bundles
// (between parts, between entries and in the unpack's waits). From the
// first change to the installation on, the run reports that it cannot be
// cancelled any more and the request is ignored.
class RunControl {
public:
    void Cancel() { m_cancel.store(true); }
    bool CancelRequested() const { return m_cancel.load(); }
    // For the run: the request as the unpack watches it.
    const std::atomic<bool> *Flag() const { return &m_cancel; }

private:
    std::atomic<bool> m_cancel{false};
};

// What became of one step of a run.
struct RunStep {
    enum Outcome { Done, Unchanged, Failed };
    QString what;               // "programmes", "liens du bureau", "dossier des projets"
    Outcome outcome = Done;
    QString reason;             // French, for Unchanged and Failed
};

struct RunResult {
    bool removal = false;
    bool cancelled = false;
    QList<RunStep> steps;       // the chosen steps, in their order
    QStringList remains;        // removal: what is still there
    QStringList linkFaults;     // "lien non créé : …", "lien non supprimé : …"
    QStringList handOverFaults; // folders whose new content kept the superuser as owner
    bool nothingThere = false;  // removal: the product was not installed

    // Every chosen step done, nothing left, nothing refused.
    bool Succeeded() const;
    // In French, one fact a line: "Installation terminée." or
    // "Désinstallation terminée." when it succeeded, else what was not done.
    QStringList SummaryLines() const;
    QString Summary() const { return SummaryLines().join(QStringLiteral("\r\n")); }
};

RunResult RunInstallation(const InstallPlan &plan, const RunProgressProc &progress = {},
                          RunControl *control = nullptr);
RunResult RunRemoval(const RemovalPlan &plan, const RunProgressProc &progress = {},
                     RunControl *control = nullptr);
