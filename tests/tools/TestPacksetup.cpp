// packsetup run as its users run it: help, usage errors, pack and unpack
// with their exit statuses and one-line errors, and an unpack killed at any
// moment never leaves a product file missing or cut short.

#include "support/Sandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// The -1 stands until a normal exit replaces it, so a crashed tool cannot pass for status 0, 1 or
// 2.
struct Run {
    int status = -1;
    QString out, err;
};

// Waits for the tool to end, however long it takes. Its output is decoded as UTF-8 because the
// messages are French and quote accented file names.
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

// Keyed by path relative to the root, so two trees in different places compare equal. Hidden files
// are included, which makes leftover temporary files show; empty folders do not appear, since only
// files are listed.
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

// Everything below a folder, links never followed: each entry's kind, and a
// file's executable bit, size and content hash, a link's target as written.
QMap<QString, QString> manifest(const QString &root)
{
    QMap<QString, QString> m;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi(path);
        // A reference into the map: whichever branch runs below fills this entry in place.
        QString &v = m[QDir(root).relativeFilePath(path)];
        // Links come first because isDir() follows them: a link to a folder would otherwise be
        // recorded as a folder.
        if (fi.isSymLink()) {
            char target[4096];
            // readlink() gives the target as written, where Qt would return an absolute path and
            // hide a changed link. It adds no terminating zero, so the length comes from its
            // result, and a failure, -1, becomes an empty target.
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            v = QStringLiteral("link ") + QFile::decodeName(QByteArray(target, int(qMax<ssize_t>(n, 0))));
        } else if (fi.isDir()) {
            v = QStringLiteral("folder");
        } else {
            v = QStringLiteral("file %1 %2 %3")
                    .arg(fi.isExecutable() ? "x" : "-")
                    .arg(fi.size())
                    .arg(QString::fromLatin1(sha(readBytes(path)).toHex()));
        }
    }
    return m;
}

// A framework as a macOS bundle holds one: its versions, the current one
// named by a link, and links to the library and the resources.
void makeFramework(const QString &at, const QString &name)
{
    // The real files live under Versions/A. The entries at the top of the framework are links that
    // reach them through Current.
    const QString v = at + '/' + name + ".framework/Versions";
    writeBytes(v + "/A/" + name, "binaire de " + name.toUtf8());
    // Adds the executable bits to the permissions already there instead of replacing them, since
    // replacing would drop read access.
    QFile::setPermissions(v + "/A/" + name, QFile::permissions(v + "/A/" + name) | QFile::ExeOwner
                                               | QFile::ExeGroup | QFile::ExeOther);
    writeBytes(v + "/A/Resources/Info.plist", "<plist>" + name.toUtf8() + "</plist>");
    writeBytes(v + "/A/Resources/Données été.txt", "accents");
    // Targets are relative and count from the folder that holds the link: "A" is looked up in
    // Versions. The tree can therefore be unpacked elsewhere and still hold together.
    QVERIFY(QFile::link("A", v + "/Current"));
    QVERIFY(QFile::link("Versions/Current/" + name, at + '/' + name + ".framework/" + name));
    // A chain of two links: Resources leads to Versions/Current/Resources, and Current in turn
    // leads to A.
    QVERIFY(QFile::link("Versions/Current/Resources", at + '/' + name + ".framework/Resources"));
}

