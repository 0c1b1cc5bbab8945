// The real installer, laid out by packsetup bundle with a sample product,
// run on an X display and driven only from outside as a person would:
// clicks at the pages' button and box positions, a typed folder and Return.
// An installation with both links, a reinstallation of a newer version,
// and a removal with the projects folder, each checked afterwards in the
// files, the links, the settings (read by packsetup settings) and the
// journal. The projects folder and the home folder carry spaces, quotes and
// accents.

#include "support/SampleProduct.h"
#include "support/Sandbox.h"
#include "support/Unattended.h"
#include "support/XDriver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <memory>

namespace {

// Window titles; the version is the one the bundle is made with.
QString welcomeTitle(int version) { return QStringLiteral("Installation Tarvello V%1.0").arg(version); }
QString pageTitle(int version) { return QStringLiteral("Installation Tarvello %1.0").arg(version); }

class World {
public:
    World()
    {
        QDir().mkpath(home);
        QVERIFY(writeBytes(shared + "/inst.dbg", ""));
    }

    Sandbox box;
    const QString home = box.file("maison d'été \"Noël\"");
    const QString projects = box.file("Mes projets d'été \"2026\"");
    const QString bundle = box.file("livraison/Setup_Tarvello.app");
    const QString prog = box.root() + "/Applications/Tarvello.app";
    const QString help = box.root() + "/Applications/Tarvhelp.app";
    const QString shared = box.root() + "/Users/Shared/Tarvello";
    const QString desktop = home + "/Desktop";

    QString installer() const { return bundle + "/Contents/MacOS/Setup_Tarvello"; }

    // The installer bundle of a version of the sample product.
    bool makeBundle(int version)
    {
        const QString src = box.file("produit v" + QString::number(version));
        writeSampleProduct(src, version);
        QProcess p;
        p.start(buildPath("packsetup"), {"bundle", "--version", QString::number(version) + ".0", "--prog1",
                                          src + "/prog1", "--prog2", src + "/prog2", "--aide", src + "/aide",
                                          "--data", src + "/data", bundle});
        return p.waitForFinished(XPatienceMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // The settings store's document, as packsetup settings shows it.
    QString settings() const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SETUP_ROOT", box.root());
        p.setProcessEnvironment(env);
        p.start(buildPath("packsetup"), {"settings"});
        p.waitForFinished(XPatienceMs);
        return QString::fromLatin1(p.readAllStandardOutput());
    }

    // The lines, without their date stamps, of each launch's journal.
    QList<QStringList> journals() const { return journalLines(shared); }
};

void click(const QString &window, const QPoint &at)
{
    clickAt(window, at.x(), at.y());
}

void clickButton(const QString &window, const QPoint &at)
{
    ::clickButton(window, at.x(), at.y());
}

// Clicks "Quitter" once the page's run is past its staging (until then the
// button is "Annuler", which would ask to abandon; later clicks do nothing
// until the run is over) until the window `next` shows.
QString clickUntil(InstallerProcess &setup, const QString &window, const QPoint &button, const QString &next,
                   const QString &other = QString())
{
    QDeadlineTimer deadline(XPatienceMs);
    while (!deadline.hasExpired() && setup.running() && !setup.journalSays("Installation programmes terminée"))
        QTest::qWait(100);
    while (!deadline.hasExpired() && setup.running()) {
        clickButton(window, button);
        for (int i = 0; i < 10; ++i) {
            for (const QString &t : setup.visibleTitles())
                if (t == next)
                    return setup.waitWindow(next, other);
            QTest::qWait(100);
        }
    }
    return QString();
}

bool waitFor(const std::function<bool()> &ready)
{
    QDeadlineTimer deadline(XPatienceMs);
    while (!deadline.hasExpired()) {
        if (ready())
            return true;
        QTest::qWait(100);
    }
    return false;
}

// Starts the installer and waits for its welcome page. Another installer
// running on the machine makes it refuse to start (its message closes by
// itself): it is started again once that one has gone.
std::unique_ptr<InstallerProcess> launch(const World &w, int version, QString &welcome)
{
    QDeadlineTimer deadline(5 * XPatienceMs);
    while (!deadline.hasExpired()) {
        auto setup = std::make_unique<InstallerProcess>(w.installer(), w.box.root(), w.home);
        if (!setup->started())
            return setup;
        welcome = setup->waitWindow(welcomeTitle(version));
        if (!welcome.isEmpty() || setup->running())
            return setup;
        QTest::qWait(2000);
    }
    return nullptr;
}

QString link(const QString &path)
{
    return QFileInfo(path).symLinkTarget();
}

} // namespace

class TestInstallE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString why = xDriverUnavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(QFileInfo(buildPath("packsetup")).isExecutable());
        QVERIFY(QFileInfo(buildPath("Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello")).isExecutable());
    }

    void installReinstallRemove();
    void folderThatCannotBeMade();
    void updateKeepsTheHelpLink();
};

