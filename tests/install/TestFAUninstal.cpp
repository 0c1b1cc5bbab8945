// The removal page: its layout, the leftover removed at once, the program
// box that stays checked, the run with and without the projects folder, and
// every way out, from the welcome page and in the "uninstall" launch mode.

#include "dialogs/utlDialogs.h"
#include "install/FAUninstal.h"
#include "install/utlRun.h"
#include "shell/Setup.h"
#include "system/sysPlatform.h"

#include "support/InstallWorld.h"
#include "support/ListedInstaller.h"
#include "support/Pages.h"
#include "support/RemovalCases.h"
#include "support/Unprivileged.h"

#include <QtTest>

// The tests work at two levels. Most build the page alone in an InstallWorld and drive it directly
// or through whenShown(), while waysOut() starts the whole application from the welcome page. The
// watchdog and the listed installer are members because they serve every test.
class TestFAUninstal : public QObject {
    Q_OBJECT

private:
    QTimer m_watchdog;
    // Start-ups answer at once, as in the real installer.
    ListedInstaller m_listed;

private slots:
    void initTestCase()
    {
        QVERIFY(m_listed.isRunning());
        // Two minutes for each data row, since init() starts the timer and cleanup() stops it. The
        // timer also fires inside a modal page's event loop, so a page that nobody closes cannot
        // hold the tests for ever. The exit code 99 makes waysOut() fail, as it expects 0 from
        // Run().
        m_watchdog.setSingleShot(true);
        m_watchdog.setInterval(120000);
        connect(&m_watchdog, &QTimer::timeout, [] { Application().Terminate(99); });
    }
    void init()
    {
        Application().Reset();
        // Only the program name, so that the "uninstall" argument of one waysOut() row does not
        // carry over into the next test.
        Application().SetArguments({"Setup_Tarvello"});
        m_watchdog.start();
    }
    void cleanup()
    {
        cancelPolls();
        m_watchdog.stop();
        // leftoverGoesAtOnce() points the executable path into the bundle of its own InstallWorld,
        // which is destroyed by now.
        SysPlatform::OverrideExecutablePath(QString());
        Application().Reset();
    }

    void layout_data();
    void layout();
    void leftoverGoesAtOnce();
    void programBoxStaysChecked();
    void run_data();
    void run();
    void removalRules_data();
    void removalRules();
    void cancel_data();
    void cancel();
    void waysOut_data();
    void waysOut();
};

void TestFAUninstal::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");   // a zero height: only the top-left and width are fixed
    QTest::addColumn<QString>("text");
    QTest::newRow("lbComp1") << "lbComp1" << QRect(208, 32, 385, 0) << "Cochez les opérations que vous désirez réaliser";
    QTest::newRow("lbComp2") << "lbComp2" << QRect(208, 57, 385, 0)
                             << "et décochez celles que vous ne désirez pas réaliser.";
    QTest::newRow("lbSel") << "lbSel" << QRect(208, 112, 385, 0) << "Sélectionnez les seules opérations à réaliser :";
    // Widened about its centre to hold the projects box's caption whole.
    QTest::newRow("Rectangle1") << "Rectangle1" << QRect(278, 140, 245, 85) << "";
    // The two check boxes are placed inside Rectangle1. The wider one ends at 12 + 221 = 233,
    // which leaves 12 of the 245 on the right, the same margin as on the left.
    QTest::newRow("cbInstProg") << "cbInstProg" << QRect(12, 16, 209, 19) << "Désinstallation d'Tarvello";
    QTest::newRow("cbInstDoss") << "cbInstDoss" << QRect(12, 43, 221, 19) << "Désinstallation du dossier projets";
    QTest::newRow("lbInst") << "lbInst" << QRect(208, 260, 385, 0)
                            << "Cliquez sur Désinstaller pour démarrer la désinstallation.";
    // Ends at 244 + 84 = 328, and the widened "Désinstaller >" starts at 331, so 3 remain between
    // them. Widening that button further about its centre would soon make the two touch.
    QTest::newRow("btnPrec") << "btnPrec" << QRect(244, 336, 84, 22) << "< Précédent";
    // Widened about its place's centre, so that its caption shows whole.
    QTest::newRow("btnUninst") << "btnUninst" << QRect(331, 336, 94, 22) << "Désinstaller >";
    QTest::newRow("btnAnnul") << "btnAnnul" << QRect(464, 336, 84, 22) << "Annuler";
}