// The smallest tree with the awkward parts of a real bundle: an executable file, blanks and
// accents in names, folder links and a framework within a framework.
void makeBundle(const QString &root)
{
    const QString c = root + "/Tarvello.app/Contents";
    writeBytes(c + "/Info.plist", "<plist/>");
    writeBytes(c + "/MacOS/Tarvello", "exécutable");
    QFile::setPermissions(c + "/MacOS/Tarvello", QFile::permissions(c + "/MacOS/Tarvello")
                                                    | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    writeBytes(c + "/Resources/Aide en ligne/page été.html", "<html/>");
    makeFramework(c + "/Frameworks", "Planif");
    // A framework nested in another, as umbrella frameworks hold theirs.
    makeFramework(c + "/Frameworks/Planif.framework/Versions/A/Frameworks", "Calcul Rapide");
}

// Prints the command's own error text as a warning, because the callers compare only the status
// and would not say what went wrong.
int sh(const QString &command, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start("/bin/sh", {"-c", command});
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        qWarning("%s: %s", qPrintable(command), p.readAllStandardError().constData());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// One version of a product: the same names, contents and sizes that differ
// from one version to the other, some large enough to take a while.
void makeVersion(const QString &root, int version)
{
    // 120 files spread over six folders, "lot 0" to "lot 5". The names do not depend on the
    // version, so unpacking one version over the other replaces each file.
    for (int i = 0; i < 120; ++i) {
        QByteArray data = QByteArray("version ") + QByteArray::number(version) + " fichier "
                          + QByteArray::number(i) + '\n';
        // Each tenth file is large. File 10 repeats 40010 times in version 1 and 80010 times in
        // version 2; file 3 repeats 303 and 603 times. The contents of the two versions thus
        // differ in length as well as in text.
        const int repeat = (i % 10 == 0 ? 40000 : 300) * (version == 1 ? 1 : 2) + i;
        QByteArray body;
        // Pieces of varying length keep the body from being one repeated line. For file 3 the line
        // has 20 characters, so pieces run from 8 to 19; the first, with k = 0, has 11.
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
    void bundleWithLinks_data();
    void bundleWithLinks();
    void packRefusals_data();
    void packRefusals();
    void failures_data();
    void failures();
    void killedUnpackLeavesWholeFiles();
};

// A failure here ends the run before the other tests, so a missing program is reported once and
// not as a failure of each test.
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

// These are mistakes in the command line itself, status 2. Work that was understood but could not
// be done is status 1, in packRefusals() and failures().
void TestPacksetup::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("pack, one argument") << QStringList{"pack", "dir"};
    QTest::newRow("unpack, three arguments") << QStringList{"unpack", "p.txt", "a", "b"};
    // The number of arguments is right here, so the refusal can come only from the leading dash.
    QTest::newRow("pack, an option") << QStringList{"pack", "-x", "p.txt"};
}

void TestPacksetup::usageErrors()
{
    QFETCH(QStringList, args);
    Sandbox sb;
    const Run r = packsetup(args);
    QCOMPARE(r.status, 2);
    QVERIFY(r.out.isEmpty());
    // Counting line ends checks that the error is one complete line: no usage text after it, and
    // no missing line end.
    QVERIFY2(r.err.startsWith("packsetup: ") && r.err.count('\n') == 1, qPrintable(r.err));
}

void TestPacksetup::packThenUnpack()
{
    Sandbox sb;
    makeVersion(sb.file("src"), 1);
    // An empty file has no data to pack, yet it must come back.
    writeBytes(sb.file("src/Contents/Resources/vide"), QByteArray());
    // Quotes, a dollar sign and parentheses would be changed or run if the name ever went through
    // a shell.
    writeBytes(sb.file("src/l'été \"chaud\" $(x).txt"), "nom hostile");
    Run r = packsetup({"pack", sb.file("src"), sb.file("Prog1.txt")});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));   // no progress: not a terminal
    // The folder is made with its parents.
    r = packsetup({"unpack", sb.file("Prog1.txt"), sb.file("a/b/c")});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    // Compares names and bytes. Permissions and links are left to bundleWithLinks(), which uses
    // manifest().
    QCOMPARE(contents(sb.file("a/b/c")), contents(sb.file("src")));
}

// The rows cover both directions: parts that packsetup packs are opened by packsetup and two
// common tools, and an archive from zip is opened by packsetup. An empty command means that
// packsetup does the unpacking.
void TestPacksetup::bundleWithLinks_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("command");   // from the part %1 into the folder %2
    QTest::newRow("packsetup") << "packsetup" << "";
    // A part is a zip archive written as hexadecimal text, so xxd turns it back into bytes before
    // the tool can read it.
    QTest::newRow("unzip") << "unzip" << "xxd -r -p %1 > p.zip && unzip -q p.zip -d %2";
    QTest::newRow("bsdtar") << "bsdtar" << "xxd -r -p %1 > p.zip && mkdir %2 && bsdtar -xf p.zip -C %2";
    // The other way: an archive zip -y writes, with its own link entries.
    QTest::newRow("zip -y") << "zip" << "";
}

