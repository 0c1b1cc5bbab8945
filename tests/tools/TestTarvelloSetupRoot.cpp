// tarvello-setup run by root, as fleet tools run it: what it makes in an
// ordinary account's folders is that account's (it can edit every file
// there), the desktop links go to the account named by --user and to none
// without it, and an ordinary user may name only itself.

#include "support/SampleProduct.h"
#include "support/Sandbox.h"
#include "support/Unattended.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class World {
public:
    World()
    {
        QDir().mkpath(box.home());
        // The account must reach its folders inside the test's own.
        ::chmod(QFile::encodeName(box.path()).constData(), 0755);
        const QString src = box.file("produit");
        writeSampleProduct(src, 1);
        made = ::makeBundle(src, "1.0", bundle);
    }

    ProgramRun run(const QStringList &args) const { return runUnattended(bundle, box.root(), box.home(), args); }

    // A folder of the unprivileged account.
    QString accountFolder(const QString &relative) const
    {
        const QString dir = box.file(relative);
        QDir().mkpath(dir);
        const uid_t id = Unprivileged::accountId();
        return ::chown(QFile::encodeName(dir).constData(), id, id) == 0 ? dir : QString();
    }

    Sandbox box;
    const QString bundle = box.file("livraison/Setup_Tarvello.app");
    const QString prog = box.root() + "/Applications/Tarvello.app";
    bool made = false;
};

uid_t ownerOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// Runs a shell command as the unprivileged account; true when it succeeds.
bool asAccount(const QString &script, const QStringList &args)
{
    const QString id = QString::number(Unprivileged::accountId());
    QProcess p;
    p.start("setpriv", QStringList{"--reuid=" + id, "--regid=" + id, "--clear-groups", "sh", "-c", script, "sh"}
                           + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Everything below a folder, the folder first.
QStringList treeOf(const QString &root)
{
    QStringList out{root};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

} // namespace

class TestTarvelloSetupRoot : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo(buildPath("Setup_Tarvello.app/Contents/MacOS/tarvello-setup")).isExecutable());
    }

    void projectsGivenToAccount();
    void linkPlantedByAccount();
    void linksOfNamedAccount();
    void otherAccountRefused();
};

void TestTarvelloSetupRoot::projectsGivenToAccount()
{
    if (::geteuid() != 0)
        QSKIP("a root run needs root");
    World w;
    QVERIFY(w.made);
    const QString mine = w.accountFolder("chez le compte");
    QVERIFY(!mine.isEmpty());
    const QString projects = mine + "/Tarvello/projets";   // two folders the run makes
    ProgramRun r = w.run({"install", "--projects-dir", projects, "--components", "program,product-link,projects"});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.contains("Superutilisateur sans --user : les liens du bureau ne sont ni créés ni supprimés.\n"),
             qPrintable(r.err));
    QVERIFY(!QFileInfo(w.box.home() + "/Desktop/TarvelloTime").isSymLink());
    // Again: the projects' ini file is rewritten, a new file.
    r = w.run({"install", "--components", "projects"});
    QCOMPARE(r.status, 0);
    QVERIFY(readBytes(projects + "/Tarvello.ini").contains("<disp>N</disp>"));

    const QStringList tree = treeOf(mine + "/Tarvello");
    QVERIFY(tree.size() >= 6);
    for (const QString &path : tree) {
        QVERIFY2(ownerOf(path) == Unprivileged::accountId(), qPrintable(path));
        // The account edits every file and adds to every folder.
        if (QFileInfo(path).isDir())
            QVERIFY2(asAccount("printf x > \"$1/nouveau\" && rm \"$1/nouveau\"", {path}), qPrintable(path));
        else
            QVERIFY2(asAccount("printf x >> \"$1\"", {path}), qPrintable(path));
    }
    // The folder it already held stays as it was; the root's folders too.
    QCOMPARE(ownerOf(mine), uid_t(Unprivileged::accountId()));
    QCOMPARE(ownerOf(w.prog), uid_t(0));
    QCOMPARE(ownerOf(w.prog + "/Contents/MacOS/Tarvello"), uid_t(0));
}

