// The installation and removal runs without their pages: what lands where,
// what a reinstallation replaces and keeps, parts that cannot be unpacked,
// the checks of a projects folder, and a removal that stays inside the
// folders it was given.

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "install/utlInstall.h"
#include "install/utlRun.h"
#include "journal/clsDebug.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"

#include "support/InstallWorld.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Every file (its bytes) and link (its target) below a folder.
QMap<QString, QByteArray> contents(const QString &root)
{
    // Keys are paths relative to the root, and the map sorts them, so two snapshots compare equal
    // whatever order the disk lists its entries in. Folders themselves leave no key: an empty
    // folder that appears or goes does not show in a comparison.
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        const QString rel = QDir(root).relativeFilePath(fi.filePath());
        // The link test comes first because isFile() follows links: a link to a file would
        // otherwise be recorded with its target's bytes and look the same as a copy of that file.
        // The iterator does not descend into linked folders either, so nothing outside the root is
        // read.
        if (fi.isSymLink())
            out[rel] = "-> " + QFile::encodeName(fi.symLinkTarget());
        else if (fi.isFile())
            out[rel] = readBytes(fi.filePath());
    }
    return out;
}

// The list is taken by value, so an expression such as two lists joined with + can be passed and
// the caller's own list keeps its order. List comparison depends on order, hence the sort before
// an expected tree is compared.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

// Zip fields are little-endian, so the low byte goes first: 0x4b50 is appended as 50 4B. The shift
// needs an unsigned value, which leaves just the high byte for the second append.
void le16(QByteArray &b, quint16 v)
{
    b.append(char(v & 0xFF)).append(char(v >> 8));
}

// The low half goes before the high half, each through le16. The signature 0x04034b50 becomes 50
// 4B, then 03 04, which are the bytes "PK" 3 4 that open a zip entry.
void le32(QByteArray &b, quint32 v)
{
    le16(b, quint16(v & 0xFFFF));
    le16(b, quint16(v >> 16));
}

// A zip archive of stored entries, names taken as given.
QByteArray storedZip(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    // One pass builds both halves of the archive: zip collects the local headers with their data,
    // while central collects the matching directory records. The directory can only be appended
    // after the loop, because the format places it behind the last entry. Names are written
    // unchecked, which lets a test produce "../" or absolute names that ordinary zip tools would
    // alter.
    QByteArray zip, central;
    for (const auto &[name, data] : entries) {
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        // The offset must be read before this entry's header is appended, since the directory
        // record points at the start of that header. With a first entry "a" holding "x", the
        // header takes 30 bytes, the name 1 and the data 1, so the second entry gets offset 32.
        const quint32 offset = quint32(zip.size());
        // These 26 bytes, from the version needed to the length of the extra field, are laid out
        // the same way in the local header and in the directory record. Building them once keeps
        // the two copies in agreement.
        QByteArray common;
        le16(common, 20);   // version needed
        le16(common, 0);    // flags
        le16(common, 0);    // stored
        le16(common, 0);    // time
        // A zip date packs the day in the low five bits and the month in the next four, with years
        // counted from 1980: 0x21 is 1 January 1980. Zero would mean month 0 and day 0, which is
        // no date.
        le16(common, 0x21); // date
        le32(common, crc);
        // The compressed size, then the uncompressed one. They are equal because a stored entry is
        // not compressed.
        le32(common, quint32(data.size()));
        le32(common, quint32(data.size()));
        le16(common, quint16(name.size()));
        le16(common, 0);    // extra
        le32(zip, 0x04034b50);
        zip += common + name + data;
        le32(central, 0x02014b50);
        le16(central, 20);  // made by
        central += common;
        le16(central, 0);   // comment
        le16(central, 0);   // disk
        le16(central, 0);   // internal attributes
        le32(central, 0);   // external attributes
        le32(central, offset);
        central += name;
    }
    // The directory starts where the last entry ends, so this has to be read before central is
    // appended. The end record below repeats it together with the directory's size.
    const quint32 cdOffset = quint32(zip.size());
    zip += central;
    le32(zip, 0x06054b50);
    le16(zip, 0);
    le16(zip, 0);
    // The count is written twice: the entries on this disk, then those in the whole archive. An
    // archive kept in one piece has the same number in both.
    le16(zip, quint16(entries.size()));
    le16(zip, quint16(entries.size()));
    le32(zip, quint32(central.size()));
    le32(zip, cdOffset);
    le16(zip, 0);
    // Part files hold the archive as hexadecimal text, two characters for each byte, in capitals:
    // the opening "P" becomes "50". The result can therefore be written straight to a PartPath()
    // file.
    return zip.toHex().toUpper();
}

// A small tmpfs mounted on a folder for the life of the object.
class TmpfsMount {
public:
    // Unmounts only what mount() managed to mount, as m_dir stays empty after a failure. A test
    // that declares this object after its InstallWorld has it destroyed first, so the disk is gone
    // before the world is torn down.
    ~TmpfsMount()
    {
        if (!m_dir.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {m_dir});
    }
    // The folder is created first because a mount point must exist. QProcess::execute() gives a
    // negative number when the program cannot start or crashes, so testing for anything but 0
    // covers that as well as a refusal by mount itself.
    bool mount(const QString &dir)
    {
        QDir().mkpath(dir);
        if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m", "tmpfs", dir}) != 0)
            return false;
        m_dir = dir;
        return true;
    }

private:
    // Empty until a mount has succeeded; the destructor relies on that.
    QString m_dir;
};

} // namespace