void TestPacksetup::bundleWithLinks()
{
    // The bundle as it was built, link for link and bit for bit: anything
    // more or less breaks its signature.
    QFETCH(QString, tool);
    QFETCH(QString, command);
    if (QStandardPaths::findExecutable(tool).isEmpty() && tool != "packsetup")
        QSKIP("tool not installed");
    Sandbox sb;
    makeBundle(sb.file("src"));
    const QString part = sb.file("Prog1.txt");
    // The archive is written outside src, so it does not pack itself. -y stores links as links.
    // The digits are made uppercase and the line ends dropped to give packsetup the form it
    // accepts; failures() shows lowercase refused.
    if (tool == "zip") {
        // zip stores links whole, which it cannot do into a pipe.
        QCOMPARE(sh("zip -q -y -r ../y.zip . && xxd -p -u -c0 ../y.zip | tr -d '\\n' > " + part,
                    sb.file("src")), 0);
    } else {
        const Run r = packsetup({"pack", sb.file("src"), part});
        QCOMPARE(r.status, 0);
    }
    if (command.isEmpty()) {
        const Run r = packsetup({"unpack", part, sb.file("out")});
        QVERIFY2(r.status == 0, qPrintable(r.err));
    } else {
        // Runs in the sandbox's own folder, so the intermediate p.zip lies beside "out" and does
        // not count as an extra entry in it.
        QCOMPARE(sh(command.arg(part, sb.file("out")), sb.path()), 0);
    }
    const auto expected = manifest(sb.file("src"));
    // Checks the reference itself first. If the links had not been made as links, two equally
    // wrong trees could still compare equal.
    QCOMPARE(expected.value("Tarvello.app/Contents/Frameworks/Planif.framework/Resources"),
             QStringLiteral("link Versions/Current/Resources"));
    QCOMPARE(manifest(sb.file("out")), expected);
}

// Each message names the entry by its path inside the packed folder, so the user can find it. None
// of the four may leave an output behind.
void TestPacksetup::packRefusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("says");
    QTest::newRow("absolute link") << "absolute" << "le lien symbolique « Contents/hôte » ne mène pas";
    // The link lies in Contents/Frameworks. Its four steps up pass Contents, Tarvello.app and src
    // and end in the sandbox, outside the packed folder.
    QTest::newRow("link climbing out") << "climbing" << "le lien symbolique « Contents/Frameworks/dehors » ne mène pas";
    QTest::newRow("broken link") << "broken" << "la lecture de « Contents/cassé » a échoué (lien symbolique sans cible)";
    // On a file system that ignores case, as macOS volumes do by default, the two names would be
    // one file and the second would overwrite the first.
    QTest::newRow("names differing by case") << "case" << "les éléments « Contents/Info.plist » et « Contents/info.plist »";
}

void TestPacksetup::packRefusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, says);
    Sandbox sb;
    makeBundle(sb.file("src"));
    const QString c = sb.file("src/Tarvello.app/Contents");
    if (setup == "absolute")
        QVERIFY(QFile::link("/etc/hostname", c + "/hôte"));
    else if (setup == "climbing")
        QVERIFY(QFile::link("../../../../outside.txt", c + "/Frameworks/dehors"));
    else if (setup == "broken")
        QVERIFY(QFile::link("MacOS/absent", c + "/cassé"));
    else if (setup == "case")
        QVERIFY(writeBytes(c + "/info.plist", "autre"));
    // Gives the climbing link a real target, so it is refused for leaving the folder and not for
    // being broken.
    writeBytes(sb.file("outside.txt"), "dehors");
    QDir().mkpath(sb.file("parts"));
    // Both commands must refuse alike. For "bundle" the other folders contain the same bad entry
    // one level deeper, under Tarvello.app/, so a message that starts at Contents/ has to come
    // from --prog1.
    for (const QString &args : {QString("pack"), QString("bundle")}) {
        const Run r = args == "pack"
            ? packsetup({"pack", sb.file("src/Tarvello.app"), sb.file("parts/Prog1.txt")})
            : packsetup({"bundle", "--version", "1.0", "--prog1", sb.file("src/Tarvello.app"),
                         "--prog2", sb.file("src"), "--aide", sb.file("src"), "--data", sb.file("src"),
                         sb.file("parts/Setup.app")});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("packsetup: ") && r.err.count('\n') == 1, qPrintable(r.err));
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        // The listing includes hidden entries, so a half-written part or a temporary file would
        // fail this. It runs after each command, before the next could hide a leftover.
        QCOMPARE(QDir(sb.file("parts")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }
}

