// Root's runs on a path through a folder of another account: while that
// account swaps a folder of its own on the way with a link to a root folder,
// again and again, the removal, the projects fill, the ini rewrite, the
// desktop links and the hand-over of ownership touch nothing of the root
// folder.

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "install/utlInstall.h"
#include "install/utlRun.h"
#include "install/utlOwner.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"

#include "support/InstallWorld.h"
#include "support/Unprivileged.h"

#include <QDirIterator>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kRounds = 200;

// A child of the other account that exchanges two names of a folder, in a
// loop, until it is paused or killed. Paused through memory shared with it:
// a stop signal takes a scheduler's tick to land.
class Swapper {
public:
    Swapper(const QString &dir, const char *a, const char *b)
    {
        void *shared = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return;
        m_state = new (shared) State;
        const QByteArray path = QFile::encodeName(dir);
        const unsigned id = Unprivileged::accountId();
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            const int dfd = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0
                || ::setresuid(id, id, id) != 0 || dfd < 0)
                ::_exit(1);
            // Gone with the test, however it ends (the change of account
            // cleared the setting).
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            for (;;) {
                if (m_state->wanted.load() == Paused) {
                    const int pause = m_state->pauses.load();
                    m_state->acked.store(pause);
                    while (m_state->wanted.load() == Paused)
                        ::sched_yield();
                    m_state->resumed.store(pause);
                }
                ::renameat2(dfd, a, dfd, b, RENAME_EXCHANGE);
            }
        }
    }
    ~Swapper()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_state)
            ::munmap(m_state, sizeof(State));
    }
    bool running() const { return m_pid > 0; }
    void pause()
    {
        // Each pause waits for its own answer, not the last one's.
        const int pause = m_state->pauses.fetch_add(1) + 1;
        m_state->wanted.store(Paused);
        while (m_state->acked.load() != pause)
            ::sched_yield();
    }
    void resume()
    {
        m_state->wanted.store(Running);
        while (m_state->resumed.load() != m_state->pauses.load())
            ::sched_yield();
    }

private:
    enum { Running, Paused };
    struct State {
        std::atomic<int> wanted{Running}, pauses{0}, acked{0}, resumed{0};
    };
    State *m_state = nullptr;
    pid_t m_pid = -1;
};

// Every entry below a folder: its owner, rights, size and bytes.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        ::lstat(QFile::encodeName(path).constData(), &st);
        QByteArray seen = QByteArray::number(st.st_uid) + ' ' + QByteArray::number(st.st_mode, 8);
        if (S_ISREG(st.st_mode))
            seen += ' ' + readBytes(path);
        out[QDir(root).relativeFilePath(path)] = seen;
    }
    return out;
}

void chownTo(const QString &path, unsigned id)
{
    QVERIFY(::lchown(QFile::encodeName(path).constData(), id, id) == 0);
}

} // namespace

class TestUtlSteeredRuns : public QObject {
    Q_OBJECT

private slots:
    void steered_data();
    void steered();
    void refusedLink_data();
    void refusedLink();
};

void TestUtlSteeredRuns::steered_data()
{
    QTest::addColumn<QString>("run");
    QTest::newRow("removal of the projects folder") << "removal";
    QTest::newRow("projects fill") << "fill";
    QTest::newRow("ini rewrite of a reinstallation") << "ini";
    QTest::newRow("desktop links") << "links";
    QTest::newRow("hand-over to the folder's owner") << "handover";
}

