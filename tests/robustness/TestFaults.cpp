// Faults of the machine during a run: a read-only destination, a missing
// packed part, a disk that fills up, a settings file that cannot be
// written or read, a journal folder that cannot be made. Each gives the file
// services' question or a clear message; every question is answered "Non"
// (as nobody can answer here) and the run still ends in its done state,
// with what was installed before whole.
//
// Permissions stop nothing for the superuser: the rows that take rights
// away run as an ordinary user (RUN_UNPRIVILEGED), and the rows that only
// the superuser can set up (a read-only bind mount, a small tmpfs, the
// immutable attribute) run as root, which these stop too.

#include "dialogs/utlDialogs.h"
#include "install/FAInstall.h"
#include "install/utlRun.h"
#include "install/FAPrepInst.h"
#include "shell/Setup.h"

#include "robustness/Trees.h"
#include "support/InstallWorld.h"
#include "support/ListedInstaller.h"
#include "support/Pages.h"
#include "support/Unprivileged.h"

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString Done = QStringLiteral("Installation terminée.");

bool isRoot()
{
    return geteuid() == 0;
}

// A fault put on a path for the life of the object, and taken off again
// whatever the test's outcome.
class Fault {
public:
    Fault() = default;
    ~Fault()
    {
        if (!m_undo.isEmpty())
            Trees::shell(m_undo);
    }
    Fault(const Fault &) = delete;
    Fault &operator=(const Fault &) = delete;

    // The folder cannot be written any more; its content stays readable.
    bool readOnly(const QString &dir)
    {
        const QString q = ShellQuote(dir);
        return set("chmod -R a-w " + q, "chmod -R u+w " + q);
    }
    bool readOnlyMount(const QString &dir)
    {
        const QString q = ShellQuote(dir);
        return set("mount --bind " + q + " " + q + " && mount -o remount,bind,ro " + q + " " + q
                       + " || { umount " + q + " 2>/dev/null; false; }",
                   "umount " + q);
    }
    // A small disk of `kib` kibibytes mounted on an empty folder.
    bool smallDisk(const QString &dir, int kib)
    {
        const QString q = ShellQuote(dir);
        return set("mount -t tmpfs -o size=" + QString::number(kib) + "k tmpfs " + q, "umount " + q);
    }
    // The file cannot be replaced, nor written in place.
    bool frozen(const QString &file)
    {
        const QString q = ShellQuote(file);
        const QString d = ShellQuote(QFileInfo(file).absolutePath());
        return set("chmod a-w " + q + " " + d, "chmod u+w " + q + " " + d);
    }
    bool immutable(const QString &file)
    {
        const QString q = ShellQuote(file);
        return set("chattr +i " + q, "chattr -i " + q);
    }

private:
    bool set(const QString &command, const QString &undo)
    {
        if (Trees::shell(command + " 2>/dev/null") != 0)
            return false;
        m_undo = undo;
        return true;
    }
    QString m_undo;
};

// Caps the size of every file this process writes; a write past the cap
// fails with EFBIG, as a full disk fails with ENOSPC.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit cap = m_old;
        cap.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &cap);
    }
    ~FileSizeCap()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

QByteArray noise(qsizetype n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    g.fillRange(reinterpret_cast<quint32 *>(b.data()), n / 4);
    return b;
}

// Packs a version of the sample product with one large file of its own.
void packLarge(InstallWorld &w, int version)
{
    const QString src = w.box.file(QStringLiteral("large v%1").arg(version));
    writeSampleProduct(src, version);
    writeBytes(src + "/prog1/Contents/Resources/gros.bin", noise(3 << 20, quint32(version)));
    for (const char *part : {"Prog1", "Prog2", "Aide", "Data"})
        w.pack(QLatin1String(part), src + '/' + QString::fromLatin1(part).toLower());
}

