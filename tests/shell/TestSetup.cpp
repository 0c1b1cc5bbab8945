// The welcome page: the first steps of the start-up, its layout, the
// opening and closing of pages, the end of the run and the "uninstall"
// launch mode.

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "install/FAPrepInst.h"
#include "install/FAUninstal.h"
#include "shell/Setup.h"
#include "system/sysGlobals.h"
#include "system/sysPlatform.h"

#include "support/Pages.h"
#include "support/ListedInstaller.h"
#include "support/Sandbox.h"

#include <QApplication>
#include <QtTest>

namespace {

// Ends the run as the user would, so that what the start-up made is put
// away while the sandbox still exists.
void endRun(TForm1 *form)
{
    // Close has to come first: it is Close that writes the store back, as TestStartup shows, while
    // Free alone leaves that file as it stands. The tests call this last and do not use the form
    // pointer afterwards.
    form->Close();
    form->Free();
}

} // namespace

// Each test makes its own Sandbox and then a TForm1, whose creation already runs the first steps
// of the start-up. Tests that keep the form drive it directly and finish with endRun; those that
// call Application().Run() check the code it returns. Where a call blocks until a page closes, the
// whenShown callback that answers the page has to be registered before that call.
class TestSetup : public QObject {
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
        // A failure here makes QtTest skip the test functions, so none of them starts up without
        // the listed process.
        QVERIFY(m_listed.isRunning());
        m_watchdog.setSingleShot(true);
        // init starts the timer again for every data row, so a minute is the limit of one row, not
        // of the whole class. The exit code 99 differs from the 0 and 1 that the tests expect from
        // Run, so a timeout cannot pass for a normal end.
        m_watchdog.setInterval(60000);
        connect(&m_watchdog, &QTimer::timeout, [] { Application().Terminate(99); });
    }
    void init()
    {
        // Run as the built bundle, whose version the welcome page reads at
        // once (a folder without a property list makes it wait 5 s).
        SysPlatform::OverrideExecutablePath(
            buildPath(QStringLiteral("Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello")));
        Application().Reset();
        Application().SetArguments({"Setup_Tarvello"});
        // The marker is a global, and unusableSandboxEndsTheRun expects it to be empty still at
        // its end, so a value left by an earlier test must go.
        CurrPage.clear();
        m_watchdog.start();
    }
    // QtTest calls this after each data row, even when a failed check has left the test function
    // before its endRun.
    void cleanup()
    {
        m_watchdog.stop();
        // A whenShown may still be waiting, as the last one of
        // uninstallLaunchOpensTheRemovalPageOnce does by design. Its callback refers to locals of
        // a finished test and must not run during a later one.
        cancelPolls();
        SysPlatform::OverrideExecutablePath(QString());
        Application().Reset();
        // A failed test may leave its pages behind: they must not answer
        // the next test's searches.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TForm *>(w))
                delete w;
    }

    void firstStepsSetNamesAndPaths();
    void unusableSandboxEndsTheRun_data();
    void unusableSandboxEndsTheRun();
    void welcomePageLayout();
    void showResetsTheOptionAndTheMarker();
    void nextOpensThePageOfTheOption_data();
    void nextOpensThePageOfTheOption();
    void pageReturnsWhereTheUserLeftIt();
    void closingTheOpenerFromThePageEndsTheRun();
    void quitEndsTheRun_data();
    void quitEndsTheRun();
    void uninstallLaunchOpensTheRemovalPageOnce_data();
    void uninstallLaunchOpensTheRemovalPageOnce();
    void otherArgumentsShowTheWelcomePage();
};

