#pragma once
// The directory page: the program folder (fixed on this platform) and the
// projects folder, made if needed, kept in the global paths and recorded in
// the settings store before the component page opens.

#include "forms/PageFrame.h"

class TFAPrepInst : public TPageFrame {
    Q_OBJECT
public:
    TFAPrepInst();

    TLabel *lbDir1;
    TLabel *lbDir2;
    TLabel *lbDir3;
    TLabel *lbDir4;
    TLabel *lbDir5;
    TLabel *lbDir6;
    TLabel *lbDir7;
    TLabel *lbRepProg;
    TEdit *edRepProg;
    TRectangle *rctProg;
    TButton *btnProg;
    TLabel *lbRepDoss;
    TEdit *edRepDoss;
    TRectangle *rctDoss;
    TButton *btnDoss;
    TLabel *lbSuiv;
    TButton *btnPrec;
    TButton *btnSuiv;
    TButton *btnAnnul;

    // Set by the opener: closes it, and moves it to this page's place.
    TProcedure ClosePrev;
    TPosProc SetPrevPos;

    void FormCreate(QObject *Sender) override;
    void FormShow(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void FormDestroy(QObject *Sender) override;
    void edRepProgValidate(QObject *Sender, QString &Text);
    void edRepDossValidate(QObject *Sender, QString &Text);
    void btnProgClick(QObject *Sender);
    void btnDossClick(QObject *Sender);
    void btnPrecClick(QObject *Sender);
    void btnSuivClick(QObject *Sender);
    void btnAnnulClick(QObject *Sender);

private:
    // The folder exists, made with its parents if needed; otherwise the
    // user is told (and may end the installer) and the answer is false.
    bool CheckDir(const QString &Path);
    // CheckDir, after the checks a projects folder must pass first.
    bool CheckProjDir(const QString &Path);
    // CheckDir of the folder that will hold the program bundle: the bundle
    // itself is made by the run, whole, or not at all (an empty bundle
    // folder is a broken application to the Finder).
    bool CheckProgDir(const QString &Path);
    void OpenInstall();
    void ClosePage();
    void SetPagePos(int Left, int Top);
};
