// What a fleet's scripts rely on in tarvello-setup: a removal that deletes
// only what can be the product's, one run at a time whatever a copy of the
// installer is called, exit statuses that tell what happened, and a status
// that changes nothing and answers anyone who can read the installation.

#include "files/clsFiles.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"

#include "support/RemovalCases.h"
#include "support/SampleProduct.h"
#include "support/Sandbox.h"
#include "support/Unattended.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

// The commands that make or remove links, run by the superuser, are given
// this account's own desktop (--user): without it root's runs make none.
QStringList withCaller(const QStringList &args, int account = -1)
{
    // Only install and uninstall take the addition, and only for a root run under its own account
    // (-1). So {"install"} gains the words of asCaller(), while {"status"} or a run under a given
    // account id passes unchanged. The emptiness test comes first because first() needs an
    // element.
    const bool links = !args.isEmpty() && (args.first() == "install" || args.first() == "uninstall");
    return links && account == -1 && ::geteuid() == 0 ? args + asCaller() : args;
}

// %1 takes the version. makeBundle() fills in 1.5, which differs from the installer's own 1.0, so
// a status that mixed up the two would be caught.
const char *const Plist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>CFBundleVersion</key><string>%1</string></dict></plist>\n";

// One sandbox with its bundle and the paths a run is expected to fill. makeBundle() has to succeed
// before run() or status() has a program to start.
class World {
public:
    World()
    {
        QDir().mkpath(box.home());
        // Other accounts may look in, as they may in a machine's folders.
        QFile::setPermissions(box.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                              | QFile::ReadOther | QFile::ExeOther
                                              | QFile::ReadGroup | QFile::ExeGroup);
    }

    bool makeBundle()
    {
        const QString src = box.file("produit");
        writeSampleProduct(src, 1);
        // Written before the packing below, so that the installed program carries this version and
        // status can read it back.
        writeBytes(src + "/prog1/Contents/Info.plist", QString(Plist).arg("1.5").toUtf8());
        // The leading :: reaches the support function; without it the name would mean this method,
        // which takes no arguments.
        return ::makeBundle(src, "1.0", bundle);
    }

    // As the superuser, the links go to this account's own desktop, as
    // they would for an ordinary account.
    ProgramRun run(const QStringList &args, int account = -1) const
    {
        // The account goes to both calls: it decides who runs the program and whether withCaller()
        // adds a name.
        return runUnattendedAs(account, bundle, box.root(), box.home(), withCaller(args, account));
    }

    // Turns the "key: value" lines of a status run into a map. A run that fails, or writes
    // anything on standard error, gives an empty map, so a lookup yields an empty string and a
    // comparison with an expected version fails.
    QMap<QString, QString> status(int account = -1) const
    {
        const ProgramRun r = run({"status"}, account);
        QMap<QString, QString> m;
        if (r.status != 0 || !r.err.isEmpty())
            return m;
        // The key ends at the first ": " and all the rest is the value, so a value may hold that
        // separator itself: "installed-version: 1.5 (incomplete)" gives "installed-version" and
        // "1.5 (incomplete)".
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts))
            m.insert(line.section(": ", 0, 0), line.section(": ", 1));
        return m;
    }

    // Records a projects folder as an edited settings file would.
    void recordProjDir(const QString &dir) const
    {
        // These names are global to the test process. The files object is made once and serves the
        // later rows too, while SharedDir is set on each call because each World has a sandbox of
        // its own.
        if (!AppFiles)
            AppFiles = new MacFiles();
        AppName = "TarvelloTime";
        SharedDir = shared;
        MacSys sys(AppFiles);
        // QVERIFY leaves only this function when it fails: the test is marked as failed, but the
        // caller carries on with its next line.
        QVERIFY(sys.SetRegInfoStr(RegCurrentUser, ProductKey(), "ProjDir", dir));
    }

    // The whole sandbox, with sizes and change times.
    QStringList everything() const { return RemovalCases::treeListing(box.path()); }

    // Must stay ahead of the paths below: members are initialised in the order they are declared,
    // and each of these paths is computed from the box.
    Sandbox box;
    const QString bundle = box.file("livraison/Setup_Tarvello.app");
    const QString prog = box.root() + "/Applications/Tarvello.app";
    const QString help = box.root() + "/Applications/Tarvhelp.app";
    const QString shared = box.root() + "/Users/Shared/Tarvello";
    const QString desktop = box.home() + "/Desktop";
};