// Qt Test calls each "_data" slot before the slot of the same name, then runs that slot once per
// row. There is no init or cleanup slot here, so each test builds its world as a local object and
// takes nothing from the test before it.
class TestUtlInstall : public QObject {
    Q_OBJECT

private slots:
    void paths();
    void firstInstallation();
    void reinstallation();
    void desktopLinks_data();
    void desktopLinks();
    void noDesktopWithoutHome_data();
    void noDesktopWithoutHome();
    void presentationFlag_data();
    void presentationFlag();
    void partThatCannotBeUnpacked_data();
    void partThatCannotBeUnpacked();
    void projectsFolderFilled_data();
    void projectsFolderFilled();
    void projDirRefusal_data();
    void projDirRefusal();
    void removalOfThePrograms();
    void removalOfTheProjectsFolder();
    void removalKnowsTheProjectsPart_data();
    void removalKnowsTheProjectsPart();
    void removalRefusesWholeDisksAndHomes_data();
    void removalRefusesWholeDisksAndHomes();
    void removalRefusesSystemFolders_data();
    void removalRefusesSystemFolders();
    void removalRefusesWholeVolumes_data();
    void removalRefusesWholeVolumes();
    void removedSharedFolderIsMadeAgain();
    void hostileNamesEndToEnd_data();
    void hostileNamesEndToEnd();
};

void TestUtlInstall::paths()
{
    InstallWorld w;
    QCOMPARE(InstDataDir(), w.bundle + "/Contents/InstData");
    QCOMPARE(PartPath("Prog1"), w.bundle + "/Contents/InstData/Prog1.txt");
    QCOMPARE(HelpFolder(), ProgPath + "/Contents/Aide");
    QCOMPARE(ProductLinkPath(), w.box.home() + "/Desktop/TarvelloTime");
    QCOMPARE(HelpLinkPath(), w.box.home() + "/Desktop/Tarvello Aide");
    QCOMPARE(ProjectsIniPath(), SharedDir + "/Tarvello.ini");
    // A "|" chosen by the user stays a character of the name.
    QCOMPARE(JoinPath("/a|b/", "c|d", "e"), QString("/a|b/c/d.e"));
}

void TestUtlInstall::firstInstallation()
{
    InstallWorld w;
    w.packVersion(1);
    RunInstallation(GlobalInstallPlan(true, true, true, true));

    // The help pages are unpacked inside the product bundle, under Contents/Aide, so the product's
    // tree is its own files plus those of the help part. The comparison is of the whole tree: an
    // extra or leftover file fails it.
    QCOMPARE(fileTree(ProgPath), sorted(sampleFiles("prog1", 1) + QStringList{"Contents/Aide/index.html", "Contents/Aide/page v1.html"}));
    QCOMPARE(fileTree(HelpPath), sorted(sampleFiles("prog2", 1)));
    QVERIFY(fileTree(ProjDir).contains("Projets/Exemple.prj"));
    QVERIFY(fileTree(ProjDir).contains("Reference/Modèle.ref"));
    QCOMPARE(QFileInfo(ProductLinkPath()).symLinkTarget(), ProgPath);
    QCOMPARE(QFileInfo(HelpLinkPath()).symLinkTarget(), HelpPath);
    // A first installation keeps the flag as shipped.
    QCOMPARE(readBytes(ProjectsIniPath()), QByteArray(SampleIni));
    QVERIFY(DialGateway::history().isEmpty());
    // The whole journal is compared, so a run without trouble writes these two lines and nothing
    // else. Any new journal line in the run has to be added here.
    QCOMPARE(w.journal(), QStringList({"Installation d'Tarvello", "Installation programmes terminée"}));
}

void TestUtlInstall::reinstallation()
{
    InstallWorld w;
    w.packVersion(1);
    RunInstallation(GlobalInstallPlan(true, true, false, true));
    // This file comes from no part. It is put among the shipped projects so that a second run
    // which emptied the folder before unpacking would be caught.
    QVERIFY(writeBytes(ProjDir + "/Projets/Mon projet.prj", "à moi"));

    w.packVersion(2);
    RunInstallation(GlobalInstallPlan(true, true, false, true));

    // The help pages are those of version 2 only; files of the product
    // bundle that version 2 lacks stay.
    QCOMPARE(fileTree(HelpFolder()), QStringList({"index.html", "pages/nouveautés v2.html"}));
    QCOMPARE(readBytes(HelpFolder() + "/index.html"), QByteArray("aide/index.html version 2\n"));
    QVERIFY(QFileInfo::exists(ProgPath + "/Contents/Resources/ancien module.dat"));
    QVERIFY(QFileInfo::exists(ProgPath + "/Contents/Resources/nouveau module.dat"));
    QCOMPARE(readBytes(ProgPath + "/Contents/Info.plist"), QByteArray("prog1/Contents/Info.plist version 2\n"));
    // The user's own project stays; the ini tells the product it was reinstalled.
    QCOMPARE(readBytes(ProjDir + "/Projets/Mon projet.prj"), QByteArray("à moi"));
    // The second run finds an ini already in place, so the shipped text is expected with its flag
    // turned from O to N. presentationFlag() covers the rule in detail.
    QCOMPARE(readBytes(ProjectsIniPath()), QByteArray(SampleIni).replace("<disp>O<", "<disp>N<"));
    QVERIFY(DialGateway::history().isEmpty());
}

void TestUtlInstall::desktopLinks_data()
{
    QTest::addColumn<bool>("productLink");
    QTest::addColumn<bool>("helpLink");
    QTest::addColumn<QString>("before");   // what stands at both names first
    QTest::newRow("both, over stale links") << true << true << "stale links";
    QTest::newRow("both, over plain files") << true << true << "plain files";
    QTest::newRow("product only, over stale links") << true << false << "stale links";
    // The product link is not asked for, yet a plain file stands at its name. The run is expected
    // to clear that name as well, so a choice left off means that nothing stands there afterwards.
    QTest::newRow("help only, over plain files") << false << true << "plain files";
    QTest::newRow("none, over stale links") << false << false << "stale links";
    QTest::newRow("both, no desktop folder yet") << true << true << "no desktop";
}