// Every file of the product is the whole of one of the two versions.
void checkWhole(const QMap<QString, QString> &v1, const QMap<QString, QString> &now,
                const QMap<QString, QString> &v2)
{
    for (auto it = v1.begin(); it != v1.end(); ++it) {
        if (it.value() == QLatin1String("folder") || it.key().contains(QLatin1String("Tarvello.ini")))
            continue;
        if (!now.contains(it.key()))
            continue;   // the help folder is emptied before its part; checked by the caller
        QVERIFY2(now[it.key()] == it.value() || now[it.key()] == v2.value(it.key()), qPrintable(it.key()));
    }
}

// What a packed version installs below the Applications folder, by path.
QMap<QString, QString> installedLayout(const QString &src)
{
    QMap<QString, QString> m;
    const QList<QPair<QString, QString>> to{{"prog1", "Tarvello.app/"},
                                            {"prog2", "Tarvhelp.app/"},
                                            {"aide", "Tarvello.app/Contents/Aide/"}};
    for (const auto &[from, into] : to) {
        const auto part = Trees::snapshot(src + '/' + from);
        for (auto it = part.begin(); it != part.end(); ++it)
            m[into + it.key()] = it.value();
    }
    return m;
}

// The page's run to its end: "Installation terminée." only when `whole`,
// else what was not done.
void runPage(bool whole)
{
    auto *page = NewForm<TFAInstall>();
    page->cbInstHelp->SetChecked(true);
    page->cbInstDoss->SetChecked(true);
    page->Show();
    click(page->btnInstall);
    QTRY_COMPARE_WITH_TIMEOUT(page->btnAnnul->text(), QStringLiteral("Quitter"), 120000);
    QVERIFY(page->btnAnnul->isEnabled());
    if (whole)
        QCOMPARE(page->lbInst->Text(), Done);
    else
        QVERIFY2(page->lbInst->Text().startsWith("Installation incomplète :\r\nprogrammes : "),
                 qPrintable(page->lbInst->Text()));
    page->Free();
}

// Each question or message: clear, French, about a path; a question ends
// with the retry question.
void checkMessages(const QVector<DialRequest> &asked, const QStringList &about)
{
    QVERIFY(!asked.isEmpty());
    for (const DialRequest &r : asked) {
        QVERIFY2(std::any_of(about.begin(), about.end(), [&](const QString &a) { return r.mess.contains(a); }),
                 qPrintable(r.mess));
        if (r.mtype == QLatin1String("YN"))
            QVERIFY2(r.mess.endsWith(QStringLiteral("Réessayer ?")), qPrintable(r.mess));
        else
            QVERIFY2(r.icon == QLatin1String("E"), qPrintable(r.mess));
    }
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private:
    QTimer m_watchdog;
    // Start-ups answer at once, as in the real installer.
    ListedInstaller m_listed;

private slots:
    void initTestCase()
    {
        QVERIFY(m_listed.isRunning());
        // A run that never ends would leave a modal loop waiting for ever.
        m_watchdog.setSingleShot(true);
        m_watchdog.setInterval(300000);
        connect(&m_watchdog, &QTimer::timeout, [] { Application().Terminate(99); });
    }
    void init()
    {
        Application().Reset();
        Application().SetArguments({"Setup_Tarvello"});
        m_watchdog.start();
    }
    void cleanup()
    {
        cancelPolls();
        SysPlatform::OverrideExecutablePath(QString());
        m_watchdog.stop();
        Application().Reset();
    }
    void installationRun_data();
    void installationRun();
    void wholeInstaller_data();
    void wholeInstaller();
};

void TestFaults::installationRun_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("read-only destination") << "read-only";
    QTest::newRow("read-only mount") << "read-only mount";
    QTest::newRow("missing packed part") << "missing";
    QTest::newRow("file size limit") << "size limit";
    QTest::newRow("small disk") << "small disk";
    QTest::newRow("journal folder cannot be made") << "journal";
}

