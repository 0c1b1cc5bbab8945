// The directory page: its layout, what it proposes at each showing, the
// checks of a typed or picked folder, "Suivant >" with what it records, and
// "Annuler".

#include "dialogs/utlDialogs.h"
#include "install/FAInstall.h"
#include "install/FAPrepInst.h"

#include "support/InstallWorld.h"
#include "support/Pages.h"
#include "support/RemovalCases.h"

#include <QtTest>

namespace {

// The value is read through the global AppSys at the time of the call, so it follows
// nextRecordsAndOpensTheComponentPage() when that test swaps AppSys for a fresh object. The tests
// take an empty result to mean that nothing was recorded.
QString recorded(const QString &value)
{
    return AppSys->GetRegInfoValue(RegCurrentUser, ProductKey(), value);
}

} // namespace

// Each test builds its InstallWorld before the page, because the page takes its proposals from
// globals such as ProjDir. Tests that call Validate() or the handler themselves use Show(); the
// one that crosses to the component page uses ShowModal() and works from whenShown() callbacks
// registered beforehand.
class TestFAPrepInst : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        Application().Reset();
        SetDirectoryPicker({});
    }
    void cleanup()
    {
        cancelPolls();
        // The picker installed by picker() captures that test's local variables by reference. They
        // are gone once the test returns, so the callable must be dropped here before another test
        // can reach it.
        SetDirectoryPicker({});
        Application().Reset();
    }

    void layout_data();
    void layout();
    void showingProposesTheGlobals();
    void typedFolder_data();
    void typedFolder();
    void picker_data();
    void picker();
    void folderButtonShowsFocusAndName();
    void foreignFolderRefused_data();
    void foreignFolderRefused();
    void nextRecordsAndOpensTheComponentPage();
    void nextWithARefusedFolder_data();
    void nextWithARefusedFolder();
    void cancel_data();
    void cancel();
};

void TestFAPrepInst::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");   // a zero height: only the top-left and width are fixed
    QTest::addColumn<QString>("text");
    QTest::newRow("lbDir1") << "lbDir1" << QRect(208, 16, 385, 0) << "Deux répertoires sont utilisés par Tarvello :";
    QTest::newRow("lbDir2") << "lbDir2" << QRect(208, 34, 385, 0)
                            << "d'une part pour le logiciel lui-même et ses fichiers propres";
    QTest::newRow("lbDir3") << "lbDir3" << QRect(208, 52, 385, 0)
                            << "et d'autre part pour les projets et les fichiers de référence.";
    QTest::newRow("lbDir4") << "lbDir4" << QRect(208, 80, 385, 0)
                            << "Si les chemins proposés ne vous conviennent pas, vous pouvez";
    QTest::newRow("lbDir5") << "lbDir5" << QRect(208, 99, 385, 0)
                            << "en choisir d'autres. Sinon, passez directement à l'étape suivante.";
    QTest::newRow("lbDir6") << "lbDir6" << QRect(208, 124, 385, 0) << "En cas de réinstallation, il est recommandé";
    QTest::newRow("lbDir7") << "lbDir7" << QRect(208, 142, 385, 0) << "de conserver les chemins précédemment définis.";
    QTest::newRow("lbRepProg") << "lbRepProg" << QRect(216, 171, 249, 0) << "Répertoire d'installation d'Tarvello :";
    QTest::newRow("edRepProg") << "edRepProg" << QRect(208, 196, 337, 21) << "";
    // The rectangle and the button share the same bounds on purpose. Their right edge, 560 + 33 =
    // 593, is also that of the wide labels, 208 + 385 = 593.
    QTest::newRow("rctProg") << "rctProg" << QRect(560, 196, 33, 21) << "";
    QTest::newRow("btnProg") << "btnProg" << QRect(560, 196, 33, 21) << "";
    QTest::newRow("lbRepDoss") << "lbRepDoss" << QRect(216, 224, 153, 0) << "Répertoire des projets :";
    QTest::newRow("edRepDoss") << "edRepDoss" << QRect(208, 244, 337, 21) << "";
    QTest::newRow("rctDoss") << "rctDoss" << QRect(560, 244, 33, 21) << "";
    QTest::newRow("btnDoss") << "btnDoss" << QRect(560, 244, 33, 21) << "";
    QTest::newRow("lbSuiv") << "lbSuiv" << QRect(208, 280, 385, 0) << "Cliquez sur Suivant pour continuer.";
    // The two navigation buttons stand 8 apart (244 + 84 = 328, then 336), while "Annuler" is set
    // off by 44 (336 + 84 = 420, then 464).
    QTest::newRow("btnPrec") << "btnPrec" << QRect(244, 336, 84, 22) << "< Précédent";
    QTest::newRow("btnSuiv") << "btnSuiv" << QRect(336, 336, 84, 22) << "Suivant >";
    QTest::newRow("btnAnnul") << "btnAnnul" << QRect(464, 336, 84, 22) << "Annuler";
}

