// The verify: an installed folder compared with a part's entries, each kind
// of difference found and named, nothing followed through a link, extras
// listed once per folder and skipped where asked.

#include "files/packed/PackedPart.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using PackedPart::PartEntry;

// Size and CRC-32 are both taken from the given bytes, so an entry agrees with the tree only while
// makeTree writes the same data. Empty data gives size 0 and CRC 0.
PartEntry file(const QByteArray &path, const QByteArray &data, bool exec = false)
{
    PartEntry e;
    e.path = path;
    e.size = data.size();
    e.crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    e.exec = exec;
    return e;
}

PartEntry folder(const QByteArray &path)
{
    PartEntry e;
    e.kind = PartEntry::Folder;
    e.path = path;
    return e;
}

// The size is the length of the target text, not of what it points to: "../bin" gives 6.
PartEntry link(const QByteArray &path, const QByteArray &target)
{
    PartEntry e;
    e.kind = PartEntry::Link;
    e.path = path;
    e.link = target;
    e.size = target.size();
    return e;
}

// The installed tree as the part describes it.
std::vector<PartEntry> entries()
{
    // The order counts, since the expected texts list differences in it. "bin" and "lib" have no
    // entries of their own and are only implied by the paths below them, so replacing "lib" shows
    // up as its two entries missing.
    return {file("a.txt", "alpha"), file("bin/run", "#!/bin/sh\n", true), folder("empty"),
            link("lib/current", "../bin"), file("lib/data", "0123456789"), file("zero", "")};
}

// Builds on disk what entries() describes; a change to one needs the same change in the other, or
// the "as packed" row fails. Returns false at the first step that fails.
bool makeTree(const QString &root)
{
    if (!QDir().mkpath(root + "/bin") || !QDir().mkpath(root + "/empty")
        || !QDir().mkpath(root + "/lib") || !writeBytes(root + "/a.txt", "alpha")
        || !writeBytes(root + "/bin/run", "#!/bin/sh\n") || !writeBytes(root + "/lib/data", "0123456789")
        || !writeBytes(root + "/zero", ""))
        return false;
    // Modes are set outright so that the umask cannot decide them. The link's target is stored as
    // written and resolves from "lib", so it leads to the tree's own "bin".
    return ::chmod(QFile::encodeName(root + "/bin/run").constData(), 0755) == 0
           && ::chmod(QFile::encodeName(root + "/a.txt").constData(), 0644) == 0
           && ::symlink("../bin", QFile::encodeName(root + "/lib/current").constData()) == 0;
}

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// Flattens the list into one comparable text, such as "lib/current missing; lib/data missing". No
// differences give an empty text.
QString describe(const std::vector<PackedPart::Difference> &diffs)
{
    QStringList out;
    for (const PackedPart::Difference &d : diffs)
        out << QString::fromUtf8(d.path) + QLatin1Char(' ') + PackedPart::ChangeWords(d.changes);
    return out.join(QLatin1String("; "));
}

} // namespace

class TestVerify : public QObject {
    Q_OBJECT
private slots:
    void differences_data();
    void differences();
    void missingFolder();
};

