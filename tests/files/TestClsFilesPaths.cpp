// Path operations of the file services: cutting, joining, folders, names.

#include "files/clsFiles.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

// Turns the kind column of a data row into an object behind the base pointer, so one test body
// serves the platform variants. Whatever is neither "win" nor "gen" yields MacFiles, so a mistyped
// kind runs the Mac rules instead of failing. Destruction goes through GenFiles, which therefore
// needs a virtual destructor.
std::unique_ptr<GenFiles> makeFiles(const QString &kind)
{
    if (kind == QLatin1String("win"))
        return std::make_unique<WinFiles>();
    if (kind == QLatin1String("gen"))
        return std::make_unique<GenFiles>();
    return std::make_unique<MacFiles>();
}

} // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row. Rows list
// the inputs first and the expected values last; QTEST compares a result with the column it names,
// so a renamed column must be renamed in both slots.
class TestClsFilesPaths : public QObject {
    Q_OBJECT

private slots:
    void construction();
    void splitPath_data();
    void splitPath();
    void splitPathTwo_data();
    void splitPathTwo();
    void buildPathDir_data();
    void buildPathDir();
    void dirPath_data();
    void dirPath();
    void validatePath();
    void validatePathBlockedByFile();
    void uniqueFileName_data();
    void uniqueFileName();
    void uniqueFileNameLiveClock();
    void nextFileName_data();
    void nextFileName();
};

void TestClsFilesPaths::construction()
{
    MacFiles mac;
    WinFiles win;
    GenFiles gen;
    // The error display flag starts on in the two platform classes and off in the base class.
    QVERIFY(mac.DispErr);
    QVERIFY(win.DispErr);
    QVERIFY(!gen.DispErr);
    // An empty extension adds no dot, so these joins show the bare separator of each class.
    QCOMPARE(mac.BuildPath(QStringLiteral("a"), QStringLiteral("b"), QString()), QStringLiteral("a/b"));
    QCOMPARE(win.BuildPath(QStringLiteral("a"), QStringLiteral("b"), QString()), QStringLiteral("a\\b"));
    // A bare GenFiles joins with the character of code 0.
    QCOMPARE(gen.BuildPath(QStringLiteral("a"), QStringLiteral("b"), QString()),
             QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
}

void TestClsFilesPaths::splitPath_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    // The join is not a strict inverse of the split: a separator always follows the root, even an
    // empty one, and another precedes a name that is not empty.
    QTest::addColumn<QString>("rebuilt");  // BuildPath of the four parts

    // Nothing but separators gives four empty parts, and joining those still writes the separator
    // that follows the root, hence "/".
    QTest::newRow("empty") << "mac" << "" << "" << "" << "" << "" << "/";
    QTest::newRow("separator alone") << "mac" << "/" << "" << "" << "" << "" << "/";
    QTest::newRow("separators only") << "mac" << "///" << "" << "" << "" << "" << "/";
    QTest::newRow("absolute") << "mac" << "/Users/x/f.txt" << "" << "Users/x" << "f" << "txt"
                              << "/Users/x/f.txt";
    // With an empty dir, the separator after the root and the one before the name meet: "" + "/" +
    // "" + "/" + "file.txt".
    QTest::newRow("file at top") << "mac" << "/file.txt" << "" << "" << "file" << "txt"
                                 << "//file.txt";
    // Below /Volumes the root takes two levels and carries no trailing separator.
    QTest::newRow("volume alone") << "mac" << "/Volumes/Disk" << "/Volumes/Disk" << "" << ""
                                  << "" << "/Volumes/Disk/";
    QTest::newRow("volume file") << "mac" << "/Volumes/Disk/x.txt" << "/Volumes/Disk" << ""
                                 << "x" << "txt" << "/Volumes/Disk//x.txt";
    QTest::newRow("volume dir") << "mac" << "/Volumes/Disk/d/f.txt" << "/Volumes/Disk" << "d"
                                << "f" << "txt" << "/Volumes/Disk/d/f.txt";
    // The volume prefix is matched with its case, so "volumes" is an ordinary folder and the root
    // stays empty.
    QTest::newRow("volumes lower case") << "mac" << "/volumes/Disk/x.txt" << "" << "volumes/Disk"
                                        << "x" << "txt" << "/volumes/Disk/x.txt";
    QTest::newRow("drive") << "win" << "C:\\dir\\sub\\f.txt" << "C:" << "dir\\sub" << "f" << "txt"
                           << "C:\\dir\\sub\\f.txt";
    // A first element holding a colon becomes the root on the Mac object too. The leading
    // separator belongs to no part, so the rebuilt path starts at "a:b".
    QTest::newRow("colon anywhere") << "mac" << "/a:b/c/f.txt" << "a:b" << "c" << "f" << "txt"
                                    << "a:b/c/f.txt";
    // A relative path comes back absolute, because the empty root is still followed by a
    // separator.
    QTest::newRow("relative") << "mac" << "dir/f.txt" << "" << "dir" << "f" << "txt"
                              << "/dir/f.txt";
    // The final separator is dropped before the cut, so the last folder "b" is returned as the
    // name.
    QTest::newRow("trailing separator") << "mac" << "/a/b/" << "" << "a" << "b" << "" << "/a/b";
    // Inner empty elements survive: cutting "a//b" at its last separator leaves dir "a/", and the
    // join adds one more separator after it.
    QTest::newRow("empty element") << "mac" << "a//b/" << "" << "a/" << "b" << "" << "/a//b";
    // A dot in first place with no other dot starts no extension; the whole text is the name.
    QTest::newRow("dot file") << "mac" << "/a/.DS_Store" << "" << "a" << ".DS_Store" << ""
                              << "/a/.DS_Store";
    // A dot with nothing after it stays in the name. Were it dropped, an empty ext could not bring
    // it back in the join.
    QTest::newRow("ends in dot") << "mac" << "/a/name." << "" << "a" << "name." << ""
                                 << "/a/name.";
    // The cut is at the last dot, so "archive.tar" keeps its own.
    QTest::newRow("two extensions") << "mac" << "/a/archive.tar.gz" << "" << "a" << "archive.tar"
                                    << "gz" << "/a/archive.tar.gz";
    // When a later dot does mark an extension, the leading dot is not kept in the name, and the
    // rebuilt path differs from the input.
    QTest::newRow("leading dot and ext") << "mac" << "/a/.cache.txt" << "" << "a" << "cache"
                                         << "txt" << "/a/cache.txt";
    QTest::newRow("double dot") << "mac" << "/a/a..b" << "" << "a" << "a." << "b" << "/a/a..b";
    // The two directions treat the pipe differently: SplitPath leaves it inside dir, while
    // BuildPath turns it into the separator, so "a|b" returns as "a/b".
    QTest::newRow("pipe is a plain character") << "mac" << "/a|b/c.d" << "" << "a|b" << "c" << "d"
                                               << "/a/b/c.d";
    // "/Volumes" alone names no volume; any result will do, but no failure.
    QTest::newRow("volumes alone") << "mac" << "/Volumes" << "/Volumes/" << "" << "" << ""
                                   << "/Volumes//";
}

