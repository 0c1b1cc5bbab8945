/*
 * Lets the user choose whether the projects folder goes along with the programs, runs the removal
 * on another thread, shows its result and then closes by itself. btnUninstClick freezes the
 * buttons, sets uninst and running and starts tmrExec, whose tick builds the plan and starts
 * runView. While running is set, FormClose refuses to close. uninst is not cleared after the run,
 * so "Annuler" acts only before the start; the way out afterwards is the Close in the result
 * handler.
 */
#include "install/FAUninstal.h"

#include "dialogs/FUHooks.h"
#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "install/FARunView.h"
#include "install/utlInstall.h"
#include "install/utlRun.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"

TFAUninstal::TFAUninstal()
{
    LoadUiResources();
    lbComp1 = AddText(QStringLiteral("lbComp1"), 32,
                      QStringLiteral("Cochez les opérations que vous désirez réaliser"));
    lbComp2 = AddText(QStringLiteral("lbComp2"), 57,
                      QStringLiteral("et décochez celles que vous ne désirez pas réaliser."));
    lbSel = AddText(QStringLiteral("lbSel"), 112,
                    QStringLiteral("Sélectionnez les seules opérations à réaliser :"));

    // The boxes are placed relative to the rectangle: (12, 16) inside it is (296, 156) on the
    // page.
    Rectangle1 = new TRectangle(this, QStringLiteral("Rectangle1"), QRect(284, 140, 233, 85));
    Rectangle1->SetFill(QColor(0xFA, 0xFA, 0xFA));
    Rectangle1->SetStroke(QColor(0xC8, 0xC8, 0xC8), 1.5);
    cbInstProg = new TCheckBox(Rectangle1, QStringLiteral("cbInstProg"), QRect(12, 16, 209, 19),
                               QStringLiteral("Désinstallation d'Tarvello"));
    cbInstDoss = new TCheckBox(Rectangle1, QStringLiteral("cbInstDoss"), QRect(12, 43, 209, 19),
                               QStringLiteral("Désinstallation du dossier projets"));
    cbInstProg->SetChecked(true);
    FitCheckBoxes(Rectangle1);

    lbInst = AddText(QStringLiteral("lbInst"), 260,
                     QStringLiteral("Cliquez sur Désinstaller pour démarrer la désinstallation."));
    btnPrec = AddButton(QStringLiteral("btnPrec"), PrecLeft, QStringLiteral("< Précédent"));
    btnUninst = AddButton(QStringLiteral("btnUninst"), NextLeft, QStringLiteral("Désinstaller >"));
    btnAnnul = AddButton(QStringLiteral("btnAnnul"), QuitLeft, QStringLiteral("Annuler"));
    tmrExec = new TTimer(this, QStringLiteral("tmrExec"), 1, false);
    // A removal has nothing to stage: nothing stops it once started, and
    // "Annuler" stays off until it ends.
    runView = new TRunView(this, 292, QStringLiteral("Progression de la désinstallation"));

    cbInstProg->OnClick = Method(this, &TFAUninstal::cbInstProgClick);
    btnPrec->OnClick = Method(this, &TFAUninstal::btnPrecClick);
    btnUninst->OnClick = Method(this, &TFAUninstal::btnUninstClick);
    btnAnnul->OnClick = Method(this, &TFAUninstal::btnAnnulClick);
    tmrExec->OnTimer = Method(this, &TFAUninstal::tmrExecTimer);
}

void TFAUninstal::FormCreate(QObject *)
{
    JournalLine(QStringLiteral("Entrée dans FAUninstall"));
    SetCaption(QStringLiteral("Désinstallation Tarvello"));
    uninst = false;
    // A leftover of the product's former removal, dropped whatever happens next.
    if (AppSys)
        AppFiles->RemoveFile(JoinPath(AppSys->CurrentDir(), QStringLiteral("uninstall"),
                                      QStringLiteral("bat")));
}

void TFAUninstal::FormShow(QObject *)
{
}

void TFAUninstal::FormClose(QObject *, TCloseAction &Action)
{
    // Leaving in the middle of the run would free the page under it.
    if (running) {
        // The close is simply refused: unlike the installation page, this one has no cancel to
        // offer in its place.
        Action = caNone;
        return;
    }
    JournalLine(QStringLiteral("Sortie de FAUninstall"));
    if (SetPrevPos)
        SetPrevPos(Left(), Top());
}

void TFAUninstal::FormDestroy(QObject *)
{
}

// The box stays enabled, but a click that clears it is undone at once; tmrExecTimer passes true
// for the programs and does not read it.
void TFAUninstal::cbInstProgClick(QObject *)
{
    // A removal always removes the programs.
    cbInstProg->SetChecked(true);
}

void TFAUninstal::btnPrecClick(QObject *)
{
    Close();
}

void TFAUninstal::btnUninstClick(QObject *)
{
    btnPrec->hide();
    btnUninst->setEnabled(false);
    btnAnnul->setEnabled(false);
    lbInst->SetText(QStringLiteral("Désinstallation en cours."));
    uninst = true;
    // Set before the timer starts: tmrExecTimer does nothing unless running is set.
    running = true;
    // The page repaints before the work starts on the first tick.
    tmrExec->SetEnabled(true);
}

void TFAUninstal::btnAnnulClick(QObject *)
{
    // Still true after the run, while the result is on screen: the result handler closes the page
    // then, and there is nothing left to give up.
    if (uninst)
        return;
    if (ShowDial(QStringLiteral("Confirmez-vous l'abandon de la désinstallation ?"),
                 QStringLiteral("YN"), QStringLiteral("N"), QStringLiteral("W"), 0,
                 QStringLiteral("CC"))
        == QLatin1String("Y"))
        Close();
}

void TFAUninstal::tmrExecTimer(QObject *)
{
    // Stopped first: a question's own event loop must not start the run again.
    tmrExec->SetEnabled(false);
    if (!running || runView->Running())
        return;
    // Built on the user-interface thread and copied into the run's function, so that the run's
    // thread does not read the controls.
    const RemovalPlan plan = GlobalRemovalPlan(true, cbInstDoss->IsChecked());
    runView->Start([plan](const RunProgressProc &progress,
                          RunControl *control) { return RunRemoval(plan, progress, control); },
                   [this](const RunResult &result) {
                       // Cleared before the Close below, which FormClose would otherwise refuse.
                       running = false;
                       // From y 246 to 318, over the room the hidden progress leaves: its bar
                       // ended at 292 + 18 + 8 = 318. Wrapping is turned on because the summary
                       // can take several lines.
                       lbInst->setGeometry(TextLeft, 246, TextWidth, 72);
                       lbInst->SetWordWrap(true);
                       lbInst->SetText(result.Summary());
                       FitText(lbInst);
                       // Returns only with the user's answer, so the page stays behind the
                       // message, with the same text, until it has been acknowledged.
                       ShowDial(result.Summary(), QStringLiteral("O"), QStringLiteral("O"),
                                result.Succeeded() ? QStringLiteral("O") : QStringLiteral("W"), 0,
                                QStringLiteral("CC"));
                       Close();
                   });
}
