// Runs that end whole: an update over a real installation ends as the new
// tree plus the old files whose place is free, a bundle whose parts cannot
// all be unpacked stays as it was, a projects folder whose filling was
// killed is filled again by the next default run, and what killed writers
// left is taken away by the next run while a live writer's stays.

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "install/utlInstall.h"
#include "install/utlRun.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"

#include "support/InstallWorld.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t currentUmask()
{
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

// Kind, permissions, size, content and link target of every entry below
// `root`, links never followed.
QMap<QString, QString> manifest(const QString &root)
{
    QMap<QString, QString> m;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        const QString mode = QString::number(st.st_mode & 07777, 8);
        if (S_ISLNK(st.st_mode)) {
            QByteArray target(4096, '\0');
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
            m[rel] = "link " + QFile::decodeName(target.left(n > 0 ? n : 0));
        }
        else if (S_ISDIR(st.st_mode))
            m[rel] = "folder " + mode;
        else
            m[rel] = "file " + mode + " " + QString::number(st.st_size) + " "
                     + QCryptographicHash::hash(readBytes(path), QCryptographicHash::Sha1).toHex();
    }
    return m;
}

// A tree from its description: "a/b" a file holding "a/b v<version>",
// "a/" a folder, "a -> t" a link.
void writeTree(const QString &root, const QStringList &entries, int version)
{
    QVERIFY(QDir().mkpath(root));
    for (const QString &e : entries) {
        if (e.contains(" -> ")) {
            const QString path = root + "/" + e.section(" -> ", 0, 0);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QVERIFY(QFile::link(e.section(" -> ", 1), path));
        } else if (e.endsWith('/')) {
            QVERIFY(QDir().mkpath(root + "/" + e));
        } else {
            QVERIFY(writeBytes(root + "/" + e, e.toUtf8() + " v" + QByteArray::number(version)));
        }
    }
}

// What an installed tree must be: "a/b=N" the file of version N, "a/" a
// folder, "a -> t" a link; the folders on the way are implied.
QMap<QString, QString> expectedManifest(const QStringList &entries, const QString &prefix = QString())
{
    const mode_t mask = currentUmask();
    const QString fileMode = QString::number(0666 & ~mask, 8);
    const QString dirMode = QString::number(0777 & ~mask, 8);
    QMap<QString, QString> m;
    for (const QString &e : entries) {
        QString path;
        if (e.contains(" -> ")) {
            path = prefix + e.section(" -> ", 0, 0);
            m[path] = "link " + e.section(" -> ", 1);
        } else if (e.endsWith('/')) {
            path = prefix + e.chopped(1);
            m[path] = "folder " + dirMode;
        } else {
            const QString name = e.section('=', 0, 0);
            path = prefix + name;
            const QByteArray content = name.toUtf8() + " v" + e.section('=', 1).toUtf8();
            m[path] = "file " + fileMode + " " + QString::number(content.size()) + " "
                      + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        }
        for (int s = int(path.indexOf('/')); s > 0; s = int(path.indexOf('/', s + 1)))
            m[path.left(s)] = "folder " + dirMode;
    }
    return m;
}

// Packs the four parts of a version: the product part given, the same help
// and projects for every row.
void packRow(InstallWorld &w, const QStringList &prog1, const QStringList &aide, int version)
{
    const QString src = w.box.file(QStringLiteral("v%1").arg(version));
    writeTree(src + "/prog1", prog1, version);
    writeTree(src + "/aide", aide, version);
    writeTree(src + "/prog2", {"Contents/Info.plist"}, version);
    writeTree(src + "/data", {"Projets/Exemple.prj", "Reference/Modèle.ref"}, version);
    for (const char *part : {"Prog1", "Prog2", "Aide", "Data"})
        w.pack(QLatin1String(part), src + "/" + QString::fromLatin1(part).toLower());
}