void TestClsFilesPaths::splitPath()
{
    QFETCH(QString, kind);
    QFETCH(QString, path);
    auto files = makeFiles(kind);
    // Start values that no row expects, so an output left unassigned fails even where the expected
    // part is empty.
    QString root = QStringLiteral("junk"), dir = root, name = root, ext = root;
    files->SplitPath(path, root, dir, name, ext);
    QTEST(root, "root");
    QTEST(dir, "dir");
    QTEST(name, "name");
    QTEST(ext, "ext");
    QTEST(files->BuildPath(root, dir, name, ext), "rebuilt");
}

// The form with two outputs cuts off only the root; dir receives everything after it, the last
// element included.
void TestClsFilesPaths::splitPathTwo_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("dir");

    QTest::newRow("empty") << "mac" << "" << "" << "";
    QTest::newRow("absolute") << "mac" << "/Users/x/f.txt" << "" << "Users/x/f.txt";
    QTest::newRow("volume") << "mac" << "/Volumes/Disk/a/b.c" << "/Volumes/Disk" << "a/b.c";
    // The separator closing the volume goes to neither part, which leaves dir empty.
    QTest::newRow("volume alone") << "mac" << "/Volumes/Disk/" << "/Volumes/Disk" << "";
    QTest::newRow("drive") << "win" << "C:\\x\\y" << "C:" << "x\\y";
    QTest::newRow("trailing separator") << "mac" << "/a/b/" << "" << "a/b";
}

void TestClsFilesPaths::splitPathTwo()
{
    QFETCH(QString, kind);
    QFETCH(QString, path);
    auto files = makeFiles(kind);
    QString root = QStringLiteral("junk"), dir = root;
    files->SplitPath(path, root, dir);
    QTEST(root, "root");
    QTEST(dir, "dir");
}