void TestInstallE2E::installReinstallRemove()
{
    World w;
    QVERIFY(w.makeBundle(1));

    // --- a first installation, into a typed projects folder, both links ---
    {
        QString welcome;
        const auto started = launch(w, 1, welcome);
        QVERIFY2(started && !welcome.isEmpty(), "the welcome page did not show");
        InstallerProcess &setup = *started;
        const QRect place = windowGeometry(welcome);
        QCOMPARE(place.size(), QSize(608, 380));
        clickButton(welcome, NextButton);
        const QString directory = setup.waitWindow(pageTitle(1));
        QVERIFY2(!directory.isEmpty(), "the directory page did not show");
        QCOMPARE(windowGeometry(directory), place);

        // Typed and confirmed with Return: made at once, and Return goes on
        // as "Suivant >" does.
        click(directory, ProjectsBox);
        pressKeys("ctrl+a");
        typeText(w.projects);
        pressKeys("Return");
        QVERIFY2(waitFor([&] { return QFileInfo(w.projects).isDir(); }), "the typed folder was not made");

        const QString component = setup.waitWindow(pageTitle(1), directory);
        QVERIFY2(!component.isEmpty(), "the component page did not show");
        QCOMPARE(windowGeometry(component), place);
        QCOMPARE(setup.visibleTitles(), QStringList{pageTitle(1)});
        // The folders are recorded before anything is installed.
        QVERIFY(w.settings().contains("<InstallDir>" + w.prog + "</InstallDir>"));
        QVERIFY(w.settings().contains("<ProjDir>" + w.projects + "</ProjDir>"));

        click(component, HelpLinkBox);
        clickButton(component, NextButton);
        QVERIFY2(waitFor([&] { return QFileInfo::exists(w.projects + "/Tarvello.ini"); }), "nothing was installed");
        // "Quitter" closes both installation pages: the welcome page is back where they were.
        const QString back = clickUntil(setup, component, QuitButton, welcomeTitle(1));
        QVERIFY2(!back.isEmpty(), "the welcome page did not come back");
        QCOMPARE(windowGeometry(back), place);
        clickButton(back, QuitButton);
        QVERIFY(setup.finished());
        QCOMPARE(setup.exitCode(), 0);
    }
    QVERIFY(QFileInfo::exists(w.prog + "/Contents/MacOS/Tarvello"));
    QVERIFY(QFileInfo::exists(w.prog + "/Contents/Resources/ancien module.dat"));
    QVERIFY(QFileInfo::exists(w.prog + "/Contents/Aide/page v1.html"));
    QVERIFY(QFileInfo::exists(w.help + "/Contents/MacOS/Tarvhelp"));
    QCOMPARE(link(w.desktop + "/TarvelloTime"), w.prog);
    QCOMPARE(link(w.desktop + "/Tarvello Aide"), w.help);
    QCOMPARE(readBytes(w.projects + "/Tarvello.ini"), QByteArray(SampleIni));
    QVERIFY(QFileInfo::exists(w.projects + "/Reference/Modèle.ref"));
    QVERIFY(w.settings().contains("<ProjDir>" + w.projects + "</ProjDir>"));
    QCOMPARE(w.journals().size(), 1);
    QCOMPARE(w.journals().last(), QStringList({"Lancement Setup_Tarvello", "Entrée dans FAInstall",
                                               "Installation d'Tarvello", "Installation programmes terminée",
                                               "Sortie de FAInstall", "Fermeture Setup_Tarvello"}));

    // --- a reinstallation of version 2 over it, projects folder ticked ---
    QVERIFY(w.makeBundle(2));
    QVERIFY(writeBytes(w.projects + "/Projets/Mon projet.prj", "à moi"));
    const QString stale = w.box.file("ancienne cible");
    QVERIFY(QDir().mkpath(stale));
    QVERIFY(QFile::remove(w.desktop + "/TarvelloTime"));
    QVERIFY(QFile::link(stale, w.desktop + "/TarvelloTime"));
    {
        QString welcome;
        const auto started = launch(w, 2, welcome);
        QVERIFY2(started && !welcome.isEmpty(), "the welcome page did not show");
        InstallerProcess &setup = *started;
        clickButton(welcome, NextButton);
        const QString directory = setup.waitWindow(pageTitle(2));
        QVERIFY2(!directory.isEmpty(), "the directory page did not show");
        // The recorded folder is proposed: going on as it is.
        clickButton(directory, NextButton);
        const QString component = setup.waitWindow(pageTitle(2), directory);
        QVERIFY2(!component.isEmpty(), "the component page did not show");
        // "Projets" and "Reference" are there: the projects box starts
        // unchecked. The links are proposed as they are: the help's ticked,
        // the product's, which leads elsewhere now, unticked.
        click(component, ProjectsInstallBox);
        click(component, ProductLinkBox);
        clickButton(component, NextButton);
        QVERIFY2(waitFor([&] { return readBytes(w.projects + "/Tarvello.ini").contains("<disp>N<"); }),
                 "the projects folder was not reinstalled");
        const QString back = clickUntil(setup, component, QuitButton, welcomeTitle(2));
        QVERIFY2(!back.isEmpty(), "the welcome page did not come back");
        clickButton(back, QuitButton);
        QVERIFY(setup.finished());
        QCOMPARE(setup.exitCode(), 0);
    }
    QVERIFY(!QFileInfo::exists(w.prog + "/Contents/Aide/page v1.html"));
    QVERIFY(QFileInfo::exists(w.prog + "/Contents/Aide/pages/nouveautés v2.html"));
    QVERIFY(QFileInfo::exists(w.prog + "/Contents/Resources/ancien module.dat"));
    QVERIFY(QFileInfo::exists(w.prog + "/Contents/Resources/nouveau module.dat"));
    QCOMPARE(readBytes(w.help + "/Contents/Info.plist"), QByteArray("prog2/Contents/Info.plist version 2\n"));
    QCOMPARE(readBytes(w.projects + "/Tarvello.ini"), QByteArray(SampleIni).replace("<disp>O<", "<disp>N<"));
    QCOMPARE(readBytes(w.projects + "/Projets/Mon projet.prj"), QByteArray("à moi"));
    QCOMPARE(link(w.desktop + "/TarvelloTime"), w.prog);
    QCOMPARE(link(w.desktop + "/Tarvello Aide"), w.help);
    QVERIFY(QDir(stale).exists());
    QCOMPARE(w.journals().size(), 2);
    QVERIFY(w.journals().last().contains("Installation programmes terminée"));

    // --- a removal with the projects folder ---
    {
        QString welcome;
        const auto started = launch(w, 2, welcome);
        QVERIFY2(started && !welcome.isEmpty(), "the welcome page did not show");
        InstallerProcess &setup = *started;
        click(welcome, RemovalOption);
        clickButton(welcome, NextButton);
        const QString removal = setup.waitWindow(RemovalTitle);
        QVERIFY2(!removal.isEmpty(), "the removal page did not show");
        click(removal, ProjectsRemovalBox);
        clickButton(removal, NextButton);
        // The final message, with no icon and no title; Return answers it.
        const QString done = setup.waitOtherWindow({removal});
        QVERIFY2(!done.isEmpty(), "the final message did not show");
        QVERIFY(!QFileInfo::exists(w.projects));
        clickAt(done, windowGeometry(done).width() / 2, 20);
        pressKeys("Return");
        const QString back = setup.waitWindow(welcomeTitle(2));
        QVERIFY2(!back.isEmpty(), "the welcome page did not come back");
        clickButton(back, QuitButton);
        QVERIFY(setup.finished());
        QCOMPARE(setup.exitCode(), 0);
    }
    for (const QString &gone : {w.prog, w.help, w.projects})
        QVERIFY2(!QFileInfo::exists(gone), qPrintable(gone));
    for (const char *name : {"TarvelloTime", "Tarvello Aide"})
        QVERIFY(!QFileInfo(w.desktop + "/" + QString::fromUtf8(name)).isSymLink());
    QVERIFY(QDir(w.desktop).exists() && QDir(stale).exists());
    // The settings are kept, and the journal, outside the projects folder.
    QVERIFY(w.settings().contains("<ProjDir>" + w.projects + "</ProjDir>"));
    QCOMPARE(w.journals().size(), 3);
    QCOMPARE(w.journals().last(), QStringList({"Lancement Setup_Tarvello", "Entrée dans FAUninstall",
                                               "Désinstallation d'Tarvello", "Désinstallation programmes terminée",
                                               "Sortie de FAUninstall", "Fermeture Setup_Tarvello"}));
}