void TestSetup::firstStepsSetNamesAndPaths()
{
    Sandbox box;
    // With no "Users" folder at the outset, the isDir check on SharedDir further down proves that
    // the start-up made the whole chain Users, Shared and Tarvello itself.
    QVERIFY(!QFileInfo::exists(box.root() + "/Users"));
    TForm1 *form = Application().CreateForm<TForm1>();
    QVERIFY(AppFiles);
    QCOMPARE(AppName, QString("TarvelloTime"));
    QCOMPARE(ProdName, QString("Tarvello"));
    QCOMPARE(HelpName, QString("Tarvello Aide"));
    QCOMPARE(HelpAppName, QString("Tarvhelp"));
    QCOMPARE(ProgPath, box.root() + "/Applications/Tarvello.app");
    QCOMPARE(HelpPath, box.root() + "/Applications/Tarvhelp.app");
    QCOMPARE(SharedDir, box.root() + "/Users/Shared/Tarvello");
    // The shared folder and its missing parents, nothing else.
    QVERIFY(QFileInfo(SharedDir).isDir());
    QVERIFY(!QFileInfo::exists(ProgPath));
    QVERIFY(!Application().Terminated());
    QVERIFY(DialGateway::history().isEmpty());
    endRun(form);
}

// In both rows a regular file stands where a folder is needed: as the root itself, or as the
// parent of the root. That stops every account from making the folder, root included, which a
// read-only folder would not do.
void TestSetup::unusableSandboxEndsTheRun_data()
{
    QTest::addColumn<QString>("rootBelowSandbox");
    QTest::newRow("a file") << "blocker";
    QTest::newRow("below a file") << "blocker/root";
}

void TestSetup::unusableSandboxEndsTheRun()
{
    QFETCH(QString, rootBelowSandbox);
    Sandbox box;
    QVERIFY(writeBytes(box.file("blocker"), "not a folder"));
    const QString root = box.file(rootBelowSandbox);
    // Set once the Sandbox exists, so that the blocked root is the value in force when the form is
    // created.
    qputenv("SETUP_ROOT", QFile::encodeName(root));
    // This global may still hold the path of an earlier test. Cleared here, it shows at the end
    // whether the start-up assigned a folder in spite of the failure.
    SharedDir.clear();
    // The real shared folder may exist on the machine that runs the tests, so its presence is
    // compared before and after instead of being required to be absent.
    const bool realExisted = QFileInfo::exists(SharedDataDir);

    Application().CreateForm<TForm1>();
    // The refusal has already happened in CreateForm; Run hands back its exit code, 1, where a
    // user who quits gives 0.
    QCOMPARE(Application().Run(), 1);

    const auto asked = DialGateway::history();
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked[0].mess.startsWith("Impossible de créer le répertoire\r\n" + root + "\r\n"));
    QCOMPARE(asked[0].mtype, QString("O"));
    QCOMPARE(asked[0].icon, QString("E"));
    // No fall back to the machine's own folders, and no page was shown.
    QVERIFY(SharedDir.isEmpty());
    QCOMPARE(QFileInfo::exists(SharedDataDir), realExisted);
    QVERIFY(CurrPage.isEmpty());
}

