// The installation and removal runs as the front ends call them: a cancel
// at several moments of the staging, what the result says of each failure,
// the room checked over the whole run before anything is written, a disk
// that fills up during the run, and the links an update proposes.

#include "dialogs/utlDialogs.h"
#include "install/utlChoices.h"
#include "install/utlRun.h"

#include "robustness/Trees.h"
#include "robustness/Updates.h"
#include "support/InstallWorld.h"
#include "support/Unprivileged.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Temporary names anywhere below `root`.
QStringList debris(const QString &root)
{
    QStringList out;
    QDirIterator it(root, {QStringLiteral(".~*")}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// The sandbox as the user finds it, the journal apart.
QMap<QString, QString> installation(const InstallWorld &w)
{
    QMap<QString, QString> m = Trees::snapshot(w.box.path());
    const QString journals = QDir(w.box.path()).relativeFilePath(SharedDir + "/Journaux");
    m.removeIf([&](const auto &it) { return it.key().startsWith(journals); });
    return m;
}

QByteArray noise(qint64 bytes, quint32 seed)
{
    QByteArray b(int(bytes), Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(b.data()), int(bytes / 4));
    return b;
}

// Packs a product of version `version` whose bundles weigh `mib` MiB each,
// the projects part one MiB.
void packHeavy(InstallWorld &w, int version, int mib)
{
    const QString src = w.box.file(QStringLiteral("lourd v%1").arg(version));
    const QByteArray v = QByteArray::number(version);
    QVERIFY(writeBytes(src + "/prog1/Contents/Info.plist", "prog1 " + v));
    QVERIFY(writeBytes(src + "/prog1/Contents/Resources/gros.bin", noise(qint64(mib) << 20, 1 + version)));
    QVERIFY(writeBytes(src + "/prog2/Contents/Info.plist", "prog2 " + v));
    QVERIFY(writeBytes(src + "/prog2/Contents/Resources/gros.bin", noise(qint64(mib) << 20, 11 + version)));
    QVERIFY(writeBytes(src + "/aide/index.html", "aide " + v));
    QVERIFY(writeBytes(src + "/data/Projets/Exemple.prj", "projet " + v));
    QVERIFY(writeBytes(src + "/data/Reference/Modèle.ref", noise(1 << 20, 21)));
    QVERIFY(writeBytes(src + "/data/Tarvello.ini", PresFlagFirst));
    for (const char *part : {"Prog1", "Prog2", "Aide", "Data"})
        w.pack(QLatin1String(part), src + "/" + QString::fromLatin1(part).toLower());
}

// Fills the disk of `dir` with one file; false when it could not.
bool fillDisk(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(1 << 16, 'x');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    const int err = errno;
    ::close(fd);
    return err == ENOSPC;
}

} // namespace

class TestRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { DialGateway::setRecording(true); }
    void cleanup() { DialGateway::clearRules(); DialGateway::clearHistory(); }
    void cancel_data();
    void cancel();
    void linkProposal_data();
    void linkProposal();
    void readOnlyProjectsFolder();
    void removalCannotMoveABundleAside();
    void roomForTheWholeRun();
    void diskFullDuringTheRun();
};

void TestRun::cancel_data()
{
    QTest::addColumn<QString>("moment");   // a part's start, "before" the run or its "exchange"
    QTest::addColumn<bool>("heard");
    QTest::newRow("before the run") << "before" << true;
    QTest::newRow("as the product part starts") << "Prog1" << true;
    QTest::newRow("as the help folder's part starts") << "Aide" << true;
    QTest::newRow("as the help bundle's part starts") << "Prog2" << true;
    QTest::newRow("at the exchange, ignored") << "exchange" << false;
    QTest::newRow("during the projects, ignored") << "Data" << false;
}

// An update cancelled while it stages leaves the installation exactly as
// it was, no temporary name, and a next run that installs.
void TestRun::cancel()
{
    QFETCH(QString, moment);
    QFETCH(bool, heard);
    InstallWorld w;
    w.packVersion(1);
    QVERIFY(RunInstallation(GlobalInstallPlan(true, true, true, true)).Succeeded());
    w.packVersion(2);
    const auto before = installation(w);

    RunControl control;
    if (moment == "before")
        control.Cancel();
    bool closed = false, reopened = false;
    const auto progress = [&](const RunProgress &p) {
        if ((p.part == moment && p.partDone == 0) || (moment == "exchange" && p.step == RunProgress::Exchanging))
            control.Cancel();
        // Once it cannot be cancelled, it never can again.
        reopened = reopened || (closed && p.cancellable);
        closed = closed || !p.cancellable;
    };
    const RunResult r = RunInstallation(GlobalInstallPlan(true, true, true, true), progress, &control);
    QVERIFY(!reopened);
    QVERIFY(DialGateway::history().isEmpty());
    QCOMPARE(debris(w.box.path()), QStringList());
    if (!heard) {
        QVERIFY(!r.cancelled);
        QVERIFY(r.Succeeded());
        QCOMPARE(r.Summary(), QString("Installation terminée."));
        QVERIFY(QFileInfo::exists(ProgPath + "/Contents/Resources/nouveau module.dat"));
        return;
    }
    QVERIFY(r.cancelled);
    QVERIFY(!r.Succeeded());
    QCOMPARE(r.Summary(), QString("Installation annulée : rien n'a été modifié."));
    QCOMPARE(installation(w), before);

    QVERIFY(RunInstallation(GlobalInstallPlan(true, true, true, true)).Succeeded());
    QVERIFY(QFileInfo::exists(ProgPath + "/Contents/Resources/nouveau module.dat"));
    QCOMPARE(readBytes(HelpPath + "/Contents/Info.plist"), QByteArray("prog2/Contents/Info.plist version 2\n"));
}

