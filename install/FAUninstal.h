#pragma once
// The removal page: the programs are always removed, the projects folder on
// request; the run (install/utlRun.h) ends with its result, "Désinstallation
// terminée." when everything there was removed, and the page closes itself.

#include "forms/PageFrame.h"

class TRunView;

class TFAUninstal : public TPageFrame {
    Q_OBJECT
public:
    TFAUninstal();

    TLabel *lbComp1;
    TLabel *lbComp2;
    TLabel *lbSel;
    TRectangle *Rectangle1;
    TCheckBox *cbInstProg;
    TCheckBox *cbInstDoss;
    TLabel *lbInst;
    TButton *btnPrec;
    TButton *btnUninst;
    TButton *btnAnnul;
    TTimer *tmrExec;
    // The run's progress under the waiting text, the run on its own thread.
    TRunView *runView;

    // Set by the opener: moves it to this page's place.
    TPosProc SetPrevPos;

    void FormCreate(QObject *Sender) override;
    void FormShow(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void FormDestroy(QObject *Sender) override;
    void cbInstProgClick(QObject *Sender);
    void btnPrecClick(QObject *Sender);
    void btnUninstClick(QObject *Sender);
    void btnAnnulClick(QObject *Sender);
    void tmrExecTimer(QObject *Sender);

private:
    // The run has been started.
    bool uninst = false;
    // The run is under way: the page cannot be closed.
    bool running = false;
};
