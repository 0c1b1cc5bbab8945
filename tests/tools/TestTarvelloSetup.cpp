// tarvello-setup run as an administrator's script runs it, with no display:
// usage errors, an installation, a reinstallation and a removal with what
// status shows between them, the refused starts beside another installer or
// the product, and faults met during the run, each with its exit status and
// its French message on standard error.

#include "support/SampleProduct.h"
#include "support/Sandbox.h"
#include "support/Unattended.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const Plist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>CFBundleVersion</key><string>%1</string></dict></plist>\n";

class World {
public:
    World() { QDir().mkpath(box.home()); }

    // The bundle of a version of the sample product, whose product bundle
    // carries a real property list.
    bool makeBundle(int version)
    {
        const QString src = box.file("produit v" + QString::number(version));
        writeSampleProduct(src, version);
        writeBytes(src + "/prog1/Contents/Info.plist", QString(Plist).arg(QString::number(version) + ".5").toUtf8());
        return ::makeBundle(src, QString::number(version) + ".0", bundle);
    }

    ProgramRun run(const QStringList &args) const { return runUnattended(bundle, box.root(), box.home(), args); }

    // status's lines as a map.
    QMap<QString, QString> status() const
    {
        const ProgramRun r = run({"status"});
        QMap<QString, QString> m;
        if (r.status != 0)
            return m;
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts))
            m.insert(line.section(": ", 0, 0), line.section(": ", 1));
        return m;
    }

    Sandbox box;
    const QString bundle = box.file("livraison/Setup_Tarvello.app");
    const QString prog = box.root() + "/Applications/Tarvello.app";
    const QString help = box.root() + "/Applications/Tarvhelp.app";
    const QString shared = box.root() + "/Users/Shared/Tarvello";
    const QString desktop = box.home() + "/Desktop";
};

} // namespace

class TestTarvelloSetup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo(buildPath("Setup_Tarvello.app/Contents/MacOS/tarvello-setup")).isExecutable());
    }

    void help();
    void wrongUsage_data();
    void wrongUsage();
    void installStatusReinstallRemove();
    void refusedStart_data();
    void refusedStart();
    void missingPart();
    void refusedFolders();
};

void TestTarvelloSetup::help()
{
    World w;
    QVERIFY(w.makeBundle(1));
    const ProgramRun r = w.run({"--help"});
    QCOMPARE(r.status, 0);
    QVERIFY(r.out.startsWith("Usage: tarvello-setup COMMAND"));
    for (const char *word : {"install", "uninstall", "status", "verify", "--projects-dir", "--components",
                             "--with-projects", "--extra", "--user", "Exit status"})
        QVERIFY2(r.out.contains(word), word);
    QVERIFY(r.err.isEmpty());
}

void TestTarvelloSetup::wrongUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");

    QTest::newRow("no command") << QStringList{} << "aucune commande";
    QTest::newRow("unknown command") << QStringList{"installer"} << "commande inconnue « installer »";
    QTest::newRow("unknown component") << QStringList{"install", "--components", "program,raccourci"}
                                       << "composant inconnu « raccourci » (program,product-link,help-link,projects)";
    QTest::newRow("link without program") << QStringList{"install", "--components", "product-link,projects"}
                                          << "product-link et help-link demandent aussi program";
    QTest::newRow("value missing") << QStringList{"install", "--projects-dir"} << "valeur manquante après --projects-dir";
    QTest::newRow("empty folder") << QStringList{"install", "--projects-dir", ""} << "--projects-dir ne peut pas être vide";
    QTest::newRow("given twice") << QStringList{"install", "--components", "program", "--components", "projects"}
                                 << "option --components donnée deux fois";
    QTest::newRow("option of another command") << QStringList{"uninstall", "--components", "program"}
                                               << "option inconnue « --components » pour uninstall";
    QTest::newRow("status takes none") << QStringList{"status", "--with-projects"}
                                       << "option inconnue « --with-projects » pour status";
    QTest::newRow("verify takes --extra only") << QStringList{"verify", "--with-projects"}
                                               << "option inconnue « --with-projects » pour verify";
    QTest::newRow("extra given twice") << QStringList{"verify", "--extra", "--extra"}
                                       << "option --extra donnée deux fois";
    QTest::newRow("user for a query") << QStringList{"status", "--user", "root"}
                                      << "option inconnue « --user » pour status";
    QTest::newRow("user without a name") << QStringList{"uninstall", "--user"} << "valeur manquante après --user";
}

void TestTarvelloSetup::wrongUsage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    World w;
    QVERIFY(w.makeBundle(1));
    const ProgramRun r = w.run(args);
    QCOMPARE(r.status, 2);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err, "tarvello-setup: usage : " + error + " (voir tarvello-setup --help)\n");
    // Nothing was started: not even the shared data folder was made.
    QVERIFY(!QFileInfo::exists(w.box.root() + "/Users"));
}

