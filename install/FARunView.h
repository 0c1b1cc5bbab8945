#pragma once
// What a page shows of its run: the run works on a thread of its own, so
// that the window repaints and answers while it works, and the page shows
// under its waiting text how far it has got (what is under way and a bar),
// from the progress the run reports. A cancel asked while the run may still
// be cancelled is handed to it.

#include "forms/PageFrame.h"
#include "forms/Task.h"
#include "install/utlRun.h"

#include <QMutex>
#include <QWaitCondition>

#include <functional>

class TRunView : public QObject {
    Q_OBJECT
public:
    // The progress controls go on `page` at y `top`, hidden until a run
    // starts; `barName` is what a screen reader calls the bar.
    TRunView(TPageFrame *page, int top, const QString &barName);
    ~TRunView() override;

    TLabel *lbProgress;
    TProgressBar *pbProgress;

    using Run = std::function<RunResult(const RunProgressProc &progress, RunControl *control)>;
    // Starts the run; `done` gets its result on the user-interface thread.
    void Start(Run run, std::function<void(const RunResult &)> done);
    bool Running() const { return m_task.Running(); }
    // The run can still be cancelled, and nobody has asked yet.
    bool Cancellable() const { return Running() && m_cancellable && !m_control.CancelRequested(); }
    void Cancel() { m_control.Cancel(); }
    // While the user is asked whether to cancel, the run waits at its next
    // report that it could still be cancelled, so that the answer comes in
    // time; Release lets it go on, cancelled or not.
    void Hold();
    void Release();
    // Called on the user-interface thread when Cancellable() changes.
    TNotifyEvent OnCancellableChange;

    // The French line that says what a run's progress is doing.
    static QString Describe(const RunProgress &progress);

private:
    void tick();
    // On the run's thread: waits while the page holds the run.
    void waitWhileHeld();

    TBackgroundTask m_task;
    TLatest<RunProgress> m_latest;
    RunControl m_control;
    RunResult m_result;
    bool m_cancellable = false;
    QMutex m_holdLock;
    QWaitCondition m_released;
    bool m_held = false;
};