// Temporary names anywhere below `root`, files, links and folders.
QStringList debris(const QString &root)
{
    QStringList out;
    QDirIterator it(root, {QStringLiteral(".~*")},
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

QByteArray token(const char *kind)
{
    return QByteArray(kind)
           + QByteArray::number(QRandomGenerator::global()->generate() % 100000000, 36);
}

// The child's work: filling the projects folder of the parent's sandbox.
int childMain()
{
    AppFiles = new MacFiles();
    ProdName = QStringLiteral("Tarvello");
    SharedDir = qEnvironmentVariable("WHOLE_SHARED");
    ProjDir = SharedDir;
    SetupDir = qEnvironmentVariable("WHOLE_SETUPDIR");
    AppSys = new MacSys(AppFiles);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    RunInstallation(GlobalInstallPlan(false, false, false, true)).Succeeded();
    return 0;
}

} // namespace

class TestUtlWholeRuns : public QObject {
    Q_OBJECT

private slots:
    void updateMatrix_data();
    void updateMatrix();
    void unchangedFilesAreKept();
    void freshInstallWithoutProductPart();
    void killedWhileFillingProjects();
    void debrisOfDeadWritersGoes();
};

void TestUtlWholeRuns::updateMatrix_data()
{
    QTest::addColumn<QStringList>("v1");
    QTest::addColumn<QStringList>("v2");
    QTest::addColumn<QStringList>("expected");
    const QString fw = "Contents/F.framework/";
    QTest::newRow("folder became a link")
        << QStringList{"Contents/Info.plist", fw + "Resources/r.txt", fw + "Versions/A/Resources/r.txt"}
        << QStringList{"Contents/Info.plist", fw + "Versions/A/Resources/r.txt",
                       fw + "Versions/Current -> A", fw + "Resources -> Versions/Current/Resources"}
        << QStringList{"Contents/Info.plist=2", fw + "Versions/A/Resources/r.txt=2",
                       fw + "Versions/Current -> A", fw + "Resources -> Versions/Current/Resources"};
    QTest::newRow("link became a folder")
        << QStringList{"Contents/Info.plist", fw + "Versions/A/Resources/r.txt",
                       fw + "Versions/Current -> A", fw + "Resources -> Versions/Current/Resources"}
        << QStringList{"Contents/Info.plist", fw + "Resources/r.txt", fw + "Versions/A/Resources/r.txt"}
        << QStringList{"Contents/Info.plist=2", fw + "Resources/r.txt=2",
                       fw + "Versions/A/Resources/r.txt=2", fw + "Versions/Current -> A"};
    QTest::newRow("file became a folder")
        << QStringList{"Contents/Info.plist", "Contents/PlugIns"}
        << QStringList{"Contents/Info.plist", "Contents/PlugIns/p.bundle/x"}
        << QStringList{"Contents/Info.plist=2", "Contents/PlugIns/p.bundle/x=2"};
    QTest::newRow("folder became a file")
        << QStringList{"Contents/Info.plist", "Contents/PlugIns/a.txt", "Contents/PlugIns/b/c.txt"}
        << QStringList{"Contents/Info.plist", "Contents/PlugIns"}
        << QStringList{"Contents/Info.plist=2", "Contents/PlugIns=2"};
    QTest::newRow("Versions/Current from A to B")
        << QStringList{fw + "Versions/A/F", fw + "Versions/Current -> A", fw + "F -> Versions/Current/F"}
        << QStringList{fw + "Versions/B/F", fw + "Versions/Current -> B", fw + "F -> Versions/Current/F"}
        << QStringList{fw + "Versions/A/F=1", fw + "Versions/B/F=2", fw + "Versions/Current -> B",
                       fw + "F -> Versions/Current/F"};
    QTest::newRow("files added and removed, an empty folder")
        << QStringList{"Contents/Info.plist", "Contents/Resources/ancien.dat", "Contents/Resources/commun.dat"}
        << QStringList{"Contents/Info.plist", "Contents/Resources/commun.dat",
                       "Contents/Resources/nouveau.dat", "Contents/Resources/en.lproj/"}
        << QStringList{"Contents/Info.plist=2", "Contents/Resources/ancien.dat=1",
                       "Contents/Resources/commun.dat=2", "Contents/Resources/nouveau.dat=2",
                       "Contents/Resources/en.lproj/"};
}

void TestUtlWholeRuns::updateMatrix()
{
    QFETCH(QStringList, v1);
    QFETCH(QStringList, v2);
    QFETCH(QStringList, expected);
    InstallWorld w;
    packRow(w, v1, {"index.html", "ancienne.html", "images/a.png"}, 1);
    RunInstallation(GlobalInstallPlan(true, true, true, false)).Succeeded();
    QVERIFY(QFileInfo(ProgPath + "/Contents/Aide/ancienne.html").isFile());

    packRow(w, v2, {"index.html", "pages/nouvelle.html"}, 2);
    RunInstallation(GlobalInstallPlan(true, true, true, false)).Succeeded();

    // The help folder is exactly the new one.
    QMap<QString, QString> want = expectedManifest(expected);
    const QMap<QString, QString> help = expectedManifest({"index.html=2", "pages/nouvelle.html=2"});
    for (auto it = help.constBegin(); it != help.constEnd(); ++it)
        want["Contents/Aide/" + it.key()] = it.value();
    want["Contents/Aide"] = expectedManifest({"x/"}).value("x");
    want["Contents"] = want["Contents/Aide"];
    QCOMPARE(manifest(ProgPath), want);
    QVERIFY(DialGateway::history().isEmpty());
    QCOMPARE(debris(w.box.root()), QStringList());
    QCOMPARE(QFileInfo(ProductLinkPath()).symLinkTarget(), ProgPath);
}

// An update writes only what changed: a file the same to the byte, with
// the same rights, stays the very file it was; one that changed, or whose
// rights did, is new. Nothing is taken from outside the bundle, even where
// the old bundle's folder had become a link to a file of the same bytes.
void TestUtlWholeRuns::unchangedFilesAreKept()
{
    InstallWorld w;
    const QString v1 = w.box.file("v1"), v2 = w.box.file("v2");
    const auto put = [](const QString &path, const QByteArray &bytes, bool exec = false) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(writeBytes(path, bytes));
        if (exec)
            QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner
                                                    | QFile::ExeGroup | QFile::ExeOther));
    };
    const QByteArray big(3 << 20, 'z');   // read in more than one piece
    for (const QString &v : {v1, v2}) {
        put(v + "/prog1/Contents/Resources/same.dat", "the same bytes");
        put(v + "/prog1/Contents/Resources/big.dat", big);
        put(v + "/prog1/Contents/Resources/empty.dat", "");
        put(v + "/prog1/Contents/Lib/lib.dat", "library");
        put(v + "/prog1/Contents/MacOS/tool", "#!/bin/sh\n", v == v2);
        put(v + "/aide/index.html", "<p>aide</p>");
        put(v + "/prog2/Contents/Info.plist", "plist");
        put(v + "/data/Projets/Exemple.prj", "projet");
    }
    put(v1 + "/prog1/Contents/Info.plist", "version 1");
    put(v2 + "/prog1/Contents/Info.plist", "version 2");
    put(v1 + "/prog1/Contents/Resources/tail.dat", big + "1");
    put(v2 + "/prog1/Contents/Resources/tail.dat", big + "2");
    const auto packAll = [&](const QString &v) {
        for (const char *part : {"Prog1", "Prog2", "Aide", "Data"})
            w.pack(QLatin1String(part), v + "/" + QString::fromLatin1(part).toLower());
    };
    packAll(v1);
    RunInstallation(GlobalInstallPlan(true, true, true, false)).Succeeded();
    const auto inode = [](const QString &path) {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const QStringList kept{"Contents/Resources/same.dat", "Contents/Resources/big.dat",
                           "Contents/Resources/empty.dat", "Contents/Aide/index.html"};
    const QStringList renewed{"Contents/Info.plist", "Contents/Resources/tail.dat",
                              "Contents/MacOS/tool"};
    QMap<QString, ino_t> before;
    for (const QString &f : kept + renewed)
        before[f] = inode(ProgPath + "/" + f);
    const ino_t helpBefore = inode(HelpPath + "/Contents/Info.plist");
    // The old bundle's library folder now leads outside, to a file of the
    // bytes the new part holds there.
    const QString outside = w.box.file("outside");
    put(outside + "/lib.dat", "library");
    QVERIFY(QDir(ProgPath + "/Contents/Lib").removeRecursively());
    QVERIFY(QFile::link(outside, ProgPath + "/Contents/Lib"));

    packAll(v2);
    RunInstallation(GlobalInstallPlan(true, true, true, false)).Succeeded();
    QVERIFY(DialGateway::history().isEmpty());
    for (const QString &f : kept)
        QVERIFY2(inode(ProgPath + "/" + f) == before[f], qPrintable(f));
    for (const QString &f : renewed)
        QVERIFY2(inode(ProgPath + "/" + f) != before[f], qPrintable(f));
    QCOMPARE(inode(HelpPath + "/Contents/Info.plist"), helpBefore);
    QCOMPARE(readBytes(ProgPath + "/Contents/Info.plist"), QByteArray("version 2"));
    QCOMPARE(readBytes(ProgPath + "/Contents/Resources/tail.dat"), big + "2");
    QVERIFY(QFileInfo(ProgPath + "/Contents/MacOS/tool").isExecutable());
    QVERIFY(!QFileInfo(ProgPath + "/Contents/Lib").isSymLink());
    QVERIFY(inode(ProgPath + "/Contents/Lib/lib.dat") != inode(outside + "/lib.dat"));
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(outside + "/lib.dat").constData(), &st), 0);
    QCOMPARE(st.st_nlink, nlink_t(1));
    QCOMPARE(debris(w.box.root()), QStringList());
}