// The windowed installer of a bundle, on no screen, once past its start-up.
std::unique_ptr<QProcess> windowedInstaller(const World &w, const QString &bundle)
{
    // Returns right after the launch, without waiting. The caller waits for the start, then for a
    // sign in the journal that the installer has gone far enough. The pointer owns the process,
    // and destroying a QProcess kills one that is still running.
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SETUP_ROOT", w.box.root());
    env.insert("HOME", w.box.home());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p->setProcessEnvironment(env);
    p->start(bundle + "/Contents/MacOS/Setup_Tarvello");
    return p;
}

bool copyTree(const QString &from, const QString &to)
{
    // -a keeps modes and links, so the copied programs stay executable. The target must not exist
    // yet, or cp would put the copy inside it.
    return QProcess::execute("cp", {"-a", from, to}) == 0;
}

} // namespace

// Each test builds its own World, so no row finds files left by another. What does last from row
// to row is the set of globals that recordProjDir() fills.
class TestTarvelloSetupRuns : public QObject {
    Q_OBJECT

private slots:
    void removalDeletesOnlyTheProducts_data();
    void removalDeletesOnlyTheProducts();
    void foreignFolderRefusedUpFront_data();
    void foreignFolderRefusedUpFront();
    void oneRunAtATime_data();
    void oneRunAtATime();
    void exitStatuses_data();
    void exitStatuses();
    void leftBehindAsAnotherUser();
    void statusChangesNothing_data();
    void statusChangesNothing();
    void statusSaysIncomplete();
    void progressEndsOnce();
};

void TestTarvelloSetupRuns::removalDeletesOnlyTheProducts_data()
{
    // The same table feeds foreignFolderRefusedUpFront, so a row added to RemovalCases is tried
    // both at removal and at installation.
    RemovalCases::addColumns();
    RemovalCases::addRows();
}

// Installs, puts files to keep in the folder, records it as the projects folder where needed, then
// uninstalls with the projects. An Allowed folder must lose its projects; any other must come
// through unchanged while the programs still go.
void TestTarvelloSetupRuns::removalDeletesOnlyTheProducts()
{
    QFETCH(QString, dir);
    QFETCH(int, kind);
    QFETCH(QStringList, files);
    // The machine's own folders only as an account that could not delete
    // them: a rule gone wrong still loses nothing.
    if (RemovalCases::machineFolder(dir))
        RUN_UNPRIVILEGED();
    World w;
    QVERIFY(w.makeBundle());
    const QString chosen = w.box.file("Mes projets");
    // Looks at the row's text before it is expanded: a row that speaks of "Mes projets" has its
    // folder chosen at installation, the others start from the shared folder.
    ProgramRun r = w.run({"install", "--projects-dir", dir.contains("Mes projets") ? chosen : w.shared});
    QCOMPARE(r.status, 0);
    dir = RemovalCases::expand(dir, w.box.root(), w.box.path());
    // Written after the installation, so the removal finds them beside whatever the product put
    // there.
    for (const QString &f : files)
        QVERIFY(writeBytes(dir + "/" + f, "à garder"));
    // Written straight into the settings because the installer itself refuses some of these
    // folders, as foreignFolderRefusedUpFront shows. An Allowed row keeps what the installation
    // recorded.
    if (kind != RemovalCases::Allowed)
        w.recordProjDir(dir);
    QVERIFY(writeBytes(w.shared + "/inst.dbg", ""));   // the journal on
    // A row without files stands for one of the machine's own folders: its content is not listed,
    // and the test asks only that it is still there and that the refusal was reported.
    const bool machine = files.isEmpty();
    // Taken after the test's last write, so any difference found later comes from the removal.
    const QStringList before = machine ? QStringList() : RemovalCases::treeListing(dir, w.shared);

    r = w.run({"uninstall", "--with-projects"});

    // The rest of the run went on.
    QVERIFY(!QFileInfo::exists(w.prog) && !QFileInfo::exists(w.help));
    if (kind == RemovalCases::Allowed) {
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, "Désinstallation terminée.\n");
        // The journal's folder may stand there again, the projects no more.
        QVERIFY(!RemovalCases::holdsProjects(dir));
        return;
    }
    // A folder kept back makes the whole run incomplete, hence 1, even though both programs were
    // removed. The refusal is looked for in three places: standard error, the summary on standard
    // output and the journal.
    QCOMPARE(r.status, 1);
    // The expected text stops at the space after the folder; the reason that follows is not
    // compared.
    QVERIFY2(r.err.contains("tarvello-setup: Le dossier des projets ne sera pas supprimé : " + dir + " "),
             qPrintable(r.err));
    QVERIFY2(r.out.startsWith("Désinstallation incomplète :\ndossier des projets : non supprimé, "), qPrintable(r.out));
    QVERIFY(QFileInfo(dir).isDir());
    if (!machine)
        QCOMPARE(RemovalCases::treeListing(dir, w.shared), before);
    QVERIFY(journalsHold(w.shared, "Dossier des projets non supprimé : " + dir));
}

