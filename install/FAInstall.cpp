/*
 * Lets the user tick what to install, runs the installation on another thread and shows how it
 * ended. btnInstallClick freezes the page and starts tmrExec; the first tick turns the boxes into
 * a plan and hands it to runView, which calls RunDone on the user-interface thread. Two flags
 * steer the rest: running covers the work and blocks closing, while inst stays set afterwards, so
 * that leaving no longer asks for confirmation. Going back or quitting also involves the directory
 * page, through CurrPage, SetPrevPos and ClosePrev.
 */
#include "install/FAInstall.h"

#include "dialogs/FUHooks.h"
#include "dialogs/utlDialogs.h"
#include "install/FARunView.h"
#include "install/utlChoices.h"
#include "install/utlInstall.h"
#include "install/utlRun.h"
#include "system/sysGlobals.h"

TFAInstall::TFAInstall() : TPageFrame(377)
{
    LoadUiResources();
    lbComp1 = AddText(QStringLiteral("lbComp1"), 16,
                      QStringLiteral("Cochez les opérations que vous désirez réaliser"));
    lbComp2 = AddText(QStringLiteral("lbComp2"), 36, QStringLiteral("et décochez toutes les autres."));
    lbSel = AddText(QStringLiteral("lbSel"), 68,
                    QStringLiteral("Sélectionnez les seules opérations à réaliser :"));

    Rectangle1 = new TRectangle(this, QStringLiteral("Rectangle1"), QRect(276, 104, 245, 137));
    Rectangle1->SetFill(QColor(0xFA, 0xFA, 0xFA));
    Rectangle1->SetStroke(QColor(0xC8, 0xC8, 0xC8), 1.5);
    cbInstProg = new TCheckBox(Rectangle1, QStringLiteral("cbInstProg"), QRect(12, 10, 221, 19),
                               QStringLiteral("Installation d'Tarvello"));
    cbInstRacc = new TCheckBox(Rectangle1, QStringLiteral("cbInstRacc"), QRect(12, 35, 221, 30),
                               QStringLiteral("Création d'un raccourci bureau pour Tarvelo"));
    cbInstHelp = new TCheckBox(Rectangle1, QStringLiteral("cbInstHelp"), QRect(12, 72, 221, 30),
                               QStringLiteral("Création d'un raccourci bureau pour l'aide"));
    cbInstDoss = new TCheckBox(Rectangle1, QStringLiteral("cbInstDoss"), QRect(12, 108, 221, 19),
                               QStringLiteral("Installation du dossier projets"));
    cbInstRacc->SetWordWrap(true);
    cbInstHelp->SetWordWrap(true);
    // Set before OnChange is connected, so cbInstProgChange does not run for these two ticks;
    // FormCreate later replaces them with the proposed choice.
    cbInstProg->SetChecked(true);
    cbInstRacc->SetChecked(true);

    lbInst = new TLabel(this, QStringLiteral("lbInst"), QRect(TextLeft, 260, TextWidth, 32),
                        QStringLiteral("Cliquez sur Installer pour démarrer l'installation."));
    lbInst->SetWordWrap(true);
    runView = new TRunView(this, 292, QStringLiteral("Progression de l'installation"));
    runView->OnCancellableChange = Method(this, &TFAInstall::CancellableChange);
    btnPrec = AddButton(QStringLiteral("btnPrec"), PrecLeft, QStringLiteral("< Précédent"));
    btnInstall = AddButton(QStringLiteral("btnInstall"), NextLeft, QStringLiteral("Installer >"));
    btnAnnul = AddButton(QStringLiteral("btnAnnul"), QuitLeft, QStringLiteral("Annuler"));
    tmrExec = new TTimer(this, QStringLiteral("tmrExec"), 1, false);

    cbInstProg->OnChange = Method(this, &TFAInstall::cbInstProgChange);
    btnPrec->OnClick = Method(this, &TFAInstall::btnPrecClick);
    btnInstall->OnClick = Method(this, &TFAInstall::btnInstallClick);
    btnAnnul->OnClick = Method(this, &TFAInstall::btnAnnulClick);
    tmrExec->OnTimer = Method(this, &TFAInstall::tmrExecTimer);
}

void TFAInstall::FormCreate(QObject *)
{
    JournalLine(QStringLiteral("Entrée dans FAInstall"));
    SetCaption(QStringLiteral("Installation Tarvello ") + SetupVersion);
    inst = false;
    const InstallChoice proposed = DefaultChoice(ProjDir);
    cbInstProg->SetChecked(proposed.program);
    cbInstRacc->SetChecked(proposed.productLink);
    cbInstHelp->SetChecked(proposed.helpLink);
    cbInstDoss->SetChecked(proposed.projects);
}

// Leaves a mark that outlives this page: TFAPrepInst::FormShow finds "Install" in CurrPage when it
// is shown again, and closes itself.
void TFAInstall::FormShow(QObject *)
{
    CurrPage = QStringLiteral("Install");
}

