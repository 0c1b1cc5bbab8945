// tarvello-setup on a disk too small for the run, a small tmpfs mounted on
// the sandbox's root: a fresh installation and an update, refused by the
// space check before anything is written, whether the parts' sizes exceed
// the free space or their entries the free file records. The run exits 1
// with a French message, the old installation stays whole and nothing is
// half-made; once the disk has room, the next run installs everything and
// leaves nothing behind.

#include "robustness/Updates.h"
#include "support/Sandbox.h"
#include "support/Unattended.h"

#include <QtTest>

#include <unistd.h>

namespace {

const QString Plenty = QStringLiteral("size=256m,nr_inodes=100000");

} // namespace

class TestFullDisk : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tooSmall_data();
    void tooSmall();

private:
    ProgramRun run(int version, const QString &root, const QString &home) const
    {
        return runUnattended(m_box.file(QStringLiteral("v%1/Setup_Tarvello.app").arg(version)), root, home, QStringList{"install"} + asCaller());
    }

    Sandbox m_box;
    QMap<QString, QMap<QString, QString>> m_old, m_fresh;   // bundle → manifest
    QStringList m_freshRoot, m_updatedRoot;                 // what whole runs leave below the root
    qint64 m_declared = 0;                                   // the bytes of version 2's files
};

void TestFullDisk::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("only the superuser can mount a tmpfs");
    for (int v = 1; v <= 2; ++v) {
        const QString src = m_box.file(QStringLiteral("src%1").arg(v));
        Updates::writeProduct(src, v);
        QVERIFY(makeBundle(src, QStringLiteral("%1.0").arg(v), m_box.file(QStringLiteral("v%1/Setup_Tarvello.app").arg(v))));
    }
    // Whole runs with room: a fresh installation of each version, and an update.
    for (const char *name : {"fresh", "updated"}) {
        const QString root = m_box.file(QString::fromLatin1(name) + "/root"), home = m_box.file(QString::fromLatin1(name) + "/home");
        QVERIFY(QDir().mkpath(root) && QDir().mkpath(home));
        Updates::Tmpfs disk(root);
        QVERIFY2(disk.mount(Plenty), "a tmpfs cannot be mounted here");
        if (QByteArray(name) == "updated") {
            QCOMPARE(run(1, root, home).status, 0);
            for (const QString &b : Updates::bundles())
                m_old[b] = Updates::manifest(root + "/Applications/" + b);
        }
        QCOMPARE(run(2, root, home).status, 0);
        (QByteArray(name) == "fresh" ? m_freshRoot : m_updatedRoot) = Updates::listing(root);
        if (QByteArray(name) == "fresh")
            for (const QString &b : Updates::bundles())
                m_fresh[b] = Updates::manifest(root + "/Applications/" + b);
    }
    for (QDirIterator it(m_box.file("src2"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        m_declared += QFileInfo(it.next()).size();
    QVERIFY(m_declared > 1000000);
}

void TestFullDisk::tooSmall_data()
{
    QTest::addColumn<bool>("update");
    QTest::addColumn<QString>("fault");   // "space": the parts exceed the free space; "inodes": the file records
    QTest::newRow("fresh installation, too few bytes") << false << "space";
    QTest::newRow("fresh installation, too few file records") << false << "inodes";
    QTest::newRow("update, too few bytes") << true << "space";
    QTest::newRow("update, too few file records") << true << "inodes";
}

void TestFullDisk::tooSmall()
{
    QFETCH(bool, update);
    QFETCH(QString, fault);
    Sandbox sb;
    const QString root = sb.root(), home = sb.home(), apps = root + "/Applications";
    Updates::Tmpfs disk(root);
    QVERIFY(disk.mount(Plenty));
    if (update)
        QCOMPARE(run(1, root, home).status, 0);

    // Half the room the parts declare; or room enough, but a few inodes.
    const QString small = fault == "space"
        ? QStringLiteral("size=%1k").arg((disk.usedBytes() + m_declared / 2) / 1024)
        : QStringLiteral("nr_inodes=%1").arg(disk.usedInodes() + 40);
    QVERIFY(disk.remount(small));
    ProgramRun r = run(2, root, home);
    QVERIFY2(r.status == 1, qPrintable(QStringLiteral("status %1: %2").arg(r.status).arg(r.err)));
    QVERIFY2(r.out.startsWith("Installation incomplète :\nprogrammes : rien n'a été installé : il n'y a pas assez "
                              "de place sur le disque de "),
             qPrintable(r.out));
    QVERIFY2(r.err.contains(QRegularExpression("^tarvello-setup: Rien n'a été installé : il n'y a pas assez de place sur le disque",
                                               QRegularExpression::MultilineOption)),
             qPrintable(r.err));
    QVERIFY2(!r.err.contains("Décompactage"), qPrintable(r.err));

    // Both bundles are as they were: version 1 whole, or absent. No desktop
    // link leads nowhere, and nothing else is in the applications folder.
    for (const QString &b : Updates::bundles()) {
        const auto before = update ? m_old[b] : QMap<QString, QString>();
        const auto m = Updates::manifest(apps + "/" + b);
        const bool asBefore = update ? m == before : !QFileInfo::exists(apps + "/" + b);
        QVERIFY2(asBefore,
                 qPrintable(b + (update ? " is not version 1: " + Updates::differences(before, m)
                                        : " is there: " + (m.isEmpty() ? QStringLiteral("an empty folder")
                                                                         : QStringList(m.keys()).mid(0, 6).join(", ")))));
    }
    const QStringList names = QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        QVERIFY2(Updates::bundles().contains(name), qPrintable("in the applications folder: " + name));
    for (const QFileInfo &link : QDir(home + "/Desktop").entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        QVERIFY2(link.exists(), qPrintable(link.fileName() + " leads to a missing " + link.symLinkTarget()));

    // With room again, the next default run installs version 2 whole.
    QVERIFY(disk.remount(Plenty));
    r = run(2, root, home);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    for (const QString &b : Updates::bundles()) {
        const auto want = update ? Updates::updated(m_old[b], m_fresh[b], Updates::helpFolder(b)) : m_fresh[b];
        const auto m = Updates::manifest(apps + "/" + b);
        QVERIFY2(m == want, qPrintable(b + ": " + Updates::differences(want, m)));
    }
    QCOMPARE(Updates::listing(root), update ? m_updatedRoot : m_freshRoot);
    QCOMPARE(QFileInfo(home + "/Desktop/TarvelloTime").symLinkTarget(), apps + "/Tarvello.app");
}

QTEST_GUILESS_MAIN(TestFullDisk)
#include "TestFullDisk.moc"