void TestVerify::differences_data()
{
    // What is done to the installed tree, and the differences in the
    // entries' order, extras last.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("found");
    QTest::newRow("as packed") << "" << "";
    QTest::newRow("file missing") << "rm a.txt" << "a.txt missing";
    // ALPHA is five bytes like alpha, so only the checksum can tell them apart.
    QTest::newRow("same size, other content") << "write a.txt ALPHA" << "a.txt content";
    // Five bytes instead of ten: the content differs too, but only the size is expected to be
    // named.
    QTest::newRow("other size") << "write lib/data 01234" << "lib/data size";
    QTest::newRow("empty file given content") << "write zero z" << "zero size";
    QTest::newRow("executable bit lost") << "chmod bin/run 644" << "bin/run mode";
    QTest::newRow("executable bit gained") << "chmod a.txt 755" << "a.txt mode";
    QTest::newRow("mode and size") << "chmod+write a.txt 755 alp" << "a.txt size,mode";
    QTest::newRow("folder where a file was") << "rm+mkdir a.txt" << "a.txt kind";
    QTest::newRow("file where a folder was") << "rm+write empty x" << "empty kind";
    // Both targets are six bytes long, so the text itself has to be compared.
    QTest::newRow("link to elsewhere") << "rm+link lib/current ../lib" << "lib/current link-target";
    QTest::newRow("file where a link was") << "rm+write lib/current x" << "lib/current kind";
    // The target "zero" is a regular file in the tree, so a check that followed the link would not
    // report the kind.
    QTest::newRow("link where a file was") << "rm+link a.txt zero" << "a.txt kind";
    // Nothing is looked at through a link: the files below are not there.
    QTest::newRow("link where a folder was")
        << "rm+link lib ../elsewhere" << "lib/current missing; lib/data missing";
    QTest::newRow("extra file") << "write new.txt n" << "new.txt extra";
    QTest::newRow("extra folder, listed once") << "write new/deep/f n" << "new extra";
    QTest::newRow("extra in a packed folder") << "write empty/stray n" << "empty/stray extra";
    QTest::newRow("extra skipped") << "write cache/f n" << "";
}

void TestVerify::differences()
{
    QFETCH(QString, change);
    QFETCH(QString, found);
    Sandbox sb;
    const QString root = sb.file("app");
    QVERIFY(makeTree(root));
    // The target of the "lib" link row, beside the root: the link resolves to a real but empty
    // folder.
    QVERIFY(QDir().mkpath(sb.file("elsewhere")));
    // A change reads as steps joined by "+", a path, then arguments. In "chmod+write a.txt 755
    // alp" chmod takes the third word, 755 in octal, and write takes the last, alp.
    const QStringList words = change.split(QLatin1Char(' '));
    if (!change.isEmpty()) {
        const QString path = root + "/" + words[1];
        const QString steps = words[0];
        // value() gives an empty string where there is no third word, as in "rm a.txt"; indexing
        // would be out of range.
        const QString arg = words.value(2);
        for (const QString &step : steps.split(QLatin1Char('+'))) {
            // remove() takes a file or the link itself and fails on a real folder, which then goes
            // with all it holds.
            if (step == "rm")
                QVERIFY(QFile::remove(path) || QDir(path).removeRecursively());
            else if (step == "mkdir")
                QVERIFY(QDir().mkpath(path));
            else if (step == "write")
                QVERIFY(writeBytes(path, words.last().toUtf8()));
            else if (step == "chmod")
                QCOMPARE(::chmod(native(path).constData(), mode_t(arg.toUInt(nullptr, 8))), 0);
            else if (step == "link")
                QCOMPARE(::symlink(native(arg).constData(), native(path).constData()), 0);
        }
    }
    // With extras asked for, "cache" is the one name to skip; the "extra skipped" row depends on
    // it.
    const std::vector<PackedPart::Difference> diffs =
        PackedPart::CompareFolder(root, entries(), true, {"cache"});
    QCOMPARE(describe(diffs), found);
    // Without extras, only the entries' own differences.
    const std::vector<PackedPart::Difference> own = PackedPart::CompareFolder(root, entries(), false);
    // Searching the text works because no path in entries() contains "extra".
    QVERIFY(describe(own).count(QLatin1String("extra")) == 0);
}

// A root that does not exist yields one difference for each entry, folder and link included, and
// each carries the missing flag alone.
void TestVerify::missingFolder()
{
    Sandbox sb;
    const std::vector<PackedPart::Difference> diffs =
        PackedPart::CompareFolder(sb.file("none"), entries(), true);
    QCOMPARE(diffs.size(), entries().size());
    for (const PackedPart::Difference &d : diffs)
        QCOMPARE(d.changes, unsigned(PackedPart::Missing));
}

QTEST_GUILESS_MAIN(TestVerify)
#include "TestVerify.moc"