void TestFAUninstal::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QFETCH(QString, text);
    InstallWorld w;
    auto *page = NewForm<TFAUninstal>();
    QCOMPARE(page->Caption(), QString("Désinstallation Tarvello"));
    QCOMPARE(page->size(), QSize(608, 380));
    checkControl(page, name, bounds, text);
    // The helper's failed check returns only from the helper, so the test has to stop here by
    // itself.
    if (QTest::currentTestFailed())
        return;
    // The starting choice is the cautious one: the program is to be removed, the projects are kept
    // unless the user asks otherwise. A page that has only been built must not have its timer
    // running.
    QVERIFY(page->cbInstProg->IsChecked());
    QVERIFY(!page->cbInstDoss->IsChecked());
    QVERIFY(!page->tmrExec->Enabled());
    QCOMPARE(page->tmrExec->Interval(), 1);
    page->Free();
}

void TestFAUninstal::leftoverGoesAtOnce()
{
    InstallWorld w;
    const QString macos = w.bundle + "/Contents/MacOS";
    // The leftover lies beside the running program, so the page has to believe that it runs from
    // this bundle.
    SysPlatform::OverrideExecutablePath(macos + "/Setup_Tarvello");
    QVERIFY(writeBytes(macos + "/uninstall.bat", "ancien"));
    // A neighbour whose name begins with the leftover's whole name. It must survive, which shows
    // that the removal goes by the exact name and not by a prefix.
    QVERIFY(writeBytes(macos + "/uninstall.bat.keep", "autre"));
    // The page is built but not shown, and the checks follow directly: the removal happens at
    // creation, before the user has decided anything.
    auto *page = NewForm<TFAUninstal>();
    QVERIFY(!QFileInfo::exists(macos + "/uninstall.bat"));
    QVERIFY(QFileInfo::exists(macos + "/uninstall.bat.keep"));
    QCOMPARE(w.journal(), QStringList{"Entrée dans FAUninstall"});
    // Even when the removal is then abandoned.
    page->Show();
    page->Close();
    // Closing adds the leaving entry and nothing else, so an abandoned removal leaves no trace of
    // a run in the journal.
    QCOMPARE(w.journal(), QStringList({"Entrée dans FAUninstall", "Sortie de FAUninstall"}));
    page->Free();
    // Nothing there: nothing asked.
    NewForm<TFAUninstal>()->Free();
    // Covers both pages of this test: neither removing the leftover nor finding none may bring up
    // a message.
    QVERIFY(DialGateway::history().isEmpty());
}

void TestFAUninstal::programBoxStaysChecked()
{
    InstallWorld w;
    auto *page = NewForm<TFAUninstal>();
    page->Show();
    // The click has no lasting effect, as the program is part of any removal. The projects box is
    // then switched on and off to show that clicks do reach the controls.
    click(page->cbInstProg);
    QVERIFY(page->cbInstProg->IsChecked());
    click(page->cbInstDoss);
    QVERIFY(page->cbInstDoss->IsChecked());
    click(page->cbInstDoss);
    QVERIFY(!page->cbInstDoss->IsChecked());
    page->Free();
}

void TestFAUninstal::run_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("projects");
    QTest::newRow("programs only") << true << false;
    QTest::newRow("programs and projects") << true << true;
    QTest::newRow("nothing installed") << false << true;
}