// Runs once per row with a new page each time, so a misplaced control fails under its own name and
// the other rows are still checked.
void TestFAPrepInst::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QFETCH(QString, text);
    InstallWorld w;
    auto *page = NewForm<TFAPrepInst>();
    QCOMPARE(page->Caption(), QString("Installation Tarvello 9.8.7"));
    QCOMPARE(page->size(), QSize(608, 380));
    checkControl(page, name, bounds, text);
    // A failed check inside checkControl() returns from that helper only. Without this test the
    // function would carry on after the failure.
    if (QTest::currentTestFailed())
        return;
    // findChild() gives null when the name belongs to something other than a TLabel, so edits and
    // buttons skip the check. Among the labels only lbRepProg and lbRepDoss, the captions of the
    // two boxes, must be left-aligned.
    if (auto *lb = page->findChild<TLabel *>(name))
        QCOMPARE(bool(lb->alignment() & Qt::AlignLeft), name.startsWith("lbRep"));
    page->Free();
}

void TestFAPrepInst::showingProposesTheGlobals()
{
    InstallWorld w;
    // Set before the page exists and different from the default, so that finding it in the box
    // proves the page reads the global. The folder is deliberately not created, which the check
    // further down relies on.
    ProjDir = w.box.file("projets enregistrés");
    int placed = 0;
    auto *page = NewForm<TFAPrepInst>();
    page->SetPrevPos = [&](int, int) { ++placed; };
    page->Show();
    QCOMPARE(page->edRepProg->Text(), ProgPath);
    // The program folder is shown but cannot be changed: its box is disabled and its button and
    // rectangle are hidden. Only the projects folder is open to choice.
    QVERIFY(!page->edRepProg->isEnabled());
    QVERIFY(page->btnProg->isHidden() && page->rctProg->isHidden());
    QCOMPARE(page->edRepDoss->Text(), ProjDir);
    QVERIFY(page->isVisible());
    // Nothing is made before the user goes on.
    QVERIFY(!QFileInfo::exists(ProjDir) && !QFileInfo::exists(ProgPath));

    // A typed folder not carried on with "Suivant >" is forgotten.
    page->edRepDoss->setText("/ailleurs");
    // Hiding and showing again must reread ProjDir, which still holds the first value because
    // typing alone never reaches the global.
    page->Hide();
    page->Show();
    QCOMPARE(page->edRepDoss->Text(), ProjDir);

    // Shown again once the component page has been: it closes at once.
    page->Hide();
    // Set by hand to stand for a component page that has been shown, so the early closing can be
    // tested without opening that page.
    CurrPage = "Install";
    page->Show();
    QVERIFY(!page->isVisible());
    // The single call comes from the showing that closed itself. The two plain Hide() calls before
    // it must not hand a position on, otherwise the count would be higher.
    QCOMPARE(placed, 1);
    page->Free();
}

void TestFAPrepInst::typedFolder_data()
{
    QTest::addColumn<QString>("typed");      // "SB/" stands for the sandbox folder
    QTest::addColumn<QString>("answer");     // answer to a message, if one comes
    QTest::addColumn<QString>("message");    // start of the one message, "" for none
    QTest::addColumn<bool>("kept");          // the box keeps the typed folder
    QTest::addColumn<bool>("ended");         // the installer was asked to end
    QTest::newRow("new folder, made at once") << "SB/neuf/plus bas" << "" << "" << true << false;
    QTest::newRow("quotes, spaces, accents") << "SB/l'été \"chaud\"/Données" << "" << "" << true << false;
    QTest::newRow("existing folder") << "SB/home" << "" << "" << true << false;
    // An empty box is no error for the user: no message comes and ProjDir is put back.
    // QFileInfo("").isDir() is false, which agrees with kept being false.
    QTest::newRow("empty, silently put back") << "" << "" << "" << false << false;
    QTest::newRow("cannot be made, OK")
        << "SB/bouchon/projets" << "O" << "Impossible de créer le répertoire\r\nSB/bouchon/projets\r\nRéessayez avec un autre chemin"
        << false << false;
    // Only the start of the message is given here, since the row above already checks its full
    // wording. What matters is that the answer "A" asks the installer to end.
    QTest::newRow("cannot be made, Abandonner")
        << "SB/bouchon/projets" << "A" << "Impossible de créer le répertoire\r\n" << false << true;
    QTest::newRow("relative") << "Projets" << "O" << "Le répertoire des projets doit être donné par son chemin complet"
                              << false << false;
    QTest::newRow("character the settings cannot keep") << "SB/Ωmega" << "O"
                                                        << "Le répertoire des projets ne peut pas être retenu.\r\n"
                                                        << false << false;
}

