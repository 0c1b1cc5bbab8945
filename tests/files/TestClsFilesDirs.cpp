// Listings, removal, copies, overwrite confirmation, waiting for a file,
// shell quoting and the file dialogs.

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "files/clsFilesStaging.h"
#include "support/Sandbox.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// Entries given as "f:name" (file), "d:name" (folder), "l:name>target"
// (symbolic link) below `dir`.
bool makeEntries(const QString &dir, const QStringList &entries)
{
    // The folder and its missing parents are made before the entries, so an empty list still
    // leaves an empty folder, which dirEmpty and copyFiles rely on.
    if (!QDir().mkpath(dir))
        return false;
    // Entries are made in the order given. A link does not get its parent folder made for it, so
    // an entry that creates that folder must come earlier in the list. Files such as "f:sub/b.txt"
    // come with no "d:sub" before them, and so count on writeBytes to make the parent.
    for (const QString &e : entries) {
        const QString what = e.mid(2);
        if (e.startsWith(QLatin1String("f:"))) {
            // A file's content is its own name as given: "f:sub/b.txt" holds "sub/b.txt". A test
            // can therefore tell which file reached a place just by reading it.
            if (!writeBytes(dir + QLatin1Char('/') + what, what.toUtf8()))
                return false;
        } else if (e.startsWith(QLatin1String("d:"))) {
            if (!QDir().mkpath(dir + QLatin1Char('/') + what))
                return false;
        } else if (e.startsWith(QLatin1String("l:"))) {
            // The part before '>' is the link, the part after it the target, so neither may
            // contain '>'. The target is stored as written: a relative one is resolved from the
            // link's own folder, and one that does not exist gives a dangling link.
            const QStringList parts = what.split(QLatin1Char('>'));
            if (::symlink(QFile::encodeName(parts[1]).constData(),
                          QFile::encodeName(dir + QLatin1Char('/') + parts[0]).constData())
                != 0)
                return false;
        }
    }
    return true;
}

// True for whatever stands at the path. QFileInfo::exists() follows links and says no for a
// dangling one, so the link itself is asked about as well.
bool entryExists(const QString &path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}


// Lists names that are not there, as if files vanished after the listing.
class GhostFiles : public MacFiles {
public:
    // Names added to the end of every listing, whatever the folder, pattern or expression; left
    // empty, the class lists just as MacFiles does.
    QStringList ghosts;
    // CopyFiles is expected to take its names through this override, which lets a test produce a
    // file missing at copy time without racing against a real deletion.
    QStringList FilesList(const QString &RepFichiers, const QString &Modele,
                          const QString &RegExp) override
    {
        return MacFiles::FilesList(RepFichiers, Modele, RegExp) + ghosts;
    }
};

// Takes the test's clock away at the end of the scope, also when a failed QVERIFY returns early.
// The clock's lambda refers to locals of the test, so it must not stay installed for the next one.
struct ClockGuard {
    ~ClockGuard() { FilesClock::setSource(nullptr); }
};

// Removes the presenter on every way out of the test, since the presenter writes to local
// variables of that test.
struct DialogGuard {
    ~DialogGuard() { FileDialogGateway::setPresenter(nullptr); }
};

// Remembers the current folder when built, so it must be declared before QDir::setCurrent.
// Declared after the Sandbox, it is destroyed first, and the process has left the sandbox's folder
// by the time the sandbox goes.
struct CwdGuard {
    QString old = QDir::currentPath();
    ~CwdGuard() { QDir::setCurrent(old); }
};

// One folder for both filesList and dirList: plain files, a name without a dot, a name with
// brackets, plain and hidden folders, and links to a folder, to a file and to nothing. A name left
// out of one listing should be found in the other.
const QStringList kListing = {
    "f:a.txt", "f:b", "f:ab.log", "f:.DS_Store", "f:c[1].txt", "d:A", "d:.git", "d:.ab",
    "d:x.d", "l:lnk>A", "l:f.lnk>a.txt", "l:dead.l>missing",
};

} // namespace

// Qt Test runs each private slot by itself, once per row where a slot of the same name ending in
// _data exists. Each test builds its own Sandbox, and what it changes for the whole process, such
// as the clock, the presenter or the current folder, is put back by a guard.
class TestClsFilesDirs : public QObject {
    Q_OBJECT

private slots:
    void filesList_data();
    void filesList();
    void dirList();
    void dirEmpty_data();
    void dirEmpty();
    void removeFile_data();
    void removeFile();
    void removeFileNotAllowed();
    void removeDir_data();
    void removeDir();
    void removeDirFiles_data();
    void removeDirFiles();
    void removeDirFilesEmptyPath();
    void removeFiles();
    void removeTree_data();
    void removeTree();
    void copyFile();
    void copyFileGivenUp_data();
    void copyFileGivenUp();
    void copyFiles_data();
    void copyFiles();
    void copyDirFiles();
    void copyDirFilesBlocked();
    void copyAppHostileNames();
    void shellQuote_data();
    void shellQuote();
    void allowFileCreation_data();
    void allowFileCreation();
    void waitForFile_data();
    void waitForFile();
    void waitForFileLiveClock();
    void waitForFileNegativeWaitsForGood();
    void fileDialogs();
};

