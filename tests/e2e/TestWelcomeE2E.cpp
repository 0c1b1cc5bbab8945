// The real installer on an X display, driven only from outside with
// xdotool: the welcome page, the chaining of pages at the same screen
// place, the way out, and the "uninstall" launch mode.

#include "support/FailureEvidence.h"
#include "support/Sandbox.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Window titles; the welcome page and the directory page carry the
// installer's version.
const QRegularExpression WelcomeTitle(QStringLiteral("^Installation Tarvello V"));
const QRegularExpression DirectoryTitle(QStringLiteral("^Installation Tarvello (?!V)"));
const QRegularExpression RemovalTitle(QStringLiteral("^Désinstallation Tarvello$"));
const QRegularExpression ErrorTitle(QStringLiteral("^Erreur$"));

// Generous: a loaded machine may be slow to start the installer.
const int PatienceMs = 30000;

QString xdo(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(PatienceMs);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class Installer {
public:
    Installer(const Sandbox &box, const QStringList &args) : Installer(box.root(), box.home(), args) {}
    Installer(const QString &root, const QString &home, const QStringList &args) : m_root(root)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("SETUP_ROOT"), root);
        env.insert(QStringLiteral("HOME"), home);
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(buildPath(QStringLiteral("Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello")), args);
    }
    ~Installer()
    {
        SaveFailureEvidence(m_root);
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(PatienceMs);
        }
    }

    bool started() { return m_proc.waitForStarted(PatienceMs); }

    // The visible window of the installer with such a title, once it shows.
    QString waitWindow(const QRegularExpression &title)
    {
        QDeadlineTimer deadline(PatienceMs);
        while (!deadline.hasExpired() && m_proc.state() == QProcess::Running) {
            const QString found = xdo({"search", "--onlyvisible", "--pid", QString::number(m_proc.processId())});
            for (const QString &id : found.split('\n', Qt::SkipEmptyParts)) {
                if (title.match(xdo({"getwindowname", id})).hasMatch()) {
                    QTest::qWait(200);   // let it finish mapping and painting
                    return id;
                }
            }
            QTest::qWait(50);
        }
        return QString();
    }

    // The titles of the installer's visible windows.
    QStringList visibleTitles()
    {
        QStringList titles;
        const QString found = xdo({"search", "--onlyvisible", "--pid", QString::number(m_proc.processId())});
        for (const QString &id : found.split('\n', Qt::SkipEmptyParts))
            titles << xdo({"getwindowname", id});
        return titles;
    }

    bool finished() { return m_proc.waitForFinished(PatienceMs); }
    int exitCode() const { return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1; }

private:
    QProcess m_proc;
    QString m_root;
};

QRect geometry(const QString &window)
{
    QRect r;
    for (const QString &line : xdo({"getwindowgeometry", "--shell", window}).split('\n')) {
        const QString key = line.section('=', 0, 0), value = line.section('=', 1);
        if (key == "X")
            r.moveLeft(value.toInt());
        else if (key == "Y")
            r.moveTop(value.toInt());
        else if (key == "WIDTH")
            r.setWidth(value.toInt());
        else if (key == "HEIGHT")
            r.setHeight(value.toInt());
    }
    return r;
}

// A click at the centre of a button given in window coordinates.
void clickButton(const QString &window, int left, int top)
{
    xdo({"mousemove", "--sync", "--window", window, QString::number(left + 42), QString::number(top + 11)});
    xdo({"click", "1"});
}

} // namespace

class TestWelcomeE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X display: run the end-to-end tests through ctest, which gives each an X server of its own.");
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("xdotool is not installed.");
        QVERIFY(QFileInfo(buildPath("Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello")).isExecutable());
    }

    void installationPagesShareOnePlace();
    void uninstallArgumentOpensTheRemovalPage_data();
    void uninstallArgumentOpensTheRemovalPage();
    void unusableSandboxIsReportedAndEnds();
};

void TestWelcomeE2E::installationPagesShareOnePlace()
{
    Sandbox box;
    Installer setup(box, {});
    QVERIFY(setup.started());

    const QString welcome = setup.waitWindow(WelcomeTitle);
    QVERIFY2(!welcome.isEmpty(), "the welcome page did not show");
    const QRect home = geometry(welcome);
    QCOMPARE(home.size(), QSize(608, 380));
    // The first launch made the shared folder, parents included, in the sandbox.
    QVERIFY(QFileInfo(box.root() + "/Users/Shared/Tarvello").isDir());

    // "Suivant >" opens the next page at the same screen place.
    clickButton(welcome, 336, 336);
    const QString page = setup.waitWindow(DirectoryTitle);
    QVERIFY2(!page.isEmpty(), "the directory page did not show");
    QCOMPARE(geometry(page), home);
    QCOMPARE(setup.visibleTitles().size(), 1);

    // The user moves the page; "< Précédent" brings the welcome page back there.
    const QPoint moved = home.topLeft() + QPoint(-37, 23);
    xdo({"windowmove", "--sync", page, QString::number(moved.x()), QString::number(moved.y())});
    QTRY_COMPARE_WITH_TIMEOUT(geometry(page).topLeft(), moved, PatienceMs);
    clickButton(page, 244, 336);
    const QString back = setup.waitWindow(WelcomeTitle);
    QVERIFY2(!back.isEmpty(), "the welcome page did not come back");
    QCOMPARE(geometry(back), QRect(moved, QSize(608, 380)));

    // "Quitter" ends the installer with status 0.
    clickButton(back, 464, 336);
    QVERIFY(setup.finished());
    QCOMPARE(setup.exitCode(), 0);
}

void TestWelcomeE2E::uninstallArgumentOpensTheRemovalPage_data()
{
    QTest::addColumn<QString>("argument");
    QTest::newRow("UNINSTALL") << "UNINSTALL";
    QTest::newRow("Uninstall") << "Uninstall";
}

void TestWelcomeE2E::uninstallArgumentOpensTheRemovalPage()
{
    QFETCH(QString, argument);
    Sandbox box;
    Installer setup(box, {argument});
    QVERIFY(setup.started());

    const QString page = setup.waitWindow(RemovalTitle);
    QVERIFY2(!page.isEmpty(), "the removal page did not show");
    QCOMPARE(geometry(page).size(), QSize(608, 380));
    QCOMPARE(setup.visibleTitles(), QStringList{"Désinstallation Tarvello"});

    // Leaving the removal page ends the installer.
    clickButton(page, 244, 336);
    QVERIFY(setup.finished());
    QCOMPARE(setup.exitCode(), 0);
}

void TestWelcomeE2E::unusableSandboxIsReportedAndEnds()
{
    Sandbox box;
    QVERIFY(writeBytes(box.file("blocker"), "a file, not a folder"));
    const QString root = box.file("blocker/root");
    Installer setup(root, box.home(), {});
    QVERIFY(setup.started());

    // The error is shown before any page, and answering it ends the run.
    const QString error = setup.waitWindow(ErrorTitle);
    QVERIFY2(!error.isEmpty(), "the error message did not show");
    QCOMPARE(setup.visibleTitles(), QStringList{"Erreur"});
    xdo({"key", "--window", error, "Return"});
    // The window goes on the press, and xdotool, its window gone, stops
    // before the release: without this the key stays down on the display
    // and answers the next test's first dialog.
    xdo({"keyup", "Return"});
    QVERIFY(setup.finished());
    QCOMPARE(setup.exitCode(), 1);
    QVERIFY(!QFileInfo::exists(root));
}

QTEST_MAIN(TestWelcomeE2E)
#include "TestWelcomeE2E.moc"