// Rows for the BuildPath form that takes a whole folder path. Its trailing separators go first,
// then name and extension are joined on, and pipes end up as the separator of the class.
void TestClsFilesPaths::buildPathDir_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("dirPath");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("expected");

    QTest::newRow("shared folder") << "mac" << "/Users/Shared/Tarvello" << "Journaux" << ""
                                   << "/Users/Shared/Tarvello/Journaux";
    QTest::newRow("trailing separator") << "mac" << "/a/b/" << "c" << "txt" << "/a/b/c.txt";
    // With neither name nor extension no separator is added, so the result is the folder without
    // its trailing ones.
    QTest::newRow("every trailing separator") << "mac" << "/a//" << "" << "" << "/a";
    QTest::newRow("portable separator") << "mac" << "/Applications/Tarvello.app|Contents|Aide"
                                        << "" << "" << "/Applications/Tarvello.app/Contents/Aide";
    // Trailing separators are stripped while the pipe is still a pipe. "/a|" therefore keeps it,
    // and the joining separator comes on top: "/a//c".
    QTest::newRow("trailing pipe kept") << "mac" << "/a|" << "c" << "" << "/a//c";
    // "/" is stripped to nothing, then the joining separator restores it in front of "x".
    QTest::newRow("root folder") << "mac" << "/" << "x" << "" << "/x";
    QTest::newRow("separators only") << "mac" << "///" << "" << "" << "";
    QTest::newRow("empty folder") << "mac" << "" << "x" << "" << "/x";
    // An extension without a name still counts as something to join, giving "/a" + "/" + ".txt".
    QTest::newRow("extension only") << "mac" << "/a" << "" << "txt" << "/a.txt";
    // Pipes are translated in the name as well, so a name can add a folder level.
    QTest::newRow("pipe in name") << "mac" << "/a" << "b|c" << "d" << "/a/b/c.d";
    QTest::newRow("windows") << "win" << "C:\\dir\\" << "f" << "txt" << "C:\\dir\\f.txt";
    QTest::newRow("windows pipe") << "win" << "C:|x" << "y" << "" << "C:\\x\\y";
}

void TestClsFilesPaths::buildPathDir()
{
    QFETCH(QString, kind);
    QFETCH(QString, dirPath);
    QFETCH(QString, name);
    QFETCH(QString, ext);
    QTEST(makeFiles(kind)->BuildPath(dirPath, name, ext), "expected");
}

// The folder is what precedes the last separator, taken literally. "/a/b/" thus gives "/a/b",
// where SplitPath would treat "b" as the name, and a path with no separator gives an empty result.
void TestClsFilesPaths::dirPath_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("bare name") << "mac" << "file" << "";
    QTest::newRow("top file") << "mac" << "/file" << "";
    QTest::newRow("empty") << "mac" << "" << "";
    QTest::newRow("nested") << "mac" << "/a/b" << "/a";
    QTest::newRow("trailing separator") << "mac" << "/a/b/" << "/a/b";
    // Unlike BuildPath, the cut does not see the pipe as a separator: "b|c" goes as one element.
    QTest::newRow("pipe not a separator") << "mac" << "/a/b|c" << "/a";
    QTest::newRow("relative") << "mac" << "a/b" << "a";
    QTest::newRow("windows") << "win" << "C:\\a\\b" << "C:\\a";
}

void TestClsFilesPaths::dirPath()
{
    QFETCH(QString, kind);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    auto files = makeFiles(kind);
    QString d = QStringLiteral("junk");
    files->DirPath(path, d);
    QCOMPARE(d, expected);
    // DirPath fills its argument and RemoveLastPathElt returns its result; both must agree on each
    // row.
    QCOMPARE(files->RemoveLastPathElt(path), expected);
}

// ValidatePath creates the missing levels of a folder path and reports whether the folder stands
// afterwards.
void TestClsFilesPaths::validatePath()
{
    Sandbox box;
    MacFiles files;
    const QString deep = box.file(QStringLiteral("a/b/c"));
    QVERIFY(files.ValidatePath(deep));
    QVERIFY(QFileInfo(deep).isDir());
    QVERIFY(files.ValidatePath(deep));  // already there

    // Only the missing last level, below a parent reached through a link.
    QVERIFY(QFile::link(box.file(QStringLiteral("a/b")), box.file(QStringLiteral("lnk"))));
    QVERIFY(files.ValidatePath(box.file(QStringLiteral("lnk/d"))));
    // Looked up by the real path, to show that the new folder landed behind the link, which must
    // itself remain a link.
    QVERIFY(QFileInfo(box.file(QStringLiteral("a/b/d"))).isDir());
    QVERIFY(QFileInfo(box.file(QStringLiteral("lnk"))).isSymLink());

    // An empty path is a failure, not a folder that already exists.
    QVERIFY(!files.ValidatePath(QString()));
}

// A plain file in the middle of the path stops the creation. The call must return false and leave
// that file in place with its content.
void TestClsFilesPaths::validatePathBlockedByFile()
{
    Sandbox box;
    MacFiles files;
    QVERIFY(writeBytes(box.file(QStringLiteral("f")), "x"));
    QVERIFY(!files.ValidatePath(box.file(QStringLiteral("f/g/h"))));
    QVERIFY(QFileInfo(box.file(QStringLiteral("f"))).isFile());
    QCOMPARE(readBytes(box.file(QStringLiteral("f"))), QByteArray("x"));
}

