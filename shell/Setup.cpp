#include "shell/Setup.h"

#include "dialogs/FUHooks.h"
#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "install/FAPrepInst.h"
#include "install/FAUninstal.h"
#include "journal/clsDebug.h"
#include "shell/defGlVar.h"
#include "system/clsSystem.h"

#include <QDir>
#include <QFileInfo>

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
    if (!SandboxUsable())
        return;

    // Tests launch the page more than once in one process; the file
    // services object holds no state of its own, one is enough.
    if (!AppFiles)
        AppFiles = new MacFiles();

    AppName = QStringLiteral("TarvelloTime");
    ProdName = QStringLiteral("Tarvello");
    HelpName = QStringLiteral("Tarvello Aide");
    HelpAppName = QStringLiteral("Tarvhelp");

    const QString applications = RootedPath(QString::fromLatin1(ApplicationsDir));
    ProgPath = applications + ProdName + QStringLiteral(".app");
    HelpPath = applications + HelpAppName + QStringLiteral(".app");
    SharedDir = RootedPath(QString::fromLatin1(SharedDataDir));

    // The settings store is loaded from this folder next: it must exist.
    AppFiles->ValidatePath(SharedDir);

    StartupChecks();
}

bool TForm1::SandboxUsable()
{
    const QString root = SetupRoot();
    if (root.isEmpty() || QFileInfo(root).isDir())
        return true;
    if (!QFileInfo::exists(root) && QDir().mkpath(root) && QFileInfo(root).isDir())
        return true;
    // Never fall back to the machine's own folders.
    ShowDial(QStringLiteral("Impossible de créer le répertoire\r\n") + root
                 + QStringLiteral("\r\nindiqué par la variable SETUP_ROOT."),
             QStringLiteral("O"), QStringLiteral("O"), QStringLiteral("E"), 0, QStringLiteral("CC"));
    Application().Terminate(1);
    return false;
}

QString ProductRunningMessage(int count)
{
    const QString which = count == 1
        ? QStringLiteral("l'instance active")
        : QStringLiteral("les ") + QString::number(count) + QStringLiteral(" instances actives");
    return QStringLiteral("Veuillez fermer ") + which + QStringLiteral(" d'Tarvello.");
}

bool TForm1::StartupChecks()
{
    // A test may launch the page again in the same process.
    delete AppSys;
    AppSys = new MacSys(AppFiles);
    SetupDir = AppSys->CurrentDir();

    QString bundle = SetupDir;
    const QString macos = QStringLiteral("/Contents/MacOS/");
    if (bundle.endsWith(macos))
        bundle.chop(macos.size() - 1);
    SetupVersion = AppSys->FileVersion(bundle, false);
    SetCaption(QStringLiteral("Installation Tarvello V") + SetupVersion);

    // The running installer counts itself.
    if (AppSys->InstancesCount(QStringLiteral("Setup_Tarvello.app")) >= 2) {
        ShowDial(QStringLiteral("Une instance de l'installateur est déjà active."), QStringLiteral("T"),
                 QStringLiteral("T"), QStringLiteral("W"), 5, QStringLiteral("CC"));
        RefuseStart();
        return false;
    }
    const int running = AppSys->InstancesCount(QStringLiteral("Tarvello.app"));
    if (running > 0) {
        ShowDial(ProductRunningMessage(running), QStringLiteral("O"), QStringLiteral("O"),
                 QStringLiteral("W"), 0, QStringLiteral("CC"));
        RefuseStart();
        return false;
    }

    DesktopDir = AppSys->DesktopPath();
    AppSys->ValidateRegInfoKey(RegCurrentUser, ProductKey());
    ProjDir = AppSys->GetRegInfoValue(RegCurrentUser, ProductKey(), QStringLiteral("ProjDir"));
    if (ProjDir.isEmpty())
        ProjDir = SharedDir;

    // The switch file may be a link to a file, never a folder.
    const bool debug = QFileInfo(AppFiles->BuildPath(SharedDir, QStringLiteral("inst"),
                                                     QStringLiteral("dbg"))).isFile();
    delete AppJnl;
    AppJnl = new PlDebug(AppFiles, debug,
                         AppFiles->BuildPath(SharedDir, QStringLiteral("Journaux"), QString()));
    AppJnl->AddToJnl(QStringLiteral("Lancement Setup_Tarvello"), false, true);
    return true;
}

void TForm1::RefuseStart()
{
    // The running installer may change the store meanwhile; the copy loaded
    // here must not be written back over it when this one ends.
    AppSys->DropRegInfos();
    Application().Terminate();
}

void TForm1::EndOfRun()
{
    // Freeing the system services saves the settings store.
    delete AppSys;
    AppSys = nullptr;
    if (AppJnl)
        AppJnl->AddToJnl(QStringLiteral("Fermeture Setup_Tarvello"), false, true);
    delete AppJnl;
    AppJnl = nullptr;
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
    SetBounds(Left, Top);
}
