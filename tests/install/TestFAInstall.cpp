// The component page: its layout, the check boxes' first states and rules,
// the three states of a run, what the run does for each choice, a part that
// cannot be unpacked, and every way out of the page through the real
// welcome and directory pages.

#include "dialogs/utlDialogs.h"
#include "install/FAInstall.h"
#include "install/FAPrepInst.h"
#include "shell/Setup.h"

#include "support/InstallWorld.h"
#include "support/ListedInstaller.h"
#include "support/Pages.h"

#include <QtTest>

// Exercises the installer's component page twice over: alone in a made-up installation, then among
// the real pages inside the application's own loop. The run tests pack sample parts, set the
// boxes, click the install button and wait for a text on the page to announce the end, then
// compare the disk, the journal and the dialog history with the choices. Paths and the current
// page are globals, so the sandbox has to exist before a page is created. Slots with a _data
// partner run once per row.
class TestFAInstall : public QObject {
    Q_OBJECT

private:
    // A broken navigation would leave a modal loop waiting for ever: end
    // the run instead, so that the test fails.
    QTimer m_watchdog;
    // Start-ups answer at once, as in the real installer.
    ListedInstaller m_listed;

private slots:
    void initTestCase()
    {
        // When this check fails, Qt Test skips the test slots, so nothing runs without the listed
        // installer.
        QVERIFY(m_listed.isRunning());
        m_watchdog.setSingleShot(true);
        // Two minutes for one data row, not for the whole class: init() restarts the timer before
        // each row and cleanup() stops it.
        m_watchdog.setInterval(120000);
        // The code 99 cannot be mistaken for the 0 that waysOut() expects from Run().
        connect(&m_watchdog, &QTimer::timeout, [] { Application().Terminate(99); });
    }
    void init()
    {
        Application().Reset();
        Application().SetArguments({"Setup_Tarvello"});
        m_watchdog.start();
    }
    void cleanup()
    {
        // Runs even when a failed check has left the slot early. The callbacks in waysOut() hold
        // its locals by reference, so polls still pending must go before anything can turn the
        // event loop again.
        cancelPolls();
        SysPlatform::OverrideExecutablePath(QString());
        m_watchdog.stop();
        Application().Reset();
    }

    void layout_data();
    void layout();
    void firstStates_data();
    void firstStates();
    void programBoxLeadsTheLinkBoxes();
    void runGoesThroughItsStates();
    void runDoesWhatIsTicked_data();
    void runDoesWhatIsTicked();
    void damagedPartStillEndsTheRun();
    void waysOut_data();
    void waysOut();
};

// One row per control, so a misplaced control fails under its own name. The bounds of the check
// boxes are relative to Rectangle1: cbInstProg at (12, 10) in a rectangle at (276, 104) stands at
// (288, 114) on the page.
void TestFAInstall::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");   // a zero height: only the top-left and width are fixed
    QTest::addColumn<QString>("text");
    QTest::newRow("lbComp1") << "lbComp1" << QRect(208, 16, 385, 0) << "Cochez les opérations que vous désirez réaliser";
    QTest::newRow("lbComp2") << "lbComp2" << QRect(208, 36, 385, 0) << "et décochez toutes les autres.";
    QTest::newRow("lbSel") << "lbSel" << QRect(208, 68, 385, 0) << "Sélectionnez les seules opérations à réaliser :";
    QTest::newRow("Rectangle1") << "Rectangle1" << QRect(276, 104, 245, 137) << "";
    QTest::newRow("cbInstProg") << "cbInstProg" << QRect(12, 10, 221, 19) << "Installation d'Tarvello";
    QTest::newRow("cbInstRacc") << "cbInstRacc" << QRect(12, 35, 221, 30) << "Création d'un raccourci bureau pour Tarvelo";
    QTest::newRow("cbInstHelp") << "cbInstHelp" << QRect(12, 72, 221, 30) << "Création d'un raccourci bureau pour l'aide";
    QTest::newRow("cbInstDoss") << "cbInstDoss" << QRect(12, 108, 221, 19) << "Installation du dossier projets";
    QTest::newRow("lbInst") << "lbInst" << QRect(208, 260, 385, 32) << "Cliquez sur Installer pour démarrer l'installation.";
    QTest::newRow("btnPrec") << "btnPrec" << QRect(244, 336, 84, 22) << "< Précédent";
    QTest::newRow("btnInstall") << "btnInstall" << QRect(336, 336, 84, 22) << "Installer >";
    QTest::newRow("btnAnnul") << "btnAnnul" << QRect(464, 336, 84, 22) << "Annuler";
    // The negative origin hides the first 8 columns and 16 rows. The picture therefore ends at x =
    // -8 + 203 = 195, left of the labels that start at 208.
    QTest::newRow("ImageControl1") << "ImageControl1" << QRect(-8, -16, 203, 377) << "";
}