// The fixed time 2024-03-05 14:07:09.042 gives the stamp "240305140709042". cpos skips digits from
// its start and lg limits how many are kept, 0 meaning up to the end: cpos 6 and lg 4 select
// "1407".
void TestClsFilesPaths::uniqueFileName_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("cpos");
    QTest::addColumn<int>("lg");
    QTest::addColumn<QString>("expected");

    QTest::newRow("temporary archive") << "tmp_" << "zip" << 0 << 0 << "tmp_240305140709042.zip";
    QTest::newRow("result file") << "" << "txt" << 8 << 0 << "0709042.txt";
    QTest::newRow("command file") << "" << "" << 8 << 0 << "0709042";
    // lg counts digits of the stamp only; the prefix is added outside that limit.
    QTest::newRow("cut length") << "x" << "" << 0 << 6 << "x240305";
    QTest::newRow("both") << "" << "" << 6 << 4 << "1407";
    // A start beyond the 15 digits yields an empty stamp, and the prefix and extension still form
    // a name.
    QTest::newRow("past the end") << "p" << "e" << 20 << 0 << "p.e";
}

void TestClsFilesPaths::uniqueFileName()
{
    QFETCH(QString, prefix);
    QFETCH(QString, ext);
    QFETCH(int, cpos);
    QFETCH(int, lg);
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 9, 42));
    FilesClock::setSource([at] { return at; });
    MacFiles files;
    const QString name = files.UniqueFileName(prefix, ext, cpos, lg);
    // Cleared before the comparison, because a failing QTEST leaves the slot at once and the fixed
    // time would stay set for the slots that follow.
    FilesClock::setSource(nullptr);
    QTEST(name, "expected");
}

// With the real clock only the shape can be checked: twelve digits of date and time, then three of
// milliseconds.
void TestClsFilesPaths::uniqueFileNameLiveClock()
{
    MacFiles files;
    const QString name = files.UniqueFileName(QString(), QString(), 0, 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{15}$")).match(name).hasMatch(),
             qPrintable(name));
}

// The next number is one above the highest found, so gaps are not filled: 1 and 12 give 13. The
// result carries no extension.
void TestClsFilesPaths::nextFileName_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("expected");

    QTest::newRow("series") << QStringList{"Jnl1.txt", "Jnl12.txt"} << QStringList{} << "Jnl13";
    QTest::newRow("empty folder") << QStringList{} << QStringList{} << "Jnl1";
    // A matching name whose rest is not a number counts as 0 and does not disturb the 7.
    QTest::newRow("text counts as zero") << QStringList{"Jnl7.txt", "Jnl_old.txt"}
                                         << QStringList{} << "Jnl8";
    // Both the root and the extension must match in case, so neither 9 counts and 3 leads to 4.
    QTest::newRow("case-sensitive") << QStringList{"Jnl3.txt", "jnl9.txt", "Jnl9.TXT"}
                                    << QStringList{} << "Jnl4";
    QTest::newRow("other extension") << QStringList{"Jnl2.txt", "Jnl5.log"} << QStringList{}
                                     << "Jnl3";
    // A folder with a matching name takes its number too, which keeps the result free of it.
    QTest::newRow("folders count") << QStringList{"Jnl2.txt"} << QStringList{"Jnl9.txt"}
                                   << "Jnl10";
    QTest::newRow("signed values") << QStringList{"Jnl+4.txt", "Jnl-8.txt"} << QStringList{}
                                   << "Jnl5";
    // The highest value is not held at 0 or above: -3 alone gives -2, whereas an empty folder
    // gives 1.
    QTest::newRow("only negative") << QStringList{"Jnl-3.txt"} << QStringList{} << "Jnl-2";
    QTest::newRow("bare root") << QStringList{"Jnl.txt"} << QStringList{} << "Jnl1";
}

void TestClsFilesPaths::nextFileName()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    Sandbox box;
    const QString dir = box.file(QStringLiteral("series"));
    // Made explicitly, since the row without entries must still find an existing folder.
    QVERIFY(QDir().mkpath(dir));
    for (const QString &f : files)
        QVERIFY(writeBytes(dir + QLatin1Char('/') + f, "j"));
    for (const QString &f : folders)
        QVERIFY(QDir().mkpath(dir + QLatin1Char('/') + f));
    MacFiles mf;
    QTEST(mf.NextFileName(dir, QStringLiteral("Jnl"), QStringLiteral("txt")), "expected");
}

QTEST_GUILESS_MAIN(TestClsFilesPaths)
#include "TestClsFilesPaths.moc"
