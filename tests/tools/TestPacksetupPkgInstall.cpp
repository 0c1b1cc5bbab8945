// The package installed as macOS's `installer` installs it, in a sandbox
// standing for the target volume: preinstall, the payload unpacked by cpio
// under the install location, then postinstall, run as root with the
// installer's arguments, environment and working folder. The console is a
// file at the volume's dev/console, owned by the account at the screen.

#include "support/PackageReader.h"
#include "support/Sandbox.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The package's install location, appended to a target volume's path. It holds a space, so the
// scripts meet one in each path built from it.
const char *const Location = "/Library/Application Support/Tarvello";

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    QString name, home;
};

// Looks up the account that Unprivileged names. If the password database has no entry, the result
// keeps uid 0 and an empty name, which initTestCase refuses, so root never stands in for the user.
Account consoleAccount()
{
    Account a;
    if (const passwd *pw = ::getpwuid(uid_t(Unprivileged::accountId()))) {
        a.uid = pw->pw_uid;
        a.gid = pw->pw_gid;
        a.name = QString::fromUtf8(pw->pw_name);
        a.home = QString::fromUtf8(pw->pw_dir);
    }
    return a;
}

// lstat reads the link itself, so the owner of a desktop link is reported and not that of the
// bundle it leads to. A path that can't be read gives uid_t(-1), which matches no account the
// tests compare with.
uid_t ownerOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// What the two scripts returned. `post` keeps its default value when install() stops before
// postinstall.
struct Installation {
    CommandRun pre, post;
};

} // namespace

// Each test installs on a volume of its own name below m_dir, so no state passes from one to the
// next; the two packages and the account are made once in initTestCase and then only read.
class TestPacksetupPkgInstall : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_pkg1, m_pkg2;
    Account m_user;

    // A volume with its console owned by `owner` (none: no console), and
    // the account's home folder on it.
    QString volume(const QString &name, int owner)
    {
        const QString root = m_dir.filePath(name);
        QDir().mkpath(root + m_user.home);
        // Only the home folder itself is given to the account; the parents made by mkpath stay
        // root's. An empty path tells the caller of failure, and each test checks it before
        // installing.
        if (::chown(QFile::encodeName(root + m_user.home).constData(), m_user.uid, m_user.gid) != 0)
            return QString();
        // -1 leaves the volume without dev/console, while 0 makes a console that belongs to root.
        if (owner >= 0) {
            const QString console = root + "/dev/console";
            if (!writeBytes(console, QByteArray())
                || ::chown(QFile::encodeName(console).constData(), uid_t(owner), 0) != 0)
                return QString();
        }
        return root;
    }

    CommandRun runScript(const QString &scripts, const QString &name, const QString &pkg, const QString &target,
                         const QStringList &env)
    {
        const QString temp = m_dir.filePath("installer-temp");
        QDir().mkpath(temp);
        // The arguments are, in order, the package, the install location on the target, the target
        // volume and the root of the running system. For a target /t/mac the second is
        // "/t/mac/Library/Application Support/Tarvello". The scripts' own folder is the working
        // folder.
        return RunCommand(scripts + "/" + name, {pkg, target + Location, target, "/"}, scripts,
                          QStringList{"INSTALLER_TEMP=" + temp, "PACKAGE_PATH=" + pkg, "SCRIPT_NAME=" + name}
                              + env);
    }

    // preinstall; when it lets the package go on, or `always`, the payload
    // and postinstall. `between` runs after the payload is in place.
    Installation install(const QString &pkg, const QString &target, const QStringList &env = {},
                         bool always = false, const std::function<void()> &between = {})
    {
        Installation r;
        // A fresh folder for each installation, removed when install() returns, so it must outlive
        // postinstall.
        QTemporaryDir scripts(m_dir.filePath("scripts-XXXXXX"));
        if (!ExtractCpio(pkg, "Tarvello.pkg/Scripts", scripts.path()))
            return r;
        r.pre = runScript(scripts.path(), "preinstall", pkg, target, env);
        // A non-zero preinstall ends the installation, as installer would do. `always` goes on
        // regardless, so that postinstall's own answer to the same situation can be checked.
        if (r.pre.status != 0 && !always)
            return r;
        if (!ExtractCpio(pkg, "Tarvello.pkg/Payload", target + Location))
            return r;
        if (between)
            between();
        r.post = runScript(scripts.path(), "postinstall", pkg, target, env);
        return r;
    }

    // Runs the tarvello-setup that the payload put on the volume, so the payload must be unpacked
    // first. SETUP_ROOT makes it look at the volume instead of the running system.
    CommandRun setup(const QString &target, const QStringList &args)
    {
        return RunCommand(target + Location + "/Setup_Tarvello.app/Contents/MacOS/tarvello-setup", args, QString(),
                          {"SETUP_ROOT=" + target});
    }