void TestSetup::welcomePageLayout()
{
    struct Control {
        const char *name;
        QRect bounds;   // a zero height: only the top-left and the width are fixed
        QString text;
        int fontSize;
    };
    // Bounds are x, y, width and height inside the 608 by 380 form. Two controls overlap its
    // edges: the image starts at -8, -16, and rect1 runs from 320 to 389, past the bottom at 380.
    const Control controls[] = {
        {"lbBienv1", {208, 32, 385, 0}, "Bienvenue dans le programme d'installation", 13},
        {"lbBienv2", {208, 52, 385, 0}, "du logiciel Tarvello - version MacOS", 13},
        {"lbSel", {208, 112, 385, 0}, "Veuillez sélectionner l'option souhaitée :", 12},
        {"rbInstall", {320, 145, 185, 19}, "Installer Tarvello", 12},
        {"rbUninstall", {320, 201, 185, 19}, "Désinstaller Tarvello", 12},
        {"lbSuiv", {208, 264, 385, 0}, "Cliquez sur Suivant pour continuer.", 12},
        {"btnSuiv", {336, 336, 84, 22}, "Suivant >", 12},
        {"btnQuit", {464, 336, 84, 22}, "Quitter", 12},
        {"ImageControl1", {-8, -16, 203, 385}, "", 0},
        {"rect1", {0, 320, 608, 69}, "", 0},
    };

    // One launch for the whole page: each start-up reads the process list.
    Sandbox box;
    TForm1 *form = Application().CreateForm<TForm1>();
    QCOMPARE(form->size(), QSize(608, 380));
    for (const Control &c : controls) {
        auto *w = form->findChild<QWidget *>(c.name);
        QVERIFY2(w, c.name);
        // For a label the real height is replaced by 0 before comparing, so one at 208, 52 that is
        // 385 wide matches {208, 52, 385, 0} whatever height its font gives it.
        const QRect at = c.bounds.height() ? w->geometry() : QRect(w->x(), w->y(), w->width(), 0);
        QVERIFY2(at == c.bounds, c.name);
        if (auto *lb = qobject_cast<TLabel *>(w)) {
            QCOMPARE(lb->Text(), c.text);
            QVERIFY2(lb->alignment() & Qt::AlignHCenter, c.name);
        } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            QCOMPARE(b->text(), c.text);
        }
        // A font size of 0 in the table means that the control's font is not checked.
        if (c.fontSize)
            QVERIFY2(w->font().pixelSize() == c.fontSize, c.name);
        if (auto *img = qobject_cast<TImage *>(w))
            QCOMPARE(img->Bitmap().size(), QSize(203, 385));
    }
    endRun(form);
}

void TestSetup::showResetsTheOptionAndTheMarker()
{
    Sandbox box;
    TForm1 *form = Application().CreateForm<TForm1>();
    form->Show();
    QCOMPARE(CurrPage, QString("Main"));
    QVERIFY(form->rbInstall->IsChecked());
    QCOMPARE(form->rbInstall->GroupName(), QString("Options"));
    QCOMPARE(form->rbUninstall->GroupName(), QString("Options"));

    form->rbUninstall->SetChecked(true);
    QVERIFY(!form->rbInstall->IsChecked());
    // Together with the ticked removal option, these lines spoil all that a showing must restore:
    // the enabled state, the marker and the choice. The Hide that follows makes the next Show a
    // new showing.
    form->rbInstall->setEnabled(false);
    CurrPage = "Install";
    form->Hide();
    form->Show();
    QCOMPARE(CurrPage, QString("Main"));
    QVERIFY(form->rbInstall->isEnabled());
    QVERIFY(form->rbInstall->IsChecked());
    QVERIFY(!form->rbUninstall->IsChecked());
    endRun(form);
}

void TestSetup::nextOpensThePageOfTheOption_data()
{
    QTest::addColumn<bool>("removal");
    QTest::addColumn<QString>("caption");
    // The version stays a placeholder because data functions run before the test's own start-up;
    // the callback fills it in from SetupVersion once the page is open.
    QTest::newRow("installation") << false << "Installation Tarvello %1";
    QTest::newRow("removal") << true << "Désinstallation Tarvello";
}

