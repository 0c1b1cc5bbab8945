// The run lock as root meets it on a machine that other people use: what an
// ordinary account could have put in its place is never used and never
// changed, a user's lock does not stop root's runs while a user's running
// installer does and is named, and of two runs started together exactly
// one runs.

#include "support/SampleProduct.h"
#include "support/Sandbox.h"
#include "support/Unattended.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const uid_t Other = uid_t(Unprivileged::accountId());

// Owner, mode, size and content of an entry, without following a link.
QString stateOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("absent");
    QString s = QStringLiteral("%1 %2 %3 %4").arg(st.st_uid).arg(st.st_mode, 0, 8).arg(st.st_nlink).arg(st.st_size);
    if (S_ISREG(st.st_mode))
        s += QLatin1Char(' ') + QString::fromLatin1(readBytes(path).toHex());
    return s;
}

bool plantSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

class World {
public:
    World()
    {
        QDir().mkpath(box.home());
        // Other accounts may look in, as they may in a machine's folders.
        ::chmod(QFile::encodeName(box.path()).constData(), 0755);
    }

    bool makeBundle()
    {
        writeSampleProduct(box.file("produit"), 1);
        return ::makeBundle(box.file("produit"), "1.0", bundle);
    }

    // The cheapest run that takes the lock: a removal with nothing installed.
    // With a `gate`, the child waits for a line from it before the program
    // starts, so that two runs can start at the same moment.
    QProcess *start(const QString &from, int gate = -1)
    {
        auto *p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SETUP_ROOT", box.root());
        env.insert("HOME", box.home());
        env.remove("DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        p->setProcessEnvironment(env);
        const QString program = from + "/Contents/MacOS/tarvello-setup";
        const QStringList args = QStringList{"uninstall"} + asCaller();
        if (gate < 0) {
            p->start(program, args);
            return p;
        }
        // A shell waits for its line on descriptor 3, then becomes the program.
        p->setChildProcessModifier([gate] {
            if (::dup2(gate, 3) != 3)
                ::_exit(126);
        });
        p->start("/bin/sh", QStringList{"-c", "read go <&3; exec 3<&-; exec \"$0\" \"$@\"", program} + args);
        return p;
    }

    Sandbox box;
    const QString bundle = box.file("livraison/Setup_Tarvello.app");
    const QString lockDir = box.root() + "/run/Setup_Tarvello";
    const QString lock = lockDir + "/Setup_Tarvello.lock";
    const QString prog = box.root() + "/Applications/Tarvello.app";
};

} // namespace

class TestTarvelloSetupLock : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The ordinary account's case runs again as that account.
        if (::geteuid() != 0 && QTest::currentTestFunction() != QLatin1String("sharedLock"))
            QSKIP("needs the superuser, whose lock other accounts must not reach");
    }

    void plantedLock_data();
    void plantedLock();
    void sharedLock_data();
    void sharedLock();
    void usersDoNotStopRoot();
    void startedTogether_data();
    void startedTogether();
};

void TestTarvelloSetupLock::plantedLock_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");   // LOCK: the lock file, DIR: its folder

    QTest::newRow("symbolic link") << "link" << 1 << "Le verrou de l'installateur est un lien symbolique : LOCK";
    QTest::newRow("hard link to a root-only file")
        << "hard link" << 1 << "Le verrou de l'installateur porte d'autres noms (liens physiques) : LOCK";
    QTest::newRow("FIFO") << "fifo" << 1 << "Le verrou de l'installateur n'est pas un fichier ordinaire : LOCK";
    QTest::newRow("folder") << "folder" << 1 << "Le verrou de l'installateur n'est pas un fichier ordinaire : LOCK";
    QTest::newRow("socket") << "socket" << 1 << "Le verrou de l'installateur n'est pas un fichier ordinaire : LOCK";
    QTest::newRow("another account's file")
        << "foreign file" << 1 << "Le verrou de l'installateur appartient à un autre compte (nobody) : LOCK";
    QTest::newRow("folder is a link")
        << "folder link" << 1 << "Le chemin du verrou de l'installateur passe par un lien symbolique : DIR";
    QTest::newRow("another account's folder")
        << "foreign folder" << 1 << "Le dossier du verrou de l'installateur appartient à un autre compte (nobody) : DIR";
    QTest::newRow("folder open to others")
        << "open folder" << 1
        << "Le dossier du verrou de l'installateur est ouvert en écriture à d'autres comptes : DIR";
    // Root's own file, left by an earlier run, is used as it stands.
    QTest::newRow("root's own file") << "own file" << 0 << "";
}