// A fresh installation whose product part is missing: the product is one
// unit, so neither bundle is made, no desktop link leads to one, and the
// result says so.
void TestUtlWholeRuns::freshInstallWithoutProductPart()
{
    InstallWorld w;
    w.packVersion(1);
    QVERIFY(QFile::remove(PartPath("Prog1")));
    DialGateway::addRule("Fichier ", "N");
    const RunResult r = RunInstallation(GlobalInstallPlan(true, true, true, false));
    QCOMPARE(DialGateway::history().size(), 1);
    for (const QString &bundle : {ProgPath, HelpPath})
        QVERIFY(!QFileInfo::exists(bundle) && !QFileInfo(bundle).isSymLink());
    QVERIFY(!QFileInfo(ProductLinkPath()).isSymLink());
    QVERIFY(!QFileInfo(HelpLinkPath()).isSymLink());
    QCOMPARE(debris(w.box.root()), QStringList());
    QCOMPARE(r.steps.value(0).outcome, RunStep::Failed);
    QCOMPARE(r.steps.value(0).reason, QString("non installés (le fichier n'existe pas)"));
    QCOMPARE(r.linkFaults, QStringList({"lien non créé : " + ProductLinkPath(), "lien non créé : " + HelpLinkPath()}));
}

void TestUtlWholeRuns::killedWhileFillingProjects()
{
    InstallWorld w;
    const QString data = w.box.file("data");
    writeSampleProduct(w.box.file("sample"), 1);
    QVERIFY(QDir().rename(w.box.file("sample/data"), data));
    // Enough to unpack that a kill lands during the filling.
    for (int i = 0; i < 40; ++i) {
        QByteArray b(400000, Qt::Uninitialized);
        QRandomGenerator(quint32(i)).fillRange(reinterpret_cast<quint32 *>(b.data()), b.size() / 4);
        QVERIFY(writeBytes(data + QStringLiteral("/Projets/gros %1.prj").arg(i), b));
    }
    w.pack("Data", data);
    const QString marker = ProjDir + "/.Tarvello-remplissage";

    bool landed = false;
    for (int attempt = 0; attempt < 20 && !landed; ++attempt) {
        QVERIFY(QDir(ProjDir).removeRecursively());
        QVERIFY(QDir().mkpath(ProjDir));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WHOLE_CHILD", "projects");
        env.insert("WHOLE_SHARED", SharedDir);
        env.insert("WHOLE_SETUPDIR", SetupDir);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(p.waitForStarted());
        while (!p.canReadLine())
            QVERIFY(p.waitForReadyRead(60000));
        QCOMPARE(p.readLine(), QByteArray("ready\n"));
        // Once the filling has begun (its marker written), at a moment that
        // varies from one attempt to the next.
        while (!QFileInfo::exists(marker) && p.state() == QProcess::Running)
            QThread::usleep(200);
        QThread::usleep(ulong(attempt * 500));
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(-1);
        landed = QFileInfo::exists(marker);
    }
    QVERIFY2(landed, "no kill landed during the filling");
    QVERIFY(!ProjectsFolderFilled(ProjDir));

    // The next default run, as the component page and tarvello-setup decide it.
    if (!ProjectsFolderFilled(ProjDir))
        RunInstallation(GlobalInstallPlan(false, false, false, true)).Succeeded();

    QVERIFY(ProjectsFolderFilled(ProjDir));
    QVERIFY(!QFileInfo::exists(marker));
    QDirIterator it(data, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        const QString rel = QDir(data).relativeFilePath(f);
        QVERIFY2(readBytes(ProjDir + "/" + rel) == readBytes(f), qPrintable(rel));
    }
    // Never run before the kill: the product still presents itself.
    QCOMPARE(readBytes(ProjectsIniPath()), QByteArray(SampleIni));
    QCOMPARE(debris(ProjDir), QStringList());
    QVERIFY(DialGateway::history().isEmpty());
}