void TestUtlInstall::desktopLinks()
{
    QFETCH(bool, productLink);
    QFETCH(bool, helpLink);
    QFETCH(QString, before);
    InstallWorld w;
    w.packVersion(1);
    // A real, empty folder, so that the stale links resolve. Anything written through one of them
    // would land here, where the end of the test looks for it.
    const QString elsewhere = w.box.file("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    // In the "no desktop" row the folder is left out on purpose: the run itself has to create it
    // before it can place a link.
    if (before != "no desktop")
        QVERIFY(QDir().mkpath(DesktopDir));
    for (const QString &link : {ProductLinkPath(), HelpLinkPath()}) {
        if (before == "stale links")
            QVERIFY(QFile::link(elsewhere, link));
        else if (before == "plain files")
            QVERIFY(writeBytes(link, "un fichier"));
    }

    RunInstallation(GlobalInstallPlan(true, productLink, helpLink, false)).Succeeded();

    const QFileInfo prod(ProductLinkPath()), help(HelpLinkPath());
    QCOMPARE(prod.isSymLink(), productLink);
    QCOMPARE(help.isSymLink(), helpLink);
    // exists() follows links and is false for one whose target is missing, so isSymLink() is asked
    // too. Together they are false only when nothing stands at the name, neither a plain file nor
    // a dangling link.
    QCOMPARE(prod.exists() || prod.isSymLink(), productLink);
    QCOMPARE(help.exists() || help.isSymLink(), helpLink);
    if (productLink)
        QCOMPARE(prod.symLinkTarget(), ProgPath);
    if (helpLink)
        QCOMPARE(help.symLinkTarget(), HelpPath);
    // Links are replaced, never followed.
    QVERIFY(QFileInfo(elsewhere).isDir());
    QVERIFY(QDir(elsewhere).isEmpty());
}

void TestUtlInstall::noDesktopWithoutHome_data()
{
    QTest::addColumn<bool>("removal");
    QTest::newRow("installation") << false;
    QTest::newRow("removal") << true;
}

// HOME empty and an account the user database does not know: no link and no
// desktop folder anywhere, the disk's root least of all.
void TestUtlInstall::noDesktopWithoutHome()
{
    RUN_AS_UNKNOWN_USER();
    QFETCH(bool, removal);
    // The case needs both an empty HOME and an account missing from the user database, otherwise a
    // home folder could still be found. When the process is not running under that account, the
    // test is skipped rather than passed without proving anything.
    if (::geteuid() != Unprivileged::unknownAccountId())
        QSKIP("needs the suite to run as root, to start the case under an account without a home folder");
    QVERIFY(!getpwuid(getuid()));
    InstallWorld w;
    w.packVersion(1);
    // HOME is emptied only once the world is built and packed. DesktopDir is a global that already
    // has a value by then, so it must be asked for again to reflect the missing home.
    qputenv("HOME", QByteArray());
    DesktopDir = AppSys->DesktopPath();
    QCOMPARE(DesktopDir, QString());
    // With DesktopDir empty, a link path joined without a check would be "/TarvelloTime", at the
    // root of the disk. Listing the root before and after the run would show it.
    const QStringList rootBefore = QDir("/").entryList(QDir::AllEntries | QDir::Hidden | QDir::System);

    if (removal) {
        // Both links are asked for even though there is no desktop, so the installation and then
        // the removal each have to get past the missing folder and still deal with the programs.
        RunInstallation(GlobalInstallPlan(true, true, true, false)).Succeeded();
        RunRemoval(GlobalRemovalPlan(true, false)).Succeeded();
        QVERIFY(!QFileInfo::exists(ProgPath));
    } else {
        RunInstallation(GlobalInstallPlan(true, true, true, false)).Succeeded();
        QVERIFY(QFileInfo(ProgPath + "/Contents/Info.plist").isFile());
    }

    QVERIFY(DialGateway::history().isEmpty());
    QCOMPARE(QDir("/").entryList(QDir::AllEntries | QDir::Hidden | QDir::System), rootBefore);
    QVERIFY(!QFileInfo::exists(w.box.home() + "/Desktop"));
    QVERIFY2(w.journal().contains("Dossier personnel inconnu : liens du bureau non traités"),
             qPrintable(w.journal().join('\n')));
}

void TestUtlInstall::presentationFlag_data()
{
    // The three columns follow one ini: what stands before the run, what the part ships and what
    // is left. Whether a file stood there decides the outcome, not its content: "ancien" and "x"
    // both lead to the N flag, and an absent file keeps O.
    QTest::addColumn<QByteArray>("before");    // the ini in place, "" for none
    QTest::addColumn<QByteArray>("shipped");   // the ini in the packed part
    QTest::addColumn<QByteArray>("after");
    const QByteArray o("<pres><disp>O</disp></pres>"), n("<pres><disp>N</disp></pres>");
    QTest::newRow("first installation") << QByteArray() << o << o;
    QTest::newRow("reinstallation") << QByteArray("ancien") << o << n;
    // Two flags go in and one changes: O, line break, O becomes N, line break, O. A replacement of
    // every match would fail this row.
    QTest::newRow("only the first flag") << QByteArray("x") << o + "\r\n" + o << n + "\r\n" + o;
    QTest::newRow("case matters") << QByteArray("x") << QByteArray("<pres><disp>o</disp></pres>")
                                  << QByteArray("<pres><disp>o</disp></pres>");
    QTest::newRow("no flag") << QByteArray("x") << QByteArray("rien") << QByteArray("rien");
    // E9 and E0 followed by these characters are not valid UTF-8, so reading the ini as UTF-8 and
    // writing it back would damage them. When editing the literals, note that a hexadecimal escape
    // takes in every hexadecimal digit after it: "\xE9" must not be followed directly by a letter
    // from a to f.
    QTest::newRow("bytes above 127 kept") << QByteArray("x") << QByteArray("d\xE9j\xE0 ") + o
                                          << QByteArray("d\xE9j\xE0 ") + n;
}

void TestUtlInstall::presentationFlag()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, shipped);
    QFETCH(QByteArray, after);
    InstallWorld w;
    // The projects part is packed by hand to control its ini. The run below asks for nothing but
    // the projects, so the other parts need not exist.
    QVERIFY(writeBytes(w.box.file("data/Projets/p.prj"), "p"));
    QVERIFY(writeBytes(w.box.file("data/Tarvello.ini"), shipped));
    w.pack("Data", w.box.file("data"));
    if (!before.isEmpty())
        QVERIFY(writeBytes(ProjectsIniPath(), before));
    RunInstallation(GlobalInstallPlan(false, false, false, true)).Succeeded();
    QCOMPARE(readBytes(ProjectsIniPath()), after);
}