void TestInstallE2E::folderThatCannotBeMade()
{
    World w;
    QVERIFY(w.makeBundle(1));
    QVERIFY(writeBytes(w.box.file("bouchon"), "un fichier, pas un dossier"));
    const QString refused = w.box.file("bouchon/projets");
    QString welcome;
    const auto started = launch(w, 1, welcome);
    QVERIFY2(started && !welcome.isEmpty(), "the welcome page did not show");
    InstallerProcess &setup = *started;
    clickButton(welcome, NextButton);
    const QString directory = setup.waitWindow(pageTitle(1));
    QVERIFY2(!directory.isEmpty(), "the directory page did not show");

    // "OK": the page stays, the accepted folder comes back.
    click(directory, ProjectsBox);
    pressKeys("ctrl+a");
    typeText(refused);
    pressKeys("Return");
    QString error = setup.waitWindow("Erreur");
    QVERIFY2(!error.isEmpty(), "the error did not show");
    clickAt(error, windowGeometry(error).width() / 2, 20);
    pressKeys("Return");
    QVERIFY(waitFor([&] { return setup.visibleTitles() == QStringList{pageTitle(1)}; }));

    // "Abandonner" ends the installer; nothing was recorded.
    click(directory, ProjectsBox);
    pressKeys("ctrl+a");
    typeText(refused);
    pressKeys("Return");
    error = setup.waitWindow("Erreur");
    QVERIFY2(!error.isEmpty(), "the error did not show again");
    // Two buttons, "OK" then "Abandonner", share the width equally.
    const QRect r = windowGeometry(error);
    const int gap = qRound((r.width() - 2 * 92) / 3.0);
    clickAt(error, 2 * gap + 92 + 46, r.height() - 28);
    QVERIFY(setup.finished());
    QCOMPARE(setup.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(refused));
    QVERIFY(!w.settings().contains("<ProjDir>"));
}

