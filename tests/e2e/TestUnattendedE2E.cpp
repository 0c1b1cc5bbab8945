// The same installation, reinstallation and removal twice, each in its own
// sandbox: once clicked through the windowed installer on an X display, once
// run by tarvello-setup with no display at all and the same choices. After
// each step both sandboxes must hold the same trees, links, settings and
// journal lines, paths and times aside.

#include "support/SampleProduct.h"
#include "support/Sandbox.h"
#include "support/Unattended.h"
#include "support/XDriver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QtTest>

#include <memory>

namespace {

QString welcomeTitle(int version) { return QStringLiteral("Installation Tarvello V%1.0").arg(version); }
QString pageTitle(int version) { return QStringLiteral("Installation Tarvello %1.0").arg(version); }

// One sandbox, its journal switched on.
class World {
public:
    World()
    {
        QDir().mkpath(home);
        QVERIFY(writeBytes(box.root() + "/Users/Shared/Tarvello/inst.dbg", ""));
    }

    bool makeBundle(int version)
    {
        const QString src = box.file("produit v" + QString::number(version));
        writeSampleProduct(src, version);
        return ::makeBundle(src, QString::number(version) + ".0", bundle);
    }

    // Everything the runs have made or changed, the sandbox's own path
    // written "<bac>": each entry's kind, a file's content, a link's target.
    // The settings store's file is scrambled: its document is taken from
    // packsetup settings instead. The journals are compared by their lines.
    QStringList state() const
    {
        QStringList out;
        const QDir top(box.path());
        QDirIterator it(box.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = top.relativeFilePath(path);
            if (rel.startsWith("livraison") || rel.startsWith("produit v") || rel.contains("/Journaux/")
                || rel.endsWith("/RegInfos.infos"))
                continue;
            const QFileInfo info(path);
            if (info.isSymLink())
                out << rel + " -> " + neutral(info.symLinkTarget());
            else if (info.isDir())
                out << rel + "/";
            else
                out << rel + " = " + neutral(QString::fromUtf8(readBytes(path)));
        }
        out.sort();
        out << "réglages : " + neutral(settings());
        return out;
    }

    // Each launch's journal lines, without their date stamps; the pages'
    // own lines left out, the unattended run having no pages.
    QList<QStringList> journals() const
    {
        QList<QStringList> all = journalLines(box.root() + "/Users/Shared/Tarvello");
        for (QStringList &lines : all)
            lines.removeIf([](const QString &line) {
                return line.startsWith("Entrée dans ") || line.startsWith("Sortie de ");
            });
        return all;
    }

    // As the person at the windowed installer: its own desktop's links.
    ProgramRun unattended(const QStringList &args) const
    {
        return runUnattended(bundle, box.root(), home, args + asCaller());
    }

    Sandbox box;
    const QString home = box.file("maison d'été");
    const QString projects = box.file("Mes projets d'été \"2026\"");
    const QString bundle = box.file("livraison/Setup_Tarvello.app");

private:
    QString neutral(QString text) const { return text.replace(box.path(), "<bac>"); }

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
};

void click(const QString &window, const QPoint &at) { clickAt(window, at.x(), at.y()); }
void press(const QString &window, const QPoint &at) { clickButton(window, at.x(), at.y()); }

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

// Presses "Quitter" once the page's run is past its staging (until then the
// button is "Annuler", which would ask to abandon; later presses do nothing
// until the run is over) until the window `next` shows.
QString pressUntil(InstallerProcess &setup, const QString &window, const QPoint &button, const QString &next)
{
    QDeadlineTimer deadline(XPatienceMs);
    while (!deadline.hasExpired() && setup.running() && !setup.journalSays("Installation programmes terminée"))
        QTest::qWait(100);
    while (!deadline.hasExpired() && setup.running()) {
        press(window, button);
        for (int i = 0; i < 10; ++i) {
            if (setup.visibleTitles().contains(next))
                return setup.waitWindow(next);
            QTest::qWait(100);
        }
    }
    return QString();
}

// The windowed installer at its welcome page.
std::unique_ptr<InstallerProcess> launch(const World &w, int version, QString &welcome)
{
    QDeadlineTimer deadline(5 * XPatienceMs);
    while (!deadline.hasExpired()) {
        auto setup = std::make_unique<InstallerProcess>(w.bundle + "/Contents/MacOS/Setup_Tarvello", w.box.root(),
                                                        w.home);
        if (!setup->started())
            return setup;
        welcome = setup->waitWindow(welcomeTitle(version));
        if (!welcome.isEmpty() || setup->running())
            return setup;
        QTest::qWait(2000);   // refused beside another installer: again once it has gone
    }
    return nullptr;
}

} // namespace