void TestSetup::nextOpensThePageOfTheOption()
{
    QFETCH(bool, removal);
    QFETCH(QString, caption);

    Sandbox box;
    TForm1 *form = Application().CreateForm<TForm1>();
    form->SetBounds(140, 90);
    form->Show();
    if (removal)
        click(form->rbUninstall);

    bool checked = false;
    // A failed QCOMPARE leaves only this lambda, not the test. The click on the back button is
    // then not reached, the modal page stays open until the watchdog ends the run, and "checked"
    // stays false, which fails the test after the click returns.
    auto onPage = [&](TPageFrame *page, QAbstractButton *prec) {
        // The marker is looked for first, since QString::arg warns when the text has no place for
        // its argument.
        QCOMPARE(page->Caption(), caption.contains("%1") ? caption.arg(SetupVersion) : caption);
        QCOMPARE(page->pos(), QPoint(140, 90));
        QCOMPARE(page->size(), QSize(608, 380));
        QVERIFY(page->IsModal());
        QVERIFY(!form->isVisible());
        QCOMPARE(prec->text(), QString("< Précédent"));
        QCOMPARE(prec->geometry(), QRect(244, 336, 84, 22));
        checked = true;
        click(prec);
    };
    if (removal)
        whenShown<TFAUninstal>([&](TFAUninstal *p) { onPage(p, p->btnPrec); });
    else
        whenShown<TFAPrepInst>([&](TFAPrepInst *p) { onPage(p, p->btnPrec); });
    click(form->btnSuiv);   // returns when the page has closed

    QVERIFY(checked);
    QVERIFY(form->isVisible());
    QCOMPARE(form->pos(), QPoint(140, 90));
    // Shown again: the installation is proposed again.
    QVERIFY(form->rbInstall->IsChecked());
    QVERIFY(!shownPage<TFAPrepInst>() && !shownPage<TFAUninstal>());
    QVERIFY(!Application().Terminated());
    endRun(form);
}

// Goes through the four pairs of page and way of leaving on one form, so each round starts from
// the position and state that the round before left behind.
void TestSetup::pageReturnsWhereTheUserLeftIt()
{
    Sandbox box;
    TForm1 *form = Application().CreateForm<TForm1>();
    form->SetBounds(100, 100);
    form->Show();
    int step = 0;
    for (bool removal : {false, true}) {
        for (bool closeBox : {false, true}) {
            // Each round has its own target: (300, 200), (310, 207), (320, 214), then (330, 221).
            // A form that merely stayed where the previous round put it would therefore fail.
            const QPoint moved(300 + 10 * step, 200 + 7 * step);
            ++step;
            // For the installation this unticks a button that is already clear; the round relies
            // on the showing having ticked rbInstall again.
            form->rbUninstall->SetChecked(removal);
            auto leave = [closeBox, moved](TForm *page, QAbstractButton *prec) {
                page->move(moved);   // the user moves the page
                if (closeBox)
                    page->close();
                else
                    click(prec);
            };
            if (removal)
                whenShown<TFAUninstal>([&](TFAUninstal *p) { leave(p, p->btnPrec); });
            else
                whenShown<TFAPrepInst>([&](TFAPrepInst *p) { leave(p, p->btnPrec); });
            click(form->btnSuiv);
            const QString way = QString("%1, %2").arg(removal ? "removal" : "directory",
                                                      closeBox ? "close box" : "< Précédent");
            QVERIFY2(form->isVisible(), qPrintable(way));
            QVERIFY2(form->pos() == moved, qPrintable(way + QString(" at %1,%2").arg(form->x()).arg(form->y())));
        }
    }
    endRun(form);
}

// The two callbacks nest: the click on btnSuiv in the first blocks while the second answers the
// page it opened. Both must be waiting before Run, which returns only at the end.
void TestSetup::closingTheOpenerFromThePageEndsTheRun()
{
    // What the directory page's confirmed "Annuler" does: it closes, then
    // closes its opener through ClosePrev.
    Sandbox box;
    Application().CreateForm<TForm1>();
    bool welcomeShownAgain = false;
    whenShown<TForm1>([](TForm1 *form) { click(form->btnSuiv); });
    whenShown<TFAPrepInst>([&](TFAPrepInst *p) {
        // The page is used again right after its Close, so closing must not destroy it at once.
        p->Close();
        p->ClosePrev();
        // Looked up inside the callback, just after the opener was closed and while the click on
        // btnSuiv has yet to return.
        welcomeShownAgain = shownPage<TForm1>() != nullptr;
    });
    QCOMPARE(Application().Run(), 0);
    QVERIFY(Application().Terminated());
    QVERIFY(!welcomeShownAgain);
}