void TFAInstall::FormClose(QObject *, TCloseAction &Action)
{
    // Leaving in the middle of the run would free the page under it; the
    // close box then does what "Annuler" does.
    if (running) {
        // Refused before the question is asked: if the run ends while the question is open, the
        // page stays and shows the result. With "Annuler" off, the close box does nothing.
        Action = caNone;
        if (btnAnnul->isEnabled())
            btnAnnulClick(btnAnnul);
        return;
    }
    JournalLine(QStringLiteral("Sortie de FAInstall"));
    if (SetPrevPos)
        SetPrevPos(Left(), Top());
}

void TFAInstall::FormDestroy(QObject *)
{
}

void TFAInstall::cbInstProgChange(QObject *)
{
    InstallChoice now;
    now.productLink = cbInstRacc->IsChecked();
    now.helpLink = cbInstHelp->IsChecked();
    now.projects = cbInstDoss->IsChecked();
    // WithProgram decides what the links become for the new state of the program box, and the link
    // boxes copy its answer. The projects box is not written back.
    now = WithProgram(now, cbInstProg->IsChecked());
    // The links are offered only with the program.
    cbInstRacc->setEnabled(now.program);
    cbInstRacc->SetChecked(now.productLink);
    cbInstHelp->setEnabled(now.program);
    cbInstHelp->SetChecked(now.helpLink);
}

void TFAInstall::btnPrecClick(QObject *)
{
    Close();
}

void TFAInstall::btnInstallClick(QObject *)
{
    btnPrec->hide();
    btnInstall->setEnabled(false);
    // Live again once the run says that it stages.
    btnAnnul->setEnabled(false);
    // The boxes are taken as they are now.
    Rectangle1->setEnabled(false);
    lbInst->SetText(QStringLiteral("Veuillez patienter :\r\nInstallation en cours."));
    inst = true;
    running = true;
    // The page repaints before the work starts on the first tick.
    tmrExec->SetEnabled(true);
}

void TFAInstall::btnAnnulClick(QObject *)
{
    if (running) {
        // Heard only while the run stages: from the exchange on, the
        // installation is past the point where it could be as it was.
        if (!runView->Cancellable())
            return;
        // Held before the question, so that a run still staging waits at its next cancellable
        // report instead of reaching the exchange while the user thinks.
        runView->Hold();
        const bool cancel = ShowDial(QStringLiteral("Confirmez-vous l'abandon de l'installation ?"),
                                     QStringLiteral("YN"), QStringLiteral("N"), QStringLiteral("W"), 0,
                                     QStringLiteral("CC"))
                            == QLatin1String("Y");
        // Asked again, because the question has its own event loop: a run whose next report was
        // not a cancellable one has gone on meanwhile, or even ended. A late "Y" is then dropped.
        if (cancel && runView->Cancellable()) {
            runView->Cancel();
            btnAnnul->setEnabled(false);
            lbInst->SetText(QStringLiteral("Veuillez patienter :\r\nAbandon en cours."));
        }
        // Needed after either answer, and after Cancel too: a run left waiting could not act on
        // the request.
        runView->Release();
        return;
    }
    if (!inst
        && ShowDial(QStringLiteral("Confirmez-vous l'abandon de l'installation ?"), QStringLiteral("YN"),
                    QStringLiteral("N"), QStringLiteral("W"), 0, QStringLiteral("CC"))
               != QLatin1String("Y"))
        return;
    Close();
    // Closes the directory page as well; btnPrecClick leaves that to the page's own FormShow.
    if (ClosePrev)
        ClosePrev();
}

void TFAInstall::tmrExecTimer(QObject *)
{
    // Stopped first: a question's own event loop must not start the run again.
    tmrExec->SetEnabled(false);
    if (!running || runView->Running())
        return;
    // Read here and captured by value: the run's thread works on its own copy and does not touch
    // the boxes, disabled since the click.
    const InstallPlan plan = GlobalInstallPlan(cbInstProg->IsChecked(), cbInstRacc->IsChecked(),
                                               cbInstHelp->IsChecked(), cbInstDoss->IsChecked());
    runView->Start([plan](const RunProgressProc &progress,
                          RunControl *control) { return RunInstallation(plan, progress, control); },
                   [this](const RunResult &result) { RunDone(result); });
}

// Comes after runView has hidden its progress and raised its last cancellable change, which may
// have switched btnAnnul off; so the button is enabled here. The text now spans y 246 to 318, the
// same bottom as the bar had: 292 + 18 + 8.
void TFAInstall::RunDone(const RunResult &result)
{
    // What was not done may take several lines: the text takes the room
    // the progress had, down to the line above the buttons.
    lbInst->setGeometry(TextLeft, 246, TextWidth, 72);
    lbInst->SetText(result.Summary());
    FitText(lbInst);
    btnAnnul->setEnabled(true);
    btnAnnul->SetText(QStringLiteral("Quitter"));
    running = false;
}

void TFAInstall::CancellableChange(QObject *)
{
    // Ignored once the run is over, when the button reads "Quitter" and must stay live.
    if (running)
        btnAnnul->setEnabled(runView->Cancellable());
}