void TestTarvelloSetupRuns::foreignFolderRefusedUpFront_data()
{
    RemovalCases::addColumns();
    RemovalCases::addRows();
}

// Nobody installs into a folder that could never be removed.
void TestTarvelloSetupRuns::foreignFolderRefusedUpFront()
{
    QFETCH(QString, dir);
    QFETCH(int, kind);
    if (RemovalCases::machineFolder(dir))
        RUN_UNPRIVILEGED();
    World w;
    QVERIFY(w.makeBundle());
    dir = RemovalCases::expand(dir, w.box.root(), w.box.path());
    const ProgramRun r = w.run({"install", "--projects-dir", dir});
    // Only Foreign folders are turned down at installation. For the other kinds the installation
    // has to succeed, whatever a later removal decides about them.
    if (kind != RemovalCases::Foreign) {
        QCOMPARE(r.status, 0);
        return;
    }
    QCOMPARE(r.status, 1);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.startsWith("tarvello-setup: Le répertoire des projets ne peut pas être retenu : " + dir + " "),
             qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(w.prog));
    // Not even the parent folder exists, which shows that the refusal comes before the first
    // program folder is made.
    QVERIFY(!QFileInfo::exists(w.box.root() + "/Applications"));
    QCOMPARE(w.status()["projects-dir"], "");
}

void TestTarvelloSetupRuns::oneRunAtATime_data()
{
    QTest::addColumn<bool>("renamedFirst");   // the running one is the renamed copy
    QTest::newRow("the renamed copy runs") << true;
    QTest::newRow("the renamed copy starts") << false;
}

