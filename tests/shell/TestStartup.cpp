// The start-up checks of the welcome page against real processes: another
// installer, copies of the product, and the reading of the recorded
// projects folder, the version and the journal switch.

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "shell/Setup.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"
#include "system/sysPlatform.h"

#include "support/ListedInstaller.h"
#include "support/Sandbox.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives the account as the refusal message is expected to print it: the name of the effective
// user, or the bare number when the system has no entry for it.
QString account()
{
    const passwd *pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
}

// Joins all the journal files into one text. A missing folder simply lists no files, so the result
// is then empty.
QString journalText()
{
    const QDir dir(SharedDir + QStringLiteral("/Journaux"));
    QString all;
    for (const QString &f : dir.entryList(QDir::Files))
        all += QString::fromLatin1(readBytes(dir.filePath(f)));
    return all;
}

} // namespace

// The start-up looks at the machine's processes while the form is created, so whatever a test
// wants it to find must be running or written before CreateForm.
class TestStartup : public QObject {
    Q_OBJECT

    // Start-ups answer at once, as in the real installer.
    ListedInstaller m_listed;

private slots:
    void initTestCase() { QVERIFY(m_listed.isRunning()); }
    void init()
    {
        // The welcome page reads the version of the bundle it runs from.
        SysPlatform::OverrideExecutablePath(buildPath(QStringLiteral("Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello")));
        Application().Reset();
    }
    void cleanup()
    {
        SysPlatform::OverrideExecutablePath(QString());
        Application().Reset();
    }

    void refusesBesideTheProduct_data();
    void refusesBesideTheProduct();
    void readyStartReadsTheStore();
};

// The message column also picks the branch of the test: an empty one expects the start to go on,
// and one that begins with "Une" expects the refusal for another installer.
void TestStartup::refusesBesideTheProduct_data()
{
    QTest::addColumn<QStringList>("running");   // bundles below the sandbox
    QTest::addColumn<QString>("message");       // "" when the start goes on

    const QString product = QStringLiteral("Apps/Tarvello.app/Contents/MacOS/Tarvello");
    QTest::newRow("one copy") << QStringList{product}
                              << "Veuillez fermer l'instance active d'Tarvello.";
    QTest::newRow("three copies") << QStringList{product, "B/Tarvello.app/Contents/MacOS/Tarvello",
                                                 "C/Tarvello.app/Contents/MacOS/Tarvello"}
                                  << "Veuillez fermer les 3 instances actives d'Tarvello.";
    // The installer's own bundle ends in "Tarvello.app" too, without the "/".
    QTest::newRow("an installer is not the product")
        << QStringList{"Other/Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello"} << "";
    // One such process, in the row above, lets the start go on, while two make it refuse, so the
    // number of bundles matters here.
    QTest::newRow("two other installers")
        << QStringList{"A/Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello",
                       "B/Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello"}
        << "Une instance de l'installateur est déjà active.";
}

void TestStartup::refusesBesideTheProduct()
{
    QFETCH(QStringList, running);
    QFETCH(QString, message);
    Sandbox box;
    // An empty file is enough to switch the journal on. Without it the check that a refused start
    // leaves no journal folder would prove nothing, since no start would make one.
    writeBytes(box.root() + QStringLiteral("/Users/Shared/Tarvello/inst.dbg"), "");
    // Declared after the sandbox and so destroyed before it. When a check fails early, the
    // QProcess destructors still kill the programs that were started.
    std::vector<std::unique_ptr<QProcess>> procs;
    for (const QString &bundle : running) {
        procs.push_back(runFrom(box.file(bundle)));
        QVERIFY(procs.back());
    }

    // The form is returned even when the start is refused, with its caption already set, so the
    // refusal has to be read from the dialog history and from Terminated.
    auto *page = Application().CreateForm<TForm1>();
    const auto asked = DialGateway::history();
    QCOMPARE(page->Caption(), QStringLiteral("Installation Tarvello V1.0.0"));
    if (message.isEmpty()) {
        QVERIFY(asked.isEmpty());
        QVERIFY(!Application().Terminated());
        QVERIFY(journalText().contains(QStringLiteral("Lancement Setup_Tarvello")));
    } else {
        const bool installer = message.startsWith(QStringLiteral("Une"));
        QCOMPARE(asked.size(), 1);
        // An installer's refusal names one of them.
        QStringList named;
        // Builds one acceptable text per process, because either of the two installers may be the
        // one named.
        for (const auto &p : procs)
            named << message + QStringLiteral("\r\n(processus %1, compte %2)").arg(p->processId()).arg(account());
        QVERIFY2(installer ? named.contains(asked[0].mess) : asked[0].mess == message, qPrintable(asked[0].mess));
        QCOMPARE(asked[0].icon, QStringLiteral("W"));
        QCOMPARE(asked[0].mtype, installer ? QStringLiteral("T") : QStringLiteral("O"));
        QCOMPARE(asked[0].wait, installer ? 5 : 0);
        QVERIFY(Application().Terminated());
        // A refused start opens no journal.
        QVERIFY(!QFileInfo::exists(SharedDir + QStringLiteral("/Journaux")));
    }
    // A refused page is never closed: the application ends and frees it.
    const QByteArray store = readBytes(SharedDir + QStringLiteral("/RegInfos.infos"));
    // Spoiling the file shows who writes it. If the start went on, Close saves the store and the
    // added "changed" disappears; after a refusal only Free is called and the addition must
    // survive.
    QVERIFY(writeBytes(SharedDir + QStringLiteral("/RegInfos.infos"), store + "changed"));
    if (message.isEmpty())
        page->Close();
    page->Free();
    QCOMPARE(readBytes(SharedDir + QStringLiteral("/RegInfos.infos")),
             message.isEmpty() ? store : store + "changed");
    // Waiting for the end matters as much as the kill: a process still listed at the next row
    // would alter what that start-up finds.
    for (auto &p : procs)
        p->kill(), p->waitForFinished();
}

// Starts twice in the same sandbox. The first start finds no recorded projects folder and falls
// back to SharedDir; the second must read the one that the first saved.
void TestStartup::readyStartReadsTheStore()
{
    Sandbox box;
    auto *page = Application().CreateForm<TForm1>();
    QCOMPARE(ProjDir, SharedDir);
    QCOMPARE(SharedDir, box.root() + QStringLiteral("/Users/Shared/Tarvello"));
    QCOMPARE(DesktopDir, box.home() + QStringLiteral("/Desktop"));
    // Has to be done before the page is closed, as Close saves the store and AppSys is gone after
    // Free.
    AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), QStringLiteral("ProjDir"), box.file("Mes projets"));
    page->Close();   // saves the store
    page->Free();
    QVERIFY(!AppSys);
    QVERIFY(!QFileInfo::exists(SharedDir + QStringLiteral("/Journaux")));   // no switch file

    Application().Reset();
    page = Application().CreateForm<TForm1>();
    QCOMPARE(ProjDir, box.file("Mes projets"));
    page->Close();
    page->Free();
}

QTEST_MAIN(TestStartup)
#include "TestStartup.moc"
