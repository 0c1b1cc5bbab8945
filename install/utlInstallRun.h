#pragma once
// The installation run, shared by its two sources: utlRunInstall.cpp (the
// run, the room, the links, the projects folder, the owners) and
// utlRunBundles.cpp (the bundles staged beside the old ones, then
// exchanged).

#include "install/utlRun.h"
#include "install/utlRunIntern.h"
#include "install/utlInstall.h"
#include "install/utlOwner.h"
#include "system/sysGlobals.h"

#include <QHash>
#include <QList>
#include <QString>

namespace RunIntern {

// A packed part and the folder it goes to.
struct PartJob {
    QString part;
    QString dest;
};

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

    // The names of the run's steps, as the result shows them.
    static inline const QString Programs = QStringLiteral("programmes");
    static inline const QString Projects = QStringLiteral("dossier des projets");

    const InstallPlan &m_plan;
    Reporter m_report;
    RunControl *m_control;
    RunResult m_result;
    QString m_helpFolder, m_ini, m_productLink, m_helpLink;
    QHash<QString, qint64> m_sizes;   // part → bytes of its files
};

} // namespace RunIntern
