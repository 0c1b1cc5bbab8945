// tarvello-setup killed (SIGKILL) while it updates an installation from
// version 1 to version 2: at moments spread over a whole run, and at the
// moments something appears (a folder beside the bundles, a bundle swapped,
// the projects folder filled, the desktop changed). After each kill every
// bundle is the whole old one or the whole new one and no desktop link
// leads nowhere; the next default run then leaves everything new and no
// temporary name anywhere.
//
// The rounds run in a few worker processes side by side: this program
// started again with KILL_WORKER set, each on folders of its own and, as
// the installer refuses to run beside another one, in a process namespace
// of its own where the machine allows it; elsewhere in one worker.

#include "install/utlInstall.h"

#include "robustness/Updates.h"
#include "support/Sandbox.h"
#include "support/Unattended.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// A hundred as built, fewer under the sanitizers (tests/CMakeLists.txt).
const int SpreadRounds = SETUP_KILL_ROUNDS;
const QStringList Events{"staging", "product swapped", "help swapped", "projects", "desktop"};
const int EventRounds = 4;   // for each event
const QStringList FirstComponents{"install", "--components", "program,product-link,help-link"};

// The folders every round is checked against, prepared by the parent:
// "v1" and "v2" (the installer bundles), "old" (version 1 installed),
// "fresh" (version 2 installed on nothing), "data" (the Data part
// unpacked), "reference" (version 1 updated by two whole default runs).
struct Expected {
    explicit Expected(const QString &box)
    {
        for (const QString &b : Updates::bundles()) {
            old[b] = Updates::manifest(box + "/old/root/Applications/" + b);
            now[b] = Updates::updated(old[b], Updates::manifest(box + "/fresh/root/Applications/" + b),
                                      Updates::helpFolder(b));
        }
        data = Updates::manifest(box + "/data");
        root = Updates::listing(box + "/reference/root");
        home = Updates::listing(box + "/reference/home");
        desktop = QDir(box + "/reference/home/Desktop").entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QMap<QString, QMap<QString, QString>> old, now;
    QMap<QString, QString> data;
    QStringList root, home, desktop;
};

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// What is wrong with an installation after a whole run of version 2; empty
// when nothing is.
QString notWholeNew(const Expected &e, const QString &dir)
{
    for (const QString &b : Updates::bundles()) {
        const auto m = Updates::manifest(dir + "/root/Applications/" + b);
        if (m != e.now[b])
            return b + " is not the new one: " + Updates::differences(e.now[b], m);
    }
    if (entries(dir + "/root/Applications") != Updates::bundles())
        return "applications folder: " + entries(dir + "/root/Applications").join(", ");
    if (entries(dir + "/home/Desktop") != e.desktop)
        return "desktop: " + entries(dir + "/home/Desktop").join(", ");
    const QString shared = dir + "/root/Users/Shared/Tarvello";
    const QByteArray iniAgain = QByteArray(SampleIni).replace(PresFlagFirst, PresFlagAgain);
    const auto projects = Updates::manifest(shared);
    for (auto it = e.data.begin(); it != e.data.end(); ++it) {
        const bool same = it.key() == "Tarvello.ini"
                              ? QList<QByteArray>{SampleIni, iniAgain}.contains(readBytes(shared + "/Tarvello.ini"))
                              : projects.value(it.key()) == it.value();
        if (!same)
            return "projects folder: " + it.key() + " is not the Data part's";
    }
    // Beyond the bundles and the projects, exactly what a whole run leaves.
    const auto asMap = [](const QStringList &l) {
        QMap<QString, QString> m;
        for (const QString &s : l)
            m.insert(s, QString());
        return m;
    };
    const QStringList root = Updates::listing(dir + "/root"), home = Updates::listing(dir + "/home");
    if (root != e.root)
        return "below the root: " + Updates::differences(asMap(e.root), asMap(root));
    if (home != e.home)
        return "below the home folder: " + Updates::differences(asMap(e.home), asMap(home));
    return QString();
}

// What is wrong right after a kill: a bundle neither whole, a link to
// nothing.
QString notWhole(const Expected &e, const QString &dir, QStringList &states)
{
    for (const QString &b : Updates::bundles()) {
        const auto m = Updates::manifest(dir + "/root/Applications/" + b);
        if (m == e.old[b])
            states << "old";
        else if (m == e.now[b])
            states << "new";
        else
            return b + " is neither whole: against the old one " + Updates::differences(e.old[b], m)
                   + "; against the new one " + Updates::differences(e.now[b], m);
    }
    for (const QString &name : entries(dir + "/home/Desktop")) {
        const QFileInfo link(dir + "/home/Desktop/" + name);
        if (link.isSymLink() && !link.exists())
            return "desktop link " + name + " leads to a missing " + link.symLinkTarget();
    }
    return QString();
}

ino_t inode(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// tarvello-setup install of `bundle` on the installation in `dir`, started
// bare so that this process alone waits for it.
pid_t spawnInstall(const QString &bundle, const QString &dir)
{
    QList<QByteArray> env;
    for (char **e = environ; *e; ++e) {
        const QByteArray v(*e);
        if (!v.startsWith("SETUP_ROOT=") && !v.startsWith("HOME=") && !v.startsWith("DISPLAY=")
            && !v.startsWith("WAYLAND_DISPLAY=") && !v.startsWith("QT_QPA_PLATFORM=") && !v.startsWith("KILL_"))
            env << v;
    }
    env << "SETUP_ROOT=" + QFile::encodeName(dir + "/root") << "HOME=" + QFile::encodeName(dir + "/home");
    QList<char *> envp;
    for (QByteArray &v : env)
        envp << v.data();
    envp << nullptr;
    QByteArray program = QFile::encodeName(bundle + "/Contents/MacOS/tarvello-setup");
    // The desktop links go to this account's own desktop, as root too.
    QByteArray install("install");
    const QStringList caller = asCaller();
    QByteArray user = QFile::encodeName(caller.at(0)), name = QFile::encodeName(caller.at(1));
    char *argv[] = {program.data(), install.data(), user.data(), name.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : 0;
}

// The help link of a first installation turned to another folder, as a
// user may have done: the default update proposes it unticked, so the run
// changes the desktop.
bool turnHelpLink(const QString &dir)
{
    const QString link = dir + "/home/Desktop/Tarvello Aide", elsewhere = dir + "/home/ancienne aide";
    return QDir().mkpath(elsewhere) && QFile::remove(link) && QFile::link(elsewhere, link);
}

bool copyTree(const QString &from, const QString &to)
{
    return QProcess::execute("cp", {"-a", from, to}) == 0;
}

// The rounds of worker `index`: each on a copy of version 1 installed at
// the worker's own path, as the store records it.
int workerMain()
{
    const QString box = qEnvironmentVariable("KILL_BOX");
    const int index = qEnvironmentVariableIntValue("KILL_WORKER");
    const int workers = qEnvironmentVariableIntValue("KILL_WORKERS");
    const Expected e(box);
    const QString dir = box + QStringLiteral("/w%1").arg(index), live = dir + "/live", saved = dir + "/saved";
    QDir().mkpath(live + "/root");
    QDir().mkpath(live + "/home");
    const ProgramRun first = runUnattended(box + "/v1/Setup_Tarvello.app", live + "/root", live + "/home", FirstComponents + asCaller());
    if (first.status != 0 || !turnHelpLink(live) || !copyTree(live, saved)) {
        std::printf("FAIL worker %d: version 1 not installed: %s\n", index, qPrintable(first.err));
        return 1;
    }
    // How long a whole update takes here, beside the other workers: the
    // median of three.
    QElapsedTimer clock;
    QList<qint64> times;
    for (int i = 0; i < 3; ++i) {
        QDir(live).removeRecursively();
        if (!copyTree(saved, live))
            return 1;
        clock.start();
        const pid_t whole = spawnInstall(box + "/v2/Setup_Tarvello.app", live);
        int wholeStatus = -1;
        if (whole <= 0 || ::waitpid(whole, &wholeStatus, 0) != whole || wholeStatus != 0)
            return 1;
        times << clock.nsecsElapsed() / 1000;
    }
    std::sort(times.begin(), times.end());
    qint64 runUs = times[1];
    std::printf("run %lld\n", static_cast<long long>(runUs));
    QRandomGenerator random(quint32(1215 + index));
    const int rounds = SpreadRounds + EventRounds * int(Events.size());
    int again = 0;
    for (int round = index; round < rounds;) {
        QDir(live).removeRecursively();
        if (!copyTree(saved, live))
            return 1;
        const QString apps = live + "/root/Applications", desktop = live + "/home/Desktop";
        const ino_t prog = inode(apps + "/Tarvello.app"), help = inode(apps + "/Tarvhelp.app");
        const QStringList desktopBefore = entries(desktop);
        const QString event = round < SpreadRounds ? QString() : Events[(round - SpreadRounds) % Events.size()];
        // The spread rounds each take their own slice of a run.
        const qint64 delayUs = qint64((round + random.generateDouble()) * runUs / SpreadRounds);

        clock.start();
        const pid_t pid = spawnInstall(box + "/v2/Setup_Tarvello.app", live);
        if (pid <= 0)
            return 1;
        int status = 0;
        bool ended = false, fired = false;
        while (!ended && !fired) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (ended)
                break;
            if (event.isEmpty())
                fired = clock.nsecsElapsed() / 1000 >= delayUs;
            else if (event == "staging")
                fired = entries(apps) != Updates::bundles();
            else if (event == "product swapped")
                fired = inode(apps + "/Tarvello.app") != prog;
            else if (event == "help swapped")
                fired = inode(apps + "/Tarvhelp.app") != help;
            else if (event == "projects")
                fired = QFileInfo::exists(live + "/root/Users/Shared/Tarvello/Projets");
            else
                fired = entries(desktop) != desktopBefore;
            if (!fired)
                ::usleep(event.isEmpty() ? 100 : 20);
        }
        const qint64 tookUs = clock.nsecsElapsed() / 1000;
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        const QString how = event.isEmpty() ? QStringLiteral("after %1 ms").arg(delayUs / 1000.0, 0, 'f', 1)
                                            : QStringLiteral("on %1").arg(event);
        QStringList states;
        QString wrong = notWhole(e, live, states);
        if (wrong.isEmpty() && ended && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
            wrong = "the run ended by itself with status " + QString::number(status);
        if (wrong.isEmpty()) {
            const ProgramRun next = runUnattended(box + "/v2/Setup_Tarvello.app", live + "/root", live + "/home", QStringList{"install"} + asCaller());
            if (next.status != 0)
                wrong = QStringLiteral("the next run ended with %1: %2").arg(next.status).arg(next.err.trimmed());
            else {
                wrong = notWholeNew(e, live);
                if (!wrong.isEmpty())
                    wrong = "after the next run, " + wrong;
            }
        }
        if (!wrong.isEmpty())
            std::printf("FAIL round %d, killed %s: %s\n", round, qPrintable(how), qPrintable(wrong.simplified()));
        else
            std::printf("round %d %s %s %s\n", round, ended ? "ended" : "killed", fired ? "fired" : "-",
                        qPrintable(states.join(' ')));
        std::fflush(stdout);
        // In a namespace of its own this process adopts what a killed run
        // had started; none of them may pass for a running installer.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        // A run that ended before its slice came is quicker than measured:
        // it is the new measure, and the slice is played again.
        if (ended && event.isEmpty() && again < 2) {
            runUs = tookUs;
            ++again;
            continue;
        }
        again = 0;
        round += workers;
    }
    return 0;
}

} // namespace

class TestKilledUpdate : public QObject {
    Q_OBJECT

private slots:
    void killedUpdate();
};

void TestKilledUpdate::killedUpdate()
{
    Sandbox sb;
    const QString box = sb.file("t");
    QVERIFY(QDir().mkpath(box));
    // The rounds write thousands of small files: in memory where we may.
    Updates::Tmpfs memory(box);
    if (geteuid() == 0)
        memory.mount("size=512m");

    for (int v = 1; v <= 2; ++v) {
        const QString src = box + QStringLiteral("/src%1").arg(v);
        Updates::writeProduct(src, v);
        QVERIFY(makeBundle(src, QStringLiteral("%1.0").arg(v), box + QStringLiteral("/v%1/Setup_Tarvello.app").arg(v)));
    }
    const QString v1 = box + "/v1/Setup_Tarvello.app", v2 = box + "/v2/Setup_Tarvello.app";
    const auto run = [&](const QString &bundle, const QString &dir, const QStringList &args) {
        QDir().mkpath(box + "/" + dir + "/root");
        QDir().mkpath(box + "/" + dir + "/home");
        return runUnattended(bundle, box + "/" + dir + "/root", box + "/" + dir + "/home", args + asCaller());
    };
    QCOMPARE(run(v1, "old", FirstComponents).status, 0);
    QCOMPARE(run(v2, "fresh", {"install", "--components", "program"}).status, 0);
    QCOMPARE(QProcess::execute(buildPath("packsetup"), {"unpack", v2 + "/Contents/InstData/Data.txt", box + "/data"}), 0);
    // A whole update, timed, then the default run that follows a kill.
    QCOMPARE(run(v1, "reference", FirstComponents).status, 0);
    QVERIFY(turnHelpLink(box + "/reference"));
    QElapsedTimer clock;
    clock.start();
    ProgramRun r = run(v2, "reference", {"install"});
    const qint64 runUs = clock.nsecsElapsed() / 1000;
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(run(v2, "reference", {"install"}).status, 0);
    const Expected e(box);
    // The default update keeps the product's link and drops the one that
    // leads elsewhere.
    QCOMPARE(e.desktop, QStringList{"TarvelloTime"});
    QVERIFY(!e.data.isEmpty());
    QVERIFY(e.old["Tarvello.app"].value("Contents/Frameworks/Noyau.framework/Versions/Current") == "link -> A");
    // A whole run leaves no hidden name: those are temporary.
    for (const QString &path : e.root + e.home)
        QVERIFY2(!path.contains(QRegularExpression("(^|/)\\.")), qPrintable(path));
    const QString whole = notWholeNew(e, box + "/reference");
    QVERIFY2(whole.isEmpty(), qPrintable("an update never killed: " + whole));

    const QStringList alone{"--pid", "--fork", "--mount-proc", "--kill-child"};
    const bool namespaces = geteuid() == 0 && QProcess::execute("unshare", alone + QStringList{"true"}) == 0;
    const int count = namespaces ? 3 : 1;
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < count; ++i) {
        workers.push_back(std::make_unique<QProcess>());
        QProcess *p = workers.back().get();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KILL_WORKER", QString::number(i));
        env.insert("KILL_WORKERS", QString::number(count));
        env.insert("KILL_BOX", box);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (namespaces)
            p->start("unshare", alone + QStringList{QCoreApplication::applicationFilePath()});
        else
            p->start(QCoreApplication::applicationFilePath(), {});
    }
    QStringList lines;
    bool allEnded = true;
    for (auto &p : workers) {
        if (!p->waitForFinished(540000) || p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0) {
            allEnded = false;
            p->kill();
            p->waitForFinished();
        }
        lines << QString::fromUtf8(p->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    QStringList runs = lines.filter(QRegularExpression("^run "));
    lines = lines.filter(QRegularExpression("^(round|FAIL) "));
    const QStringList failures = lines.filter(QRegularExpression("^FAIL"));
    for (const QString &f : failures.mid(0, 20))
        qWarning("%s", qPrintable(f));
    QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 of %2 rounds failed").arg(failures.size()).arg(lines.size())));
    QVERIFY(allEnded);
    const int rounds = SpreadRounds + EventRounds * int(Events.size());
    QVERIFY(lines.size() >= rounds);

    int killed = 0, progOld = 0, progNew = 0;
    QMap<QString, int> fired;
    for (const QString &l : lines) {
        const QStringList w = l.split(' ');
        killed += w[2] == "killed";
        progOld += w.value(4) == "old";
        progNew += w.value(4) == "new";
        const int round = w[1].toInt();
        if (round >= SpreadRounds && w[3] == "fired")
            ++fired[Events[(round - SpreadRounds) % Events.size()]];
    }
    runs.replaceInStrings(QRegularExpression("^run (\\d+)\\d\\d\\d$"), "\\1 ms");
    qInfo("%d rounds (a whole update: %lld ms alone, %s in the workers), %d killed during the run; the product bundle old %d times, "
          "new %d times; events met: %s",
          int(lines.size()), runUs / 1000, qPrintable(runs.join(", ")), killed, progOld, progNew,
          qPrintable(QStringList([&] {
              QStringList s;
              for (const QString &ev : Events)
                  s << QStringLiteral("%1 %2/%3").arg(ev).arg(fired.value(ev)).arg(EventRounds);
              return s;
          }()).join(", ")));
    QVERIFY(killed >= SpreadRounds);
    // The kills did land on both sides of the swap, and on every event.
    QVERIFY(progOld > 0 && progNew > 0);
    for (const QString &ev : Events)
        QVERIFY2(fired.value(ev) > 0, qPrintable(ev));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("KILL_WORKER"))
        return workerMain();
    TestKilledUpdate test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "TestKilledUpdate.moc"