void TestSetup::quitEndsTheRun_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Quitter") << false;
    QTest::newRow("close box") << true;
}

void TestSetup::quitEndsTheRun()
{
    QFETCH(bool, closeBox);
    Sandbox box;
    Application().CreateForm<TForm1>();
    // Nothing here calls Show: Run brings up the page, so the callback that leaves it must be in
    // place first.
    whenShown<TForm1>([closeBox](TForm1 *form) {
        QCOMPARE(form->btnQuit->text(), QString("Quitter"));
        if (closeBox)
            form->close();
        else
            click(form->btnQuit);
    });
    QCOMPARE(Application().Run(), 0);
    QVERIFY(Application().Terminated());
    QVERIFY(!shownPage<TForm1>());
}

// The three spellings differ only in case and must all be recognised; the last row also leaves by
// the close box.
void TestSetup::uninstallLaunchOpensTheRemovalPageOnce_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("UNINSTALL") << "UNINSTALL" << false;
    QTest::newRow("Uninstall") << "Uninstall" << false;
    QTest::newRow("uninstall, close box") << "uninstall" << true;
}

void TestSetup::uninstallLaunchOpensTheRemovalPageOnce()
{
    QFETCH(QString, argument);
    QFETCH(bool, closeBox);

    Sandbox box;
    Application().SetArguments({"Setup_Tarvello", argument});
    Application().CreateForm<TForm1>();
    int removalPages = 0;
    // Starts as true, so that the test also fails if the callback never runs.
    bool welcomeVisible = true;
    // A named std::function, because the callback has to pass itself to whenShown again, which a
    // plain lambda cannot do.
    std::function<void(TFAUninstal *)> onRemoval = [&](TFAUninstal *p) {
        ++removalPages;
        welcomeVisible = shownPage<TForm1>() != nullptr;
        QCOMPARE(p->Caption(), QString("Désinstallation Tarvello"));
        if (closeBox)
            p->close();
        else
            click(p->btnPrec);
        // Registered only after the page was told to close, so it waits for another opening. If
        // one came, removalPages would reach 2.
        whenShown<TFAUninstal>(onRemoval);   // a second opening would be seen
    };
    whenShown<TFAUninstal>(onRemoval);
    QCOMPARE(Application().Run(), 0);
    QCOMPARE(removalPages, 1);
    QVERIFY(!welcomeVisible);
    QVERIFY(Application().Terminated());
    QVERIFY(!shownPage<TForm1>());
}

void TestSetup::otherArgumentsShowTheWelcomePage()
{
    // None of these may count as the removal launch: no argument, an empty one, another word, a
    // longer word with the same beginning, a letter that only resembles I, and the right word in
    // second place.
    const QList<QStringList> launches = {
        {"Setup_Tarvello"},
        {"Setup_Tarvello", ""},
        {"Setup_Tarvello", "--verbose"},
        {"Setup_Tarvello", "uninstaller"},
        {"Setup_Tarvello", QString::fromUtf8("UNİNSTALL")},   // dotted capital I
        {"Setup_Tarvello", "x", "uninstall"},
    };
    Sandbox box;
    Application().SetArguments(launches.first());
    TForm1 *form = Application().CreateForm<TForm1>();
    for (const QStringList &args : launches) {
        // The argument is read at each showing of the page.
        Application().SetArguments(args);
        // Ticking the other option first makes the later check on rbInstall prove that this
        // showing went through the usual reset.
        form->rbUninstall->SetChecked(true);
        form->Show();
        const QString what = args.join(' ');
        QVERIFY2(form->isVisible(), qPrintable(what));
        QVERIFY2(form->rbInstall->IsChecked(), qPrintable(what));
        QVERIFY2(!shownPage<TFAUninstal>(), qPrintable(what));
        form->Hide();
    }
    endRun(form);
}

QTEST_MAIN(TestSetup)
#include "TestSetup.moc"