// Expected lists are compared in order as well as in content. Links and hidden folders are listed
// with the files; "A", "x.d" and ".ab" are plain folders and appear in no row.
void TestClsFilesDirs::filesList_data()
{
    QTest::addColumn<QString>("modele");
    QTest::addColumn<QString>("regexp");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("all but plain folders")
        << "*" << ""
        << QStringList{".DS_Store", ".git", "a.txt", "ab.log", "b", "c[1].txt", "dead.l", "f.lnk",
                       "lnk"};
    // Against the row above, "b" and "lnk" drop out, having no dot in their names.
    QTest::newRow("star dot star needs a dot")
        << "*.*" << ""
        << QStringList{".DS_Store", ".git", "a.txt", "ab.log", "c[1].txt", "dead.l", "f.lnk"};
    QTest::newRow("regexp anchored") << "*" << "^a" << QStringList{"a.txt", "ab.log"};
    // "x*" can match nothing at all in any name, which would let every name through. Only names
    // with a real "x" stay: "a.txt" and "c[1].txt" have one in their ending.
    QTest::newRow("empty matches do not count") << "*" << "x*" << QStringList{"a.txt", "c[1].txt"};
    // An expression that cannot be compiled gives an empty list, not an unfiltered one.
    QTest::newRow("regexp that does not compile") << "*" << "[" << QStringList{};
    QTest::newRow("question mark") << "?.txt" << "" << QStringList{"a.txt"};
    // Read as a set of characters, "[1]" would match a lone "1" and miss "c[1].txt"; the pattern
    // takes the brackets literally.
    QTest::newRow("brackets are plain") << "c[1]*" << "" << QStringList{"c[1].txt"};
    QTest::newRow("case-sensitive") << "*.TXT" << "" << QStringList{};
    QTest::newRow("plain folder never listed") << "A*" << "" << QStringList{};
}

void TestClsFilesDirs::filesList()
{
    QFETCH(QString, modele);
    QFETCH(QString, regexp);
    Sandbox box;
    const QString dir = box.file(QStringLiteral("x"));
    QVERIFY(makeEntries(dir, kListing));
    MacFiles files;
    QTEST(files.FilesList(dir, modele, regexp), "expected");
    // A folder that does not exist gives an empty list whatever the pattern and expression.
    QVERIFY(files.FilesList(box.file(QStringLiteral("missing")), modele, regexp).isEmpty());
}

void TestClsFilesDirs::dirList()
{
    Sandbox box;
    const QString dir = box.file(QStringLiteral("x"));
    QVERIFY(makeEntries(dir, kListing));
    MacFiles files;
    // ".ab" is too short to be hidden; ".git" is hidden, "lnk" a link.
    QCOMPARE(files.DirList(dir), (QStringList{".ab", "A", "x.d"}));
    // A trailing slash on the folder changes nothing in the result.
    QCOMPARE(files.DirList(dir + QLatin1Char('/')), (QStringList{".ab", "A", "x.d"}));
    QVERIFY(files.DirList(box.file(QStringLiteral("missing"))).isEmpty());
}

// Each row has one answer for MacFiles and one for WinFiles, because the two differ as soon as
// ".DS_Store" is present: the first disregards it, the second counts it as content.
void TestClsFilesDirs::dirEmpty_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("mac");
    QTest::addColumn<bool>("win");

    QTest::newRow("nothing") << QStringList{} << true << true;
    QTest::newRow("Finder file only") << QStringList{"f:.DS_Store"} << true << false;
    QTest::newRow("Finder file and no-dot name") << QStringList{"f:.DS_Store", "f:README"} << true
                                                 << false;
    // A file whose name has no dot does not make a folder count as filled, for either class. A
    // true answer therefore does not prove that the folder holds no entries.
    QTest::newRow("no-dot name only") << QStringList{"f:README"} << true << true;
    QTest::newRow("a file") << QStringList{"f:a.txt"} << false << false;
    // Unlike a file, a folder counts even though its name has no dot.
    QTest::newRow("a folder") << QStringList{"d:sub"} << false << false;
    QTest::newRow("hidden folder") << QStringList{"d:.git"} << false << false;
}

void TestClsFilesDirs::dirEmpty()
{
    QFETCH(QStringList, entries);
    Sandbox box;
    const QString dir = box.file(QStringLiteral("e"));
    QVERIFY(makeEntries(dir, entries));
    QTEST(MacFiles().DirEmpty(dir), "mac");
    QTEST(WinFiles().DirEmpty(dir), "win");
    // The base class answers false for every row, the folder with nothing in it included.
    QVERIFY(!GenFiles().DirEmpty(dir));
}

// The codes are 0 for a file removed and -1 where there is no file to remove; a removal that was
// tried and failed gives 1, as removeFileNotAllowed shows. "gone" tells whether the path is absent
// afterwards, so it is true for a name that never existed.
void TestClsFilesDirs::removeFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("gone");

    QTest::newRow("empty path") << "" << -1 << false;
    QTest::newRow("missing") << "missing" << -1 << true;
    QTest::newRow("folder") << "d" << -1 << false;
    QTest::newRow("file") << "f.txt" << 0 << true;
    QTest::newRow("link to a file") << "lf" << 0 << true;
    // A link is judged by what it leads to: one to a folder is refused like a folder, one to
    // nothing like a missing file, and both stay in place.
    QTest::newRow("link to a folder") << "ld" << -1 << false;
    QTest::newRow("dangling link") << "dl" << -1 << false;
}