void TestFAInstall::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QFETCH(QString, text);
    InstallWorld w;
    auto *page = NewForm<TFAInstall>();
    QCOMPARE(page->Caption(), QString("Installation Tarvello 9.8.7"));
    QCOMPARE(page->size(), QSize(608, 380));
    checkControl(page, name, bounds, text);
    // A failed check inside checkControl() returns from that helper alone. Without this test the
    // code would go on and dereference the result of findChild() for a control that may not exist.
    if (QTest::currentTestFailed())
        return;
    // The expected bounds of the boxes make sense only with this parent, so the parent is checked
    // as well.
    if (name.startsWith("cb"))
        QCOMPARE(page->findChild<QWidget *>(name)->parentWidget(), page->Rectangle1);
    // The timer carries the installation, so it must be off until the install button is clicked;
    // otherwise opening the page would start a run.
    QVERIFY(!page->tmrExec->Enabled());
    QCOMPARE(page->tmrExec->Interval(), 1);
    page->Free();
}

// The projects box starts unticked only when both sub-folders are there; one of them is not
// enough. An empty list means a folder with nothing in it, while "-" means that the folder itself
// is absent.
void TestFAInstall::firstStates_data()
{
    QTest::addColumn<QStringList>("folders");   // sub-folders of the projects folder; "-": no folder
    QTest::addColumn<bool>("projects");
    QTest::newRow("new projects folder") << QStringList{"-"} << true;
    QTest::newRow("empty projects folder") << QStringList{} << true;
    QTest::newRow("Projets and Reference") << QStringList{"Projets", "Reference"} << false;
    QTest::newRow("only Projets") << QStringList{"Projets"} << true;
    // On a file system that ignores case, a plain existence test would find "reference" when asked
    // for "Reference". Expecting a tick here demands that the name be compared as it is stored.
    QTest::newRow("reference in lower case") << QStringList{"Projets", "reference"} << true;
}

void TestFAInstall::firstStates()
{
    QFETCH(QStringList, folders);
    QFETCH(bool, projects);
    InstallWorld w;
    // Must be set, and the folders made, before NewForm: the boxes are checked straight after
    // creation, before the page is shown.
    ProjDir = w.box.file("projets");
    for (const QString &f : folders)
        if (f != "-")
            QVERIFY(QDir().mkpath(ProjDir + "/" + f));
    // Matters for the empty list: with sub-folders, mkpath() above has already created the parent.
    if (!folders.contains("-"))
        QVERIFY(QDir().mkpath(ProjDir));
    auto *page = NewForm<TFAInstall>();
    QVERIFY(page->cbInstProg->IsChecked());
    QVERIFY(page->cbInstRacc->IsChecked());
    QVERIFY(!page->cbInstHelp->IsChecked());
    QVERIFY(page->cbInstRacc->isEnabled() && page->cbInstHelp->isEnabled());
    QCOMPARE(page->cbInstDoss->IsChecked(), projects);
    // The entry is in the journal once the page is created; it does not wait for Show().
    QCOMPARE(w.journal(), QStringList{"Entrée dans FAInstall"});
    page->Show();
    QCOMPARE(CurrPage, QString("Install"));
    page->Free();
}

void TestFAInstall::programBoxLeadsTheLinkBoxes()
{
    InstallWorld w;
    auto *page = NewForm<TFAInstall>();
    page->Show();
    // Help starts unticked, so it is ticked first. Otherwise the unticking below would have
    // nothing to clear in that box.
    click(page->cbInstHelp);
    QVERIFY(page->cbInstHelp->IsChecked());

    click(page->cbInstProg);
    QVERIFY(!page->cbInstProg->IsChecked());
    for (TCheckBox *cb : {page->cbInstRacc, page->cbInstHelp}) {
        QVERIFY(!cb->IsChecked());
        QVERIFY(!cb->isEnabled());
    }
    // Ticking the program again restores the first states, not the user's last ones: help was
    // ticked before and comes back unticked.
    click(page->cbInstProg);
    QVERIFY(page->cbInstRacc->IsChecked() && page->cbInstRacc->isEnabled());
    QVERIFY(!page->cbInstHelp->IsChecked() && page->cbInstHelp->isEnabled());
    page->Free();
}

