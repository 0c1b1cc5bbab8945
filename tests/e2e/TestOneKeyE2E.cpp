// The real installer on an X display, driven from the keyboard as its user
// would: one key press does one step. Return typed in the projects box
// confirms the folder and opens the component page, which then waits for a
// key press of its own; Return held down on the welcome page opens the
// directory page and nothing more. The component page's state is read from
// the screen, against the page as a mouse user reaches it.

#include "support/SampleProduct.h"
#include "support/Sandbox.h"
#include "support/XDriver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString WelcomeTitle = QStringLiteral("Installation Tarvello V1.0");
const QString PageTitle = QStringLiteral("Installation Tarvello 1.0");
const QString EnteredComponents = QStringLiteral("Entrée dans FAInstall");
const QString InstallStarted = QStringLiteral("Installation d'Tarvello");

// What shows whether the component page is choosing or installing: its
// message ("Cliquez sur Installer…" or "Veuillez patienter…") and its
// band of buttons ("< Précédent" there or hidden, "Installer >" enabled or
// not).
const QRect MessageArea(208, 260, 385, 32);
const QRect ButtonBand(0, 321, 608, 59);
// Where the pointer rests while a page is pictured: the page picture, which
// reacts to nothing.
const QPoint RestingPlace(100, 150);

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

// The window as the person at the display sees it.
QImage picture(const QString &window, const QString &file)
{
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), window, file});
    if (!import.waitForFinished(XPatienceMs) || import.exitCode() != 0)
        return QImage();
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// One launch of the installer in a sandbox of its own, with its journal.
class Launch {
public:
    explicit Launch(const QString &installer)
    {
        writeBytes(shared() + "/inst.dbg", "");
        QDir().mkpath(box.home());
        setup = std::make_unique<InstallerProcess>(installer, box.root(), box.home());
    }

    QString shared() const { return box.root() + "/Users/Shared/Tarvello"; }
    QStringList journal() const
    {
        const QList<QStringList> all = journalLines(shared());
        return all.isEmpty() ? QStringList() : all.last();
    }
    bool installedNothing() const
    {
        return !journal().contains(InstallStarted)
            && !QFileInfo::exists(box.root() + "/Applications/Tarvello.app/Contents/MacOS/Tarvello")
            && !QFileInfo(box.home() + "/Desktop/TarvelloTime").isSymLink();
    }

    Sandbox box;
    std::unique_ptr<InstallerProcess> setup;
};

} // namespace

class TestOneKeyE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void returnInTheProjectsBoxDoesOneStep_data();
    void returnInTheProjectsBoxDoesOneStep();
    void returnHeldOnTheWelcomePageOpensOnePage();

private:
    QString installer() const { return m_dir.path() + "/livraison/Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello"; }
    // Checks the component page in its choosing state, then goes back with
    // "< Précédent": the welcome page is there again, nothing installed.
    void checkChoosingThenBack(Launch &run, const QString &component);
    QImage componentPicture(const QString &component);

    QTemporaryDir m_dir;
    QImage m_choosing;   // the component page reached with the mouse
};

