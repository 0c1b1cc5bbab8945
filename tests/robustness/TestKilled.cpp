// The installer's process killed (SIGKILL) at random moments while it saves
// the settings store and while it unpacks a new version over an existing
// installation. Afterwards the store loads as the old or the new document,
// and every product file is the whole old or the whole new version.
//
// The work runs in real child processes: this program started again with
// ROBUST_CHILD naming the work, on the folders the parent prepared.

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "install/utlInstall.h"
#include "install/utlRun.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"

#include "robustness/Trees.h"
#include "support/SampleProduct.h"
#include "support/Sandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <cstdio>

namespace {

// A hundred as built, fewer under the sanitizers (tests/CMakeLists.txt).
const int Rounds = SETUP_KILL_ROUNDS;

// A value as long as a deep folder path, so that a save takes a while.
QString longValue(char c, int i)
{
    return QStringLiteral("/Users/Shared/") + QString(400, QLatin1Char(c)) + QString::number(i);
}

// The installer's globals for a sandbox prepared by the parent.
void setGlobals(const QString &box, const QString &bundle)
{
    AppFiles = new MacFiles();
    AppName = QStringLiteral("TarvelloTime");
    ProdName = QStringLiteral("Tarvello");
    HelpName = QStringLiteral("Tarvello Aide");
    HelpAppName = QStringLiteral("Tarvhelp");
    ProgPath = box + QStringLiteral("/root/Applications/Tarvello.app");
    HelpPath = box + QStringLiteral("/root/Applications/Tarvhelp.app");
    SharedDir = box + QStringLiteral("/root/Users/Shared/Tarvello");
    ProjDir = SharedDir;
    DesktopDir = box + QStringLiteral("/home/Desktop");
    SetupDir = bundle + QStringLiteral("/Contents/MacOS/");
    AppFiles->ValidatePath(SharedDir);
    AppSys = new MacSys(AppFiles);
}

void ready()
{
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

// The child's work; it never returns while it is alive for the parent.
int childMain()
{
    const QString role = qEnvironmentVariable("ROBUST_CHILD");
    setGlobals(qEnvironmentVariable("ROBUST_BOX"), qEnvironmentVariable("ROBUST_BUNDLE"));
    if (role == QLatin1String("store")) {
        ready();
        // Every change rewrites the file at once; two documents in turn,
        // the first save already a change.
        for (int i = 0;; ++i)
            AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), QStringLiteral("V000"),
                                  longValue(i % 2 ? 'a' : 'b', 0));
    }
    if (role == QLatin1String("install")) {
        ready();
        RunInstallation(GlobalInstallPlan(true, true, true, true));
        // Nothing is expected to be asked: any question is a failure.
        return DialGateway::history().isEmpty() ? 0 : 3;
    }
    return 2;
}

QByteArray noise(qsizetype n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    g.fillRange(reinterpret_cast<quint32 *>(b.data()), n / 4);
    return b;
}

// A version of the product with large files, so that a kill often lands in
// the middle of one.
void writeProduct(const QString &root, int version)
{
    writeSampleProduct(root, version);
    for (int i = 0; i < 3; ++i)
        writeBytes(root + QStringLiteral("/prog1/Contents/Resources/gros %1.bin").arg(i),
                   noise(1500000, quint32(version * 10 + i)));
    writeBytes(root + QStringLiteral("/prog2/Contents/Resources/aide.bin"), noise(800000, quint32(version)));
    writeBytes(root + QStringLiteral("/data/Projets/gros.prj"), noise(900000, quint32(version + 50)));
}

// Temporary files anywhere below `root`.
QStringList debris(const QString &root)
{
    QStringList out;
    QDirIterator it(root, {QStringLiteral(".~*")}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

QStringList fileTree(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    return out;
}

// Starts the child and waits until it is about to work.
bool startChild(QProcess &p, const QString &role, const QString &box, const QString &bundle)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ROBUST_CHILD"), role);
    env.insert(QStringLiteral("ROBUST_BOX"), box);
    env.insert(QStringLiteral("ROBUST_BUNDLE"), bundle);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {});
    if (!p.waitForStarted())
        return false;
    while (!p.canReadLine())
        if (!p.waitForReadyRead(60000))
            return false;
    return p.readLine() == "ready\n";
}