void TestTarvelloSetupLock::plantedLock()
{
    QFETCH(QString, planted);
    QFETCH(int, status);
    QFETCH(QString, says);
    World w;
    QVERIFY(w.makeBundle());
    // What the planted names lead to: root's, readable by root alone.
    const QString secret = w.box.file("secret");
    const QString secretDir = w.box.file("dossier root");
    QVERIFY(writeBytes(secret, "à root seul") && ::chmod(QFile::encodeName(secret).constData(), 0600) == 0);
    QVERIFY(writeBytes(secretDir + "/Setup_Tarvello.lock", "à root aussi"));
    QVERIFY(QDir().mkpath(w.box.root() + "/run"));
    const QByteArray lock = QFile::encodeName(w.lock), dir = QFile::encodeName(w.lockDir);
    if (!planted.contains("folder") || planted == "folder")
        QVERIFY(QDir().mkpath(w.lockDir) && ::chmod(dir.constData(), 0755) == 0);

    bool ok = true;
    if (planted == "link")
        ok = ::symlink(QFile::encodeName(secret).constData(), lock.constData()) == 0;
    else if (planted == "hard link")
        ok = ::link(QFile::encodeName(secret).constData(), lock.constData()) == 0;
    else if (planted == "fifo")
        ok = ::mkfifo(lock.constData(), 0666) == 0;
    else if (planted == "folder")
        ok = ::mkdir(lock.constData(), 0777) == 0;
    else if (planted == "socket")
        ok = plantSocket(w.lock);
    else if (planted == "foreign file" || planted == "own file")
        ok = writeBytes(w.lock, "à moi") && ::chmod(lock.constData(), planted == "own file" ? 0640 : 0666) == 0;
    else if (planted == "folder link")
        ok = ::symlink(QFile::encodeName(secretDir).constData(), dir.constData()) == 0;
    else if (planted == "foreign folder" || planted == "open folder")
        ok = ::mkdir(dir.constData(), 0777) == 0 && ::chmod(dir.constData(), planted == "open folder" ? 0777 : 0755) == 0;
    QVERIFY(ok);
    // Planted by the other account, as it would have to.
    if (planted != "hard link" && planted != "own file" && planted != "open folder" && planted != "folder link")
        QVERIFY(::lchown(planted.contains("folder") && planted != "folder" ? dir.constData() : lock.constData(),
                         Other, Other) == 0);
    if (planted == "folder link")
        QVERIFY(::lchown(dir.constData(), Other, Other) == 0);

    const QStringList watched{secret, secretDir, secretDir + "/Setup_Tarvello.lock", w.lockDir, w.lock};
    QStringList before;
    for (const QString &path : watched)
        before << stateOf(path);

    const ProgramRun r = runUnattended(w.bundle, w.box.root(), w.box.home(), QStringList{"install"} + asCaller());

    QCOMPARE(r.status, status);
    if (status != 0) {
        QCOMPARE(r.err, "tarvello-setup: " + says.replace("LOCK", w.lock).replace("DIR", w.lockDir) + "\n");
        QVERIFY(!QFileInfo::exists(w.prog));
    }
    QStringList after;
    for (const QString &path : watched)
        after << stateOf(path);
    QCOMPARE(after, before);
}

void TestTarvelloSetupLock::sharedLock_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("says");
    QTest::newRow("symbolic link") << "link" << "Le verrou de l'installateur est un lien symbolique : ";
    QTest::newRow("hard link") << "hard link" << "Le verrou de l'installateur porte d'autres noms (liens physiques) : ";
    QTest::newRow("FIFO") << "fifo" << "Le verrou de l'installateur n'est pas un fichier ordinaire : ";
}

// An ordinary account's runs share the lock in the temporary folder, where
// anyone may put a name: what is not a plain file with one name is not used.
void TestTarvelloSetupLock::sharedLock()
{
    QFETCH(QString, planted);
    QFETCH(QString, says);
    RUN_UNPRIVILEGED();
    QVERIFY(::geteuid() != 0);
    World w;
    QVERIFY(w.makeBundle());
    const QString mine = w.box.file("à moi");
    QVERIFY(writeBytes(mine, "mes données") && ::chmod(QFile::encodeName(mine).constData(), 0600) == 0);
    const QString lock = w.box.root() + "/tmp/Setup_Tarvello.lock";
    QVERIFY(QDir().mkpath(w.box.root() + "/tmp"));
    const QByteArray name = QFile::encodeName(lock), target = QFile::encodeName(mine);
    QVERIFY(planted == "link"        ? ::symlink(target.constData(), name.constData()) == 0
            : planted == "hard link" ? ::link(target.constData(), name.constData()) == 0
                                     : ::mkfifo(name.constData(), 0666) == 0);
    const QString before = stateOf(mine) + " / " + stateOf(lock);

    const ProgramRun r = runUnattended(w.bundle, w.box.root(), w.box.home(), {"install"});

    QCOMPARE(r.status, 1);
    QCOMPARE(r.err, "tarvello-setup: " + says + lock + "\n");
    QCOMPARE(stateOf(mine) + " / " + stateOf(lock), before);
    QVERIFY(!QFileInfo::exists(w.prog));
}

