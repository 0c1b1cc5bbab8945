/*
 * Runs the installer's welcome page from start-up to clean-up. Once the controls are built, the
 * create handler checks the sandbox, fills the globals, then passes the lock and instance checks
 * before any service or journal is started. The selected radio button decides which page then runs
 * modally in this one's place. Closing and destroying the page both lead to the same clean-up of
 * the shared service objects.
 */
#include "shell/Setup.h"

#include "dialogs/FUHooks.h"
#include "dialogs/utlDialogs.h"
#include "install/FAPrepInst.h"
#include "install/FAUninstal.h"
#include "shell/defGlVar.h"
#include "shell/utlRunLock.h"
#include "shell/utlSetup.h"

bool IsUninstallArgument(const QString &argument)
{
    // Only the ASCII letters are folded: no locale may turn another word
    // into this one.
    QString folded = argument;
    for (QChar &ch : folded)
        if (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z'))
            ch = QChar(ch.unicode() + ('a' - 'A'));
    return folded == QLatin1String("uninstall");
}

TForm1::TForm1()
{
    LoadUiResources();
    SetCaption(QStringLiteral("Installation du logiciel Tarvello"));

    lbBienv1 = AddText(QStringLiteral("lbBienv1"), 32,
                       QStringLiteral("Bienvenue dans le programme d'installation"), 13);
    lbBienv2 = AddText(QStringLiteral("lbBienv2"), 52,
                       QStringLiteral("du logiciel Tarvello - version MacOS"), 13);
    lbSel = AddText(QStringLiteral("lbSel"), 112,
                    QStringLiteral("Veuillez sélectionner l'option souhaitée :"));
    rbInstall = new TRadioButton(this, QStringLiteral("rbInstall"), QRect(320, 145, 185, 19),
                                 QStringLiteral("Installer Tarvello"), QStringLiteral("Options"));
    rbUninstall = new TRadioButton(this, QStringLiteral("rbUninstall"), QRect(320, 201, 185, 19),
                                   QStringLiteral("Désinstaller Tarvello"), QStringLiteral("Options"));
    rbInstall->SetChecked(true);
    lbSuiv = AddText(QStringLiteral("lbSuiv"), 264, QStringLiteral("Cliquez sur Suivant pour continuer."));
    btnSuiv = AddButton(QStringLiteral("btnSuiv"), NextLeft, QStringLiteral("Suivant >"));
    btnQuit = AddButton(QStringLiteral("btnQuit"), QuitLeft, QStringLiteral("Quitter"));
    btnSuiv->OnClick = Method(this, &TForm1::btnSuivClick);
    btnQuit->OnClick = Method(this, &TForm1::btnQuitClick);
}

void TForm1::FormCreate(QObject *)
{
    // This comes first because the lock's folders are made below the sandbox root.
    if (!SandboxUsable())
        return;
    // Sets SetupVersion, which StartupChecks puts in the caption.
    StartGlobals();
    StartupChecks();
}

bool TForm1::SandboxUsable()
{
    const QString why = SandboxRefusal();
    if (why.isEmpty())
        return true;
    ShowDial(why, QStringLiteral("O"), QStringLiteral("O"), QStringLiteral("E"), 0, QStringLiteral("CC"));
    Application().Terminate(1);
    return false;
}

bool TForm1::StartupChecks()
{
    SetCaption(QStringLiteral("Installation Tarvello V") + SetupVersion);

    // The lock first: a start it refuses has written nothing.
    QString why;
    StartRefusal refusal = RunLockRefusal(why);
    // Processes are counted only by the run that holds the lock, since the count skips marked
    // installers on the ground that they stop there. It polls while an unmarked installer of this
    // account is pending, so it can delay the start by some two seconds.
    if (refusal == StartRefusal::None)
        refusal = InstancesRefusal(why);
    // A refused run lets the next one go on while its message is shown.
    if (refusal != StartRefusal::None)
        RunLock::Release();
    switch (refusal) {
    case StartRefusal::Installer:
        ShowDial(why, QStringLiteral("T"), QStringLiteral("T"), QStringLiteral("W"), 5, QStringLiteral("CC"));
        RefuseStart();
        return false;
    case StartRefusal::Product:
        ShowDial(why, QStringLiteral("O"), QStringLiteral("O"), QStringLiteral("W"), 0, QStringLiteral("CC"));
        RefuseStart();
        return false;
    case StartRefusal::NoLock:
        ShowDial(why, QStringLiteral("O"), QStringLiteral("O"), QStringLiteral("E"), 0, QStringLiteral("CC"));
        RefuseStart();
        return false;
    case StartRefusal::None:
        break;
    }
    // Must precede StartJournal, which reads the projects folder through AppSys and places the
    // journal below SharedDir.
    StartServices();
    StartJournal();
    return true;
}

void TForm1::RefuseStart()
{
    // Has to come before EndOfRun, where freeing AppSys would save the store; with no AppSys it
    // does nothing.
    DropStartSettings();
    Application().Terminate();
}

void TForm1::EndOfRun()
{
    // Both service pointers are null afterwards, so a second call frees nothing and writes no
    // second closing line.
    EndSetupRun();
}

void TForm1::FormShow(QObject *)
{
    CurrPage = QStringLiteral("Main");
    rbInstall->setEnabled(true);
    rbInstall->SetChecked(true);

    // The form layer never runs this handler again while it is still
    // running, so showing the page again after the removal page cannot
    // open that page a second time.
    if (IsUninstallArgument(Application().Arguments().value(1))) {
        // Returns only when the removal page has closed; Close then ends the run instead of
        // leaving the user here.
        OpenUninstal();
        Close();
    }
}

void TForm1::FormClose(QObject *, TCloseAction &)
{
    EndOfRun();
}

void TForm1::FormDestroy(QObject *)
{
    // A run ended by "Abandonner" never closes this page: its end still
    // saves the settings and closes the journal. Nothing is done twice.
    EndOfRun();
}

void TForm1::btnSuivClick(QObject *)
{
    if (rbInstall->IsChecked())
        OpenPrepInst();
    else if (rbUninstall->IsChecked())
        OpenUninstal();
}

void TForm1::btnQuitClick(QObject *)
{
    Close();
}

void TForm1::OpenPrepInst()
{
    auto *page = NewForm<TFAPrepInst>();
    // Only the install page is handed a way to close this one.
    page->ClosePrev = Method(this, &TForm1::ClosePage);
    page->SetPrevPos = Method(this, &TForm1::SetPagePos);
    page->SetBounds(Left(), Top());
    Hide();
    page->ShowModal();
    Show();
    page->Free();
}

void TForm1::OpenUninstal()
{
    auto *page = NewForm<TFAUninstal>();
    page->SetPrevPos = Method(this, &TForm1::SetPagePos);
    page->SetBounds(Left(), Top());
    Hide();
    page->ShowModal();
    Show();
    page->Free();
}

void TForm1::ClosePage()
{
    Close();
}

void TForm1::SetPagePos(int Left, int Top)
{
    // The parameters hide the methods Left() and Top() here, so the values passed in are the ones
    // used.
    SetBounds(Left, Top);
}
