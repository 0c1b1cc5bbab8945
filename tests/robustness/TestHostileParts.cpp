// Damaged and hostile packed parts in the installation run, through the
// component page: over an existing installation, each part of the
// generator's corpus takes the place of one of the bundle's parts. Nothing
// outside the folders of the installation changes (a canary tree beside
// them, links to it planted in the destination), what was installed stays
// whole, the user sees one message, and the page reaches its done state.

#include "dialogs/utlDialogs.h"
#include "install/FAInstall.h"
#include "install/utlRun.h"

#include "robustness/Trees.h"
#include "support/InstallWorld.h"
#include "support/Pages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

const QString Done = QStringLiteral("Installation terminée.");

// The folder a part is unpacked into.
QString destinationOf(const QString &part)
{
    if (part == QLatin1String("Prog1"))
        return ProgPath;
    if (part == QLatin1String("Prog2"))
        return HelpPath;
    if (part == QLatin1String("Aide"))
        return HelpFolder();
    return ProjDir;
}

// Caps the size of any file this process writes, for the rows where a
// part would have to write more than it declares; a write past the cap
// fails instead of ending the process.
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

// Runs the component page with every box ticked and waits for its end.
// The page's run to its end; its end text is "Installation terminée." only
// when `whole`.
void runInstallationPage(bool whole)
{
    auto *page = NewForm<TFAInstall>();
    page->cbInstHelp->SetChecked(true);
    page->cbInstDoss->SetChecked(true);
    page->Show();
    click(page->btnInstall);
    QTRY_COMPARE_WITH_TIMEOUT(page->btnAnnul->text(), QStringLiteral("Quitter"), 300000);
    QVERIFY(page->btnAnnul->isEnabled());
    if (whole)
        QCOMPARE(page->lbInst->Text(), Done);
    else
        QVERIFY2(page->lbInst->Text().startsWith("Installation incomplète :"), qPrintable(page->lbInst->Text()));
    page->Free();
}

} // namespace

class TestHostileParts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup() { cancelPolls(); }
    void corpusInTheRun_data();
    void corpusInTheRun();
    void linkForTheNextPart_data();
    void linkForTheNextPart();

private:
    QTemporaryDir m_parts;
};

void TestHostileParts::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        QSKIP("python3 is needed to make the hostile parts");
    QVERIFY(m_parts.isValid());
    // "--big": a gibibyte of zeros, honest and declared as one mebibyte;
    // the generator streams it, nothing that size is held or stored.
    QCOMPARE(Trees::shell(QStringLiteral("python3 ")
                          + ShellQuote(sourcePath("tests/files/make_hostile_parts.py")) + QLatin1Char(' ')
                          + ShellQuote(m_parts.path()) + QStringLiteral(" --big")),
             0);
}

void TestHostileParts::corpusInTheRun_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expect");
    QTest::addColumn<QString>("prepare");
    QTest::addColumn<QString>("part");
    QFile f(m_parts.filePath(QStringLiteral("cases.json")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject cases = QJsonDocument::fromJson(f.readAll()).object();
    QVERIFY(cases.contains("gib_of_zeros.txt") && cases.contains("many_tiny.txt"));
    // Each case in turn takes the place of the product, the help bundle
    // and the projects folder's part.
    static const char *const parts[] = {"Prog1", "Prog2", "Data"};
    int i = 0;
    for (auto it = cases.begin(); it != cases.end(); ++it, ++i) {
        const QJsonObject c = it.value().toObject();
        const QString part = QLatin1String(parts[i % 3]);
        QTest::newRow(qPrintable(it.key() + QStringLiteral(" as ") + part))
            << it.key() << c["expect"].toString() << c["prepare"].toString() << part;
    }
}

void TestHostileParts::corpusInTheRun()
{
    QFETCH(QString, file);
    QFETCH(QString, expect);
    QFETCH(QString, prepare);
    QFETCH(QString, part);
    InstallWorld w;
    w.packVersion(1);
    RunInstallation(GlobalInstallPlan(true, true, true, true));
    QVERIFY(DialGateway::history().isEmpty());

    // A canary tree beside the installation; links to it in the destination.
    const QString canary = w.box.file("canary");
    QVERIFY(writeBytes(canary + "/garder.txt", "garder"));
    QVERIFY(writeBytes(canary + "/dossier/profond.txt", "profond"));
    const QString dest = destinationOf(part);
    const QString kind = prepare.section(':', 0, 0), name = prepare.section(':', 1);
    if (kind == "link")
        QVERIFY(QFile::link(canary, dest + '/' + name));
    else if (kind == "dir")
        QVERIFY(QDir().mkpath(dest + '/' + name));
    else if (kind == "file")
        QVERIFY(writeBytes(dest + '/' + name, "fichier"));
    QVERIFY(QFile::remove(PartPath(part)));
    QVERIFY(QFile::copy(m_parts.filePath(file), PartPath(part)));
    const QString journals = QDir(w.box.path()).relativeFilePath(SharedDir + "/Journaux");
    const auto before = Trees::snapshot(w.box.path());
    const bool tmpEvilBefore = QFileInfo::exists("/tmp/evil.txt");
    DialGateway::clearHistory();

    {
        // A part declared smaller than it inflates may write no more than
        // it declares: far less than this cap.
        std::unique_ptr<FileSizeCap> cap;
        if (expect == "TooLarge")
            cap = std::make_unique<FileSizeCap>(rlim_t(64) << 20);
        runInstallationPage(expect == "ok" || (!prepare.isEmpty() && (part == "Prog1" || part == "Prog2")));
    }

    const auto asked = DialGateway::history();
    // A bundle is built anew beside the old one: what its folder held is no
    // reason to refuse a part any more. The new entry wins over the one
    // prepared there, and a link there that leads outside is not carried
    // into the new bundle.
    const bool rebuilt = !prepare.isEmpty() && (part == "Prog1" || part == "Prog2");
    QStringList diff = Trees::differences(before, Trees::snapshot(w.box.path()));
    // Expected changes: the journal, the reinstallation flag, and what an
    // accepted part brings into its own destination.
    const QString ini = QDir(w.box.path()).relativeFilePath(ProjectsIniPath());
    const QString destRel = QDir(w.box.path()).relativeFilePath(dest);
    diff.removeIf([&](const QString &d) {
        const QString path = d.section(' ', 1);
        return path.startsWith(journals) || path == ini
               || (expect == "ok" && d.startsWith("created ") && path.startsWith(destRel + '/'))
               || (rebuilt && path.startsWith(destRel + '/'));
    });
    QVERIFY2(diff.isEmpty(), qPrintable(diff.join('\n')));
    QCOMPARE(readBytes(ProjectsIniPath()),
             QByteArray(SampleIni).replace(PresFlagFirst, PresFlagAgain));
    QCOMPARE(QFileInfo::exists("/tmp/evil.txt"), tmpEvilBefore);
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/evil.txt") || tmpEvilBefore);

    if (rebuilt) {
        QVERIFY2(asked.isEmpty(), qPrintable(asked.value(0).mess));
        QVERIFY(QFileInfo(dest + '/' + name).symLinkTarget() != canary);
        return;
    }
    if (expect == "ok") {
        QVERIFY2(asked.isEmpty(), qPrintable(asked.value(0).mess));
        QVERIFY(!w.journal().contains("Échec du décompactage de " + part + " dans " + dest));
        return;
    }
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].icon, QStringLiteral("E"));
    QVERIFY2(asked[0].mess.startsWith("Le fichier " + PartPath(part) + " ne peut pas être décompacté :\r\n"),
             qPrintable(asked[0].mess));
    if (expect == "TooLarge")
        QVERIFY2(asked[0].mess.contains("dépasse la taille annoncée"), qPrintable(asked[0].mess));
    QVERIFY(w.journal().contains("Échec du décompactage de " + part + " dans " + dest));
}