// Follows one typed folder through Validate() and checks the box, the disk, the message and the
// globals together, since a refusal must leave all of them as they were.
void TestFAPrepInst::typedFolder()
{
    QFETCH(QString, typed);
    QFETCH(QString, answer);
    QFETCH(QString, message);
    QFETCH(bool, kept);
    QFETCH(bool, ended);
    InstallWorld w;
    // A plain file takes the place of a parent folder, so "SB/bouchon/projets" cannot be created
    // whatever the account's rights.
    QVERIFY(writeBytes(w.box.file("bouchon"), "un fichier, pas un dossier"));
    typed.replace("SB/", w.box.path() + "/");
    // The expected message quotes the folder, so it needs the same expansion: "SB/bouchon/projets"
    // becomes the sandbox path followed by "/bouchon/projets".
    message.replace("SB/", w.box.path() + "/");
    if (!answer.isEmpty())
        DialGateway::addRule(QString(), answer);
    auto *page = NewForm<TFAPrepInst>();
    page->Show();

    page->edRepDoss->setText(typed);
    // setText() alone checks nothing, as nextWithARefusedFolder() shows by finding the refused
    // text still in the box. Validate() is what triggers the check here.
    page->edRepDoss->Validate();

    QCOMPARE(page->edRepDoss->Text(), kept ? typed : ProjDir);
    // One comparison covers both outcomes: an accepted folder exists as soon as it is validated,
    // and a refused one has not been left behind on the disk.
    QCOMPARE(QFileInfo(typed).isDir(), kept);
    const auto history = DialGateway::history();
    QCOMPARE(history.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        QVERIFY2(history[0].mess.startsWith(message), qPrintable(history[0].mess));
        QCOMPARE(history[0].icon, QString("E"));
        // Only the failure to create the folder offers to abandon ("OA"). The relative path and
        // the character that cannot be kept are simple refusals with a single button ("O").
        QCOMPARE(history[0].mtype, message.startsWith("Impossible") ? QString("OA") : QString("O"));
    }
    QCOMPARE(Application().Terminated(), ended);
    // The globals and the settings wait for "Suivant >".
    QCOMPARE(ProjDir, SharedDir);
    QVERIFY(recorded("ProjDir").isEmpty());
    page->Free();
}

void TestFAPrepInst::foreignFolderRefused_data()
{
    RemovalCases::addColumns();
    // The test below expects a refusal for every row and never reads the kind, so the rows added
    // with true must hold no allowed folder. The removal page's own test calls addRows() without
    // it and handles both kinds.
    RemovalCases::addRows(true);
}

// A folder the removal could never delete is not taken as the projects
// folder: nothing is made for it, nothing recorded.
void TestFAPrepInst::foreignFolderRefused()
{
    QFETCH(QString, dir);
    InstallWorld w;
    dir = RemovalCases::expand(dir, w.box.root(), w.box.path());
    // Some of these folders may already exist, so absence cannot be demanded afterwards.
    // Remembering the state lets the test show that the refusal changed nothing, in either case.
    const bool existed = QFileInfo::exists(dir);
    DialGateway::addRule(QString(), "O");
    auto *page = NewForm<TFAPrepInst>();
    page->Show();

    page->edRepDoss->setText(dir);
    page->edRepDoss->Validate();

    QCOMPARE(page->edRepDoss->Text(), ProjDir);
    QCOMPARE(QFileInfo::exists(dir), existed);
    const auto history = DialGateway::history();
    QCOMPARE(history.size(), 1);
    // The message must name the refused folder on a line of its own; the text after it is the
    // reason, which varies from row to row and is not compared.
    QVERIFY2(history[0].mess.startsWith("Le répertoire des projets ne peut pas être retenu :\r\n" + dir + "\r\n"),
             qPrintable(history[0].mess));
    QCOMPARE(history[0].icon, QString("E"));
    QVERIFY(recorded("ProjDir").isEmpty());
    page->Free();
}