void TestInstallE2E::updateKeepsTheHelpLink()
{
    // Version 1 with both links, then version 2 through the window with the
    // choices it proposes: the link the user kept stays.
    World w;
    QVERIFY(w.makeBundle(1));
    const ProgramRun first = runUnattended(w.bundle, w.box.root(), w.home,
                                           QStringList{"install", "--components", "program,product-link,help-link"}
                                               + asCaller());
    QVERIFY2(first.status == 0, qPrintable(first.err));
    QCOMPARE(link(w.desktop + "/Tarvello Aide"), w.help);
    QVERIFY(w.makeBundle(2));

    QString welcome;
    const auto started = launch(w, 2, welcome);
    QVERIFY2(started && !welcome.isEmpty(), "the welcome page did not show");
    InstallerProcess &setup = *started;
    clickButton(welcome, NextButton);
    const QString directory = setup.waitWindow(pageTitle(2));
    QVERIFY2(!directory.isEmpty(), "the directory page did not show");
    clickButton(directory, NextButton);
    const QString component = setup.waitWindow(pageTitle(2), directory);
    QVERIFY2(!component.isEmpty(), "the component page did not show");
    clickButton(component, NextButton);
    const QString back = clickUntil(setup, component, QuitButton, welcomeTitle(2));
    QVERIFY2(!back.isEmpty(), "the welcome page did not come back");
    clickButton(back, QuitButton);
    QVERIFY(setup.finished());
    QCOMPARE(setup.exitCode(), 0);
    QCOMPARE(readBytes(w.help + "/Contents/Info.plist"), QByteArray("prog2/Contents/Info.plist version 2\n"));
    QCOMPARE(link(w.desktop + "/Tarvello Aide"), w.help);
    QCOMPARE(link(w.desktop + "/TarvelloTime"), w.prog);
    QVERIFY(w.journals().last().contains("Installation programmes terminée"));
}

QTEST_MAIN(TestInstallE2E)
#include "TestInstallE2E.moc"