void TestTarvelloSetupRuns::oneRunAtATime()
{
    QFETCH(bool, renamedFirst);
    World w;
    QVERIFY(w.makeBundle());
    // Gives the refused removal something to lose: programs, settings and a shared folder, all
    // checked at the end.
    QVERIFY(w.run({"install"}).status == 0);
    // A different name and a different path from the original, so a lock tied to either would let
    // both run.
    const QString renamed = w.box.file("livraison/Setup_Tarvello-2.0.app");
    QVERIFY(copyTree(w.bundle, renamed));
    // Has to be there before the windowed installer starts, since the wait below reads that
    // installer's journal.
    QVERIFY(writeBytes(w.shared + "/inst.dbg", ""));

    auto first = windowedInstaller(w, renamedFirst ? renamed : w.bundle);
    QVERIFY(first->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(journalsHold(w.shared, "Lancement Setup_Tarvello"), 30000);
    // The state is recorded only once the first installer has journalled its launch, so its
    // earlier writes are not blamed on the second run.
    const QByteArray store = readBytes(w.shared + "/RegInfos.infos");
    const QStringList shared = RemovalCases::treeListing(w.shared);
    QStringList journals;
    // The bytes of each journal are kept as well as the listing, so that even one line added by
    // the refused run shows.
    for (const QString &name : QDir(w.shared + "/Journaux").entryList(QDir::Files))
        journals << name + ":" + QString::fromLatin1(readBytes(w.shared + "/Journaux/" + name).toHex());

    // Read while the process is alive: processId() gives 0 once it has ended.
    const qint64 holder = first->processId();
    // Called directly because World::run() always uses the original bundle, and here the second
    // run needs the one that is not running.
    const ProgramRun r = runUnattended(renamedFirst ? w.bundle : renamed, w.box.root(), w.box.home(),
                                       {"uninstall", "--with-projects"});
    // Stopped only after the second run has ended, so the first was there to hold the lock all
    // along.
    first->kill();
    first->waitForFinished();

    // 3 is kept apart from 1, a run that failed or stayed incomplete, and 2, a wrong command line,
    // so a script can tell that it may try again later.
    QCOMPARE(r.status, 3);
    // The refusal names the run that holds the lock.
    QCOMPARE(r.err, QString("tarvello-setup: Une instance de l'installateur est déjà active. (processus %1, compte %2)\n")
                        .arg(holder).arg(asCaller().last()));
    QVERIFY(r.out.isEmpty());
    QCOMPARE(readBytes(w.shared + "/RegInfos.infos"), store);
    QCOMPARE(RemovalCases::treeListing(w.shared), shared);
    QStringList after;
    for (const QString &name : QDir(w.shared + "/Journaux").entryList(QDir::Files))
        after << name + ":" + QString::fromLatin1(readBytes(w.shared + "/Journaux/" + name).toHex());
    QCOMPARE(after, journals);
    QVERIFY(QFileInfo::exists(w.prog + "/Contents/MacOS/Tarvello"));
}

void TestTarvelloSetupRuns::exitStatuses_data()
{
    // These words are matched by their beginning and their end: "installed, read-only apps" first
    // installs, then takes away the write permission. BOX, ROOT and HOME in the other columns are
    // replaced by the row's real paths.
    QTest::addColumn<QString>("setup");      // what is done first
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");       // on standard error; "" for nothing
    QTest::addColumn<QString>("out");

    QTest::newRow("install") << "" << QStringList{"install"} << 0 << "" << "Installation terminée.\n";
    QTest::newRow("install, projects alone") << "" << QStringList{"install", "--components", "projects"} << 0
                                             << "" << "Installation terminée.\n";
    QTest::newRow("uninstall") << "installed" << QStringList{"uninstall", "--with-projects"} << 0 << ""
                               << "Désinstallation terminée.\n";
    // Said only for what was there to remove.
    QTest::newRow("uninstall, nothing installed") << "" << QStringList{"uninstall"} << 0 << ""
                                                  << "Rien à désinstaller : Tarvello n'est pas installé.\n";
    // The printed text is not compared for this row; statusChangesNothing checks it in full.
    QTest::newRow("status") << "installed" << QStringList{"status"} << 0 << "" << "";
    QTest::newRow("no component") << "" << QStringList{"install", "--components", ""} << 2
                                   << "usage : --components demande au moins un composant" << "";
    // The list is not empty as text but names nothing between its commas, so it gets the same
    // answer as the empty one.
    QTest::newRow("only commas") << "" << QStringList{"install", "--components", ", ,"} << 2
                                 << "usage : --components demande au moins un composant" << "";
    QTest::newRow("projects folder refused") << "" << QStringList{"install", "--projects-dir", "projets"} << 1
                                             << "chemin complet" << "";
    // BOX/bouchon is a plain file, so no folder can be made below it, whoever runs the program,
    // root included.
    QTest::newRow("projects folder cannot be made") << "plug" << QStringList{"install", "--projects-dir", "BOX/bouchon/p"}
                                                    << 1 << "Impossible de créer le répertoire" << "";
    QTest::newRow("sandbox cannot be made") << "no root" << QStringList{"install"} << 1
                                            << "Impossible de créer le répertoire" << "";
    // The desktop is a plain file here, so only the links fail: the run ends with 1 and names the
    // link both on standard error and in its summary.
    QTest::newRow("link cannot be made") << "desktop file" << QStringList{"install"} << 1
                                         << "lien non créé : HOME/Desktop/TarvelloTime"
                                         << "Installation incomplète :\nlien non créé : HOME/Desktop/TarvelloTime.\n";
    // Removing or renaming an entry needs write permission on the folder that holds it, so a
    // read-only Applications folder keeps its bundles.
    QTest::newRow("read-only applications folder") << "installed, read-only apps"
                                                   << QStringList{"uninstall"} << 1
                                                   << "Restent après la suppression : ROOT/Applications/Tarvello.app"
                                                   << "Désinstallation incomplète :\nprogrammes : ROOT/Applications/Tarvello.app laissé entier (";
    QTest::newRow("link cannot be removed") << "installed, read-only desktop" << QStringList{"uninstall"} << 1
                                            << "HOME/Desktop/TarvelloTime"
                                            << "Désinstallation incomplète :\nprogrammes : des liens du bureau restent.\n"
                                               "reste HOME/Desktop/TarvelloTime.\n";
}

void TestTarvelloSetupRuns::exitStatuses()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, says);
    QFETCH(QString, out);
    // Folders that cannot be written stop only an ordinary account.
    if (setup.contains("read-only"))
        RUN_UNPRIVILEGED();
    World w;
    QVERIFY(w.makeBundle());
    QString root = w.box.root();
    // Comes before the permissions are reduced, because the installation itself must write in
    // those folders.
    if (setup.startsWith("installed"))
        QCOMPARE(w.run({"install"}).status, 0);
    if (setup.endsWith("read-only apps"))
        QVERIFY(QFile::setPermissions(root + "/Applications", QFile::ReadOwner | QFile::ExeOwner));
    if (setup.endsWith("read-only desktop"))
        QVERIFY(QFile::setPermissions(w.desktop, QFile::ReadOwner | QFile::ExeOwner));
    if (setup == "plug" || setup == "no root")
        QVERIFY(writeBytes(w.box.file("bouchon"), "un fichier"));
    // The sandbox root itself is placed below the plain file, so the run cannot make it.
    if (setup == "no root")
        root = w.box.file("bouchon/racine");
    if (setup == "desktop file")
        QVERIFY(writeBytes(w.desktop, "pas un dossier"));
    for (QString &a : args)
        a.replace("BOX", w.box.path());
    says.replace("ROOT", root).replace("HOME", w.box.home());
    out.replace("ROOT", root).replace("HOME", w.box.home());

    // Called with the local root rather than through World::run(), because the "no root" row has
    // moved it away from the sandbox's own.
    const ProgramRun r = runUnattended(w.bundle, root, w.box.home(), withCaller(args));
    // Given back before the checks: a failed check leaves the function at once and would skip
    // these lines.
    QFile::setPermissions(root + "/Applications", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(w.desktop, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(r.status, status);
    // Other text on standard error is accepted; only a message under the program's own name counts
    // as a complaint.
    if (says.isEmpty())
        QVERIFY2(r.err.isEmpty() || !r.err.contains("tarvello-setup:"), qPrintable(r.err));
    else
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
    // A row that ends with "(" gives the beginning of what is printed.
    if (args.first() != "status" && out.endsWith('('))
        QVERIFY2(r.out.startsWith(out), qPrintable(r.out));
    else if (args.first() != "status")
        QCOMPARE(r.out, out);
    // No run leaves an empty bundle folder; a bundle that cannot be moved
    // aside is left whole.
    for (const QString &bundle : {w.prog, w.help})
        QVERIFY2(!QFileInfo(bundle).isDir() || !QDir(bundle).isEmpty(), qPrintable(bundle));
    // The expected output names only the first bundle, so the main program of each is looked for
    // here.
    if (setup.endsWith("read-only apps")) {
        QVERIFY(QFileInfo::exists(w.prog + "/Contents/MacOS/Tarvello"));
        QVERIFY(QFileInfo::exists(w.help + "/Contents/MacOS/Tarvhelp"));
    }
}

// A user without the rights removes nothing of an installation made by the
// administrator, and says so.
void TestTarvelloSetupRuns::leftBehindAsAnotherUser()
{
    if (::geteuid() != 0)
        QSKIP("needs the superuser to install for another account");
    World w;
    QVERIFY(w.makeBundle());
    QCOMPARE(w.run({"install"}).status, 0);
    // The shared folder is open to everyone, as on a Mac.
    QVERIFY(QProcess::execute("chmod", {"-R", "a+rwX", w.shared, w.box.home()}) == 0);
    // The shared folder and the home were opened to everyone but Applications was not, so the
    // programs are what this account cannot remove.
    const ProgramRun r = w.run({"uninstall"}, int(Unprivileged::accountId()));
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("Restent après la suppression : " + w.prog), qPrintable(r.err));
    QVERIFY2(r.out.startsWith("Désinstallation incomplète :\nprogrammes : " + w.prog + " laissé entier ("), qPrintable(r.out));
    QVERIFY(QFileInfo::exists(w.prog + "/Contents/MacOS/Tarvello"));
    QVERIFY(QFileInfo::exists(w.help + "/Contents/MacOS/Tarvhelp"));
}