void TestFaults::installationRun()
{
    QFETCH(QString, fault);
    if (fault == "read-only")
        RUN_UNPRIVILEGED();
    if ((fault == "small disk" || fault == "read-only mount") && !isRoot())
        QSKIP("only the superuser can mount here");
    InstallWorld w;
    const QString apps = w.box.root() + "/Applications";
    Fault f;
    if (fault == "small disk") {
        QVERIFY(QDir().mkpath(apps));
        if (!f.smallDisk(apps, 2048))
            QSKIP("running as root, and a small tmpfs cannot be mounted here");
    }
    w.packVersion(1);
    RunInstallation(GlobalInstallPlan(true, true, true, true));
    QVERIFY(DialGateway::history().isEmpty());
    packLarge(w, 2);
    const auto v1 = Trees::snapshot(apps);
    QVERIFY(writeBytes(w.box.file("canary/garder.txt"), "garder"));

    QStringList about{InstDataDir()};
    std::unique_ptr<FileSizeCap> cap;
    if (fault == "read-only") {
        QVERIFY(f.readOnly(apps));
        about << apps;
    } else if (fault == "read-only mount") {
        if (!f.readOnlyMount(apps))
            QSKIP("running as root, and a read-only bind mount is not permitted here");
        about << apps;
    } else if (fault == "missing") {
        QVERIFY(QFile::remove(PartPath("Prog2")));
        about = QStringList{PartPath("Prog2")};
    } else if (fault == "size limit") {
        cap = std::make_unique<FileSizeCap>(rlim_t(1) << 20);
    } else if (fault == "small disk") {
        about << apps;   // the disk refused, before any part
    } else {
        // A file where the journal's folder must be.
        delete AppJnl;
        QVERIFY(QDir(SharedDir + "/Journaux").removeRecursively());
        QVERIFY(writeBytes(SharedDir + "/Journaux", "pas un dossier"));
        AppJnl = new PlDebug(AppFiles, true, SharedDir + "/Journaux");
        about = QStringList{SharedDir + "/Journaux"};
    }
    const auto canaryBefore = Trees::snapshot(w.box.file("canary"));
    DialGateway::clearHistory();

    runPage(fault == "journal");
    cap.reset();
    if (QTest::currentTestFailed())
        return;

    const auto asked = DialGateway::history();
    checkMessages(asked, about);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(Trees::snapshot(w.box.file("canary")), canaryBefore);
    const auto now = Trees::snapshot(apps);
    checkWhole(v1, now, installedLayout(w.box.file("large v2")));
    if (fault == "journal") {
        // Only the journal failed: the new version is there whole.
        QCOMPARE(Trees::fileHash(ProgPath + "/Contents/Resources/gros.bin"),
                 Trees::fileHash(w.box.file("large v2/prog1/Contents/Resources/gros.bin")));
        QCOMPARE(readBytes(ProgPath + "/Contents/Aide/pages/nouveautés v2.html"),
                 QByteArray("aide/pages/nouveautés v2.html version 2\n"));
    }
    // The product is one unit: any fault of its parts leaves both bundles
    // and the help the whole old ones.
    if (fault != "journal")
        QCOMPARE(now, v1);
}

void TestFaults::wholeInstaller_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("settings file cannot be written") << "settings";
    QTest::newRow("immutable settings file") << "immutable settings";
    QTest::newRow("settings file cannot be read") << "unreadable";
    QTest::newRow("journal folder cannot be made") << "journal";
}

