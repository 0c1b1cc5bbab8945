// Trees built beside the ones they replace: the exchange, moving aside and
// back, and the carrying over of what the new tree lacks from the old one,
// links that would lead out of it included.

#include "files/clsFilesStaging.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The 8-bit form of a path for the system calls. Callers use constData() on the temporary within
// the same expression; a pointer kept longer would dangle.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Entries "f:path" (a file holding `content`), "d:path" (a folder) and
// "l:path>target" (a symbolic link) below `dir`.
bool makeTree(const QString &dir, const QStringList &entries, const QByteArray &content)
{
    // Done before the entries, so an empty list still gives an empty folder.
    if (!QDir().mkpath(dir))
        return false;
    for (const QString &e : entries) {
        // Drops the kind letter and its colon; the part before ">" is then the path and the part
        // after it the link target.
        const QString what = e.mid(2);
        const QString at = dir + QLatin1Char('/') + what.section(QLatin1Char('>'), 0, 0);
        // Parents are made on the way, so "f:x/b" needs no "d:x" before it.
        if (!QDir().mkpath(QFileInfo(at).path()))
            return false;
        // Any entry that is neither "f:" nor "d:" is made as a link. Its target is stored as
        // written and need not exist, which lets rows hold links that lead outside the tree.
        const bool made = e.startsWith(QLatin1String("f:")) ? writeBytes(at, content)
                          : e.startsWith(QLatin1String("d:"))
                              ? QDir().mkpath(at)
                              : ::symlink(native(what.section(QLatin1Char('>'), 1)).constData(),
                                          native(at).constData())
                                    == 0;
        if (!made)
            return false;
    }
    return true;
}

// The tree below `dir` as makeTree takes it, sorted, each file with its
// content: "f:path=content".
QStringList treeOf(const QString &dir, const QString &prefix = QString())
{
    QStringList out;
    // Hidden brings in names starting with a dot and System brings in broken links; without them
    // such entries would escape the comparisons.
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : entries) {
        const QString rel = prefix + fi.fileName();
        // Must come before isDir(), which follows links: a link to ".." would otherwise be entered
        // as a folder, again and again.
        if (fi.isSymLink()) {
            char buf[256];
            // readlink writes no terminating zero, so the length comes from its return value, with
            // -1 on failure turned into an empty target.
            const ssize_t n = ::readlink(native(fi.filePath()).constData(), buf, sizeof buf);
            out << QStringLiteral("l:") + rel + QLatin1Char('>') + QString::fromUtf8(buf, int(qMax<ssize_t>(n, 0)));
        } else if (fi.isDir()) {
            out << QStringLiteral("d:") + rel << treeOf(fi.filePath(), rel + QLatin1Char('/'));
        } else {
            out << QStringLiteral("f:") + rel + QLatin1Char('=') + QString::fromUtf8(readBytes(fi.filePath()));
        }
    }
    // Sorts whole entries, kind letter included, so expected lists name folders first, then files,
    // then links.
    out.sort();
    return out;
}