void TestTarvelloSetupRuns::statusChangesNothing_data()
{
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<bool>("productRunning");
    QTest::newRow("administrator") << false << false;
    QTest::newRow("ordinary account") << true << false;
    QTest::newRow("while the product runs") << false << true;
}

void TestTarvelloSetupRuns::statusChangesNothing()
{
    QFETCH(bool, unprivileged);
    QFETCH(bool, productRunning);
    if (::geteuid() != 0)
        QSKIP("needs the superuser to install for every account");
    World w;
    QVERIFY(w.makeBundle());
    QCOMPARE(w.run({"install", "--components", "program,product-link,help-link,projects"}).status, 0);
    std::unique_ptr<QProcess> product;
    // The product runs from a folder outside the installation. The refused install that follows
    // proves that the running copy is noticed; without it, the row would show nothing about
    // status.
    if (productRunning) {
        product = runFrom(w.box.file("ailleurs/Tarvello.app/Contents/MacOS/Tarvello"));
        QVERIFY(product);
        // The start-up would refuse: status does not go through it.
        QCOMPARE(w.run({"install"}).status, 3);
    }
    // Taken after that refused install, so that only what status does can make a difference.
    const QStringList before = w.everything();

    const ProgramRun r = w.run({"status"}, unprivileged ? int(Unprivileged::accountId()) : -1);

    // Null in the rows without a running product. It is stopped before the checks, so a failure
    // does not skip this.
    if (product) {
        product->kill();
        product->waitForFinished();
    }
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QString());
    // The same six lines are expected in every row: 1.5 comes from the product's Info.plist, 1.0
    // from the bundle.
    QCOMPARE(r.out, "install-dir: " + w.prog + "\nprojects-dir: " + w.shared
                        + "\ninstalled-version: 1.5\ninstaller-version: 1.0\nproduct-link: yes\nhelp-link: yes\n");
    QCOMPARE(w.everything(), before);
}