void TestFAPrepInst::picker_data()
{
    QTest::addColumn<QString>("picked");   // "SB/" stands for the sandbox folder
    QTest::addColumn<bool>("kept");
    QTest::newRow("a folder") << "SB/choisi ici" << true;
    // An empty result stands for a dialog closed without a choice: the box must keep its earlier
    // folder.
    QTest::newRow("cancelled") << "" << false;
    QTest::newRow("relative") << "choisi" << false;
}

void TestFAPrepInst::picker()
{
    QFETCH(QString, picked);
    QFETCH(bool, kept);
    InstallWorld w;
    picked.replace("SB/", w.box.path() + "/");
    QString title, start;
    // Replaces the system dialog, so that no window waits for a user. It keeps what the page
    // passed, for the checks after the click, and returns the row's folder.
    SetDirectoryPicker([&](const QString &t, const QString &s) {
        title = t;
        start = s;
        return picked;
    });
    DialGateway::addRule(QString(), "O", -1);
    auto *page = NewForm<TFAPrepInst>();
    page->Show();
    click(page->btnDoss);
    QCOMPARE(title, QString("Répertoire dossier projets"));
    QCOMPARE(start, ProjDir);
    // A picked folder goes through the same outcome as a typed one: accepted, it is in the box and
    // exists on the disk; cancelled or relative, the box still shows ProjDir.
    QCOMPARE(page->edRepDoss->Text(), kept ? picked : ProjDir);
    QCOMPARE(QFileInfo(picked).isDir(), kept);
    page->Free();
}

void TestFAPrepInst::folderButtonShowsFocusAndName()
{
    // Only a symbol: the button says what it opens on hover and to a screen
    // reader, and someone on the keyboard sees when it has the focus.
    InstallWorld w;
    auto *page = NewForm<TFAPrepInst>();
    page->Show();
    // A widget has the keyboard focus only while its window is active, so without this wait the
    // hasFocus() check and the second image would depend on timing.
    QApplication::setActiveWindow(page);
    QVERIFY(QTest::qWaitForWindowActive(page));
    QCOMPARE(page->btnDoss->toolTip(), QString("Répertoire dossier projets"));
    QCOMPARE(page->btnDoss->accessibleName(), page->btnDoss->toolTip());
    page->edRepDoss->setFocus();
    // Taken while the edit box has the focus. The button is grabbed twice in the same state except
    // for the focus, so any differing pixel comes from the focus mark.
    const QImage without = page->btnDoss->grab().toImage();
    page->btnDoss->setFocus();
    QVERIFY(page->btnDoss->hasFocus());
    const QImage with = page->btnDoss->grab().toImage();
    // Clearly: a frame around the button, not a pale trace of one.
    int changed = 0, strong = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            const QColor a = with.pixelColor(x, y), b = without.pixelColor(x, y);
            // The sum over three channels runs from 0 to 765. A change of 51 in each gives 153 and
            // counts as strong; 50 in each gives 150 and does not.
            const int d = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
            changed += d > 0;
            strong += d > 150;
        }
    // A one-pixel outline has 2 * (w + h) - 4 pixels, so the limit allows four of them to be weak.
    // For the 33 by 21 button that is 100 strong pixels out of 104, at one image pixel per widget
    // pixel.
    QVERIFY2(strong >= 2 * (page->btnDoss->width() + page->btnDoss->height()) - 8,
             qPrintable(QString("%1 pixels changed, %2 clearly").arg(changed).arg(strong)));
    page->Free();
}