void TestUtlInstall::partThatCannotBeUnpacked_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("asked");   // start of the one message shown
    QTest::newRow("missing Prog1, answered Non") << "Prog1" << "missing" << "Fichier ";
    QTest::newRow("Aide not hexadecimal") << "Aide" << "garbage" << "Le fichier ";
    QTest::newRow("Prog2 cut short") << "Prog2" << "truncated" << "Le fichier ";
    QTest::newRow("Data leaving its folder") << "Data" << "escape" << "Le fichier ";
    QTest::newRow("Prog1 with an absolute name") << "Prog1" << "absolute" << "Le fichier ";
}

void TestUtlInstall::partThatCannotBeUnpacked()
{
    QFETCH(QString, part);
    QFETCH(QString, damage);
    QFETCH(QString, asked);
    InstallWorld w;
    w.packVersion(1);
    // A complete version 1 goes in first, so that a failed update has something to preserve. The
    // snapshot of the product bundle also covers the help pages, which lie inside it.
    RunInstallation(GlobalInstallPlan(true, true, true, true));
    const QMap<QString, QByteArray> productBefore = contents(ProgPath);
    w.packVersion(2);

    const QString path = PartPath(part);
    const QString canary = w.box.file("canary");
    if (damage == "missing") {
        QVERIFY(QFile::remove(path));
        // A missing part leads to a question that needs an answer, unlike the other kinds of
        // damage, so the rule answers N to the message starting with "Fichier ".
        DialGateway::addRule("Fichier ", "N");
    } else if (damage == "garbage") {
        // Eighteen characters, an even number, of which the first sixteen are valid digits. The
        // two letters at the end are all that is wrong, so a check of the opening characters or of
        // the length would not find it.
        QVERIFY(writeBytes(path, "0123456789ABCDEFZZ"));
    } else if (damage == "truncated") {
        const QByteArray hex = readBytes(path);
        // Division binds tighter than &, so this is half the length with its lowest bit cleared:
        // 2006 digits give 1003, then 1002. Whole pairs of digits remain, and the text still
        // decodes; what is missing is the end of the archive, where the zip directory lies.
        QVERIFY(writeBytes(path, hex.left(hex.size() / 2 & ~1)));
    } else if (damage == "escape") {
        // The projects folder is four levels below the sandbox.
        QVERIFY(writeBytes(path, storedZip({{"Projets/x.prj", "x"}, {"../../../../canary", "dehors"}})));
    } else {
        // The name is the canary's own full path, so an unpacker that took absolute names as they
        // stand would create exactly the file tested for below.
        QVERIFY(writeBytes(path, storedZip({{QFile::encodeName(canary), "dehors"}})));
    }
    DialGateway::clearHistory();

    const RunResult result = RunInstallation(GlobalInstallPlan(true, true, true, true));

    const auto history = DialGateway::history();
    // One damaged part leads to one message, even though the run continues with the other steps.
    QCOMPARE(history.size(), 1);
    QVERIFY2(history[0].mess.startsWith(asked), qPrintable(history[0].mess));
    QVERIFY2(history[0].mess.contains(path), qPrintable(history[0].mess));
    QVERIFY(!QFileInfo::exists(canary));
    QVERIFY(w.journal().contains("Échec du décompactage de " + part + " dans "
                                 + (part == "Prog1" ? ProgPath : part == "Prog2" ? HelpPath
                                    : part == "Aide" ? HelpFolder() : ProjDir)));
    // The product is one unit: when any of its parts failed, both bundles
    // and the help are the whole old ones; otherwise both are version 2.
    const bool programs = part != "Data";
    // A damaged Prog1, Prog2 or Aide leaves all the programs at version 1, while the projects step
    // still succeeds. A damaged Data does the reverse: the programs move to version 2 and only the
    // projects step fails.
    if (programs) {
        QCOMPARE(contents(ProgPath), productBefore);
    } else {
        QVERIFY(QFileInfo::exists(ProgPath + "/Contents/Resources/nouveau module.dat"));
        QCOMPARE(fileTree(HelpFolder()), QStringList({"index.html", "pages/nouveautés v2.html"}));
    }
    QCOMPARE(readBytes(HelpPath + "/Contents/Info.plist"),
             QByteArray("prog2/Contents/Info.plist version ") + (programs ? "1" : "2") + "\n");
    // The result says which step failed, and the page's end text with it.
    QVERIFY(!result.Succeeded());
    // The run reports two steps, the programs first and the projects second. The help is part of
    // the first, and the desktop links have no step of their own.
    QCOMPARE(result.steps.size(), 2);
    QCOMPARE(result.steps[0].outcome, programs ? RunStep::Failed : RunStep::Done);
    QCOMPARE(result.steps[1].outcome, programs ? RunStep::Done : RunStep::Failed);
    QCOMPARE(result.SummaryLines().value(0), QString("Installation incomplète :"));
    QVERIFY2(result.SummaryLines().value(1).startsWith(programs ? "programmes : non installés, la version en place est gardée ("
                                                                : "dossier des projets : non installé ("),
             qPrintable(result.Summary()));
    // Names starting with ".~" are the temporary ones the run uses beside the bundles. The Hidden
    // filter is needed to list them, because their leading dot hides them.
    QVERIFY(QDir(QFileInfo(ProgPath).path()).entryList(QStringList{".~*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    QVERIFY(QFileInfo::exists(ProjDir + "/Projets/Exemple.prj"));
    // In the "escape" archive this entry is harmless and comes before the one that leaves the
    // folder. Its absence shows that a part is refused as a whole, not unpacked up to the first
    // bad name.
    QVERIFY(!QFileInfo::exists(ProjDir + "/Projets/x.prj"));
    QCOMPARE(QFileInfo(ProductLinkPath()).symLinkTarget(), ProgPath);
    QCOMPARE(QFileInfo(HelpLinkPath()).symLinkTarget(), HelpPath);
    // The run went on to its end after the failure.
    QCOMPARE(w.journal().count("Installation programmes terminée"), 2);
}

void TestUtlInstall::projectsFolderFilled_data()
{
    // In the folder list, "-" means that the projects folder itself is not created, and a "file:"
    // prefix makes a plain file instead of a folder. The check holds only when both names are
    // there, spelt exactly, as folders; further entries do not matter.
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("filled");
    QTest::newRow("both") << QStringList{"Projets", "Reference"} << true;
    QTest::newRow("both and more") << QStringList{"Projets", "Reference", "Autre"} << true;
    QTest::newRow("only Projets") << QStringList{"Projets"} << false;
    QTest::newRow("only Reference") << QStringList{"Reference"} << false;
    QTest::newRow("case differs") << QStringList{"projets", "Reference"} << false;
    QTest::newRow("accented") << QStringList{"Projets", "Référence"} << false;
    QTest::newRow("empty") << QStringList{} << false;
    QTest::newRow("missing folder") << QStringList{"-"} << false;
    QTest::newRow("Reference is a file") << QStringList{"Projets", "file:Reference"} << false;
}

void TestUtlInstall::projectsFolderFilled()
{
    QFETCH(QStringList, folders);
    QFETCH(bool, filled);
    Sandbox box;
    // This test uses a bare Sandbox instead of an InstallWorld, so the global file object may not
    // exist yet, for example when the test is run alone. One left by an earlier test is reused.
    if (!AppFiles)
        AppFiles = new MacFiles();
    const QString dir = box.file("projets");
    if (!folders.contains("-"))
        QVERIFY(QDir().mkpath(dir));
    for (const QString &f : folders) {
        if (f.startsWith("file:"))
            QVERIFY(writeBytes(dir + "/" + f.mid(5), "x"));
        else if (f != "-")
            QVERIFY(QDir().mkpath(dir + "/" + f));
    }
    QCOMPARE(ProjectsFolderFilled(dir), filled);
}

void TestUtlInstall::projDirRefusal_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("says");   // "" when accepted
    QTest::newRow("whole path") << "/tmp/Mes projets" << "";
    QTest::newRow("quotes and accents") << "/tmp/l'été \"chaud\"/Données" << "";
    QTest::newRow("relative") << "Projets" << "chemin complet";
    QTest::newRow("home shorthand") << "~/Projets" << "chemin complet";
    QTest::newRow("blank at the end") << "/tmp/Projets " << "espace";
    QTest::newRow("tab at the end") << "/tmp/Projets\t" << "espace";
    // This letter is U+03A9, which is 937 and so above the limit of 255. The refusal is expected
    // to quote the character, so the user can find it in the path.
    QTest::newRow("character above 255") << "/tmp/Ωmega" << "Ω";
    // The emoji takes two UTF-16 units, so it cannot be looked for as a single QChar; the row
    // checks the wording of the message instead.
    QTest::newRow("emoji") << QString("/tmp/proj") + QString::fromUtf8("\xF0\x9F\x98\x80") << "pris en charge";
    // The settings store writes the folder between <ProjDir> tags, as
    // removedSharedFolderIsMadeAgain() shows, so a path containing that tag could not be told from
    // the markup around it.
    QTest::newRow("tag of its own path") << "/tmp/<ProjDir>" << "réservé";
}

void TestUtlInstall::projDirRefusal()
{
    QFETCH(QString, dir);
    QFETCH(QString, says);
    InstallWorld w;
    const QString why = ProjDirRefusal(dir);
    if (says.isEmpty())
        QVERIFY2(why.isEmpty(), qPrintable(why));
    else
        QVERIFY2(why.contains(says) && why.startsWith("Le répertoire des projets"), qPrintable(why));
    // A check, nothing more.
    QVERIFY(DialGateway::history().isEmpty());
    QVERIFY(!QFileInfo::exists(dir));
}

void TestUtlInstall::removalOfThePrograms()
{
    InstallWorld w;
    w.packVersion(1);
    RunInstallation(GlobalInstallPlan(true, true, true, true));
    // The remembered projects folder is set so that the end of the test can show that removing the
    // programs leaves the settings alone.
    AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), "ProjDir", ProjDir);
    const QStringList projects = fileTree(ProjDir);
    // The help bundle was replaced by a link to a folder outside.
    const QString outside = w.box.file("outside");
    QVERIFY(writeBytes(outside + "/garder.txt", "garder"));
    // The real bundle has to go before a link can take its name. The removal is then expected to
    // delete the link and leave the folder it points to, with its file, untouched.
    QVERIFY(QDir(HelpPath).removeRecursively());
    QVERIFY(QFile::link(outside, HelpPath));

    QVERIFY(RunRemoval(GlobalRemovalPlan(true, false)).Succeeded());

    QVERIFY(!QFileInfo::exists(ProgPath));
    QVERIFY(!QFileInfo(HelpPath).isSymLink() && !QFileInfo::exists(HelpPath));
    QCOMPARE(readBytes(outside + "/garder.txt"), QByteArray("garder"));
    QVERIFY(!QFileInfo(ProductLinkPath()).isSymLink());
    QVERIFY(!QFileInfo(HelpLinkPath()).isSymLink());
    // The projects folder and the settings are not the programs.
    QCOMPARE(fileTree(ProjDir), projects);
    QCOMPARE(AppSys->GetRegInfoValue(RegCurrentUser, ProductKey(), "ProjDir"), ProjDir);
    // The journal also holds the lines of the installation above, so only its last two are
    // compared.
    QCOMPARE(w.journal().mid(w.journal().size() - 2),
             QStringList({"Désinstallation d'Tarvello", "Désinstallation programmes terminée"}));

    // Nothing installed: nothing to do, nothing asked.
    DialGateway::clearHistory();
    QVERIFY(RunRemoval(GlobalRemovalPlan(true, false)).Succeeded());
    QVERIFY(DialGateway::history().isEmpty());
}