private slots:
    void initTestCase()
    {
        // Root is also needed by volume(), which gives files to other accounts. A skip here skips
        // the whole class.
        if (::geteuid() != 0)
            QSKIP("installer runs the scripts as root");
        QVERIFY(m_dir.isValid());
        m_user = consoleAccount();
        QVERIFY(!m_user.name.isEmpty());
        m_pkg1 = m_dir.filePath("v1/Tarvello.pkg");
        m_pkg2 = m_dir.filePath("v2/Tarvello.pkg");
        // Bundles and packages bear the same file names in both versions, hence the separate v1
        // and v2 folders.
        QVERIFY(MakePackagedBundle(m_dir.filePath("src1"), 1, "com.example.Tarvello", "1.4",
                                   m_dir.filePath("v1/Setup_Tarvello.app")));
        QVERIFY(MakePackagedBundle(m_dir.filePath("src2"), 2, "com.example.Tarvello", "2.0",
                                   m_dir.filePath("v2/Setup_Tarvello.app")));
        const QString packsetup = buildPath("packsetup");
        QCOMPARE(RunCommand(packsetup, {"pkg", m_dir.filePath("v1/Setup_Tarvello.app"), m_pkg1}).status, 0);
        QCOMPARE(RunCommand(packsetup, {"pkg", m_dir.filePath("v2/Setup_Tarvello.app"), m_pkg2}).status, 0);
    }

    // Installed whole, the links on the desktop of the console's owner; the
    // search path and SETUP_ROOT of the installer's environment change
    // nothing.
    void installsForTheConsoleUser()
    {
        const QString target = volume("mac", int(m_user.uid));
        QVERIFY(!target.isEmpty());
        const QString bin = m_dir.filePath("bin");
        // Tools that would find the product open and nobody at the screen.
        QVERIFY(writeBytes(bin + "/pgrep", "#!/bin/sh\necho 1\n"));
        QVERIFY(writeBytes(bin + "/stat", "#!/bin/sh\necho root\n"));
        // The scripts run as root, who owns these files, so the owner's read and execute rights
        // are enough.
        for (const char *tool : {"/pgrep", "/stat"})
            QVERIFY(QFile::setPermissions(bin + tool, QFile::ReadOwner | QFile::ExeOwner));
        const QString elsewhere = m_dir.filePath("elsewhere");
        // The false tools come first in PATH. Were they used, pgrep would make preinstall refuse
        // with 3, and stat would give "personne n'est connecté" in place of the account's name.
        const Installation r = install(m_pkg1, target,
                                       {"PATH=" + bin + ":" + qEnvironmentVariable("PATH"), "SETUP_ROOT=" + elsewhere});
        QVERIFY2(r.pre.status == 0, r.pre.out.constData());
        QVERIFY2(r.post.status == 0, r.post.out + r.post.err);
        QVERIFY(r.post.out.contains("Tarvello : installation pour " + m_user.name.toUtf8() + "."));
        QVERIFY(r.post.out.contains("Tarvello : installation terminée."));
        QCOMPARE(setup(target, {"verify"}).status, 0);
        const QString link = target + m_user.home + "/Desktop/TarvelloTime";
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(ownerOf(link), m_user.uid);
        // volume() makes no Desktop folder, so this one was created during the run by root and
        // must have been handed to the account.
        QCOMPARE(ownerOf(target + m_user.home + "/Desktop"), m_user.uid);
        QVERIFY(!QFileInfo::exists(elsewhere));
    }

    // The package of version 2 over the installation of version 1.
    void updatesAnEarlierInstallation()
    {
        const QString target = volume("update", int(m_user.uid));
        QVERIFY(!target.isEmpty());
        QCOMPARE(install(m_pkg1, target).post.status, 0);
        QVERIFY(setup(target, {"status"}).out.contains("installed-version: 1.4"));
        const Installation r = install(m_pkg2, target);
        QVERIFY2(r.post.status == 0, r.post.out + r.post.err);
        QCOMPARE(setup(target, {"verify"}).status, 0);
        const CommandRun status = setup(target, {"status"});
        QVERIFY2(status.out.contains("installed-version: 2.0"), status.out + status.err);
        QVERIFY(QFileInfo::exists(target + "/Applications/Tarvello.app/Contents/Resources/nouveau module.dat"));
        // The part on the volume must be version 2's, byte for byte: the payload is unpacked over
        // version 1's files.
        QCOMPARE(readBytes(target + Location + "/Setup_Tarvello.app/Contents/InstData/Prog1.txt"),
                 readBytes(m_dir.filePath("v2/Setup_Tarvello.app/Contents/InstData/Prog1.txt")));
        QCOMPARE(ownerOf(target + m_user.home + "/Desktop/TarvelloTime"), m_user.uid);
    }

    // The scripts' exit statuses and lines follow the run's.
    void statuses_data()
    {
        // `situation` selects what statuses() prepares, `line` may come from either script's
        // output, and `installed` tells whether verify must succeed afterwards.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("pre");
        QTest::addColumn<int>("post");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("installed");
        QTest::newRow("product running") << "running" << 3 << 3 << "Tarvello est ouvert" << false;
        // preinstall still gives 0, because the part is cut only after the payload is unpacked.
        QTest::newRow("damaged part") << "damaged" << 0 << 1 << "installation incomplète (code 1)" << false;
        // With nobody at the screen the installation succeeds all the same, but no desktop link is
        // made.
        QTest::newRow("login window") << "root console" << 0 << 0 << "personne n'est connecté" << true;
        QTest::newRow("no console") << "no console" << 0 << 0 << "personne n'est connecté" << true;
        QTest::newRow("relative target") << "relative" << 0 << 1 << "volume cible invalide" << false;
        QTest::newRow("target with shell words") << "words" << 0 << 0 << "installation pour" << true;
    }
    void statuses()
    {
        QFETCH(QString, situation);
        QFETCH(int, pre);
        QFETCH(int, post);
        QFETCH(QString, line);
        QFETCH(bool, installed);
        // Quotes, spaces and two command substitutions in a folder name. `id` writes to standard
        // error because a substitution would swallow its standard output; the last check looks for
        // its "uid=" there.
        const QString name = situation == "words" ? QString("vol 'a' $(id>&2) `id>&2` \"b\"") : situation;
        const int owner = situation == "no console" ? -1 : situation == "root console" ? 0 : int(m_user.uid);
        const QString target = volume(name, owner);
        QVERIFY(!target.isEmpty());
        std::unique_ptr<QProcess> product;
        if (situation == "running") {
            // Started from the volume's own product path before preinstall, and kept alive until
            // both scripts have run.
            product = runFrom(target + "/Applications/Tarvello.app/Contents/MacOS/Tarvello");
            QVERIFY(product);
        }
        const QString part = target + Location + "/Setup_Tarvello.app/Contents/InstData/Prog1.txt";
        // Passed as `between`: keeps the first 100 bytes of the part, once it is in place and
        // before postinstall reads it. In other situations it does nothing.
        const auto damage = [&] {
            if (situation == "damaged")
                writeBytes(part, readBytes(part).left(100));
        };
        // installer passes whole paths; this one does not.
        const QString given = situation == "relative" ? QDir(m_dir.path()).relativeFilePath(target) : target;
        // The relative target, "relative" for a volume m_dir/relative, means the right folder only
        // from m_dir. The former folder is restored before the checks, since a failed one leaves
        // the function at once.
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        Installation r = install(m_pkg1, given, {}, true, damage);
        QDir::setCurrent(cwd);
        QCOMPARE(r.pre.status, pre);
        QCOMPARE(r.post.status, post);
        QVERIFY2((r.pre.out + r.post.out).contains(line.toUtf8()), r.pre.out + r.post.out);
        // Uses the whole path even in the relative case, so the volume itself is examined.
        QCOMPARE(setup(target, {"verify"}).status == 0, installed);
        const bool links = QFileInfo(target + m_user.home + "/Desktop/TarvelloTime").isSymLink();
        // Only this row has both a console user and a successful installation.
        QCOMPARE(links, situation == "words");
        if (product) {
            product->kill();
            product->waitForFinished();
        }
        // Nothing of the target's name ran as a command.
        QVERIFY(!(r.pre.err + r.post.err).contains("uid="));
    }
};

QTEST_GUILESS_MAIN(TestPacksetupPkgInstall)
#include "TestPacksetupPkgInstall.moc"