void TestTarvelloSetupRuns::statusSaysIncomplete()
{
    World w;
    QVERIFY(w.makeBundle());
    QCOMPARE(w.run({"install"}).status, 0);
    QCOMPARE(w.status()["installed-version"], "1.5");
    // One missing program is enough for "incomplete", while the version is still read from the
    // other bundle.
    QVERIFY(QFile::remove(w.help + "/Contents/MacOS/Tarvhelp"));
    QCOMPARE(w.status()["installed-version"], "1.5 (incomplete)");
    // The version has lost its source and becomes "unknown"; the mark stays, since the help
    // program is still missing.
    QVERIFY(QFile::remove(w.prog + "/Contents/Info.plist"));
    QCOMPARE(w.status()["installed-version"], "unknown (incomplete)");
    // With both bundles gone the answer is "none", without the mark: nothing installed is not an
    // incomplete installation.
    QVERIFY(QDir(w.prog).removeRecursively() && QDir(w.help).removeRecursively());
    QCOMPARE(w.status()["installed-version"], "none");
}

// On a terminal, each part's percentage ends with one 100 % line.
void TestTarvelloSetupRuns::progressEndsOnce()
{
    World w;
    QVERIFY(w.makeBundle());
    // script takes the command as a single string for a shell, so the paths are quoted and the two
    // variables are set in front of the program.
    const QString command = "SETUP_ROOT=" + RemovalCases::shellQuoted(w.box.root()) + " HOME="
                            + RemovalCases::shellQuoted(w.box.home()) + " "
                            + RemovalCases::shellQuoted(w.bundle + "/Contents/MacOS/tarvello-setup")
                            + " install --components program,projects";
    QProcess p;
    // script gives the program a terminal to write to, which a plain pipe is not. -e passes on the
    // program's exit status, without which the check of exitCode() would say nothing about the
    // installer; the recording itself goes to /dev/null.
    p.start("script", {"-qec", command, "/dev/null"});
    QVERIFY(p.waitForFinished(120000));
    const QString screen = QString::fromUtf8(p.readAllStandardOutput());
    QCOMPARE(p.exitCode(), 0);
    // Prog1, Prog2, Aide and Data.
    QCOMPARE(screen.count("100 %"), 4);
}

// No GUI application is needed in the test process: the windowed installer is a process of its
// own, on the offscreen platform.
QTEST_GUILESS_MAIN(TestTarvelloSetupRuns)
#include "TestTarvelloSetupRuns.moc"