void TestUtlInstall::removalKnowsTheProjectsPart_data()
{
    // One top-level name in common with the part is enough, whether a file or a folder.
    // "Modèles/a.mod" counts although the part holds no a.mod, because names further down are not
    // compared.
    QTest::addColumn<QString>("holds");     // the one entry of the projects folder
    QTest::addColumn<bool>("removed");
    QTest::newRow("a folder the part puts there") << "Modèles/a.mod" << true;
    QTest::newRow("a file the part puts there") << "lisez-moi.txt" << true;
    QTest::newRow("what another product's part puts there") << "Projets/a.prj" << false;
    QTest::newRow("a name differing in case") << "modèles/a.mod" << false;
}

// A projects folder is known by what the installer's own projects part puts
// at its top, read from the part.
void TestUtlInstall::removalKnowsTheProjectsPart()
{
    QFETCH(QString, holds);
    QFETCH(bool, removed);
    InstallWorld w;
    const QString data = w.box.file("data");
    QVERIFY(writeBytes(data + "/Modèles/profond/m.mod", "m"));
    QVERIFY(writeBytes(data + "/lisez-moi.txt", "l"));
    w.pack("Data", data);
    ProjDir = w.box.file("projets");
    QVERIFY(writeBytes(ProjDir + "/" + holds, "à moi"));

    QCOMPARE(RunRemoval(GlobalRemovalPlan(false, true)).Succeeded(), removed);

    QCOMPARE(QFileInfo::exists(ProjDir + "/" + holds), !removed);
    const auto history = DialGateway::history();
    QCOMPARE(history.size(), removed ? 0 : 1);
    // The message must list the names found in this very part. The capital in "Projets" matters:
    // the search is case-sensitive, so the lower-case "projets" in the sentence and in the path
    // does not trip it, while a fixed list of usual folder names would.
    if (!removed)
        QVERIFY2(history[0].mess.contains("il ne contient rien de ce que l'installation y place (")
                     && history[0].mess.contains("Modèles") && history[0].mess.contains("lisez-moi.txt")
                     && !history[0].mess.contains("Projets"),
                 qPrintable(history[0].mess));
}

