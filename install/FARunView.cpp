/*
 * Links a page to its run across two threads. The run's thread puts each report in m_latest, where
 * a newer one replaces the last, and may wait in waitWhileHeld; the user-interface thread takes it
 * in tick, which updates the label, the bar and m_cancellable. m_holdLock guards m_held, through
 * which Hold and Release stop the run and let it go on. The end arrives in OnDone, which Start
 * sets before it starts the task.
 */
#include "install/FARunView.h"

#include "util/utlTestPace.h"

#include <QFileInfo>

TRunView::TRunView(TPageFrame *page, int top, const QString &barName)
    : QObject(page), m_task(this)
{
    lbProgress = new TLabel(page, QStringLiteral("lbProgress"),
                            QRect(TPageFrame::TextLeft, top, TPageFrame::TextWidth, 16));
    SetFontSize(lbProgress, 11);
    pbProgress = new TProgressBar(page, QStringLiteral("pbProgress"),
                                  QRect(TPageFrame::TextLeft + 50, top + 18, TPageFrame::TextWidth - 100, 8));
    pbProgress->setAccessibleName(barName);
    lbProgress->hide();
    pbProgress->hide();
    m_task.OnTick = [this](QObject *) { tick(); };
}

TRunView::~TRunView()
{
    // A run still at work must not wait for a page that is going, and must
    // end before what it reports to goes; its end is no longer shown.
    Release();
    m_task.OnTick = nullptr;
    m_task.OnDone = nullptr;
    // Explicit, because m_task is declared first and so destroyed last: the lock, the control and
    // the result that the run uses would go before it. Without the Release above, a held run would
    // never end.
    m_task.WaitFor();
}

void TRunView::Hold()
{
    QMutexLocker l(&m_holdLock);
    m_held = true;
}

void TRunView::Release()
{
    QMutexLocker l(&m_holdLock);
    m_held = false;
    m_released.wakeAll();
}

void TRunView::waitWhileHeld()
{
    QMutexLocker l(&m_holdLock);
    // A loop, since a wait can end without a wake-up. The wait gives up m_holdLock while it
    // sleeps, so Release can get in.
    while (m_held)
        m_released.wait(&m_holdLock);
}

void TRunView::Start(Run run, std::function<void(const RunResult &)> done)
{
    m_cancellable = false;
    lbProgress->SetText(QString());
    pbProgress->SetProgress(0, 0);
    lbProgress->show();
    pbProgress->show();
    m_task.OnDone = [this, done](QObject *) {
        lbProgress->hide();
        pbProgress->hide();
        // The page hears of this change before done is called, so what done sets on the buttons is
        // what remains.
        const bool was = m_cancellable;
        m_cancellable = false;
        if (was && OnCancellableChange)
            OnCancellableChange(this);
        if (done)
            done(m_result);
    };
    // The run's thread hands over its progress and goes on at once; the
    // page takes the last one a few times a second.
    const RunProgressProc progress = [this](const RunProgress &p) {
        // Stored before the wait, so the page still shows the report of a held run.
        m_latest.Set(p);
        if (p.cancellable)
            waitWhileHeld();
        PaceForTests();
    };
    m_task.Start([this, run, progress] { m_result = run(progress, &m_control); });
}

void TRunView::tick()
{
    RunProgress p;
    if (!m_latest.Take(p))
        return;
    lbProgress->SetText(Describe(p));
    pbProgress->SetProgress(p.runDone, p.runTotal);
    if (p.cancellable != m_cancellable) {
        m_cancellable = p.cancellable;
        if (OnCancellableChange)
            OnCancellableChange(this);
    }
}

QString TRunView::Describe(const RunProgress &p)
{
    const auto share = [&p] {
        // 50 of 200 gives " : 25 %"; a total of 0 gives no share, which also avoids the division.
        return p.partTotal > 0 ? QStringLiteral(" : %1 %").arg(p.partDone * 100 / p.partTotal) : QString();
    };
    // "/a/b" gives "b"; a path that ends in a slash gives an empty name, and the part is shown
    // instead.
    const QString where = QFileInfo(p.folder).fileName();
    switch (p.step) {
    case RunProgress::Checking:
        return QStringLiteral("Vérification de la place disponible");
    case RunProgress::Staging:
        if (p.part.isEmpty())
            return QStringLiteral("Préparation des programmes");
        return QStringLiteral("Décompression de %1").arg(where.isEmpty() ? p.part : where) + share();
    case RunProgress::Exchanging:
        return QStringLiteral("Mise en place des programmes");
    case RunProgress::Links:
        return QStringLiteral("Raccourcis du bureau");
    case RunProgress::Projects:
        return QStringLiteral("Remplissage du dossier projets") + share();
    case RunProgress::RemovingPrograms:
        return QStringLiteral("Suppression des programmes");
    case RunProgress::RemovingProjects:
        return QStringLiteral("Suppression du dossier projets");
    case RunProgress::Finished:
        break;
    }
    return QString();
}