void TestFaults::wholeInstaller()
{
    // From the welcome page to its "Quitter", as a user would go: every
    // question answered "Non", the installer ends normally.
    QFETCH(QString, fault);
    // Rights taken away stop only an ordinary user.
    if (fault == "settings" || fault == "unreadable")
        RUN_UNPRIVILEGED();
    if (fault == "immutable settings" && !isRoot())
        QSKIP("only the superuser can set the immutable attribute");
    Sandbox box;
    RunAsInstallerIn(box.file("Setup_Tarvello.app"), "4.5");
    {
        MacFiles files;
        writeSampleProduct(box.file("product"), 1);
        const QString instData = box.file("Setup_Tarvello.app/Contents/InstData/");
        QVERIFY(QDir().mkpath(instData));
        for (const char *part : {"Prog1", "Prog2", "Aide", "Data"})
            QCOMPARE(files.ConvertRepToHexa(box.file("product/" + QString(part).toLower()), instData + part + ".txt"), 0);
    }
    const QString shared = box.root() + "/Users/Shared/Tarvello";
    QVERIFY(writeBytes(shared + "/inst.dbg", ""));
    const QString store = shared + "/RegInfos.infos";
    Fault f;
    QStringList about;
    if (fault != "journal") {
        // An earlier store, which must stay as it is. Its projects folder
        // lies outside the shared folder, which may be read-only below.
        {
            SharedDir = shared;
            AppName = QStringLiteral("TarvelloTime");
            MacFiles files;
            MacSys sys(&files);
            QVERIFY(sys.SetRegInfoStr(RegCurrentUser, ProductKey(), "ProjDir", box.file("ancien")));
        }
        QVERIFY(QDir().mkpath(shared + "/Journaux"));
    }
    const QByteArray storeWritten = readBytes(store);
    if (fault == "settings") {
        QVERIFY(f.frozen(store));
        about << store;
    } else if (fault == "immutable settings") {
        if (!f.immutable(store))
            QSKIP("running as root, and the immutable attribute cannot be set here");
        about << store;
    } else if (fault == "unreadable") {
        QVERIFY(QFile::setPermissions(store, QFile::WriteOwner));
        about << store;
    } else {
        QVERIFY(writeBytes(shared + "/Journaux", "pas un dossier"));
        about << shared + "/Journaux";
    }
    const QByteArray storeBefore = readBytes(store);
    const QDateTime storeChanged = QFileInfo(store).metadataChangeTime();

    bool done = false;
    whenShown<TForm1>([&](TForm1 *w) { click(w->btnSuiv); });
    whenShown<TFAPrepInst>([&](TFAPrepInst *p) { click(p->btnSuiv); });
    whenShown<TFAInstall>([&](TFAInstall *p) {
        whenShown<TForm1>([&](TForm1 *w) { click(w->btnQuit); });
        click(p->btnInstall);
        when([p] { return p->btnAnnul->Text() == QLatin1String("Quitter"); }, [&done, p] {
            done = p->lbInst->Text() == Done;
            click(p->btnAnnul);
        });
    });
    Application().CreateForm<TForm1>();
    QCOMPARE(Application().Run(), 0);

    QVERIFY(done);
    if (fault.endsWith("settings"))
        QCOMPARE(ProjDir, box.file("ancien"));
    checkMessages(DialGateway::history(), about);
    QVERIFY(QFileInfo::exists(ProgPath + "/Contents/MacOS/Tarvello"));
    if (fault.endsWith("settings"))
        QCOMPARE(readBytes(store), storeBefore);
    if (fault == "unreadable") {
        // Read once at start-up, given up, and never written: the recorded
        // folder is still there for the next run. The folders chosen on the
        // directory page drove this one.
        QCOMPARE(DialGateway::history().size(), 1);
        QVERIFY(DialGateway::history()[0].mess.startsWith("ReadBinaryFile : erreur "));
        QCOMPARE(QFileInfo(store).metadataChangeTime(), storeChanged);
        QVERIFY(QFile::setPermissions(store, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(readBytes(store), storeWritten);
        QCOMPARE(ProjDir, shared);
        QVERIFY(QFileInfo(shared + "/Tarvello.ini").isFile());
        QString journal;
        for (const QFileInfo &fi : QDir(shared + "/Journaux").entryInfoList(QDir::Files))
            journal += QString::fromLatin1(readBytes(fi.filePath()));
        QVERIFY2(journal.contains("Dossiers choisis non enregistrés dans les réglages"),
                 qPrintable(journal));
    }
}

QTEST_MAIN(TestFaults)
#include "TestFaults.moc"