void TestFAInstall::runGoesThroughItsStates()
{
    InstallWorld w;
    w.packVersion(1);
    auto *page = NewForm<TFAInstall>();
    page->Show();
    click(page->btnInstall);

    // Running: the click returns at once and the work waits for the timer.
    QVERIFY(page->btnPrec->isHidden());
    // These checks hold because nothing has turned the event loop since the click, so the timer
    // cannot have fired yet.
    QVERIFY(!page->btnInstall->isEnabled() && !page->btnAnnul->isEnabled());
    QCOMPARE(page->lbInst->Text(), QString("Veuillez patienter :\r\nInstallation en cours."));
    QVERIFY(!QFileInfo::exists(ProgPath));
    // Closing now would leave the run without its page.
    page->close();
    QVERIFY(page->isVisible());

    // The waiting macro turns the event loop, which lets the timer fire and the work begin.
    QTRY_COMPARE(page->lbInst->Text(), QString("Installation terminée."));
    QVERIFY(!page->tmrExec->Enabled());
    QVERIFY(QFileInfo::exists(ProgPath + "/Contents/MacOS/Tarvello"));
    QCOMPARE(page->btnAnnul->text(), QString("Quitter"));
    QVERIFY(page->btnAnnul->isEnabled());
    QVERIFY(!page->btnInstall->isEnabled());
    QVERIFY(page->btnPrec->isHidden());
    // A stray tick runs nothing again.
    QVERIFY(QFile::remove(ProgPath + "/Contents/MacOS/Tarvello"));
    // The program was deleted just above so that a second run would betray itself by putting it
    // back.
    page->tmrExec->Fire();
    QVERIFY(!QFileInfo::exists(ProgPath + "/Contents/MacOS/Tarvello"));
    page->Free();
}

// Rows without the program also leave both links off, since the page clears and disables those
// boxes when the program is unticked.
void TestFAInstall::runDoesWhatIsTicked_data()
{
    QTest::addColumn<bool>("prog");
    QTest::addColumn<bool>("racc");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("doss");
    QTest::newRow("everything") << true << true << true << true;
    QTest::newRow("as proposed") << true << true << false << true;
    QTest::newRow("programs, no links") << true << false << false << false;
    QTest::newRow("projects only") << false << false << false << true;
    QTest::newRow("nothing") << false << false << false << false;
}

void TestFAInstall::runDoesWhatIsTicked()
{
    QFETCH(bool, prog);
    QFETCH(bool, racc);
    QFETCH(bool, help);
    QFETCH(bool, doss);
    InstallWorld w;
    w.packVersion(1);
    auto *page = NewForm<TFAInstall>();
    page->Show();
    // The program box comes first because a change to it can rewrite the two link boxes; set last,
    // it could undo the values of the row.
    page->cbInstProg->SetChecked(prog);
    page->cbInstRacc->SetChecked(racc);
    page->cbInstHelp->SetChecked(help);
    page->cbInstDoss->SetChecked(doss);
    click(page->btnInstall);
    QTRY_COMPARE(page->lbInst->Text(), QString("Installation terminée."));

    QCOMPARE(QFileInfo::exists(ProgPath + "/Contents/MacOS/Tarvello"), prog);
    // The help bundle follows the program box, not the help box, which decides its desktop link
    // alone. In "programs, no links" the bundle is expected and the link is not.
    QCOMPARE(QFileInfo::exists(HelpPath + "/Contents/MacOS/Tarvhelp"), prog);
    QCOMPARE(QFileInfo::exists(ProgPath + "/Contents/Aide/index.html"), prog);
    // symLinkTarget() gives an empty string for a path that is no link, so one comparison covers
    // both the right target and the absence of a link.
    QCOMPARE(QFileInfo(ProductLinkPath()).symLinkTarget(), racc ? ProgPath : QString());
    QCOMPARE(QFileInfo(HelpLinkPath()).symLinkTarget(), help ? HelpPath : QString());
    QCOMPARE(QFileInfo::exists(ProjectsIniPath()), doss);
    QVERIFY(DialGateway::history().isEmpty());
    // Only the programs leave lines of their own; links and projects are expected to add none.
    QStringList journal{"Entrée dans FAInstall"};
    if (prog)
        journal << "Installation d'Tarvello" << "Installation programmes terminée";
    QCOMPARE(w.journal(), journal);
    page->Free();
}

