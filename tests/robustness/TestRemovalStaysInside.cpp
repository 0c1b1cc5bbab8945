// The removal page never reaches outside what was installed: links in the
// bundles and the projects folder go as links, a bundle replaced by a link
// goes as a link, and a recorded projects folder that is the home folder
// (or holds it) is refused with a message while the rest of the removal
// still ends normally.

#include "dialogs/utlDialogs.h"
#include "install/FAUninstal.h"
#include "install/utlRun.h"

#include "robustness/Trees.h"
#include "support/InstallWorld.h"
#include "support/Pages.h"

#include <QtTest>

// Installs a product in a throwaway world, plants links or moves the projects folder, then drives
// the removal page and checks what is left. Each row of removal_data() names a setup, which picks
// a branch in removal(), and the refusal text expected, if any. The folders outside are recorded
// with Trees::snapshot just before the page runs and compared after it. ProjDir, the dialog
// history and Application() outlive a row, so the application is reset on both sides of each one.
class TestRemovalStaysInside : public QObject {
    Q_OBJECT

private slots:
    void init() { Application().Reset(); }
    // QtTest calls this after each row, even when a failed check has left removal() early.
    void cleanup()
    {
        cancelPolls();
        Application().Reset();
    }
    void removal_data();
    void removal();
};

void TestRemovalStaysInside::removal_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("refusal");   // "" when the projects folder goes
    QTest::newRow("product bundle replaced by a link") << "product link" << "";
    QTest::newRow("help bundle replaced by a link to a file") << "help file link" << "";
    QTest::newRow("product bundle replaced by a broken link") << "broken link" << "";
    QTest::newRow("links inside both bundles") << "inner links" << "";
    QTest::newRow("links inside the projects folder, at every depth") << "project links" << "";
    QTest::newRow("a loop of links in the projects folder") << "loop" << "";
    QTest::newRow("projects folder recorded as the home folder") << "home" << "c'est votre dossier personnel.";
    QTest::newRow("projects folder recorded as a folder holding home") << "above home"
                                                                       << "il contient votre dossier personnel.";
}

void TestRemovalStaysInside::removal()
{
    QFETCH(QString, setup);
    QFETCH(QString, refusal);
    InstallWorld w;
    w.packVersion(1);
    ProjDir = w.box.home() + "/Projets";
    RunInstallation(GlobalInstallPlan(true, true, true, true));
    // The dialog counts at the end rely on an empty history here.
    QVERIFY(DialGateway::history().isEmpty());
    // Everything outside that a link could lead to.
    const QString outside = w.box.file("dehors");
    QVERIFY(writeBytes(outside + "/dossier/garder.txt", "garder"));
    QVERIFY(writeBytes(outside + "/fichier.txt", "garder"));
    QVERIFY(writeBytes(w.box.home() + "/Documents/précieux.txt", "précieux"));

    if (setup == "product link") {
        // The real bundle has to go first, because QFile::link does not replace an existing entry.
        QVERIFY(QDir(ProgPath).removeRecursively());
        QVERIFY(QFile::link(outside + "/dossier", ProgPath));
    } else if (setup == "help file link") {
        QVERIFY(QDir(HelpPath).removeRecursively());
        QVERIFY(QFile::link(outside + "/fichier.txt", HelpPath));
    } else if (setup == "broken link") {
        QVERIFY(QDir(ProgPath).removeRecursively());
        // Nothing is created under this target, so the link dangles from the start.
        QVERIFY(QFile::link(outside + "/nulle part", ProgPath));
    } else if (setup == "inner links") {
        QVERIFY(QFile::link(outside + "/dossier", ProgPath + "/Contents/Frameworks"));
        QVERIFY(QFile::link(outside + "/fichier.txt", ProgPath + "/Contents/Aide/lien.html"));
        QVERIFY(QFile::link(outside, HelpPath + "/Contents/Resources"));
        // A relative target resolves from the folder holding the link: the first step up reaches
        // Contents, the second the bundle, the third the folder around it.
        QVERIFY(QFile::link("../../../../../dehors", HelpPath + "/Contents/MacOS/relatif"));
    } else if (setup == "project links" || setup == "loop") {
        QVERIFY(QFile::link(outside + "/dossier", ProjDir + "/lien dossier"));
        QVERIFY(QFile::link(outside + "/fichier.txt", ProjDir + "/Projets/lien fichier"));
        // Home also contains ProjDir, so following this link would reach Documents and come back
        // round.
        QVERIFY(QFile::link(w.box.home(), ProjDir + "/Reference/maison"));
        if (setup == "loop") {
            // Each of the two links names the other, so neither resolves; the third leads back to
            // its own ancestor.
            QVERIFY(QFile::link(ProjDir + "/boucle b", ProjDir + "/boucle a"));
            QVERIFY(QFile::link(ProjDir + "/boucle a", ProjDir + "/boucle b"));
            QVERIFY(QFile::link(ProjDir, ProjDir + "/Projets/soi-même"));
        }
    } else if (setup == "home") {
        // Changed only after the installation, so the installed projects stay in Projets.
        ProjDir = w.box.home();
    } else {
        // Any setup without a branch of its own ends here, so a new row needs one above.
        ProjDir = w.box.home() + "/..";
    }
    const QString keepRoot = w.box.path();
    const auto before = Trees::snapshot(outside);
    const auto homeBefore = Trees::snapshot(w.box.home() + "/Documents");

    DialGateway::addRule(QString(), "O", -1);
    // Registered before ShowModal(), which returns only once the page is closed.
    whenShown<TFAUninstal>([](TFAUninstal *p) {
        click(p->cbInstDoss);
        click(p->btnUninst);
    });
    auto *page = NewForm<TFAUninstal>();
    page->ShowModal();
    QVERIFY(!page->isVisible());
    page->Free();

    QCOMPARE(Trees::snapshot(outside), before);
    QCOMPARE(Trees::snapshot(w.box.home() + "/Documents"), homeBefore);
    QVERIFY(QFileInfo(keepRoot).isDir());
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to catch a
    // link left behind.
    for (const QString &gone : {ProgPath, HelpPath, ProductLinkPath(), HelpLinkPath()})
        QVERIFY2(!QFileInfo::exists(gone) && !QFileInfo(gone).isSymLink(), qPrintable(gone));
    const auto asked = DialGateway::history();
    if (refusal.isEmpty()) {
        QCOMPARE(asked.last().mess, QString("Désinstallation terminée."));
        QCOMPARE(asked.size(), 1);
        QVERIFY(!QFileInfo::exists(ProjDir));
        return;
    }
    // The refusal comes first, then the closing message; the bundles were already found gone
    // above.
    QCOMPARE(asked.size(), 2);
    QVERIFY2(asked.last().mess.startsWith("Désinstallation incomplète :"), qPrintable(asked.last().mess));
    // The path is expected as recorded, so the last row's message keeps its "/..".
    QVERIFY2(asked[0].mess.startsWith("Le dossier des projets ne sera pas supprimé :\r\n" + ProjDir + "\r\n"),
             qPrintable(asked[0].mess));
    QVERIFY2(asked[0].mess.endsWith(refusal), qPrintable(asked[0].mess));
    QVERIFY(QFileInfo::exists(w.box.home() + "/Projets/Tarvello.ini"));
}

QTEST_MAIN(TestRemovalStaysInside)
#include "TestRemovalStaysInside.moc"