void TestClsFilesDirs::removeFile()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(bool, gone);
    Sandbox box;
    const QString dir = box.file(QStringLiteral("r"));
    QVERIFY(makeEntries(dir, {"f:f.txt", "d:d", "l:lf>f.txt", "l:ld>d", "l:dl>none"}));
    const QString path = name.isEmpty() ? QString() : dir + QLatin1Char('/') + name;
    MacFiles files;
    QCOMPARE(files.RemoveFile(path), code);
    // With the empty path there is no entry to look for, so that row's "gone" is not compared.
    if (!name.isEmpty())
        QCOMPARE(!entryExists(path), gone);
    // A link goes, never its target.
    QVERIFY(name == QLatin1String("f.txt") || QFileInfo(dir + QStringLiteral("/f.txt")).isFile());
    // The folder must survive both its own row and the row that goes through the link "ld".
    QVERIFY(QFileInfo(dir + QStringLiteral("/d")).isDir());
}

void TestClsFilesDirs::removeFileNotAllowed()
{
    // Root is not held back by permission bits, so the locked folder would lock nothing and the
    // removal would succeed.
    RUN_UNPRIVILEGED();
    Sandbox box;
    const QString dir = box.file(QStringLiteral("locked"));
    QVERIFY(makeEntries(dir, {"f:f.txt"}));
    // Removing a file needs write access to its folder, not to the file. Read and search rights
    // stay, so the file is still seen and the call fails at the removal itself, with 1 and not -1.
    QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
    MacFiles files;
    QCOMPARE(files.RemoveFile(dir + QStringLiteral("/f.txt")), 1);
    QVERIFY(QFileInfo(dir + QStringLiteral("/f.txt")).isFile());
}

// RemoveDir has a single failure code, 1, for an empty path, a missing folder, a filled one, a
// file or a link alike. Only a real, empty folder gives 0.
void TestClsFilesDirs::removeDir_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("gone");

    QTest::newRow("empty path") << "" << 1 << false;
    QTest::newRow("missing") << "missing" << 1 << false;
    QTest::newRow("folder with a file") << "full" << 1 << false;
    QTest::newRow("empty folder") << "empty" << 0 << true;
    QTest::newRow("file") << "f.txt" << 1 << false;
    // The link is refused although the folder it leads to is empty; both must still be there
    // afterwards.
    QTest::newRow("link to an empty folder") << "ld" << 1 << false;
}

void TestClsFilesDirs::removeDir()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(bool, gone);
    Sandbox box;
    const QString dir = box.file(QStringLiteral("r"));
    QVERIFY(makeEntries(dir, {"f:f.txt", "d:full", "f:full/in.txt", "d:empty", "d:target",
                              "l:ld>target"}));
    const QString path = name.isEmpty() ? QString() : dir + QLatin1Char('/') + name;
    MacFiles files;
    QCOMPARE(files.RemoveDir(path), code);
    // "missing" is left out because it is absent before and after, which would contradict the
    // false in its "gone" column.
    if (!name.isEmpty() && name != QLatin1String("missing"))
        QCOMPARE(!entryExists(path), gone);
    QVERIFY(QFileInfo(dir + QStringLiteral("/full/in.txt")).isFile());
    QVERIFY(QFileInfo(dir + QStringLiteral("/target")).isDir());
}

void TestClsFilesDirs::removeTree_data()
{
    // A whole tree goes, its folders emptied on several threads first; links
    // go as links, whatever they lead to.
    QTest::addColumn<QStringList>("entries");   // below the tree "t"
    QTest::addColumn<QString>("removed");       // the path given, below the sandbox
    QStringList wide;   // more folders than are opened at once
    // Each round adds two folders and three files, so the tree holds 120 folders below "t" and 180
    // files.
    for (int i = 0; i < 60; ++i) {
        const QString f = QStringLiteral("d%1").arg(i);
        wide << "f:t/" + f + "/a" << "f:t/" + f + "/b" << "f:t/" + f + "/sous/c";
    }
    QTest::newRow("a tree") << QStringList{"f:t/a", "f:t/x/b", "f:t/x/y/z/c", "d:t/vide"} << "t";
    QTest::newRow("more folders than are opened at once") << wide << "t";
    // "%1" stands for the outside folder, whose path is known only once the test has its sandbox.
    // "f:t/x/y/z" comes first because it makes the folders the links are put in. From t/x/y,
    // "../../../dehors" climbs to the sandbox and so reaches the same outside folder.
    QTest::newRow("links inside, at every depth, to what lies outside")
        << QStringList{"f:t/x/y/z", "l:t/haut>%1", "l:t/x/fichier>%1/garder.txt",
                       "l:t/x/y/dossier>%1/dossier", "l:t/x/y/relatif>../../../dehors"}
        << "t";
    // Here the path to remove is itself a link, so the link must go and the folder behind it stay.
    QTest::newRow("a link to a folder outside") << QStringList{"l:t>%1"} << "t";
    QTest::newRow("a file") << QStringList{"f:t"} << "t";
}

void TestClsFilesDirs::removeTree()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, removed);
    Sandbox box;
    const QString outside = box.file(QStringLiteral("dehors"));
    QVERIFY(makeEntries(outside, {"f:garder.txt", "f:dossier/garder.txt"}));
    // QFETCH gave a local copy of the row's list, so it can be changed here without touching the
    // test data.
    for (QString &e : entries)
        e.replace(QLatin1String("%1"), outside);
    QVERIFY(makeEntries(box.path(), entries));
    QVERIFY(Staging::RemoveTree(box.file(removed)));
    // Asked through entryExists, so that a link left behind would be noticed even if it led
    // nowhere.
    QVERIFY(!entryExists(box.file(removed)));
    // Both outside files are targets or lie in target folders of the links. Finding them with
    // their content shows that no link was followed during the removal.
    QCOMPARE(readBytes(outside + QStringLiteral("/garder.txt")), QByteArray("garder.txt"));
    QCOMPARE(readBytes(outside + QStringLiteral("/dossier/garder.txt")), QByteArray("dossier/garder.txt"));
}