void TestRun::linkProposal_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("links");   // "product", "help", "both", "elsewhere" (the product's), ""
    QTest::addColumn<bool>("product");
    QTest::addColumn<bool>("help");
    QTest::newRow("fresh installation") << false << "" << true << false;
    QTest::newRow("update, both links") << true << "both" << true << true;
    QTest::newRow("update, help link only") << true << "help" << false << true;
    QTest::newRow("update, product link only") << true << "product" << true << false;
    QTest::newRow("update, product link to another folder") << true << "elsewhere" << false << false;
}

// The component page and tarvello-setup propose the links as they are: a
// run with the proposed choices removes no link the user kept.
void TestRun::linkProposal()
{
    QFETCH(bool, installed);
    QFETCH(QString, links);
    QFETCH(bool, product);
    QFETCH(bool, help);
    InstallWorld w;
    w.packVersion(1);
    if (installed) {
        QVERIFY(RunInstallation(GlobalInstallPlan(true, links != "help", links != "product", true)).Succeeded());
        if (links == "elsewhere") {
            QVERIFY(QFile::remove(ProductLinkPath()) && QFile::remove(HelpLinkPath()));
            QVERIFY(QFile::link(w.box.file("ailleurs"), ProductLinkPath()));
        }
    }
    const InstallChoice proposed = DefaultChoice(ProjDir);
    QCOMPARE(proposed.productLink, product);
    QCOMPARE(proposed.helpLink, help);
    if (!installed)
        return;
    w.packVersion(2);
    const RunResult r = RunInstallation(
        GlobalInstallPlan(proposed.program, proposed.productLink, proposed.helpLink, proposed.projects));
    QVERIFY2(r.Succeeded(), qPrintable(r.Summary()));
    QCOMPARE(QFileInfo(ProductLinkPath()).symLinkTarget(), product ? ProgPath : QString());
    QCOMPARE(QFileInfo(HelpLinkPath()).symLinkTarget(), help ? HelpPath : QString());
}