void killChild(QProcess &p)
{
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished(-1);
}

} // namespace

class TestKilled : public QObject {
    Q_OBJECT

private slots:
    void storeSave();
    void unpackOverAnInstallation();
};

void TestKilled::storeSave()
{
    Sandbox sb;
    setGlobals(sb.path(), sb.file("bundle"));
    // The document before the loop: many long values, the first one "a".
    for (int i = 0; i < 60; ++i)
        AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), QStringLiteral("V%1").arg(i, 3, 10, QLatin1Char('0')),
                              longValue('a', i == 0 ? 0 : i));
    const QString docA = static_cast<MacSys *>(AppSys)->StoreDocument();
    // How long a save takes here, so that the kills spread over a few saves
    // however slow the build or the machine.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 4; ++i)
        AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), QStringLiteral("V000"), longValue(i % 2 ? 'a' : 'b', 0));
    const qint64 saveUs = clock.nsecsElapsed() / 4000;
    QCOMPARE(static_cast<MacSys *>(AppSys)->StoreDocument(), docA);
    AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), QStringLiteral("V000"), longValue('b', 0));
    const QString docB = static_cast<MacSys *>(AppSys)->StoreDocument();
    AppSys->SetRegInfoStr(RegCurrentUser, ProductKey(), QStringLiteral("V000"), longValue('a', 0));
    QVERIFY(docA != docB && docA.size() > 20000);
    const QString store = static_cast<MacSys *>(AppSys)->StorePath();
    delete AppSys;
    AppSys = nullptr;

    QRandomGenerator random(20261215);
    int sawA = 0, sawB = 0;
    // A child's saves can be slower than this process's, and its start
    // later: while one document has not been seen, a round more spreads its
    // kill over twice the time.
    qint64 spreadUs = qMax<qint64>(4 * saveUs, 2000);
    int rounds = 0;
    for (; rounds < Rounds || (rounds < 2 * Rounds && (sawA == 0 || sawB == 0)); ++rounds) {
        if (rounds >= Rounds)
            spreadUs = qMin<qint64>(2 * spreadUs, 2000000);
        QProcess p;
        QVERIFY(startChild(p, QStringLiteral("store"), sb.path(), sb.file("bundle")));
        QThread::usleep(ulong(random.bounded(spreadUs)));
        killChild(p);

        // The installer's own loading, as at its next launch.
        MacSys next(AppFiles);
        QVERIFY2(DialGateway::history().isEmpty(), qPrintable(DialGateway::history().value(0).mess));
        const QString doc = next.StoreDocument();
        QVERIFY2(doc == docA || doc == docB, qPrintable(QStringLiteral("round %1: %2 characters").arg(rounds).arg(doc.size())));
        (doc == docA ? sawA : sawB)++;
        // Each save first takes away what the killed one before it left.
        QVERIFY2(debris(SharedDir).size() <= 1, qPrintable(debris(SharedDir).join(' ')));
    }
    // Both documents were seen: the kills did land during the saves.
    qInfo("store killed %d times: old document %d, new document %d", rounds, sawA, sawB);
    QVERIFY(sawA > 0 && sawB > 0);
    // A killed save leaves no document beside the store, only a hidden
    // temporary file, which the next save takes away.
    QCOMPARE(QDir(SharedDir).entryList(QDir::Files), QStringList{QFileInfo(store).fileName()});
    {
        MacSys next(AppFiles);
        next.SetRegInfoStr(RegCurrentUser, ProductKey(), QStringLiteral("V000"), longValue('c', 0));
    }
    QCOMPARE(debris(SharedDir), QStringList());
}