// Code 0 means the whole folder went, 1 that nothing was removed, either because nothing is there
// or because the path is a plain file.
void TestClsFilesDirs::removeDirFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("gone");

    QTest::newRow("missing") << "missing" << 1 << true;
    QTest::newRow("file") << "f.txt" << 1 << false;
    QTest::newRow("folder with a file") << "full" << 0 << true;
    QTest::newRow("tree with links") << "tree" << 0 << true;
    // RemoveDir refuses a link to a folder; RemoveDirFiles accepts it and removes the link alone,
    // leaving the folder it leads to with its content.
    QTest::newRow("link to a folder") << "ld" << 0 << true;
}

void TestClsFilesDirs::removeDirFiles()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(bool, gone);
    Sandbox box;
    const QString dir = box.file(QStringLiteral("r"));
    const QString outside = box.file(QStringLiteral("outside"));
    QVERIFY(makeEntries(outside, {"f:keep.txt", "d:keepdir", "f:keepdir/k.txt"}));
    // The links sit at two depths of the tree and lead to a file and to a folder outside it, so a
    // removal that followed either would destroy something checked below.
    QVERIFY(makeEntries(dir, {"f:f.txt", "d:full", "f:full/in.txt", "d:tree/a/b/c",
                              "f:tree/a/b/c/deep.txt", "f:tree/.hidden",
                              "l:tree/a/tofile>" + outside + "/keep.txt",
                              "l:tree/a/b/todir>" + outside + "/keepdir",
                              "l:ld>" + outside + "/keepdir"}));
    const QString path = dir + QLatin1Char('/') + name;
    MacFiles files;
    QCOMPARE(files.RemoveDirFiles(path), code);
    QCOMPARE(!entryExists(path), gone);
    QVERIFY(QFileInfo(dir + QStringLiteral("/f.txt")).isFile());
    QCOMPARE(readBytes(outside + QStringLiteral("/keep.txt")), QByteArray("keep.txt"));
    QCOMPARE(readBytes(outside + QStringLiteral("/keepdir/k.txt")), QByteArray("keepdir/k.txt"));
}

// An empty path easily turns into the current folder. The test makes a filled folder current and
// checks that neither call takes the empty path to mean it.
void TestClsFilesDirs::removeDirFilesEmptyPath()
{
    Sandbox box;
    CwdGuard cwd;
    const QString dir = box.file(QStringLiteral("cwd"));
    QVERIFY(makeEntries(dir, {"f:a.txt", "d:sub", "f:sub/b.txt"}));
    QVERIFY(QDir::setCurrent(dir));
    MacFiles files;
    // RemoveDirFiles reports the empty path as a failure, while RemoveFiles answers 0, the same as
    // for a folder where nothing matched.
    QCOMPARE(files.RemoveDirFiles(QString()), 1);
    QCOMPARE(files.RemoveFiles(QString(), QStringLiteral("*")), 0);
    QVERIFY(QFileInfo(dir + QStringLiteral("/a.txt")).isFile());
    QVERIFY(QFileInfo(dir + QStringLiteral("/sub/b.txt")).isFile());
}

void TestClsFilesDirs::removeFiles()
{
    Sandbox box;
    const QString dir = box.file(QStringLiteral("r"));
    // The folder "d.txt" matches the pattern by its name; it must be kept with its content, since
    // only files are to go.
    QVERIFY(makeEntries(dir, {"f:a.txt", "f:b.txt", "f:c.log", "d:d.txt", "f:d.txt/in.txt"}));
    MacFiles files;
    QCOMPARE(files.RemoveFiles(dir, QStringLiteral("*.txt")), 0);
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"c.log", "d.txt"}));
    QVERIFY(QFileInfo(dir + QStringLiteral("/d.txt/in.txt")).isFile());
    // A missing folder is no failure here: there was nothing to remove.
    QCOMPARE(files.RemoveFiles(box.file(QStringLiteral("missing")), QStringLiteral("*")), 0);
}

void TestClsFilesDirs::copyFile()
{
    Sandbox box;
    MacFiles files;
    const QString src = box.file(QStringLiteral("src.bin"));
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end. Three bytes and the eight of " payload" make 11; the bytes above 0x7F would show
    // up any conversion to text on the way.
    const QByteArray bytes("\x00\xE9\xFF payload", 11);
    QVERIFY(writeBytes(src, bytes));

    // A missing source is answered with 1 at once, with no message to the user and no empty file
    // left at the destination.
    QCOMPARE(files.CopyFile(box.file(QStringLiteral("none")), box.file(QStringLiteral("d1")), true), 1);
    QVERIFY(!QFileInfo::exists(box.file(QStringLiteral("d1"))));
    QVERIFY(DialGateway::history().isEmpty());

    QCOMPARE(files.CopyFile(src, box.file(QStringLiteral("d2")), true), 0);
    QCOMPARE(readBytes(box.file(QStringLiteral("d2"))), bytes);
    // The second copy goes over an existing file, this time with the check switched off, and asks
    // nothing.
    QCOMPARE(files.CopyFile(src, box.file(QStringLiteral("d2")), false), 0);
    QCOMPARE(readBytes(box.file(QStringLiteral("d2"))), bytes);

    // The destination folder is not made: the write gives up, the check sees it.
    const QString lost = box.file(QStringLiteral("no/dir/d3"));
    // The same failed write gives 2 with the check and 1 without it.
    QCOMPARE(files.CopyFile(src, lost, true), 2);
    QCOMPARE(files.CopyFile(src, lost, false), 1);
    const auto asked = DialGateway::history();
    // One message for each of the two failed writes; the missing source and the good copies above
    // added none.
    QCOMPARE(asked.size(), 2);
    QVERIFY(asked[0].mess.startsWith(QStringLiteral("WriteBinaryFile : erreur ")));
}