// A projects folder the user may not write: the programs are installed,
// the result and the page's text say the projects were not.
void TestRun::readOnlyProjectsFolder()
{
    RUN_UNPRIVILEGED();
    InstallWorld w;
    w.packVersion(1);
    ProjDir = w.box.file("projets");
    QVERIFY(QDir().mkpath(ProjDir));
    QVERIFY(QFile::setPermissions(ProjDir, QFile::ReadOwner | QFile::ExeOwner));
    const RunResult r = RunInstallation(GlobalInstallPlan(true, true, false, true));
    QFile::setPermissions(ProjDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(r.steps.size(), 2);
    QCOMPARE(r.steps[0].outcome, RunStep::Done);
    QCOMPARE(r.steps[1].outcome, RunStep::Failed);
    QVERIFY(!r.Succeeded());
    const QStringList lines = r.SummaryLines();
    QCOMPARE(lines.value(0), QString("Installation incomplète :"));
    QVERIFY2(lines.value(1).startsWith("dossier des projets : non installé (l'écriture de "), qPrintable(r.Summary()));
    QCOMPARE(lines.size(), 2);
    QVERIFY(QFileInfo::exists(ProgPath + "/Contents/MacOS/Tarvello"));
    QCOMPARE(QDir(ProjDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(w.journal().contains("Résultat : " + lines.value(1)));
}

// Where a bundle cannot be moved aside in one rename, it is left whole,
// and the result says so.
void TestRun::removalCannotMoveABundleAside()
{
    RUN_UNPRIVILEGED();
    InstallWorld w;
    w.packVersion(1);
    QVERIFY(RunInstallation(GlobalInstallPlan(true, true, true, false)).Succeeded());
    const QString apps = QFileInfo(ProgPath).path();
    const auto before = Trees::snapshot(apps);
    QVERIFY(QFile::setPermissions(apps, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::ExeOther));
    const RunResult r = RunRemoval(GlobalRemovalPlan(true, false));
    QFile::setPermissions(apps, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(Trees::snapshot(apps), before);
    QVERIFY(!r.Succeeded());
    QCOMPARE(r.remains, QStringList({ProgPath, HelpPath}));
    QCOMPARE(r.steps.value(0).outcome, RunStep::Failed);
    QVERIFY2(r.steps.value(0).reason.startsWith(ProgPath + " laissé entier ("), qPrintable(r.steps.value(0).reason));
    QCOMPARE(r.SummaryLines().value(0), QString("Désinstallation incomplète :"));
    // The links went: they were on the desktop, which the user may write.
    QVERIFY(!QFileInfo(ProductLinkPath()).isSymLink() && !QFileInfo(HelpLinkPath()).isSymLink());
}

// Every part fits alone, not all together: nothing at all is written, the
// projects folder included, and no part is started.
void TestRun::roomForTheWholeRun()
{
    if (::geteuid() != 0)
        QSKIP("only the superuser can mount a tmpfs");
    InstallWorld w;
    packHeavy(w, 1, 3);
    const QString disk = w.box.file("disque");
    QVERIFY(QDir().mkpath(disk));
    Updates::Tmpfs tmpfs(disk);
    QVERIFY2(tmpfs.mount("size=5m"), "a tmpfs cannot be mounted here");
    ProgPath = disk + "/Applications/Tarvello.app";
    HelpPath = disk + "/Applications/Tarvhelp.app";
    ProjDir = disk + "/Projets Tarvello";
    QStringList started;
    const RunResult r = RunInstallation(GlobalInstallPlan(true, true, false, true), [&](const RunProgress &p) {
        if (!p.part.isEmpty() && !started.contains(p.part))
            started << p.part;
    });

    QCOMPARE(started, QStringList());
    QCOMPARE(Trees::snapshot(disk), (QMap<QString, QString>()));
    QCOMPARE(r.steps.size(), 2);
    for (const RunStep &s : r.steps) {
        QCOMPARE(s.outcome, RunStep::Unchanged);
        QVERIFY2(s.reason.startsWith("rien n'a été installé : il n'y a pas assez de place sur le disque de " + disk),
                 qPrintable(s.reason));
    }
    const auto asked = DialGateway::history();
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].mess.startsWith("Rien n'a été installé : il n'y a pas assez de place"), qPrintable(asked[0].mess));
}

// The disk fills up while the help bundle is staged: both bundles stay the
// old ones, and the run goes on to the projects, which fit once the staging
// is gone; with room again, the next run installs the new version whole.
void TestRun::diskFullDuringTheRun()
{
    if (::geteuid() != 0)
        QSKIP("only the superuser can mount a tmpfs");
    InstallWorld w;
    const QString disk = w.box.file("disque");
    QVERIFY(QDir().mkpath(disk));
    Updates::Tmpfs tmpfs(disk);
    QVERIFY2(tmpfs.mount("size=24m"), "a tmpfs cannot be mounted here");
    ProgPath = disk + "/Applications/Tarvello.app";
    HelpPath = disk + "/Applications/Tarvhelp.app";
    ProjDir = disk + "/Projets Tarvello";
    packHeavy(w, 1, 1);
    QVERIFY(RunInstallation(GlobalInstallPlan(true, true, false, true)).Succeeded());
    packHeavy(w, 2, 3);
    const QString apps = disk + "/Applications";
    const auto before = Trees::snapshot(apps);
    const QString ballast = disk + "/lest";
    bool filled = false;
    const RunResult r = RunInstallation(GlobalInstallPlan(true, true, false, true), [&](const RunProgress &p) {
        if (p.part == "Prog2" && p.partDone == 0 && !filled)
            filled = fillDisk(ballast);
    });
    QVERIFY(filled);
    QVERIFY(QFile::remove(ballast));

    const auto after = Trees::snapshot(apps);
    QVERIFY2(after == before, qPrintable(Trees::differences(before, after).join('\n')));
    QCOMPARE(debris(disk), QStringList());
    QVERIFY(!r.Succeeded());
    QCOMPARE(r.steps.value(0).outcome, RunStep::Failed);
    QVERIFY2(r.steps.value(0).reason.startsWith("non installés, la version en place est gardée ("),
             qPrintable(r.steps.value(0).reason));
    QCOMPARE(r.steps.value(1).outcome, RunStep::Done);
    QCOMPARE(readBytes(ProjDir + "/Projets/Exemple.prj"), QByteArray("projet 2"));

    QVERIFY(RunInstallation(GlobalInstallPlan(true, true, false, true)).Succeeded());
    QCOMPARE(readBytes(ProgPath + "/Contents/Info.plist"), QByteArray("prog1 2"));
    QCOMPARE(readBytes(HelpPath + "/Contents/Info.plist"), QByteArray("prog2 2"));
}

QTEST_GUILESS_MAIN(TestRun)
#include "TestRun.moc"
