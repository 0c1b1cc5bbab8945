// Hostile folder names through the installation and removal pages: the
// same name for the program folder (the links' targets), the projects
// folder, the home folder (and so the desktop) and the folder holding the
// installer's own bundle. Each name is one argument for every command;
// a name that a shell would run leaves a canary file, which must never
// appear, and nothing beside the installed folders goes.

#include "dialogs/utlDialogs.h"
#include "install/FAInstall.h"
#include "install/FAUninstal.h"

#include "robustness/Trees.h"
#include "support/InstallWorld.h"
#include "support/Pages.h"

#include <QScopeGuard>
#include <QtTest>

class TestHostileNames : public QObject {
    Q_OBJECT

private slots:
    void init() { Application().Reset(); }
    void cleanup()
    {
        cancelPolls();
        Application().Reset();
    }
    void installAndRemove_data();
    void installAndRemove();
};

void TestHostileNames::installAndRemove_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("spaces") << "Mes  projets touch canary";
    QTest::newRow("single quote") << "l'été'; touch canary; '";
    QTest::newRow("double quote") << "dit \"oui\"; touch canary; \"";
    QTest::newRow("command substitution") << "$(touch canary)";
    QTest::newRow("backticks") << "`touch canary`";
    QTest::newRow("variable") << "${HOME}x$PATH";
    QTest::newRow("semicolon") << "a;touch canary;b";
    QTest::newRow("ampersand") << "a&touch canary&b";
    QTest::newRow("pipe") << "a|touch canary|b";
    QTest::newRow("redirections") << "a>canary<b";
    QTest::newRow("star") << "*";
    QTest::newRow("question mark") << "?";
    QTest::newRow("bracket") << "[ab";
    QTest::newRow("tilde") << "~";
    QTest::newRow("leading dash") << "-rf";
    QTest::newRow("tab") << "a\tb";
    QTest::newRow("newline") << "a\ntouch canary";
    QTest::newRow("non-ASCII") << "Événement déjà vu ñ";
    // 255 bytes in UTF-8: the longest name a folder can have.
    QTest::newRow("255 bytes") << QString(127, QChar(0xE9)) + "x";
}

void TestHostileNames::installAndRemove()
{
    QFETCH(QString, name);
    QCOMPARE(name.toUtf8().size() <= 255, true);
    // The installer's bundle in a folder of that name.
    InstallWorld w(name + "/Setup_Tarvello.app");
    ProgPath = w.box.file("apps/" + name + "/Tarvello.app");
    HelpPath = w.box.file("apps/" + name + "/Tarvhelp.app");
    ProjDir = w.box.file("projets/" + name);
    const QString home = w.box.file("maison/" + name);
    qputenv("HOME", QFile::encodeName(home));
    DesktopDir = home + "/Desktop";
    QVERIFY(QDir().mkpath(DesktopDir));
    w.packVersion(1);
    // Neighbours that a split, globbed or expanded name would reach.
    for (const QString &n : {QString("apps/%1/voisin.txt"), QString("apps/voisin.txt"),
                             QString("projets/voisin/garder.txt"), QString("maison/%1/garder.txt"),
                             QString("maison/voisin.txt"), QString("a/garder.txt"), QString("b")})
        QVERIFY(writeBytes(w.box.file(QString(n).replace("%1", name)), "garder"));
    // Shell commands run in the current folder: make it one we watch.
    const QString cwd = w.box.file("courant");
    QVERIFY(QDir().mkpath(cwd));
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd));
    const auto restoreCwd = qScopeGuard([&] { QDir::setCurrent(oldCwd); });

    auto *page = NewForm<TFAInstall>();
    page->cbInstHelp->SetChecked(true);
    page->cbInstDoss->SetChecked(true);
    page->Show();
    click(page->btnInstall);
    QTRY_COMPARE_WITH_TIMEOUT(page->lbInst->Text(), QString("Installation terminée."), 60000);
    page->Free();
    QVERIFY2(DialGateway::history().isEmpty(), qPrintable(DialGateway::history().value(0).mess));
    QCOMPARE(QFileInfo(ProductLinkPath()).symLinkTarget(), ProgPath);
    QCOMPARE(QFileInfo(HelpLinkPath()).symLinkTarget(), HelpPath);
    QCOMPARE(readBytes(ProgPath + "/Contents/Aide/index.html"), QByteArray("aide/index.html version 1\n"));
    QCOMPARE(readBytes(ProjectsIniPath()), QByteArray(SampleIni));

    // The next launch finds the projects folder in the settings store, as
    // the directory page recorded it.
    QVERIFY(AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), "ProjDir", ProjDir));
    delete AppSys;
    AppSys = new MacSys(AppFiles);
    QCOMPARE(AppSys->GetRegInfoValue(RegCurrentUser, ProductKey(), "ProjDir"), ProjDir);
    const auto kept = Trees::snapshot(w.box.path());

    DialGateway::addRule("Désinstallation terminée.", "O");
    whenShown<TFAUninstal>([](TFAUninstal *p) {
        click(p->cbInstDoss);
        click(p->btnUninst);
    });
    auto *removal = NewForm<TFAUninstal>();
    removal->ShowModal();
    removal->Free();

    const auto asked = DialGateway::history();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].mess, QString("Désinstallation terminée."));
    for (const QString &gone : {ProgPath, HelpPath, ProjDir, ProductLinkPath(), HelpLinkPath()})
        QVERIFY2(!QFileInfo::exists(gone) && !QFileInfo(gone).isSymLink(), qPrintable(gone));
    // Everything else is as it was: only the installed folders and links went.
    QStringList diff = Trees::differences(kept, Trees::snapshot(w.box.path()));
    diff.removeIf([&](const QString &d) {
        const QString path = d.section(' ', 1);
        for (const QString &gone : {ProgPath, HelpPath, ProjDir, ProductLinkPath(), HelpLinkPath()}) {
            const QString g = QDir(w.box.path()).relativeFilePath(gone);
            if (d.startsWith("removed ") && (path == g || path.startsWith(g + '/')))
                return true;
        }
        // The journal gains lines.
        return path.startsWith(QDir(w.box.path()).relativeFilePath(SharedDir + "/Journaux"));
    });
    QVERIFY2(diff.isEmpty(), qPrintable(diff.join('\n')));
    // No command hidden in a name ran, wherever it would have run.
    for (const QString &where : {cwd, w.box.path(), home, oldCwd})
        QVERIFY2(!QFileInfo::exists(where + "/canary"), qPrintable(where));
}

QTEST_MAIN(TestHostileNames)
#include "TestHostileNames.moc"
