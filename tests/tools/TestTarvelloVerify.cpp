// tarvello-setup verify, as a fleet's script runs it after an installation:
// each kind of damage to the installed bundles is found and named, the
// command writes nothing, and an install puts back what it found.

#include "support/SampleProduct.h"
#include "support/Sandbox.h"
#include "support/Unattended.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class World {
public:
    World()
    {
        QDir().mkpath(box.home());
        // The sample product, with an executable and a link in its bundle.
        const QString src = box.file("produit");
        writeSampleProduct(src, 1);
        QFile::setPermissions(src + "/prog1/Contents/MacOS/Tarvello",
                              QFile::permissions(src + "/prog1/Contents/MacOS/Tarvello") | QFile::ExeOwner
                                  | QFile::ExeGroup | QFile::ExeOther);
        QFile::link("ancien module.dat", src + "/prog1/Contents/Resources/courant");
        made = ::makeBundle(src, "1.0", bundle);
    }

    ProgramRun run(const QStringList &args) const { return runUnattended(bundle, box.root(), box.home(), args); }

    // Every path below the sandbox's root with its kind, size, mode and
    // change time: what a command that writes nothing leaves as it was.
    QStringList snapshot() const
    {
        QStringList out;
        QDirIterator it(box.root(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st;
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            out << path + ' ' + QString::number(st.st_mode, 8) + ' ' + QString::number(st.st_size) + ' '
                       + QString::number(st.st_ctim.tv_sec) + '.' + QString::number(st.st_ctim.tv_nsec);
        }
        out.sort();
        return out;
    }

    Sandbox box;
    const QString bundle = box.file("livraison/Setup_Tarvello.app");
    const QString prog = box.root() + "/Applications/Tarvello.app";
    const QString help = box.root() + "/Applications/Tarvhelp.app";
    bool made = false;
};

// Rewrites the file's first byte, its size and times kept.
bool changeFirstByte(const QString &path)
{
    QByteArray bytes = readBytes(path);
    if (bytes.isEmpty())
        return false;
    bytes[0] = char(bytes[0] ^ 0x20);
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.write(bytes) == bytes.size();
}

} // namespace

class TestTarvelloVerify : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo(buildPath("Setup_Tarvello.app/Contents/MacOS/tarvello-setup")).isExecutable());
    }

    void damageFoundThenRepaired_data();
    void damageFoundThenRepaired();
    void extrasAllowed();
    void nothingInstalled();
    void unreadablePart();
    void longRoot_data();
    void longRoot();
};

void TestTarvelloVerify::damageFoundThenRepaired_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("expected");   // the line, with PROG and HELP for the bundles

    QTest::newRow("changed byte") << "byte" << "content: PROG/Contents/Info.plist";
    QTest::newRow("removed file") << "remove" << "missing: PROG/Contents/Resources/ancien module.dat";
    QTest::newRow("retargeted link") << "link" << "link-target: PROG/Contents/Resources/courant";
    QTest::newRow("lost executable bit") << "exec" << "mode: PROG/Contents/MacOS/Tarvello";
    QTest::newRow("grown file") << "grow" << "size: HELP/Contents/Info.plist";
    QTest::newRow("link for a file") << "kind" << "kind: PROG/Contents/Aide/index.html";
    QTest::newRow("help page and bit and byte")
        << "several" << "content,mode: PROG/Contents/MacOS/Tarvello\nmissing: PROG/Contents/Aide/page v1.html";
}