void TestClsFilesDirs::copyFileGivenUp_data()
{
    QTest::addColumn<bool>("check");
    QTest::addColumn<bool>("readable");    // the source; else the destination is read-only
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("question");
    QTest::newRow("source unreadable") << false << false << 1 << "ReadBinaryFile : erreur ";
    QTest::newRow("source unreadable, checked") << true << false << 1 << "ReadBinaryFile : erreur ";
    // The last argument of CopyFile is off in this row, so the 1 comes from the failed write
    // itself and not from a comparison afterwards.
    QTest::newRow("destination read-only") << false << true << 1 << "WriteBinaryFile : erreur ";
}

// A copy the user gave up on is a failure, and what stood at the
// destination is still there.
void TestClsFilesDirs::copyFileGivenUp()
{
    // The unreadable source and the locked folder stop only a user who is bound by permission
    // bits, which root is not.
    RUN_UNPRIVILEGED();
    QFETCH(bool, check);
    QFETCH(bool, readable);
    QFETCH(int, code);
    QFETCH(QString, question);
    Sandbox box;
    const QString src = box.file(QStringLiteral("src.bin"));
    const QString destDir = box.file(QStringLiteral("dest"));
    const QString dest = destDir + QStringLiteral("/kept.bin");
    QVERIFY(writeBytes(src, "new content"));
    QVERIFY(writeBytes(dest, "precious destination"));
    // Only the folder is locked; "kept.bin" itself stays writable. The failure expected here thus
    // depends on the write needing a new entry in the folder, and not writing straight over the
    // old file.
    if (readable)
        QVERIFY(QFile::setPermissions(destDir, QFile::ReadOwner | QFile::ExeOwner));
    else
        QVERIFY(QFile::setPermissions(src, QFile::WriteOwner));
    MacFiles files;
    QCOMPARE(files.CopyFile(src, dest, check), code);
    QCOMPARE(readBytes(dest), QByteArray("precious destination"));
    // Hidden files are listed too, so a temporary file left by the abandoned copy would be found.
    QCOMPARE(QDir(destDir).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.bin"});
    const auto asked = DialGateway::history();
    // A single question: after a failed read, no write is tried that would ask a second time.
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].mess.startsWith(question), qPrintable(asked[0].mess));
}

void TestClsFilesDirs::copyFiles_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("ghosts");
    QTest::addColumn<bool>("blockOne");  // a folder stands where b.txt goes
    QTest::addColumn<int>("code");

    QTest::newRow("nothing matched") << "*.none" << QStringList{} << false << 0;
    QTest::newRow("all copied") << "*.txt" << QStringList{} << false << 0;
    QTest::newRow("one vanished") << "*.txt" << QStringList{"gone.txt"} << false << 1;
    // "gone.txt" does not exist in the source, and "b.txt" cannot be written where a folder of
    // that name stands. The two together give 2, against 1 for the vanished file alone.
    QTest::newRow("one vanished, one differs") << "*.txt" << QStringList{"gone.txt"} << true << 2;
}

void TestClsFilesDirs::copyFiles()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, ghosts);
    QFETCH(bool, blockOne);
    Sandbox box;
    const QString org = box.file(QStringLiteral("org")), dest = box.file(QStringLiteral("dest"));
    QVERIFY(makeEntries(org, {"f:a.txt", "f:b.txt", "f:c.log"}));
    // The destination exists in every row, so the failures come only from the vanished name and
    // the blocking folder.
    QVERIFY(makeEntries(dest, blockOne ? QStringList{"d:b.txt"} : QStringList{}));
    GhostFiles files;
    files.ghosts = ghosts;
    QTEST(files.CopyFiles(org, dest, filter, true), "code");
    // The file that can be copied arrives even in the rows where others fail.
    if (filter == QLatin1String("*.txt"))
        QCOMPARE(readBytes(dest + QStringLiteral("/a.txt")), QByteArray("a.txt"));
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/c.log")));
}

void TestClsFilesDirs::copyDirFiles()
{
    Sandbox box;
    // Neither "new" nor "new/dest" exists yet: CopyDirFiles makes the whole chain, unlike
    // CopyFile, which leaves a missing folder missing.
    const QString org = box.file(QStringLiteral("org")), dest = box.file(QStringLiteral("new/dest"));
    QVERIFY(makeEntries(org, {"f:a.txt", "f:NOEXT", "f:sub/b.txt", "f:sub/deep/c.dat",
                              "d:sub/empty", "f:sp ace/é 'q'.txt"}));
    MacFiles files;
    QCOMPARE(files.CopyDirFiles(org, dest, true), 0);
    QCOMPARE(readBytes(dest + QStringLiteral("/a.txt")), QByteArray("a.txt"));
    QCOMPARE(readBytes(dest + QStringLiteral("/sub/b.txt")), QByteArray("sub/b.txt"));
    QCOMPARE(readBytes(dest + QStringLiteral("/sub/deep/c.dat")), QByteArray("sub/deep/c.dat"));
    QCOMPARE(readBytes(dest + QStringLiteral("/sp ace/é 'q'.txt")),
             QStringLiteral("sp ace/é 'q'.txt").toUtf8());
    // A folder with nothing in it is made at the destination as well, although there is no file to
    // bring it along.
    QVERIFY(QFileInfo(dest + QStringLiteral("/sub/empty")).isDir());
    // A name without a dot is passed over, as the pattern "*.*" does in filesList, and the result
    // is still 0. A caller cannot conclude from 0 that every file was copied.
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/NOEXT")));

    // A hidden folder is listed among the files, and counts as a missing one.
    QVERIFY(makeEntries(org, {"f:.hid.d/x.txt"}));
    QCOMPARE(files.CopyDirFiles(org, box.file(QStringLiteral("again")), true), 1);
    QVERIFY(!QFileInfo::exists(box.file(QStringLiteral("again/.hid.d"))));
}