class TestUnattendedE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString why = xDriverUnavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(QFileInfo(buildPath("Setup_Tarvello.app/Contents/MacOS/tarvello-setup")).isExecutable());
    }

    void sameAsTheWindowedRun();

private:
    void compare(const World &windowed, const World &unattended);
};

void TestUnattendedE2E::compare(const World &windowed, const World &unattended)
{
    const QStringList a = windowed.state(), b = unattended.state();
    for (int i = 0; i < qMax(a.size(), b.size()); ++i)
        QCOMPARE(b.value(i), a.value(i));
    QCOMPARE(unattended.journals(), windowed.journals());
}

void TestUnattendedE2E::sameAsTheWindowedRun()
{
    World g, u;

    // --- an installation into a typed projects folder, both links ---
    QVERIFY(g.makeBundle(1) && u.makeBundle(1));
    {
        QString welcome;
        const auto setup = launch(g, 1, welcome);
        QVERIFY2(setup && !welcome.isEmpty(), "the welcome page did not show");
        press(welcome, NextButton);
        const QString directory = setup->waitWindow(pageTitle(1));
        QVERIFY(!directory.isEmpty());
        click(directory, ProjectsBox);
        pressKeys("ctrl+a");
        typeText(g.projects);
        // Return confirms the typed folder, then goes on as "Suivant >" does.
        pressKeys("Return");
        QVERIFY(waitFor([&] { return QFileInfo(g.projects).isDir(); }));
        const QString component = setup->waitWindow(pageTitle(1), directory);
        QVERIFY(!component.isEmpty());
        click(component, HelpLinkBox);
        press(component, NextButton);
        const QString back = pressUntil(*setup, component, QuitButton, welcomeTitle(1));
        QVERIFY2(!back.isEmpty(), "the welcome page did not come back");
        press(back, QuitButton);
        QVERIFY(setup->finished());
    }
    ProgramRun r = u.unattended({"install", "--projects-dir", u.projects, "--components",
                                 "program,product-link,help-link,projects"});
    QCOMPARE(r.status, 0);
    compare(g, u);
    QVERIFY(u.state().contains("maison d'été/Desktop/Tarvello Aide -> <bac>/root/Applications/Tarvhelp.app"));
    QVERIFY(u.state().last().contains("<ProjDir><bac>/Mes projets d'été \"2026\"</ProjDir>"));
    QCOMPARE(u.journals().value(0), QStringList({"Lancement Setup_Tarvello", "Installation d'Tarvello",
                                                 "Installation programmes terminée", "Fermeture Setup_Tarvello"}));

    // --- version 2 over it, the recorded folder kept, the projects folder ticked ---
    QVERIFY(g.makeBundle(2) && u.makeBundle(2));
    {
        QString welcome;
        const auto setup = launch(g, 2, welcome);
        QVERIFY2(setup && !welcome.isEmpty(), "the welcome page did not show");
        press(welcome, NextButton);
        const QString directory = setup->waitWindow(pageTitle(2));
        QVERIFY(!directory.isEmpty());
        press(directory, NextButton);
        const QString component = setup->waitWindow(pageTitle(2), directory);
        QVERIFY(!component.isEmpty());
        // The help link is there: its box starts ticked.
        click(component, ProjectsInstallBox);
        press(component, NextButton);
        const QString back = pressUntil(*setup, component, QuitButton, welcomeTitle(2));
        QVERIFY2(!back.isEmpty(), "the welcome page did not come back");
        press(back, QuitButton);
        QVERIFY(setup->finished());
    }
    r = u.unattended({"install", "--components", "program,product-link,help-link,projects"});
    QCOMPARE(r.status, 0);
    compare(g, u);

    // --- a removal with the projects folder ---
    {
        QString welcome;
        const auto setup = launch(g, 2, welcome);
        QVERIFY2(setup && !welcome.isEmpty(), "the welcome page did not show");
        click(welcome, RemovalOption);
        press(welcome, NextButton);
        const QString removal = setup->waitWindow(RemovalTitle);
        QVERIFY(!removal.isEmpty());
        click(removal, ProjectsRemovalBox);
        press(removal, NextButton);
        const QString done = setup->waitOtherWindow({removal});
        QVERIFY2(!done.isEmpty(), "the final message did not show");
        clickAt(done, windowGeometry(done).width() / 2, 20);
        pressKeys("Return");
        const QString back = setup->waitWindow(welcomeTitle(2));
        QVERIFY(!back.isEmpty());
        press(back, QuitButton);
        QVERIFY(setup->finished());
    }
    r = u.unattended({"uninstall", "--with-projects"});
    QCOMPARE(r.status, 0);
    compare(g, u);
    QVERIFY(!QFileInfo::exists(u.projects));
    QCOMPARE(u.journals().size(), 3);
}

QTEST_MAIN(TestUnattendedE2E)
#include "TestUnattendedE2E.moc"
