// tarvello-setup on a disk too small for the run, a small tmpfs mounted on
// the sandbox's root: a fresh installation and an update, refused by the
// space check (the parts' sizes exceed the free space) or meeting ENOSPC
// while writing (the space check passes, the disk has too few inodes).
// The run exits 1 with a French message, the old installation stays whole
// and nothing is half-made; once the disk has room, the next run installs
// everything and leaves nothing behind.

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
        return runUnattended(m_box.file(QStringLiteral("v%1/Setup_Tarvello.app").arg(version)), root, home, {"install"});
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
    QTest::addColumn<QString>("fault");   // "space": the parts exceed the free space; "inodes": ENOSPC
    QTest::newRow("fresh installation, refused by the space check") << false << "space";
    QTest::newRow("fresh installation, disk full while writing") << false << "inodes";
    QTest::newRow("update, refused by the space check") << true << "space";
    QTest::newRow("update, disk full while writing") << true << "inodes";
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
    const QStringList rootBefore = Updates::listing(root), homeBefore = Updates::listing(home);

    // Half the room the parts declare; or room enough, but a few inodes,
    // which pass the check and fail the files.
    const QString small = fault == "space"
        ? QStringLiteral("size=%1k").arg((disk.usedBytes() + m_declared / 2) / 1024)
        : QStringLiteral("nr_inodes=%1").arg(disk.usedInodes() + 40);
    QVERIFY(disk.remount(small));
    ProgramRun r = run(2, root, home);
    QVERIFY2(r.status == 1, qPrintable(QStringLiteral("status %1: %2").arg(r.status).arg(r.err)));
    QCOMPARE(r.out, "Installation terminée, avec des erreurs (voir la sortie d'erreur).\n");
    QVERIFY2(r.err.contains(QRegularExpression("^tarvello-setup: .*(pas assez|plus) de place sur le disque",
                                               QRegularExpression::MultilineOption)),
             qPrintable(r.err));

    if (update) {
        // Version 1 whole, and nothing else below the root or on the desktop.
        for (const QString &b : Updates::bundles()) {
            const auto m = Updates::manifest(apps + "/" + b);
            QVERIFY2(m == m_old[b], qPrintable(b + ": " + Updates::differences(m_old[b], m)));
        }
        QCOMPARE(Updates::listing(root), rootBefore);
        QCOMPARE(Updates::listing(home), homeBefore);
    } else {
        // No bundle at all, no link, and no name a whole run would not leave.
        QCOMPARE(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(home + "/Desktop").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        const QStringList now = Updates::listing(root);
        const QSet<QString> debris = QSet<QString>(now.begin(), now.end()) - QSet<QString>(m_freshRoot.begin(), m_freshRoot.end());
        QVERIFY2(debris.isEmpty(), qPrintable(QStringList(debris.values()).join(", ")));
        // The projects folder is filled whole or not at all.
        const QString shared = root + "/Users/Shared/Tarvello/";
        int filled = 0;
        for (const char *f : {"Tarvello.ini", "Projets/Exemple 9.prj", "Reference/Modèle 4.ref"})
            filled += QFileInfo::exists(shared + QString::fromUtf8(f));
        QVERIFY2(filled == 0 || filled == 3, "the projects folder is half filled");
    }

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
