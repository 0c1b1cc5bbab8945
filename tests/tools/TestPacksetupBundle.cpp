// packsetup bundle: the installer bundle it lays out (the installer and
// what runs beside it, the property list, the four parts that unpack to
// their folders), the replacement of an earlier bundle, and the refusals
// that leave nothing behind.

#include "support/SampleProduct.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <plist/plist.h>

#include <cstdlib>

namespace {

struct Run {
    int status = -1;
    QString err;
};

Run packsetup(const QStringList &args)
{
    QProcess p;
    p.start(buildPath("packsetup"), args);
    p.waitForFinished(-1);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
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

// A string entry of a property list file, read back with libplist.
QString plistString(const QString &file, const char *key)
{
    const QByteArray xml = readBytes(file);
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    QString value;
    if (root) {
        if (plist_t node = plist_dict_get_item(root, key)) {
            char *s = nullptr;
            plist_get_string_val(node, &s);
            value = QString::fromUtf8(s);
            free(s);
        }
        plist_free(root);
    }
    return value;
}

QStringList bundleArgs(const Sandbox &box, int version, const QString &out)
{
    const QString src = box.file("v" + QString::number(version));
    return {"bundle", "--version", QString::number(version) + ".0", "--prog1", src + "/prog1", "--prog2",
            src + "/prog2", "--aide", src + "/aide", "--data", src + "/data", out};
}

} // namespace

class TestPacksetupBundle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(buildPath("packsetup")).isExecutable(), "packsetup is not built");
        QVERIFY2(QFileInfo(buildPath("Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello")).isExecutable(),
                 "the installer is not built");
    }
    void laysOutAWholeBundle();
    void versionIsKeptAsGiven();
    void replacesAnEarlierBundleWhole();
    void refusals_data();
    void refusals();
};

void TestPacksetupBundle::laysOutAWholeBundle()
{
    Sandbox box;
    writeSampleProduct(box.file("v1"), 1);
    const QString out = box.file("livraison/Setup_Tarvello.app");
    const Run r = packsetup(bundleArgs(box, 1, out));
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));

    // The installer and the programs it runs from its own folder.
    const QString built = buildPath("Setup_Tarvello.app/Contents/MacOS/");
    const QStringList programs = QDir(out + "/Contents/MacOS").entryList(QDir::Files);
    QVERIFY(programs.contains("Setup_Tarvello"));
    QVERIFY(programs.contains("tarvello-setup"));
    for (const QString &name : programs) {
        QVERIFY2(QFileInfo(out + "/Contents/MacOS/" + name).isExecutable(), qPrintable(name));
        QCOMPARE(readBytes(out + "/Contents/MacOS/" + name), readBytes(built + name));
    }
    for (const QString &name : QDir(built).entryList(QDir::Files | QDir::Executable))
        QVERIFY2(programs.contains(name), qPrintable(name));

    QCOMPARE(plistString(out + "/Contents/Info.plist", "CFBundleVersion"), QString("1.0"));
    QCOMPARE(plistString(out + "/Contents/Info.plist", "CFBundleShortVersionString"), QString("1.0"));
    QCOMPARE(plistString(out + "/Contents/Info.plist", "CFBundleExecutable"), QString("Setup_Tarvello"));

    // Each part unpacks to its folder, byte for byte.
    QCOMPARE(QDir(out + "/Contents/InstData").entryList(QDir::Files),
             QStringList({"Aide.txt", "Data.txt", "Prog1.txt", "Prog2.txt"}));
    for (const char *part : {"Prog1", "Prog2", "Aide", "Data"}) {
        const QString folder = QString(part).toLower();
        const QString dest = box.file("check/" + folder);
        QCOMPARE(packsetup({"unpack", out + "/Contents/InstData/" + part + ".txt", dest}).status, 0);
        QCOMPARE(contents(dest), contents(box.file("v1/" + folder)));
    }
    // Nothing else was left beside it.
    QCOMPARE(QDir(box.file("livraison")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"Setup_Tarvello.app"});
}

void TestPacksetupBundle::versionIsKeptAsGiven()
{
    Sandbox box;
    writeSampleProduct(box.file("v1"), 1);
    QStringList args = bundleArgs(box, 1, box.file("b.app"));
    const QString version = "2.1 bêta <\"&'>";
    args[2] = version;
    QCOMPARE(packsetup(args).status, 0);
    QCOMPARE(plistString(box.file("b.app/Contents/Info.plist"), "CFBundleVersion"), version);
    QCOMPARE(plistString(box.file("b.app/Contents/Info.plist"), "CFBundleShortVersionString"), version);
}

