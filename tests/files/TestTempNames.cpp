// Temporary names and writer locks: which names count as leftovers (the
// writer gone, held, or this very process), what the removals take away and
// what they leave.

#include "files/clsFilesIntern.h"
#include "files/SafePath.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace FilesIntern;

namespace {

QByteArray lockPath(const QByteArray &token)
{
    return "/tmp/.tarvello-writer." + token;
}

QByteArray freshToken()
{
    return QByteArray::number(QRandomGenerator::global()->generate64() & 0x7FFFFFFFFFFFFFFFull, 36)
        .rightJustified(13, '0');
}

// A writer of another process as the locks see it: its lock file, held
// locked while it lives, or left unlocked once it is gone; `looked` is
// another process looking at the lock file of a writer gone, at the same
// moment.
class OtherWriter {
public:
    explicit OtherWriter(bool alive, bool looked = false) : token(freshToken())
    {
        // A live one is locked under another name first, as a writer does:
        // other programs ending beside this one take away every lock file
        // they find unlocked.
        const QByteArray made = alive ? "/tmp/.tarvello-new." + token : lockPath(token);
        m_fd = ::open(made.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (m_fd >= 0 && (alive || looked))
            ::flock(m_fd, alive ? LOCK_EX : LOCK_SH);
        if (m_fd >= 0 && alive)
            ::rename(made.constData(), lockPath(token).constData());
    }
    // The writer ends without taking its lock file away.
    void die() { ::flock(m_fd, LOCK_UN); }
    ~OtherWriter()
    {
        ::unlink(lockPath(token).constData());
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool lockFileThere() const { return QFileInfo::exists(QFile::decodeName(lockPath(token))); }

    const QByteArray token;

private:
    int m_fd = -1;
};

bool makeEntry(const QString &path, bool folder)
{
    return folder ? QDir().mkpath(path + QStringLiteral("/sous")) && writeBytes(path + "/sous/f", "x")
                  : writeBytes(path, "x");
}

} // namespace

class TestTempNames : public QObject {
    Q_OBJECT

private slots:
    void tempNameForm();
    void leftover_data();
    void leftover();
    void removals();
};

void TestTempNames::tempNameForm()
{
    // Past 40 bytes the name's start is cut, between two characters: here
    // before the 40th byte, the second of a two-byte character.
    const QByteArray leaf = "x" + QString(30, QChar(0xE9)).toUtf8() + ".txt";
    const QByteArray a = TempName(leaf), b = TempName(leaf);
    QVERIFY(a.startsWith(".~") && a.endsWith(".tmp"));
    QVERIFY(a != b);
    const QList<QByteArray> pieces = a.mid(2, a.size() - 6).split('.');
    QCOMPARE(pieces.size(), 3);
    QCOMPARE(pieces[0], leaf.left(39));
    QCOMPARE(QString::fromUtf8(pieces[0]).toUtf8(), pieces[0]);
    QCOMPARE(pieces[1], b.mid(2, b.size() - 6).split('.')[1]);   // one token per process
    // This process's own names are never leftovers, whatever the target.
    QVERIFY(!IsLeftover(a));
    QVERIFY(!IsLeftover(a, leaf));
}

void TestTempNames::leftover_data()
{
    QTest::addColumn<QByteArray>("name");   // %w: the writer's token
    QTest::addColumn<QByteArray>("leaf");   // the target asked about
    QTest::addColumn<int>("writer");        // 0 none, 1 alive, 2 gone with its lock file left,
                                            // 3 the same, looked at by another process
    QTest::addColumn<bool>("leftover");

    QTest::newRow("a writer with no lock file") << QByteArray(".~a.txt.%w.k3.tmp") << QByteArray() << 0 << true;
    QTest::newRow("a writer alive") << QByteArray(".~a.txt.%w.k3.tmp") << QByteArray() << 1 << false;
    QTest::newRow("a writer gone, its lock file left")
        << QByteArray(".~a.txt.%w.k3.tmp") << QByteArray() << 2 << true;
    QTest::newRow("a writer gone, its lock file looked at meanwhile")
        << QByteArray(".~a.txt.%w.k3.tmp") << QByteArray() << 3 << true;
    QTest::newRow("an earlier version's process number")
        << QByteArray(".~a.txt.4000000.k3.tmp") << QByteArray() << 0 << true;
    QTest::newRow("for its own target") << QByteArray(".~a.txt.%w.k3.tmp") << QByteArray("a.txt") << 0 << true;
    QTest::newRow("for another target") << QByteArray(".~a.txt.%w.k3.tmp") << QByteArray("b.txt") << 0 << false;
    QTest::newRow("a plain name") << QByteArray("a.txt") << QByteArray() << 0 << false;
    QTest::newRow("no writer part") << QByteArray(".~a.tmp") << QByteArray() << 0 << false;
    QTest::newRow("no start") << QByteArray(".~.%w.k3.tmp") << QByteArray() << 0 << false;
    QTest::newRow("a writer part too long")
        << QByteArray(".~a.00000000000000.k3.tmp") << QByteArray() << 0 << false;
    QTest::newRow("capitals") << QByteArray(".~a.txt.%w.K3.tmp") << QByteArray() << 0 << false;
    QTest::newRow("a random part too long")
        << QByteArray(".~a.txt.%w.0123456789.tmp") << QByteArray() << 0 << false;
}

void TestTempNames::leftover()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, leaf);
    QFETCH(int, writer);
    QFETCH(bool, leftover);
    OtherWriter other(writer == 1, writer == 3);
    if (writer == 0)
        ::unlink(lockPath(other.token).constData());
    QCOMPARE(IsLeftover(name.replace("%w", other.token), leaf), leftover);
}