void TestOneKeyE2E::initTestCase()
{
    const QString why = xDriverUnavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    if (QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
        QSKIP("import (ImageMagick) is not installed.");
    QVERIFY(m_dir.isValid());

    const QString src = m_dir.path() + "/produit";
    writeSampleProduct(src, 1);
    QProcess pack;
    pack.start(buildPath("packsetup"), {"bundle", "--version", "1.0", "--prog1", src + "/prog1", "--prog2",
                                        src + "/prog2", "--aide", src + "/aide", "--data", src + "/data",
                                        m_dir.path() + "/livraison/Setup_Tarvello.app"});
    QVERIFY(pack.waitForFinished(XPatienceMs) && pack.exitStatus() == QProcess::NormalExit && pack.exitCode() == 0);

    // The component page in its choosing state, as a click on "Suivant >"
    // shows it: no key is involved.
    Launch run(installer());
    QVERIFY(run.setup->started());
    const QString welcome = run.setup->waitWindow(WelcomeTitle);
    QVERIFY2(!welcome.isEmpty(), "the welcome page did not show");
    clickButton(welcome, NextButton.x(), NextButton.y());
    const QString directory = run.setup->waitWindow(PageTitle);
    QVERIFY2(!directory.isEmpty(), "the directory page did not show");
    clickButton(directory, NextButton.x(), NextButton.y());
    const QString component = run.setup->waitWindow(PageTitle, directory);
    QVERIFY2(!component.isEmpty(), "the component page did not show");
    m_choosing = componentPicture(component);
    QVERIFY2(!m_choosing.isNull(), "no picture of the component page");
    QVERIFY(run.journal().contains(EnteredComponents));
    checkChoosingThenBack(run, component);
}

QImage TestOneKeyE2E::componentPicture(const QString &component)
{
    // Away from the buttons, which a pointer over them would highlight.
    xdo({"mousemove", "--sync", "--window", component, QString::number(RestingPlace.x()),
         QString::number(RestingPlace.y())});
    QTest::qWait(300);
    return picture(component, m_dir.path() + "/component.png");
}

void TestOneKeyE2E::checkChoosingThenBack(Launch &run, const QString &component)
{
    const QImage now = componentPicture(component);
    QVERIFY2(!now.isNull(), "no picture of the component page");
    if (!m_choosing.isNull()) {
        QVERIFY2(now.copy(MessageArea) == m_choosing.copy(MessageArea),
                 "the component page's message is not the one that invites to choose");
        QVERIFY2(now.copy(ButtonBand) == m_choosing.copy(ButtonBand),
                 "the component page's buttons are not those of its choosing state");
    }
    QVERIFY2(!run.journal().contains(InstallStarted), "the installation started by itself");

    // "< Précédent" is there and answers: every way back leads to the welcome page.
    clickButton(component, PrecButton.x(), PrecButton.y());
    const QString back = run.setup->waitWindow(WelcomeTitle);
    QVERIFY2(!back.isEmpty(), "the welcome page did not come back");
    QVERIFY(waitFor([&] { return run.setup->visibleTitles() == QStringList{WelcomeTitle}; }));
    QVERIFY2(run.installedNothing(), "something was installed");

    clickButton(back, QuitButton.x(), QuitButton.y());
    QVERIFY(run.setup->finished());
    QCOMPARE(run.setup->exitCode(), 0);
    QVERIFY(run.installedNothing());
}

void TestOneKeyE2E::returnInTheProjectsBoxDoesOneStep_data()
{
    // A race: it shows only now and then, so it is tried several times, with
    // a folder to make and with one that is already there, with a quick
    // press and with one slow enough for the display to repeat the key (as
    // a busy machine may deliver a quick one).
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("slow");
    for (int round = 1; round <= 8; ++round)
        QTest::addRow("round %d, %s folder, %s press", round, round % 2 ? "new" : "existing",
                      round > 4 ? "slow" : "quick")
            << (round % 2 == 0) << (round > 4);
}

void TestOneKeyE2E::returnInTheProjectsBoxDoesOneStep()
{
    QFETCH(bool, existing);
    QFETCH(bool, slow);
    Launch run(installer());
    const QString projects = run.box.file("Mes projets \"2026\"");
    if (existing)
        QVERIFY(QDir().mkpath(projects));
    QVERIFY(run.setup->started());
    const QString welcome = run.setup->waitWindow(WelcomeTitle);
    QVERIFY2(!welcome.isEmpty(), "the welcome page did not show");
    clickButton(welcome, NextButton.x(), NextButton.y());
    const QString directory = run.setup->waitWindow(PageTitle);
    QVERIFY2(!directory.isEmpty(), "the directory page did not show");

    clickAt(directory, ProjectsBox.x(), ProjectsBox.y());
    pressKeys("ctrl+a");
    typeText(projects);
    if (slow)
        xdo({"keydown", "Return", "sleep", "0.8", "keyup", "Return"});
    else
        pressKeys("Return");
    QVERIFY2(waitFor([&] { return QFileInfo(projects).isDir(); }), "the typed folder was not made");
    const QString component = run.setup->waitWindow(PageTitle, directory);
    QVERIFY2(!component.isEmpty(), "the component page did not show");
    checkChoosingThenBack(run, component);
}

void TestOneKeyE2E::returnHeldOnTheWelcomePageOpensOnePage()
{
    Launch run(installer());
    QVERIFY(run.setup->started());
    const QString welcome = run.setup->waitWindow(WelcomeTitle);
    QVERIFY2(!welcome.isEmpty(), "the welcome page did not show");
    xdo({"mousemove", "--sync", "--window", welcome, QString::number(RestingPlace.x()),
         QString::number(RestingPlace.y())});

    // Held for two seconds: the display repeats the key by itself, and the
    // presses sent meanwhile are what some keyboards send while a key is
    // held.
    QStringList hold{"keydown", "Return"};
    for (int i = 0; i < 50; ++i)
        hold << "sleep" << "0.04" << "keydown" << "Return";
    hold << "keyup" << "Return";
    xdo(hold);

    const QString directory = run.setup->waitWindow(PageTitle);
    QVERIFY2(!directory.isEmpty(), "the directory page did not show");
    // Whatever the held key still had to say has been read by now.
    QTest::qWait(1000);
    QCOMPARE(run.setup->visibleTitles(), QStringList{PageTitle});
    QVERIFY2(!run.journal().contains(EnteredComponents), "the held key went on to the component page");
    QVERIFY(run.installedNothing());

    // The directory page waits for a press of its own, and goes one step.
    pressKeys("Return");
    const QString component = run.setup->waitWindow(PageTitle, directory);
    QVERIFY2(!component.isEmpty(), "the component page did not show");
    checkChoosingThenBack(run, component);
}

QTEST_MAIN(TestOneKeyE2E)
#include "TestOneKeyE2E.moc"
