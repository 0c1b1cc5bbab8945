#pragma once
// The welcome page, TForm1: the installer's main form. Its create handler
// runs the start-up sequence; it offers installing or removing the product
// and opens the first page of the chosen one.

#include "forms/PageFrame.h"
#include "shell/utlSetup.h"

class TForm1 : public TPageFrame {
    Q_OBJECT
public:
    TForm1();

    TLabel *lbBienv1;
    TLabel *lbBienv2;
    TLabel *lbSel;
    TRadioButton *rbInstall;
    TRadioButton *rbUninstall;
    TLabel *lbSuiv;
    TButton *btnSuiv;
    TButton *btnQuit;

    void FormCreate(QObject *Sender) override;
    void FormShow(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void FormDestroy(QObject *Sender) override;
    void btnSuivClick(QObject *Sender);
    void btnQuitClick(QObject *Sender);

private:
    // Pages are opened by one protocol: the page takes this page's place,
    // this page hides until the page has closed, then shows again.
    void OpenPrepInst();
    void OpenUninstal();
    void ClosePage();
    void SetPagePos(int Left, int Top);

    // A sandbox folder named by SETUP_ROOT that exists or can be made;
    // otherwise the user is told and the run ends.
    bool SandboxUsable();
    // The later steps of the start-up: system services, version, instance
    // checks, settings, journal. False when the start is refused.
    bool StartupChecks();
    // Ends a start refused by the instance checks, leaving every file as it was.
    void RefuseStart();
    // The end of the run, when the welcome page closes.
    void EndOfRun();
};

// The first command-line argument asks for the removal page directly
// ("uninstall", in any letter case).
bool IsUninstallArgument(const QString &argument);