void TestTempNames::removals()
{
    // What writers that are gone left goes, files and folders alike, with
    // their lock files; what a live writer holds and every other name stay.
    Sandbox box;
    OtherWriter alive(true), gone(false);
    const QString dir = box.file(QStringLiteral("d"));
    const auto at = [&](const QByteArray &name) { return dir + QLatin1Char('/') + QFile::decodeName(name); };
    const QByteArray goneFile = ".~a.txt." + gone.token + ".1.tmp", goneFolder = ".~b." + gone.token + ".2.tmp";
    const QByteArray aliveFile = ".~a.txt." + alive.token + ".3.tmp", own = TempName("a.txt");
    for (const QByteArray &name : {goneFile, goneFolder, aliveFile, own, QByteArray("a.txt")})
        QVERIFY(makeEntry(at(name), name == goneFolder));
    QVERIFY(::symlink(QFile::encodeName(box.file(QStringLiteral("dehors"))).constData(),
                      QFile::encodeName(at(".~c." + gone.token + ".4.tmp")).constData())
            == 0);
    QVERIFY(makeEntry(box.file(QStringLiteral("dehors")), true));

    int err = 0;
    const SafePath::Fd fd = SafePath::OpenFolder(dir, err);
    QVERIFY(fd.ok());
    RemoveLeftovers(fd.get(), "b");   // another target's leftovers stay
    QVERIFY(QFileInfo::exists(at(goneFile)));
    QVERIFY(!QFileInfo::exists(at(goneFolder)));
    RemoveLeftovers(fd.get());
    QStringList stayed = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList kept{QFile::decodeName(aliveFile), QFile::decodeName(own), QStringLiteral("a.txt")};
    stayed.sort();
    kept.sort();
    QCOMPARE(stayed, kept);
    QVERIFY(QFileInfo::exists(box.file(QStringLiteral("dehors/sous/f"))));   // a link is not followed

    // Gone only now: until then, another program's sweep could take it away.
    OtherWriter goneToo(true);
    QVERIFY(goneToo.lockFileThere());
    goneToo.die();
    RemoveDeadWriterLocks();
    QVERIFY(!goneToo.lockFileThere());
    QVERIFY(alive.lockFileThere());
}

QTEST_GUILESS_MAIN(TestTempNames)
#include "TestTempNames.moc"