// An ordinary account holding the lock that the other accounts share stops
// no run of root's; that account's installer, running, does, and root's
// refusal names it.
void TestTarvelloSetupLock::usersDoNotStopRoot()
{
    World w;
    QVERIFY(w.makeBundle());
    const QString shared = w.box.root() + "/tmp";
    QVERIFY(QDir().mkpath(shared) && ::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    QVERIFY(QDir().mkpath(w.box.home()) && ::chown(QFile::encodeName(w.box.home()).constData(), Other, Other) == 0);

    QProcess holder;
    holder.setChildProcessModifier([] {
        if (::setgid(Other) != 0 || ::setuid(Other) != 0)
            ::_exit(126);
    });
    // flock, and a record lock through flock's own descriptor.
    holder.start("flock", {shared + "/Setup_Tarvello.lock", "sleep", "60"});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY(QFileInfo::exists(shared + "/Setup_Tarvello.lock"));
    QCOMPARE(runUnattended(w.bundle, w.box.root(), w.box.home(), QStringList{"uninstall"} + asCaller()).status, 0);
    holder.kill();
    holder.waitForFinished();

    // A windowed installer of that account, past its start-up checks.
    QProcess windowed;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SETUP_ROOT", w.box.root());
    env.insert("HOME", w.box.home());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Qt's runtime folder for that account, which it would otherwise make in /tmp.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid() && ::chown(QFile::encodeName(runtime.path()).constData(), Other, Other) == 0);
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    windowed.setProcessEnvironment(env);
    windowed.setChildProcessModifier([] {
        const gid_t group = Other;
        if (::setgroups(1, &group) != 0 || ::setgid(Other) != 0 || ::setuid(Other) != 0)
            ::_exit(126);
    });
    windowed.start(w.bundle + "/Contents/MacOS/Setup_Tarvello");
    QVERIFY(windowed.waitForStarted());
    // Its lock is taken before anything else it does.
    const QByteArray lockName = QFile::encodeName(shared + "/Setup_Tarvello.lock");
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const int fd = ::open(lockName.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            struct flock fl = {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_len = 1;
            const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
            if (fd >= 0)
                ::close(fd);
            return held;
        }(),
        30000);
    const qint64 pid = windowed.processId();
    const ProgramRun r = runUnattended(w.bundle, w.box.root(), w.box.home(), QStringList{"install"} + asCaller());
    windowed.kill();
    windowed.waitForFinished();
    QCOMPARE(r.status, 3);
    QCOMPARE(r.err, QString("tarvello-setup: Une instance de l'installateur est déjà active. (processus %1, compte nobody)\n")
                        .arg(pid));
    QVERIFY(!QFileInfo::exists(w.prog));
}

void TestTarvelloSetupLock::startedTogether_data()
{
    QTest::addColumn<QString>("second");   // the other run's bundle, "" for the same file
    QTest::newRow("the same file") << "";
    QTest::newRow("two copies") << "ailleurs/Setup_Tarvello.app";
}

// Every round: one run goes on (0), the other exits 3 at once.
void TestTarvelloSetupLock::startedTogether()
{
    QFETCH(QString, second);
    World w;
    QVERIFY(w.makeBundle());
    const QString other = second.isEmpty() ? w.bundle : w.box.file(second);
    if (!second.isEmpty())
        QVERIFY(QDir().mkpath(QFileInfo(other).path())
                && QProcess::execute("cp", {"-a", w.bundle, other}) == 0);
    // The folders are made once, before the rounds.
    QVERIFY(std::unique_ptr<QProcess>(w.start(w.bundle))->waitForFinished());

    // Two runs that did not meet (one ended before the other began, on a
    // busy machine) both run, rightly: such a round is run again, a few times
    // at most.
    int bothRefused = 0, apart = 0;
    for (int round = 0; round < 100 && apart <= 20; ++round) {
        int gate[2];
        QVERIFY(::pipe2(gate, O_CLOEXEC) == 0);
        std::unique_ptr<QProcess> a(w.start(w.bundle, gate[0])), b(w.start(other, gate[0]));
        const bool opened = a->waitForStarted() && b->waitForStarted() && ::write(gate[1], "\n\n", 2) == 2;
        ::close(gate[0]);
        ::close(gate[1]);
        QVERIFY(opened && a->waitForFinished() && b->waitForFinished());
        const int sa = a->exitCode(), sb = b->exitCode();
        const QString ea = QString::fromUtf8(a->readAllStandardError());
        const QString eb = QString::fromUtf8(b->readAllStandardError());
        QVERIFY2((sa == 0 || sa == 3) && (sb == 0 || sb == 3),
                 qPrintable(QString("round %1: %2 and %3: %4 %5").arg(round).arg(sa).arg(sb).arg(ea, eb)));
        bothRefused += sa == 3 && sb == 3;
        if (sa == 0 && sb == 0) {
            ++apart;
            --round;
            continue;
        }
        const QString &refused = sa == 3 ? ea : eb;
        QVERIFY2(sa + sb != 3 || refused.startsWith("tarvello-setup: Une instance de l'installateur est déjà active."),
                 qPrintable(refused));
    }
    if (apart > 0)
        qInfo("%d rounds run again: the two runs did not meet", apart);
    QVERIFY2(bothRefused == 0 && apart <= 20,
             qPrintable(QString("both refused in %1 of 100 rounds; %2 rounds where both ran").arg(bothRefused).arg(apart)));
}

QTEST_MAIN(TestTarvelloSetupLock)
#include "TestTarvelloSetupLock.moc"