// A plain file stands where the destination's parent folder should be, so the folder cannot be
// made. The call returns 1 without asking the user anything, and the file in the way keeps its
// content.
void TestClsFilesDirs::copyDirFilesBlocked()
{
    Sandbox box;
    const QString org = box.file(QStringLiteral("org"));
    QVERIFY(makeEntries(org, {"f:a.txt"}));
    QVERIFY(writeBytes(box.file(QStringLiteral("plain")), "x"));
    MacFiles files;
    QCOMPARE(files.CopyDirFiles(org, box.file(QStringLiteral("plain/dest")), true), 1);
    QCOMPARE(readBytes(box.file(QStringLiteral("plain"))), QByteArray("x"));
    QVERIFY(DialGateway::history().isEmpty());
}

void TestClsFilesDirs::copyAppHostileNames()
{
    Sandbox box;
    CwdGuard cwd;
    // A command hidden in one of the names would create CANARY in the current folder. Making the
    // sandbox current puts it where the last check looks.
    QVERIFY(QDir::setCurrent(box.path()));
    const QString org = box.file(QStringLiteral("-n src it's \"q\" $(touch CANARY) `touch CANARY`; & | < > * é\nx"));
    const QString dest = box.file(QStringLiteral("dest 'd' ;touch CANARY"));
    QVERIFY(makeEntries(org, {"f:a b.txt", "f:s/c.txt"}));
    // The first copy goes into a folder that exists, the case in which a copy command may put the
    // source folder inside the destination instead of its content.
    QVERIFY(QDir().mkpath(dest));
    MacFiles files;
    QCOMPARE(files.CopyApp(org, dest), 0);
    // The folder's content lands in the destination itself.
    QCOMPARE(readBytes(dest + QStringLiteral("/a b.txt")), QByteArray("a b.txt"));
    QCOMPARE(readBytes(dest + QStringLiteral("/s/c.txt")), QByteArray("s/c.txt"));
    // Exactly these two entries: a folder bearing the source's name would mean the copy had gone
    // one level too deep.
    QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"a b.txt", "s"}));
    // A destination that is not there yet is made.
    const QString fresh = box.file(QStringLiteral("fresh"));
    QCOMPARE(files.CopyApp(org, fresh), 0);
    QCOMPARE(readBytes(fresh + QStringLiteral("/s/c.txt")), QByteArray("s/c.txt"));
    QVERIFY(!QFileInfo::exists(box.file(QStringLiteral("CANARY"))));
}

void TestClsFilesDirs::shellQuote_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");

    // An empty text must still give a pair of quotes, or the shell would see no argument at all.
    QTest::newRow("empty") << "" << "''";
    QTest::newRow("plain") << "abc" << "'abc'";
    // Nothing can be escaped inside single quotes, so the text is closed, an escaped quote added
    // and the text reopened: it's becomes 'it'\''s'. The backslash is doubled here only for C++.
    QTest::newRow("quote") << "it's" << "'it'\\''s'";
    // Between single quotes the shell takes everything else literally, line breaks included, so
    // this text only gains its outer quotes.
    QTest::newRow("dangerous") << "$(touch CANARY)`x`;&|<>* \"d\"\n-n é"
                               << "'$(touch CANARY)`x`;&|<>* \"d\"\n-n é'";
}

void TestClsFilesDirs::shellQuote()
{
    QFETCH(QString, text);
    QTEST(ShellQuote(text), "quoted");
    // The shell hands the argument over unchanged, and runs nothing else.
    Sandbox box;
    CwdGuard cwd;
    QVERIFY(QDir::setCurrent(box.path()));
    const QString out = box.file(QStringLiteral("out"));
    // "%s" keeps the text from being read as a format, and printf adds no line break, so the
    // output file holds exactly what the shell passed on.
    QCOMPARE(RunShell(QStringLiteral("printf %s ") + ShellQuote(text) + QStringLiteral(" > ")
                      + ShellQuote(out)),
             0);
    QCOMPARE(QString::fromUtf8(readBytes(out)), text);
    QVERIFY(!QFileInfo::exists(box.file(QStringLiteral("CANARY"))));
}

void TestClsFilesDirs::allowFileCreation_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("cpl");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("allowed");

    // With no file there, creation is allowed without a question.
    QTest::newRow("missing file") << false << "" << "" << true;
    QTest::newRow("refused") << true << "" << "N" << false;
    QTest::newRow("accepted") << true << "du projet" << "Y" << true;
    // An empty answer means that no rule is set, so the question falls back to its default N and
    // the file is not replaced.
    QTest::newRow("closed: default N") << true << "" << "" << false;
}

