#pragma once
// The component page: the user ticks the operations, "Installer >" starts
// the run, and afterwards "Quitter" is the only way on. The run itself is in
// install/utlRun.h; the page shows its result.

#include "forms/PageFrame.h"

class TRunView;
struct RunResult;

class TFAInstall : public TPageFrame {
    Q_OBJECT
public:
    TFAInstall();

    TLabel *lbComp1;
    TLabel *lbComp2;
    TLabel *lbSel;
    TRectangle *Rectangle1;
    TCheckBox *cbInstProg;
    TCheckBox *cbInstRacc;
    TCheckBox *cbInstHelp;
    TCheckBox *cbInstDoss;
    TLabel *lbInst;
    TButton *btnPrec;
    TButton *btnInstall;
    TButton *btnAnnul;
    TTimer *tmrExec;
    // The run's progress under the waiting text, the run on its own thread.
    TRunView *runView;

    // Set by the directory page: closes it, and moves it to this page's place.
    TProcedure ClosePrev;
    TPosProc SetPrevPos;

    void FormCreate(QObject *Sender) override;
    void FormShow(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void FormDestroy(QObject *Sender) override;
    void cbInstProgChange(QObject *Sender);
    void btnPrecClick(QObject *Sender);
    void btnInstallClick(QObject *Sender);
    void btnAnnulClick(QObject *Sender);
    void tmrExecTimer(QObject *Sender);

private:
    // The end of the run, on the user-interface thread.
    void RunDone(const RunResult &result);
    // "Annuler" is live while the run can still be cancelled.
    void CancellableChange(QObject *Sender);

    // The run has been started.
    bool inst = false;
    // The run is under way: the page cannot be closed.
    bool running = false;
};