// An empty setup means that the input does not exist. The others put one obstacle in the way:
// "lower" damages the part, "blocked" makes the output impossible to create.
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
    // A path below a plain file, such as fichier/sous, cannot be created by anyone, root included.
    // Permission bits would not stop root.
    writeBytes(sb.file("fichier"), "un fichier, pas un dossier");
    if (command == "unpack" && setup == "lower")
        writeBytes(part, "504b0506000000000000000000000000000000000000");
    // Differs from the text above only in its capital B. There the lowercase letter is the sole
    // fault; here the part has to be acceptable, so that the error is about the folder.
    if (command == "unpack" && setup == "blocked")
        writeBytes(part, "504B0506000000000000000000000000000000000000");
    // Both commands take input first and output second. Only the blocked rows get an output below
    // "fichier"; the blocked pack also gets a source that exists, so reading is not what fails.
    const QStringList args = command == "unpack"
        ? QStringList{command, part, setup == "blocked" ? sb.file("fichier/sous") : dir}
        : QStringList{command, setup == "blocked" ? sb.file("src") : sb.file("absent"),
                      setup == "blocked" ? sb.file("fichier/p.txt") : part};
    // The folder is made empty, after its path went into the arguments but before the tool runs.
    QDir().mkpath(sb.file("src"));
    const Run r = packsetup(args);
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.startsWith("packsetup: ") && r.err.count('\n') == 1, qPrintable(r.err));
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    // The input is checked before the output is touched: a missing part must not leave an empty
    // folder, nor a missing folder an empty part.
    if (setup.isEmpty())   // nothing made when there is nothing to work on
        QVERIFY(!QFileInfo::exists(dir) && !QFileInfo::exists(part));
}

void TestPacksetup::killedUnpackLeavesWholeFiles()
{
    // Each product file, whenever the unpack dies, is the whole old version
    // or the whole new one. Kill moments are spread over the run; what is
    // checked does not depend on when the kill lands.
    Sandbox sb;
    // Both versions are read into memory as the references, and the target starts as a whole
    // version 1, so each file exists before the first kill.
    makeVersion(sb.file("v1"), 1);
    makeVersion(sb.file("v2"), 2);
    QCOMPARE(packsetup({"pack", sb.file("v1"), sb.file("v1.txt")}).status, 0);
    QCOMPARE(packsetup({"pack", sb.file("v2"), sb.file("v2.txt")}).status, 0);
    const auto old = contents(sb.file("v1")), fresh = contents(sb.file("v2"));
    QCOMPARE(packsetup({"unpack", sb.file("v1.txt"), sb.file("dest")}).status, 0);

    // Even rounds unpack version 2 and odd ones version 1, so successive runs pull the files in
    // opposite directions and there is something left to replace.
    for (int round = 0; round < 30; ++round) {
        QProcess p;
        p.start(buildPath("packsetup"),
                {"unpack", sb.file(round % 2 ? "v1.txt" : "v2.txt"), sb.file("dest")});
        QVERIFY(p.waitForStarted());
        // The delay is in microseconds and grows by 8 milliseconds a round, from none in round 0
        // to 232 milliseconds in round 29. SIGKILL cannot be caught, so the tool gets no chance to
        // tidy up.
        QThread::usleep(ulong(round * 8000));
        ::kill(pid_t(p.processId()), SIGKILL);
        // The process has to be gone before the folder is read, or a file could still change
        // during the check.
        p.waitForFinished(-1);
        const auto now = contents(sb.file("dest"));
        // Goes through the product's names only, so temporary files left by a kill are tolerated
        // here; the full comparison at the end covers them. Both versions share their names, so
        // the lookup in fresh finds each one.
        for (auto it = old.begin(); it != old.end(); ++it) {
            QVERIFY2(now.contains(it.key()), qPrintable(it.key()));
            const QByteArray h = sha(now[it.key()]);
            QVERIFY2(h == sha(it.value()) || h == sha(fresh[it.key()]), qPrintable(it.key()));
        }
    }
    // The next whole unpack takes away every temporary file the killed ones
    // left, and nothing else.
    writeBytes(sb.file("dest/Contents/.~à moi.txt"), "pas une trace");
    // This unpack runs to its end. The file added just before has a name that begins with .~ and
    // yet must survive: the cleanup may not go by that beginning alone.
    QCOMPARE(packsetup({"unpack", sb.file("v2.txt"), sb.file("dest")}).status, 0);
    auto expected = fresh;
    expected["Contents/.~à moi.txt"] = "pas une trace";
    // Equality of the whole tree is stricter than the loop above: no file from version 1, no
    // leftover, and the foreign file unchanged.
    QCOMPARE(contents(sb.file("dest")), expected);
}

QTEST_GUILESS_MAIN(TestPacksetup)
#include "TestPacksetup.moc"