void TestUtlWholeRuns::debrisOfDeadWritersGoes()
{
    InstallWorld w;
    w.packVersion(1);
    RunInstallation(GlobalInstallPlan(true, true, true, false)).Succeeded();
    const QString apps = QFileInfo(ProgPath).path();

    // A writer killed with its lock file left, one whose lock file is gone,
    // and an earlier version's name by a process number that is alive.
    const QByteArray dead = token("m"), gone = token("g"), live = token("v");
    const QByteArray deadLock = "/tmp/.tarvello-writer." + dead;
    const int deadFd = ::open(deadLock.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    QVERIFY(deadFd >= 0);
    ::close(deadFd);   // never locked, as after its writer's death
    const QByteArray liveLock = "/tmp/.tarvello-writer." + live;
    const int liveFd = ::open(liveLock.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    QVERIFY(liveFd >= 0);
    QCOMPARE(::flock(liveFd, LOCK_EX), 0);

    const QString d = QString::fromLatin1(dead), g = QString::fromLatin1(gone), l = QString::fromLatin1(live);
    const QStringList goes{
        apps + "/.~Tarvello.app." + d + ".a1.tmp/Contents/Info.plist",
        apps + "/.~Tarvhelp.app." + g + ".b2.tmp/Contents/Info.plist",
        apps + "/.~Tarvello.app.1.c3.tmp/Contents/Info.plist",
        ProgPath + "/Contents/.~Info.plist." + d + ".d4.tmp",
        SharedDir + "/.~sortie.txt." + d + ".f6.tmp",
        SharedDir + "/.~sortie.txt.1.f7.tmp",
        SharedDir + "/1234567.txt",
    };
    for (const QString &f : goes)
        QVERIFY(writeBytes(f, "reste"));
    const QString deadLink = ProgPath + "/Contents/Resources/.~lien." + d + ".e5.tmp";
    QVERIFY(QFile::link("../Info.plist", deadLink));
    const QString liveStaging = apps + "/.~Tarvello.app." + l + ".g7.tmp";
    const QString liveOutput = SharedDir + "/.~sortie.txt." + l + ".h8.tmp";
    QVERIFY(writeBytes(liveStaging + "/Contents/Info.plist", "en cours"));
    QVERIFY(writeBytes(liveOutput, "en cours"));

    w.packVersion(2);
    RunInstallation(GlobalInstallPlan(true, true, true, false)).Succeeded();

    for (const QString &f : goes)
        QVERIFY2(!QFileInfo::exists(f), qPrintable(f));
    QVERIFY(!QFileInfo(deadLink).isSymLink());
    QVERIFY(!QFileInfo::exists(apps + "/.~Tarvello.app." + d + ".a1.tmp"));
    QVERIFY(!QFileInfo::exists(apps + "/.~Tarvello.app.1.c3.tmp"));
    QVERIFY(!QFileInfo::exists(deadLock));
    // A writer at work keeps what it writes.
    QCOMPARE(readBytes(liveStaging + "/Contents/Info.plist"), QByteArray("en cours"));
    QCOMPARE(readBytes(liveOutput), QByteArray("en cours"));
    QCOMPARE(debris(ProgPath), QStringList());
    QVERIFY(QFileInfo::exists(ProgPath + "/Contents/Resources/nouveau module.dat"));

    // Once that writer is gone, the next run takes its names away too.
    ::close(liveFd);
    QVERIFY(RunRemoval(GlobalRemovalPlan(true, false)).Succeeded());
    QVERIFY(!QFileInfo::exists(liveStaging));
    QVERIFY(!QFileInfo::exists(liveOutput));
    QCOMPARE(debris(w.box.root()), QStringList());
    QVERIFY(DialGateway::history().isEmpty());
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("WHOLE_CHILD")) {
        QCoreApplication app(argc, argv);
        return childMain();
    }
    QCoreApplication app(argc, argv);
    TestUtlWholeRuns t;
    return QTest::qExec(&t, argc, argv);
}

#include "TestUtlWholeRuns.moc"