void TestHostileParts::linkForTheNextPart_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("messages");
    // The product part carries the help folder as a link to the canary: the
    // help part, unpacked after it, would write into the canary.
    QTest::newRow("product part plants the help folder as a link") << "plant absolute" << 1;
    QTest::newRow("product part plants a relative link") << "plant relative" << 1;
    // Something else left the link there before the run.
    QTest::newRow("help folder already a link") << "help link" << 0;
    // The bundle is built anew beside the old one: the link goes with it.
    QTest::newRow("product folder of the bundle already a link") << "resources link" << 0;
    QTest::newRow("projects sub-folder already a link") << "projects link" << 1;
}

void TestHostileParts::linkForTheNextPart()
{
    QFETCH(QString, setup);
    QFETCH(int, messages);
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        QSKIP("zip is needed to make a part holding a link");
    InstallWorld w;
    w.packVersion(1);
    const QString canary = w.box.file("canary");
    QVERIFY(writeBytes(canary + "/garder.txt", "garder"));
    QVERIFY(writeBytes(canary + "/index.html", "canari"));
    QVERIFY(writeBytes(canary + "/Exemple.prj", "canari"));

    if (setup.startsWith("plant")) {
        // The product's own content with the link added, zipped keeping links.
        const QString src = w.box.file("hostile");
        writeSampleProduct(w.box.file("v1"), 1);
        QCOMPARE(Trees::shell("cp -R " + ShellQuote(w.box.file("v1/prog1")) + " " + ShellQuote(src)), 0);
        const QString target = setup.endsWith("absolute") ? canary : "../../../canary";
        QVERIFY(QFile::link(target, src + "/Contents/Aide"));
        QCOMPARE(Trees::shell("cd " + ShellQuote(src) + " && zip -qry ../p.zip . && xxd -p -u ../p.zip | tr -d '\\n' > "
                              + ShellQuote(PartPath("Prog1"))),
                 0);
    } else if (setup == "help link") {
        QVERIFY(QDir().mkpath(ProgPath + "/Contents"));
        QVERIFY(QFile::link(canary, HelpFolder()));
    } else if (setup == "resources link") {
        QVERIFY(QDir().mkpath(ProgPath + "/Contents"));
        QVERIFY(QFile::link(canary, ProgPath + "/Contents/Resources"));
    } else {
        QVERIFY(QDir().mkpath(ProjDir));
        QVERIFY(QFile::link(canary, ProjDir + "/Projets"));
    }
    const auto canaryBefore = Trees::snapshot(canary);

    runInstallationPage(messages == 0);

    QCOMPARE(Trees::snapshot(canary), canaryBefore);
    const auto asked = DialGateway::history();
    QCOMPARE(asked.size(), messages);
    for (const DialRequest &r : asked)
        QVERIFY2(r.mess.startsWith("Le fichier ") && r.mess.contains("ne peut pas être décompacté"),
                 qPrintable(r.mess));
    // A refused product part leaves no product bundle on a first
    // installation; otherwise the help always lands in a real folder inside
    // it.
    if (setup.startsWith("plant")) {
        QVERIFY(!QFileInfo::exists(ProgPath) && !QFileInfo(ProgPath).isSymLink());
        return;
    }
    QVERIFY(!QFileInfo(HelpFolder()).isSymLink());
    QVERIFY(!QFileInfo(ProgPath + "/Contents/Resources").isSymLink());
    QCOMPARE(readBytes(HelpFolder() + "/index.html"), QByteArray("aide/index.html version 1\n"));
}

QTEST_MAIN(TestHostileParts)
#include "TestHostileParts.moc"