void TestTarvelloSetupRoot::linkPlantedByAccount()
{
    if (::geteuid() != 0)
        QSKIP("a root run needs root");
    World w;
    QVERIFY(w.made);
    // The account's projects folder holds, where the part puts a folder, a
    // link to a folder of root's, and a second name of a file of root's.
    const QString rootDir = w.box.file("à root");
    QVERIFY(writeBytes(rootDir + "/Modèle.ref", "à root"));
    QVERIFY(writeBytes(w.box.file("secret"), "à root"));
    const QString mine = w.accountFolder("chez le compte");
    QVERIFY(QFile::link(rootDir, mine + "/Reference"));
    QVERIFY(::link(QFile::encodeName(w.box.file("secret")).constData(),
                   QFile::encodeName(mine + "/Tarvello.ini").constData()) == 0);

    const ProgramRun r = w.run({"install", "--projects-dir", mine, "--components", "projects"});
    // Told, and the script told by the status.
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("tarvello-setup: Des fichiers créés n'ont pas pu être donnés à leur propriétaire.\n"),
             qPrintable(r.err));
    for (const QString &path : {rootDir, rootDir + "/Modèle.ref", w.box.file("secret")})
        QVERIFY2(ownerOf(path) == 0, qPrintable(path));
    QCOMPARE(readBytes(rootDir + "/Modèle.ref"), QByteArray("à root"));
    QCOMPARE(readBytes(w.box.file("secret")), QByteArray("à root"));
}

void TestTarvelloSetupRoot::linksOfNamedAccount()
{
    if (::geteuid() != 0)
        QSKIP("a root run needs root");
    const passwd *pw = ::getpwuid(Unprivileged::accountId());
    QVERIFY(pw && pw->pw_dir && pw->pw_name);
    const QString name = QString::fromLocal8Bit(pw->pw_name);
    World w;
    QVERIFY(w.made);
    // The account's home from the user database, inside the sandbox.
    const QString home = w.box.root() + QString::fromLocal8Bit(pw->pw_dir);
    QDir().mkpath(home);
    QVERIFY(::chown(QFile::encodeName(home).constData(), pw->pw_uid, pw->pw_gid) == 0);

    ProgramRun r = w.run({"install", "--user", name, "--components", "program,product-link,help-link"});
    QCOMPARE(r.status, 0);
    QCOMPARE(QFileInfo(home + "/Desktop/TarvelloTime").symLinkTarget(), w.prog);
    QVERIFY(QFileInfo(home + "/Desktop/Tarvello Aide").isSymLink());
    for (const QString &made : {home + "/Desktop", home + "/Desktop/TarvelloTime", home + "/Desktop/Tarvello Aide"})
        QVERIFY2(ownerOf(made) == pw->pw_uid, qPrintable(made));
    QVERIFY(!QFileInfo::exists(w.box.home() + "/Desktop"));

    r = w.run({"uninstall", "--user", name});
    QCOMPARE(r.status, 0);
    QVERIFY(!QFileInfo(home + "/Desktop/TarvelloTime").isSymLink());
    QVERIFY(!QFileInfo(home + "/Desktop/Tarvello Aide").isSymLink());

    r = w.run({"install", "--user", "compte-qui-n-existe-pas"});
    QCOMPARE(r.status, 2);
    QCOMPARE(r.err, "tarvello-setup: usage : --user : compte inconnu ou sans dossier personnel "
                    "« compte-qui-n-existe-pas » (voir tarvello-setup --help)\n");
}

void TestTarvelloSetupRoot::otherAccountRefused()
{
    RUN_UNPRIVILEGED();
    World w;
    QVERIFY(w.made);
    ProgramRun r = w.run({"install", "--user", "root"});
    QCOMPARE(r.status, 2);
    QCOMPARE(r.err, "tarvello-setup: usage : --user : seul le superutilisateur peut nommer un autre compte "
                    "que le sien (voir tarvello-setup --help)\n");
    QVERIFY(!QFileInfo::exists(w.prog));
    // Its own name is the same as none.
    r = w.run(QStringList{"install", "--components", "program,product-link"} + asCaller());
    QCOMPARE(r.status, 0);
    QCOMPARE(QFileInfo(w.box.home() + "/Desktop/TarvelloTime").symLinkTarget(), w.prog);
}

QTEST_GUILESS_MAIN(TestTarvelloSetupRoot)
#include "TestTarvelloSetupRoot.moc"
