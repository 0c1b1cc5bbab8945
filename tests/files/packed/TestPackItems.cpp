// The items to pack: the folder's files, links and empty folders in the
// order the archive holds them (names sorted element by element), pipes and
// the part itself left out, and what keeps a folder from being packed.

#include "files/packed/PackItems.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using PackedPart::Fault;

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// Makes `tree` below `root`: "path" a file, "path/" a folder, "path>target"
// a link, "path*" an executable file, "path|" a pipe.
bool make(const QString &root, const QStringList &tree)
{
    // The last character decides the kind and is tested in this order: "/" first, then a ">"
    // anywhere, then "|", and what remains is a file. A target ending in "/" would therefore make
    // a folder instead of a link.
    for (const QString &s : tree) {
        // Cutting at the first ">" leaves the link's own path; a trailing "*" or "|" is still on
        // it and is chopped off below.
        const QString path = root + "/" + s.section(QLatin1Char('>'), 0, 0);
        if (s.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                return false;
        } else if (s.contains(QLatin1Char('>'))) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            // The target is stored as written and need not exist, which is how "l>none" gets a
            // link that leads nowhere.
            if (::symlink(native(s.section(QLatin1Char('>'), 1)).constData(), native(path).constData()) != 0)
                return false;
        } else if (s.endsWith(QLatin1Char('|'))) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            if (::mkfifo(native(path.chopped(1)).constData(), 0644) != 0)
                return false;
        } else {
            const bool exec = s.endsWith(QLatin1Char('*'));
            const QString file = exec ? path.chopped(1) : path;
            // The content is the description itself, so "run*" holds 4 bytes. The mode is set by
            // chmod, since one given at creation would pass through the umask.
            if (!writeBytes(file, s.toUtf8())
                || ::chmod(native(file).constData(), exec ? 0755 : 0644) != 0)
                return false;
        }
    }
    return true;
}

// Writes the items back in the notation `make` reads, keeping their order, so one string compares
// names, kinds and sorting. Folders need no mark because their names already end in "/".
QString describe(const std::vector<PackedPart::PackItem> &items)
{
    QStringList out;
    for (const PackedPart::PackItem &it : items) {
        QString s = QString::fromUtf8(it.name);
        if (it.exec)
            s += QLatin1Char('*');
        if (!it.link.isEmpty())
            s += QLatin1Char('>') + QString::fromUtf8(it.link);
        out << s;
    }
    return out.join(QLatin1Char(' '));
}

} // namespace

class TestPackItems : public QObject {
    Q_OBJECT
private slots:
    void items_data();
    void items();
    void refusals_data();
    void refusals();
    void partItselfLeftOut();
};

void TestPackItems::items_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("items");
    // "a.txt" sorts before "a/b" as a whole path; element by element, the
    // folder "a" comes first.
    QTest::newRow("sorted by element") << QStringList{"b", "a.txt", "a/z", "a/b"}
                                       << "a/b a/z a.txt b";
    QTest::newRow("empty folders kept, others by their files")
        << QStringList{"e/", "f/x", "n/m/"} << "e/ f/x n/m/";
    QTest::newRow("executable") << QStringList{"run*", "data"} << "data run*";
    // "d/up>.." leads to the packed folder itself, which still counts as inside and is accepted.
    QTest::newRow("links kept as links")
        << QStringList{"d/f", "l>d/f", "d/up>..", "d/self>f"} << "d/f d/self>f d/up>.. l>d/f";
    QTest::newRow("pipe left out") << QStringList{"p|", "q"} << "q";
    QTest::newRow("nothing") << QStringList{} << "";
}

void TestPackItems::items()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, items);
    Sandbox sb;
    const QString root = sb.file("src");
    QVERIFY(QDir().mkpath(root));
    QVERIFY(make(root, tree));
    std::vector<PackedPart::PackItem> got;
    // The empty second argument names no file to leave out; `partItselfLeftOut` passes a device
    // and inode pair there.
    const PackedPart::Outcome o = PackedPart::CollectItems(native(root), {}, got);
    QVERIFY2(o.ok(), qPrintable(o.reason()));
    QCOMPARE(describe(got), items);
    for (const PackedPart::PackItem &it : got) {
        QCOMPARE(it.dir, it.name.endsWith('/'));
        // Links are tested first because QFileInfo::size() follows them and would give the
        // target's size.
        if (!it.link.isEmpty())
            QCOMPARE(it.mode, quint32(0777));
        else if (!it.dir)
            QCOMPARE(it.size, QFileInfo(root + "/" + QString::fromUtf8(it.name)).size());
        // A DOS date holds the year since 1980 from bit 9 up, the month from bit 5 and the day
        // below, so dates compare as plain numbers. The bound is 1 January 2020: 40 * 512 + 32 + 1
        // = 20513.
        QVERIFY(it.dosDate >= (((2020 - 1980) << 9) | (1 << 5) | 1));   // this file's own time
    }
}

void TestPackItems::refusals_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("other");
    QTest::newRow("control character") << QStringList{"ok", "bad\tname"} << int(Fault::BadName)
                                       << "bad\tname" << "";
    // From "d", the first ".." reaches the packed folder and the second leaves it.
    QTest::newRow("link outside") << QStringList{"d/l>../../x"} << int(Fault::LinkOutside) << "d/l"
                                  << "../../x";
    // Here `other` carries the reason as text, not the name of a second entry.
    QTest::newRow("link nowhere") << QStringList{"l>none"} << int(Fault::ReadFailed) << "l"
                                  << "lien symbolique sans cible";
    // Capitals sort first, so "read.me" comes second and is the entry reported. The row needs a
    // file system that tells the two names apart.
    QTest::newRow("one name on a Mac") << QStringList{"Read.me", "read.me"}
                                       << int(Fault::Duplicate) << "read.me" << "Read.me";
    // No two files clash here; the fault lies between the folders on their paths, and it names
    // them without the final "/".
    QTest::newRow("folders one name on a Mac") << QStringList{"Dir/a", "dir/b"}
                                               << int(Fault::Duplicate) << "dir" << "Dir";
}

void TestPackItems::refusals()
{
    QFETCH(QStringList, tree);
    QFETCH(int, fault);
    QFETCH(QString, entry);
    QFETCH(QString, other);
    Sandbox sb;
    const QString root = sb.file("src");
    QVERIFY(QDir().mkpath(root));
    QVERIFY(make(root, tree));
    std::vector<PackedPart::PackItem> got;
    const PackedPart::Outcome o = PackedPart::CollectItems(native(root), {}, got);
    QCOMPARE(int(o.fault), fault);
    QCOMPARE(o.entry, entry);
    QCOMPARE(o.other, other);
}

void TestPackItems::partItselfLeftOut()
{
    Sandbox sb;
    const QString root = sb.file("src");
    QVERIFY(QDir().mkpath(root));
    QVERIFY(make(root, {"a", "part.txt", "z"}));
    struct stat st;
    QCOMPARE(::stat(native(root + "/part.txt").constData(), &st), 0);
    std::vector<PackedPart::PackItem> got;
    // The file is recognised by device and inode, not by its name, so stat has to run before the
    // items are collected.
    QVERIFY(PackedPart::CollectItems(native(root), {{st.st_dev, st.st_ino}}, got).ok());
    QCOMPARE(describe(got), QStringLiteral("a z"));
}

QTEST_GUILESS_MAIN(TestPackItems)
#include "TestPackItems.moc"