void TestFAUninstal::run()
{
    QFETCH(bool, installed);
    QFETCH(bool, projects);
    InstallWorld w;
    ProjDir = w.box.file("Mes projets");
    if (installed) {
        w.packVersion(1);
        RunInstallation(GlobalInstallPlan(true, true, true, true));
        // A hidden file in a hidden folder with an accent in its name. When the projects go, the
        // folder can only disappear if the removal also finds such entries.
        QVERIFY(writeBytes(ProjDir + "/.caché/.x", "x"));
    }
    // Recorded even when nothing is installed, so that the check after the run holds for every
    // row: the removal leaves this setting in place.
    AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), "ProjDir", ProjDir);
    DialGateway::addRule("Désinstallation terminée.", "O");
    DialGateway::addRule("Rien à désinstaller", "O");
    QString state;
    // Registered before ShowModal(), which blocks until the page closes. The page's state is noted
    // as a text and compared afterwards, outside the callback.
    whenShown<TFAUninstal>([&](TFAUninstal *p) {
        if (projects)
            click(p->cbInstDoss);
        click(p->btnUninst);
        // Read as soon as the click returns. The page must already say that the run is going on
        // and have its buttons disabled or hidden, so the click may not carry out the whole run
        // before returning.
        state = p->btnPrec->isHidden() && !p->btnUninst->isEnabled() && !p->btnAnnul->isEnabled()
                    ? p->lbInst->Text()
                    : QString("wrong state");
    });
    auto *page = NewForm<TFAUninstal>();
    page->ShowModal();

    QCOMPARE(state, QString("Désinstallation en cours."));
    QVERIFY(!page->isVisible());
    const auto history = DialGateway::history();
    QCOMPARE(history.size(), 1);
    // Said only for what was there to remove.
    const QString end = installed ? QString("Désinstallation terminée.")
                                  : QString("Rien à désinstaller : Tarvello n'est pas installé.");
    QCOMPARE(history[0].mess, end);
    QCOMPARE(page->lbInst->Text(), end);
    QCOMPARE(history[0].mtype, QString("O"));
    QCOMPARE(history[0].icon, QString("O"));
    for (const QString &gone : {ProgPath, HelpPath})
        QVERIFY(!QFileInfo::exists(gone));
    // exists() follows a link and is false for one whose target is gone, so it would miss a link
    // left behind. isSymLink() looks at the link itself.
    for (const QString &link : {ProductLinkPath(), HelpLinkPath()})
        QVERIFY(!QFileInfo(link).isSymLink());
    // Expected only for "programs only". With the projects box checked the folder is deleted, and
    // with nothing installed it was never made.
    QCOMPARE(QFileInfo::exists(ProjDir), installed && !projects);
    QCOMPARE(AppSys->GetRegInfoValue(RegCurrentUser, ProductKey(), "ProjDir"), ProjDir);
    QStringList journal = w.journal();
    // The preparation wrote to the same journal. Its entries are taken out so that only those of
    // the removal are compared; in the row without an installation there are none to take out.
    journal.removeAll("Installation d'Tarvello");
    journal.removeAll("Installation programmes terminée");
    QStringList expected{"Entrée dans FAUninstall", "Désinstallation d'Tarvello",
                         "Désinstallation programmes terminée", "Sortie de FAUninstall"};
    // Index 3 is just before the leaving entry, so the result comes fourth of five. A run that had
    // something to remove adds no such line.
    if (!installed)
        expected.insert(3, "Résultat : " + end);
    QCOMPARE(journal, expected);
    page->Free();
}

void TestFAUninstal::removalRules_data()
{
    RemovalCases::addColumns();
    RemovalCases::addRows();
}

// The projects folder recorded in the settings, which anyone can edit, as
// the removal page meets it: only the product's is deleted.
void TestFAUninstal::removalRules()
{
    // The row's folder is still unexpanded here. The choice of account is made on that raw text,
    // before the InstallWorld and the installation put anything on the disk.
    QFETCH(QString, dir);
    QFETCH(int, kind);
    QFETCH(QStringList, files);
    // The machine's own folders only as an account that could not delete
    // them: a rule gone wrong still loses nothing.
    if (RemovalCases::machineFolder(dir))
        RUN_UNPRIVILEGED();
    InstallWorld w;
    w.packVersion(1);
    // Installs without the projects, whose folder depends on the row. Allowed rows get theirs from
    // a second run just below, once ProjDir points to the row's folder.
    RunInstallation(GlobalInstallPlan(true, true, true, false)).Succeeded();
    dir = RemovalCases::expand(dir, w.box.root(), w.box.path());
    if (kind == RemovalCases::Allowed) {
        ProjDir = dir;
        RunInstallation(GlobalInstallPlan(false, false, false, true)).Succeeded();
    }
    for (const QString &f : files)
        QVERIFY(writeBytes(dir + "/" + f, "à garder"));
    // The listing is taken after the files are written and before the page runs, so it can be
    // compared entry by entry once the removal has been refused.
    const QStringList before = files.isEmpty() ? QStringList() : RemovalCases::treeListing(dir, SharedDir);
    ProjDir = dir;
    // The folder is set both in the global and in the settings, so the page meets the same one
    // whichever it reads.
    AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), "ProjDir", dir);
    DialGateway::addRule("Le dossier des projets ne sera pas supprimé", "O");
    DialGateway::addRule("Désinstallation terminée.", "O");
    DialGateway::addRule("Désinstallation incomplète :", "O");
    whenShown<TFAUninstal>([&](TFAUninstal *p) {
        click(p->cbInstDoss);
        click(p->btnUninst);
    });
    auto *page = NewForm<TFAUninstal>();
    page->ShowModal();
    page->Free();

    // Checked for both kinds of row: refusing the projects folder must not stop the programs from
    // being removed.
    for (const QString &gone : {ProgPath, HelpPath})
        QVERIFY(!QFileInfo::exists(gone));
    const auto history = DialGateway::history();
    if (kind == RemovalCases::Allowed) {
        QCOMPARE(history.last().mess, QString("Désinstallation terminée."));
        QCOMPARE(history.size(), 1);
        // The journal's folder may stand there again, the projects no more.
        QVERIFY(!RemovalCases::holdsProjects(dir));
        return;
    }
    // The refusal comes first and names the folder, then the closing message reports an incomplete
    // removal. An allowed folder brings only the closing message.
    QCOMPARE(history.size(), 2);
    // A refused folder is no removal done.
    QVERIFY2(history.last().mess.startsWith("Désinstallation incomplète :\r\ndossier des projets : non supprimé, "),
             qPrintable(history.last().mess));
    QCOMPARE(history.last().icon, QString("W"));
    QVERIFY2(history[0].mess.startsWith("Le dossier des projets ne sera pas supprimé :\r\n" + dir + "\r\n"),
             qPrintable(history[0].mess));
    // Checked even for rows without files of their own, where there is no listing to compare.
    QVERIFY(QFileInfo(dir).isDir());
    if (!files.isEmpty())
        QCOMPARE(RemovalCases::treeListing(dir, SharedDir), before);
    QVERIFY(w.journal().contains("Dossier des projets non supprimé : " + dir));
}

