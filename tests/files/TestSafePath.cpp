// Paths walked folder by folder: which links are followed and which are
// refused for another account could have made them, the refusal naming the
// link, and paths past the system's limit.

#include "files/SafePath.h"
#include "files/clsFiles.h"

#include "support/Sandbox.h"
#include "support/Unprivileged.h"

#include <QtTest>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool folder(const QString &path, unsigned owner, mode_t mode)
{
    return QDir().mkpath(path) && ::chown(native(path).constData(), owner, owner) == 0
           && ::chmod(native(path).constData(), mode) == 0;
}

bool link(const QString &target, const QString &at, unsigned owner)
{
    return ::symlink(native(target).constData(), native(at).constData()) == 0
           && ::lchown(native(at).constData(), owner, owner) == 0;
}

// What the walk reads at `path`: the file's bytes, or "refused <link>", or
// the errno's name.
QByteArray reached(const QString &path)
{
    int err = 0;
    SafePath::Fd fd = SafePath::OpenFile(path, O_RDONLY, err);
    if (!fd.ok())
        return err == SafePath::UnsafeLink ? "refused " + native(SafePath::RefusedLink())
                                           : QByteArray("errno ") + QByteArray::number(err);
    char buf[64];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    return QByteArray(buf, int(qMax<ssize_t>(n, 0)));
}

} // namespace

class TestSafePath : public QObject {
    Q_OBJECT

private slots:
    void links_data();
    void links();
    void ownLinks();
    void pastTheLimit();
};

void TestSafePath::links_data()
{
    QTest::addColumn<QString>("holder");      // the folder that holds the link
    QTest::addColumn<unsigned>("holderOwner");
    QTest::addColumn<unsigned>("holderMode");
    QTest::addColumn<unsigned>("linkOwner");
    QTest::addColumn<QString>("target");      // of the link
    QTest::addColumn<QString>("path");        // read, below the holder; L is the link
    QTest::addColumn<QByteArray>("expected"); // "" for the target's file, "refused" for the link

    const unsigned other = Unprivileged::accountId();
    QTest::newRow("in a folder of the superuser") << "a" << 0u << 0755u << 0u << "" << "L/f" << QByteArray();
    QTest::newRow("relative, in a folder of the superuser") << "a" << 0u << 0755u << 0u << "../t" << "L/f"
                                                             << QByteArray();
    QTest::newRow("in another account's folder") << "a" << other << 0755u << other << "" << "L/f"
                                                 << QByteArray("refused");
    QTest::newRow("the superuser's, in another account's folder") << "a" << other << 0755u << 0u << ""
                                                                  << "L/f" << QByteArray("refused");
    QTest::newRow("in a folder anybody writes to") << "a" << 0u << 0777u << 0u << "" << "L/f"
                                                   << QByteArray("refused");
    QTest::newRow("the superuser's, in a sticky folder") << "a" << 0u << 01777u << 0u << "" << "L/f"
                                                         << QByteArray();
    QTest::newRow("another account's, in a sticky folder") << "a" << 0u << 01777u << other << "" << "L/f"
                                                           << QByteArray("refused");
    QTest::newRow("the last element, in another account's folder") << "a" << other << 0755u << other
                                                                   << "t/f" << "L" << QByteArray("refused");
    QTest::newRow("the last element, in a folder of the superuser") << "a" << 0u << 0755u << 0u << "t/f"
                                                                    << "L" << QByteArray();
    QTest::newRow("a loop") << "a" << 0u << 0755u << 0u << "L" << "L/f"
                            << QByteArray("errno ") + QByteArray::number(ELOOP);
}

void TestSafePath::links()
{
    QFETCH(QString, holder);
    QFETCH(unsigned, holderOwner);
    QFETCH(unsigned, holderMode);
    QFETCH(unsigned, linkOwner);
    QFETCH(QString, target);
    QFETCH(QString, path);
    QFETCH(QByteArray, expected);
    if (::geteuid() != 0)
        QSKIP("the folders and links of other accounts are made by the superuser");
    Sandbox box;
    const QString dir = box.file(holder);
    QVERIFY(writeBytes(box.file("t/f"), "cible"));
    QVERIFY(folder(dir, holderOwner, holderMode));
    const QString at = dir + "/L";
    // "" and "t/f" stand for the target folder and its file, whole paths.
    const QString to = target.isEmpty() ? box.file("t") : target == "t/f" ? box.file("t/f") : target;
    QVERIFY(link(to, at, linkOwner));
    const QString read = dir + '/' + path;
    if (expected.isEmpty())
        expected = "cible";
    else if (expected == "refused")
        expected += ' ' + native(at);
    QCOMPARE(reached(read), expected);
    if (expected.startsWith("refused"))
        QVERIFY2(FileErrorReason(SafePath::UnsafeLink).contains(at), qPrintable(FileErrorReason(SafePath::UnsafeLink)));
}

// A user's own run follows the links of its own folders.
void TestSafePath::ownLinks()
{
    RUN_UNPRIVILEGED();
    Sandbox box;
    QVERIFY(writeBytes(box.file("t/f"), "cible"));
    QVERIFY(QFile::link(box.file("t"), box.file("L")));
    QCOMPARE(reached(box.file("L/f")), QByteArray("cible"));
}

// A folder whose whole path is longer than the system takes: made, written,
// read and removed below descriptors.
void TestSafePath::pastTheLimit()
{
    Sandbox box;
    QString deep = box.path();
    while (native(deep).size() < PATH_MAX + 200)
        deep += '/' + QString(200, QLatin1Char('d'));
    int err = 0;
    QVERIFY(SafePath::MakeFolders(deep, err).ok());
    SafePath::Fd file = SafePath::OpenFile(deep + "/f", O_WRONLY | O_CREAT | O_EXCL, err, 0644);
    QVERIFY(file.ok());
    QCOMPARE(::write(file.get(), "loin", 4), ssize_t(4));
    file.reset();
    QCOMPARE(reached(deep + "/f"), QByteArray("loin"));
    QVERIFY(FileExists(deep + "/f"));
    QVERIFY(DirectoryExists(deep));
    QByteArray leaf;
    const QString top = box.file(QString(200, QLatin1Char('d')));
    SafePath::Fd parent = SafePath::OpenParent(top, leaf, err);
    QVERIFY(parent.ok());
    QVERIFY(SafePath::RemoveTree(parent.get(), leaf));
    QVERIFY(!QFileInfo::exists(top));
}

QTEST_GUILESS_MAIN(TestSafePath)
#include "TestSafePath.moc"