void TestFAPrepInst::nextRecordsAndOpensTheComponentPage()
{
    InstallWorld w;
    const QString projects = w.box.file("mes \"projets\" d'été");
    auto *page = NewForm<TFAPrepInst>();
    // A chosen position, so that the component page can be seen to open at the same place.
    page->SetBounds(120, 80);
    QStringList seen;
    // Both callbacks are registered before ShowModal(), which does not return until the pages are
    // closed. This one types and clicks without Validate(), leaving the check to "Suivant >".
    whenShown<TFAPrepInst>([&](TFAPrepInst *p) {
        p->edRepDoss->setText(projects);
        click(p->btnSuiv);
    });
    whenShown<TFAInstall>([&](TFAInstall *p) {
        seen << "component";
        QCOMPARE(p->pos(), QPoint(120, 80));
        QVERIFY(!page->isVisible());
        // The projects folder and the one that will hold the bundles
        // exist, no empty bundle; the globals and the settings hold them.
        QVERIFY(QFileInfo(QFileInfo(ProgPath).path()).isDir());
        // Going on creates the folder that will contain the bundle but not the bundle itself, so a
        // cancelled installation leaves no empty application.
        QVERIFY(!QFileInfo::exists(ProgPath));
        QVERIFY(QFileInfo(projects).isDir());
        QCOMPARE(ProjDir, projects);
        QCOMPARE(HelpPath, w.box.root() + "/Applications/Tarvhelp.app");
        QCOMPARE(recorded("InstallDir"), ProgPath);
        QCOMPARE(recorded("ProjDir"), projects);
        // Moved away from (120, 80), so that the position handed back at the end can only be the
        // component page's and not the directory page's own.
        p->move(150, 90);
        click(p->btnPrec);
    });
    int left = -1, top = -1;
    page->SetPrevPos = [&](int l, int t) {
        left = l;
        top = t;
    };
    page->ShowModal();
    // Back from the component page, the directory page closed at once and
    // handed the component page's place on.
    QCOMPARE(seen, QStringList{"component"});
    QVERIFY(!page->isVisible());
    QCOMPARE(QPoint(left, top), QPoint(150, 90));
    // The settings stay, whatever happens next.
    delete AppSys;
    // The new object takes over from the deleted one, so the value read next comes from what was
    // stored and not from the old object's memory.
    AppSys = new MacSys(AppFiles);
    QCOMPARE(recorded("ProjDir"), projects);
    page->Free();
}

void TestFAPrepInst::nextWithARefusedFolder_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("messages");
    QTest::newRow("empty: nothing happens") << "" << 0;
    QTest::newRow("cannot be made: the box keeps it") << "SB/bouchon/x" << 1;
    QTest::newRow("relative: the box keeps it") << "x" << 1;
}

// Differs from leaving the box: after Validate() a refused folder gives way to ProjDir, whereas
// here the typed text stays so that it can be corrected.
void TestFAPrepInst::nextWithARefusedFolder()
{
    QFETCH(QString, typed);
    QFETCH(int, messages);
    InstallWorld w;
    QVERIFY(writeBytes(w.box.file("bouchon"), "un fichier"));
    typed.replace("SB/", w.box.path() + "/");
    DialGateway::addRule(QString(), "O", -1);
    auto *page = NewForm<TFAPrepInst>();
    page->Show();
    // Typed, not confirmed: "Suivant >" does the check.
    page->edRepDoss->setText(typed);
    page->btnSuivClick(page->btnSuiv);
    QCOMPARE(DialGateway::history().size(), messages);
    QCOMPARE(page->edRepDoss->Text(), typed);
    QVERIFY(page->isVisible());
    QVERIFY(!shownPage<TFAInstall>());
    QCOMPARE(ProjDir, SharedDir);
    // The two values are checked together because a refusal must come before any recording, not
    // between one value and the other.
    QVERIFY(recorded("ProjDir").isEmpty() && recorded("InstallDir").isEmpty());
    page->Free();
}

void TestFAPrepInst::cancel_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("Oui") << "Y";
    QTest::newRow("Non") << "N";
}

void TestFAPrepInst::cancel()
{
    QFETCH(QString, answer);
    InstallWorld w;
    DialGateway::addRule("Confirmez-vous l'abandon de l'installation ?", answer);
    auto *page = NewForm<TFAPrepInst>();
    QStringList calls;
    // The text depends on whether the page is still visible, so a ClosePrev called too early would
    // spoil the comparison of calls below.
    page->ClosePrev = [&] { calls << (page->isVisible() ? "ClosePrev, page open" : "ClosePrev"); };
    page->SetPrevPos = [&](int, int) { calls << "SetPrevPos"; };
    page->Show();
    click(page->btnAnnul);
    const auto history = DialGateway::history();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history[0].mtype, QString("YN"));
    // The proposed answer is "N", so a hasty Return does not abandon the installation.
    QCOMPARE(history[0].deftype, QString("N"));
    QCOMPARE(history[0].icon, QString("W"));
    // Confirmed: the page closes first, then its opener.
    QCOMPARE(calls, answer == "Y" ? QStringList({"SetPrevPos", "ClosePrev"}) : QStringList());
    QCOMPARE(page->isVisible(), answer != "Y");
    page->Free();
}

// The moc file is included by hand because the class with Q_OBJECT is declared in a source file
// and not in a header.
QTEST_MAIN(TestFAPrepInst)
#include "TestFAPrepInst.moc"
