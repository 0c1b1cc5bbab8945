// A product of many folders unpacked within a small limit of open files:
// packsetup unpack, tarvello-setup install and an update over version 1 run
// under prlimit, as an application started from the Finder runs (256 open
// files at most).

#include "support/SampleProduct.h"
#include "support/Sandbox.h"
#include "support/Unattended.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {

// 1,000 folders nested four deep under Contents/Resources, a file in each.
void addDeepFolders(const QString &prog1)
{
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 10; ++c) {
                const QString dir = QString("%1/Contents/Resources/a%2/b%3/c%4/d").arg(prog1).arg(a).arg(b).arg(c);
                writeBytes(dir + "/valeur.txt", QString("%1%2%3").arg(a).arg(b).arg(c).toUtf8());
            }
}

QMap<QString, QByteArray> contents(const QString &root)
{
    QMap<QString, QByteArray> m;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        m[QDir(root).relativeFilePath(path)] = readBytes(path);
    }
    return m;
}

// Runs `program` under `prlimit --nofile=<limit>` with SETUP_ROOT and HOME
// set and no display.
ProgramRun runLimited(const QString &limit, const QString &program, const QStringList &args, const Sandbox &box)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SETUP_ROOT", box.root());
    env.insert("HOME", box.home());
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("prlimit", QStringList{"--nofile=" + limit, "--", program} + args);
    ProgramRun r;
    if (!p.waitForFinished(300000))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TestOpenFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("prlimit").isEmpty())
            QSKIP("prlimit (util-linux) is not installed");
        QVERIFY2(QFileInfo(buildPath("packsetup")).isExecutable(), "packsetup is not built");
        writeSampleProduct(m_sources.path(), 1);
        addDeepFolders(m_sources.path() + "/prog1");
        QVERIFY(makeBundle(m_sources.path(), "1.0", m_bundle));
        writeSampleProduct(m_sources.path() + "/v2", 2);
        addDeepFolders(m_sources.path() + "/v2/prog1");
        QVERIFY(makeBundle(m_sources.path() + "/v2", "2.0", m_bundle2));
    }
    void unpack_data() { limits(); }
    void unpack();
    void install_data() { limits(); }
    void install();
    void update_data()
    {
        // The smallest limit only: the others pass as the fresh installation does.
        QTest::addColumn<QString>("limit");
        QTest::newRow("64") << "64";
    }
    void update();

private:
    static void limits();
    QTemporaryDir m_sources;
    const QString m_bundle = m_sources.path() + "/livraison/Setup_Tarvello.app";
    const QString m_bundle2 = m_sources.path() + "/livraison v2/Setup_Tarvello.app";
};

void TestOpenFiles::limits()
{
    QTest::addColumn<QString>("limit");
    // As the Finder starts an application: it may raise the limit itself.
    QTest::newRow("256 of 10240") << "256:10240";
    // Where nothing may be raised.
    QTest::newRow("256") << "256";
    QTest::newRow("64") << "64";
}

void TestOpenFiles::unpack()
{
    QFETCH(QString, limit);
    Sandbox box;
    const QString dest = box.file("dépôt");
    const ProgramRun r = runLimited(limit, buildPath("packsetup"),
                                    {"unpack", m_bundle + "/Contents/InstData/Prog1.txt", dest}, box);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(contents(dest), contents(m_sources.path() + "/prog1"));
}

void TestOpenFiles::install()
{
    QFETCH(QString, limit);
    Sandbox box;
    QDir().mkpath(box.home());
    const ProgramRun r = runLimited(limit, m_bundle + "/Contents/MacOS/tarvello-setup", {"install"}, box);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(r.out, "Installation terminée.\n");
    QCOMPARE(contents(box.root() + "/Applications/Tarvello.app/Contents/Resources"),
             contents(m_sources.path() + "/prog1/Contents/Resources"));
}

// Each worker of an update also walks the folders of the bundle it
// replaces, for the files it may take from there.
void TestOpenFiles::update()
{
    QFETCH(QString, limit);
    Sandbox box;
    QDir().mkpath(box.home());
    QCOMPARE(runLimited("1024", m_bundle + "/Contents/MacOS/tarvello-setup", {"install"}, box).status, 0);
    const ProgramRun r = runLimited(limit, m_bundle2 + "/Contents/MacOS/tarvello-setup", {"install"}, box);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(r.out, "Installation terminée.\n");
    // The new files, and the old ones whose place is free.
    QMap<QString, QByteArray> want = contents(m_sources.path() + "/prog1/Contents/Resources");
    want.insert(contents(m_sources.path() + "/v2/prog1/Contents/Resources"));
    QCOMPARE(contents(box.root() + "/Applications/Tarvello.app/Contents/Resources"), want);
}

QTEST_GUILESS_MAIN(TestOpenFiles)
#include "TestOpenFiles.moc"