void TestTarvelloSetup::installStatusReinstallRemove()
{
    World w;
    QVERIFY(w.makeBundle(1));
    QMap<QString, QString> status = w.status();
    QCOMPARE(status.keys(), QStringList({"help-link", "install-dir", "installed-version", "installer-version",
                                         "product-link", "projects-dir"}));
    QCOMPARE(status["installed-version"], "none");
    QCOMPARE(status["installer-version"], "1.0");
    QCOMPARE(status["install-dir"], "");
    QCOMPARE(status["product-link"], "no");

    // The defaults: program, product link, and the still empty projects folder.
    ProgramRun r = w.run(QStringList{"install"} + asCaller());
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, "Installation terminée.\n");
    QVERIFY2(r.err.contains("Installation des programmes dans " + w.prog + "\n"), qPrintable(r.err));
    QVERIFY(r.err.contains("Décompactage de Prog1 dans " + w.prog + "\n"));
    QVERIFY(r.err.contains("Installation du dossier des projets dans " + w.shared + "\n"));
    QVERIFY(!r.err.contains('%'));   // not a terminal: no percentage
    QVERIFY(QFileInfo::exists(w.prog + "/Contents/MacOS/Tarvello"));
    QVERIFY(QFileInfo::exists(w.help + "/Contents/MacOS/Tarvhelp"));
    QVERIFY(QFileInfo::exists(w.prog + "/Contents/Aide/page v1.html"));
    QCOMPARE(QFileInfo(w.desktop + "/TarvelloTime").symLinkTarget(), w.prog);
    QVERIFY(!QFileInfo(w.desktop + "/Tarvello Aide").isSymLink());
    QCOMPARE(readBytes(w.shared + "/Tarvello.ini"), QByteArray(SampleIni));

    status = w.status();
    QCOMPARE(status["install-dir"], w.prog);
    QCOMPARE(status["projects-dir"], w.shared);
    QCOMPARE(status["installed-version"], "1.5");
    QCOMPARE(status["product-link"], "yes");
    QCOMPARE(status["help-link"], "no");

    // Version 2 into another projects folder, with every component.
    QVERIFY(w.makeBundle(2));
    const QString projects = w.box.file("Mes projets d'été \"2026\"");
    r = w.run(QStringList{"install", "--projects-dir", projects, "--components",
                          "program,product-link,help-link,projects"} + asCaller());
    QCOMPARE(r.status, 0);
    QVERIFY(!QFileInfo::exists(w.prog + "/Contents/Aide/page v1.html"));
    QVERIFY(QFileInfo::exists(w.prog + "/Contents/Aide/pages/nouveautés v2.html"));
    QVERIFY(QFileInfo::exists(projects + "/Reference/Modèle.ref"));
    status = w.status();
    QCOMPARE(status["projects-dir"], projects);
    QCOMPARE(status["installed-version"], "2.5");
    QCOMPARE(status["installer-version"], "2.0");
    QCOMPARE(status["help-link"], "yes");

    // Again with the defaults: the filled projects folder is left alone,
    // and the links are proposed as they are, the help's kept.
    QVERIFY(writeBytes(projects + "/Tarvello.ini", "à moi"));
    r = w.run(QStringList{"install"} + asCaller());
    QCOMPARE(r.status, 0);
    QVERIFY(!r.err.contains("dossier des projets"));
    QCOMPARE(readBytes(projects + "/Tarvello.ini"), QByteArray("à moi"));
    QCOMPARE(w.status()["help-link"], "yes");
    QCOMPARE(w.status()["product-link"], "yes");

    r = w.run(QStringList{"uninstall", "--with-projects"} + asCaller());
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, "Désinstallation terminée.\n");
    for (const QString &gone : {w.prog, w.help, projects, w.desktop + "/TarvelloTime"})
        QVERIFY2(!QFileInfo::exists(gone) && !QFileInfo(gone).isSymLink(), qPrintable(gone));
    QVERIFY(QFileInfo::exists(w.shared + "/Tarvello.ini"));   // not the recorded folder any more
    status = w.status();
    QCOMPARE(status["installed-version"], "none");
    QCOMPARE(status["install-dir"], w.prog);
}

void TestTarvelloSetup::refusedStart_data()
{
    QTest::addColumn<QString>("running");   // below the sandbox; "" for the windowed installer
    QTest::addColumn<QString>("message");

    QTest::newRow("windowed installer") << "" << "Une instance de l'installateur est déjà active.";
    QTest::newRow("unattended run") << "autre/Setup_Tarvello.app/Contents/MacOS/tarvello-setup"
                                    << "Une instance de l'installateur est déjà active.";
    QTest::newRow("product") << "Applications/Tarvello.app/Contents/MacOS/Tarvello"
                             << "Veuillez fermer l'instance active d'Tarvello.";
}