// Uses lstat so that a link gives its own inode rather than its target's; 0 stands for a failed
// lookup.
ino_t inode(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// Each test builds small trees in a Sandbox with makeTree and compares them through treeOf. The
// contents "old" and "new" tell which tree a file came from.
class TestClsFilesStaging : public QObject {
    Q_OBJECT

private slots:
    void exchange_data();
    void exchange();
    void moveAsideAndBack();
    void carryOver_data();
    void carryOver();
};

void TestClsFilesStaging::exchange_data()
{
    QTest::addColumn<bool>("staged");   // a tree stands at the staged name
    QTest::addColumn<bool>("old");      // a tree stands at the target
    QTest::addColumn<bool>("done");
    QTest::addColumn<bool>("swapped");

    QTest::newRow("over an old tree") << true << true << true << true;
    // Success without a swap: the staged tree simply takes the free name, and nothing is left to
    // remove.
    QTest::newRow("where nothing stands") << true << false << true << false;
    QTest::newRow("nothing staged") << false << true << false << false;
}

void TestClsFilesStaging::exchange()
{
    QFETCH(bool, staged);
    QFETCH(bool, old);
    QFETCH(bool, done);
    Sandbox box;
    const QString target = box.file(QStringLiteral("T.app"));
    const QString staging = Staging::SiblingName(target);
    // The staged name lies in the same folder as the target, so a rename between the two stays
    // within one directory.
    QCOMPARE(QFileInfo(staging).path(), box.path());
    if (staged)
        QVERIFY(makeTree(staging, {"f:a", "f:neuf/b"}, "new"));
    if (old)
        QVERIFY(makeTree(target, {"f:a", "l:lien>a"}, "old"));
    // For a missing target this is an empty list, which the failure branch can compare just as
    // well.
    const QStringList before = treeOf(target);

    // Starts true so that rows expecting false show that the call sets it, on failure too.
    bool swapped = true;
    int err = 0;
    QCOMPARE(Staging::Exchange(staging, target, swapped, err), done);
    QTEST(swapped, "swapped");
    if (!done) {
        QCOMPARE(err, ENOENT);
        // A failed exchange must leave the target exactly as it was.
        QCOMPARE(treeOf(target), before);
        return;
    }
    // The old link "lien" is absent: the exchange replaces the whole tree and merges nothing.
    QCOMPARE(treeOf(target), (QStringList{"d:neuf", "f:a=new", "f:neuf/b=new"}));
    // The old tree now stands under the staged name, for the run to remove.
    QCOMPARE(QFileInfo::exists(staging), old);
    if (old)
        QCOMPARE(treeOf(staging), before);
}

void TestClsFilesStaging::moveAsideAndBack()
{
    Sandbox box;
    const QString target = box.file(QStringLiteral("T.app"));
    QVERIFY(makeTree(target, {"f:a"}, "old"));
    QString aside;
    int err = 0;
    // MoveAside picks the new name itself and returns it in aside, the only handle for bringing
    // the tree back.
    QVERIFY(Staging::MoveAside(target, aside, err));
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(treeOf(aside), QStringList{"f:a=old"});

    // Something took the name meanwhile: it stays, and so does the old tree.
    QVERIFY(makeTree(target, {"f:a"}, "new"));
    // MoveBack does not replace an occupied name; it fails with EEXIST, and the same aside name
    // works again once the target is removed.
    QVERIFY(!Staging::MoveBack(aside, target, err));
    QCOMPARE(err, EEXIST);
    QCOMPARE(treeOf(target), QStringList{"f:a=new"});
    QVERIFY(Staging::RemoveTree(target));
    QVERIFY(Staging::MoveBack(aside, target, err));
    QCOMPARE(treeOf(target), QStringList{"f:a=old"});
    QVERIFY(!QFileInfo::exists(aside));
}

void TestClsFilesStaging::carryOver_data()
{
    QTest::addColumn<QStringList>("old");     // the tree in place; empty: none at all
    QTest::addColumn<QStringList>("fresh");   // the staged tree
    QTest::addColumn<QString>("skip");
    QTest::addColumn<QStringList>("result");  // the staged tree afterwards
    QTest::addColumn<int>("err");             // 0 when carried
    QTest::addColumn<QString>("failed");
    QTest::addColumn<QString>("linkTarget");

    // Old entries with no counterpart are added whatever their kind, the empty folder "vide"
    // included, while "c" stays new.
    QTest::newRow("what the new tree lacks")
        << QStringList{"f:a", "f:x/b", "l:lien>x/b", "d:vide"} << QStringList{"f:c"} << QString()
        << QStringList{"d:vide", "d:x", "f:a=old", "f:c=new", "f:x/b=old", "l:lien>x/b"} << 0 << QString()
        << QString();
    // A clash is settled by name alone. The new file "x" hides the old folder "x" with all it
    // holds, and the new folder "a" replaces the old file "a".
    QTest::newRow("the new entry wins whatever its kind")
        << QStringList{"f:a", "f:x/y", "l:l>a"} << QStringList{"f:a/z", "f:x", "f:l"} << QString()
        << QStringList{"d:a", "f:a/z=new", "f:l=new", "f:x=new"} << 0 << QString() << QString();
    // Only where both sides have a folder does the comparison go a level deeper, so "d" ends up
    // with files of both trees.
    QTest::newRow("folders of both merge")
        << QStringList{"f:d/a", "f:d/e/b"} << QStringList{"f:d/c"} << QString()
        << QStringList{"d:d", "d:d/e", "f:d/a=old", "f:d/c=new", "f:d/e/b=old"} << 0 << QString() << QString();
    // Below the skipped path nothing is carried, so "vieux.html" is dropped although the new tree
    // lacks it; its neighbour "Contents/x" still comes over.
    QTest::newRow("the skipped folder is the new one only")
        << QStringList{"f:Contents/Aide/vieux.html", "f:Contents/x"} << QStringList{"f:Contents/Aide/neuf.html"}
        << QStringLiteral("Contents/Aide")
        << QStringList{"d:Contents", "d:Contents/Aide", "f:Contents/Aide/neuf.html=new", "f:Contents/x=old"} << 0
        << QString() << QString();
    // The temporary name is left out without an error; treeOf lists hidden entries, so a carried
    // one would show up here.
    QTest::newRow("leftovers of writers gone stay behind")
        << QStringList{"f:.~a.zzzzzzzzzzzzz.1.tmp", "f:a"} << QStringList{"f:c"} << QString()
        << QStringList{"f:a=old", "f:c=new"} << 0 << QString() << QString();
    // "../dehors" and "/etc" leave the tree and are dropped without failing the call. "d/haut"
    // points from "d" to the top of the tree, which is still inside, so it is carried.
    QTest::newRow("an old link leading out is left out")
        << QStringList{"l:sortie>../dehors", "l:absolu>/etc", "l:d/haut>.."} << QStringList{"f:c"} << QString()
        << QStringList{"d:d", "f:c=new", "l:d/haut>.."} << 0 << QString() << QString();
    // As plain text "d/haut/../.." stays inside, but once "d/haut" is carried and leads to the
    // top, the two ".." climb above it. The call fails with ELOOP and names the new link "n", and
    // what was already carried remains.
    QTest::newRow("a new link leading out through an old one")
        << QStringList{"l:d/haut>.."} << QStringList{"l:n>d/haut/../.."} << QString()
        << QStringList{"d:d", "l:d/haut>..", "l:n>d/haut/../.."} << ELOOP << QStringLiteral("n")
        << QStringLiteral("d/haut/../..");
    QTest::newRow("no old tree") << QStringList() << QStringList{"f:c"} << QString() << QStringList{"f:c=new"}
                                 << 0 << QString() << QString();
}

void TestClsFilesStaging::carryOver()
{
    QFETCH(QStringList, old);
    QFETCH(QStringList, fresh);
    QFETCH(QString, skip);
    QFETCH(int, err);
    Sandbox box;
    const QString from = box.file(QStringLiteral("ancien")), into = box.file(QStringLiteral("nouveau"));
    // makeTree would create the folder even for an empty list, so the row without an old tree must
    // not call it.
    if (!old.isEmpty())
        QVERIFY(makeTree(from, old, "old"));
    QVERIFY(makeTree(into, fresh, "new"));
    const QStringList oldBefore = treeOf(from);

    QString failed, linkTarget;
    int e = -1;
    QCOMPARE(Staging::CarryOver(from, into, skip, failed, e, &linkTarget), err == 0);
    // Checked before the error branch, since failing rows also state what the staged tree holds.
    QTEST(treeOf(into), "result");
    if (err != 0) {
        QCOMPARE(e, err);
        QTEST(failed, "failed");
        QTEST(linkTarget, "linkTarget");
    }
    // Carried files are the old ones under a second name; the old tree is
    // as it was.
    for (const QString &entry : treeOf(into))
        if (entry.endsWith(QLatin1String("=old"))) {
            // Takes the path out of "f:path=old" by dropping the two leading characters and all
            // from "=" on.
            const QString rel = entry.mid(2).section(QLatin1Char('='), 0, 0);
            QCOMPARE(inode(into + QLatin1Char('/') + rel), inode(from + QLatin1Char('/') + rel));
        }
    // Holds for failing rows too, and with no old tree it shows that none was created.
    QCOMPARE(treeOf(from), oldBefore);
}

QTEST_GUILESS_MAIN(TestClsFilesStaging)
#include "TestClsFilesStaging.moc"