void TestUtlInstall::removalOfTheProjectsFolder()
{
    InstallWorld w;
    // The folder lies one level down so that the test can tell its removal from that of its
    // parent, which has to stay.
    ProjDir = w.box.file("projets/Mes projets");
    const QString outside = w.box.file("outside");
    QVERIFY(writeBytes(outside + "/dossier/garder.txt", "garder"));
    QVERIFY(writeBytes(outside + "/fichier.txt", "garder aussi"));
    QVERIFY(writeBytes(ProjDir + "/Projets/a.prj", "a"));
    // A hidden file in a hidden folder: a removal that listed only visible entries would leave it,
    // and the projects folder could not be deleted.
    QVERIFY(writeBytes(ProjDir + "/.cache/.caché", "h"));
    QVERIFY(writeBytes(ProjDir + "/Reference/profond/b/c/d.ref", "d"));
    // One link to a folder and one to a file, at different depths. Both must be deleted as links:
    // a removal that walked through the first would empty a folder outside.
    QVERIFY(QFile::link(outside + "/dossier", ProjDir + "/lien dossier"));
    QVERIFY(QFile::link(outside + "/fichier.txt", ProjDir + "/Projets/lien fichier"));

    QVERIFY(RunRemoval(GlobalRemovalPlan(false, true)).Succeeded());

    QVERIFY(!QFileInfo::exists(ProjDir));
    QVERIFY(QFileInfo(w.box.file("projets")).isDir());
    QCOMPARE(readBytes(outside + "/dossier/garder.txt"), QByteArray("garder"));
    QCOMPARE(readBytes(outside + "/fichier.txt"), QByteArray("garder aussi"));
    QVERIFY(DialGateway::history().isEmpty());

    // A projects folder that is itself a link: the link goes, not its target.
    ProjDir = w.box.file("lien projets");
    QVERIFY(QFile::link(outside, ProjDir));
    QVERIFY(RunRemoval(GlobalRemovalPlan(false, true)).Succeeded());
    QVERIFY(!QFileInfo(ProjDir).isSymLink());
    QCOMPARE(readBytes(outside + "/fichier.txt"), QByteArray("garder aussi"));
}

void TestUtlInstall::removalRefusesWholeDisksAndHomes_data()
{
    QTest::addColumn<QString>("dir");     // "HOME" stands for the sandbox's home folder
    QTest::addColumn<QString>("says");    // "" when the removal goes ahead
    // Paths are judged by where they lead, so "/tmp/.." counts as the root. The two link rows
    // differ by one character: "LINK" names the link, which may go, while "LINK/" names the home
    // folder behind it and is refused.
    QTest::newRow("root") << "/" << "racine du disque";
    QTest::newRow("root, written long") << "/tmp/.." << "racine du disque";
    QTest::newRow("home") << "HOME" << "votre dossier personnel";
    QTest::newRow("home, trailing slash") << "HOME/" << "votre dossier personnel";
    QTest::newRow("home, through a dot") << "HOME/./" << "votre dossier personnel";
    QTest::newRow("folder holding home") << "HOME/.." << "contient votre dossier personnel";
    QTest::newRow("relative") << "Projets" << "chemin complet";
    QTest::newRow("link to home") << "LINK" << "";
    QTest::newRow("link to home, trailing slash") << "LINK/" << "votre dossier personnel";
    QTest::newRow("folder in home") << "HOME/Mes projets" << "";
}

void TestUtlInstall::removalRefusesWholeDisksAndHomes()
{
    QFETCH(QString, dir);
    QFETCH(QString, says);
    InstallWorld w;
    const QString home = w.box.home();
    const QString link = w.box.file("lien vers home");
    QVERIFY(QFile::link(home, link));
    QVERIFY(writeBytes(home + "/Documents/précieux.txt", "précieux"));
    // The home folder holds a Projets folder of its own, so it looks like a projects folder by its
    // content. A refusal must therefore come from its being the home, which the expected message
    // confirms.
    QVERIFY(writeBytes(home + "/Projets/p.prj", "p"));
    QVERIFY(writeBytes(home + "/Mes projets/Projets/p.prj", "p"));
    dir.replace("HOME", home).replace("LINK", link);
    ProjDir = dir;

    const bool removed = RunRemoval(GlobalRemovalPlan(false, true)).Succeeded();

    // Checked before the rows part ways, so it holds whether the removal went ahead or was
    // refused.
    QCOMPARE(readBytes(home + "/Documents/précieux.txt"), QByteArray("précieux"));
    const auto history = DialGateway::history();
    if (says.isEmpty()) {
        QVERIFY(removed);
        QVERIFY(history.isEmpty());
        QVERIFY(!QFileInfo::exists(dir) && !QFileInfo(dir).isSymLink());
        return;
    }
    QVERIFY(!removed);
    QCOMPARE(history.size(), 1);
    // The message repeats the folder as it was given, not in its resolved form: for "HOME/.." the
    // dots are still there. The reason follows on the next line.
    QVERIFY2(history[0].mess.startsWith("Le dossier des projets ne sera pas supprimé :\r\n" + dir + "\r\n"),
             qPrintable(history[0].mess));
    QVERIFY2(history[0].mess.contains(says), qPrintable(history[0].mess));
    QCOMPARE(history[0].icon, QString("W"));
    QVERIFY(QFileInfo::exists(home + "/Projets/p.prj"));
    QVERIFY(w.journal().contains("Dossier des projets non supprimé : " + dir));
}