void TestTarvelloVerify::damageFoundThenRepaired()
{
    QFETCH(QString, damage);
    QFETCH(QString, expected);
    World w;
    QVERIFY(w.made);
    ProgramRun r = w.run({"install", "--components", "program"});
    QCOMPARE(r.status, 0);
    r = w.run({"verify"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, "Installation complète.\n");
    QCOMPARE(r.err, "");

    const QString exe = w.prog + "/Contents/MacOS/Tarvello";
    if (damage == "byte") {
        QVERIFY(changeFirstByte(w.prog + "/Contents/Info.plist"));
    } else if (damage == "remove") {
        QVERIFY(QFile::remove(w.prog + "/Contents/Resources/ancien module.dat"));
    } else if (damage == "link") {
        QVERIFY(QFile::remove(w.prog + "/Contents/Resources/courant"));
        QVERIFY(QFile::link("../Info.plist", w.prog + "/Contents/Resources/courant"));
    } else if (damage == "exec") {
        QVERIFY(::chmod(QFile::encodeName(exe).constData(), 0644) == 0);
    } else if (damage == "grow") {
        QFile f(w.help + "/Contents/Info.plist");
        QVERIFY(f.open(QIODevice::Append));
        f.write("\n");
    } else if (damage == "kind") {
        QVERIFY(QFile::remove(w.prog + "/Contents/Aide/index.html"));
        QVERIFY(QFile::link("page v1.html", w.prog + "/Contents/Aide/index.html"));
    } else {
        QVERIFY(changeFirstByte(exe));
        QVERIFY(::chmod(QFile::encodeName(exe).constData(), 0600) == 0);
        QVERIFY(QFile::remove(w.prog + "/Contents/Aide/page v1.html"));
    }

    const QStringList before = w.snapshot();
    r = w.run({"verify"});
    QCOMPARE(r.status, 1);
    QString lines = expected;
    lines.replace("PROG", w.prog).replace("HELP", w.help);
    const int count = int(lines.count('\n')) + 1;
    QCOMPARE(r.out, lines + "\nInstallation incomplète : " + QString::number(count)
                        + (count == 1 ? " élément manquant ou modifié.\n" : " éléments manquants ou modifiés.\n"));
    QCOMPARE(r.err, "");
    // A query: not a byte, a mode or a change time differs, no store or
    // journal appeared.
    QCOMPARE(w.snapshot(), before);

    r = w.run({"install", "--components", "program"});
    QCOMPARE(r.status, 0);
    r = w.run({"verify"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, "Installation complète.\n");
    QVERIFY(QFileInfo(exe).isExecutable());
}

void TestTarvelloVerify::extrasAllowed()
{
    World w;
    QVERIFY(w.made);
    QCOMPARE(w.run({"install", "--components", "program"}).status, 0);
    // Left by an older version: a file, a folder with its content, a page
    // in the help folder.
    QVERIFY(writeBytes(w.prog + "/Contents/Resources/vieux.dat", "v0"));
    QVERIFY(writeBytes(w.prog + "/Contents/Plugins/a/b.dylib", "v0"));
    QVERIFY(writeBytes(w.prog + "/Contents/Aide/vieille page.html", "v0"));

    ProgramRun r = w.run({"verify"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, "Installation complète.\n");

    r = w.run({"verify", "--extra"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, "extra: " + w.prog + "/Contents/Plugins\n"
                    "extra: " + w.prog + "/Contents/Resources/vieux.dat\n"
                    "extra: " + w.prog + "/Contents/Aide/vieille page.html\n"
                    "Installation complète. 3 éléments en plus.\n");
}

void TestTarvelloVerify::nothingInstalled()
{
    World w;
    QVERIFY(w.made);
    const ProgramRun r = w.run({"verify"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.out.contains("missing: " + w.prog + "/Contents/MacOS/Tarvello\n"), qPrintable(r.out));
    QVERIFY(r.out.contains("missing: " + w.help + "/Contents/MacOS/Tarvhelp\n"));
    QVERIFY(r.out.endsWith(" éléments manquants ou modifiés.\n"));
    // Nothing made, not even the shared data folder.
    QVERIFY(!QFileInfo::exists(w.box.root() + "/Users"));
    QVERIFY(!QFileInfo::exists(w.box.root() + "/Applications"));
}

void TestTarvelloVerify::unreadablePart()
{
    World w;
    QVERIFY(w.made);
    QCOMPARE(w.run({"install", "--components", "program"}).status, 0);
    QVERIFY(writeBytes(w.bundle + "/Contents/InstData/Prog2.txt", "504B0G"));
    const ProgramRun r = w.run({"verify"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.startsWith("tarvello-setup: Impossible de lire le paquet " + w.bundle
                              + "/Contents/InstData/Prog2.txt : "),
             qPrintable(r.err));
    QCOMPARE(r.out, "Vérification impossible : un paquet de l'installateur est illisible.\n");
}

QTEST_GUILESS_MAIN(TestTarvelloVerify)
#include "TestTarvelloVerify.moc"

void TestTarvelloVerify::longRoot_data()
{
    QTest::addColumn<int>("length");   // of the root, in bytes
    for (int length : {3900, 4018, 4038, 4095, 4100})
        QTest::newRow(qPrintable(QString::number(length))) << length;
}

// Below a root whose entries' whole paths pass the system's limit, verify
// reads every entry that install made: the two agree.
void TestTarvelloVerify::longRoot()
{
    QFETCH(int, length);
    World w;
    QVERIFY(w.made);
    // Made folder by folder: the whole path is too long for mkdir.
    QByteArray root = QFile::encodeName(w.box.path());
    int dfd = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(dfd >= 0);
    while (root.size() < length) {
        const QByteArray name(qMin(200, length - int(root.size()) - 1), 'r');
        QVERIFY(name.size() > 0);
        QVERIFY(::mkdirat(dfd, name.constData(), 0755) == 0);
        const int next = ::openat(dfd, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(dfd);
        dfd = next;
        QVERIFY(dfd >= 0);
        root += '/' + name;
    }
    ::close(dfd);
    QCOMPARE(root.size(), length);

    const ProgramRun install = runUnattended(w.bundle, QFile::decodeName(root), w.box.home(),
                                             {"install", "--components", "program"});
    const ProgramRun verify = runUnattended(w.bundle, QFile::decodeName(root), w.box.home(), {"verify"});
    QVERIFY2(install.status == 0 || install.status == 1 || install.status == 2, qPrintable(install.err));
    if (install.status == 0) {
        QCOMPARE(verify.out, "Installation complète.\n");
        QCOMPARE(verify.status, 0);
    } else {
        // Refused with its reason, and verify finds the installation missing.
        QVERIFY2(!install.err.isEmpty(), qPrintable(install.out));
        QCOMPARE(verify.status, 1);
    }
    // The sandbox's own removal goes by whole paths, which stop at the limit.
    QCOMPARE(QProcess::execute("rm", {"-rf", w.box.file(QString(200, 'r'))}), 0);
}