void TestPacksetupBundle::replacesAnEarlierBundleWhole()
{
    Sandbox box;
    writeSampleProduct(box.file("v1"), 1);
    writeSampleProduct(box.file("v2"), 2);
    const QString out = box.file("Setup_Tarvello.app");
    QCOMPARE(packsetup(bundleArgs(box, 1, out)).status, 0);
    QVERIFY(writeBytes(out + "/Contents/InstData/Extra.txt", "d'avant"));

    QCOMPARE(packsetup(bundleArgs(box, 2, out + "/")).status, 0);
    QCOMPARE(plistString(out + "/Contents/Info.plist", "CFBundleVersion"), QString("2.0"));
    QVERIFY(!QFileInfo::exists(out + "/Contents/InstData/Extra.txt"));
    QCOMPARE(packsetup({"unpack", out + "/Contents/InstData/Aide.txt", box.file("aide")}).status, 0);
    QCOMPARE(contents(box.file("aide")), contents(box.file("v2/aide")));
    QStringList left = QDir(box.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    QCOMPARE(left, QStringList({"Setup_Tarvello.app", "aide", "home", "root", "v1", "v2"}));
}

void TestPacksetupBundle::refusals_data()
{
    QTest::addColumn<QStringList>("args");   // "SB/" stands for the sandbox folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    const QString v = "--version", p1 = "--prog1", p2 = "--prog2", a = "--aide", d = "--data";
    const QStringList ok{v, "1", p1, "SB/v1/prog1", p2, "SB/v1/prog2", a, "SB/v1/aide", d, "SB/v1/data"};
    QTest::newRow("missing prog1 folder") << QStringList{v, "1", p1, "SB/nulle part", p2, "SB/v1/prog2", a,
                                                         "SB/v1/aide", d, "SB/v1/data", "SB/out.app"}
                                          << 1 << "n'existe pas";
    QTest::newRow("data is a file") << QStringList{v, "1", p1, "SB/v1/prog1", p2, "SB/v1/prog2", a, "SB/v1/aide",
                                                   d, "SB/v1/data/Tarvello.ini", "SB/out.app"}
                                    << 1 << "(--data) n'existe pas";
    QTest::newRow("empty version") << QStringList{v, "", p1, "SB/v1/prog1", p2, "SB/v1/prog2", a, "SB/v1/aide", d,
                                                  "SB/v1/data", "SB/out.app"}
                                   << 1 << "version";
    QTest::newRow("control character in the version") << QStringList{v, "1\n2", p1, "SB/v1/prog1", p2, "SB/v1/prog2",
                                                                     a, "SB/v1/aide", d, "SB/v1/data", "SB/out.app"}
                                                      << 1 << "version";
    QTest::newRow("out is someone's folder") << ok + QStringList{"SB/dossier"} << 1 << "n'est pas un bundle";
    QTest::newRow("out inside a packed folder") << ok + QStringList{"SB/v1/data/out.app"} << 1 << "qu'il emporte";
    QTest::newRow("no out") << ok << 2 << "usage";
    QTest::newRow("two outs") << ok + QStringList{"SB/a.app", "SB/b.app"} << 2 << "usage";
    QTest::newRow("missing option") << ok.mid(0, 8) + QStringList{"SB/out.app"} << 2 << "usage";
    QTest::newRow("option twice") << ok + QStringList{p1, "SB/v1/prog1", "SB/out.app"} << 2 << "usage";
    QTest::newRow("unknown option") << ok + QStringList{"--force", "SB/out.app"} << 2 << "usage";
    QTest::newRow("option without value") << QStringList{"SB/out.app"} + ok.mid(0, 9) << 2 << "usage";
}

void TestPacksetupBundle::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, says);
    Sandbox box;
    writeSampleProduct(box.file("v1"), 1);
    QVERIFY(writeBytes(box.file("dossier/à garder.txt"), "garder"));
    for (QString &arg : args)
        arg.replace("SB/", box.path() + "/");
    const auto before = contents(box.path());
    const QStringList entries = QDir(box.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    const Run r = packsetup(QStringList{"bundle"} + args);
    QCOMPARE(r.status, status);
    QVERIFY2(r.err.startsWith("packsetup: ") && r.err.count('\n') == 1, qPrintable(r.err));
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    // Nothing written anywhere.
    QCOMPARE(contents(box.path()), before);
    QCOMPARE(QDir(box.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
}

QTEST_MAIN(TestPacksetupBundle)
#include "TestPacksetupBundle.moc"