void TestUtlInstall::removalRefusesSystemFolders_data()
{
    QTest::addColumn<QString>("dir");    // "ROOT" stands for SETUP_ROOT
    QTest::addColumn<QString>("says");   // "" when the removal may go ahead
    // Names from macOS and from other Unix systems stand side by side. Each is expected to be
    // refused with the same words, whether or not the machine running the test has such a folder.
    for (const char *dir : {"/usr", "/usr/", "/etc", "/var", "/opt", "/bin", "/sbin", "/lib",
                            "/private", "/System", "/Library", "/Users", "/Volumes"})
        QTest::newRow(dir) << dir << "c'est un dossier du système.";
    // The test's home folder may lie there: either reason will do.
    QTest::newRow("/tmp") << "/tmp" << "ne sera pas supprimé";
    QTest::newRow("/usr, written long") << "/usr/lib/.." << "c'est un dossier du système.";
    QTest::newRow("a disk under /Volumes") << "/Volumes/Disque" << "c'est un disque entier";
    QTest::newRow("applications folder") << "ROOT/Applications" << "c'est le dossier des applications.";
    QTest::newRow("applications folder, written long") << "ROOT/Users/../Applications/"
                                                       << "c'est le dossier des applications.";
    QTest::newRow("folder holding the applications") << "ROOT" << "il contient le dossier des applications.";
    QTest::newRow("folder in a system folder") << "/usr/share/Projets Tarvello"
                                               << "il est dans un dossier du système (/usr).";
    // A folder within /tmp is accepted although /tmp itself is refused: unlike /usr in the row
    // above, a temporary folder does not extend its refusal to what it holds.
    QTest::newRow("folder in a temporary folder") << "/tmp/Projets Tarvello" << "";
    // Only the installer's own files there: it never held projects.
    QTest::newRow("shared data folder") << "ROOT/Users/Shared/Tarvello"
                                        << "il ne contient rien de ce que l'installation y place";
}

// The rule alone: a run that got it wrong here would empty the machine.
void TestUtlInstall::removalRefusesSystemFolders()
{
    QFETCH(QString, dir);
    QFETCH(QString, says);
    InstallWorld w;
    QVERIFY(QDir().mkpath(w.box.root() + "/Applications"));
    dir.replace("ROOT", w.box.root());
    // The function returns the whole refusal text, or an empty string when the removal may go
    // ahead. It is called directly, so no row starts a removal of the real folders named above.
    const QString why = ProjDirRemovalRefusal(dir);
    if (says.isEmpty()) {
        QVERIFY2(why.isEmpty(), qPrintable(why));
        return;
    }
    QVERIFY2(why.startsWith("Le dossier des projets ne sera pas supprimé :\r\n" + dir + "\r\n"), qPrintable(why));
    QVERIFY2(why.contains(says), qPrintable(why));
}

void TestUtlInstall::removalRefusesWholeVolumes_data()
{
    QTest::addColumn<QString>("mountAt");   // below the sandbox; "" for none
    QTest::addColumn<QString>("dir");       // the projects folder, below the sandbox
    QTest::addColumn<QString>("says");      // "" when the removal goes ahead
    QTest::newRow("mount point") << "disque" << "disque" << "c'est un disque entier (point de montage).";
    QTest::newRow("mount point, through a link") << "disque" << "lien/" << "c'est un disque entier";
    // The disk is mounted two levels below the projects folder. Deleting that folder recursively
    // would carry on into the mounted disk, so a mount point anywhere below is reason enough to
    // refuse.
    QTest::newRow("folder holding a mount point") << "projets/clé/disque" << "projets"
                                                  << "il contient un disque (point de montage ";
    QTest::newRow("folder on a mounted disk") << "disque" << "disque/Projets" << "";
    QTest::newRow("the applications folder") << "" << "root/Applications" << "c'est le dossier des applications.";
}