void TestTarvelloSetup::refusedStart()
{
    QFETCH(QString, running);
    QFETCH(QString, message);
    World w;
    QVERIFY(w.makeBundle(1));
    std::unique_ptr<QProcess> other;
    if (running.isEmpty()) {
        // The windowed installer of the same bundle, on no screen at all,
        // past its own start-up checks: started together, each would see
        // the other, and its refusal could end before the run counted it.
        QVERIFY(writeBytes(w.shared + "/inst.dbg", ""));
        other = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SETUP_ROOT", w.box.root());
        env.insert("HOME", w.box.home());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        other->setProcessEnvironment(env);
        other->start(w.bundle + "/Contents/MacOS/Setup_Tarvello");
        QVERIFY(other->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(journalsHold(w.shared, "Lancement Setup_Tarvello"), 30000);
    } else {
        other = runFrom(w.box.file(running));
        QVERIFY(other);
    }
    // An installer's refusal names it.
    if (message.startsWith("Une instance"))
        message += QString(" (processus %1, compte %2)").arg(other->processId()).arg(asCaller().last());
    const ProgramRun r = w.run({"install"});
    other->kill();
    other->waitForFinished();
    QCOMPARE(r.status, 3);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err, "tarvello-setup: " + message + "\n");
    QVERIFY(!QFileInfo::exists(w.prog));
    QVERIFY(!QFileInfo::exists(w.desktop));
}

void TestTarvelloSetup::missingPart()
{
    World w;
    QVERIFY(w.makeBundle(1));
    QVERIFY(QFile::remove(w.bundle + "/Contents/InstData/Aide.txt"));
    const ProgramRun r = w.run(QStringList{"install"} + asCaller());
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out, "Installation incomplète :\nprogrammes : non installés (le fichier n'existe pas).\n"
                    "lien non créé : " + w.desktop + "/TarvelloTime.\n");
    QVERIFY2(r.err.contains("tarvello-setup: Fichier ") && r.err.contains("Aide.txt inexistant.  Réessayer ?\n"),
             qPrintable(r.err));
    // Given up, the rest of the run went on. The product lacks its help, so
    // neither bundle is put in place, and no desktop link leads to one; the
    // projects folder is installed.
    QVERIFY(!QFileInfo::exists(w.prog) && !QFileInfo(w.prog).isSymLink());
    QVERIFY(!QFileInfo::exists(w.help) && !QFileInfo(w.help).isSymLink());
    QVERIFY(!QFileInfo(w.desktop + "/TarvelloTime").isSymLink());
    QVERIFY(QFileInfo::exists(w.shared + "/Tarvello.ini"));
}

void TestTarvelloSetup::refusedFolders()
{
    World w;
    QVERIFY(w.makeBundle(1));
    // A projects folder that is not a whole path: nothing made or recorded.
    ProgramRun r = w.run({"install", "--projects-dir", "projets"});
    QCOMPARE(r.status, 1);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.startsWith("tarvello-setup: Le répertoire des projets doit être donné par son chemin complet"),
             qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(w.prog));
    QCOMPARE(w.status()["projects-dir"], "");

    // A projects folder that cannot be made.
    QVERIFY(writeBytes(w.box.file("bouchon"), "un fichier"));
    r = w.run({"install", "--projects-dir", w.box.file("bouchon/projets")});
    QCOMPARE(r.status, 1);
    QCOMPARE(r.err, "tarvello-setup: Impossible de créer le répertoire " + w.box.file("bouchon/projets") + "\n");
    QCOMPARE(w.status()["projects-dir"], "");

    // A recorded projects folder that is the home folder is not removed.
    QVERIFY(w.run({"install", "--projects-dir", w.box.home()}).status == 0);
    r = w.run({"uninstall", "--with-projects"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("tarvello-setup: Le dossier des projets ne sera pas supprimé : " + w.box.home()
                            + " c'est votre dossier personnel."),
             qPrintable(r.err));
    QCOMPARE(r.out, "Désinstallation incomplète :\ndossier des projets : non supprimé, c'est votre dossier personnel.\n");
    QVERIFY(QDir(w.box.home()).exists());
    QVERIFY(!QFileInfo::exists(w.prog));

    // A way through another account's link, for the superuser: refused,
    // the link named, nothing written at its end.
    if (::geteuid() == 0) {
        const QString user = w.box.file("autre");
        QVERIFY(QDir().mkpath(user) && QDir().mkpath(w.box.file("racine")));
        QVERIFY(QFile::link(w.box.file("racine"), user + "/lien"));
        const QByteArray u = QFile::encodeName(user);
        QVERIFY(::chmod(QFile::encodeName(w.box.path()).constData(), 0755) == 0);
        QVERIFY(::lchown((u + "/lien").constData(), 65534, 65534) == 0 && ::chown(u.constData(), 65534, 65534) == 0);
        r = w.run({"install", "--components", "projects", "--projects-dir", user + "/lien/Tarvello"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("le chemin passe par le lien symbolique « " + user + "/lien », qu'un autre compte a pu créer"),
                 qPrintable(r.err));
        QVERIFY(QDir(w.box.file("racine")).isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestTarvelloSetup)
#include "TestTarvelloSetup.moc"