void TestClsFilesDirs::allowFileCreation()
{
    QFETCH(bool, exists);
    QFETCH(QString, cpl);
    QFETCH(QString, answer);
    Sandbox box;
    const QString path = box.file(QStringLiteral("f.txt"));
    if (exists)
        QVERIFY(writeBytes(path, "x"));
    if (!answer.isEmpty())
        DialGateway::addRule(QStringLiteral("Attention"), answer, 1);
    MacFiles files;
    QTEST(files.AllowFileCreation(path, cpl), "allowed");
    const auto asked = DialGateway::history();
    // The question is put once if the file exists and not at all otherwise.
    QCOMPARE(asked.size(), exists ? 1 : 0);
    if (exists) {
        const QString x = cpl.isEmpty() ? QString() : cpl + QLatin1Char(' ');
        QCOMPARE(asked[0].mess, QStringLiteral("Attention : le fichier ") + path + x
                                    + QStringLiteral(" existe déjà.\r\nVoulez-vous le remplacer ?"));
        QCOMPARE(asked[0].mtype, QStringLiteral("YN"));
        // The default is the cautious answer: a dialog closed without a choice must not lead to
        // the file being overwritten.
        QCOMPARE(asked[0].deftype, QStringLiteral("N"));
        QCOMPARE(asked[0].icon, QStringLiteral("W"));
        QCOMPARE(asked[0].wait, 0);
        QCOMPARE(asked[0].posit, QStringLiteral("CC"));
    }
}

// The result is the time waited in milliseconds, or -1 when the time runs out. As the start is
// reading 0, a file that is ready at once gives 1, from the next reading.
void TestClsFilesDirs::waitForFile_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QByteArray>("initial");   // null: no file at first
    QTest::addColumn<int>("appearAt");         // clock reading that writes `later`, or -1
    QTest::addColumn<QByteArray>("later");
    QTest::addColumn<QString>("comp");
    QTest::addColumn<int>("attente");
    QTest::addColumn<int>("result");

    const QTime noon(12, 0);
    // The clock moves one millisecond at every reading; the first reading is
    // the start, and each failed attempt reads it once.
    QTest::newRow("missing, no wait") << noon << QByteArray() << -1 << QByteArray() << "" << 0 << -1;
    QTest::newRow("missing, runs out") << noon << QByteArray() << -1 << QByteArray() << "" << 25 << -1;
    // With no text wanted, the file's mere existence ends the wait, even if it is empty. The next
    // row wants a text, and the same empty file is then not enough.
    QTest::newRow("empty file, no text wanted") << noon << QByteArray("") << -1 << QByteArray() << ""
                                               << 5000 << 1;
    QTest::newRow("empty file, text wanted") << noon << QByteArray("") << -1 << QByteArray()
                                             << "CFBundleVersion" << 30 << -1;
    QTest::newRow("text present") << noon << QByteArray("a\r\nCFBundleVersion = \"1\";") << -1
                                  << QByteArray() << "CFBundleVersion" << 5000 << 1;
    QTest::newRow("text case-sensitive") << noon << QByteArray("cfbundleversion") << -1
                                         << QByteArray() << "CFBundleVersion" << 40 << -1;
    // The first two bytes mark little-endian UTF-16. The wanted text is found only after decoding,
    // since its letters are separated by zero bytes; those are also why the length 6 is given.
    QTest::newRow("utf-16 text") << noon << QByteArray("\xFF\xFE" "O\0K\0", 6) << -1 << QByteArray()
                                 << "OK" << 10 << 1;
    // Reading 50, made after a failed attempt, writes the file. The next attempt finds it and
    // reading 51 gives the result, 51.
    QTest::newRow("appears later") << noon << QByteArray() << 50 << QByteArray("done") << "" << 5000
                                   << 51;
    // The file is there from the start but lacks the wanted text, so the wait goes on until
    // reading 70 rewrites it, and ends with 71.
    QTest::newRow("completed later") << noon << QByteArray("half") << 70
                                     << QByteArray("half and READY") << "READY" << 5000 << 71;
    // Midnight comes at reading 5. At reading 21 the time of day is 00:00:00.016, earlier than the
    // start, yet the time waited must still be 21 and not negative.
    QTest::newRow("across midnight") << QTime(23, 59, 59, 995) << QByteArray() << 20
                                     << QByteArray("x") << "" << 5000 << 21;
    // The limit must hold past midnight too: a time waited that turned negative would never reach
    // 12.
    QTest::newRow("runs out across midnight") << QTime(23, 59, 59, 995) << QByteArray() << -1
                                              << QByteArray() << "" << 12 << -1;
}

void TestClsFilesDirs::waitForFile()
{
    QFETCH(QTime, start);
    QFETCH(QByteArray, initial);
    QFETCH(int, appearAt);
    QFETCH(QByteArray, later);
    QFETCH(QString, comp);
    QFETCH(int, attente);
    Sandbox box;
    ClockGuard guard;
    const QString path = box.file(QStringLiteral("result.txt"));
    // isNull and not isEmpty: a null array means no file, an empty one means a file of zero bytes,
    // and the rows use both.
    if (!initial.isNull())
        QVERIFY(writeBytes(path, initial));
    const QDateTime base(QDate(2024, 3, 5), start);
    int ticks = 0;
    // The file is written from within a clock reading, so it appears at an exact moment of the
    // wait, with no second thread and no real delay involved.
    FilesClock::setSource([&] {
        const int t = ticks++;
        if (t == appearAt)
            writeBytes(path, later);
        // A full date and time is returned, so passing midnight moves on to the next day as a real
        // clock does.
        return base.addMSecs(t);
    });
    MacFiles files;
    QTEST(files.WaitForFile(path, comp, attente), "result");
    QVERIFY(DialGateway::history().isEmpty());
}