void TestFAUninstal::cancel_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("Oui") << "Y";
    QTest::newRow("Non") << "N";
}

void TestFAUninstal::cancel()
{
    QFETCH(QString, answer);
    InstallWorld w;
    w.packVersion(1);
    // A real installation, so that the last check means something: the program is still there
    // whether the abandon is confirmed or not.
    RunInstallation(GlobalInstallPlan(true, true, false, false)).Succeeded();
    DialGateway::addRule("Confirmez-vous l'abandon de la désinstallation ?", answer);
    auto *page = NewForm<TFAUninstal>();
    page->Show();
    click(page->btnAnnul);
    const auto history = DialGateway::history();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history[0].mtype, QString("YN"));
    QCOMPARE(history[0].deftype, QString("N"));
    QCOMPARE(history[0].icon, QString("W"));
    // "N" goes back to the open page; only "Y" closes it.
    QCOMPARE(page->isVisible(), answer != "Y");
    QVERIFY(QFileInfo::exists(ProgPath + "/Contents/MacOS/Tarvello"));
    page->Free();
}

void TestFAUninstal::waysOut_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("way");
    QTest::newRow("< Précédent") << "" << "prec";
    QTest::newRow("Annuler, confirmed") << "" << "annul";
    QTest::newRow("close box") << "" << "close";
    QTest::newRow("end of the run") << "" << "run";
    QTest::newRow("uninstall mode, end of the run") << "uninstall" << "run";
    // Written with a capital on purpose: the launch mode must be recognised whatever the case of
    // the argument.
    QTest::newRow("uninstall mode, Annuler") << "Uninstall" << "annul";
}

void TestFAUninstal::waysOut()
{
    QFETCH(QString, argument);
    QFETCH(QString, way);
    Sandbox box;
    RunAsInstallerIn(box.file("Setup_Tarvello.app"), "4.5");
    // Set before the welcome form is created, so that the launch mode is known from the start.
    if (!argument.isEmpty())
        Application().SetArguments({"Setup_Tarvello", argument});
    DialGateway::addRule("Confirmez-vous l'abandon de la désinstallation ?", "Y");
    DialGateway::addRule("Désinstallation terminée.", "O");

    QStringList seen;
    // Takes the welcome page to the removal page. It adds nothing to seen, so the list starts with
    // "removal" in both modes.
    whenShown<TForm1>([&](TForm1 *f) {
        f->rbUninstall->SetChecked(true);
        click(f->btnSuiv);
    });
    whenShown<TFAUninstal>([&](TFAUninstal *p) {
        seen << "removal";
        // Registered only once the removal page is up, so it answers the return to the welcome
        // page and not its first showing. The choice must then be back on installing, although
        // rbUninstall was checked on the way out.
        whenShown<TForm1>([&](TForm1 *f) {
            seen << "welcome";
            QVERIFY(f->rbInstall->IsChecked());
            click(f->btnQuit);
        });
        if (way == "prec")
            click(p->btnPrec);
        else if (way == "annul")
            click(p->btnAnnul);
        else if (way == "close")
            p->close();
        else
            click(p->btnUninst);
    });
    Application().CreateForm<TForm1>();
    QCOMPARE(Application().Run(), 0);
    // Started from the welcome page, every way out leads back to it. In the "uninstall" launch
    // mode the application ends with the removal page.
    QCOMPARE(seen, argument.isEmpty() ? QStringList({"removal", "welcome"}) : QStringList{"removal"});
    // Going back and the close box leave without a word. "Annuler" asks its question and a run
    // announces its end, one message each.
    QCOMPARE(DialGateway::history().size(), way == "prec" || way == "close" ? 0 : 1);
}

QTEST_MAIN(TestFAUninstal)
#include "TestFAUninstal.moc"
