// packsetup run as its users run it: help, usage errors, pack and unpack
// with their exit statuses and one-line errors, and an unpack killed at any
// moment never leaves a product file missing or cut short.

#include "support/Sandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <csignal>

namespace {

struct Run {
    int status = -1;
    QString out, err;
};

Run packsetup(const QStringList &args)
{
    QProcess p;
    p.start(buildPath("packsetup"), args);
    p.waitForFinished(-1);
    Run r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QMap<QString, QByteArray> contents(const QString &root)
{
    QMap<QString, QByteArray> m;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        m[QDir(root).relativeFilePath(path)] = readBytes(path);
    }
    return m;
}

QByteArray sha(const QByteArray &b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Sha1);
}

// One version of a product: the same names, contents and sizes that differ
// from one version to the other, some large enough to take a while.
void makeVersion(const QString &root, int version)
{
    for (int i = 0; i < 120; ++i) {
        QByteArray data = QByteArray("version ") + QByteArray::number(version) + " fichier "
                          + QByteArray::number(i) + '\n';
        const int repeat = (i % 10 == 0 ? 40000 : 300) * (version == 1 ? 1 : 2) + i;
        QByteArray body;
        for (int k = 0; k < repeat; ++k)
            body += data.left(8 + (k * 7 + i) % (data.size() - 8));
        writeBytes(root + QStringLiteral("/Contents/lot %1/f%2.txt").arg(i % 6).arg(i), body);
    }
}

} // namespace

class TestPacksetup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void helpNamesEveryCommand();
    void usageErrors_data();
    void usageErrors();
    void packThenUnpack();
    void failures_data();
    void failures();
    void killedUnpackLeavesWholeFiles();
};

void TestPacksetup::initTestCase()
{
    QVERIFY2(QFileInfo(buildPath("packsetup")).isExecutable(), "packsetup is not built");
}

void TestPacksetup::helpNamesEveryCommand()
{
    const Run r = packsetup({"--help"});
    QCOMPARE(r.status, 0);
    QVERIFY(r.err.isEmpty());
    for (const char *line : {"pack DIR PART.txt", "unpack PART.txt DIR", "settings [FILE]",
                             "bundle --version V --prog1 DIR --prog2 DIR --aide DIR --data DIR OUT.app"})
        QVERIFY2(r.out.contains(QLatin1String(line)), line);
}

void TestPacksetup::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("pack, one argument") << QStringList{"pack", "dir"};
    QTest::newRow("unpack, three arguments") << QStringList{"unpack", "p.txt", "a", "b"};
    QTest::newRow("pack, an option") << QStringList{"pack", "-x", "p.txt"};
}

void TestPacksetup::usageErrors()
{
    QFETCH(QStringList, args);
    Sandbox sb;
    const Run r = packsetup(args);
    QCOMPARE(r.status, 2);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.startsWith("packsetup: ") && r.err.count('\n') == 1, qPrintable(r.err));
}

void TestPacksetup::packThenUnpack()
{
    Sandbox sb;
    makeVersion(sb.file("src"), 1);
    writeBytes(sb.file("src/Contents/Resources/vide"), QByteArray());
    writeBytes(sb.file("src/l'été \"chaud\" $(x).txt"), "nom hostile");
    Run r = packsetup({"pack", sb.file("src"), sb.file("Prog1.txt")});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));   // no progress: not a terminal
    // The folder is made with its parents.
    r = packsetup({"unpack", sb.file("Prog1.txt"), sb.file("a/b/c")});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    QCOMPARE(contents(sb.file("a/b/c")), contents(sb.file("src")));
}

void TestPacksetup::failures_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("says");
    QTest::newRow("missing part") << "unpack" << "" << "le fichier n'existe pas";
    QTest::newRow("damaged part") << "unpack" << "lower" << "n'est pas un chiffre hexadécimal majuscule";
    QTest::newRow("folder cannot be made") << "unpack" << "blocked" << "ne peut pas être créé";
    QTest::newRow("missing folder") << "pack" << "" << "le dossier n'existe pas";
    QTest::newRow("part cannot be written") << "pack" << "blocked" << "a échoué";
}

void TestPacksetup::failures()
{
    QFETCH(QString, command);
    QFETCH(QString, setup);
    QFETCH(QString, says);
    Sandbox sb;
    const QString part = sb.file("Prog1.txt"), dir = sb.file("dossier");
    writeBytes(sb.file("fichier"), "un fichier, pas un dossier");
    if (command == "unpack" && setup == "lower")
        writeBytes(part, "504b0506000000000000000000000000000000000000");
    if (command == "unpack" && setup == "blocked")
        writeBytes(part, "504B0506000000000000000000000000000000000000");
    const QStringList args = command == "unpack"
        ? QStringList{command, part, setup == "blocked" ? sb.file("fichier/sous") : dir}
        : QStringList{command, setup == "blocked" ? sb.file("src") : sb.file("absent"),
                      setup == "blocked" ? sb.file("fichier/p.txt") : part};
    QDir().mkpath(sb.file("src"));
    const Run r = packsetup(args);
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.startsWith("packsetup: ") && r.err.count('\n') == 1, qPrintable(r.err));
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    if (setup.isEmpty())   // nothing made when there is nothing to work on
        QVERIFY(!QFileInfo::exists(dir) && !QFileInfo::exists(part));
}

void TestPacksetup::killedUnpackLeavesWholeFiles()
{
    // Each product file, whenever the unpack dies, is the whole old version
    // or the whole new one. Kill moments are spread over the run; what is
    // checked does not depend on when the kill lands.
    Sandbox sb;
    makeVersion(sb.file("v1"), 1);
    makeVersion(sb.file("v2"), 2);
    QCOMPARE(packsetup({"pack", sb.file("v1"), sb.file("v1.txt")}).status, 0);
    QCOMPARE(packsetup({"pack", sb.file("v2"), sb.file("v2.txt")}).status, 0);
    const auto old = contents(sb.file("v1")), fresh = contents(sb.file("v2"));
    QCOMPARE(packsetup({"unpack", sb.file("v1.txt"), sb.file("dest")}).status, 0);

    for (int round = 0; round < 24; ++round) {
        QProcess p;
        p.start(buildPath("packsetup"),
                {"unpack", sb.file(round % 2 ? "v1.txt" : "v2.txt"), sb.file("dest")});
        QVERIFY(p.waitForStarted());
        QThread::usleep(ulong(round * 8000));
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(-1);
        const auto now = contents(sb.file("dest"));
        for (auto it = old.begin(); it != old.end(); ++it) {
            QVERIFY2(now.contains(it.key()), qPrintable(it.key()));
            const QByteArray h = sha(now[it.key()]);
            QVERIFY2(h == sha(it.value()) || h == sha(fresh[it.key()]), qPrintable(it.key()));
        }
    }
}

QTEST_GUILESS_MAIN(TestPacksetup)
#include "TestPacksetup.moc"