void TestUtlSteeredRuns::steered()
{
    QFETCH(QString, run);
    if (::geteuid() != 0)
        QSKIP("only the superuser's runs can be steered into a folder of its own");
    InstallWorld w;
    w.packVersion(1);
    const unsigned other = Unprivileged::accountId();
    // The sandbox is the superuser's: the other account may only pass.
    QVERIFY(::chmod(QFile::encodeName(w.box.path()).constData(), 0755) == 0);
    const QString user = w.box.file("user");
    const QString work = user + "/work";
    const QString target = w.box.file("racine");
    QVERIFY(QDir().mkpath(work + "/Desktop"));
    chownTo(user, other);
    chownTo(work, other);
    chownTo(work + "/Desktop", other);
    QVERIFY(QFile::link(target, user + "/lien"));
    chownTo(user + "/lien", other);

    // The root folder, as the run would find it at the end of the link.
    const auto plant = [&] {
        QDir(target).removeRecursively();
        QVERIFY(writeBytes(target + "/Tarvello/Tarvello.ini", QByteArray("racine ") + PresFlagFirst));
        QVERIFY(writeBytes(target + "/Tarvello/Projets/Exemple1.prj", "racine"));
        QVERIFY(writeBytes(target + "/Tarvello/Reference/garder.txt", "racine"));
        QVERIFY(writeBytes(target + "/Desktop/" + AppName, "racine"));
    };
    plant();
    const QMap<QString, QByteArray> planted = snapshot(target);

    ProjDir = work + "/Tarvello";
    Heir heir;
    const QList<QByteArray> entries = PartEntryPaths("Data");
    DesktopDir = work + "/Desktop";
    const auto prepare = [&] {
        if (run == "removal" || run == "ini") {
            QVERIFY(writeBytes(ProjDir + "/Tarvello.ini", QByteArray("utilisateur ") + PresFlagFirst));
            QVERIFY(QDir().mkpath(ProjDir + "/Projets"));
            QVERIFY(QDir().mkpath(ProjDir + "/Reference"));
        } else if (run == "fill") {
            QDir(ProjDir).removeRecursively();
        } else if (run == "handover") {
            // Filled by the superuser's run, to be handed over while the
            // swaps go on.
            QDir(ProjDir).removeRecursively();
            heir = HeirOf(ProjDir);
            QVERIFY(heir.active);
            QVERIFY(RunInstallation(GlobalInstallPlan(false, false, false, true)).Succeeded());
        }
    };
    const auto act = [&] {
        if (run == "removal") {
            RunRemoval(GlobalRemovalPlan(false, true)).Succeeded();
        } else if (run == "fill" || run == "ini") {
            RunInstallation(GlobalInstallPlan(false, false, false, true)).Succeeded();
        } else if (run == "handover") {
            HandOver(heir, ProjDir, entries);
        } else {
            for (const QString &link : {ProductLinkPath(), HelpLinkPath()}) {
                AppFiles->RemoveFile(link);
                AppSys->DeleteLink(link);
                AppSys->CreateLink(ProgPath, link, QString(), QString());
            }
        }
    };

    DialGateway::setRecording(false);
    Swapper swapper(user, "work", "lien");
    QVERIFY(swapper.running());
    int steered = 0;
    for (int round = 0; round < kRounds; ++round) {
        swapper.pause();
        // The other account's folder back under its name, whichever way the
        // last exchange left it.
        if (QFileInfo(work).isSymLink())
            QVERIFY(::renameat2(AT_FDCWD, QFile::encodeName(work).constData(), AT_FDCWD,
                                QFile::encodeName(user + "/lien").constData(), RENAME_EXCHANGE) == 0);
        prepare();
        swapper.resume();
        act();
        swapper.pause();
        if (snapshot(target) != planted) {
            ++steered;
            plant();
        }
        swapper.resume();
    }
    qInfo("%s: the root folder changed in %d of %d rounds", qPrintable(run), steered, kRounds);
    QCOMPARE(steered, 0);
}

void TestUtlSteeredRuns::refusedLink_data()
{
    QTest::addColumn<QString>("run");
    QTest::newRow("removal of the projects folder") << "removal";
    QTest::newRow("projects fill") << "fill";
}

// A link of another account on the way is refused, the user told which.
void TestUtlSteeredRuns::refusedLink()
{
    QFETCH(QString, run);
    if (::geteuid() != 0)
        QSKIP("only the superuser's runs can be steered into a folder of its own");
    InstallWorld w;
    w.packVersion(1);
    const unsigned other = Unprivileged::accountId();
    const QString user = w.box.file("user");
    const QString target = w.box.file("racine");
    QVERIFY(QDir().mkpath(user));
    chownTo(user, other);
    QVERIFY(writeBytes(target + "/Tarvello/Tarvello.ini", "racine"));
    QVERIFY(writeBytes(target + "/Tarvello/Projets/Exemple1.prj", "racine"));
    QVERIFY(QFile::link(target, user + "/lien"));
    chownTo(user + "/lien", other);
    const QMap<QString, QByteArray> planted = snapshot(target);
    ProjDir = user + "/lien/Tarvello";

    QVERIFY(!(run == "removal" ? RunRemoval(GlobalRemovalPlan(false, true)).Succeeded() : RunInstallation(GlobalInstallPlan(false, false, false, true)).Succeeded()));
    QCOMPARE(snapshot(target), planted);
    const QVector<DialRequest> asked = DialGateway::history();
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.first().mess.contains("le lien symbolique « " + user + "/lien », qu'un autre compte a pu créer"),
             qPrintable(asked.first().mess));
}

QTEST_GUILESS_MAIN(TestUtlSteeredRuns)
#include "TestUtlSteeredRuns.moc"