void TestClsFilesDirs::waitForFileLiveClock()
{
    Sandbox box;
    const QString path = box.file(QStringLiteral("ready.txt"));
    QVERIFY(writeBytes(path, "ok"));
    MacFiles files;
    // With no clock source set, the time waited depends on the machine, so only its sign can be
    // checked.
    QVERIFY(files.WaitForFile(path, QStringLiteral("ok"), 60000) >= 0);
    QCOMPARE(files.WaitForFile(box.file(QStringLiteral("none")), QString(), 0), -1);
}

// A negative limit sets no end to the wait, so only the writer's last step can finish it.
void TestClsFilesDirs::waitForFileNegativeWaitsForGood()
{
    Sandbox box;
    const QString path = box.file(QStringLiteral("late.txt"));
    // Another writer finishes the file while the wait goes on.
    std::thread writer([path] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // An intermediate state: the file exists but lacks the wanted text, and the wait must go
        // on through it.
        writeBytes(path, "half");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        writeBytes(path, "half and READY");
    });
    MacFiles files;
    const int waited = files.WaitForFile(path, QStringLiteral("READY"), -1);
    // Joined before the check: a failing QVERIFY returns from the test, and destroying a thread
    // that has not been joined ends the whole program.
    writer.join();
    QVERIFY(waited >= 0);
}

void TestClsFilesDirs::fileDialogs()
{
    DialogGuard guard;
    MacFiles files;
    QString name = QStringLiteral("keep.txt");
    QStringList many{QStringLiteral("old")};

    // Without a user interface, every dialog is cancelled.
    QVERIFY(!FileDialogGateway::hasPresenter());
    QVERIFY(!files.SelectFileToOpen(name, QStringLiteral("/x"), QStringLiteral("T"), QStringLiteral("*.txt")));
    QVERIFY(!files.SelectFilesToOpen(many, QStringLiteral("/x"), QStringLiteral("T"), QString()));
    QVERIFY(!files.SelectFileToSave(name, QStringLiteral("/x/y"), QStringLiteral("T"), QString()));
    // A cancelled dialog leaves the caller's variables as they were, both the single name and the
    // list.
    QCOMPARE(name, QStringLiteral("keep.txt"));
    QCOMPARE(many, QStringList{QStringLiteral("old")});

    QVector<FileDialogRequest> seen;
    QStringList answer;
    // The presenter reads "answer" at each call, so assigning to it sets what the next dialog
    // returns; an empty list stands for a cancelled dialog. Every request is kept in "seen" for
    // the checks.
    FileDialogGateway::setPresenter([&](const FileDialogRequest &r) {
        seen.append(r);
        return answer;
    });
    answer = QStringList{QStringLiteral("/chosen/one.txt")};
    QVERIFY(files.SelectFileToOpen(name, QStringLiteral("/start"), QStringLiteral("Ouvrir"),
                                   QStringLiteral("Textes (*.txt)")));
    QCOMPARE(name, QStringLiteral("/chosen/one.txt"));
    QCOMPARE(seen.last().kind, FileDialogRequest::Open);
    // The dialog is offered the name the variable held before the call, which by now has been
    // replaced by the chosen one.
    QCOMPARE(seen.last().fileName, QStringLiteral("keep.txt"));
    QCOMPARE(seen.last().initialDir, QStringLiteral("/start"));
    QCOMPARE(seen.last().title, QStringLiteral("Ouvrir"));
    QCOMPARE(seen.last().filter, QStringLiteral("Textes (*.txt)"));

    // Deliberately out of alphabetical order: the list must come back in the order the dialog gave
    // it.
    answer = QStringList{QStringLiteral("/b"), QStringLiteral("/a")};
    QVERIFY(files.SelectFilesToOpen(many, QStringLiteral("/start"), QStringLiteral("T"), QString()));
    QCOMPARE(many, (QStringList{"/b", "/a"}));
    QCOMPARE(seen.last().kind, FileDialogRequest::OpenMany);
    QVERIFY(seen.last().fileName.isEmpty());

    // The save dialog starts in the folder that holds the last element.
    answer = QStringList{QStringLiteral("/Users/x/out.txt")};
    // The starting folder is cut after its last slash: "/Users/x/Documents" becomes "/Users/x/".
    QVERIFY(files.SelectFileToSave(name, QStringLiteral("/Users/x/Documents"), QStringLiteral("T"),
                                   QString()));
    QCOMPARE(name, QStringLiteral("/Users/x/out.txt"));
    QCOMPARE(seen.last().kind, FileDialogRequest::Save);
    QCOMPARE(seen.last().initialDir, QStringLiteral("/Users/x/"));
    // An empty starting folder has nothing to cut and is passed on empty.
    QVERIFY(files.SelectFileToSave(name, QString(), QStringLiteral("T"), QString()));
    QVERIFY(seen.last().initialDir.isEmpty());

    // Here a presenter is installed but returns nothing; this counts as cancelled, just as having
    // no presenter does, and the name is kept.
    answer.clear();
    QVERIFY(!files.SelectFileToOpen(name, QString(), QString(), QString()));
    QCOMPARE(name, QStringLiteral("/Users/x/out.txt"));
}

// A main without a graphical application, so the tests need no display; file dialogs are answered
// by the presenter alone.
QTEST_GUILESS_MAIN(TestClsFilesDirs)
#include "TestClsFilesDirs.moc"