// The removal run as the removal page starts it, with a real mount.
void TestUtlInstall::removalRefusesWholeVolumes()
{
    QFETCH(QString, mountAt);
    QFETCH(QString, dir);
    QFETCH(QString, says);
    InstallWorld w;
    // Declared after the world so that it is destroyed before it, whichever way the test ends: a
    // disk still mounted would keep its folder busy.
    TmpfsMount disk;
    QVERIFY(QDir().mkpath(w.box.root() + "/Applications"));
    if (!mountAt.isEmpty() && !disk.mount(w.box.file(mountAt))) {
        // On the build server a mount that fails is a failure, so these rows cannot drop out
        // unnoticed. On a developer's machine, where mounting usually needs root, they are only
        // skipped.
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("a tmpfs cannot be mounted here");
        QSKIP("a tmpfs cannot be mounted here (the suite mounts one when it runs as root)");
    }
    QVERIFY(QFile::link(w.box.file("disque"), w.box.file("lien")));
    // The files are written after the mount so that they land on the mounted disk. Written
    // earlier, they would be hidden beneath it and the checks at the end could not read them.
    QVERIFY(writeBytes(w.box.file("disque/Projets/p.prj"), "p"));
    QVERIFY(writeBytes(w.box.file("disque/Projets/Reference/r.ref"), "r"));
    QVERIFY(writeBytes(w.box.file("disque/précieux.txt"), "précieux"));
    QVERIFY(writeBytes(w.box.file("projets/clé/disque/précieux.txt"), "précieux"));
    QVERIFY(writeBytes(w.box.root() + "/Applications/Autre.app/a", "a"));
    ProjDir = w.box.file(dir);

    const bool removed = RunRemoval(GlobalRemovalPlan(false, true)).Succeeded();

    const auto history = DialGateway::history();
    if (says.isEmpty()) {
        QVERIFY(removed);
        QVERIFY(history.isEmpty());
        QVERIFY(!QFileInfo::exists(ProjDir));
        QCOMPARE(readBytes(w.box.file("disque/précieux.txt")), QByteArray("précieux"));
        return;
    }
    QVERIFY(!removed);
    QCOMPARE(history.size(), 1);
    QVERIFY2(history[0].mess.startsWith("Le dossier des projets ne sera pas supprimé :\r\n" + ProjDir + "\r\n"),
             qPrintable(history[0].mess));
    QVERIFY2(history[0].mess.contains(says), qPrintable(history[0].mess));
    QVERIFY(w.journal().contains("Dossier des projets non supprimé : " + ProjDir));
    QCOMPARE(readBytes(w.box.file("disque/précieux.txt")), QByteArray("précieux"));
    QCOMPARE(readBytes(w.box.file("projets/clé/disque/précieux.txt")), QByteArray("précieux"));
    QCOMPARE(readBytes(w.box.root() + "/Applications/Autre.app/a"), QByteArray("a"));
}

void TestUtlInstall::removedSharedFolderIsMadeAgain()
{
    InstallWorld w;
    w.packVersion(1);
    RunInstallation(GlobalInstallPlan(false, false, false, true)).Succeeded();
    AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), "ProjDir", SharedDir);
    JournalLine("Entrée dans FAUninstall");
    const QString store = SharedDir + "/RegInfos.infos";
    const QString journal = AppJnl->JnlFile();
    // Both files must exist beforehand, or finding them again at the end would not show that they
    // were made anew. They lie in the shared folder, which the removal below deletes whole as the
    // projects folder.
    QVERIFY(QFileInfo::exists(store) && QFileInfo::exists(journal));

    QVERIFY(RunRemoval(GlobalRemovalPlan(false, true)).Succeeded());
    QVERIFY(!QFileInfo::exists(SharedDir));

    // The end of the run writes both again, with no question.
    JournalLine("Sortie de FAUninstall");
    // Destroying the system object is what writes the settings to disk, so it has to happen before
    // the store is read. The pointer is cleared because it is a global that later code tests and
    // uses.
    delete AppSys;
    AppSys = nullptr;
    QVERIFY(DialGateway::history().isEmpty());
    // The journal now holds one line: the earlier ones went with the folder, and the file was
    // started afresh.
    QCOMPARE(w.journal(), QStringList{"Sortie de FAUninstall"});
    TBytes document;
    QString error;
    QVERIFY2(ReadStoreDocument(store, document, error), qPrintable(error));
    // The setting was made before the removal, so it outlived the deleted store in memory and was
    // written back from there.
    QVERIFY(QString::fromLatin1(document).contains("<ProjDir>" + SharedDir + "</ProjDir>"));
}

void TestUtlInstall::hostileNamesEndToEnd_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("spaces, quotes, accents") << "l'été \"chaud\" à Noël";
    // Passed unquoted to a shell, this name would run "touch canary" and leave a file in the
    // current folder. The end of the test looks for that file there and in the sandbox.
    QTest::newRow("shell characters") << "$(touch canary) `touch canary`; & | < > * ? [ ~";
    // A command given this name as a plain argument would read it as options instead of a path.
    QTest::newRow("leading dash") << "-rf projets";
    QTest::newRow("portable separator") << "a|b";
}

void TestUtlInstall::hostileNamesEndToEnd()
{
    QFETCH(QString, name);
    InstallWorld w(name + ".app");
    // The same name for the projects folder, the home folder and the
    // installer's own bundle.
    ProjDir = w.box.file("projets/" + name);
    const QString home = w.box.file("maison/" + name);
    // The world comes with a home of its own, so both HOME and DesktopDir, which was derived from
    // it, have to be moved to the new name before the run.
    qputenv("HOME", QFile::encodeName(home));
    DesktopDir = home + "/Desktop";
    w.packVersion(1);
    // Confirms that the parts went into the bundle with the odd name, so that the run below really
    // reads them from there.
    QVERIFY(QFileInfo::exists(w.bundle + "/Contents/InstData/Data.txt"));

    RunInstallation(GlobalInstallPlan(true, true, true, true));
    QVERIFY(DialGateway::history().isEmpty());
    QCOMPARE(QFileInfo(home + "/Desktop/TarvelloTime").symLinkTarget(), ProgPath);
    QCOMPARE(QFileInfo(home + "/Desktop/Tarvello Aide").symLinkTarget(), HelpPath);
    QCOMPARE(readBytes(ProjDir + "/Tarvello.ini"), QByteArray(SampleIni));
    QVERIFY(QFileInfo::exists(ProjDir + "/Reference/Modèle.ref"));

    RunRemoval(GlobalRemovalPlan(true, false)).Succeeded();
    QVERIFY(RunRemoval(GlobalRemovalPlan(false, true)).Succeeded());
    QVERIFY(!QFileInfo::exists(ProjDir));
    QVERIFY(!QFileInfo(home + "/Desktop/TarvelloTime").isSymLink());
    QVERIFY(!QFileInfo(home + "/Desktop/Tarvello Aide").isSymLink());
    // Only the two links are removed; the desktop folder stays.
    QVERIFY(QFileInfo(home + "/Desktop").isDir());
    QVERIFY(!QFileInfo::exists(ProgPath));
    QVERIFY(DialGateway::history().isEmpty());
    // No command ran that was hidden in a name.
    for (const QString &where : {w.box.path(), QDir::currentPath()})
        QVERIFY(!QFileInfo::exists(where + "/canary"));
}

QTEST_MAIN(TestUtlInstall)
#include "TestUtlInstall.moc"