void TestFAInstall::damagedPartStillEndsTheRun()
{
    InstallWorld w;
    w.packVersion(1);
    // Prog2 alone is spoiled, after packing, so the other parts are still good and the test can
    // show that they are not installed without it.
    QVERIFY(writeBytes(PartPath("Prog2"), "4142ZZ"));
    // Taken before the page exists, so that whatever the run creates shows up as a difference.
    const QStringList outside = fileTree(w.box.path());
    // The boxes keep their first states: the help link is not ticked, which is why the result
    // names a single missing link.
    auto *page = NewForm<TFAInstall>();
    page->Show();
    click(page->btnInstall);
    // Waits for the button, not the label, because the label does not read "Installation
    // terminée." after a failure.
    QTRY_COMPARE(page->btnAnnul->text(), QString("Quitter"));

    // The page says what was not done, in the result's words; "Quitter" is
    // the only way on.
    QCOMPARE(page->lbInst->Text(),
             QString("Installation incomplète :\r\n"
                     "programmes : non installés (le fichier est endommagé (ce n'est pas une archive zip complète et valide)).\r\n"
                     "lien non créé : ") + ProductLinkPath() + ".");
    QVERIFY(page->btnAnnul->isEnabled() && !page->btnInstall->isEnabled() && page->btnPrec->isHidden());
    const auto history = DialGateway::history();
    // One damaged part gives one message, though the failure also costs the desktop link.
    QCOMPARE(history.size(), 1);
    QVERIFY(history[0].mess.startsWith("Le fichier " + PartPath("Prog2") + " ne peut pas être décompacté"));
    // The product is one unit: no bundle at all, not even an empty folder.
    QVERIFY(!QFileInfo::exists(HelpPath) && !QFileInfo::exists(ProgPath));
    // The run went on to the projects; nothing appeared outside the folders
    // of the installation.
    QVERIFY(QFileInfo::exists(ProjectsIniPath()));
    // A path passes if it was there before the run or lies under one of the three folders an
    // installation may write to.
    for (const QString &f : fileTree(w.box.path()))
        QVERIFY2(outside.contains(f) || f.startsWith("root/Applications/") || f.startsWith("root/Users/Shared/Tarvello/")
                     || f.startsWith("home/Desktop/"),
                 qPrintable(f));
    QVERIFY(w.journal().contains("Échec du décompactage de Prog2 dans " + HelpPath));
    QVERIFY(w.journal().contains("Résultat : Installation incomplète :"));
    page->Free();
}

// The last letter of a cancelling way is the answer given to the question, and the "dir" prefix
// moves the cancelling to the directory page. Confirming it there ends the installer, while
// confirming it on the component page leads back to the welcome page.
void TestFAInstall::waysOut_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("ends");   // the installer ends instead of going back to the welcome page
    QTest::newRow("< Précédent") << "prec" << false;
    QTest::newRow("close box") << "close" << false;
    QTest::newRow("Annuler, confirmed") << "annul Y" << false;
    QTest::newRow("Annuler, not confirmed, then < Précédent") << "annul N" << false;
    QTest::newRow("Quitter after the run") << "quit" << false;
    QTest::newRow("directory page: Annuler, confirmed") << "dir annul Y" << true;
    QTest::newRow("directory page: Annuler, not confirmed, then < Précédent") << "dir annul N" << false;
}