void TestKilled::unpackOverAnInstallation()
{
    Sandbox sb;
    QMap<QString, QByteArray> version[3];   // relative path in the sandbox → content
    for (int v = 1; v <= 2; ++v) {
        const QString src = sb.file(QStringLiteral("src%1").arg(v));
        const QString bundle = sb.file(QStringLiteral("v%1.app").arg(v));
        writeProduct(src, v);
        MacFiles files;
        QDir().mkpath(bundle + "/Contents/InstData");
        for (const char *part : {"Prog1", "Prog2", "Aide", "Data"})
            QCOMPARE(files.ConvertRepToHexa(src + '/' + QString::fromLatin1(part).toLower(),
                                            bundle + "/Contents/InstData/" + part + ".txt"),
                     0);
        const QMap<QString, QString> to{{"prog1", "root/Applications/Tarvello.app"},
                                        {"prog2", "root/Applications/Tarvhelp.app"},
                                        {"aide", "root/Applications/Tarvello.app/Contents/Aide"},
                                        {"data", "root/Users/Shared/Tarvello"}};
        for (auto it = to.begin(); it != to.end(); ++it)
            for (const QString &f : fileTree(src + '/' + it.key()))
                version[v][it.value() + '/' + f] = readBytes(src + '/' + it.key() + '/' + f);
    }
    const QString ini = QStringLiteral("root/Users/Shared/Tarvello/Tarvello.ini");
    const QByteArray iniAgain = QByteArray(SampleIni).replace(PresFlagFirst, PresFlagAgain);

    // The first installation, whole, and how long a whole run takes.
    QElapsedTimer clock;
    {
        QProcess p;
        QVERIFY(startChild(p, QStringLiteral("install"), sb.path(), sb.file("v1.app")));
        clock.start();
        QVERIFY(p.waitForFinished(-1));
        QCOMPARE(p.exitCode(), 0);
    }
    const qint64 runUs = qMax<qint64>(clock.nsecsElapsed() / 1000, 1000);

    QRandomGenerator random(1215);
    int killedInRun = 0;
    for (int round = 0; round < Rounds; ++round) {
        QProcess p;
        QVERIFY(startChild(p, QStringLiteral("install"), sb.path(),
                           sb.file(round % 2 ? "v1.app" : "v2.app")));
        // Anywhere in the run, and now and then just after it.
        QThread::usleep(ulong(random.bounded(runUs + runUs / 5)));
        if (p.state() == QProcess::Running)
            ++killedInRun;
        killChild(p);

        for (auto it = version[1].begin(); it != version[1].end(); ++it) {
            const QString &rel = it.key();
            // The help folder is emptied before its part is unpacked, and
            // files a version lacks may or may not be there.
            const bool mayLack = rel.contains("/Contents/Aide/") || !version[2].contains(rel);
            const QString path = sb.file(rel);
            if (!QFileInfo::exists(path)) {
                QVERIFY2(mayLack, qPrintable(QStringLiteral("round %1: %2 missing").arg(round).arg(rel)));
                continue;
            }
            const QByteArray now = readBytes(path);
            const bool whole = now == it.value() || now == version[2].value(rel, it.value())
                               || (rel == ini && now == iniAgain);
            QVERIFY2(whole, qPrintable(QStringLiteral("round %1: %2 is neither version").arg(round).arg(rel)));
        }
        for (auto it = version[2].begin(); it != version[2].end(); ++it)
            if (!version[1].contains(it.key()) && QFileInfo::exists(sb.file(it.key())))
                QCOMPARE(readBytes(sb.file(it.key())), it.value());
    }
    qInfo("unpack killed %d times, %d of them during the run (a whole run: %lld ms)", Rounds,
          killedInRun, runUs / 1000);
    QVERIFY(killedInRun > Rounds / 2);

    // A whole run afterwards installs the new version over whatever was left.
    QProcess p;
    QVERIFY(startChild(p, QStringLiteral("install"), sb.path(), sb.file("v2.app")));
    QVERIFY(p.waitForFinished(-1));
    QCOMPARE(p.exitCode(), 0);
    for (auto it = version[2].begin(); it != version[2].end(); ++it)
        QCOMPARE(readBytes(sb.file(it.key())), it.key() == ini ? iniAgain : it.value());
    // It also took away every temporary file the killed runs had left.
    QCOMPARE(debris(sb.file("root")), QStringList());
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("ROBUST_CHILD"))
        return childMain();
    TestKilled test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "TestKilled.moc"