void TestFAInstall::waysOut()
{
    QFETCH(QString, way);
    QFETCH(bool, ends);
    Sandbox box;
    RunAsInstallerIn(box.file("Setup_Tarvello.app"), "4.5");
    // This is the one way that installs something, so the others need no packed parts.
    if (way == "quit") {
        MacFiles files;
        writeSampleProduct(box.file("product"), 1);
        const QString instData = box.file("Setup_Tarvello.app/Contents/InstData/");
        QVERIFY(QDir().mkpath(instData));
        // The source folders are in lower case and the packed files are not: product/prog1 becomes
        // InstData/Prog1.txt. A result of 0 means success.
        for (const char *part : {"Prog1", "Prog2", "Aide", "Data"})
            QCOMPARE(files.ConvertRepToHexa(box.file("product/" + QString(part).toLower()), instData + part + ".txt"), 0);
    }
    QVERIFY(writeBytes(box.root() + "/Users/Shared/Tarvello/inst.dbg", ""));
    // The answer must be in place before the pages run. right(1) takes "Y" from "annul Y"; the
    // other ways expect no question and get no rule.
    if (way.startsWith("annul") || way.startsWith("dir annul"))
        DialGateway::addRule("Confirmez-vous l'abandon de l'installation ?", way.right(1));

    QStringList seen;
    // Called from a later page, never at the start, so that the first showing of the welcome page
    // cannot use it up. Its click on btnQuit is what lets Run() return.
    auto welcomeAgain = [&] {
        whenShown<TForm1>([&](TForm1 *f) {
            seen << "welcome";
            QVERIFY(!shownPage<TFAPrepInst>() && !shownPage<TFAInstall>());
            QCOMPARE(CurrPage, QString("Main"));
            click(f->btnQuit);
        });
    };
    // The watchers are registered before Run(), which does not return until the installer ends;
    // from then on the test acts through these callbacks. This first showing is not noted in seen.
    whenShown<TForm1>([&](TForm1 *f) { click(f->btnSuiv); });
    whenShown<TFAPrepInst>([&](TFAPrepInst *p) {
        seen << "directory";
        if (way.startsWith("dir annul")) {
            click(p->btnAnnul);
            // After a refusal the page must still be there, and the previous button then leads
            // out. After a confirmation no welcome page is expected, so none is watched for.
            if (!ends) {
                QVERIFY(p->isVisible());
                welcomeAgain();
                click(p->btnPrec);
            }
            return;
        }
        click(p->btnSuiv);
    });
    whenShown<TFAInstall>([&](TFAInstall *p) {
        seen << "component";
        // Registered before the click that leaves the page, so the welcome page cannot appear
        // unwatched.
        welcomeAgain();
        if (way == "prec") {
            click(p->btnPrec);
        } else if (way == "close") {
            p->close();
        } else if (way.startsWith("annul")) {
            click(p->btnAnnul);
            if (way == "annul N") {
                QVERIFY(p->isVisible());
                click(p->btnPrec);
            }
        } else {
            click(p->btnInstall);
            // "Annuler" is live while the run stages too: "Quitter" comes at its end.
            when([p] { return p->btnAnnul->Text() == QLatin1String("Quitter"); }, [p] { click(p->btnAnnul); });
        }
    });
    Application().CreateForm<TForm1>();
    QCOMPARE(Application().Run(), 0);

    // For example "prec" gives directory, component, welcome, and "dir annul Y" gives directory
    // alone.
    QStringList expected{"directory"};
    if (!way.startsWith("dir"))
        expected << "component";
    if (!ends)
        expected << "welcome";
    QCOMPARE(seen, expected);
    // Only the run installs anything.
    QCOMPARE(QFileInfo::exists(ProjDir + "/Tarvello.ini"), way == "quit");
    QCOMPARE(QFileInfo::exists(ProgPath + "/Contents/MacOS/Tarvello"), way == "quit");
    // No way out leaves an empty bundle folder, which the Finder would show
    // as a broken application.
    for (const QString &bundle : {ProgPath, HelpPath})
        QCOMPARE(QFileInfo::exists(bundle), way == "quit");
    // The confirmation is the one question a way may raise; a second dialog would mean an error
    // message or a repeated question.
    QVERIFY(DialGateway::history().size() <= 1);
    const QStringList journals = QDir(SharedDir + "/Journaux").entryList(QDir::Files);
    // Going through several pages and back must still write to a single journal.
    QCOMPARE(journals.size(), 1);
    const QString journal = QString::fromLatin1(readBytes(SharedDir + "/Journaux/" + journals[0]));
    // Entry and exit are counted, not merely looked for: each way out of the component page must
    // log its leaving exactly once, and a way that stops at the directory page must log neither.
    QCOMPARE(journal.count("Entrée dans FAInstall"), way.startsWith("dir") ? 0 : 1);
    QCOMPARE(journal.count("Sortie de FAInstall"), way.startsWith("dir") ? 0 : 1);
    // The way that ends from the directory page is exempt from the closing line.
    QVERIFY(journal.trimmed().endsWith("Fermeture Setup_Tarvello") || ends);
}

QTEST_MAIN(TestFAInstall)
#include "TestFAInstall.moc"
